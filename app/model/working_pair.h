// app/model/working_pair.h
// A view's current pixels with their restore image on one grid, the line-colour display and the one rotation rule.
#pragma once

#include "app/model/view.h"

#include <opencv2/core.hpp>

namespace korvex::model {

struct WorkingPair {
    cv::Mat current;  // RGBA
    cv::Mat restore;  // RGBA of current's size; empty when not asked for
};

// With edit steps: the last step's image and restore. Without: source_image, then the legacy mask
// ("背景处理与当前图片尺寸不一致"), crop ("裁剪范围超出图片") and perspective record. Both turned by the angle.
WorkingPair working_pair(const View& view, bool restore_needed = true);

// `image` itself unless line colour is on for the view; then grey = min(R, G, B) with the alpha kept.
cv::Mat display_pixels(const cv::Mat& image, const View& view);

// Line colour can apply: kind "dxf", or kind "photo" with meta "cad_line_color_source" == "dxf".
bool supports_line_color(const View* view);
bool line_color_enabled(const View* view);

// Counter-clockwise by `angle` degrees, bicubic, the canvas enlarged to hold everything and uncovered pixels
// (255, 255, 255, 0); multiples of 90 are exact transposes; 0 returns `image` itself.
cv::Mat rotate(const cv::Mat& image, double angle);

}  // namespace korvex::model
