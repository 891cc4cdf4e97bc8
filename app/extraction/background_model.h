// app/extraction/background_model.h
// The paper (or plain backdrop) colour as a smooth quadratic surface per channel, and the ink that differs from it.
#pragma once

#include "app/model/strict_json.h"

#include <opencv2/core.hpp>

#include <array>

namespace korvex::extraction {

// The background model record, keys in this order: model (6 rows of 3 channel coefficients for the terms
// 1, x, y, x·y, x², y² over normalised coordinates i / max(1, w - 1), j / max(1, h - 1)), threshold (3..12),
// noise, reliability (both to 3 places), type ("渐变／不均匀底色" or "接近纯色底") and edge_color (3 integers).
// The fit samples 160 small patches on two rings just inside `paper` (x0, y0, x1, y1 in pixels), drops busy
// patches and outliers, and falls back to the flat median colour when the surface explains too few samples.
// `rgb` is CV_8UC3; a paper rectangle that yields no sample at all is a ProgrammingError.
model::Json fit_background(const cv::Mat& rgb, const std::array<double, 4>& paper);

// 255 where the largest channel difference from the modelled background (clipped to 0..255) reaches the
// record's threshold, else 0. `rect` (left, top, right, bottom) gives the model coordinates of the centres of the
// first and last column and row of `rgb`, so a crop at any resolution is evaluated in the fitted image's frame.
// Reads the first three channels of CV_8UC3 or CV_8UC4.
cv::Mat background_mask(const cv::Mat& rgb, const model::Json& record,
                        const std::array<double, 4>& rect = {0.0, 0.0, 1.0, 1.0});

// 255 on the clumps of a grainy paper that reach the threshold: components of `mask` with at most
// 2 · noise² · scale pixels (8 at noise 2, 32 at noise 4), `scale` being how many pixels of `mask` cover one
// pixel of the image the noise was measured on. No printed stroke keeps apart at that size. All 0 when the noise
// is below 1 (smooth paper, clean renders).
cv::Mat paper_grain(const cv::Mat& mask, double noise, double scale = 1.0);

}  // namespace korvex::extraction
