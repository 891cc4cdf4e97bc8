/*
 * Draws CAD views again at another line width without moving their pixels. A view's place on its
 * PDF page is a recipe, a scale plus an integer pixel origin, which raster_recipe finds in stored
 * meta, through a parent view or from the page geometry. prepare_change combines that recipe with
 * a PDF drawn at the new width, has render_frame paint the same window, carries repairs over and
 * collects the results without altering the project's views. commit_change runs afterwards and
 * writes those results into the project. A cancelled preparation returns none, which commit_change
 * treats as nothing to do.
 */
#include "app/sources/cad_lines.h"

#include "app/model/image_codec.h"
#include "app/model/project.h"
#include "app/sources/pdf_document.h"
#include "app/sources/readers.h"
#include "platform/errors.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <tuple>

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
    // The same white that render_frame fills its frame with, so page and surroundings meet without
    // a seam.
    config.background = {255, 255, 255};
    config.colour_policy = dxf::ColourPolicy::Black;
    config.max_flattening_distance = 0.005;
    // This preset returns early, so its factor in the table plays no part here. The minimum works
    // out as 0.05 * 300 / 25.4, about 0.59.
    if (key == DEFAULT_LINE_PRESET) {
        config.lineweight_policy = dxf::LineweightPolicy::Absolute;
        config.lineweight_scaling = 1.0;
        config.min_lineweight = 0.05 * 300 / 25.4;  // 0.05 mm in 1/300 inch
        return config;
    }
    // The other presets scale both values by their factor: "thin" at 0.5 gives a scaling of 0.35
    // and a minimum of 0.03. The lineweight policy keeps the default of DrawConfig.
    config.lineweight_scaling = 0.7 * preset->factor;
    config.min_lineweight = 0.06 * preset->factor;
    return config;
}

cv::Mat render_frame(const std::filesystem::path& native, int page_number, const nlohmann::ordered_json& recipe,
                     cv::Size size, const Cancel& cancel)
{
    if (!recipe.is_object() || !recipe.contains("scale") || !recipe.contains("origin"))
        throw ProgrammingError("render_frame: the pixel recipe needs \"scale\" and \"origin\"");
    const nlohmann::ordered_json& origin = recipe.at("origin");
    if (!origin.is_array() || origin.size() != 2 || !origin[0].is_number_integer() || !origin[1].is_number_integer())
        throw ProgrammingError("render_frame: \"origin\" must be two integers, not " + origin.dump());
    const double scale = recipe.at("scale").get<double>();
    // The scale divides the pixel coordinates below, so zero, negative, NaN and infinite values
    // have to stop here.
    if (!(scale > 0) || !std::isfinite(scale))
        throw ProgrammingError("render_frame: scale " + std::to_string(scale));
    if (size.width < 0 || size.height < 0)
        throw ProgrammingError("render_frame: negative size");
    const int x = origin[0].get<int>(), y = origin[1].get<int>();

    // Starting from opaque white means the early return and any part the raster doesn't reach need
    // no further work.
    cv::Mat result(size, CV_8UC4, cv::Scalar(255, 255, 255, 255));
    const PdfDocument document(native);
    const PdfPage page = document.page(page_number);
    // One pixel more than the frame on every side, so every frame pixel on the page is covered.
    const PdfRect clip{(x - 1) / scale, (y - 1) / scale, (x + size.width + 1) / scale, (y + size.height + 1) / scale};
    // With scale 2, origin (100, 50) and size 200 x 100 the clip runs from (49.5, 24.5) to (150.5,
    // 75.5) in points. A frame wholly beyond the page skips rendering and stays white.
    if (intersect(clip, page.bounds()).empty())
        return result;
    const PageRaster raster = page.render(scale, clip, {.cancel = cancel, .cancelled = "已取消CAD线宽调整"});
    // The raster's own integer origin places it: whatever rounding the renderer applied, pixels stay where they were.
    const cv::Rect placed = cv::Rect(raster.x - x, raster.y - y, raster.rgba.cols, raster.rgba.rows) &
                            cv::Rect(0, 0, size.width, size.height);
    // `placed` is in frame coordinates; subtracting the raster's offset turns it into raster
    // coordinates. If the frame starts at x = 100 and the raster at 99, the offset is -1, so frame
    // column 0 is read from raster column 1.
    if (!placed.empty())
        raster.rgba(placed - cv::Point(raster.x - x, raster.y - y)).copyTo(result(placed));
    return result;
}

