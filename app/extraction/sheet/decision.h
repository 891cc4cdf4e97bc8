// app/extraction/sheet/decision.h
// Whether a raster page is a drawing sheet, read once its page is found and its paper fitted: strokes on paper. A
// photographed product is no sheet, whatever its backdrop, its shadow or its framing: its body is solid where every
// drawn piece is strokes.
#pragma once

#include "app/model/strict_json.h"

#include <opencv2/core.hpp>

namespace korvex::extraction {

// Whether the page `shown` (CV_8UC4, as the picture shows it) is a drawing: `strokes` (CV_8UC1) is the ink its
// paper's grain cannot reach, `paper` the paper's record (fit_paper) that ink was read against.
bool drawing_sheet(const cv::Mat& shown, const cv::Mat& strokes, const model::Json& paper);

}  // namespace korvex::extraction
