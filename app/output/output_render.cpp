/*
 * Works out how each view is cut and scaled for output, then draws it. prepare_output() gives
 * every chosen view a content box and a factor, and render_output() cuts, resamples and frames a
 * view from that entry. Both must therefore be given the same settings and the same processed
 * image. With the canvas enabled, both hand the work to prepare_canvas() and render_canvas().
 * preview_image() runs the two steps for one view among those of its group.
 */
#include "app/output/output_render.h"

#include "app/model/backgrounds.h"
#include "app/model/design_state.h"
#include "app/model/export_factors.h"
#include "app/model/export_padding.h"
#include "app/model/export_selection.h"
#include "app/model/output_size.h"
#include "app/model/project.h"
#include "app/model/resample.h"
#include "app/model/settings.h"
#include "app/model/working_pair.h"
#include "app/model/text.h"
#include "app/model/view_pixels.h"
#include "platform/errors.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace korvex::output {

namespace {

// A missing or non-boolean entry counts as off.
bool canvas_on(const model::Settings& settings)
{
    const auto it = settings.canvas.find("enabled");
    return it != settings.canvas.end() && it->is_boolean() && it->get<bool>();
}

// Halves go to the even neighbour and the result is at least 1, so a thin strip keeps one pixel: 5
// * 0.5 = 2.5 gives 2, and 3 * 0.1 = 0.3 gives 0, raised to 1.
int scaled(int length, double factor)
{
    return int(std::max<std::int64_t>(1, model::round_half_even(length * factor)));
}

}  // namespace

// Null counts as absent. A number stored as text is accepted too, so "2.5" gives 2.5; text that
// does not start with a number makes std::stod throw.
double raster_limit(const model::View& view)
{
    const auto it = view.meta.find("raster_scale_limit");
    if (it == view.meta.end() || it->is_null())
        return 1.0;
    if (it->is_number())
        return it->get<double>();
    if (it->is_string())
        return std::stod(it->get<std::string>());
    throw ProgrammingError("raster_scale_limit is no number");
}

// The reference points into the layout, so the layout must outlive it.
const OutputEntry& entry_of(const OutputLayout& layout, const std::string& uid)
{
    for (const auto& [key, entry] : layout)
        if (key == uid)
            return entry;
    throw ProgrammingError("no output entry for view " + uid);
}

OutputLayout prepare_output(const model::Project& project, const std::optional<std::vector<const model::View*>>& views,
                            const std::optional<model::Settings>& settings, const Progress& progress,
                            const Cancel& cancel, const std::map<std::string, cv::Rect>& known_bounds)
{
    const model::Settings& used = settings ? *settings : project.settings;
    const std::vector<const model::View*> chosen = views ? *views : model::export_views(project);
    OutputLayout layout;
    if (canvas_on(used)) {
        // The whole canvas entry is kept beside its box and factor, because render_output() needs
        // it to draw the view.
        for (auto& [uid, entry] : prepare_canvas(chosen, used, progress, cancel))
            layout.emplace_back(uid, OutputEntry{entry.bounds, entry.factor, entry});
        return layout;
    }
    std::set<std::string> enlarged;
    for (const model::View* view : chosen)
        if (model::group_size(project, view->group)["mode"] != "original")
            enlarged.insert(view->group);
    // The chosen views stay at the front and companions are appended after them, so bounds[i]
    // still belongs to chosen[i] when the layout is built.
    std::vector<const model::View*> measured = chosen;
    std::set<std::string> chosen_uids;
    for (const model::View* view : chosen)
        chosen_uids.insert(view->uid);
    for (const model::View& view : project.views)
        if (enlarged.count(view.group) && !chosen_uids.count(view.uid) && !model::is_true(model::record_entry(view.meta, "source_only")))
            measured.push_back(&view);
    std::vector<model::View> measured_views;
    std::vector<model::ExportBound> bounds;
    // Only the first half of the steps is reported here: three measured views report 0, 1 and 2 of
    // 6, which leaves 3 to 5 for a caller that goes on to draw.
    const int total = 2 * int(measured.size());
    for (std::size_t i = 0; i < measured.size(); ++i) {
        const model::View& view = *measured[i];
        if (cancel())
            throw Interrupted("已取消出图预览");
        const auto known = known_bounds.find(view.uid);
        // A box supplied by the caller saves processing and measuring the view; it must refer to
        // the processed image.
        const cv::Rect box = known != known_bounds.end() ? known->second : model::content_bbox(model::processed(view));
        // The largest factor at which the box fits between the margins, capped by the view's own
        // limit and by 1.0, so this limit never allows enlarging. With a width of 1000, a margin
        // of 50 and a box 1800 wide, the width allows 900 / 1800 = 0.5; a box 600 wide would allow
        // 1.5 and is held at 1.0.
        const double limit = std::min({double(used.width - 2 * used.margin()) / box.width,
                                       double(used.height - 2 * used.margin()) / box.height, raster_limit(view), 1.0});
        measured_views.push_back(view);
        bounds.push_back({box, limit});
        progress(int(i), total, "检查 " + view.name);
    }
    const std::map<std::string, double> factors =
        model::export_factors(measured_views, bounds, used, project.output_sizes);
    // Companion views end here: they influenced the factors but get no entry.
    for (std::size_t i = 0; i < chosen.size(); ++i)
        layout.emplace_back(chosen[i]->uid, OutputEntry{bounds[i].box, factors.at(chosen[i]->uid), std::nullopt});
    return layout;
}

