// app/model/crop_and_mask.h
// Turning a selection on the current view into edit-history pixels: a crop of the pair, or a mask committed
// over the restore image. Coordinates are pixels of the current image as working_pair gives it.
#pragma once

#include "app/model/edit_history.h"
#include "app/model/working_pair.h"

#include <array>
#include <string>

namespace korvex::model {

// The working pair cut to (left, top, right, bottom), each truncated toward zero; the view is not changed.
// Outside or empty: "裁剪范围超出当前图片".
WorkingPair crop_pair(const View& view, const std::array<double, 4>& box);

// Commits the restore image with alpha = min(mask as 8-bit grey, restore alpha) as one edit step. A mask of
// another size fails with "选区与当前图片尺寸不一致，请重新打开编辑工具".
Json apply_mask(const Project& project, View& view, const cv::Mat& mask, const std::string& operation = "去除背景");

}  // namespace korvex::model