namespace {

// Gives a shared null when the record is no object or lacks the key, so lookups can be nested
// without checks between them. Otherwise the reference points into `record`, which must outlive
// it.
const model::Json& entry(const model::Json& record, const char* key)
{
    static const model::Json none;
    return record.is_object() && record.contains(key) ? record[key] : none;
}

// Integer parameters keep the origin entries JSON integers, which render_frame and the check of a
// stored `cad_raster` both insist on.
model::Json recipe(double scale, long long x, long long y)
{
    return {{"scale", scale}, {"origin", {x, y}}};
}

// The whole part of a box coordinate, toward zero.
long long whole(const model::Json& value) { return static_cast<long long>(std::trunc(value.get<double>())); }

// Anything but exactly four numbers counts as no box, not as an error. raster_recipe then passes
// over the parent link, or takes the whole page when the box was the page region.
std::optional<std::array<double, 4>> box_of(const model::Json& value)
{
    if (!value.is_array() || value.size() != 4)
        return std::nullopt;
    std::array<double, 4> box{};
    for (std::size_t i = 0; i < 4; ++i) {
        if (!value[i].is_number())
            return std::nullopt;
        box[i] = value[i].get<double>();
    }
    return box;
}

}  // namespace

// The sources are tried in a fixed order. A malformed stored record is an error and does not lead
// on to the next source, while a parent link that doesn't fit falls through to the page entries.
model::Json raster_recipe(const model::View& view, const std::map<std::string, const model::View*>& by_id,
                          const std::vector<std::string>& seen)
{
    // `seen` holds the uids on the way from the first view to this one. A parent chain that came
    // back to one of them would otherwise recurse without end.
    if (std::find(seen.begin(), seen.end(), view.uid) != seen.end())
        throw UserError("CAD视图的来源记录存在循环");
    const cv::Size size = model::image_file_size(view.image);
    const model::Json& meta = view.meta;

    const model::Json& stored = entry(meta, "cad_raster");
    if (!stored.is_null() && !stored.empty()) {
        const std::optional<double> scale = model::json_real(entry(stored, "scale"));
        const model::Json& origin = entry(stored, "origin");
        // 12.0 and true are no pixel coordinates: only integers pin a frame exactly.
        if (!scale || !std::isfinite(*scale) || *scale <= 0 || !origin.is_array() || origin.size() != 2
            || !origin[0].is_number_integer() || !origin[1].is_number_integer())
            throw UserError("CAD视图坐标记录无效");
        return recipe(*scale, origin[0].get<long long>(), origin[1].get<long long>());
    }

    // A missing scale becomes 0.0 and is refused by the same test as an invalid one.
    const double s = model::json_real(entry(meta, "render_scale")).value_or(0.0);
    if (!std::isfinite(s) || s <= 0)
        throw UserError("该CAD视图缺少绘制比例，请重新导入CAD原图");

    // A uid that `by_id` doesn't know leaves `parent` null, so with the default empty map a view
    // goes straight to its page entries.
    const model::Json& parent_uid = entry(meta, "extraction_source_uid");
    const model::View* parent = nullptr;
    if (parent_uid.is_string())
        if (const auto found = by_id.find(parent_uid.get<std::string>()); found != by_id.end())
            parent = found->second;
    const model::Json& cut = entry(entry(meta, "extraction"), "原图范围_px");
    const std::optional<std::array<double, 4>> box = box_of(cut);
    if (parent != nullptr && box) {
        const std::optional<double> parent_scale = model::json_real(entry(parent->meta, "render_scale"));
        // The box describes this image only if both views share one scale and the sizes agree
        // exactly: [10, 20, 110, 70] needs an image of 100 x 50. A resized cut would not line up
        // with the parent's pixels.
        if (parent_scale && *parent_scale == s && (*box)[2] - (*box)[0] == size.width
            && (*box)[3] - (*box)[1] == size.height) {
            std::vector<std::string> path = seen;
            path.push_back(view.uid);
            const model::Json up = raster_recipe(*parent, by_id, path);
            // The cut's corner is relative to the parent's image, so it is added to the parent's
            // origin: [300, 200] with a corner of (10, 20) gives [310, 220].
            return recipe(up["scale"].get<double>(), up["origin"][0].get<long long>() + whole(cut[0]),
                          up["origin"][1].get<long long>() + whole(cut[1]));
        }
    }

    const model::Json& native = entry(meta, "native");
    if (!native.is_string())
        throw UserError("该CAD视图缺少PDF来源记录，请重新导入CAD原图");
    const model::Json& page_index = entry(meta, "page");
    const PdfDocument doc(native.get<std::string>());
    // A page entry that is no integer means page 0, and a missing region means the whole page.
    const PdfPage page = doc.page(page_index.is_number_integer() ? page_index.get<int>() : 0);
    const std::optional<std::array<double, 4>> region = box_of(entry(meta, "region_pdf"));
    const PdfRect visible = region ? PdfRect{(*region)[0], (*region)[1], (*region)[2], (*region)[3]} : page.bounds();
    const cv::Rect bounds = page.pixel_rect(visible, s);
    // The recomputed rectangle must reproduce the image's size exactly; otherwise its origin says
    // nothing reliable about where the image lies.
    if (bounds.size() != size)
        throw UserError("该旧视图缺少准确的CAD坐标，请选择保留的CAD原图调整线宽后重新提取");
    return recipe(s, bounds.x, bounds.y);
}

