// app/model/view_pixels.h
// The image helpers every tool reads pixels through: reading a file for import, a view's stored and current
// pixels, compositing onto a colour, the content box and the line-art guess. Images are CV_8UC4 RGBA.
#pragma once

#include "app/model/strict_json.h"
#include "app/model/view.h"

#include <opencv2/core.hpp>

#include <filesystem>
#include <string>
#include <utility>

namespace korvex::model {

// The file read upright, in sRGB when it embeds an RGB profile, as RGBA; with what the file says about itself:
// {"pixels": [w, h] as stored, "dpi": [x, y] or null, "mode", "format", "orientation", "icc": bool,
//  "icc_warning": "色彩配置无法转换：…" only when the profile could not be applied}.
std::pair<cv::Mat, Json> read_image(const std::filesystem::path& path);

// The view's stored image; with `repaired`, a repair file's colours on the stored image's alpha
// ("局部修补与原图尺寸不一致" when its size differs).
cv::Mat source_image(const View& view, bool repaired = true);

// The pixels the view shows now: its working image (edits, crop, mask, perspective, angle) as displayed.
cv::Mat processed(const View& view);

// `im` composited onto an opaque colour: an RGB image (CV_8UC3) of the same size.
cv::Mat flatten(const cv::Mat& im, Rgb color = Rgb{255, 255, 255});

// The box (x, y, width, height) of the visible content: with any alpha below 255, every pixel of alpha above 0;
// else every pixel whose darkest channel is below 254. Nothing visible fails with
// "未检测到可见产品。请核对空白图或背景擦除记录。".
cv::Rect content_bbox(const cv::Mat& im);

// "line" (dark, colourless marks on a light ground, under 40 % of the picture) or "photo".
std::string classify(const cv::Mat& im);

}  // namespace korvex::model
