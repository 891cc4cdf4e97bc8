/*
 * Works out a stretch factor for one image direction, renders the stretch on copies, and writes it
 * to the view or takes it back. A factor comes from two real lengths or from a reference view;
 * preview_repair turns it into images plus a `details` record, and commit_repair stores that
 * record as an edit step. The record is what links the calls: a later repair reads its totals and
 * baseline to continue the chain, and restore_repair reads its `before` state to undo it. A commit
 * needs a preview of the view exactly as it still stands.
 */
#include "app/corrections/proportion_repair.h"

#include "app/model/edit_history.h"
#include "app/model/manual_transform.h"
#include "app/model/project.h"
#include "app/model/scale_diagnostics.h"
#include "app/model/view_pixels.h"
#include "app/model/working_pair.h"
#include "platform/errors.h"

#include <algorithm>

namespace korvex::corrections {
namespace {

using model::Json;

bool is_direction(int direction) { return direction == 0 || direction == 1; }

// The view's steps cut to the first `count`; no entry at all when none remain.
void keep_steps(model::View& view, const Json& all, std::size_t count)
{
    if (count == 0) {
        view.meta.erase("edit_steps");
        return;
    }
    view.meta["edit_steps"] = Json(all.begin(), all.begin() + std::ptrdiff_t(count));
}

}  // namespace

// The kept side gives the pixels per millimetre, from which the wanted length of the other side
// follows. For size (300, 150), direction 1, 60 mm changed and 90 mm kept, the height should be
// 300 * 60 / 90 = 200 px, so the factor is 200 / 150 = 1.33.
double factor_from_dimensions(const model::ContentSize* size, int direction, double changed_mm, double fixed_mm)
{
    // The direction is tested before it serves as an index into the size, and the size before it
    // is dereferenced.
    if (!is_direction(direction) || !model::valid_size(size) || !model::valid_factor(&changed_mm) ||
        !model::valid_factor(&fixed_mm))
        throw UserError("请同时填写调整方向与保持方向的真实尺寸，且必须为有限正数。");
    const model::ContentSize& s = *size;
    return s[std::size_t(1 - direction)] * changed_mm / fixed_mm / s[std::size_t(direction)];
}

// Converts the reference length into target pixels, then divides by the target's own length. With
// target (200, 100), reference (300, 120), both directions 0 and the heights showing the same
// axis, the scale is 100 / 120 and the factor 300 * 0.833 / 200 = 1.25.
double factor_from_reference(const model::View& target, const model::View& reference, const model::Sizes& sizes,
                             int direction, int reference_direction, std::optional<double> relative_scale,
                             const model::Swaps& swapped)
{
    if (target.uid == reference.uid)
        throw UserError("请选择另一张可信参考视图。");
    if (target.group != reference.group)
        throw UserError("请选择同一产品组的参考视图。");
    if (!is_direction(direction) || !is_direction(reference_direction))
        throw UserError("请选择明确的对应方向。");
    if (!model::has_axes(target.name) || !model::has_axes(reference.name))
        throw UserError("请先设置准确的投影视图名称与方向。");
    const model::AxisPair ta = model::axes_of(target, swapped);
    const model::AxisPair ra = model::axes_of(reference, swapped);
    if (ta[std::size_t(direction)] != ra[std::size_t(reference_direction)])
        throw UserError("所选方向不是同一个产品方向，请核对横放映射。");
    const auto size_of = [&](const model::View& view) -> const model::ContentSize* {
        const auto found = sizes.find(view.uid);
        return found == sizes.end() ? nullptr : &found->second;
    };
    const model::ContentSize* ts = size_of(target);
    const model::ContentSize* rs = size_of(reference);
    if (!model::valid_size(ts) || !model::valid_size(rs))
        throw UserError("对应轮廓尺寸无效。");
    const int kept = ta[std::size_t(1 - direction)];
    double scale = 0;
    // A kept axis that the reference also shows settles the scale by itself, and `relative_scale`
    // is then ignored. Without one, the caller has to supply the scale.
    if (const auto at = std::find(ra.begin(), ra.end(), kept); at != ra.end()) {
        scale = (*ts)[std::size_t(1 - direction)] / (*rs)[std::size_t(at - ra.begin())];
    } else {
        const double* given = relative_scale ? &*relative_scale : nullptr;
        if (!model::valid_factor(given))
            throw UserError("两图缺少共同的保持方向；须明确确认现有尺度可直接比较，不能从一个长度猜测比例。");
        scale = *relative_scale;
    }
    return (*rs)[std::size_t(reference_direction)] * scale / (*ts)[std::size_t(direction)];
}

// Each meta key is stored with a presence flag, so a key that was absent can be told from one that
// held null, and restore_state can erase the first and rewrite the second.
Json before_state(const model::View& view)
{
    Json fields = Json::object();
    fields["angle"] = view.angle;
    fields["confirmed"] = view.confirmed;
    fields["px_per_unit"] = view.px_per_unit ? Json(*view.px_per_unit) : Json(nullptr);
    fields["scale_key"] = view.scale_key;
    fields["scale_basis"] = view.scale_basis;
    Json meta = Json::object();
    for (const std::string_view key : SCALE_META) {
        const auto found = view.meta.find(std::string(key));
        meta[std::string(key)] =
            found == view.meta.end() ? Json::array({false, nullptr}) : Json::array({true, *found});
    }
    return Json{{"fields", fields}, {"meta", meta}};
}

// Leaves "edit_steps" alone: callers cut the steps themselves, to the count that belongs to this
// state.
void restore_state(model::View& view, const Json& before)
{
    const Json& fields = before.at("fields");
    view.angle = fields.at("angle").get<double>();
    view.confirmed = fields.at("confirmed").get<bool>();
    const Json& unit = fields.at("px_per_unit");
    view.px_per_unit = unit.is_null() ? std::nullopt : std::optional<double>(unit.get<double>());
    view.scale_key = fields.at("scale_key").get<std::string>();
    view.scale_basis = fields.at("scale_basis").get<std::string>();
    for (const auto& [key, entry] : before.at("meta").items()) {
        if (entry.at(0).get<bool>())
            view.meta[key] = entry.at(1);
        else
            view.meta.erase(key);
    }
}

// The index doubles as the number of steps to keep when the repair is undone. A step without "op"
// counts as some other edit.
std::optional<std::size_t> first_repair(const model::View& view)
{
    const Json& all = model::steps(view);
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].value("op", "") == OP)
            return i;
    return std::nullopt;
}

