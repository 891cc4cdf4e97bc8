// app/sources/cad_lines.h
// Line-width presets of CAD views: the drawing configuration of each preset, and the exact pixel frame of a PDF
// page that lets a view drawn again at another line width land on the pixels of the old one.
#pragma once

#include "app/sources/dxf/frontend.h"

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include <array>
#include <filesystem>
#include <string_view>

namespace korvex::sources {

struct LinePreset {
    std::string_view key;
    std::string_view label;
    double factor;
};

// In the order the choosers list them.
inline constexpr std::array<LinePreset, 6> PRESETS = {{
    {"uniform_005", "统一 0.05 mm（默认）", 1.0},
    {"very_thin", "很细（25%）", 0.25},
    {"thin", "细（50%）", 0.5},
    {"default", "原图线宽（100%）", 1.0},
    {"thick", "粗（150%）", 1.5},
    {"very_thick", "很粗（200%）", 2.0},
}};

inline constexpr std::string_view DEFAULT_LINE_PRESET = "uniform_005";
// A stored CAD view without "cad_line_width" was drawn with this one.
inline constexpr std::string_view STORED_LINE_PRESET = "default";

// The drawing configuration of a preset key (compared exactly); an unknown key fails with "未知的CAD线宽选项".
dxf::DrawConfig configuration(std::string_view key = DEFAULT_LINE_PRESET);

// The frame of page `page_number` (0-based) rendered at recipe["scale"] pixels per point whose top-left pixel is
// the page pixel recipe["origin"] = [x, y]: an opaque RGBA image of exactly `size`; pixels beyond the page are white.
// Only the frame and a one-pixel border are rendered.
cv::Mat render_frame(const std::filesystem::path& native, int page_number, const nlohmann::ordered_json& recipe,
                     cv::Size size);

}  // namespace korvex::sources
