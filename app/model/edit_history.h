// app/model/edit_history.h
// A view's raster edits as an ordered list of steps in meta "edit_steps", each a result image with a same-size
// restore image beside it. Recording never takes a checkpoint: the caller does, once, before it commits.
#pragma once

#include "app/model/strict_json.h"
#include "app/model/view.h"

#include <opencv2/core.hpp>

#include <string>

namespace korvex::model {

struct Project;

// The step labels the cut-out test counts.
inline constexpr std::string_view CUTOUT_OPERATIONS[] = {"自动背景分离", "钢笔抠图", "画笔去除", "恢复画笔", "去除背景"};

// The view's steps (meta "edit_steps"), oldest first; an empty list when there are none. Do not change it.
const Json& steps(const View& view);

// Any edit at all: a step, a crop, a mask, a repair, a non-zero angle or a non-empty perspective record.
bool has_edits(const View& view);

// The last step's "rotation" (0 without one) plus the view's angle.
double current_rotation(const View& view);

// Commits one edit: writes `current` and `restore` (any 8-bit layout, converted to RGBA) into the work folder,
// one file when they are equal, and appends {op, image, restore, rotation, before_angle, details}; then the view's
// angle is 0 and it is unconfirmed. Refuses "编辑结果与恢复图层坐标不一致" (sizes differ) and
// "没有保留可见内容，请调整选区" (nothing visible) before writing anything. Returns the stored step.
Json append_edit(const Project& project, View& view, const cv::Mat& current, const cv::Mat& restore,
                 const std::string& operation, const Json& details = nullptr);

// Removes the last step (files stay); the view keeps the rotation made since: angle += its "before_angle".
void pop_edit(View& view);

}  // namespace korvex::model
