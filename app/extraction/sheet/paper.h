// app/extraction/sheet/paper.h
// The paper of a raster sheet: its light per channel at a scale larger than any stroke, and the page divided by
// it. Falling light, shadows, a scanner lid's band, a fold, a streak and tinted or cream paper are all paper of
// some light; what stands darker than that light is ink.
#pragma once

#include "app/extraction/sheet/units.h"

#include <opencv2/core.hpp>

#include <optional>

namespace korvex::extraction {

// Grey level of the paper once divided by its light, a little under white so that its grain keeps both tails.
inline constexpr int PAPER_WHITE = 245;

struct Paper {
    cv::Mat light;    // CV_8UC3: the paper's light per channel at each pixel, as the picture shows it
    cv::Mat divided;  // CV_8UC3: the picture over its light, the paper at PAPER_WHITE
    PageUnits units;  // measured on `divided`
};

// The paper of `rgb` (CV_8UC3). A dark patch standing apart from the picture's edge behind a steep rim (a solid
// fill, a dense block of text, a photographed body) is no shade of the paper: light reaches a page from outside it,
// and a shade within it (lens shading, a fog, dust on the lens) deepens softly.
Paper paper_of(const cv::Mat& rgb);

// `rgb` (CV_8UC3) over `light` (CV_8UC3 of its size), the paper at PAPER_WHITE.
cv::Mat divided_by(const cv::Mat& rgb, const cv::Mat& light);

// `picture` (CV_8UC4) laid on white paper, opaque, when its paper was cut away (a phone app's "remove background"):
// some of it is wholly transparent and what is not is lines, a few of their widths across at most, not a body.
// None for an opaque picture or one whose opaque part is solid (a product cut out of its photograph).
std::optional<cv::Mat> paper_behind(const cv::Mat& picture);

}  // namespace korvex::extraction
