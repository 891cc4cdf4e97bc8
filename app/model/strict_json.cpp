#include "app/model/strict_json.h"

#include "platform/errors.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace korvex::model {
namespace {

const char* const NOT_JSON = "记录内容不是有效的JSON，无法读取。";

const char* kind_name(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::binary:
        return "bytes";
    case Json::value_t::discarded:
        return "discarded";
    default:
        return value.type_name();
    }
}

void check_real(double value)
{
    if (!std::isfinite(value))
        throw UserError("记录中存在非有限数值，无法保存");
}

void check_write_depth(int depth)
{
    if (depth > MAX_JSON_DEPTH)
        throw UserError("记录嵌套过深，无法保存");
}

// Counts brackets outside strings; text that is not JSON anyway is left to the parser.
void check_read_depth(const std::string& text)
{
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_JSON_DEPTH)
                throw UserError(NOT_JSON);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

// Python's repr of a float: shortest digits that read back; fixed notation while -4 < exponent < 16.
void append_real(std::string& out, double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string text(buffer, result.ptr);  // "-1.2345e+02"
    const size_t e = text.find('e');
    std::string mantissa = text.substr(0, e);
    const int exponent = std::stoi(text.substr(e + 1));
    bool negative = false;
    if (!mantissa.empty() && mantissa[0] == '-') {
        negative = true;
        mantissa.erase(0, 1);
    }
    std::string digits;
    for (const char c : mantissa)
        if (c != '.')
            digits += c;
    const int point = exponent + 1;  // digits d1d2... stand for 0.d1d2... x 10^point
    if (negative)
        out += '-';
    if (point > -4 && point <= 16) {
        if (point <= 0) {
            out += "0.";
            out.append(size_t(-point), '0');
            out += digits;
        } else if (size_t(point) >= digits.size()) {
            out += digits;
            out.append(size_t(point) - digits.size(), '0');
            out += ".0";
        } else {
            out += digits.substr(0, size_t(point));
            out += '.';
            out += digits.substr(size_t(point));
        }
        return;
    }
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    char exponent_text[16];
    std::snprintf(exponent_text, sizeof exponent_text, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += exponent_text;
}

void append_string(std::string& out, const std::string& text)
{
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

void check_utf8(const std::string& text)
{
    // Text that is not UTF-8 would make a file that no JSON reader accepts back.
    try {
        (void)Json(text).dump();
    } catch (const nlohmann::json::type_error&) {
        throw ProgrammingError("json_dumps: text is not UTF-8");
    }
}

// `level` is the nesting depth of `value`'s container, which json_ready has already bounded. `canonical`: no
// blanks at all and the members of every object in key order (bytes of UTF-8, so code points).
void append_value(std::string& out, const Json& value, const std::optional<int>& indent, int level,
                  bool canonical = false)
{
    const char* separator = indent || canonical ? "," : ", ";
    auto newline = [&](int depth) {
        out += '\n';
        out.append(size_t(*indent) * size_t(depth), ' ');
    };
    switch (value.type()) {
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
    case Json::value_t::number_float: append_real(out, value.get<double>()); return;
    case Json::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        check_utf8(text);
        append_string(out, text);
        return;
    }
    case Json::value_t::array: {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const Json& item : value) {
            if (!first)
                out += separator;
            if (indent)
                newline(level + 1);
            append_value(out, item, indent, level + 1, canonical);
            first = false;
        }
        if (indent)
            newline(level);
        out += ']';
        return;
    }
    case Json::value_t::object: {
        if (value.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        std::vector<std::pair<const std::string*, const Json*>> members;
        for (auto it = value.begin(); it != value.end(); ++it)
            members.emplace_back(&it.key(), &it.value());
        if (canonical)
            std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
        bool first = true;
        for (const auto& [key, item] : members) {
            if (!first)
                out += separator;
            if (indent)
                newline(level + 1);
            check_utf8(*key);
            append_string(out, *key);
            out += canonical ? ":" : ": ";
            append_value(out, *item, indent, level + 1, canonical);
            first = false;
        }
        if (indent)
            newline(level);
        out += '}';
        return;
    }
    default:
        throw UserError(std::string("不支持保存的数据类型：") + kind_name(value));
    }
}

Json ready_at(const Json& value, int depth)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::string:
    case Json::value_t::boolean:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return value;
    case Json::value_t::number_float:
        check_real(value.get<double>());
        return value;
    case Json::value_t::array: {
        check_write_depth(depth + 1);
        Json result = Json::array();
        for (const Json& item : value)
            result.push_back(ready_at(item, depth + 1));
        return result;
    }
    case Json::value_t::object: {
        check_write_depth(depth + 1);
        Json result = Json::object();
        for (const auto& [key, item] : value.items())
            result[key] = ready_at(item, depth + 1);
        return result;
    }
    default:
        throw UserError(std::string("不支持保存的数据类型：") + kind_name(value));
    }
}

}  // namespace

Json json_ready(const Json& value)
{
    return ready_at(value, 0);
}

std::string json_dumps(const Json& value, std::optional<int> indent)
{
    if (indent && *indent < 0)
        throw ProgrammingError("json_dumps: negative indent " + std::to_string(*indent));
    const Json ready = json_ready(value);
    std::string out;
    append_value(out, ready, indent, 0);
    return out;
}

std::string json_canonical(const Json& value)
{
    const Json ready = json_ready(value);
    std::string out;
    append_value(out, ready, std::nullopt, 0, true);
    return out;
}

Json json_loads(const std::string& text)
{
    check_read_depth(text);
    try {
        return Json::parse(text);
    } catch (const nlohmann::json::exception&) {  // syntax, encoding, and numbers out of range (1e309)
        throw UserError(NOT_JSON);
    }
}

double rational_to_real(std::int64_t numerator, std::int64_t denominator)
{
    if (denominator == 0)
        return std::numeric_limits<double>::quiet_NaN();
    return double(numerator) / double(denominator);
}

std::optional<double> json_real(const Json& value)
{
    if (value.is_boolean())
        return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number())
        return value.get<double>();
    if (!value.is_string())
        return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    const auto is_blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_blank(text[begin]))
        ++begin;
    while (end > begin && is_blank(text[end - 1]))
        --end;
    // from_chars takes no leading plus sign; a second sign after it must still fail.
    if (begin < end && text[begin] == '+' && (end - begin == 1 || (text[begin + 1] != '-' && text[begin + 1] != '+')))
        ++begin;
    if (begin == end)
        return std::nullopt;
    double result = 0;
    const auto [ptr, error] = std::from_chars(text.data() + begin, text.data() + end, result);
    if (error == std::errc::result_out_of_range && ptr == text.data() + end) {
        // Too small reads as zero, too large as infinity (which the callers refuse), as float() does.
        const std::string_view digits(text.data() + begin, end - begin);
        const bool tiny = digits.find("e-") != std::string_view::npos || digits.find("E-") != std::string_view::npos;
        const double magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        return digits.front() == '-' ? -magnitude : magnitude;
    }
    if (error != std::errc() || ptr != text.data() + end)
        return std::nullopt;
    return result;
}

}  // namespace korvex::model