cv::Mat render_output(const model::View& view, const model::Settings& settings, const OutputEntry& entry,
                      const std::optional<cv::Mat>& image)
{
    if (canvas_on(settings)) {
        // An entry prepared with the canvas off has no placement, so it cannot be drawn on the
        // canvas.
        if (!entry.canvas)
            throw ProgrammingError("render_output: the canvas is on but the entry was not placed on it");
        return render_canvas(view, settings, *entry.canvas, image);
    }
    const cv::Mat source = image ? *image : model::processed(view);
    // If clipping to the image changes the box, the entry was made for a different image, and
    // drawing stops instead of cutting the wrong part.
    const cv::Rect bounds = entry.bounds & cv::Rect(0, 0, source.cols, source.rows);
    if (bounds != entry.bounds || bounds.empty())
        throw ProgrammingError("render_output: the entry's bounds lie outside the image");
    cv::Mat content = source(bounds).clone();
    const cv::Size target(scaled(content.cols, entry.factor), scaled(content.rows, entry.factor));
    // At an unchanged size the pixels are passed on without resampling and stay exact.
    if (target != content.size())
        content = model::resample(content, target, model::Filter::lanczos);
    // The content is measured again on the resampled pixels, so the margin starts at what is
    // visible now. The result can be smaller than the target size.
    content = content(model::content_bbox(content)).clone();
    const std::string key = model::background_for(view, settings);
    const cv::Mat flat = model::composite_background(content, key);
    // A view that keeps its paper goes on into its margin: a white margin would read as the edge of a crop.
    const std::optional<model::Rgb> paper = model::kept_paper(view, source);
    const std::string margin_key = paper ? color_key(*paper) : key;
    // A key that names no colour gets a white margin.
    const model::Rgb color = model::background_color(margin_key).value_or(model::Rgb{255, 255, 255});
    const int margin = settings.margin();
    // The margin is added on both sides: content of 400 x 300 with a margin of 20 gives 440 x 340.
    cv::Mat result(flat.rows + 2 * margin, flat.cols + 2 * margin, CV_8UC3, cv::Scalar(color.r, color.g, color.b));
    flat.copyTo(result(cv::Rect(margin, margin, flat.cols, flat.rows)));
    model::validate_added_padding(result, flat.size(), margin, margin_key);
    return result;
}

std::string color_key(const model::Rgb& color)
{
    // Room for "#", six hex digits and the terminating zero.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", color.r, color.g, color.b);
    return text;
}

// Reads the answer from the drawn pixels: with a margin above 0 the top-left pixel lies in the
// margin, so if it has the paper colour, that colour is the fill. Without a margin this pixel
// would be content, so the background key is returned.
std::string margin_key(const model::View& view, const model::Settings& settings, const cv::Mat& rendered)
{
    const std::string key = model::background_for(view, settings);
    const std::optional<model::Rgb> paper = model::paper_color(view);
    if (!paper || settings.margin() == 0 || rendered.type() != CV_8UC3 || rendered.empty())
        return key;
    const cv::Vec3b corner = rendered.at<cv::Vec3b>(0, 0);
    return corner == cv::Vec3b(paper->r, paper->g, paper->b) ? color_key(*paper) : key;
}

std::vector<const model::View*> preview_views(const model::Project& project, const model::View& view)
{
    std::vector<const model::View*> views;
    bool found = false;
    for (const model::View* candidate : model::export_views(project))
        if (candidate->group == view.group) {
            views.push_back(candidate);
            // Compared by uid, not by address, so a copy of a project's view is recognised as
            // well.
            found = found || candidate->uid == view.uid;
        }
    // A view outside the export selection is added by its own address, so it must outlive the
    // returned list.
    if (!found)
        views.push_back(&view);
    return views;
}

cv::Mat preview_image(const model::Project& project, const model::View& view,
                      const std::optional<model::Settings>& settings)
{
    const model::Settings& used = settings ? *settings : project.settings;
    // The view is always in this list, so the layout is asked for it even when it is not selected
    // for export. The whole list is measured, but only this view is drawn.
    const OutputLayout layout = prepare_output(project, preview_views(project, view), used);
    return render_output(view, used, entry_of(layout, view.uid), std::nullopt);
}

}  // namespace korvex::output
