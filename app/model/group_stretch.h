// app/model/group_stretch.h
// Group axis repair: stretches the standard views of one product group, each along its own image width and
// height, so that their content agrees with the front view's width and height and a side view's depth. Works on
// copies; its only lasting effect is the image files of the committed edit steps.
#pragma once

#include "app/model/scale_types.h"
#include "app/model/view.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvex::model {

struct Project;

// The edit-step label of a group stretch.
inline constexpr std::string_view OP = "比例拉伸修复";

// The scale basis of a stretched view.
inline constexpr std::string_view STRETCH_BASIS = "用户指定主视图宽高和侧视图深度的分轴拉伸，非真实几何验证";

struct GroupStretchResult {
    std::vector<View> views;  // changed copies, in candidate order; never the front view
    std::string front;        // uid of the 主视图
    std::string depth_source; // uid of the view giving the depth
    std::string depth_name;   // 左视图 or 右视图
    std::vector<std::string> participants;  // every candidate's uid
    std::vector<std::string> axis_swaps;    // candidates whose axis pair is not their name's
    std::vector<std::pair<int, double>> targets;  // product axis -> extent in relative units; front's axes, then 2
    std::string message;
};

// The axis pair of a standard view from its rotation: reversed for an odd number of quarter turns. Fails with
// "“<name>”方向不是90°的整数倍，请先转正；整组未修改。" when the rotation is no multiple of 90° (1e-6 of a turn).
AxisPair rotation_axes(const View& view);

// Validates everything, then stretches copies of the candidates (standard names, not from a model) to the target
// extents and commits one edit step OP to each copy that changes, its images written through `project.png`.
// `axis_swaps` given: views lying sideways by uid or name; none: orientation from rotation. Every file written is
// appended to `written` when given, also when a later commit fails, so that the caller can delete them. Fails
// (UserError) with the sentences ending "整组未修改。" and those of the services it calls; the views given are
// never changed.
GroupStretchResult prepare_group(const Project& project, const std::vector<View>& views, const Factors& factors,
                                 const std::optional<Swaps>& axis_swaps = std::nullopt,
                                 std::vector<std::string>* written = nullptr);

}  // namespace korvex::model
