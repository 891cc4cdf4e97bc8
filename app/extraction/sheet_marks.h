// app/extraction/sheet_marks.h
// Marks on a raster drawing sheet that are not its drawing's ink: a seal told apart by its colour, punch holes
// and toner blots in the margin by being solid where every drawn piece is strokes.
#pragma once

#include <opencv2/core.hpp>

namespace korvex::extraction {

// 255 on the pixels of `ink` (CV_8UC1) that belong to coloured marks on `rgb` (CV_8UC3): ink
// whose channels differ by MARK_CHROMA, with the fringe about it differing by MARK_FRINGE_CHROMA, in compact
// stamps, when such ink is under MARK_INK_SHARE of all the ink; none when the drawing itself is printed in colour.
cv::Mat coloured_marks(const cv::Mat& rgb, const cv::Mat& ink);

// 255 on the solid blots of `ink` (CV_8UC1) in the page's margin: compact pieces (punch holes, toner blots) that
// an opening wider than any stroke leaves mostly whole. A drawing is strokes; a solid fill joined to a view's
// strokes is only part of its piece and stays, and so does a solid piece inside the margin.
cv::Mat solid_blots(const cv::Mat& ink);

}  // namespace korvex::extraction
