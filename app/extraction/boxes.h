// app/extraction/boxes.h
// The box convention of page analysis: [x0, y0, x1, y1] in analysis pixels, x1 and y1 one past the last column
// and row. Helpers to clamp, join, measure and test boxes, to turn one safely into an image region, and
// 8-connected components of a mask.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace korvex::extraction {

using Box = std::array<int, 4>;      // from pixel data
using BoxF = std::array<double, 4>;  // mapped from native page coordinates: unrounded, unclamped

// The integer box of every pixel a box touches, kept inside an image of `size`: starts in 0..size - 1, ends in
// 1..size. [2.3, 4.7, 10.2, 8.0] in (100, 50) -> [2, 4, 11, 8]. The order is not repaired: an inverted box stays
// inverted. A coordinate that is not finite is a ProgrammingError.
Box clamp_box(const BoxF& box, cv::Size size);

// The part of the image of `size` a box covers, as a rectangle that always indexes inside the image; empty for
// an empty, inverted or wholly outside box. Every write of a box into a mask goes through this.
cv::Rect box_region(const Box& box, cv::Size size);

// The box of a component from its row of cv::connectedComponentsWithStats's stats.
inline Box stats_box(const int* row)
{
    return {row[cv::CC_STAT_LEFT], row[cv::CC_STAT_TOP], row[cv::CC_STAT_LEFT] + row[cv::CC_STAT_WIDTH],
            row[cv::CC_STAT_TOP] + row[cv::CC_STAT_HEIGHT]};
}

// [smaller x0, smaller y0, larger x1, larger y1]; values as they are, empty boxes included.
template <class T>
std::array<T, 4> union_box(const std::array<T, 4>& a, const std::array<T, 4>& b)
{
    return {std::min(a[0], b[0]), std::min(a[1], b[1]), std::max(a[2], b[2]), std::max(a[3], b[3])};
}

// The empty distance between two boxes: 0 when they touch or overlap, the empty columns between side-by-side
// boxes, the corner distance between diagonal ones. [0,0,10,10] and [13,14,20,20] -> 5.
template <class T>
double gap(const std::array<T, 4>& a, const std::array<T, 4>& b)
{
    const double dx = std::max({0.0, double(a[0]) - double(b[2]), double(b[0]) - double(a[2])});
    const double dy = std::max({0.0, double(a[1]) - double(b[3]), double(b[1]) - double(a[3])});
    return std::sqrt(dx * dx + dy * dy);
}

// `inner` lies inside `outer` grown by `pad` on every side (inclusive: equal boxes contain each other).
template <class T, class U>
bool contains(const std::array<T, 4>& outer, const std::array<U, 4>& inner, double pad = 0)
{
    return outer[0] - pad <= inner[0] && outer[1] - pad <= inner[1] && outer[2] + pad >= inner[2] &&
           outer[3] + pad >= inner[3];
}

// One explained part of the page-furniture mask, shown in review: {box, reason}.
struct AuxiliaryBox {
    Box box;
    std::string reason;
    bool operator==(const AuxiliaryBox&) const = default;
};

struct Component {
    int id = 0;  // label in the label image
    Box box;
    int area = 0;  // pixels carrying the label
    bool operator==(const Component&) const = default;
};

struct Components {
    cv::Mat labels;  // CV_32S, 0 background
    std::vector<Component> items;  // by label
};

// Nonzero pixels of each row, and of each column, of an 8-bit mask.
std::vector<int> ink_per_row(const cv::Mat& mask);
std::vector<int> ink_per_column(const cv::Mat& mask);

// 8-connected components of a mask (any nonzero pixel is ink).
Components components(const cv::Mat& mask);

// The components of an 8-bit mask exactly as cv::connectedComponentsWithStats gives them (`labels` CV_32S, `stats`
// count x 5: left, top, width, height, area, row 0 the background) but without centroids: that call sums every
// pixel's position, the background's too, and takes five times as long as the labelling. Returns the count,
// background included.
int labelled_components(const cv::Mat& mask, cv::Mat& labels, cv::Mat& stats, int connectivity = 8);

// `flags[label]` set to `value` for every label of `labels` (CV_32S) that `mask` touches.
void flag_touched(const cv::Mat& labels, const cv::Mat& mask, std::vector<unsigned char>& flags, unsigned char value);
// 255 on the pixels whose label is flagged, else 0.
cv::Mat flagged_pixels(const cv::Mat& labels, const std::vector<unsigned char>& flags);

// cv::dilate of an 8-bit mask by `kernel` (anchored at its middle, the border adding nothing): the same pixels,
// worked tile by tile and only where the mask holds ink within the kernel's reach. Marks and dots cover a small
// share of a page, and a large kernel costs its rows at every pixel.
cv::Mat dilated_mask(const cv::Mat& mask, const cv::Mat& kernel);
// `mask` grown by `r` pixels every way: dilated_mask by a disc.
cv::Mat grown_by(const cv::Mat& mask, int r);
// cv::erode likewise (the border taking nothing away), tiled only when the kernel holds its middle.
cv::Mat eroded_mask(const cv::Mat& mask, const cv::Mat& kernel);

// Each ink pixel's distance to the nearest paper pixel of `ink` (CV_8UC1), CV_32FC1, 0 on the paper: the same
// values as the library's precise Euclidean transform.
cv::Mat ink_distances(const cv::Mat& ink);

}  // namespace korvex::extraction
