// app/extraction/sheet/bilevel.h
// A page scanned in black-and-white mode, thresholded or dithered: two levels and no grey between. Its strokes are
// runs of dark pixels; its paper's tone, and the grain a threshold cut off at the paper, are scattered dots no
// pen draws. Read so, it is a grey page like any other.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <optional>

namespace korvex::extraction {

// The grey page `picture` (CV_8UC4) stands for when it is opaque and holds exactly two neutral levels: its strokes
// as a scanner's optics show them, and each dot smaller than the page's pen draws read as the density of dark it
// lends the paper about it. None for any other picture, which is read as it is.
//
// The reading holds about 25 bytes a pixel, so a picture of more than `max_pixels` is left to the resampler: taken
// down to the analysis size by a factor of about four or more, it already averages the dots into their density.
inline constexpr std::int64_t BILEVEL_READ_PIXELS = 40'000'000;
std::optional<cv::Mat> bilevel_as_grey(const cv::Mat& picture, std::int64_t max_pixels = BILEVEL_READ_PIXELS);

}  // namespace korvex::extraction
