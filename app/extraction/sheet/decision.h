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

// Whether `strokes` (CV_8UC1, the ink read on `shown` as the picture came, CV_8UC3) holds a body: pieces wider than
// any stroke, or solid beyond a drawing's marks, whose rim steps to their depth within a stroke's reach. Evening
// such a page against its own light would divide the body out as a shade.
bool sharp_body(const cv::Mat& shown, const cv::Mat& strokes);

// Whether `ink` (CV_8UC1), read on `page` (CV_8UC3, `picture` over the paper's light as the paper stage took it),
// is drawn on the paper rather than the rim of a body that light was taken for: light falls on paper evenly or
// changes along a straight shade, so a drawn line has the same light on both its sides, where the rim of a
// photographed body divided out stands on a step of the light all along. `noise`: the paper's, in grey levels.
bool drawn_on_paper(const cv::Mat& picture, const cv::Mat& page, const cv::Mat& ink, double noise);

}  // namespace korvex::extraction
