// app/extraction/sheet/ink.h
// The ink of a raster sheet, decided once on the page over its paper's light: a piece of ink is what stands out of
// the paper's noise, all of it that lies above the noise's reach once some of it lies far beyond. Coloured marks
// (a seal, a signature in coloured ink), solid blots (punch holes) and lone specks of dust are set apart from it.
#pragma once

#include "app/extraction/sheet/units.h"

#include <opencv2/core.hpp>

namespace korvex::extraction {

struct Ink {
    cv::Mat drawn;    // CV_8UC1: the drawing's ink, marks and dust taken out
    cv::Mat grain;    // CV_8UC1: the paper's grain: above the low level, joined to nothing reaching the high one
    cv::Mat marks;    // CV_8UC1: coloured marks and solid blots
    cv::Mat dust;     // CV_8UC1: specks standing apart
    PageUnits units;  // measured on the page over its light
};

// The ink of `rgb` (CV_8UC3) whose paper's light at each pixel is `light` (CV_8UC3 of its size).
Ink decided_ink(const cv::Mat& rgb, const cv::Mat& light);

// 255 on the solid blots of `ink` (CV_8UC1), whose strokes are `stroke_width` wide: compact pieces (punch holes,
// toner blots) mostly made of ink far wider than any stroke. A drawing is strokes, so a solid fill joined to a
// view's strokes is only part of its piece and stays. With `furniture` (CV_8UC1, or empty), the pieces are those
// of the ink beside it: a hole punched through the frame's rule is what is left of it once the rule is furniture.
cv::Mat solid_blots(const cv::Mat& ink, double stroke_width, const cv::Mat& furniture = cv::Mat());

// 255 on the specks of `ink` (CV_8UC1), whose strokes are `stroke_width` wide: pieces whose body (of `body`, CV_8UC1:
// the pixels at least half as deep as their piece's deepest) is a few stroke widths across, that stand clear of every larger piece and in no row of pieces alike and evenly spaced (a dotted line's dots,
// a dash-dot line's between its dashes, stay).
cv::Mat lone_specks(const cv::Mat& ink, const cv::Mat& body, double stroke_width);

}  // namespace korvex::extraction
