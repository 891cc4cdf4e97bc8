#include "app/model/strict_json.h"

#include "platform/errors.h"
#include "platform/path_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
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

// Counts brackets outside strings; text that is not JSON anyway is left to the parser. A NUL byte, which JSON
// allows nowhere, is refused here: the parser would take it for the end of the text and ignore what follows.
void check_read_text(const std::string& text)
{
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0')
            throw UserError(NOT_JSON);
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

// Builds the tree from the parser's events in one pass. The library's own builder finds each new member by a
// search of the object's members so far, which makes an object of n members cost n² (a manifest of a million
// files never finished); here an object's members are gathered apart and moved into it once it ends. Repeated
// keys are found then, by sorting the members by key: a table of the keys' hashes let a file of keys chosen to
// share one hash cost n² again. A repeated key keeps its first place and takes the last value, as before.
class TreeBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    TreeBuilder(Json& root, std::uint64_t& compared) : m_root(root), m_compared(compared) {}

    bool null() { return place(Json(nullptr)) != nullptr; }
    bool boolean(bool value) { return place(Json(value)) != nullptr; }
    bool number_integer(number_integer_t value) { return place(Json(value)) != nullptr; }
    bool number_unsigned(number_unsigned_t value) { return place(Json(value)) != nullptr; }
    bool number_float(number_float_t value, const string_t&) { return place(Json(value)) != nullptr; }
    // The parser clears its buffer before the next token, so the text is taken rather than copied.
    bool string(string_t& value) { return place(Json(std::move(value))) != nullptr; }
    bool binary(binary_t&) { return false; }  // JSON text has none

    bool start_object(std::size_t)
    {
        m_open.push_back({place(Json::object()), {}});
        return true;
    }
    bool end_object()
    {
        Open& open = m_open.back();
        merge_repeated(open.members, m_compared);
        Members& members = open.value->get_ref<Json::object_t&>();
        members.reserve(open.members.size());
        for (auto& [name, value] : open.members)
            members.emplace_back(std::move(name), std::move(value));
        m_open.pop_back();
        return true;
    }
    bool start_array(std::size_t)
    {
        m_open.push_back({place(Json::array()), {}});
        return true;
    }
    bool end_array()
    {
        m_open.pop_back();
        return true;
    }

    bool key(string_t& name)
    {
        Open& open = m_open.back();
        open.members.emplace_back(std::move(name), nullptr);
        m_member = &open.members.back().second;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) { return false; }

private:
    // The object's member list itself: appending there skips the library's search for the key.
    using Members = Json::object_t::Container;
    using Gathered = std::vector<std::pair<std::string, Json>>;
    static constexpr std::size_t SEARCHED_MEMBERS = 16;  // up to this many, a plain search is quicker than a sort

    struct Open {
        Json* value;
        Gathered members;  // of an object, in the order read, repeated keys included, until it ends
    };

    // Gives the first member of each repeated key the last one's value and drops the others; `compared` counts
    // the comparisons of keys it takes.
    static void merge_repeated(Gathered& members, std::uint64_t& compared)
    {
        const std::size_t n = members.size();
        if (n < 2)
            return;
        std::vector<char> dropped(n, 0);
        bool any = false;
        const auto merge = [&](std::size_t first, std::size_t later) {
            members[first].second = std::move(members[later].second);
            dropped[later] = 1;
            any = true;
        };
        if (n <= SEARCHED_MEMBERS) {
            for (std::size_t i = 1; i < n; ++i)
                for (std::size_t k = 0; k < i; ++k)
                    if (!dropped[k] && (++compared, members[k].first == members[i].first)) {
                        merge(k, i);
                        break;
                    }
        } else {
            std::vector<std::size_t> order(n);
            for (std::size_t i = 0; i < n; ++i)
                order[i] = i;
            // Equal keys stay in the order read, so each run starts at the first and ends at the last.
            std::stable_sort(order.begin(), order.end(),
                             [&](std::size_t a, std::size_t b) {
                                 ++compared;
                                 return members[a].first < members[b].first;
                             });
            for (std::size_t run = 0, next = 1; next <= n; ++next)
                if (next == n || (++compared, members[order[next]].first != members[order[run]].first)) {
                    if (next - run > 1)
                        merge(order[run], order[next - 1]);
                    for (std::size_t k = run + 1; k + 1 < next; ++k)
                        dropped[order[k]] = 1;
                    run = next;
                }
        }
        if (!any)
            return;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (!dropped[i]) {
                if (kept != i)  // a string moved onto itself is left empty
                    members[kept] = std::move(members[i]);
                ++kept;
            }
        members.resize(kept);
    }

    // Puts a value where the parser is: the whole text, the next item of a list, or the member just named.
    Json* place(Json&& value)
    {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Json& container = *m_open.back().value;
        if (container.is_array()) {
            Json::array_t& items = container.get_ref<Json::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        *m_member = std::move(value);
        return m_member;
    }

    Json& m_root;
    std::uint64_t& m_compared;
    std::vector<Open> m_open;  // the lists and objects being filled, innermost last
    Json* m_member = nullptr;  // the value of the member whose key came last
};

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
    std::size_t plain = 0;  // start of the bytes not yet written, which need no escape
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text, plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default: {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        }
        }
    }
    out.append(text, plain, text.size() - plain);
    out += '"';
}

