// app/extraction/scan_bands.h
// What a scanner adds around a sheet: dark strips along the image edges and dark corners outside a tilted page.
#pragma once

#include "app/extraction/boxes.h"

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

namespace korvex::extraction {

struct ScanBands {
    Box paper;                // [left, top, w - right, h - bottom]
    std::vector<Box> bands;   // strips in the order top, bottom, left, right; only those thicker than 0
};

// Dark strips (lines whose pixels are at least 82 % darker than mean 65) scanned inwards over at most 7.5 % of
// each side, only when the central window is bright paper (median lightness at least 160). A strip of two or more
// dark lines takes one line more. `rgb` is CV_8UC3.
ScanBands scan_bands(const cv::Mat& rgb);

struct PaperOutside {
    cv::Mat outside;          // 255 on dark pixels (mean below 90) outside the sheet, else 0
    std::optional<Box> paper; // min and max vertex coordinates of the sheet polygon (inclusive), or none
};

// The dark corners outside a tilted sheet: only with strips found, and only when the bright paper (mean above
// 170, closed 9 x 9) is a convex polygon of 4 to 8 corners covering at least 70 % of the image. `foreground`
// gives the mask's size and type.
PaperOutside paper_outside(const cv::Mat& rgb, const cv::Mat& foreground, const std::vector<Box>& bands);

}  // namespace korvex::extraction
