// app/model/aspect_correction.h
// The size rule of an image whose width and height are scaled by two independent factors.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace korvex::model {

// Each factor finite and within 0.05..5 ("宽度和高度比例应在 5%～500% 之间"); sides rounded half to even, at least 1;
// a side above 30000 or an area above 40,000,000 fails with "调整后图片过大，请降低比例或先裁剪图片".
//   (101, 7) x (0.5, 0.5) -> (50, 4)
cv::Size corrected_size(cv::Size size, const std::vector<double>& factors);

}  // namespace korvex::model
