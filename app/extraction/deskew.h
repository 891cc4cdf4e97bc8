// app/extraction/deskew.h
// The small turn of a scanned sheet, measured from long straight lines that reach into the page's border band.
#pragma once

#include "app/extraction/analysis_cancel.h"

#include <opencv2/core.hpp>

#include <span>
#include <vector>

namespace korvex::extraction {

// Degrees: a sheet lies turned by less than SKEW_LIMIT (lines turned further are drawn so), and one turned by less
// than SKEW_MIN needs no straightening.
inline constexpr double SKEW_LIMIT = 7.0;
inline constexpr double SKEW_MIN = 0.25;

// Degrees in image coordinates (positive: content turned clockwise as displayed; getRotationMatrix2D with the
// same angle turns it back), or exactly 0.0 when there are fewer than three long border lines turned by more
// than 0.25 and less than 7 degrees, when they disagree (median deviation above SKEW_MIN) or when the median turn is
// below 0.25. `mask` is 8-bit, one channel, 255 on ink. `check` is asked throughout the line search, which takes
// seconds on a dense page.
double deskew_angle(const cv::Mat& mask, const Cancel& check = NEVER_CANCEL);

// The turn of a sheet's long border lines as deskew_angle gives it (`skew`), and apart for its lines across and its
// lines down, each decided alike over its own lines. A sheet turned on the glass and scanned finer one way than the
// other (or resampled to a wrong aspect) turns its lines across and down by different angles: its right angles are
// sheared, and no turn stands both upright; so is a print sheared on straight paper, one family level. `across` and
// `down` equal `skew` unless each has its own turn (level counts) and the two lie more than SKEW_MIN apart.
struct SheetTurn {
    double skew = 0.0;
    double across = 0.0;
    double down = 0.0;
    bool sheared() const { return across != down; }
};
SheetTurn sheet_turn(const cv::Mat& mask, const Cancel& check = NEVER_CANCEL);

// The 2 x 3 map straightening a page of `size` turned by `skew` degrees about its centre, as getRotationMatrix2D
// gives it; where `turn` found the page sheared at that skew, the map that lays its lines across level and stands
// its lines down upright instead.
cv::Mat straightening(double skew, const SheetTurn& turn, cv::Size size);

// Segments of a binary edge image by the progressive probabilistic Hough transform at 1 pixel and pi / 1800, exactly
// as cv::HoughLinesP finds them (same random order of points, same votes, same walk along each line), with its vote
// table laid out for the cache: several times faster on a dense page, where voting is nearly all of the time.
std::vector<cv::Vec4i> hough_segments(const cv::Mat& edges, int threshold, int min_length, int max_gap,
                                      const Cancel& check = NEVER_CANCEL);

// The decision over the accepted segment angles alone (in detector order): the median rounded to 2 places, or 0.0.
double skew_from_angles(std::span<const double> angles);

}  // namespace korvex::extraction
