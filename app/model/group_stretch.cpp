/*
 * Stretches the standard views of one product group so that shared dimensions agree, taking two
 * axes from the front view and depth from a side view. Work runs in phases over the whole group:
 * measure every candidate, plan the changes, render and verify them, and only then write files. A
 * refusal in an earlier phase therefore leaves nothing written. The input views stay untouched;
 * changed copies are returned for the caller to apply.
 */
#include "app/model/group_stretch.h"

#include "app/model/edge_background.h"
#include "app/model/edit_history.h"
#include "app/model/manual_transform.h"
#include "app/model/project.h"
#include "app/model/scale_records.h"
#include "app/model/text.h"
#include "app/model/view_pixels.h"
#include "app/model/working_pair.h"
#include "platform/errors.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace korvex::model {

namespace {

// What the first half learns of each candidate.
struct Candidate {
    // Points into the caller's views, which must stay in place for the whole run.
    const View* view = nullptr;
    double factor = 1;
    AxisPair axes{};
    WorkingPair pair;
    cv::Size content;
};

// The copy receives the new step. Its edit list and angle may first be set back to the state
// before an earlier stretch, so the base fields describe that state and not always the present
// one.
struct Planned {
    View copy;
    cv::Mat current;  // cropped to the content box
    cv::Mat restore;
    double sx = 1;
    double sy = 1;
    cv::Size desired;
    int base_index = 0;
    double base_angle = 0;
    std::optional<cv::Scalar> fill;
    AxisPair axes{};
    double factor = 1;
};

// The plan pointer refers to an element of the work list, so that list must not grow once
// rendering has begun.
struct Rendered {
    Planned* plan;
    cv::Mat result;
    cv::Mat restore;
};

// Used on details that an earlier stretch stored itself, so a missing number is a programming
// error and not a user error.
double number_in(const Json& record, const char* key)
{
    const auto it = record.find(key);
    if (it == record.end() || !it->is_number())
        throw ProgrammingError(std::string("stretch step without a number \"") + key + "\"");
    return it->get<double>();
}

cv::Size content_size(const cv::Mat& displayed)
{
    return content_bbox(displayed).size();
}

// Transparent white around cut-out content, the paper colour around a near-white opaque scan, else no border.
std::optional<cv::Scalar> fill_colour(const cv::Mat& displayed)
{
    cv::Mat alpha;
    cv::extractChannel(displayed, alpha, 3);
    double lowest = 0;
    cv::minMaxLoc(alpha, &lowest);
    // A single pixel that is not fully opaque is enough to treat the image as a cut-out.
    if (lowest < 255)
        return cv::Scalar(255, 255, 255, 0);
    const std::optional<Rgb> border = edge_background(displayed);
    // The darkest channel must reach 254, so only white or nearly white paper gets a border.
    if (border && std::min({border->r, border->g, border->b}) >= 254)
        return cv::Scalar(border->r, border->g, border->b, 255);
    return std::nullopt;
}

// JSON object keys are text, so axis 2 is stored under "2".
std::string axes_text_key(int axis)
{
    return std::to_string(axis);
}

}  // namespace

AxisPair rotation_axes(const View& view)
{
    const double angle = current_rotation(view);
    const double turns = angle / 90.0;
    // Kept as a real: a huge finite angle is a whole number of turns far beyond any integer type.
    const double whole = std::nearbyint(turns);
    // 45 degrees is 0.5 turns, half a turn away from a whole number, and is refused; 270 degrees
    // is 3 turns and passes.
    if (!std::isfinite(angle) || std::abs(turns - whole) > 1e-6)
        throw UserError("“" + view.name + "”方向不是90°的整数倍，请先转正；整组未修改。");
    const AxisPair pair = axes_of(view);
    // An odd number of quarter turns exchanges width and height. Comparing with zero also covers
    // negative angles, where -90 gives a remainder of -1.
    return std::fmod(whole, 2.0) != 0 ? AxisPair{pair[1], pair[0]} : pair;
}

