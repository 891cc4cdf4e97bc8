/*
 * Turns relative factors into scale evidence on the views and back again, changing numbers and
 * meta records but no pixels. source_density reads the evidence, initial_factors turns densities
 * into factors, and apply_scales writes factors back as px_per_unit under one shared key.
 * restore_scales undoes this from the "scale_before" record that apply_scales leaves in a view's
 * meta. Both writers look up their views before taking the project checkpoint, and change them
 * only after it.
 */
#include "app/model/scale_records.h"

#include "app/model/ids.h"
#include "app/model/project.h"
#include "app/model/view_pixels.h"
#include "platform/errors.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvex::model {

namespace {

// A meta entry read as a real number: `fallback` when absent or null, numeric text accepted.
double meta_real(const View& view, const char* key, double fallback)
{
    const auto it = view.meta.find(key);
    if (it == view.meta.end() || it->is_null())
        return fallback;
    if (it->is_number())
        return it->get<double>();
    if (it->is_string()) {
        const std::string text = it->get<std::string>();
        try {
            // stod stops at the first character it cannot use, so `used` must reach the end of the
            // text: "1.5" is accepted, while "1.5mm" falls through to the error below, as does
            // text that makes stod throw.
            std::size_t used = 0;
            const double value = std::stod(text, &used);
            if (used == text.size())
                return value;
        } catch (const std::exception&) {
        }
    }
    throw ProgrammingError(std::string("meta \"") + key + "\" of view " + view.uid + " is no number: " +
                           it->dump());
}

View& view_by_uid(Project& project, const std::string& uid)
{
    for (View& view : project.views)
        if (view.uid == uid)
            return view;
    throw ProgrammingError("no view with uid " + uid + " in the project");
}

// The lower bound also keeps out 0 and negative values, which lets apply_scales divide by a
// factor.
bool valid_relative_factor(double f)
{
    return std::isfinite(f) && f >= MIN_FACTOR && f <= MAX_FACTOR;
}

double segment_length(const std::vector<cv::Point2d>& points)
{
    if (points.size() != 2)
        throw UserError("请分别在两张图上拖出同一实际长度的线段。");
    return std::hypot(points[1].x - points[0].x, points[1].y - points[0].y);
}

}  // namespace

double source_density(const View& view)
{
    if (view.px_per_unit && *view.px_per_unit != 0 && !view.scale_key.empty())
        return *view.px_per_unit;
    if (view.kind == "pdf" || view.kind == "dxf")
        return meta_real(view, "render_scale", 1.0);
    return 1.0;
}

cv::Size dimensions(const View& view)
{
    return content_bbox(processed(view)).size();
}

Factors initial_factors(const ViewList& views)
{
    Factors factors;
    if (views.empty())
        return factors;
    const auto front = std::find_if(views.begin(), views.end(), [](const View* v) { return v->name == "主视图"; });
    // With a base of 4 px per unit, a view at 2 px per unit gets factor 2, so its 100 px count as
    // 200. The base view itself gets 1.
    const double base = source_density(**(front != views.end() ? front : views.begin()));
    for (const View* view : views)
        factors.set(view->uid, base / source_density(*view));
    return factors;
}

