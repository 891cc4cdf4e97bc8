// app/extraction/sheet_page.h
// The first stage of a raster drawing sheet: where the paper lies in the picture. A phone photo shows the sheet on a
// desk, a little keystoned; the paper is found as the bright quadrilateral the desk surrounds and mapped onto the
// whole picture, upright, before anything else reads it.
#pragma once

#include "app/extraction/sheet/page.h"

#include <opencv2/core.hpp>

#include <optional>

namespace korvex::extraction {


// The paper of `rgb` (CV_8UC3) when something else (a desk) shows beyond one or more of its sides, ending in a step
// at the paper's edge, and the paper is a plain quadrilateral, whose sides may run past the picture's edge; none
// for a scan, a page filling its picture, a lid's band along one edge or any other picture.
std::optional<PagePlacement> find_desk_page(const cv::Mat& rgb);

}  // namespace korvex::extraction
