// app/extraction/sheet_page.cpp
#include "app/extraction/sheet_page.h"

#include "app/extraction/sheet_rules.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace korvex::extraction {

using namespace sheet_rules;

std::optional<PagePlacement> find_page(const cv::Mat& rgb)
{
    const int w = rgb.cols, h = rgb.rows;
    if (w < 16 || h < 16)
        return std::nullopt;
    const double scale = std::min(1.0, PAGE_PROBE / double(std::max(w, h)));
    cv::Mat small, grey;
    cv::resize(rgb, small, cv::Size(std::max(8, int(w * scale)), std::max(8, int(h * scale))), 0, 0, cv::INTER_AREA);
    cv::cvtColor(small, grey, cv::COLOR_RGB2GRAY);
    // The paper's tone without its strokes, then bright against the desk.
    cv::morphologyEx(grey, grey, cv::MORPH_CLOSE, cv::Mat::ones(5, 5, CV_8U));
    cv::Mat bright;
    cv::threshold(grey, bright, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(bright, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    if (contours.empty())
        return std::nullopt;
    const auto largest = std::max_element(contours.begin(), contours.end(), [](const auto& a, const auto& b) {
        return cv::contourArea(a) < cv::contourArea(b);
    });
    const double area = cv::contourArea(*largest), total = double(grey.total());
    if (area < PAGE_MIN_SHARE * total || area > PAGE_MAX_SHARE * total)
        return std::nullopt;
    cv::Mat paper = cv::Mat::zeros(grey.size(), CV_8UC1);
    cv::drawContours(paper, contours, int(largest - contours.begin()), cv::Scalar(255), cv::FILLED);
    // The desk lies plainly darker than the paper; the two halves of a plain page's grain do not.
    if (cv::mean(grey, paper)[0] - cv::mean(grey, paper == 0)[0] < DESK_CONTRAST)
        return std::nullopt;
    // Something other than paper shows along most of each side of the picture: a desk round the sheet, not a
    // scanner's glass nor the shade of light falling off one way.
    const int sw = paper.cols, sh = paper.rows;
    int off[4] = {0, 0, 0, 0};
    for (int x = 0; x < sw; ++x) {
        off[0] += paper.at<unsigned char>(0, x) == 0;
        off[1] += paper.at<unsigned char>(sh - 1, x) == 0;
    }
    for (int y = 0; y < sh; ++y) {
        off[2] += paper.at<unsigned char>(y, 0) == 0;
        off[3] += paper.at<unsigned char>(y, sw - 1) == 0;
    }
    if (off[0] < DESK_BORDER * sw || off[1] < DESK_BORDER * sw || off[2] < DESK_BORDER * sh ||
        off[3] < DESK_BORDER * sh)
        return std::nullopt;
    std::vector<cv::Point> hull, quad;
    cv::convexHull(*largest, hull);
    cv::approxPolyDP(hull, quad, PAGE_CORNER_FIT * cv::arcLength(hull, true), true);
    if (quad.size() != 4 || area < PAGE_QUAD_FILL * cv::contourArea(quad))
        return std::nullopt;
    // Corners top-left, top-right, bottom-right, bottom-left, at the picture's own pixels.
    std::array<cv::Point2f, 4> corners;
    auto pick = [&](auto better) {
        return *std::max_element(quad.begin(), quad.end(), [&](const cv::Point& a, const cv::Point& b) {
            return better(a) < better(b);
        });
    };
    corners[0] = pick([](const cv::Point& p) { return -(p.x + p.y); });
    corners[1] = pick([](const cv::Point& p) { return p.x - p.y; });
    corners[2] = pick([](const cv::Point& p) { return p.x + p.y; });
    corners[3] = pick([](const cv::Point& p) { return p.y - p.x; });
    for (cv::Point2f& c : corners)
        c = {float((c.x + 0.5) / scale - 0.5), float((c.y + 0.5) / scale - 0.5)};
    const std::array<cv::Point2f, 4> upright{cv::Point2f(0, 0), cv::Point2f(float(w - 1), 0),
                                             cv::Point2f(float(w - 1), float(h - 1)), cv::Point2f(0, float(h - 1))};
    // A photographed page lies square in its picture, each corner near the picture's: a page whose light falls
    // off splits at its shade instead, far from two of them.
    for (std::size_t k = 0; k < 4; ++k)
        if (std::abs(corners[k].x - upright[k].x) > PAGE_CORNER_REACH * w ||
            std::abs(corners[k].y - upright[k].y) > PAGE_CORNER_REACH * h)
            return std::nullopt;
    PagePlacement page;
    page.to_upright = cv::getPerspectiveTransform(corners.data(), upright.data());
    page.outside = cv::Mat(h, w, CV_8UC1, cv::Scalar(255));
    std::vector<cv::Point> polygon;
    for (const cv::Point2f& c : corners)
        polygon.emplace_back(cvRound(c.x), cvRound(c.y));
    cv::fillConvexPoly(page.outside, polygon, cv::Scalar(0));
    return page;
}

}  // namespace korvex::extraction
