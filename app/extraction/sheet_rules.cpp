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

// Whether `own`, turned so that its table's corner is top-left, reaches no further into the field away from the
// corner: its lowest ink per column never falls and its rightmost per row never moves right by more than `jut`.
bool steps_back_to_corner(const cv::Mat& own, int jut)
{
    auto steps_back = [jut](const cv::Mat& m) {
        int nearest = m.rows;
        for (int x = 0; x < m.cols; ++x) {
            int lowest = -1;
            for (int y = m.rows - 1; y >= 0 && lowest < 0; --y)
                if (m.at<unsigned char>(y, x) != 0)
                    lowest = y;
            if (lowest < 0)
                continue;
            if (lowest > nearest + jut)
                return false;
            nearest = std::min(nearest, lowest);
        }
        return true;
    };
    return steps_back(own) && steps_back(own.t());
}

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
