/*
 * Stored output-size records are turned into a known-good shape here, and the results are worded
 * for display. Reading, storing and labelling a group's record go through the same cleaning step,
 * so a bad mode or factor throws instead of reaching the project or a label. Cleaning builds a
 * fresh two-key record and leaves its input unchanged.
 */
#include "app/model/output_size.h"

#include "app/model/project.h"
#include "platform/errors.h"

#include <charconv>
#include <cmath>

namespace korvex::model {
namespace {

bool is_empty_value(const Json& value)
{
    if (value.is_null())
        return true;
    if (value.is_boolean())
        return !value.get<bool>();
    if (value.is_number())
        return value.get<double>() == 0;
    if (value.is_string())
        return value.get_ref<const std::string&>().empty();
    return (value.is_array() || value.is_object()) && value.empty();
}

// The text ends at result.ptr because to_chars writes no terminating zero. General format drops
// trailing zeros, so 2.0 at precision 6 gives "2"; fixed format keeps them.
std::string format_number(double value, std::chars_format format, int precision)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
    return std::string(buffer, result.ptr);
}

}  // namespace

Json clean_size(const Json& value)
{
    Json record = Json::object();
    // Null, false, 0, "", [] and {} all count as empty and leave the record without keys, so both
    // defaults below apply. A non-empty array or other scalar throws.
    if (!is_empty_value(value)) {
        if (!value.is_object())
            throw ProgrammingError(std::string("clean_size: expected a mapping, not ") + value.type_name());
        record = value;
    }
    const Json mode = record.value("mode", Json("original"));
    if (mode != "original" && mode != "multiply" && mode != "fit")
        throw UserError("未知的整组出图大小模式");
    const Json factor_value = record.value("factor", Json(1.0));
    const std::optional<double> factor = json_real(factor_value);
    if (!factor)
        throw ProgrammingError("clean_size: the factor is not a number: " + factor_value.dump());
    // The range holds for each mode, so an "original" record with factor 30 is refused too. NaN
    // passes both comparisons, hence the separate finite test.
    if (!std::isfinite(*factor) || *factor < 1 || *factor > 20)
        throw UserError("整组放大倍数应为1～20倍");
    return Json{{"mode", mode}, {"factor", *factor}};
}

Json clean_sizes(const Json& values)
{
    if (!values.is_object())
        throw UserError("整组出图大小记录无效");
    Json cleaned = Json::object();
    for (const auto& [group, value] : values.items())
        cleaned[group] = clean_size(value);
    return cleaned;
}

Json group_size(const Project& project, const std::string& group)
{
    if (project.output_sizes.is_object()) {
        if (const auto it = project.output_sizes.find(group); it != project.output_sizes.end())
            return clean_size(*it);
    }
    return clean_size();
}

void set_group_size(Project& project, const std::string& group, const Json& value, bool checkpoint)
{
    Json cleaned = clean_size(value);
    if (checkpoint)
        project.checkpoint();
    project.output_sizes[group] = std::move(cleaned);
}

std::string size_label(const Json& value)
{
    const Json size = clean_size(value);
    if (size["mode"] == "fit")
        return "自动适配输出上限";
    if (size["mode"] == "multiply")
        return "整组放大 " + format_number(size["factor"].get<double>(), std::chars_format::general, 6) + " 倍";
    return "原始出图大小";
}

std::string dimensions_text(std::pair<int, int> size, double dpi)
{
    const auto [width, height] = size;
    // Pixels over dpi give inches, and 25.4 mm make an inch: 1500 pixels at 300 dpi are 5 inches,
    // or 127.00 mm.
    return std::to_string(width) + " × " + std::to_string(height) + " 像素  |  " +
           format_number(width * 25.4 / dpi, std::chars_format::fixed, 2) + " × " +
           format_number(height * 25.4 / dpi, std::chars_format::fixed, 2) + " mm";
}

}  // namespace korvex::model
