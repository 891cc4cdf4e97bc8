// app/extraction/extraction_geometry.h
// Shape evidence for view grouping; object bounds are hints, never view counts.
#pragma once

#include "app/extraction/boxes.h"

#include <opencv2/core.hpp>

#include <vector>

namespace korvex::extraction {

// connectedComponentsWithStats of the final grown mask, as it returns them.
struct Labels {
    int count = 0;  // background included
    cv::Mat labels;     // CV_32S
    cv::Mat stats;      // count x 5: left, top, width, height, area
    cv::Mat centroids;  // count x 2, CV_64F
};

// Heal subpixel stroke breaks without bridging a visible white separator: the ink grown 5 x 5 and labelled
// (8-connected), then cut again along blank bands of columns or rows that the growth bridged between two
// substantial drawings. With `separation` (strong ink of a photograph), faint ink crossing a narrow band blank
// in it is cut along one line, and the line is appended to `weak_splits` when given. Inputs are not changed.
Labels component_labels(const cv::Mat& clean, const cv::Mat* separation = nullptr,
                        std::vector<Box>* weak_splits = nullptr);

}  // namespace korvex::extraction
