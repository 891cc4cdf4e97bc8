// app/extraction/sheet/ink.h
// The ink of a raster sheet held by hysteresis, and marks on it that are no drawing, told on the page over its
// paper's light in stroke widths: coloured marks (a seal, a signature in coloured ink) and solid blots (punch holes,
// toner blots, blacked-out lines, stuck-on labels).
#pragma once

#include "app/extraction/sheet/units.h"

#include <opencv2/core.hpp>

namespace korvex::extraction {

// The pieces of `low` (CV_8UC1, the ink at the low level) that hold a pixel of `high` (the ink of the drawing at
// the high level: its strokes and faint lines); the rest of `low` is the paper's grain, whatever its size or shape.
cv::Mat held_ink(const cv::Mat& low, const cv::Mat& high);

// The coloured marks of `ink` (CV_8UC1, strokes `stroke_width` wide) on `divided` (CV_8UC3, the page over its paper's
// light, the paper at PAPER_WHITE), 255 on them: pieces whose ink is coloured on average (a seal, a signature in
// coloured ink), and coloured patches larger than a speck of pieces partly so (a seal over a frame's rule, which
// stays). None when a good share of the ink is coloured: the drawing itself is printed in colour (`in_colour`).
struct ColouredInk {
    cv::Mat marks;
    bool in_colour = false;
};
ColouredInk coloured_ink(const cv::Mat& divided, const cv::Mat& ink, double stroke_width);

// 255 on the solid blots of `ink` (CV_8UC1), whose strokes are `stroke_width` wide: pieces mostly made of ink far
// wider than any stroke, compact (punch holes, toner blots) or longer than a word (a blacked-out line, a stuck-on
// label). A drawing is strokes, so a solid fill joined to a view's strokes is only part of its piece and stays.
// With `furniture` (CV_8UC1, or empty), the pieces are those of the ink beside it: a hole punched through the
// frame's rule is what is left of it once the rule is furniture.
cv::Mat solid_blots(const cv::Mat& ink, double stroke_width, const cv::Mat& furniture = cv::Mat());

// 255 on the pieces of `ink` (CV_8UC1) on `divided` (CV_8UC3, the page over its paper's light) whose rims rise from
// the paper far more slowly than the strokes of `cores` (the ink at stroke depth) facing as they face do: a pen's
// line is as sharp as the page's blur, however wide, so a piece that takes SOFT_RIM times as many pixels to reach its
// depth is shade lying on or pressed into the sheet (a roller's smudge), no drawing. A piece joined to a stroke rises
// as sharply as the stroke and stays.
cv::Mat soft_pieces(const cv::Mat& divided, const cv::Mat& ink, const cv::Mat& cores);

}  // namespace korvex::extraction
