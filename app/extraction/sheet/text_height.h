// app/extraction/sheet/text_height.h
// The height of a page's lettering, measured on its ink, so that the sizes the grouping weighs text by follow the
// page's own scale and not its width or height (which swap on a turned sheet).
#pragma once

#include <opencv2/core.hpp>

namespace korvex::extraction {

// Glyphs: fewer pieces than this of one size tell no text height.
inline constexpr int TEXT_GLYPHS_MIN = 12;

// The height of the text on `ink` (CV_8UC1, any nonzero is ink) in pixels: the commonest extent of its pieces that
// are shaped like glyphs (no smaller than 2.5 stroke widths, no longer than 40, at least a fifth as broad as long,
// and strokes, not blots), or the breadth of letters run together into one long piece. A glyph is measured along
// its longer side, so a turned page reads the same. 0 when
// fewer than TEXT_GLYPHS_MIN pieces share an extent (within a fifth of it): a page without lettering. `stroke` is
// the page's stroke width in pixels (at least 1).
double text_height(const cv::Mat& ink, double stroke);

// The width of the strokes of `ink` (CV_8UC1) in pixels, at least 1: the one measure of it the text height and the
// views are weighed by.
double page_stroke_width(const cv::Mat& ink);

}  // namespace korvex::extraction
