// app/extraction/sheet/page.h
// Where the paper lies in a raster picture: a sheet photographed on a desk, or scanned with the bed showing, is the
// largest quadrilateral of straight edges, lighter inside than out by more than the picture's noise explains. It is
// mapped upright onto a page of its own aspect; none found means the picture is the page.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <optional>
#include <vector>

namespace korvex::extraction {

struct PagePlacement {
    cv::Mat to_upright;  // 3 x 3 perspective map (CV_64F): picture pixels -> pixels of the upright page
    cv::Size size;       // the upright page: the paper's own aspect, as many pixels as the picture gives it
    cv::Mat outside;     // 255 on the picture's pixels off the paper
    std::array<cv::Point2f, 4> corners;  // the paper's corners in the picture, top-left first, clockwise
    double turn = 0.0;   // degrees the paper stands turned in the picture (positive: clockwise as displayed)
};

// The noise of a picture's flat parts, grey levels: the spread of neighbouring pixels' differences, robustly.
double picture_noise(const cv::Mat& grey);

// The paper of `rgb` (CV_8UC3) when something else (a desk, a scanner's bed) shows beyond at least one of its sides,
// each side long enough for the edge finder; its sides may run past the picture's edge, and a desk too thin to show
// on a reduced copy is found along the picture's edges. `longer` caps the upright page's longer side, which
// is as long as the picture's, or as the source gives it when `enlarge` (the ratio of the source's pixels to the
// picture's) is above 1.
std::optional<PagePlacement> find_page(const cv::Mat& rgb, int longer, double enlarge = 1.0);

// Every sheet of `rgb` found so, the best shown first: two sheets lying side by side on one desk are two pages,
// the second clear of the first.
std::vector<PagePlacement> find_pages(const cv::Mat& rgb, int longer, double enlarge = 1.0);

}  // namespace korvex::extraction
