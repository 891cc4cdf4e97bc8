// app/model/edge_background.h
// The colour of a uniform background framing an image, judged on its four edges.
#pragma once

#include "app/model/view.h"

#include <opencv2/core.hpp>

#include <optional>

namespace korvex::model {

// The per-channel median of samples from the four edges (every k-th pixel, k = max(1, length / 512)), rounded half
// to even; none when on any edge fewer than 92 % of its pixels lie within 8 of it in every channel. Alpha is
// ignored. An empty image is a ProgrammingError.
std::optional<Rgb> edge_background(const cv::Mat& image);

}  // namespace korvex::model
