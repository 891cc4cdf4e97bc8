// app/model/strict_json.h
// The one way our records become JSON text: numbers stay numbers (1 vs 1.0), non-ASCII is written as itself,
// and a non-finite number or an unsupported value is an error, never text.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace korvex::model {

using Json = nlohmann::ordered_json;

// Lists and objects nested deeper than this are refused by the reader and the writer alike: building, copying
// and writing a nested value recurses once per level. Our records nest a handful of levels.
inline constexpr int MAX_JSON_DEPTH = 256;

// A new tree of plain JSON values; fails with "记录中存在非有限数值，无法保存" for NaN or infinity, with
// "不支持保存的数据类型：" + kind for values JSON cannot hold (byte strings) and with "记录嵌套过深，无法保存"
// beyond MAX_JSON_DEPTH.
Json json_ready(const Json& value);

// JSON text of json_ready(value): one line with ", " and ": " separators, or with `indent` one entry per line.
//   {"a": [1, 2.5, null, true]}     reals in the shortest round-trip form: 1.0, 1e-05, 1e+16
std::string json_dumps(const Json& value, std::optional<int> indent = std::nullopt);

// The one text of a value for digests: json_dumps without any blank and with the members of every object in
// ascending key order (code points).  {"b": [1, 2.5], "a": "水"} -> {"a":"水","b":[1,2.5]}
std::string json_canonical(const Json& value);

// Parses JSON text; integers and reals stay distinct, so a saved record reads back equal. Text that is not
// JSON, a number out of the real range (1e309) or nesting beyond MAX_JSON_DEPTH fails with a UserError, checked
// before any value is built; callers that know what the text was may say it better.
Json json_loads(const std::string& text);

namespace detail {
// json_loads that also adds to `key_comparisons` the comparisons of keys it took to find repeated keys: the
// measure of the reader's work that tests weigh, whatever the machine's speed.
Json json_loads_counted(const std::string& text, std::uint64_t& key_comparisons);
}

// A stored value read as a real: numbers as they are, true/false as 1/0, text as a decimal literal with white
// space around it allowed ("12", " 2.5e1 ", "inf", "nan" — callers refuse non-finite values). No value for
// anything else (null, lists, objects, other text).
std::optional<double> json_real(const Json& value);

// An exact rational (EXIF resolution 72/1) as a real; a zero denominator gives NaN, which json_ready refuses.
double rational_to_real(std::int64_t numerator, std::int64_t denominator);

}  // namespace korvex::model