// Checked in place: copying the text to let the library's writer check it doubled a long text.
bool is_utf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = platform::utf8_sequence(text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

void check_utf8(const std::string& text)
{
    // Text that is not UTF-8 would make a file that no JSON reader accepts back.
    if (!is_utf8(text))
        throw ProgrammingError("json_dumps: text is not UTF-8");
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
        bool first = true;
        const auto member = [&](const std::string& key, const Json& item) {
            if (!first)
                out += separator;
            if (indent)
                newline(level + 1);
            check_utf8(key);
            append_string(out, key);
            out += canonical ? ":" : ": ";
            append_value(out, item, indent, level + 1, canonical);
            first = false;
        };
        if (canonical) {
            std::vector<std::pair<const std::string*, const Json*>> members;
            for (auto it = value.begin(); it != value.end(); ++it)
                members.emplace_back(&it.key(), &it.value());
            std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
            for (const auto& [key, item] : members)
                member(*key, *item);
        } else {
            for (const auto& [key, item] : value.get_ref<const Json::object_t&>())
                member(key, item);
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

// Checks what json_ready promises without copying anything: finite numbers, plain kinds, bounded nesting.
void check_ready(const Json& value, int depth)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::string:
    case Json::value_t::boolean:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return;
    case Json::value_t::number_float:
        check_real(value.get<double>());
        return;
    case Json::value_t::array:
    case Json::value_t::object:
        check_write_depth(depth + 1);
        for (const Json& item : value)
            check_ready(item, depth + 1);
        return;
    default:
        throw UserError(std::string("不支持保存的数据类型：") + kind_name(value));
    }
}

}  // namespace

Json json_ready(const Json& value)
{
    check_ready(value, 0);
    return value;  // a copy of a checked tree is already plain
}

std::string json_dumps(const Json& value, std::optional<int> indent)
{
    if (indent && *indent < 0)
        throw ProgrammingError("json_dumps: negative indent " + std::to_string(*indent));
    check_ready(value, 0);
    std::string out;
    append_value(out, value, indent, 0);
    return out;
}

std::string json_canonical(const Json& value)
{
    check_ready(value, 0);
    std::string out;
    append_value(out, value, std::nullopt, 0, true);
    return out;
}

Json json_loads(const std::string& text)
{
    std::uint64_t compared = 0;
    return detail::json_loads_counted(text, compared);
}

Json detail::json_loads_counted(const std::string& text, std::uint64_t& key_comparisons)
{
    check_read_text(text);
    Json root;
    TreeBuilder builder(root, key_comparisons);
    bool parsed = false;
    try {
        parsed = Json::sax_parse(text, &builder);
    } catch (const nlohmann::json::exception&) {
        parsed = false;
    }
    if (!parsed)
        throw UserError(NOT_JSON);  // syntax, encoding, and numbers out of range (1e309)
    return root;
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
