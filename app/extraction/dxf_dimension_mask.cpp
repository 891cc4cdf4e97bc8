/*
 * Builds a mask of a CAD view's annotation pixels by drawing the layout twice, once with the
 * annotations alone and once with the other visible entities, then removing from the first picture
 * whatever lies on or next to the second. Both passes share one render context, page frame,
 * configuration and region, so their pixels line up. Views with nothing to mask leave early with
 * an all-zero mask, while malformed view metadata throws a UserError.
 */
#include "app/extraction/dxf_dimension_mask.h"

#include "app/extraction/analysis_cancel.h"
#include "app/model/resample.h"
#include "app/sources/cad_lines.h"
#include "app/sources/dxf/dxf.h"
#include "app/sources/pdf_document.h"
#include "app/sources/readers.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace korvex::extraction {
namespace {

namespace dxf = sources::dxf;

// A missing key and an explicit null look alike to callers. The result is a reference, so the
// fallback null is static to outlive the call, and `meta` must outlive its use.
const model::Json& meta_entry(const model::Json& meta, const char* key)
{
    static const model::Json null;
    return meta.contains(key) ? meta[key] : null;
}

bool is_annotation(const dxf::Entity& e)
{
    return e.type == "DIMENSION" || e.type == "LEADER" || e.type == "MLEADER";
}

std::string text_entry(const model::Json& meta, const char* key, const std::string& fallback)
{
    const model::Json& value = meta_entry(meta, key);
    if (value.is_null())
        return fallback;
    if (!value.is_string())
        throw UserError(std::string("CAD视图记录中的“") + key + "”无效。");
    return value.get<std::string>();
}

std::set<std::string> hidden_layers(const model::Json& meta)
{
    std::set<std::string> hidden;
    const model::Json& value = meta_entry(meta, "hidden_layers");
    if (value.is_null())
        return hidden;
    if (!value.is_array())
        throw UserError("CAD视图记录中的“hidden_layers”无效。");
    for (const model::Json& name : value) {
        if (!name.is_string())
            throw UserError("CAD视图记录中的“hidden_layers”无效。");
        hidden.insert(name.get<std::string>());
    }
    return hidden;
}

// No value means the whole page. The four numbers keep their stored order, and only their type and
// count are checked here.
std::optional<sources::PdfRect> region_pdf(const model::Json& meta)
{
    const model::Json& r = meta_entry(meta, "region_pdf");
    if (r.is_null())
        return std::nullopt;
    if (!r.is_array() || r.size() != 4 || !std::all_of(r.begin(), r.end(), [](const auto& v) { return v.is_number(); }))
        throw UserError("CAD视图记录中的“region_pdf”无效。");
    return sources::PdfRect{r[0].get<double>(), r[1].get<double>(), r[2].get<double>(), r[3].get<double>()};
}

// One pass: the drawing's PDF page in the view's frame, rasterised at the analysis size, ink 255.
cv::Mat render_pass(const QByteArray& pdf, const std::optional<sources::PdfRect>& region, cv::Size size,
                    const Cancel& check)
{
    const sources::PdfDocument document(sources::PdfBytes{pdf.toStdString()});
    const sources::PdfPage page = document.page(0);
    const sources::PdfRect rect = region.value_or(page.bounds());
    const double longer = std::max(rect.width(), rect.height());
    // Written as a negation so that a NaN length is rejected along with zero and negative ones,
    // before the division below.
    if (!(longer > 0))
        throw UserError("CAD视图的页面范围为空，无法识别尺寸对象。");
    // The longer sides are matched: a region 800 long for an analysis image 1600 long gives a
    // scale of 2.
    const double scale = std::max(size.width, size.height) / longer;
    const sources::PageRaster raster =
        page.render(scale, rect, {.cancel = check, .cancelled = ANALYSIS_CANCELLED});
    cv::Mat rgb;
    cv::cvtColor(raster.rgba, rgb, cv::COLOR_RGBA2RGB);
    // Forces exactly `size`, since the mask arithmetic later needs both passes to have equal
    // dimensions.
    rgb = model::resample(rgb, size, model::Filter::lanczos);
    std::vector<cv::Mat> channels;
    cv::split(rgb, channels);
    // The darkest channel decides, so coloured lines count as ink too: pure yellow (255, 255, 0)
    // gives 0, well under 220.
    cv::Mat darkest = cv::min(cv::min(channels[0], channels[1]), channels[2]);
    return darkest < 220;
}

}  // namespace

