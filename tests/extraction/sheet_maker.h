// tests/extraction/sheet_maker.h
// Synthetic drawing sheets drawn with OpenCV: frames, title blocks, zone ticks, views, dimensions, scanner strips.
#pragma once

#include "app/extraction/sheet/page.h"
#include "app/model/view.h"
#include "tests/support/test_support.h"

#include <opencv2/core.hpp>

#include <optional>

namespace korvex::testing {

struct SheetLayout {
    cv::Size size{1414, 1000};
    int outer_inset = 20;  // the outer rule, pixels inside each edge
    int inner_inset = 50;  // the inner rule; equal to outer_inset for a single border
    bool ticks = true;     // six zone ticks across each band of a double border
    bool title = true;     // a 3 x 4 cell title block in the inner frame's lower right corner
    bool views = true;     // two views with a dimension line between them
};

// A white RGB sheet with black ink.
cv::Mat draw_sheet(const SheetLayout& layout);

// The ink of a sheet: 255 where any channel is below 128.
cv::Mat ink_of(const cv::Mat& rgb);

// An image view of `rgb` (opaque) written into `tmp` as page.png.
model::View image_view(const TempDir& tmp, const cv::Mat& rgb);

// `rgb` turned by `degrees` about its centre (positive: clockwise as displayed), white outside.
cv::Mat turned(const cv::Mat& rgb, double degrees, const cv::Scalar& fill = cv::Scalar(255, 255, 255));

// The deskew angle of `mask` with cv::HoughLinesP voting for every direction, as a reference for the faster
// detector: the same border band, fold, accepted range and decision.
double hough_deskew(const cv::Mat& mask);

// The best page find_pages finds on `rgb` (CV_8UC3), none when it finds none.
std::optional<extraction::PagePlacement> first_page(const cv::Mat& rgb, int longer);

}  // namespace korvex::testing
