// app/extraction/sheet_marks.h
// Dust on a raster drawing sheet, told from its drawing's ink by standing alone.
#pragma once

#include "app/extraction/sheet/units.h"

#include <opencv2/core.hpp>

namespace korvex::extraction {

// 255 on the specks of `ink` (CV_8UC1): pieces no larger than the smallest glyph (GLYPH_MIN stroke widths: dust,
// a toner dot, each with the clump a compressed block rings into about it), holding ink of `cores` (the ink at
// stroke depth) among others within SPECK_CLEARANCE stroke widths most of which do (SPECK_DEEP), and standing in no
// row of SPECK_ROW pieces alike in size and evenly spaced. A clump larger than that, up to a letter's height
// (LETTER_STROKES stroke widths: specks a few pixels apart, rung into one piece by compression), is dust too where
// it stands clear of any ink but specks. The dots of a dotted line and the pieces a faint line breaks into, shallow
// but for a few, stay; a speck touching a stroke is part of that piece and stays, as does one a stroke's width past
// a stroke's end (a dash-dot line's dot); a piece beside letters of its height is a letter, and one whose dark core
// runs on as a pen's stroke does is drawn.
cv::Mat lone_specks(const cv::Mat& ink, const cv::Mat& cores);

// Whether `piece` (CV_8UC1, one piece of ink) encloses paper more than `speck` pixels across: a loop of its own,
// a ring, an outline closed on itself, told before the piece is thinned.
bool encloses_paper(const cv::Mat& piece, double speck = 0.0);

// 255 on the pieces of `ink` (CV_8UC1) drawn in another hue than the page's own ink, on `divided` (CV_8UC3, the
// page over its paper's light): the drawing is one ink, so a piece whose strokes' cores (`cores`, CV_8UC1)
// lie across its colour by more than the page's own ink does is a mark (a signature in coloured ink). A piece
// touching the drawing is part of its piece and stays.
cv::Mat off_hue_pieces(const cv::Mat& divided, const cv::Mat& ink, const cv::Mat& cores);

}  // namespace korvex::extraction
