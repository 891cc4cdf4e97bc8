// app/raster/pen_rings.h
// The pen cut-out as polygon rings: rings from a mask's outline, a mask from rings (holes by odd depth), and a
// selection kept in or taken out of an existing alpha. Pure functions over 8-bit grey masks (255 kept).
#pragma once

#include <opencv2/core.hpp>

#include <utility>
#include <vector>

namespace korvex::raster {

// One polygon ring in source pixels, implicitly closed from the last point back to the first.
struct PenRing {
    std::vector<cv::Point2d> points;
    bool closed = false;  // only a closed ring of at least 3 points is part of the cut-out
    int depth = 0;        // even: kept region, odd: hole
    bool operator==(const PenRing&) const = default;
};

// (ring index, point index)
using PenNode = std::pair<int, int>;

// A ring that counts for the cut-out: closed with at least 3 points.
bool drawable(const PenRing& ring);

// The closed rings of the outline of the pixels above 127, simplified by `tolerance_px` (at least 0.1), each with
// the number of its enclosing outlines as depth. Outlines that shrink below 3 points are dropped; an empty result
// means nothing usable was found.
std::vector<PenRing> contours_from_mask(const cv::Mat& mask, double tolerance_px);

// The drawable rings filled in rising depth (255 even, 0 odd) into a CV_8UC1 of `size`. Up to 12 million pixels
// they are drawn at twice the size and reduced with Lanczos, so edges are soft; above that edges are hard.
cv::Mat polygon_mask(cv::Size size, const std::vector<PenRing>& rings);

// Per pixel floor((base * s + 127) / 255), s = selection when `keep`, else 255 - selection: the intersection or
// the difference of two coverages. Both CV_8UC1 of one size.
cv::Mat cut_mask(const cv::Mat& base, const cv::Mat& selection, bool keep);

}  // namespace korvex::raster
