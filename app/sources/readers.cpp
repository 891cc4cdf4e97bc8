/*
 * Renders whole PDF pages into source views, and later renders a framed region of such a view
 * again from the stored PDF. import_pdf writes the stored path, page index, page size and scale
 * key into each view's meta, and pdf_region reads them back, so the key names must agree between
 * the two. Both draw the page, read its content and pass the bitmap placements to
 * placement_evidence. For kind "pdf", pdf_region then tries to swap the rendering for the embedded
 * image, which also changes the scale data it records.
 */
#include "app/sources/readers.h"

#include "app/model/ids.h"
#include "app/model/image_backgrounds.h"
#include "app/model/image_codec.h"
#include "app/model/project.h"
#include "app/model/view_pixels.h"
#include "app/sources/pdf_document.h"
#include "app/sources/pdf_restore.h"
#include "app/sources/pdf_source.h"
#include "platform/errors.h"
#include "platform/path_text.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace fs = std::filesystem;

namespace korvex::sources {
namespace {

model::Json rect_json(const PdfRect& r) { return model::Json::array({r.x0, r.y0, r.x1, r.y1}); }

// The order matters: measure in pdf_source.cpp reads the first two numbers as the image's x axis
// and the next two as its y axis.
model::Json matrix_json(const PdfMatrix& m) { return model::Json::array({m.a, m.b, m.c, m.d, m.e, m.f}); }

// Bitmap pixels per point along the image's own axes. The transform's axis lengths, not the box's sides: a
// quarter-turned placement would otherwise pair the image's width with the page's other side.
double density(const ImagePlacement& p)
{
    // The floor of 0.01 keeps a collapsed axis from dividing by zero. The weaker axis decides:
    // 1200×800 pixels placed 300 by 100 points give 4 and 8 pixels per point, so the result is 4.
    const double along_x = std::max(0.01, std::hypot(p.transform.a, p.transform.b));
    const double along_y = std::max(0.01, std::hypot(p.transform.c, p.transform.d));
    return std::min(p.width / along_x, p.height / along_y);
}

// The placement as the evidence reads it: its box mapped into the displayed space.
model::Json evidence_info(const ImagePlacement& p, const PdfMatrix& rotation)
{
    // Only the box is turned into the displayed space. The transform can stay as it is, because
    // turning the page changes neither the axis lengths nor the angle between them.
    return {{"width", p.width},
            {"height", p.height},
            {"bbox", rect_json(transform_rect(p.bbox, rotation))},
            {"transform", matrix_json(p.transform)},
            {"xref", p.xref}};
}

// A null entry counts as missing. The result refers into meta, so meta must outlive it.
const model::Json& required(const model::Json& meta, const char* key)
{
    if (!meta.is_object() || !meta.contains(key) || meta[key].is_null())
        throw UserError(std::string("页面视图缺少来源记录“") + key + "”，请重新导入PDF");
    return meta[key];
}

}  // namespace

int pdf_pages(const fs::path& path)
{
    return PdfDocument(path).page_count();
}

std::vector<model::View> import_pdf(const model::Project& project, const fs::path& path,
                                    const std::optional<std::vector<int>>& pages, const Progress& progress,
                                    const Cancel& cancel, const std::string& kind)
{
    const std::string native = project.stash(path);
    const std::string source_hash = model::fingerprint(path);
    const std::string source = platform::path_text(fs::weakly_canonical(fs::absolute(path)));
    const PdfDocument doc(native);
    // Every page by its index, without a list of them: the count is only what the file declares.
    const std::size_t total = pages ? pages->size() : std::size_t(doc.page_count());
    const PageStop stop{.cancel = cancel, .cancelled = "已取消导入"};

    std::vector<model::View> views;
    for (std::size_t n = 0; n < total; ++n) {
        if (cancel())
            throw Interrupted("已取消导入");
        // A given list is followed as it stands, so a repeated index yields a second view. Indexes
        // start at 0 and the texts for the user at 1.
        const int idx = pages ? (*pages)[n] : int(n);
        const PdfPage page = doc.page(idx);
        const PdfRect& bounds = page.bounds();
        const double w = bounds.width(), h = bounds.height();
        // The negated form also refuses NaN, and the scale below needs a positive longer side.
        if (!(w > 0 && h > 0))
            throw UserError("PDF第" + std::to_string(idx + 1) + "页尺寸无效，无法导入");
        // The cap of 4.2 holds up to a longer side of about 1428 points. An 842-point page would
        // allow 7.1 and gets 4.2; a 3000-point page gets 2.0.
        const double scale = std::min(6000.0 / std::max(w, h), 4.2);
        const PageRaster raster = page.render(scale, std::nullopt, stop);
        const PageContent content = page.content(stop);
        const std::size_t image_objects = page.image_count();

        model::Json infos = model::Json::array();
        model::Json embedded = model::Json::array();
        // The share of the rendering's resolution that the weakest bitmap really supplies. A
        // bitmap of 2.1 pixels per point rendered at 4.2 lowers it to 0.5; a page without bitmaps
        // keeps 1.0.
        double limit = 1.0;
        for (const ImagePlacement& p : content.placements) {
            infos.push_back(evidence_info(p, page.rotation_matrix()));
            // This box stays in the page's unrotated space, unlike the one evidence_info puts into
            // infos.
            embedded.push_back({{"width", p.width}, {"height", p.height}, {"bbox", rect_json(p.bbox)}});
            limit = std::min(limit, density(p) / scale);
        }
        const model::Json evidence = placement_evidence(infos, {bounds.x0, bounds.y0, bounds.x1, bounds.y1});

        model::Json meta = model::Json::object();
        meta["native"] = native;
        meta["page"] = idx;
        meta["page_size"] = {w, h};
        meta["source_only"] = true;
        meta["vector_paths"] = content.paths;
        meta["image_objects"] = image_objects;
        meta["render_scale"] = scale;
        // pdf_region hands this on as scale_key, so regions rendered from one page share a key and
        // can be compared in scale.
        meta["page_scale_key"] = "pdfpage:" + source_hash + ":" + std::to_string(idx);
        meta["suggested_type"] = model::classify(raster.rgba);
        meta["source_kind"] = kind;
        meta["raster_scale_limit"] = limit;
        meta["pdf_source_sha256"] = source_hash;
        meta["pdf_placement"] = evidence;
        meta["embedded_images"] = std::move(embedded);
        if (kind == "dxf")
            meta["cad_raster"] = {{"scale", scale}, {"origin", {raster.x, raster.y}}};

        model::View view{.image = project.png(raster.rgba), .source = source};
        view.name = "第" + std::to_string(idx + 1) + "页-待框选";
        view.kind = kind;
        view.lineart = kind == "dxf";
        view.warnings = {"本页为源图预览，请框选产品视图并核对方向与比例", "依据PDF页面渲染，未执行三维几何校验"};
        if (!evidence["risks"].empty())
            view.warnings.push_back(evidence_text(evidence));
        view.meta = std::move(meta);
        model::inherit_backgrounds(project, std::span<model::View>(&view, 1));
        views.push_back(std::move(view));
        progress(int(n + 1), int(total), "读取PDF第" + std::to_string(idx + 1) + "页");
    }
    return views;
}

model::View pdf_region(const model::Project& project, const model::View& v, const std::array<double, 4>& box,
                       const Cancel& cancel, const std::string& cancelled)
{
    const cv::Size image_size = model::image_file_size(v.image);
    const model::Json& page_size = required(v.meta, "page_size");
    const fs::path native = required(v.meta, "native").get<std::string>();
    const int page_index = required(v.meta, "page").get<int>();
    const double w = page_size.at(0).get<double>(), h = page_size.at(1).get<double>();
    const double iw = image_size.width, ih = image_size.height;
    // The box is in pixels of the view's image, and each axis is scaled by its own ratio. In a
    // 2520×3360 image of a 600×800 point page, pixel (420, 840) becomes point (100, 200).
    const PdfRect clip{box[0] / iw * w, box[1] / ih * h, box[2] / iw * w, box[3] / ih * h};
    if (!(std::max(clip.width(), clip.height()) > 0))
        throw UserError("框选范围为空，无法重新渲染");

    const PdfDocument doc(native);
    const PdfPage page = doc.page(page_index);
    // The cap of 8.4 applies to clips up to about 595 points long. A 200-point clip would allow 25
    // and is rendered at 8.4, 1680 pixels long.
    const double s = std::min(5000.0 / std::max(clip.width(), clip.height()), 8.4);
    const PageStop stop{.cancel = cancel, .cancelled = cancelled};
    const PageRaster raster = page.render(s, clip, stop);
    const PageContent content = page.content(stop);
    model::Json infos = model::Json::array();
    double limit = 1.0;
    for (const ImagePlacement& p : content.placements) {
        // Bitmaps outside the clip must not lower the limit. The box is turned first because the
        // clip is in the displayed space.
        if (intersect(transform_rect(p.bbox, page.rotation_matrix()), clip).empty())
            continue;
        infos.push_back(evidence_info(p, page.rotation_matrix()));
        limit = std::min(limit, density(p) / s);
    }
    const model::Json evidence = placement_evidence(infos, {clip.x0, clip.y0, clip.x1, clip.y1});
    cv::Mat image = raster.rgba;
    model::Json recovery;
    if (v.kind == "pdf") {
        // A refusal comes back as a record without an image, so the rendering made above stays in
        // use and the record supplies the reason for the warning below.
        Recovery recovered = recover_region(page, clip, stop);
        if (recovered.image)
            image = *recovered.image;
        recovery = std::move(recovered.record);
    }

    model::View out{.image = project.png(image), .source = v.source};
    out.kind = v.kind;
    out.group = v.group;
    out.lineart = v.lineart;
    // Starting from the page's record keeps native, page and page_size in the region. Entries that
    // describe the raster are overwritten below, so this copy has to come first.
    out.meta = v.meta;
    out.meta["pdf_placement"] = evidence;
    out.meta["region_pdf"] = rect_json(clip);
    out.meta["region_source_pixels"] = box;
    out.meta["render_scale"] = s;
    out.meta["raster_scale_limit"] = limit;
    out.warnings.push_back("方向、比例、工程标注和遮挡关系待核对");
    if (!evidence["risks"].empty())
        out.warnings.push_back(evidence_text(evidence));
    if (v.kind == "dxf") {
        out.meta["cad_raster"] = {{"scale", s}, {"origin", {raster.x, raster.y}}};
        // These came along with the copy of v.meta; the region's view carries none of them.
        for (const char* key : {"cad_base_image", "cad_base_native", "cad_base_width"})
            out.meta.erase(key);
    }
    if (limit < 0.99)
        out.warnings.push_back("包含位图，输出尺寸受源位图有效像素限制；细节清晰度仍需核对");
    if (v.kind == "pdf") {
        // A view without a page_scale_key gets a key of the same form, built from the stored copy.
        const model::Json key = v.meta.value("page_scale_key", model::Json());
        out.px_per_unit = s;
        out.scale_key = key.is_string() ? key.get<std::string>()
                                        : "pdfpage:" + model::fingerprint(native) + ":" + std::to_string(page_index);
        out.scale_basis = "同一PDF页的纸面比例；不同视口绘图比例需核对";
        out.meta["pdf_recovery"] = recovery;
        const std::string status = recovery.value("status", "");
        // The recovered pixels no longer follow the page's scale, so the pixels per unit and the
        // shared key set above are withdrawn. This has to run after those assignments.
        if (status == "restored" || status == "native_ratio") {
            out.meta["raster_scale_limit"] = 1.0;
            out.px_per_unit.reset();
            out.scale_key.clear();
            out.meta["render_scale"] = 1.0;
            out.scale_basis = "内嵌原图像素比例；不同视图共同尺度仍需等比校正";
            out.warnings.push_back("已保留内嵌原图比例；未验证产品真实几何或共同尺度");
        } else {
            out.warnings.push_back("保留页面提取：" + recovery.value("reason", std::string()));
        }
    } else if (v.kind == "dxf") {
        // Pixels per point divided by drawing units per point gives pixels per drawing unit: 8.4 /
        // 2 = 4.2. Without a usable non-zero value the view keeps no scale; with one, a missing
        // dxf_scale_key is an error.
        const std::optional<double> units = model::json_real(v.meta.value("units_per_point", model::Json()));
        if (units && *units != 0) {
            out.px_per_unit = s / *units;
            out.scale_key = required(v.meta, "dxf_scale_key").get<std::string>();
            out.scale_basis = "DXF原始坐标→PDF→图像；布局视口与原图绘制比例仍需核对";
        }
    }
    model::inherit_backgrounds(project, std::span<model::View>(&out, 1));
    return out;
}

}  // namespace korvex::sources
