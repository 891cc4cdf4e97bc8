// app/extraction/region_masks.h
// The alpha mask of one accepted region at the resolution of the pixels that become the new view: the page is
// separated again on those pixels with the models fitted on the analysis image, kept to the reviewed foreground,
// and the reviewed furniture, protection and strokes are carried over by scaling.
#pragma once

#include "app/extraction/extraction_plans.h"

#include <opencv2/core.hpp>

#include <array>

namespace korvex::extraction {

// `image` (any 8-bit layout, W x H) shows the area `box` (x0, y0, x1, y1 in analysis pixels, positive size) of
// the plan's page. Returns a new W x H CV_8UC1 mask, never above the image's own alpha; all 0 when nothing is
// kept. Failures of the background records pass unchanged.
cv::Mat mask_for_region(const ExtractionPlan& plan, const cv::Mat& image, const std::array<double, 4>& box);

// Settles the colours of a region of a scan or of a page read as a drawing sheet (`image`, CV_8UC4, showing `box`
// as above) against its paper,
// given the region's `mask` (CV_8UC1, that size). With the paper kept, what cleaning or an erasing stroke took
// off the paper (specks, rules) is painted with the modelled paper there and `mask` keeps it: no white hole shows
// on cream or grey paper. With the paper separated, the paper's colour is divided out of the kept ink, so that its
// soft edge shows grey on white instead of the paper's tint. False, with nothing changed, for other pages.
bool settle_paper_colors(const ExtractionPlan& plan, cv::Mat& image, cv::Mat& mask, const std::array<double, 4>& box);

}  // namespace korvex::extraction
