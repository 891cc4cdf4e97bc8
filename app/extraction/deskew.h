// app/extraction/deskew.h
// The small turn of a scanned sheet, measured from long straight lines that reach into the page's border band.
#pragma once

#include <opencv2/core.hpp>

#include <span>

namespace korvex::extraction {

// Degrees in image coordinates (positive: content turned clockwise as displayed; getRotationMatrix2D with the
// same angle turns it back), or exactly 0.0 when there are fewer than three long border lines turned by more
// than 0.25 and less than 7 degrees, when they disagree (median deviation above 0.8) or when the median turn is
// below 0.25. `mask` is 8-bit, one channel, 255 on ink.
double deskew_angle(const cv::Mat& mask);

// The decision over the accepted segment angles alone (in detector order): the median rounded to 2 places, or 0.0.
double skew_from_angles(std::span<const double> angles);

}  // namespace korvex::extraction
