#include "app/sources/cad_lines.h"

#include "platform/errors.h"

#include <mupdf/fitz.h>

#include <cmath>
#include <string>

namespace korvex::sources {

dxf::DrawConfig configuration(std::string_view key)
{
    const LinePreset* preset = nullptr;
    for (const LinePreset& candidate : PRESETS)
        if (candidate.key == key)
            preset = &candidate;
    if (!preset)
        throw UserError("未知的CAD线宽选项");
    dxf::DrawConfig config;
    config.background = {255, 255, 255};
    config.colour_policy = dxf::ColourPolicy::Black;
    config.max_flattening_distance = 0.005;
    if (key == DEFAULT_LINE_PRESET) {
        config.lineweight_policy = dxf::LineweightPolicy::Absolute;
        config.lineweight_scaling = 1.0;
        config.min_lineweight = 0.05 * 300 / 25.4;  // 0.05 mm in 1/300 inch
        return config;
    }
    config.lineweight_scaling = 0.7 * preset->factor;
    config.min_lineweight = 0.06 * preset->factor;
    return config;
}

namespace {

// MuPDF's handles live in one object that the error jumps cannot clobber.
struct Mupdf {
    fz_context* ctx = nullptr;
    fz_document* doc = nullptr;
    fz_page* page = nullptr;
    fz_pixmap* pix = nullptr;
    fz_device* device = nullptr;
    std::string error;

    ~Mupdf()
    {
        if (!ctx)
            return;
        fz_drop_pixmap(ctx, pix);
        fz_drop_device(ctx, device);
        fz_drop_page(ctx, page);
        fz_drop_document(ctx, doc);
        fz_drop_context(ctx);
    }
};

// The pixmap of `clip` (page points) at `scale`, cut to the page; null when nothing of the clip is on the page.
void render_clip(Mupdf& m, const char* path, int page_number, double scale, fz_rect clip)
{
    fz_try(m.ctx)
    {
        m.doc = fz_open_document(m.ctx, path);
        if (page_number < 0 || page_number >= fz_count_pages(m.ctx, m.doc))
            fz_throw(m.ctx, FZ_ERROR_GENERIC, "page %d is not in the document", page_number + 1);
        m.page = fz_load_page(m.ctx, m.doc, page_number);
        const fz_matrix ctm = fz_scale(float(scale), float(scale));
        const fz_irect area = fz_intersect_irect(fz_round_rect(fz_transform_rect(clip, ctm)),
                                                 fz_round_rect(fz_transform_rect(fz_bound_page(m.ctx, m.page), ctm)));
        if (!fz_is_empty_irect(area)) {
            m.pix = fz_new_pixmap_with_bbox(m.ctx, fz_device_rgb(m.ctx), area, nullptr, 0);
            fz_clear_pixmap_with_value(m.ctx, m.pix, 255);
            m.device = fz_new_draw_device(m.ctx, fz_identity, m.pix);
            fz_run_page(m.ctx, m.page, m.device, ctm, nullptr);
            fz_close_device(m.ctx, m.device);
        }
    }
    fz_catch(m.ctx) m.error = fz_caught_message(m.ctx);
}

}  // namespace

cv::Mat render_frame(const std::filesystem::path& native, int page_number, const nlohmann::ordered_json& recipe,
                     cv::Size size)
{
    if (!recipe.is_object() || !recipe.contains("scale") || !recipe.contains("origin"))
        throw ProgrammingError("render_frame: the pixel recipe needs \"scale\" and \"origin\"");
    const nlohmann::ordered_json& origin = recipe.at("origin");
    if (!origin.is_array() || origin.size() != 2 || !origin[0].is_number_integer() || !origin[1].is_number_integer())
        throw ProgrammingError("render_frame: \"origin\" must be two integers, not " + origin.dump());
    const double scale = recipe.at("scale").get<double>();
    if (!(scale > 0) || !std::isfinite(scale))
        throw ProgrammingError("render_frame: scale " + std::to_string(scale));
    if (size.width < 0 || size.height < 0)
        throw ProgrammingError("render_frame: negative size");
    const int x = origin[0].get<int>(), y = origin[1].get<int>();

    Mupdf m;
    m.ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!m.ctx)
        throw UserError("无法为PDF渲染分配内存。");
    fz_set_warning_callback(m.ctx, [](void*, const char*) {}, nullptr);
    fz_set_error_callback(m.ctx, [](void*, const char*) {}, nullptr);
    fz_register_document_handlers(m.ctx);
    // One pixel more than the frame on every side, so every frame pixel on the page is covered.
    const fz_rect clip = {float((x - 1) / scale), float((y - 1) / scale), float((x + size.width + 1) / scale),
                          float((y + size.height + 1) / scale)};
    render_clip(m, native.string().c_str(), page_number, scale, clip);
    if (!m.error.empty())
        throw UserError("PDF页面无法渲染：" + m.error);

    cv::Mat result(size, CV_8UC4, cv::Scalar(255, 255, 255, 255));
    if (!m.pix)
        return result;
    // The pixmap's own integer origin places it: whatever rounding MuPDF applied, pixels stay where they were.
    const int px = fz_pixmap_x(m.ctx, m.pix), py = fz_pixmap_y(m.ctx, m.pix);
    const int w = fz_pixmap_width(m.ctx, m.pix), h = fz_pixmap_height(m.ctx, m.pix);
    const int n = fz_pixmap_components(m.ctx, m.pix);
    const std::ptrdiff_t stride = fz_pixmap_stride(m.ctx, m.pix);
    const unsigned char* samples = fz_pixmap_samples(m.ctx, m.pix);
    for (int j = 0; j < h; ++j) {
        const int row = py - y + j;
        if (row < 0 || row >= size.height)
            continue;
        const unsigned char* in = samples + j * stride;
        cv::Vec4b* out = result.ptr<cv::Vec4b>(row);
        for (int i = 0; i < w; ++i) {
            const int column = px - x + i;
            if (column >= 0 && column < size.width)
                out[column] = cv::Vec4b(in[i * n], in[i * n + 1], in[i * n + 2], 255);
        }
    }
    return result;
}

}  // namespace korvex::sources
