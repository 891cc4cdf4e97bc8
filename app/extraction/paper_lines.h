// app/extraction/paper_lines.h
// Straight shades that cross a whole raster sheet: a paper fold's crease, a scanner's streak down the page. Each
// darkens the paper by the same share all along and runs through every view on its way; a drawn line is darker
// than a shade or stops at its view, its frame or the frame's margin.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace korvex::extraction {

struct PaperLine {
    bool vertical = true;   // down the page (a streak, a fold across the width) or across it
    double slope = 0.0;     // across the line per pixel along it (the sheet's small turn)
    int middle = 0;         // where it crosses the middle of the page, across it, in pixels
    std::vector<float> shade;  // the paper's light left at offsets -reach..reach across it, 1 = none
};

// The shades of `rgb` (CV_8UC3) that cross it edge to edge, within SKEW_LIMIT of upright: a fold runs along the
// sheet's side, turned with it.
std::vector<PaperLine> paper_lines(const cv::Mat& rgb);

// `rgb` (CV_8UC3) with the shade of each line divided out: its paper as light as beside it, the strokes crossing it
// as dark as elsewhere.
cv::Mat without_paper_lines(const cv::Mat& rgb, const std::vector<PaperLine>& lines);

}  // namespace korvex::extraction
