// app/extraction/sheet/bilevel.cpp
#include "app/extraction/sheet/bilevel.h"

#include "app/extraction/boxes.h"
#include "app/extraction/sheet/units.h"

#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace korvex::extraction {
namespace {

// Pixels: a scanner's optics spread an edge over about one pixel, the grey its threshold or dither took away.
constexpr double OPTICAL_SPREAD = 1.0;

// The two levels of `picture` (CV_8UC4), darker first, when every pixel is opaque, neutral and at one of them.
std::optional<std::array<int, 2>> two_levels(const cv::Mat& picture)
{
    if (picture.type() != CV_8UC4 || picture.empty())
        return std::nullopt;
    int levels[2] = {-1, -1};
    for (int y = 0; y < picture.rows; ++y) {
        const cv::Vec4b* row = picture.ptr<cv::Vec4b>(y);
        for (int x = 0; x < picture.cols; ++x) {
            const cv::Vec4b p = row[x];
            if (p[3] != 255 || p[0] != p[1] || p[1] != p[2])
                return std::nullopt;
            if (p[0] == levels[0] || p[0] == levels[1])
                continue;
            if (levels[0] < 0)
                levels[0] = p[0];
            else if (levels[1] < 0)
                levels[1] = p[0];
            else
                return std::nullopt;
        }
    }
    if (levels[1] < 0)
        return std::nullopt;
    return std::array<int, 2>{std::min(levels[0], levels[1]), std::max(levels[0], levels[1])};
}

}  // namespace

std::optional<cv::Mat> bilevel_as_grey(const cv::Mat& picture, std::int64_t max_pixels)
{
    if (std::int64_t(picture.total()) > max_pixels)
        return std::nullopt;
    const std::optional<std::array<int, 2>> levels = two_levels(picture);
    if (!levels)
        return std::nullopt;
    cv::Mat grey;
    cv::extractChannel(picture, grey, 0);
    const cv::Mat dark = grey == (*levels)[0];
    // The pen's least dot is round and as wide as its line: a smaller piece of dark is no drawn mark but the
    // paper's tone or grain, which the scan kept only as how densely such dots stand.
    const double width = line_width(dark);
    const double pen_dot = std::numbers::pi / 4.0 * width * width;
    cv::Mat labels, stats;
    const int n = labelled_components(dark, labels, stats);
    std::vector<unsigned char> dot(std::size_t(n), 0);
    for (int i = 1; i < n; ++i)
        dot[std::size_t(i)] = stats.at<int>(i, cv::CC_STAT_AREA) < pen_dot;
    const cv::Mat dots = flagged_pixels(labels, dot);
    cv::Mat drawn, density;
    const cv::Mat strokes = dark & ~dots;
    strokes.convertTo(drawn, CV_32F, 1.0 / 255.0);
    cv::GaussianBlur(drawn, drawn, cv::Size(), OPTICAL_SPREAD, OPTICAL_SPREAD, cv::BORDER_REPLICATE);
    // The dots' density read over a line's width about each place: the paper's tone at the scale of the drawing,
    // finer than any of its gaps.
    dots.convertTo(density, CV_32F, 1.0 / 255.0);
    cv::GaussianBlur(density, density, cv::Size(), width, width, cv::BORDER_REPLICATE);
    const double span = (*levels)[1] - (*levels)[0];
    const cv::Mat shaded = double((*levels)[1]) - span * cv::min(drawn + density, 1.0);
    cv::Mat out;
    shaded.convertTo(out, CV_8U);
    cv::cvtColor(out, out, cv::COLOR_GRAY2RGBA);
    return out;
}

}  // namespace korvex::extraction