model::Json cropped_recipe(const model::View& view, const std::array<double, 4>& box, const model::Project& project)
{
    // raster_recipe follows parent links through this index. It holds pointers into project.views,
    // and for a repeated uid emplace keeps the first view.
    std::map<std::string, const model::View*> by_id;
    for (const model::View& v : project.views)
        by_id.emplace(v.uid, &v);
    const model::Json r = raster_recipe(view, by_id);
    // Fractions are cut off, not rounded: a box starting at 12.9 moves the origin by 12.
    return recipe(r["scale"].get<double>(), r["origin"][0].get<long long>() + static_cast<long long>(std::trunc(box[0])),
                  r["origin"][1].get<long long>() + static_cast<long long>(std::trunc(box[1])));
}

// ---- line-width change -------------------------------------------------------------------------------

namespace {

// Null, false and empty strings, arrays or objects count as not filled. Numbers do count as
// filled, even 0.
bool filled(const model::Json& meta, const char* key)
{
    const model::Json& value = entry(meta, key);
    if (value.is_null())
        return false;
    if (value.is_string() || value.is_array() || value.is_object())
        return !value.empty();
    return !(value.is_boolean() && !value.get<bool>());
}

// The fallback stands in for a missing or non-string entry; a stored empty string is returned as
// it is.
std::string text_entry(const model::Json& meta, const char* key, std::string fallback)
{
    const model::Json& value = entry(meta, key);
    return value.is_string() ? value.get<std::string>() : std::move(fallback);
}

PdfRect page_rect(const std::string& pdf, int page)
{
    const PdfDocument document(pdf);
    return document.page(page).bounds();
}

}  // namespace

std::string view_preset(const model::View& view)
{
    return text_entry(view.meta, "cad_line_width", std::string(STORED_LINE_PRESET));
}

// The null test comes first, so a null pointer simply answers false. Views with edit steps are
// left out because a new render from the PDF would not contain those edits.
bool available(const model::View* view)
{
    return view != nullptr && view->kind == "dxf" && filled(view->meta, "native_dxf") &&
           !filled(view->meta, "edit_steps");
}

