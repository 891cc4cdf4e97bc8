// app/extraction/sheet_rules.cpp
#include "app/extraction/sheet_rules.h"

#include "app/extraction/boxes.h"
#include "app/extraction/sheet/units.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

namespace korvex::extraction::sheet_rules {

// A trimmed page, a scanner lid's shadow or the border a frame page was drawn to shows as a line along the image's
// border, whole or, on a photographed page's rim, broken into short pieces; a frame rule stands further in, and no
// view is drawn that close to the paper's edge. Left in, such pieces stand as views of their own.
cv::Mat sheet_edge_lines(const cv::Mat& foreground)
{
    const int h = foreground.rows, w = foreground.cols;
    // line_width is at least 1: the band is 2 pixels at the least.
    const int band = int(std::lround(SHEET_EDGE_BAND * line_width(foreground)));
    if (w <= 2 * band || h <= 2 * band)
        return cv::Mat::zeros(foreground.size(), CV_8UC1);
    const cv::Rect sides[4] = {{0, 0, w, band}, {0, h - band, w, band}, {0, 0, band, h}, {w - band, 0, band, h}};
    cv::Mat labels, stats;
    const int n = labelled_components(foreground, labels, stats);
    std::vector<unsigned char> rim(std::size_t(n), 0);
    for (int i = 1; i < n; ++i) {
        const cv::Rect piece(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                             stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
        rim[std::size_t(i)] = std::any_of(std::begin(sides), std::end(sides),
                                          [&](const cv::Rect& side) { return (piece & side) == piece; });
    }
    return flagged_pixels(labels, rim);
}

double sheet_side(cv::Size size)
{
    const double shorter = std::min(size.width, size.height), longer = std::max(size.width, size.height);
    return std::min(shorter, longer / SHEET_ASPECT);
}

}  // namespace korvex::extraction::sheet_rules