GroupStretchResult prepare_group(const Project& project, const std::vector<View>& views, const Factors& factors,
                                 const std::optional<Swaps>& axis_swaps, std::vector<std::string>* written)
{
    std::vector<const View*> candidates;
    for (const View& view : views)
        if (has_axes(view.name) && view.kind != "step")
            candidates.push_back(&view);

    std::set<std::string> seen;
    // Names must be unique because the front and side views are looked up by name below.
    for (const View* view : candidates)
        if (!seen.insert(view->name).second)
            throw UserError("存在多个“" + view->name + "”，请明确视图名称；整组未修改。");
    const auto find_named = [&](std::string_view name) -> const View* {
        for (const View* view : candidates)
            if (view->name == name)
                return view;
        return nullptr;
    };
    const View* front = find_named("主视图");
    const View* side = find_named("左视图");
    // The right view supplies the depth only when there is no left view.
    if (!side)
        side = find_named("右视图");
    if (!front)
        throw UserError("缺少主视图，不能确定宽高基准；整组未修改。");
    if (!side)
        throw UserError("缺少左、右视图，深度基准不完整；整组未修改。");
    for (const View* view : candidates)
        if (view->group != candidates.front()->group)
            throw UserError("只能修复同一产品组；整组未修改。");

    std::map<std::string, Candidate> known;
    for (const View* view : candidates) {
        Candidate c;
        c.view = view;
        const double* factor = factors.find(view->uid);
        if (!factor || !std::isfinite(*factor) || *factor < MIN_FACTOR || *factor > MAX_FACTOR)
            throw UserError("当前视图缩放率无效；整组未修改。");
        c.factor = *factor;
        // Called even when explicit swaps decide the axes, because it also refuses angles that are
        // not whole quarter turns.
        const AxisPair turned = rotation_axes(*view);
        if (!axis_swaps) {
            c.axes = turned;
        } else {
            const AxisPair pair = *axes_for(view->name);
            c.axes = is_swapped(*view, *axis_swaps) ? AxisPair{pair[1], pair[0]} : pair;
        }
        c.pair = working_pair(*view, true);
        c.content = content_size(display_pixels(c.pair.current, *view));
        known[view->uid] = std::move(c);
    }

    GroupStretchResult result;
    const Candidate& anchor = known.at(front->uid);
    const int anchor_size[2] = {anchor.content.width, anchor.content.height};
    std::map<int, double> targets;
    for (int i = 0; i < 2; ++i) {
        const int axis = anchor.axes[std::size_t(i)];
        // Pixels times the relative factor give lengths that can be compared between views: 400 x
        // 300 at factor 2 sets targets of 800 and 600.
        targets[axis] = anchor_size[i] * anchor.factor;
        result.targets.emplace_back(axis, targets[axis]);
    }
    const Candidate& depth = known.at(side->uid);
    // Axis 2 is the depth. It lies along the side view's width when it comes first in the pair,
    // otherwise along its height.
    const int depth_direction = depth.axes[0] == 2 ? 0 : 1;
    targets[2] = (depth_direction == 0 ? depth.content.width : depth.content.height) * depth.factor;
    result.targets.emplace_back(2, targets[2]);

    Json target_lengths = Json::object();
    for (const auto& [axis, extent] : result.targets)
        target_lengths[axes_text_key(axis)] = extent;

    // Planning: targets, checks and crops; nothing resampled yet.
    std::vector<Planned> work;
    for (const View* view : candidates) {
        if (view == front)
            continue;
        const Candidate& c = known.at(view->uid);
        // Turns the common target back into this view's own pixels: a target of 800 at factor 0.5
        // needs 1600.
        const double lengths[2] = {targets.at(c.axes[0]) / c.factor, targets.at(c.axes[1]) / c.factor};
        if (std::min(lengths[0], lengths[1]) < 1)
            throw UserError("目标内容不足一个像素，请先调整相对大小；整组未修改。");
        // Kept wide until the stretch is known to lie within its limits: a target far beyond them must be refused
        // as such, not wrapped into a plausible size.
        const std::int64_t rounded[2] = {round_half_even(lengths[0]), round_half_even(lengths[1])};
        // Compares with the content as it is now, so a view that already fits gets no new step,
        // even if its last step was a stretch.
        if (rounded[0] == c.content.width && rounded[1] == c.content.height)
            continue;

        Planned plan;
        plan.copy = *view;
        plan.axes = c.axes;
        plan.factor = c.factor;
        WorkingPair base = c.pair;
        const Json& records = steps(*view);
        // A stretch directly after another one replaces it and starts from the earlier pixels, so
        // resampling losses do not add up. If the view has been turned since, the earlier step is
        // kept and the new one goes on top.
        if (!records.empty() && records.back().value("op", std::string()) == OP && view->angle == 0) {
            const Json& previous = records.back().at("details");
            plan.base_index = int(number_in(previous, "base_index"));
            plan.base_angle = number_in(previous, "base_angle");
            if (plan.base_index < 0 || plan.base_index > int(records.size()))
                throw ProgrammingError("stretch step of view " + view->uid + " keeps an impossible base_index");
            Json kept = Json::array();
            // With base_index 3 the first three steps are kept and the new stretch becomes the
            // fourth.
            for (int i = 0; i < plan.base_index; ++i)
                kept.push_back(records[std::size_t(i)]);
            plan.copy.meta["edit_steps"] = std::move(kept);
            plan.copy.angle = plan.base_angle;
            base = working_pair(plan.copy, true);  // the pixels as they were before the earlier stretch
        } else {
            plan.base_index = int(records.size());
            plan.base_angle = view->angle;
        }
        const cv::Mat displayed = display_pixels(base.current, plan.copy);
        const cv::Rect box = content_bbox(displayed);
        plan.fill = fill_colour(displayed);
        // Both images are cut by the same box, which keeps the restore image aligned with the
        // result.
        plan.current = base.current(box).clone();
        plan.restore = base.restore(box).clone();
        // Measured against the box of the chosen base, which can differ from the current content
        // when an earlier stretch is being replaced. A box 400 wide and a target of 500 give 1.25.
        plan.sx = double(rounded[0]) / box.width;
        plan.sy = double(rounded[1]) / box.height;
        transformed_size(box.size(), plan.sx, plan.sy, 0);  // the size checks alone
        plan.desired = cv::Size(int(rounded[0]), int(rounded[1]));
        work.push_back(std::move(plan));
    }

    // Rendering: resampling and verification; nothing written yet.
    std::vector<Rendered> rendered;
    for (Planned& plan : work) {
        auto [current, restore] = transform_pair(plan.current, plan.restore, plan.sx, plan.sy, 0);
        // Both images get the same one-pixel border, because append_edit refuses a pair of
        // different sizes.
        if (plan.fill) {
            cv::copyMakeBorder(current, current, 1, 1, 1, 1, cv::BORDER_CONSTANT, *plan.fill);
            cv::copyMakeBorder(restore, restore, 1, 1, 1, 1, cv::BORDER_CONSTANT, *plan.fill);
        }
        // Compares the content and not the canvas, which the border makes two pixels larger each
        // way. Resampling can fade thin outlines and so shrink the box, and a size off by one
        // pixel is refused.
        if (content_size(display_pixels(current, plan.copy)) != plan.desired)
            throw UserError("“" + plan.copy.name + "”的细小轮廓无法稳定缩放到目标像素，请先调整图像；整组未修改。");
        rendered.push_back({&plan, current, restore});
    }

    // Committing: files written, edit steps appended to the copies.
    for (Rendered& r : rendered) {
        Planned& plan = *r.plan;
        Json details = Json::object();
        details["schema"] = 1;
        // The next stretch reads base_index and base_angle back to find its starting point, so
        // these names must match the ones used in planning.
        details["base_index"] = plan.base_index;
        details["base_angle"] = plan.base_angle;
        details["front_uid"] = front->uid;
        details["depth_uid"] = side->uid;
        details["desired"] = Json::array({plan.desired.width, plan.desired.height});
        details["axis_map"] = Json::array({plan.axes[0], plan.axes[1]});
        details["target_lengths"] = target_lengths;
        details["relative_factor"] = plan.factor;
        const Json step = append_edit(project, plan.copy, r.result, r.restore, std::string(OP), details);
        // Recorded after each commit, so if a later view fails the caller still has the names of
        // files from the completed steps.
        if (written) {
            written->push_back(step.at("image").get<std::string>());
            // An equal pair shares one file, which must be listed only once.
            if (step.at("restore") != step.at("image"))
                written->push_back(step.at("restore").get<std::string>());
        }
        // These records belong to the state before the stretch. A scale_review left behind would
        // let export_factors go on applying its extent and ceiling.
        for (const char* key : {"scale_review", "scale_before", "scale_ui_state"})
            plan.copy.meta.erase(key);
        plan.copy.meta["projection_axes_swapped"] = plan.axes != *axes_for(plan.copy.name);
        plan.copy.scale_basis = std::string(STRETCH_BASIS);
        // Only changed views are returned, so the list is empty when everything already fits.
        result.views.push_back(std::move(plan.copy));
    }

    result.front = front->uid;
    result.depth_source = side->uid;
    result.depth_name = side->name;
    // Participants include the front view and the views that needed no change, unlike the list of
    // returned copies.
    for (const View* view : candidates) {
        result.participants.push_back(view->uid);
        if (known.at(view->uid).axes != *axes_for(view->name))
            result.axis_swaps.push_back(view->uid);
    }
    result.message = "比例拉伸修复完成：按主视图宽高和" + side->name + "深度分轴拉伸；主视图保持不变。应用后保存，可撤销。";
    return result;
}

}  // namespace korvex::model
