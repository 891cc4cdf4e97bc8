// app/extraction/sheet_marks.h
// Marks on a raster drawing sheet that are not its drawing's ink: a seal told apart by its colour, punch holes
// and toner blots in the margin by being solid where every drawn piece is strokes, dust by standing alone.
#pragma once

#include "app/extraction/sheet/units.h"

#include <opencv2/core.hpp>

namespace korvex::extraction {

// 255 on the pixels of `ink` (CV_8UC1) that belong to coloured marks on `rgb` (CV_8UC3): ink
// whose channels differ by MARK_CHROMA, with the fringe about it differing by MARK_FRINGE_CHROMA, in compact
// stamps (parts within MARK_GATHER judged together), and the pieces of ink lying wholly within a stamp's outline;
// when such ink is under MARK_INK_SHARE of all the ink; none when the drawing itself is printed in colour.
cv::Mat coloured_marks(const cv::Mat& rgb, const cv::Mat& ink);

// 255 on the solid blots of `ink` (CV_8UC1) in the page's margin: compact pieces (punch holes, toner blots) that
// an opening wider than any stroke leaves mostly whole. A drawing is strokes; a solid fill joined to a view's
// strokes is only part of its piece and stays, and so does a solid piece inside the margin. With `furniture`
// (CV_8UC1, or empty), the pieces are those of the ink beside it: a hole punched through the frame's rule is what
// is left of it once the rule is furniture, its core judged with the rule.
cv::Mat solid_blots(const cv::Mat& ink, const cv::Mat& furniture = cv::Mat());

// 255 on the specks of `ink` (CV_8UC1): pieces no larger than SPECK_STROKES stroke widths (dust, a toner dot,
// each with the clump a compressed block rings into about it) with at most SPECK_FEW others within SPECK_CLEARANCE
// stroke widths; or, lying denser, holding ink of `cores` (the ink at stroke depth) among others most of which do
// (SPECK_DEEP), and standing in no row of SPECK_ROW pieces alike in size and evenly spaced. A clump larger than
// that, up to SPECK_CLUMP stroke widths (specks a few pixels apart, rung into one piece by compression), is dust too
// where it stands clear of any ink but specks. The dots of a dotted line and the pieces a faint line breaks into,
// shallow but for a few, stay; a speck touching a stroke is part of that piece and stays; a piece beside letters of
// its height is a letter.
cv::Mat lone_specks(const cv::Mat& ink, const cv::Mat& cores);

}  // namespace korvex::extraction
