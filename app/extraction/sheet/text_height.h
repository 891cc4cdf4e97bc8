// app/extraction/sheet/text_height.h
// The height of a page's lettering, measured on its ink, so that the sizes the grouping weighs text by follow the
// page's own scale and not its width or height (which swap on a turned sheet).
#pragma once

#include <opencv2/core.hpp>

namespace korvex::extraction {

// Glyphs: fewer than this standing in rows tell no text height (a lone "图1" is too little to go by, and a few
// details of a drawing may stand in a row by chance).
inline constexpr int TEXT_GLYPHS_MIN = 8;

// Stroke widths: the smallest glyph is this high; lettering is drawn some seven to ten strokes high, and a dot, a
// grain or a glyph's broken-off stroke is lower.
inline constexpr double GLYPH_MIN = 4.0;

// Its own stroke widths (twice its area over its rim): a piece drawn with a pen, a glyph or a dash, is this long at
// least. Lettering is drawn with a stroke a tenth or a fourteenth of its height (the drafting standards' two types),
// a fifth when bold or smeared, so that "I" and "1" fill their boxes; a blot, a dot of dust or a punch hole is as
// thick as it is broad, two of its widths across.
inline constexpr double GLYPH_STROKES_LEAST = 3.0;

// Its own stroke widths: a glyph is GLYPH_STROKES_LEAST high at least and this at most; a piece of a view's
// outline is many of its strokes long.
inline constexpr double GLYPH_STROKES = 14.0;

// Its own stroke widths (twice its area over its rim) times its extent: a glyph holds more ink than one straight
// stroke across it, as "F", "g", "2" or "图" do; a dash, a hatching line or a rule's stub does not (nor do "1", "I"
// and "l", which lettering holds beside others).
inline constexpr double GLYPH_STROKES_INK = 1.6;

// Of the taller one's height: the widest space between two glyphs of a row (a word's space included).
inline constexpr double GLYPH_GAP = 1.5;

// The height of the text on `ink` (CV_8UC1, any nonzero is ink) in pixels: the commonest height of its pieces that
// are shaped like glyphs (no lower than 4 stroke widths and no larger than 40, 3 to 14 of their own strokes high,
// holding more ink than one straight stroke across them (GLYPH_STROKES_INK), at least a fifth as broad as long)
// and stand in rows beside others of about their height, one and a half glyph heights apart or less. Rows are read
// across the page and down it, so a turned page reads the same; a dashed line is no row of text. 0 when fewer than
// TEXT_GLYPHS_MIN glyphs in rows share a height (within a fifth of it): a page without lettering. `stroke` is the
// page's stroke width in pixels (at least 1).
double text_height(const cv::Mat& ink, double stroke);

// The uprights of the letters of `piece` (CV_8UC1, nonzero where its ink is; a box holding one piece): the places
// along its longer side where its ink spans three quarters of its height across. Letters run together into a
// word keep about one each; two strokes run together side by side, or a thin outline, have few or none.
int letter_uprights(const cv::Mat& piece);

// The width of the lines of `ink` (CV_8UC1) in pixels (line_width), at least two: the one measure of it the text
// height and the views are weighed by.
double page_stroke_width(const cv::Mat& ink);

}  // namespace korvex::extraction