RepairPreview preview_repair(const model::View& view, int direction, double factor, const Json& evidence)
{
    if (!is_direction(direction) || !model::valid_factor(&factor))
        throw UserError("请提供有效的单方向调整依据。");
    RepairPreview preview;
    preview.snapshot = view;
    model::View draft = view;
    const Json& all = model::steps(view);
    // A chain goes on only while its repair is the last step and the view is unrotated. After any
    // other edit a new chain starts on top of all steps, with both totals at 1.
    preview.continuing = !all.empty() && all.back().value("op", "") == OP && view.angle == 0;
    Json baseline;
    double sx = 1.0;
    double sy = 1.0;
    if (preview.continuing) {
        const Json& previous = all.back().at("details");
        preview.base_index = previous.at("base_index").get<int>();
        // The chain's first `before` is carried along unchanged, so a restore after several
        // repairs still reaches the state ahead of the first one.
        baseline = previous.at("before");
        sx = previous.at("sx").get<double>();
        sy = previous.at("sy").get<double>();
        keep_steps(draft, all, std::size_t(preview.base_index));
        restore_state(draft, baseline);
    } else {
        preview.base_index = int(all.size());
        baseline = before_state(view);
    }
    (direction == 0 ? sx : sy) *= factor;

    const model::WorkingPair pair = model::working_pair(draft);
    // One box, measured on the displayed pixels, crops both images, which keeps them aligned with
    // each other.
    const cv::Rect box = model::content_bbox(model::display_pixels(pair.current, draft));
    std::tie(preview.current, preview.restore) =
        model::transform_pair(pair.current(box), pair.restore(box), sx, sy, 0.0);
    preview.before_image = model::display_pixels(model::working_pair(view, false).current, view).clone();
    preview.details = Json{{"schema", 1},         {"base_index", preview.base_index},
                           {"before", baseline},  {"sx", sx},
                           {"sy", sy},            {"changed_direction", direction},
                           {"factor", factor},    {"evidence", evidence}};
    return preview;
}

void commit_repair(model::Project& project, model::View& view, const RepairPreview& preview)
{
    if (!(view == preview.snapshot))
        throw UserError("视图已改变，请重新预览比例修复。");
    model::View draft = view;
    // Dropping the chain's steps first makes the appended step replace them, so one chain takes up
    // one step however often it is continued.
    if (preview.continuing) {
        keep_steps(draft, model::steps(view), std::size_t(preview.base_index));
        draft.angle = preview.details.at("before").at("fields").at("angle").get<double>();
    }
    model::append_edit(project, draft, preview.current, preview.restore, std::string(OP), preview.details);
    for (const std::string_view key : SCALE_META)
        draft.meta.erase(std::string(key));
    const Json& evidence = preview.details.at("evidence");
    // The loop above has just erased "projection_axes_swapped"; the orientation the evidence was
    // based on is written back here. A value that is neither boolean nor null counts as true.
    if (evidence.is_object() && evidence.contains("target_swapped")) {
        const Json& swapped = evidence["target_swapped"];
        draft.meta["projection_axes_swapped"] = swapped.is_boolean() ? swapped.get<bool>() : !swapped.is_null();
    }
    draft.scale_basis = std::string(REPAIR_SCALE_BASIS);
    // Everything that can refuse has run on the draft by now, so the checkpoint records the
    // untouched view and the assignments below follow it.
    project.checkpoint();
    view.meta = draft.meta;
    view.angle = draft.angle;
    view.confirmed = draft.confirmed;
    view.px_per_unit = draft.px_per_unit;
    view.scale_key = draft.scale_key;
    view.scale_basis = draft.scale_basis;
}

void restore_repair(model::Project& project, model::View& view)
{
    const std::optional<std::size_t> index = first_repair(view);
    if (!index)
        throw UserError("此视图没有比例修复记录。");
    project.checkpoint();
    // A copy, because keep_steps rewrites the view's own list while `all` is still being read.
    const Json all = model::steps(view);
    restore_state(view, all[*index].at("details").at("before"));
    keep_steps(view, all, *index);
}

}  // namespace korvex::corrections
