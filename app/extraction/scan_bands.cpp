/*
 * Finds dark strips along the edges of a scan and the dark pixels lying outside the sheet's
 * outline. Both entry points work on a per-pixel channel sum, so thresholds on mean lightness
 * become integer comparisons. The first measures each edge inwards and gives the bands plus the
 * rectangle left between them. The second takes such bands, fits a convex polygon to the bright
 * area and gives a mask with the polygon's bounding box, or an empty mask and no box when there
 * are no bands or the fit is not convincing.
 */
#include "app/extraction/scan_bands.h"

#include "app/model/statistics.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <functional>
#include <string>

namespace korvex::extraction {
namespace {

void require_rgb(const cv::Mat& rgb, const char* function)
{
    if (rgb.type() != CV_8UC3)
        throw ProgrammingError(std::string(function) + ": rgb type " + std::to_string(rgb.type()));
}

// Channel sum per pixel: lightness below t is sum below 3t, exact for the integer thresholds used here.
cv::Mat channel_sum(const cv::Mat& rgb)
{
    // The largest sum is 3 * 255 = 765, which needs more than 8 bits.
    cv::Mat sum(rgb.size(), CV_16UC1);
    for (int y = 0; y < rgb.rows; ++y) {
        const cv::Vec3b* in = rgb.ptr<cv::Vec3b>(y);
        ushort* out = sum.ptr<ushort>(y);
        for (int x = 0; x < rgb.cols; ++x)
            out[x] = ushort(in[x][0] + in[x][1] + in[x][2]);
    }
    return sum;
}

// A line is dark when at least 82 % of its pixels have a mean below 65.
bool dark_line(const cv::Mat& line)
{
    const int dark = cv::countNonZero(line < 3 * 65);
    return double(dark) / double(line.total()) >= 0.82;
}

// Counts consecutive dark lines from the edge inwards and stops at the first that is not dark.
// From two lines on, one more is added to take in the transition to the paper: 12 dark lines give
// 13, a single one stays 1. The result can therefore exceed `limit` by one.
int edge_thickness(int limit, const std::function<cv::Mat(int)>& line)
{
    int count = 0;
    while (count < limit && dark_line(line(count)))
        ++count;
    return count >= 2 ? count + 1 : count;
}

}  // namespace

ScanBands scan_bands(const cv::Mat& rgb)
{
    require_rgb(rgb, "scan_bands");
    const int h = rgb.rows, w = rgb.cols;
    const cv::Mat sum = channel_sum(rgb);
    ScanBands out{{0, 0, w, h}, {}};
    const cv::Range rows(h / 5, 4 * h / 5), cols(w / 5, 4 * w / 5);
    // An empty central window is not dark: too small an image still has its edges scanned.
    if (!rows.empty() && !cols.empty()) {
        std::vector<double> light;
        const cv::Mat window = sum(rows, cols);
        light.reserve(window.total());
        for (int y = 0; y < window.rows; ++y)
            for (int x = 0; x < window.cols; ++x)
                light.push_back(window.at<ushort>(y, x) / 3.0);
        // A picture dark in its middle gives no evidence that dark edges are scan borders, so the
        // whole image is returned as paper.
        if (model::median(light) < 160)
            return out;
    }
    // Truncation makes the limit 0 below 14 pixels, and then no line on that side is read.
    const int limit_h = int(h * 0.075), limit_w = int(w * 0.075);
    const int top = edge_thickness(limit_h, [&](int i) { return sum.row(i); });
    const int bottom = edge_thickness(limit_h, [&](int i) { return sum.row(h - 1 - i); });
    const int left = edge_thickness(limit_w, [&](int i) { return sum.col(i); });
    const int right = edge_thickness(limit_w, [&](int i) { return sum.col(w - 1 - i); });
    // Bands span the full width or height, so they overlap in the corners.
    if (top > 0)
        out.bands.push_back({0, 0, w, top});
    if (bottom > 0)
        out.bands.push_back({0, h - bottom, w, h});
    if (left > 0)
        out.bands.push_back({0, 0, left, h});
    if (right > 0)
        out.bands.push_back({w - right, 0, w, h});
    out.paper = {left, top, w - right, h - bottom};
    return out;
}

PaperOutside paper_outside(const cv::Mat& rgb, const cv::Mat& foreground, const std::vector<Box>& bands)
{
    require_rgb(rgb, "paper_outside");
    if (rgb.size() != foreground.size())
        throw ProgrammingError("paper_outside: foreground size differs from the image");
    // Only the size and type of `foreground` are used, not its pixels.
    const cv::Mat empty = cv::Mat::zeros(foreground.size(), foreground.type());
    if (bands.empty())
        return {empty, std::nullopt};
    const int h = foreground.rows, w = foreground.cols;
    const cv::Mat sum = channel_sum(rgb);
    cv::Mat paper = sum > 3 * 170;
    // Closing bridges thin dark marks, so that writing does not split the sheet.
    cv::morphologyEx(paper, paper, cv::MORPH_CLOSE, cv::Mat::ones(9, 9, CV_8U));
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(paper, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    if (contours.empty())
        return {empty, std::nullopt};
    std::size_t largest = 0;
    double largest_area = -1;
    for (std::size_t i = 0; i < contours.size(); ++i) {
        const double area = cv::contourArea(contours[i]);
        if (area > largest_area) {
            largest_area = area;
            largest = i;
        }
    }
    const std::vector<cv::Point>& contour = contours[largest];
    std::vector<cv::Point> hull, polygon;
    cv::convexHull(contour, hull);
    // The tolerance grows with the outline: a perimeter of 4000 pixels allows a deviation of 24.
    cv::approxPolyDP(hull, polygon, 0.006 * cv::arcLength(contour, true), true);
    if (polygon.size() < 4 || polygon.size() > 8 || !cv::isContourConvex(polygon) ||
        cv::contourArea(polygon) < 0.7 * double(std::int64_t(h) * w))
        return {empty, std::nullopt};
    cv::Mat inside = cv::Mat::zeros(foreground.size(), foreground.type());
    cv::fillConvexPoly(inside, polygon, cv::Scalar(255));
    // Shrinking by one pixel lets dark pixels on the polygon's own edge count as outside.
    cv::erode(inside, inside, cv::Mat::ones(3, 3, CV_8U));
    cv::Mat outside = (inside == 0) & (sum < 3 * 90);
    Box box{polygon[0].x, polygon[0].y, polygon[0].x, polygon[0].y};
    for (const cv::Point& p : polygon)
        box = {std::min(box[0], p.x), std::min(box[1], p.y), std::max(box[2], p.x), std::max(box[3], p.y)};
    return {outside, box};
}

}  // namespace korvex::extraction
