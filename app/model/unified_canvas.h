// app/model/unified_canvas.h
// The unified canvas preferences: every exported view on one physical canvas size at one common scale.
#pragma once

#include "app/model/strict_json.h"

#include <array>
#include <string_view>

namespace korvex::model {

struct Settings;

// The default record, keys in the order every cleaned record has:
//   {"enabled": false, "width_cm": 10.0, "height_cm": 10.0, "margin_mm": 5.0, "background": "auto",
//    "color": "#ffffff"}
Json canvas_defaults();

struct DimensionRange {
    std::string_view key;
    double low_cm = 0;
    double high_cm = 0;  // both inclusive
};
inline constexpr std::array<DimensionRange, 2> DIMENSION_RANGES{{{"width_cm", 1.0, 15.0}, {"height_cm", 1.0, 20.0}}};

// The complete, checked record: `value`'s entries laid over the defaults (other keys dropped, a null kept and
// then refused). An empty value (null, false, 0, "", [], {}) gives the defaults. Fails with a UserError, first
// failing check first: "统一画布开关无效", "画布尺寸或边距无效", the size range sentence, the margin sentence,
// "画布背景模式无效", "画布自定义颜色无效"; with a ProgrammingError for any other non-empty value.
Json clean_canvas(const Json& value = Json());

struct CanvasPixels {
    int width = 0;
    int height = 0;
    int margin = 0;
    bool operator==(const CanvasPixels&) const = default;
};

// The canvas in pixels at the settings' dpi, whether or not it is enabled. Fails as clean_canvas does, and with
// "画布像素尺寸不足，请增加尺寸或减小边距。" when no pixel is left inside the margins.
CanvasPixels canvas_pixels(const Settings& settings);

// "#" and exactly six hex digits, either case: "#00FF7f".
bool is_hex_color(std::string_view text);

}  // namespace korvex::model
