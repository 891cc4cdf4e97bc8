// app/extraction/sheet/page.h
// Where the paper lies in a raster picture: a sheet photographed on a desk, or scanned with the bed showing, is the
// largest quadrilateral of straight edges, lighter inside than out by more than the picture's noise explains. It is
// mapped upright onto a page of its own aspect; none found means the picture is the page.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <vector>

namespace korvex::extraction {

struct PagePlacement {
    cv::Mat to_upright;  // 3 x 3 perspective map (CV_64F): picture pixels -> pixels of the upright page
    cv::Size size;       // the upright page: the paper's own aspect, as many pixels as the picture gives it
    cv::Mat outside;     // 255 on the picture's pixels off the paper
    std::array<cv::Point2f, 4> corners;  // the paper's corners in the picture, top-left first, clockwise
    double turn = 0.0;   // degrees the paper stands turned in the picture (positive: clockwise as displayed)
    // The lens's radial distortion: picture point d shows the flat scene at m + (d - m)(1 + lens |d - m|^2 / r^2),
    // m the picture's middle, r its half-diagonal (positive: barrel); 0 when the paper's edges are straight.
    // `to_upright` then maps that flat scene, not the picture.
    double lens = 0.0;
};

// The picture's point (in `outside`'s pixels) that shows `upright`, a point of the upright page.
cv::Point2d shown_at(const PagePlacement& page, cv::Point2d upright);

// Each upright page pixel's point in the picture (CV_32FC2, `page.size`), for cv::remap; and each picture pixel's
// point on the upright page (CV_32FC2, the picture's size).
cv::Mat upright_map(const PagePlacement& page);
cv::Mat picture_map(const PagePlacement& page);

// The sheet of `rgb` (CV_8UC3) best shown on a darker desk or bed, and the one within a surround lighter than the
// paper all round (a lit light table, a print's white border about the photograph of a sheet), the sides read once
// for both; each none or one: paper with something else beyond at least one of its sides, each side long enough
// for the edge finder; its sides may run past the picture's edge, and a desk too thin to show on a reduced copy is
// found along the picture's edges. `longer` caps the upright page's longer side, which is as long as the picture's,
// or as the source gives it when `enlarge` (the ratio of the source's pixels to the picture's) is above 1.
struct PagesFound {
    std::vector<PagePlacement> on_darker, in_lighter;
};
PagesFound find_pages(const cv::Mat& rgb, int longer, double enlarge = 1.0);

}  // namespace korvex::extraction
