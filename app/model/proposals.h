// app/model/proposals.h
// Two proposals for a user to review, never applied on their own: region suggestions and a GrabCut mask.
#pragma once

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

namespace korvex::model {

// One box per cluster of non-white content (found on a copy of at most 1400 px), in source pixels, top 50 px
// bands first, left to right within a band.
std::vector<cv::Rect> auto_regions(const cv::Mat& im);

// A foreground mask (CV_8UC1, 255 foreground) of the image's size from GrabCut on a copy of at most 1800 px,
// started from `rect` (x0, y0, x1, y1 in source pixels) or the whole image less a one-pixel frame.
cv::Mat remove_background(const cv::Mat& im, const std::optional<cv::Vec4d>& rect = std::nullopt);

}  // namespace korvex::model
