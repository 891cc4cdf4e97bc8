// app/model/settings.h
// Output settings of a project: resolution, size limits, margin, outputs, model-view background, canvas.
#pragma once

#include "app/model/strict_json.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvex::model {

inline constexpr int MIN_DIMENSION = 100;  // smallest width or height limit, px
inline constexpr int MAX_WIDTH = 1500;     // px
inline constexpr int MAX_HEIGHT = 2000;    // px

// The ten fields in stored order. A default-built record is the input of creation, not a validated record:
// `aspect_ratio` and `canvas` are filled in by Settings::create.
//   Settings s = Settings::create(Settings{.dpi = 600, .margin_px = 10});
struct Settings {
    int dpi = 300;
    int width = 1500;   // largest exported width, px ("最大宽")
    int height = 1500;  // largest exported height, px ("最大高")
    int margin_px = 4;  // blank margin on each side, px ("四边留白")
    int quality = 100;  // JPEG quality, passed to the encoder unchanged
    std::vector<std::string> outputs{"jpg", "docx", "zip"};
    std::string step_background = "white";  // background key of model views
    bool lock_aspect = true;
    std::optional<double> aspect_ratio;  // width / height; always set after creation
    Json canvas = Json::object();        // unified canvas record, complete after creation

    // Not a field: set by from_dict when a stored width or height had to be fitted into the limits.
    bool dimensions_adjusted = false;

    // Validated record from fields given by name with any JSON values ({"dpi": "300"} is 300). Fails with the
    // first error met: canvas errors, "未知的STP背景颜色", "<field>参数超出范围：<low>～<high>",
    // "锁定比例超出可设置的尺寸范围" (UserError); an unconvertible value or a key that is no field
    // (ProgrammingError naming it).
    static Settings create(const Json& fields = Json::object());
    static Settings create(const Settings& fields);

    // Reads a stored record, migrating millimetre records of older versions and fitting oversized limits
    // (then dimensions_adjusted is true). Fails with "分辨率参数无效", "图片宽高必须大于0" and creation's errors.
    static Settings from_dict(const Json& data);

    int margin() const { return margin_px; }
    double margin_mm() const { return margin_px * 25.4 / dpi; }
    double width_mm() const { return width * 25.4 / dpi; }
    double height_mm() const { return height * 25.4 / dpi; }

    bool operator==(const Settings& other) const;  // the ten fields only
};

// The stored form: the ten fields in order.
Json settings_to_json(const Settings& settings);

// Keeps "jpg", "docx", "brief", "layout", "zip" in input order without repeats; a "pdf" with no image or
// document output kept puts "jpg" in front: {"pdf", "zip"} -> {"jpg", "zip"}.
std::vector<std::string> normalize_outputs(const std::vector<std::string>& outputs);

// The other side of a width/height pair locked at `ratio` (width / height), both kept inside the limits.
// `axis` "width" means `value` is a width, anything else a height. Fails with "锁定比例超出可设置的尺寸范围".
//   (101, "height", 2.5) -> (252, 101)
std::pair<int, int> linked_dimensions(double value, std::string_view axis, double ratio);

}  // namespace korvex::model
