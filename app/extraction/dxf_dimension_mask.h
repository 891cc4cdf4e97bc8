// app/extraction/dxf_dimension_mask.h
// The dimension and leader annotations of a CAD view as page furniture, without the product lines they cross.
#pragma once

#include "app/model/view.h"
#include "platform/job.h"

#include <opencv2/core.hpp>

namespace korvex::extraction {

struct DimensionMask {
    cv::Mat mask;   // CV_8UC1 of the analysis size, 255 on annotation pixels clear of the drawing's geometry
    int count = 0;  // DIMENSION, LEADER and MLEADER entities on visible layers
};

// A view that is not "dxf", has no meta "native_dxf" or was imported with "remove_dimensions" gets an all-zero
// mask of `size` and count 0 before any file is touched. `check` is polled before each render pass.
DimensionMask dxf_dimension_mask(const model::View& view, cv::Size size, const Cancel& check = NEVER_CANCEL);

}  // namespace korvex::extraction
