/*
 * A loosely typed canvas record becomes a complete, checked one and then pixel sizes. clean_canvas
 * lays the given entries over the defaults and checks them in a fixed order, in which the range
 * and margin tests rely on the numbers having been converted first. canvas_pixels runs the same
 * cleaning before it reads anything, then adds the one check that depends on the resolution.
 */
#include "app/model/unified_canvas.h"

#include "app/model/settings.h"
#include "app/model/text.h"
#include "platform/errors.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace korvex::model {
namespace {

// Decides what clean_canvas takes as no record at all. Both 0.0 and -0.0 count as empty, while NaN
// does not, as it compares unequal to 0.
bool is_empty_value(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return true;
    case Json::value_t::boolean:
        return !value.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return value.get<double>() == 0;
    case Json::value_t::string:
        return value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
        return value.empty();
    default:
        return false;
    }
}

}  // namespace

Json canvas_defaults()
{
    return Json{{"enabled", false}, {"width_cm", 10.0}, {"height_cm", 10.0},
                {"margin_mm", 5.0}, {"background", "auto"}, {"color", "#ffffff"}};
}

bool is_hex_color(std::string_view text)
{
    // The size test comes first, so text[0] exists. The cast is needed because isxdigit is
    // undefined for negative char values.
    return text.size() == 7 && text[0] == '#' &&
           std::all_of(text.begin() + 1, text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

Json clean_canvas(const Json& value)
{
    Json record = canvas_defaults();
    if (!is_empty_value(value)) {
        if (!value.is_object())
            throw ProgrammingError(std::string("clean_canvas: expected a mapping, not ") + value.type_name());
        // Walking the defaults, not the input, is what drops unknown keys and keeps the key order
        // fixed.
        for (auto& [key, entry] : record.items()) {
            if (const auto it = value.find(key); it != value.end())
                entry = *it;
        }
    }
    if (!record["enabled"].is_boolean())
        throw UserError("统一画布开关无效");
    for (const char* key : {"width_cm", "height_cm", "margin_mm"}) {
        const std::optional<double> real = json_real(record[key]);
        if (!real || !std::isfinite(*real))
            throw UserError("画布尺寸或边距无效");
        // Stored back as a double, so the reads below and in canvas_pixels need no type test.
        record[key] = *real;
    }
    for (const DimensionRange& range : DIMENSION_RANGES) {
        const double cm = record[std::string(range.key)].get<double>();
        if (cm < range.low_cm || cm > range.high_cm)
            throw UserError("统一画布宽度必须为1–15 cm，高度必须为1–20 cm。");
    }
    const double margin_mm = record["margin_mm"].get<double>();
    const double smaller_cm = std::min(record["width_cm"].get<double>(), record["height_cm"].get<double>());
    // Margins are in mm and sides in cm, hence the factor 10. With a smaller side of 10 cm, 49.9
    // passes and 50 is refused, since nothing would be left between the margins.
    if (margin_mm < 0 || 2 * margin_mm >= 10 * smaller_cm)
        throw UserError("画布最小边距无效：四周边距不能占满画布，请减小边距或增大画布尺寸。");
    const Json& background = record["background"];
    if (!background.is_string() ||
        (background != "auto" && background != "white" && background != "custom"))
        throw UserError("画布背景模式无效");
    // The colour is checked even when the background is not "custom", so a bad one fails in every
    // mode.
    const Json& color = record["color"];
    if (!color.is_string() || !is_hex_color(color.get_ref<const std::string&>()))
        throw UserError("画布自定义颜色无效");
    return record;
}

CanvasPixels canvas_pixels(const Settings& settings)
{
    const Json canvas = clean_canvas(settings.canvas);
    const double dpi = settings.dpi;
    // Centimetres to pixels at 2.54 cm an inch: 10 cm at 300 dpi is 1181.1, so 1181.
    const int width = static_cast<int>(round_half_even(canvas["width_cm"].get<double>() * dpi / 2.54));
    const int height = static_cast<int>(round_half_even(canvas["height_cm"].get<double>() * dpi / 2.54));
    // The 1e-9 keeps a product that is whole up to rounding error from going one pixel up.
    const int margin = static_cast<int>(std::ceil(canvas["margin_mm"].get<double>() * dpi / 25.4 - 0.000000001));
    // Rounding can use up a canvas that passed in millimetres. At 10 dpi a side of 1 cm is 4
    // pixels and a margin of 4.9 mm is 2, which leaves 0.
    if (std::min(width, height) - 2 * margin < 1)
        throw UserError("画布像素尺寸不足，请增加尺寸或减小边距。");
    return {width, height, margin};
}

}  // namespace korvex::model
