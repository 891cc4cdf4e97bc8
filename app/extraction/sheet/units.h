// app/extraction/sheet/units.h
// The measures a raster sheet's thresholds are multiples of, read off the page itself: so that the same sheet
// scanned finer, reduced, turned or photographed is read by the same rules.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <vector>

namespace korvex::extraction {

// Median absolute deviations of a normal spread per standard deviation.
inline constexpr double MAD_PER_SIGMA = 0.6745;
// Noise deviations: ink this far below the paper is no grain (a page holds fewer than one such grain pixel).
inline constexpr double CONFIDENT_INK = 8.0;
// Degrees: how far a printed rule runs from the page's rows or columns, as a sheet lies turned on a scanner and
// deskew leaves it.
inline constexpr double RULE_TURN = 4.0;
// Stroke widths: ink a disc this wide fits in is thicker than any drawn line, the core of a solid object (a blot, a
// fill, a blacked-out line, a stuck-on label); a solid object is at least BLOT_CORE_SHARE of its ink such core.
inline constexpr double FILL_CORE = 4.0;
inline constexpr double BLOT_CORE_SHARE = 0.5;
// Line widths: a line drawn with the page's pen is no wider than this; a solid block, a blot or a body is.
inline constexpr double DRAWN_STROKE = 2.0;

// The count of each level of `grey` (CV_8UC1), over the pixels `leave_out` (CV_8UC1 or empty) does not set.
std::array<long long, 256> grey_levels(const cv::Mat& grey, const cv::Mat& leave_out = cv::Mat());

struct PageUnits {
    double stroke_width = 1.0;  // pixels: the typical width of the drawing's strokes
    double noise = 1.0;         // grey levels: one standard deviation of the paper's grain
};

// The units of `grey` (CV_8UC1, the page with its paper divided out, paper at `paper` levels): the noise as the
// paper's median absolute deviation, the stroke width from the distance transform of the ink no grain reaches.
// A page without ink has a stroke width of 1.
PageUnits page_units(const cv::Mat& grey, double paper);

// The noise of page_units alone, without the distance transform the stroke width takes.
double paper_noise(const cv::Mat& grey, double paper);

// The distances to the paper along the middles of the strokes of `ink` (CV_8UC1): each a stroke's half width
// where it stands.
std::vector<float> ridge_depths(const cv::Mat& ink);

// The width of the lines of `ink` (CV_8UC1), in pixels, at least 1: the commonest half width along the strokes'
// middles (so each stroke counts by its length, and blots, merged hatching and solid blocks, whose middles are
// short, count little), then twice the area over the perimeter of the ink no wider than that, which reads
// fractions of a pixel and any direction of line alike.
double line_width(const cv::Mat& ink);

// The line width of the confident ink of `grey` (CV_8UC1, the page with its paper divided out, paper at `paper`
// levels, grain of `noise` deviations): the ink page_units reads its stroke width on, measured by line_width.
double confident_line_width(const cv::Mat& grey, double paper, double noise);

// The width of the strokes of `ink` (CV_8UC1), in pixels: twice their area over their rim (a stroke of width w and
// length l has an area of w l and a rim of 2 l); 1 without ink.
double stroke_width(const cv::Mat& ink);

// The width of a page's lines as drawn, and the halo its ink mask holds beyond that width. Blur spreads a line's
// darkness over a few pixels of the scanner's or camera's own, whatever the line's width, and the mask reaches
// over that spread down to the paper's threshold: a mask's strokes are wider by about the same pixels however
// fine or heavy they were drawn, so reaches on the mask are a number of drawn widths plus that halo.
struct LineUnits {
    double drawn = 1.0;  // pixels: the lines' width at half their depth, which a symmetric blur leaves unchanged
    double halo = 0.0;   // pixels: the mask's line width beyond that
};

// The line units of the ink `mask` (CV_8UC1) of `grey` (CV_8UC1, the page its mask was read on): the mask's
// pixels at least half as deep below the paper as the deepest near them are the lines as drawn. Without ink the
// drawn width is 1 and the halo 0.
LineUnits line_units(const cv::Mat& mask, const cv::Mat& grey);

}  // namespace korvex::extraction
