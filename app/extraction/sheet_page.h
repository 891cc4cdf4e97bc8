// app/extraction/sheet_page.h
// The first stage of a raster drawing sheet: where the paper lies in the picture. A phone photo shows the sheet on a
// desk, a little keystoned; the paper is found as the bright quadrilateral the desk surrounds and mapped onto the
// whole picture, upright, before anything else reads it.
#pragma once

#include <opencv2/core.hpp>

#include <optional>

namespace korvex::extraction {

struct PagePlacement {
    cv::Mat to_upright;  // 3 x 3 perspective map (CV_64F): picture pixels -> the upright page, of the picture's size
    cv::Mat outside;     // 255 on the picture's pixels off the paper
};

// The paper of `rgb` (CV_8UC3) when something else (a desk) shows beyond one or more of its sides, ending in a step
// at the paper's edge, and the paper is a plain quadrilateral, whose sides may run past the picture's edge; none
// for a scan, a page filling its picture, a lid's band along one edge or any other picture.
std::optional<PagePlacement> find_page(const cv::Mat& rgb);

}  // namespace korvex::extraction
