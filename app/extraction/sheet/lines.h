// app/extraction/sheet/lines.h
// The straight lines of a raster page: the turn its lines give wherever they lie, and which way up the page stands
// by its furniture.
#pragma once

#include "app/extraction/analysis_cancel.h"
#include "app/extraction/boxes.h"

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

namespace korvex::extraction {

// The page's turn from the straight lines of `mask` (255 on ink) wherever they lie, views' edges and text rows'
// baselines alike: the angle within 7 degrees where its edges projected across and down are sharpest together, in
// degrees as deskew_angle gives them (positive: turned clockwise as displayed), rounded to two places; 0.0 when
// less is aligned either way than one straight line some stroke widths long gives, when the best angle does not
// stand well out of the sweep's own noise across angles (a product's outline, a desk's grain), or below a quarter
// degree.
double page_turn(const cv::Mat& mask, const Cancel& check = NEVER_CANCEL);

// Whether a sheet whose `frame` holds this `furniture` (255 on the frame's rules, its title block and the other
// furniture's ink) stands upside down: more of it lies in the frame's upper half than in its lower.
bool upside_down(const cv::Mat& furniture, const Box& frame);

}  // namespace korvex::extraction
