// app/extraction/sheet_paper.h
// The paper of a raster drawing sheet as its own light shows it, at a scale larger than any stroke: a scanner
// lid's band, light falling off, a fold's shade, a desk beyond the sheet and a tint are all paper there, and a
// sheet evened against that light reads as strokes on white paper.
#pragma once

#include <opencv2/core.hpp>

#include <optional>

namespace korvex::extraction {

// `rgb` (CV_8UC3) divided by its paper's light, the paper set to one neutral grey level; none when a shade of the
// paper stands apart from the picture's edge, as a photographed product does on its backdrop (a lid, a desk, a
// fold or falling light all reach the edge), or when the paper is strongly coloured.
std::optional<cv::Mat> evened_sheet(const cv::Mat& rgb);

// `rgb` (CV_8UC3) with the shade along each of its edges lifted out (a scanner lid's band): per line along a side,
// within EDGE_SHADE_DEPTH of it, the paper's level read as the lightest median of the lines from the edge to it, so
// that a frame's rules beyond lighter paper stay, and the line raised by what it lacks of the paper's level, so
// that the scanner's noise, as strong in the shade as on bright paper, is not raised with it; each stretch of
// about EDGE_SHADE_PIECE band depths along the side read against its own paper beside it; `rgb` itself when no
// side is shaded by EDGE_SHADE_MIN or more.
cv::Mat evened_edges(const cv::Mat& rgb);

}  // namespace korvex::extraction
