// app/extraction/native_hints.h
// Evidence from a page's vector source that pixels alone cannot give: text lines, possible dimension values,
// image placements and vector drawings, each as a box in analysis-image pixels.
#pragma once

#include "app/extraction/boxes.h"
#include "app/model/view.h"
#include "platform/job.h"

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::extraction {

// The shared scratch record of one analysis. Boxes from the native page are neither rounded nor clamped: content
// outside the view's visible part maps below 0 or beyond the image.
struct Hints {
    std::vector<BoxF> text;        // one per line of every text block, in the page's order
    std::vector<BoxF> dimensions;  // the text lines that look like dimension values
    std::vector<BoxF> images;      // one per image placement
    std::vector<BoxF> geometry;    // the first MAX_DRAWINGS vector drawings
    std::vector<std::string> warnings;
    std::optional<int> paths;  // every vector drawing of the page; absent on the empty record
    // Written by the frame finder only for a frame it confirmed; both removed at the start of each of its calls.
    std::optional<Box> confirmed_frame;  // outer rules, end-exclusive
    std::optional<Box> frame_inner;      // the innermost rule positions themselves
    // Written by page analysis before grouping: photographed subjects with the analysis image (RGB, CV_8UC3),
    // always together; the strong ink of some photographs (CV_8UC1, empty when absent).
    std::vector<Box> photographic_subjects;
    cv::Mat sample_rgb;
    cv::Mat separation_mask;
    cv::Mat dust;  // specks set apart as dust (CV_8UC1, empty when none): a broken line's last dots among them
    // Written by page analysis: the page is a raster drawing sheet (strokes on neutral paper).
    bool drawing_sheet = false;
    // Written by grouping: the single-line cuts through faint bridges of its last labelling.
    std::vector<Box> weak_separators;
};

inline constexpr int MAX_DRAWINGS = 40001;
inline constexpr std::string_view MANY_DRAWINGS = "矢量对象较多，部分细小对象使用页面像素辅助分析";

// A short line holding a digit: trimmed of white space it has fewer than 18 code points, and some code point is
// a decimal or digit numeral. "R5" and "Φ20±0.1" are; "A-A" and "主视图" are not.
bool is_dimension_text(std::string_view line);

// The hints of a view of kind "pdf" or "dxf" from the page meta "page" (default 0) of the PDF named by meta
// "native", mapped from its visible part (meta "region_pdf", else the whole page) onto an analysis image of
// `size`. Any other view, or one without "native", gets the empty record without touching a file. The page's
// runs answer `check` within a fraction of a second, and it is polled (cancelled) every 1000 drawings; either
// ends in Interrupted(ANALYSIS_CANCELLED). A missing file, a bad page or a reading failure passes unchanged.
Hints native_hints(const model::View& view, cv::Size size, const Cancel& check = NEVER_CANCEL);

}  // namespace korvex::extraction
