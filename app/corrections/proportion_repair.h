// app/corrections/proportion_repair.h
// User-directed one-axis repair, re-rendered from a preserved edit baseline.
#pragma once

#include "app/model/scale_types.h"
#include "app/model/strict_json.h"
#include "app/model/view.h"

#include <opencv2/core.hpp>

#include <array>
#include <optional>
#include <string_view>

namespace korvex::model {
struct Project;
}

namespace korvex::corrections {

// Image directions: 0 the width, 1 the height; the kept direction is 1 - direction.
inline constexpr std::string_view OP = "比例修复";
// Moved only as opaque values: snapshotted and removed by a repair, put back by a restore.
inline constexpr std::array<std::string_view, 5> SCALE_META{
    "scale_review", "scale_before", "scale_ui_state", "manual_scale_checked", "projection_axes_swapped"};
inline constexpr std::string_view REPAIR_SCALE_BASIS = "用户指定依据的单方向比例修复；保持方向尺度未变，仍需核对";

// The factor that makes the length along `direction` stand for `changed_mm` at the kept direction's scale:
//   size (200, 100), direction 0, 50 mm changed, 20 mm kept -> 1.25
double factor_from_dimensions(const model::ContentSize* size, int direction, double changed_mm, double fixed_mm);

// The factor that matches the target's length along `direction` to the reference's length of the same product
// axis (`reference_direction`), at the scale of the kept axis both show, or at `relative_scale` (target pixels
// over reference pixels) when they share none.
double factor_from_reference(const model::View& target, const model::View& reference, const model::Sizes& sizes,
                             int direction, int reference_direction,
                             std::optional<double> relative_scale = std::nullopt, const model::Swaps& swapped = {});

// {"fields": {angle, confirmed, px_per_unit, scale_key, scale_basis}, "meta": {key: [present, value]} per SCALE_META}.
model::Json before_state(const model::View& view);
void restore_state(model::View& view, const model::Json& before);

struct RepairPreview {
    cv::Mat current;       // RGBA, the baseline's visible content stretched by the chain's totals
    cv::Mat restore;       // RGBA, the same size
    cv::Mat before_image;  // RGBA, what the view shows at the preview
    model::View snapshot;  // the view as previewed; a commit refuses once it differs
    int base_index = 0;    // steps before the chain's first repair
    bool continuing = false;
    model::Json details;  // {schema, base_index, before, sx, sy, changed_direction, factor, evidence}
};

// Renders a repair of `view` on copies; the view stays as it is. A repair right after a repair (angle still 0)
// continues that chain: the baseline is stretched once by the multiplied totals.
RepairPreview preview_repair(const model::View& view, int direction, double factor, const model::Json& evidence);

// Applies `preview` to the project's own `view` after one checkpoint ("视图已改变，请重新预览比例修复。" when the
// view changed since the preview). Every failure comes before the checkpoint and leaves the view as it was.
void commit_repair(model::Project& project, model::View& view, const RepairPreview& preview);

// Back to the state before the view's first repair, dropping that step and all after it, after one checkpoint.
void restore_repair(model::Project& project, model::View& view);

// The position of the view's first repair step, or none.
std::optional<std::size_t> first_repair(const model::View& view);

}  // namespace korvex::corrections
