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

// The same record fitted to patches spread evenly over the whole paper rectangle instead of two rings near its
// edges: the paper of a drawing sheet, which shows between its views everywhere while a frame's rules, its filing
// strip and the corners a turn uncovers lie on the rings. Its `edge_color` is the paper's median colour. When the
// paper lies at white, so that its grain's light half is cut off (its patches' 99th percentile departure towards
// light is under half that towards dark), the record ends with "clipped_grain": the median over the kept patches
// of that dark departure.
model::Json fit_paper(const cv::Mat& rgb, const std::array<double, 4>& paper);

// 255 where the largest channel difference from the modelled background (clipped to 0..255) reaches the
// record's threshold, else 0. `rect` (left, top, right, bottom) gives the model coordinates of the centres of the
// first and last column and row of `rgb`, so a crop at any resolution is evaluated in the fitted image's frame.
// Reads the first three channels of CV_8UC3 or CV_8UC4.
cv::Mat background_mask(const cv::Mat& rgb, const model::Json& record,
                        const std::array<double, 4>& rect = {0.0, 0.0, 1.0, 1.0});

// 255 where some channel lies darker than the modelled background by `level` or more, else 0, evaluated as
// background_mask does: ink, which is darker than its paper, unlike glare or the light corners a turned scan
// leaves. A channel counts darker by at most twice the light the pixel lost (its luma's drop): a compression's
// colour ringing on tinted paper moves one channel while the light stays.
cv::Mat ink_mask(const cv::Mat& rgb, const model::Json& record, double level,
                 const std::array<double, 4>& rect = {0.0, 0.0, 1.0, 1.0});

// The modelled background itself, CV_8UC3 of `size`, placed in the fitted image's frame as background_mask places
// a crop: the paper as it would be without ink or grain.
cv::Mat modelled_background(const model::Json& record, cv::Size size,
                            const std::array<double, 4>& rect = {0.0, 0.0, 1.0, 1.0});

// The record with its threshold replaced: the same paper, a stricter or looser idea of ink.
model::Json with_threshold(model::Json record, double threshold);

// The contrast from the paper that printed strokes reach and the paper itself does not: 4.5 times the record's
// noise (the grain's 80th percentile, so about 5.8 standard deviations, which the grain of a whole page reaches
// on hardly a pixel), at least 32 levels (the paper's tone that its model misses) and the record's threshold.
double stroke_level(const model::Json& record);

// The ink down to `halo`, the level below which a stroke's halo lies, and about the faint lines of `drawn` (CV_8UC1,
// the size of `rgb`) shallower than a stroke is: within `reach` pixels of such a line, down to `core` times the
// line's own depth (the deepest of `drawn` within reach, as ink_mask measures it) and no lower than the record's
// threshold. Of that fainter ink only the parts that hold ink reaching `halo` stay: a faint stretch carries a stroke
// on, a faint piece standing alone is left to the paper.
cv::Mat halo_ink(const cv::Mat& rgb, const model::Json& record, double halo, const cv::Mat& drawn, double core,
                 int reach);

// The ink_mask at the stroke level, less, on paper whose grain is clipped at white, its specks (components no
// larger than 1.5 of the page's `line_width` either way) that stay short of 3.5 times the record's
// "clipped_grain": the lone dark pixels of such grain, which its clipped spread puts too low and compression
// sharpens, reach the stroke level, never that far.
cv::Mat stroke_mask(const cv::Mat& rgb, const model::Json& record, double line_width);

// 255 on the faint strokes of a drawing away from `strokes` (CV_8UC1, the size of `rgb`): the runs, at least 3.125
// stretches long, where the depth below the modelled paper (as ink_mask measures it), averaged along a stretch of
// 0.8 % of the shorter side (at least 5 pixels) across, down or along either diagonal, lies `level` or more above
// the deeper of the two stretches beside it, half a stretch off on either side or a whole stretch off.
cv::Mat faint_lines(const cv::Mat& rgb, const model::Json& record, double level, const cv::Mat& strokes);

}  // namespace korvex::extraction
