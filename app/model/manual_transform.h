// app/model/manual_transform.h
// The geometry of a manual scale correction: one view stretched along its image width and height and turned,
// its current image and restore layer always alike. Shared by the manual correction and the group axis repair.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <utility>

namespace korvex::model {

// One view's state on the manual correction canvas. Position, lock and opacity are for looking only.
struct ManualViewState {
    double sx = 1.0;     // width stretch, 0.05..5 for a correction
    double sy = 1.0;     // height stretch
    double angle = 0.0;  // degrees, clockwise on screen
    double x = 0.0;      // centre on the canvas, output pixels
    double y = 0.0;
    bool visible = true;
    bool locked = false;
    double opacity = 1.0;
    double base_factor = 1.0;  // output pixels per content pixel as loaded
    std::string name;

    bool operator==(const ManualViewState&) const = default;
};

// Folded into [-180, 180): 180 -> -180, -190 -> 170, 360 -> 0. Not finite: "旋转角度无效，请重置当前图后重试".
double normalized_angle(double angle);

// The stretched size before rotation (corrected_size), after checking that the turned result with a 2 px margin
// stays within 30000 px a side and 40,000,000 px ("调整后的图片过大，请减小拉伸幅度或先裁剪图片").
cv::Size transformed_size(cv::Size size, double sx, double sy, double angle);

// Both images to RGBA, Lanczos-resized to transformed_size when that differs, turned clockwise (bicubic, canvas
// enlarged, uncovered pixels transparent white) when the folded angle exceeds 1e-7. Sizes must agree
// ("图片与恢复图层尺寸不一致，请重新打开校正窗口"). The inputs are not changed.
std::pair<cv::Mat, cv::Mat> transform_pair(const cv::Mat& current, const cv::Mat& restore, double sx, double sy,
                                           double angle);

// The state moves the view: a factor more than 1e-7 from 1, or a folded angle more than 1e-7 from 0.
bool is_changed(const ManualViewState& state);

}  // namespace korvex::model
