// app/extraction/sheet/lines.h
// The straight lines of a raster page: the turn its long segments give wherever they lie, and which way up the page
// stands by its furniture.
#pragma once

#include "app/extraction/analysis_cancel.h"
#include "app/extraction/boxes.h"

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

namespace korvex::extraction {

// The page's turn from the straight segments of `mask` anywhere on it, each at least a few dozen stroke widths long:
// degrees as deskew_angle gives them (positive: turned clockwise as displayed), 0.0 when fewer than three agree.
double page_turn(const cv::Mat& mask, const Cancel& check = NEVER_CANCEL);

// Whether a sheet whose `frame` holds this `furniture` (255 on the frame's rules, its title block and the other
// furniture's ink) stands upside down: more of it lies in the frame's upper half than in its lower.
bool upside_down(const cv::Mat& furniture, const Box& frame);

}  // namespace korvex::extraction