DimensionMask dxf_dimension_mask(const model::View& view, cv::Size size, const Cancel& check)
{
    DimensionMask empty{cv::Mat::zeros(size, CV_8UC1), 0};
    const model::Json& meta = view.meta;
    if (view.kind != "dxf" || !meta.is_object())
        return empty;
    const model::Json& native = meta_entry(meta, "native_dxf");
    if (!native.is_string() || native.get<std::string>().empty())
        return empty;
    const model::Json& remove = meta_entry(meta, "remove_dimensions");
    // Only a boolean true counts; a missing entry or another type lets the work go on.
    if (remove.is_boolean() && remove.get<bool>())
        return empty;

    dxf::Document doc = dxf::read_file(native.get<std::string>());
    dxf::audit(doc);
    const dxf::Layout& layout = doc.layout(text_entry(meta, "layout", "Model"));
    const std::set<std::string> hidden = hidden_layers(meta);
    const auto visible = [&](const dxf::Entity& e) { return !hidden.contains(e.layer); };

    int count = 0;
    for (const dxf::Entity& e : layout.entities)
        count += visible(e) && is_annotation(e);
    if (count == 0)
        return empty;

    // Must come before the render context is built from `doc`. Names the file doesn't define are
    // skipped.
    for (const std::string& name : hidden)
        if (doc.has_layer(name))
            doc.switch_layer_off(name);
    // Holds annotations and geometry together, so the frame fits the whole visible drawing rather
    // than one pass. The pointers refer into `layout.entities`.
    std::vector<const dxf::Entity*> shown;
    for (const dxf::Entity& e : layout.entities)
        if (visible(e))
            shown.push_back(&e);
    // The frame of the view's own page, measured as the import measured it.
    const std::filesystem::path file = std::filesystem::absolute(native.get<std::string>());
    const dxf::RenderContext context(doc, std::filesystem::weakly_canonical(file).parent_path());
    const std::optional<sources::CadPageFrame> frame = sources::cad_page_frame(context, shown);
    // Here count is 0 even though annotations were found.
    if (!frame || !dxf::page_fits(frame->width_mm, frame->height_mm, frame->render))
        return empty;
    const dxf::DrawConfig config = sources::configuration(sources::view_preset(view));
    const std::optional<sources::PdfRect> region = region_pdf(meta);

    // Index 0 holds the annotations, index 1 everything else.
    cv::Mat layers[2];
    for (const bool auxiliary : {true, false}) {
        cancelled(check);
        dxf::PdfBackend backend;
        dxf::Frontend frontend(context, backend, config);
        frontend.draw_layout(layout, [&](const dxf::Entity& e) { return visible(e) && is_annotation(e) == auxiliary; });
        layers[auxiliary ? 0 : 1] =
            render_pass(backend.page(frame->width_mm, frame->height_mm, frame->render), region, size, check);
    }
    cv::Mat protect, dimensions;
    // Geometry grows by 1 pixel on each side and annotations by 2. An annotation line at column 10
    // covers 8 to 12; a product line at column 13 protects 12 to 14, so 8 to 11 remain in the
    // mask.
    cv::dilate(layers[1], protect, cv::Mat::ones(3, 3, CV_8UC1));
    cv::dilate(layers[0], dimensions, cv::Mat::ones(5, 5, CV_8UC1));
    DimensionMask result{cv::Mat::zeros(size, CV_8UC1), count};
    result.mask.setTo(255, (dimensions > 0) & (protect == 0));
    return result;
}

}  // namespace korvex::extraction
