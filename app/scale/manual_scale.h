// app/scale/manual_scale.h
// The free manual correction without widgets: loading a group's views for the shared canvas, turning the canvas
// states into edit steps and one shared manual scale on copies, and committing those copies as one undo step.
#pragma once

#include "app/model/manual_transform.h"
#include "app/model/settings.h"
#include "app/model/view.h"
#include "app/scale/manual_canvas_geometry.h"
#include "platform/job.h"

#include <opencv2/core.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvex::model {
struct Project;
}

namespace korvex::scale {

using StateList = std::vector<std::pair<std::string, model::ManualViewState>>;  // by uid, canvas order
using LoadedViews = std::vector<std::pair<std::string, LoadedViewRecord>>;     // by uid, view order

inline constexpr std::string_view MANUAL_OP = "手动比例校正";
inline constexpr std::string_view MANUAL_BASIS = "用户在同一画布中手动核对比例";
inline const cv::Size THUMBNAIL_BOUND{900, 700};

// The size within `bound`, never enlarged: the relatively larger side becomes the bound's, the other the whole
// number (at least 1) whose ratio lies closest to the original's. 1800 x 1000 -> 900 x 500.
cv::Size bounded_size(cv::Size size, cv::Size bound = THUMBNAIL_BOUND);

// The canvas records of `views` (copies the caller owns): each view's processed pixels cut to its content box
// and bounded for display, its content size, name and output factor; with the unified canvas on, thumbnail and
// size follow the canvas layout's bounds. Asks `cancel` before each view and after the layout; returns an empty
// list once it answered true. Fails with content_bbox's and the output layout's sentences; the layout's
// interruption passes through.
LoadedViews load_canvas_views(const model::Project& project, const std::vector<model::View>& views,
                              const model::Settings& settings, const Cancel& cancel = NEVER_CANCEL);

// Copies of the views the states change: a stretched or turned visible view brings every visible view into the
// selection (one fresh "verified:manual:" key, px_per_unit 1 / base_factor, the manual basis); changed views get
// one edit step MANUAL_OP each; renamed views follow. Empty when nothing changes. The project is never changed;
// on failure or cancel ("已取消自由手动校正") the image files already written are removed again.
std::vector<model::View> prepare_corrections(const model::Project& project, const StateList& states,
                                             const Progress& progress = NO_PROGRESS,
                                             const Cancel& cancel = NEVER_CANCEL);

// One checkpoint, then the prepared names, meta, angles, confirmations and scale evidence into the project's views
// of the same uid; a real change also drops the scale review of every view of the groups. Returns the count;
// an empty list takes no checkpoint.
int commit_corrections(model::Project& project, const std::vector<model::View>& prepared);

}  // namespace korvex::scale
