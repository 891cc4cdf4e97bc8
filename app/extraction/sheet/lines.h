// app/extraction/sheet/lines.h
// The straight lines of a raster page: the turn its long segments give wherever they lie, the regular family of
// lines printed on the paper itself (ruled or grid paper), and which way up the page stands by its furniture.
#pragma once

#include "app/extraction/analysis_cancel.h"
#include "app/extraction/boxes.h"

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

namespace korvex::extraction {

// The page's turn from the straight segments of `mask` anywhere on it, each at least a few dozen stroke widths long:
// degrees as deskew_angle gives them (positive: turned clockwise as displayed), 0.0 when fewer than three agree.
double page_turn(const cv::Mat& mask, const Cancel& check = NEVER_CANCEL);

// One family of equally spaced parallel lines across the page.
struct LineFamily {
    bool rows = true;    // lines across the page (a ruled sheet's), else down it
    double slope = 0.0;  // across per pixel along (the page's turn)
    double pitch = 0.0;  // pixels between neighbouring lines
    double phase = 0.0;  // where the first line crosses the page's first column (rows) or row
    int count = 0;       // lines found on their places
    int half_width = 1;  // pixels either side of a line's middle it darkens
};

// The pattern printed on the paper: up to one family across and one down the page, each one pattern however many
// lines it has. `mask` is 255 on the pattern's pixels that are no darker than its own lines (drawn ink crossing it
// stays ink).
struct PaperPattern {
    std::vector<LineFamily> families;
    cv::Mat mask;
};

// The ruled or grid pattern of `rgb` (CV_8UC3), judged against the picture's `noise` (grey levels); none when the
// page has no regular family of lines.
std::optional<PaperPattern> paper_pattern(const cv::Mat& rgb, double noise);

// `rgb` with the pattern's pixels painted in the paper's colour about them.
cv::Mat without_pattern(const cv::Mat& rgb, const PaperPattern& pattern);

// Whether a page whose frame holds these title blocks stands upside down: its largest title block hangs in the
// upper left of the frame, where an upright sheet's stands in the lower right.
bool upside_down(const std::vector<Box>& titles, const Box& frame);

}  // namespace korvex::extraction
