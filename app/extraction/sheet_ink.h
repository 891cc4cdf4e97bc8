// app/extraction/sheet_ink.h
// The second stage of a raster drawing sheet, after the page: its paper and its ink, decided once. The paper's
// shades (a lid's band, a fold, a streak, light falling off, a tint) are paper; ink is what lies darker than its
// paper at stroke depth, with the halo about it and the faint lines of a view; the paper's grain, coloured marks,
// solid blots and dust are set apart from the ink with their own masks. Every later stage reads this record.
#pragma once

#include "app/model/strict_json.h"
#include "platform/job.h"

#include <opencv2/core.hpp>

#include <array>
#include <optional>

namespace korvex::extraction {

struct SheetInk {
    cv::Mat rgb;         // CV_8UC3: the page as read from here on (shades divided out, evened when that made it a drawing)
    cv::Mat light;       // CV_8UC3: the paper's light at each pixel of the picture as it came
    model::Json paper;   // the paper's record (fit_paper), its "grain_level" the stroke level
    cv::Mat foreground;  // the ink down to the halo level, grain, marks and dust taken out: what the grouping reads
    cv::Mat ink;         // the ink at the paper's threshold, grain, marks and dust taken out: what the cut-out keeps
    cv::Mat grain;       // the paper's grain that reached the halo level
    cv::Mat marks;       // coloured stamps, punch holes and toner blots
    cv::Mat dust;        // dust and toner specks standing alone or lying at random
};

// The paper and ink of `rgb` (CV_8UC3, the analysis image) whose paper lies in `paper_rect`. None when the page is
// no line drawing on paper, as read plain or evened against its own light: a photograph keeps its picture as it is.
// `check` is asked once the paper's pattern is read, a stage of its own.
std::optional<SheetInk> sheet_ink(const cv::Mat& rgb, const std::array<double, 4>& paper_rect,
                                  const Cancel& check = NEVER_CANCEL);

}  // namespace korvex::extraction
