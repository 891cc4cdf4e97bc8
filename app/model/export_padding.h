// app/model/export_padding.h
// Checks of the margin the export adds around a view's content.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <optional>
#include <string_view>

namespace korvex::model {

// The canvas must be content + 2 * margin ("导出边距或画布尺寸异常") and its four margin strips exactly the key's
// colour on an RGB canvas, or fully transparent on an RGBA canvas for "transparent" ("导出四边背景与设置不一致").
void validate_added_padding(const cv::Mat& image, cv::Size content_size, int margin, std::string_view key);

// Background columns and rows at the left, top, right and bottom edge; none when everything is background.
// With a colour a pixel is content when a channel differs by more than 1; for "transparent" when alpha > 0.
std::optional<std::array<int, 4>> observed_margins(const cv::Mat& image, std::string_view key);

}  // namespace korvex::model
