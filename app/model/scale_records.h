// app/model/scale_records.h
// A view's scale evidence (px_per_unit, scale_key, scale_basis) and the scalar operations on it: relative factors
// recorded under one fresh "verified:" key and restored again, calibration, suggestions and deviations. Scale
// corrections never resample a view.
#pragma once

#include "app/model/mapping_fit.h"
#include "app/model/scale_diagnostics.h"
#include "app/model/scale_types.h"
#include "app/model/view.h"

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

namespace korvex::model {

struct Project;

// Valid relative factors lie in MIN_FACTOR..MAX_FACTOR, both included.
inline constexpr double MIN_FACTOR = 0.0001;
inline constexpr double MAX_FACTOR = 10000;

// Pixels per unit for comparing views: px_per_unit when non-zero with a scale key; else a "pdf" or "dxf" view's
// meta render_scale (1 when absent); else 1.
double source_density(const View& view);

// Width and height of the view's visible content in its displayed pixels; fails like content_bbox.
cv::Size dimensions(const View& view);

// uid -> base density / view density, the base being the first 主视图, else the first view.
Factors initial_factors(const ViewList& views);

// Gives the factored views of one group a new common "verified:<token>" key with px_per_unit = 1 / factor,
// keeping their evidence from before the first application in meta "scale_before" and writing meta
// "scale_review". `sizes` empty: measured with dimensions. Takes one checkpoint, after every check has passed;
// nothing at all for empty factors. Fails with "每次只能校准同一个产品分组。", "比例参数无效", the content-box error;
// an unknown uid or a size missing from a given `sizes` is a ProgrammingError.
void apply_scales(Project& project, const Factors& factors, const std::string& note = "用户核对同组比例",
                  const Sizes& sizes = {});

// Takes a checkpoint, then returns each view (uids of `project`'s views) to its "scale_before" evidence and
// drops both records. Views without a saved record keep their fields.
void restore_scales(Project& project, const std::vector<std::string>& uids);

// The target view's factor making two segments marked as the same real length equally long. Each segment has
// two points. Fails with "请分别在两张图上拖出同一实际长度的线段。", "标记的线段太短，请放大后重新标记。" (below
// 5 px) and "比例差异过大，请检查所选线段。" (result outside MIN_FACTOR..MAX_FACTOR).
double calibrate_factor(double reference_factor, const std::vector<cv::Point2d>& reference_points,
                        const std::vector<cv::Point2d>& target_points);

// suggest_mapping of the views; without `sizes`, the standard views not from a model are measured first.
MappingSuggestion projection_suggestion(const ViewList& views, const std::optional<Sizes>& sizes = std::nullopt);

// comparisons of the same arguments, unchanged.
UidMap<ViewComparison> reference_deviations(const ViewList& views, const Sizes& sizes, const Factors& factors,
                                            const std::optional<std::string>& reference_uid,
                                            const Swaps& swapped = {},
                                            std::optional<int> product_axis = std::nullopt);

}  // namespace korvex::model
