// app/scale/scale_repair_flow.h
// Transactional bridge from the unchanged scalar proposal to axis stretching: content signatures of a round,
// the records that take a stretch back (also after saving and reopening), and the stretch prepared on copies.
#pragma once

#include "app/model/group_stretch.h"
#include "app/model/scale_types.h"
#include "app/model/strict_json.h"
#include "app/model/view.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::model {
struct Project;
}

namespace korvex::scale {

// View meta key of the dialog's stamp of a committed stretch.
inline constexpr std::string_view STAMP = "stretch_flow_v20";
// View meta key of the view's restore record.
inline constexpr std::string_view RESTORE = "stretch_restore_v20";
// View fields and meta keys a restore record keeps, in record order.
inline constexpr std::array<std::string_view, 5> RESTORE_FIELDS{"angle", "confirmed", "px_per_unit", "scale_key",
                                                                "scale_basis"};
inline constexpr std::array<std::string_view, 6> RESTORE_META{"scale_review",           "scale_before",
                                                              "scale_ui_state",         "projection_axes_swapped",
                                                              "manual_scale_checked",   STAMP};

// SHA-256 (64 hex digits) of the views' content with the settings of a round: every file a view refers to enters
// by its digest, not its place, and the scale evidence, the dialog's own meta entries and the restore record are
// left out; so moving the project's files keeps it, any pixel, history, name, angle, crop, group or selection
// change alters it. Fails with MissingFile/OsError for an unreadable file and with the json_ready sentences for a
// non-finite number.
std::string state_signature(const std::vector<model::View>& views, const model::Factors& factors = {},
                            const std::optional<std::string>& reference = std::nullopt,
                            const model::Swaps& swapped = {}, const model::Json& context = model::Json::object());

// The record (meta RESTORE) that puts the view back as it was before a stretch: {schema 1, fields, meta (pairs
// [present, value]), had_steps, steps, ui}. `ui_state` is the round snapshot without "view_states". No guard yet:
// the caller signs the whole round once every record exists.
model::Json restore_record(const model::View& view, const model::Json& ui_state);

// The view with its last stretch taken back (history cut to the stretch's base, angle = base angle + the
// rotation since) and without the stamp. A stretch followed by other edits is refused with
// "拉伸后已有新的像素编辑，请先撤销该次拉伸及后续编辑，再完成编辑后拉伸；整组未修改。".
model::View baseline(const model::View& view);

// The round snapshot before the last stretch, rebuilt from the views' restore records, or none when a view has
// no record, a record is foreign, damaged or names a file outside `work`, or the views are no longer exactly as
// the stretch left them. Never fails for such records.
std::optional<model::Json> saved_round_state(const model::Json& state, const std::vector<model::View>& views,
                                             const std::filesystem::path& work);

// A stretch of the participating views (keys of `factors`) prepared on their baselines.
struct RepairResult : model::GroupStretchResult {
    model::Factors factors;            // the proposal's factors, to 0.001 %
    std::vector<std::string> created;  // every file written, in writing order; the caller owns them
};

// Measures the baselines, asks for the proposal and stretches along the product axes through `project.png`.
// `views` come back in the order given; standard views carry meta "projection_axes_swapped". On any failure the
// files written so far are deleted before the failure passes on; the project and the views are never changed.
RepairResult prepare_repair(const model::Project& project, const std::vector<model::View>& views,
                            const model::Factors& factors, const std::optional<std::string>& reference,
                            const model::Swaps& swapped = {});

// One stretch command's work on the dialog's side: the stretched round with a restore record in every view.
struct StretchRound {
    RepairResult repair;              // its `views`: every given view, in the order given
    std::string stamp;                // signature of those views with the round's factors and settings
};

// prepare_repair, then for every view (the stretched copy, else a copy of the view) the restore record of the
// view as given with `before` less its "view_states", all guarded by the signature of the new views; the stamp
// signs them with the result's factors, `reference`, the result's sideways views and `context`. On any failure
// every file written is deleted before the failure passes on. Records naming files outside the work folder are
// refused with "拉伸恢复记录包含不安全路径".
StretchRound prepare_stretch_round(const model::Project& project, const std::vector<model::View>& views,
                                   const model::Factors& factors, const std::optional<std::string>& reference,
                                   const model::Swaps& swapped, const model::Json& before,
                                   const model::Json& context);

// Removes the files; a missing one is no error. Never throws.
void remove_files(const std::vector<std::string>& paths);

}  // namespace korvex::scale
