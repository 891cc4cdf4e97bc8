/*
 * Turns the vector content of a PDF page into boxes in analysis-image pixels, together with
 * warnings and a path count. The view's meta is checked first, and a view that does not qualify
 * returns an empty record before any document is opened. Otherwise text lines, image placements
 * and painted paths pass in turn through one mapping, which rotates a box and then scales the
 * visible part onto the image.
 */
#include "app/extraction/native_hints.h"

#include "app/extraction/analysis_cancel.h"
#include "app/model/text.h"
#include "app/sources/pdf_document.h"
#include "platform/errors.h"

#include <unicode/uchar.h>

#include <algorithm>

namespace korvex::extraction {
namespace {

using sources::PdfRect;

bool is_digit(char32_t c)
{
    // Superscripts such as "²" count as digits; fractions such as "½" are merely numeric and do
    // not.
    const int type = u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE);
    return type == U_NT_DECIMAL || type == U_NT_DIGIT;
}

std::optional<PdfRect> region_of(const model::Json& meta)
{
    if (!meta.contains("region_pdf") || meta["region_pdf"].is_null())
        return std::nullopt;
    const model::Json& r = meta["region_pdf"];
    if (!r.is_array() || r.size() != 4 || !std::all_of(r.begin(), r.end(), [](const auto& v) { return v.is_number(); }))
        throw ProgrammingError("native_hints: region_pdf is not four numbers");
    return PdfRect{r[0].get<double>(), r[1].get<double>(), r[2].get<double>(), r[3].get<double>()};
}

}  // namespace

bool is_dimension_text(std::string_view line)
{
    const std::u32string points = model::to_code_points(line);
    if (std::none_of(points.begin(), points.end(), is_digit))
        return false;
    // Trimming affects only the length: 17 code points pass, 18 fail.
    return model::code_point_length(model::trim_text(line)) < 18;
}

Hints native_hints(const model::View& view, cv::Size size, const Cancel& check)
{
    Hints hints;
    if (view.kind != "pdf" && view.kind != "dxf")
        return hints;
    const model::Json& meta = view.meta;
    if (!meta.is_object() || !meta.contains("native") || !meta["native"].is_string() ||
        meta["native"].get<std::string>().empty())
        return hints;
    const int index = meta.contains("page") && meta["page"].is_number() ? meta["page"].get<int>() : 0;
    const sources::PdfDocument document(meta["native"].get<std::string>());
    const sources::PdfPage page = document.page(index);
    const PdfRect visible = region_of(meta).value_or(page.bounds());
    const double W = size.width, H = size.height;
    auto mapped = [&](const PdfRect& rect) -> BoxF {
        // Checked per box, so an empty visible part throws only once there is something to map.
        if (!(visible.width() != 0 && visible.height() != 0))
            throw UserError("PDF页面的可见范围为空，无法对应到分析图像。");
        // Rotation comes before the offset, so region_pdf must be in rotated page coordinates.
        // With x visible from 100 to 300 and W 1000, x 150 maps to 250 and x 50 to -250.
        const PdfRect r = sources::transform_rect(rect, page.rotation_matrix());
        auto X = [&](double x) { return (x - visible.x0) / visible.width() * W; };
        auto Y = [&](double y) { return (y - visible.y0) / visible.height() * H; };
        return {X(r.x0), Y(r.y0), X(r.x1), Y(r.y1)};
    };

    const sources::PageStop stop{.cancel = check, .cancelled = ANALYSIS_CANCELLED};
    for (const sources::TextLine& line : page.text_lines(stop)) {
        hints.text.push_back(mapped(line.bbox));
        if (is_dimension_text(line.text))
            hints.dimensions.push_back(hints.text.back());
    }
    const sources::PageContent content = page.content(stop);
    for (const sources::ImagePlacement& placement : content.placements)
        hints.images.push_back(mapped(placement.bbox));
    int drawings = 0;
    for (const sources::PaintedItem& item : content.painted) {
        if (item.kind != "fill-path" && item.kind != "stroke-path")
            continue;
        const int i = drawings++;
        if (i % 1000 == 0)
            cancelled(check);
        // Only fills and strokes are counted, so exactly 40001 drawings give no warning; the next
        // one does.
        if (i >= MAX_DRAWINGS) {
            hints.warnings.emplace_back(MANY_DRAWINGS);
            break;
        }
        hints.geometry.push_back(mapped(item.outline));
    }
    // Taken from the page content, not the loop's counter, so the cap does not lower it.
    hints.paths = content.paths;
    return hints;
}

}  // namespace korvex::extraction