void apply_scales(Project& project, const Factors& factors, const std::string& note, const Sizes& sizes)
{
    if (factors.empty())
        return;
    // These pointers lead into project.views and are used again after the checkpoint, so nothing
    // in between may move that vector's elements.
    std::vector<View*> views;
    for (const auto& [uid, factor] : factors)
        views.push_back(&view_by_uid(project, uid));
    for (const View* view : views)
        if (view->group != views.front()->group)
            throw UserError("每次只能校准同一个产品分组。");
    for (const auto& [uid, factor] : factors)
        if (!valid_relative_factor(factor))
            throw UserError("比例参数无效");

    Sizes measured = sizes;
    if (measured.empty()) {
        for (const View* view : views) {
            const cv::Size size = dimensions(*view);
            measured[view->uid] = {double(size.width), double(size.height)};
        }
    }
    double extent_width = 0, extent_height = 0;
    double unit_ceiling = std::numeric_limits<double>::infinity();
    for (const View* view : views) {
        const auto size = measured.find(view->uid);
        // This can happen only with sizes from the caller, since the measuring loop above fills in
        // each factored view.
        if (size == measured.end())
            throw ProgrammingError("apply_scales: no content size for view " + view->uid);
        const double f = *factors.find(view->uid);
        extent_width = std::max(extent_width, size->second[0] * f);
        extent_height = std::max(extent_height, size->second[1] * f);
        // The smallest quotient in the group wins: limits 1 and 0.5 with factors 2 and 0.5 give 1
        // / 2 = 0.5 and 0.5 / 0.5 = 1, so the ceiling is 0.5. A raster_scale_limit above 1 counts
        // as 1.
        unit_ceiling = std::min(unit_ceiling, std::min(1.0, meta_real(*view, "raster_scale_limit", 1.0)) / f);
    }
    const std::string key = "verified:" + token();

    // The checks and measurements that can refuse the call are above this line, so a refused call
    // leaves neither a checkpoint nor half of the views changed.
    project.checkpoint();
    for (View* view : views) {
        const double f = *factors.find(view->uid);
        // Saved on the first application only; a second one would otherwise overwrite the original
        // evidence with the values of the first.
        if (!view->meta.contains("scale_before")) {
            Json before = Json::object();
            before["px_per_unit"] = view->px_per_unit ? Json(*view->px_per_unit) : Json(nullptr);
            before["scale_key"] = view->scale_key;
            before["scale_basis"] = view->scale_basis;
            view->meta["scale_before"] = std::move(before);
        }
        // source_density reads this back as 1 / f, so initial_factors later returns f divided by
        // the base view's f: factors 2 (base) and 0.5 come back as 1 and 0.25.
        view->px_per_unit = 1 / f;
        view->scale_key = key;
        view->scale_basis = note;
        Json review = Json::object();
        review["relative_factor"] = f;
        review["basis"] = note;
        review["group_extent"] = Json::array({extent_width, extent_height});
        review["unit_ceiling"] = unit_ceiling;
        view->meta["scale_review"] = std::move(review);
    }
}

void restore_scales(Project& project, const std::vector<std::string>& uids)
{
    std::vector<View*> views;
    for (const std::string& uid : uids)
        views.push_back(&view_by_uid(project, uid));
    // Unknown uids have already thrown in the loop above, before any checkpoint is taken.
    project.checkpoint();
    for (View* view : views) {
        const auto before = view->meta.find("scale_before");
        if (before != view->meta.end()) {
            // A copy is needed because the erase on the next line destroys the entry that `before`
            // points to.
            const Json saved = *before;
            view->meta.erase("scale_before");
            if (saved.is_object() && !saved.empty()) {
                const Json ppu = saved.value("px_per_unit", Json(nullptr));
                // apply_scales stores null for a view that had no px_per_unit, and that null
                // becomes an empty optional again.
                view->px_per_unit = ppu.is_number() ? std::optional<double>(ppu.get<double>()) : std::nullopt;
                view->scale_key = saved.value("scale_key", std::string());
                view->scale_basis = saved.value("scale_basis", std::string());
            }
        }
        view->meta.erase("scale_review");
    }
}

double calibrate_factor(double reference_factor, const std::vector<cv::Point2d>& reference_points,
                        const std::vector<cv::Point2d>& target_points)
{
    const double reference_length = segment_length(reference_points);
    const double target_length = segment_length(target_points);
    // Testing the shorter of the two also keeps a zero target length out of the division below.
    if (std::min(reference_length, target_length) < 5)
        throw UserError("标记的线段太短，请放大后重新标记。");
    // With a reference factor of 1, a 200 px reference segment and a 100 px target segment give 2,
    // and 100 * 2 matches 200 * 1.
    const double factor = reference_factor * reference_length / target_length;
    if (!valid_relative_factor(factor))
        throw UserError("比例差异过大，请检查所选线段。");
    return factor;
}

MappingSuggestion projection_suggestion(const ViewList& views, const std::optional<Sizes>& sizes)
{
    if (sizes)
        return suggest_mapping(views, *sizes);
    Sizes measured;
    // Views that have no product axes or come from a model are not measured, which spares them the
    // pixel work and its possible content errors.
    for (const View* view : views) {
        if (!has_axes(view->name) || view->kind == "step")
            continue;
        const cv::Size size = dimensions(*view);
        measured[view->uid] = {double(size.width), double(size.height)};
    }
    return suggest_mapping(views, measured);
}

UidMap<ViewComparison> reference_deviations(const ViewList& views, const Sizes& sizes, const Factors& factors,
                                            const std::optional<std::string>& reference_uid,
                                            const Swaps& swapped, std::optional<int> product_axis)
{
    return comparisons(views, sizes, factors, reference_uid, swapped, product_axis);
}

}  // namespace korvex::model
