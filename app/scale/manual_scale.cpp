/*
 * Carries a manual correction from project views to canvas records, and from canvas states back to
 * project views. Loading fans the pixel work out over threads, then lets the output layout supply
 * each record's base factor. That factor returns inside the states, where preparation turns it
 * into the scale of copied views and writes their edited images. Committing is a separate step
 * that alone changes the project, so everything that can be cancelled or refused by a check
 * happens before it.
 */
#include "app/scale/manual_scale.h"

#include "app/model/aspect_correction.h"
#include "app/model/design_state.h"
#include "app/model/edit_history.h"
#include "app/model/ids.h"
#include "app/model/project.h"
#include "app/model/resample.h"
#include "app/model/view_pixels.h"
#include "app/model/working_pair.h"
#include "app/output/output_render.h"
#include "app/scale/scale_repair_flow.h"
#include "platform/errors.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <thread>

namespace korvex::scale {

using model::Json;
using model::View;

namespace {

const char* const CANCELLED = "已取消自由手动校正";

// `image(box)` shares the pixels of the full image. The clone detaches the cut, so a small record
// does not keep the whole decoded image in memory.
cv::Mat bounded_cut(const cv::Mat& image, const cv::Rect& box)
{
    const cv::Mat cut = image(box);
    const cv::Size size = bounded_size(cut.size());
    return size == cut.size() ? cut.clone() : model::resample(cut, size, model::Filter::bicubic);
}

// An empty state name stands for the view's present name, so it never counts as a rename.
std::string name_of(const model::ManualViewState& state, const View& view)
{
    return state.name.empty() ? view.name : state.name;
}

}  // namespace

cv::Size bounded_size(cv::Size size, cv::Size bound)
{
    if (size.width <= bound.width && size.height <= bound.height)
        return size;
    const double w = size.width, h = size.height;
    // Example with the default 900 x 700 bound: 1000 x 333 is limited by its width (1.11 against
    // 0.48), so the width becomes 900 and the ideal height is 299.7. 299 gives a ratio of 3.010
    // and 300 gives 3.000; the original's is 3.003, so 300 wins.
    const double ratio = w / h;
    // The other side rounded down or up, whichever keeps the ratio closer.
    const auto closest = [](double ideal, auto ratio_of) {
        // The lower limit of 1 matters for extreme strips: 3000 x 1 has an ideal height of 0.3 and
        // still yields 900 x 1. On a tie the smaller number is taken.
        const int low = std::max(1, int(std::floor(ideal)));
        const int high = std::max(1, int(std::ceil(ideal)));
        return ratio_of(low) <= ratio_of(high) ? low : high;
    };
    if (w / bound.width >= h / bound.height)
        return {bound.width, closest(h * bound.width / w, [&](int n) {
                    return std::abs(double(bound.width) / n - ratio);
                })};
    return {closest(w * bound.height / h, [&](int n) { return std::abs(double(n) / bound.height - ratio); }),
            bound.height};
}

LoadedViews load_canvas_views(const model::Project& project, const std::vector<View>& views,
                              const model::Settings& settings, const Cancel& cancel)
{
    // Each view's pixels are decoded and cut on their own: spread over the cores, a few views per thread.
    const std::size_t n = views.size();
    std::vector<std::optional<LoadedViewRecord>> records(n);
    std::vector<cv::Rect> boxes(n);
    std::vector<std::exception_ptr> errors(n);
    // Hands out view indices. Each index goes to exactly one thread, so the slots of `records`,
    // `boxes` and `errors` are written without a lock.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};
    const auto work = [&] {
        // An index drawn after `stopped` was set is dropped and its record stays empty; the check
        // after the threads have ended relies on that.
        for (std::size_t i = next++; i < n && !stopped; i = next++) {
            if (cancel()) {
                stopped = true;
                return;
            }
            try {
                const cv::Mat image = model::processed(views[i]);
                boxes[i] = model::content_bbox(image);
                records[i] = LoadedViewRecord{.thumbnail = bounded_cut(image, boxes[i]),
                                              .content_size = boxes[i].size(),
                                              .name = views[i].name};
            } catch (...) {
                // An exception leaving a thread function would terminate the program, so it is
                // parked here and rethrown on the calling thread. Setting `stopped` keeps the
                // other threads from starting further views.
                errors[i] = std::current_exception();
                stopped = true;
            }
        }
    };
    // The calling thread is one of the workers: three views on eight cores start two extra
    // threads. The inner max covers hardware_concurrency() returning 0 when the count is unknown.
    const std::size_t threads = std::min<std::size_t>(n, std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::jthread> pool;
    for (std::size_t t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    // Destroying the jthreads joins them. This must come before `errors` and `records` are read,
    // since a worker may still be writing its slot.
    pool.clear();
    // Errors are looked at before cancellation, and the first one in view order is thrown,
    // whichever thread failed earliest.
    for (const std::exception_ptr& error : errors)
        if (error)
            std::rethrow_exception(error);
    if (cancel() || std::any_of(records.begin(), records.end(), [](const auto& r) { return !r; }))
        return {};

    LoadedViews loaded;
    std::map<std::string, cv::Rect> known;
    for (std::size_t i = 0; i < n; ++i) {
        // The content boxes measured by the workers are passed to the layout by uid.
        known[views[i].uid] = boxes[i];
        loaded.emplace_back(views[i].uid, std::move(*records[i]));
    }
    std::vector<const View*> pointers;
    for (const View& view : views)
        pointers.push_back(&view);
    const output::OutputLayout layout =
        output::prepare_output(project, pointers, settings, NO_PROGRESS, cancel, known);
    const bool unified = model::is_true(model::record_entry(settings.canvas, "enabled"));
    for (const auto& [uid, entry] : layout) {
        const auto record = std::find_if(loaded.begin(), loaded.end(), [&](const auto& e) { return e.first == uid; });
        if (record == loaded.end())
            continue;
        record->second.base_factor = entry.factor;
        if (unified) {
            const View& view = *std::find_if(views.begin(), views.end(), [&](const View& v) { return v.uid == uid; });
            // The workers kept just their bounded cuts, so the unified canvas has to fetch the
            // processed pixels again to cut them to the layout's bounds.
            record->second.thumbnail = bounded_cut(model::processed(view), entry.bounds);
            record->second.content_size = entry.bounds.size();
        }
    }
    if (cancel())
        return {};
    return loaded;
}

namespace {

// Runs every check on the states before the first image is written. `written` is an out parameter
// rather than part of the result, so the caller still has the paths when this throws halfway.
std::vector<View> prepare(const model::Project& project, const StateList& states, const Progress& progress,
                          const Cancel& cancel, std::vector<std::string>& written)
{
    std::map<std::string, const View*> by_uid;
    for (const View& view : project.views)
        by_uid.emplace(view.uid, &view);
    for (const auto& [uid, state] : states)
        if (!by_uid.contains(uid))
            throw UserError("图纸已发生变化，请重新打开自由手动校正");

    std::vector<const std::pair<std::string, model::ManualViewState>*> renamed, selection;
    for (const auto& entry : states) {
        const View& view = *by_uid.at(entry.first);
        if (name_of(entry.second, view) != view.name)
            renamed.push_back(&entry);
    }
    // Only names that differ from the view's own are checked; a view whose present name is not in
    // VIEW_TYPES passes as long as nobody renames it.
    for (const auto* entry : renamed)
        if (std::find(model::VIEW_TYPES.begin(), model::VIEW_TYPES.end(), entry->second.name) ==
            model::VIEW_TYPES.end())
            throw UserError("视图名称无效，请重新选择名称");

    bool changed = false;
    // A hidden view's stretch or turn does not count. With three visible views and one of them
    // stretched, all three are selected and get the same scale key, but just the stretched one
    // gets an edit step.
    for (const auto& [uid, state] : states)
        if (state.visible && model::is_changed(state)) {
            changed = true;
            break;
        }
    if (changed)
        for (const auto& entry : states)
            if (entry.second.visible)
                selection.push_back(&entry);
    if (selection.empty() && renamed.empty())
        return {};

    std::set<std::string> groups;
    for (const auto* list : {&selection, &renamed})
        for (const auto* entry : *list)
            groups.insert(by_uid.at(entry->first)->group);
    if (groups.size() != 1)
        throw UserError("每次只能校正同一产品组的图纸");

    for (const auto* entry : selection) {
        const model::ManualViewState& state = entry->second;
        if (!std::isfinite(state.base_factor) || state.base_factor <= 0)
            throw UserError("初始出图比例无效，请重新打开窗口");
        model::corrected_size({1, 1}, {state.sx, state.sy});  // the factor rule alone
        if (!std::isfinite(state.angle))
            throw UserError("旋转角度无效，请重置当前图后重试");
    }

    // Made once, outside the loop, because sharing this key is what ties the selected views to one
    // scale.
    const std::string key = "verified:manual:" + model::token();
    std::vector<View> result;
    const int total = int(selection.size());
    for (int i = 0; i < total; ++i) {
        if (cancel())
            throw Interrupted(CANCELLED);
        const auto& [uid, state] = *selection[std::size_t(i)];
        View view = *by_uid.at(uid);
        view.name = name_of(state, view);
        progress(i, total, "校正 " + view.name);
        if (model::is_changed(state)) {
            auto [current, restore] = model::working_pair(view);
            // The box is measured on the display pixels but cuts both images of the pair, which
            // keeps them aligned through the transform.
            const cv::Rect box = model::content_bbox(model::display_pixels(current, view));
            auto [image, reservoir] = model::transform_pair(current(box), restore(box), state.sx, state.sy,
                                                            state.angle);
            const double clockwise = model::normalized_angle(state.angle);
            Json details = Json::object();
            details["width_factor"] = state.sx;
            details["height_factor"] = state.sy;
            details["clockwise_angle"] = clockwise;
            // Stored as left, top, right, bottom with exclusive ends: a 300 x 200 box at (10, 20)
            // becomes [10, 20, 310, 220].
            details["content_crop"] = Json::array({box.x, box.y, box.x + box.width, box.y + box.height});
            const Json step = model::append_edit(project, view, image, reservoir, std::string(MANUAL_OP), details);
            // Noted straight after the step is appended, so a cancel or failure on a later view
            // can still remove these files. The restore path is added only when it differs, which
            // avoids listing one file twice.
            written.push_back(step.at("image").get<std::string>());
            if (step.at("restore") != step.at("image"))
                written.push_back(step.at("restore").get<std::string>());
            Json& stored = view.meta["edit_steps"].back();
            // The stored rotation runs against the clockwise angle: 0 before a 90 degree clockwise
            // turn becomes -90. The entry in the view's meta is changed, because `step` is a
            // separate constant value.
            stored["rotation"] = stored.at("rotation").get<double>() - clockwise;
        }
        view.meta.erase("scale_review");
        view.meta.erase("scale_before");
        // Unchanged views of the selection get this too: a base factor of 4 gives 0.25 pixels per
        // unit.
        view.px_per_unit = 1.0 / state.base_factor;
        view.scale_key = key;
        view.scale_basis = std::string(MANUAL_BASIS);
        view.meta["manual_scale_checked"] = true;
        result.push_back(std::move(view));
    }
    for (const auto* entry : renamed) {
        // Selected views already took their new name above. Both lists point into `states`, so
        // comparing pointers identifies the same entry. What remains are views outside the
        // selection, hidden ones included, whose scale values stay untouched.
        if (std::find(selection.begin(), selection.end(), entry) != selection.end())
            continue;
        View view = *by_uid.at(entry->first);
        view.name = entry->second.name;
        if (changed)
            view.meta.erase("scale_review");
        result.push_back(std::move(view));
    }
    // Last point at which a cancel is honoured; throwing here makes the caller delete the images
    // of all finished steps.
    if (cancel())
        throw Interrupted(CANCELLED);
    return result;
}

}  // namespace

std::vector<View> prepare_corrections(const model::Project& project, const StateList& states,
                                      const Progress& progress, const Cancel& cancel)
{
    std::vector<std::string> written;
    try {
        return prepare(project, states, progress, cancel, written);
    } catch (...) {
        // Nothing will reference these files: a failed correction leaves the work folder as it found it.
        remove_files(written);
        throw;
    }
}

int commit_corrections(model::Project& project, const std::vector<View>& prepared)
{
    if (prepared.empty())
        return 0;
    std::map<std::string, const View*> by_uid;
    for (const View& view : prepared)
        by_uid.emplace(view.uid, &view);
    // Compared before anything is assigned, since the second loop overwrites the old values. The
    // name is left out on purpose of the comparison: a commit that only renames keeps the group's
    // scale reviews.
    bool changed = false;
    std::set<std::string> groups;
    for (const View& view : project.views) {
        const auto found = by_uid.find(view.uid);
        if (found == by_uid.end())
            continue;
        const View& p = *found->second;
        changed = changed || p.meta != view.meta || p.angle != view.angle || p.confirmed != view.confirmed ||
                  p.px_per_unit != view.px_per_unit || p.scale_key != view.scale_key ||
                  p.scale_basis != view.scale_basis;
    }
    for (const View& view : prepared)
        groups.insert(view.group);
    // Has to precede the loop below, so that the checkpoint holds the state before the correction.
    project.checkpoint();
    for (View& view : project.views) {
        if (changed && groups.contains(view.group))
            view.meta.erase("scale_review");
        const auto found = by_uid.find(view.uid);
        if (found == by_uid.end())
            continue;
        const View& p = *found->second;
        view.name = p.name;
        view.meta = p.meta;
        view.angle = p.angle;
        view.confirmed = p.confirmed;
        view.px_per_unit = p.px_per_unit;
        view.scale_key = p.scale_key;
        view.scale_basis = p.scale_basis;
    }
    return int(prepared.size());
}

}  // namespace korvex::scale