// The result points into project.views and is void once that vector changes. `view` itself is
// missing from it when it is not available.
std::vector<const model::View*> targets(const model::Project& project, const model::View& view, bool same_group)
{
    std::vector<const model::View*> result;
    for (const model::View& candidate : project.views)
        if (available(&candidate) && (candidate.uid == view.uid || (same_group && candidate.group == view.group)))
            result.push_back(&candidate);
    return result;
}

LineWidthUpdates prepare_change(const model::Project& project, const std::vector<model::View>& views,
                                std::string_view key, const Progress& progress, const Cancel& cancel)
{
    // The key and all the views are checked before the first drawing, so a bad request fails
    // before any file is written.
    if (std::none_of(PRESETS.begin(), PRESETS.end(), [&](const LinePreset& p) { return p.key == key; }))
        throw UserError("未知的CAD线宽选项");
    for (const model::View& view : views)
        if (!available(&view))
            throw UserError("线宽调整仅适用于DXF和DWG视图");

    // Render identity: drawing, layout, hidden layers in stored order, dimension choice.
    using Identity = std::tuple<std::string, std::string, std::vector<std::string>, bool>;
    // Maps each identity to its saved PDF for this call. The preset is the same for the whole call
    // and therefore needs no place in the key.
    std::map<Identity, std::string> rendered;
    std::map<std::string, const model::View*> by_id;
    for (const model::View& v : project.views)
        by_id.emplace(v.uid, &v);

    std::vector<LineWidthUpdate> updates;
    const int total = int(views.size());
    for (int i = 0; i < total; ++i) {
        const model::View& v = views[std::size_t(i)];
        if (cancel())
            return std::nullopt;
        // Views already at this width are skipped, so the result can be shorter than `views`, or
        // empty without a cancel.
        const std::string current = view_preset(v);
        if (current == key)
            continue;
        // Found before any drawing, so a view whose frame can't be determined fails without
        // costing a render of its own.
        const model::Json recipe_record = raster_recipe(v, by_id);
        const model::Json& meta = v.meta;
        std::vector<std::string> hidden;
        if (const model::Json& stored = entry(meta, "hidden_layers"); stored.is_array())
            for (const model::Json& name : stored)
                if (name.is_string())
                    hidden.push_back(name.get<std::string>());
        const model::Json& dims = entry(meta, "remove_dimensions");
        // An entry that is no boolean is judged by `filled`: absent means false, a non-empty
        // string or a number means true.
        const bool remove_dimensions = dims.is_boolean() ? dims.get<bool>() : filled(meta, "remove_dimensions");
        const Identity identity{text_entry(meta, "native_dxf", ""), text_entry(meta, "layout", "Model"), hidden,
                                remove_dimensions};
        // On the first change the base entries are absent, so the current width, image and PDF
        // become the base. Later changes carry them along: after "default", "thin" and "thick" the
        // base is still "default", and choosing that again takes the `to_base` path.
        const std::string base_width = text_entry(meta, "cad_base_width", current);
        const std::string base_image = text_entry(meta, "cad_base_image", v.image);
        const model::Json& native_entry = entry(meta, "native");
        if (!native_entry.is_string())
            throw UserError("该CAD视图缺少PDF来源记录，请重新导入CAD原图");
        const std::string native = native_entry.get<std::string>();
        const std::string base_pdf = text_entry(meta, "cad_base_native", native);
        const bool to_base = key == base_width;

        if (!to_base && !rendered.contains(identity)) {
            progress(i, total, "重新绘制CAD线条");
            const CadPdf pdf = render_cad_pdf(std::get<0>(identity), std::get<1>(identity), hidden,
                                              remove_dimensions, key);
            rendered[identity] = save_pdf(project, pdf.pdf);
        }
        const std::string target = to_base ? base_pdf : rendered[identity];
        const model::Json& page_entry = entry(meta, "page");
        const int page = page_entry.is_number_integer() ? page_entry.get<int>() : 0;
        // The recipe counts pixels from the page's own rectangle. If that differed between the two
        // PDFs, the same origin would show another part of the drawing.
        if (page_rect(native, page) != page_rect(target, page))
            throw UserError("CAD页面范围发生变化，已保留原视图，请重新导入后调整线宽");

        const cv::Mat current_image = model::read_rgba(v.image);
        cv::Mat image;
        try {
            image = to_base ? model::read_rgba(base_image)
                            : render_frame(target, page, recipe_record, current_image.size(), cancel);
        } catch (const Interrupted&) {
            // A cancel during the page render arrives as an exception and becomes the same empty
            // result as the checks between views.
            return std::nullopt;
        }
        // render_frame returns the size it was asked for, so this chiefly guards the base image
        // read from its file.
        if (image.size() != current_image.size())
            throw UserError("CAD原始视图与当前坐标范围不一致");

        std::optional<std::string> repair;
        if (v.repair) {
            const cv::Mat layer = model::read_rgba(*v.repair);
            if (layer.size() != current_image.size())
                throw UserError("局部修补与CAD视图尺寸不一致");
            // The repair layer is a full image, so repaired pixels are those whose colour differs
            // from the current image. Red over a black line is copied onto the new image; where
            // layer and current image are both black, the new drawing shows. Alpha is not compared
            // and stays that of the new image.
            cv::Mat merged = image.clone();
            for (int y = 0; y < merged.rows; ++y) {
                const cv::Vec4b* r = layer.ptr<cv::Vec4b>(y);
                const cv::Vec4b* c = current_image.ptr<cv::Vec4b>(y);
                cv::Vec4b* out = merged.ptr<cv::Vec4b>(y);
                for (int x = 0; x < merged.cols; ++x)
                    if (r[x][0] != c[x][0] || r[x][1] != c[x][1] || r[x][2] != c[x][2])
                        out[x] = cv::Vec4b(r[x][0], r[x][1], r[x][2], out[x][3]);
            }
            repair = project.png(merged);
        }

        // Starting from a copy keeps unrelated entries. Storing the recipe lets the next change
        // read the frame directly instead of deriving it again.
        model::Json new_meta = meta;
        new_meta["native"] = target;
        new_meta["cad_line_width"] = std::string(key);
        new_meta["cad_raster"] = recipe_record;
        new_meta["cad_base_width"] = base_width;
        new_meta["cad_base_image"] = base_image;
        new_meta["cad_base_native"] = base_pdf;
        updates.push_back({v.uid, project.png(image), std::move(repair), std::move(new_meta)});
        progress(i + 1, total, "更新CAD视图 " + std::to_string(i + 1));
    }
    // A cancel after the last view still discards the whole list.
    if (cancel())
        return std::nullopt;
    return updates;
}

int commit_change(model::Project& project, const LineWidthUpdates& updates)
{
    if (!updates || updates->empty())
        return 0;
    // Each uid is resolved before anything is changed, so a missing view leaves the project as it
    // was. The pointers lead into project.views, so no view may be added or removed until the last
    // assignment.
    std::vector<model::View*> views;
    for (const LineWidthUpdate& update : *updates) {
        auto it = std::find_if(project.views.begin(), project.views.end(),
                               [&](const model::View& view) { return view.uid == update.uid; });
        if (it == project.views.end())
            throw UserError("CAD视图已改变，请重试");
        views.push_back(&*it);
    }
    project.checkpoint();
    // The lookup pushed one pointer per update in the same order, so index i names the same view
    // in both lists.
    for (std::size_t i = 0; i < views.size(); ++i) {
        const LineWidthUpdate& update = (*updates)[i];
        views[i]->image = update.image;
        views[i]->repair = update.repair;
        views[i]->meta = update.meta;
        views[i]->confirmed = false;
    }
    return int(views.size());
}

}  // namespace korvex::sources
