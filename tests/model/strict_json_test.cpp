#include "app/model/strict_json.h"
#include "platform/errors.h"

#include "tests/support/one_hash_keys.h"
#include "tests/support/hang_guard.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace korvex::model {
namespace {

std::string error_of(const Json& value)
{
    return testing::user_error_of([&] { json_dumps(value); }, "no error");
}

TEST(JsonDumps, RealsUseTheShortestRoundTripForm)
{
    // Expected forms are those of the JSON files earlier versions wrote (shortest repr, exponent outside 1e-4..1e16).
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1.0, "1.0"},       {0.5, "0.5"},       {100.0, "100.0"},
        {1e15, "1000000000000000.0"},           {1e16, "1e+16"},
        {1e22, "1e+22"},    {1e-05, "1e-05"},   {0.0001, "0.0001"},
        {2.5e-07, "2.5e-07"}, {-0.0, "-0.0"},   {0.1, "0.1"},
        {123.456, "123.456"}, {1.5e300, "1.5e+300"}, {5e-324, "5e-324"},
        {1234567890123456789.0, "1.2345678901234568e+18"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(json_dumps(Json(c.value)), c.text);
        EXPECT_EQ(json_loads(c.text).get<double>(), c.value);
    }
}

TEST(JsonDumps, OneLineAndIndentedForms)
{
    Json record = Json::object();
    record["a"] = Json::array({1, 2.5, nullptr, true});
    EXPECT_EQ(json_dumps(record), R"({"a": [1, 2.5, null, true]})");

    Json nested = json_loads(R"({"a": {"b": [1, {}], "c": []}})");
    EXPECT_EQ(json_dumps(nested, 2), "{\n  \"a\": {\n    \"b\": [\n      1,\n      {}\n    ],\n    \"c\": []\n  }\n}");
    EXPECT_EQ(json_dumps(Json::object()), "{}");
    EXPECT_EQ(json_dumps(Json::array()), "[]");
    EXPECT_EQ(json_dumps(Json::object(), 2), "{}");
}

TEST(JsonDumps, TextIsWrittenAsItselfWithJsonEscapes)
{
    EXPECT_EQ(json_dumps(Json("主视图")), "\"主视图\"");
    EXPECT_EQ(json_dumps(Json("a\"\\\x1f\x7f\n\t")), "\"a\\\"\\\\\\u001f\x7f\\n\\t\"");
    Json keyed = Json::object();
    keyed["名称"] = "外观附图项目";
    EXPECT_EQ(json_dumps(keyed), "{\"名称\": \"外观附图项目\"}");
}

TEST(JsonDumps, KeepsInsertionOrder)
{
    Json record = Json::object();
    record["zeta"] = 1;
    record["alpha"] = 2;
    record["mid"] = 3;
    EXPECT_EQ(json_dumps(record), R"({"zeta": 1, "alpha": 2, "mid": 3})");
}

TEST(JsonDumps, Failures)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(error_of(Json(nan)), "记录中存在非有限数值，无法保存");
    EXPECT_EQ(error_of(Json::object({{"a", Json::array({1, Json::array({inf})})}})), "记录中存在非有限数值，无法保存");
    EXPECT_EQ(error_of(Json::binary({1, 2, 3})), "不支持保存的数据类型：bytes");
    EXPECT_EQ(error_of(Json::object({{"icc", Json::binary({1})}})), "不支持保存的数据类型：bytes");
    // An EXIF rational with a zero denominator reads as NaN and ends the same way.
    EXPECT_EQ(rational_to_real(72, 1), 72.0);
    EXPECT_EQ(json_dumps(Json(rational_to_real(72, 1))), "72.0");
    EXPECT_EQ(error_of(Json(rational_to_real(1, 0))), "记录中存在非有限数值，无法保存");
    EXPECT_THROW(json_dumps(Json(std::string("\xff\xfe"))), ProgrammingError);
}

TEST(JsonReady, CopiesAndLeavesInputAlone)
{
    Json input = json_loads(R"({"list": [1, 2.0, "x"], "flag": false})");
    const Json before = input;
    Json ready = json_ready(input);
    EXPECT_EQ(ready, input);
    ready["list"].push_back(3);
    EXPECT_EQ(input, before);
    EXPECT_TRUE(ready["flag"].is_boolean());
}

TEST(JsonLoads, IntegersAndRealsStayDistinctThroughARoundTrip)
{
    Json record = Json::object();
    record["int"] = 1;
    record["real"] = 1.0;
    record["big"] = std::int64_t(1) << 60;
    const Json back = json_loads(json_dumps(record));
    EXPECT_EQ(back, record);
    EXPECT_TRUE(back["int"].is_number_integer());
    EXPECT_TRUE(back["real"].is_number_float());
    EXPECT_EQ(json_dumps(back), R"({"int": 1, "real": 1.0, "big": 1152921504606846976})");
    EXPECT_THROW(json_loads("{not json"), UserError);
}

TEST(JsonLoads, EveryBrokenTextIsAUserError)
{
    const std::string deep = std::string(60000, '[') + std::string(60000, ']');
    const std::string cases[] = {
        "{not json", "", "[1, 2", "\"\xff\xfe\"",
        // Out of the real range: the library's own range error must not escape.
        "1e309", "-1e309", R"({"meta": {"angle": 1e400}})",
        // Nesting that would recurse once per level while the value is built and copied.
        deep, std::string(100000, '{'), R"({"views": [{"meta": )" + deep + "}]}",
        // A NUL byte is no end of the text: what follows it is trailing data like any other.
        std::string("{\"a\": 1}\0garbage", 17), std::string("922\0" "387", 7), std::string("[1]\0", 4),
        std::string("{\"a\0\": 1}", 10),
    };
    for (const std::string& text : cases)
        EXPECT_EQ(testing::user_error_of([&] { json_loads(text); }), "记录内容不是有效的JSON，无法读取。")
            << text.substr(0, 40);
}

TEST(JsonLoads, RepeatedKeysKeepTheirFirstPlaceAndTakeTheLastValue)
{
    // The library's own reading is the reference, for small objects and for those past the plain search.
    for (const int members : {3, 40}) {
        std::string text = "{";
        for (int i = 0; i < members; ++i)
            text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
        text += R"("k1": "again", "k0": {"inner": [1, {"k1": 2, "k1": 3}]}, "last": null})";
        const Json read = json_loads(text);
        EXPECT_EQ(read, Json::parse(text)) << members;
        EXPECT_EQ(json_dumps(read), json_dumps(Json::parse(text))) << members;
        EXPECT_EQ(read.size(), std::size_t(members) + 1);
        EXPECT_EQ(read["k1"], "again");
        EXPECT_EQ(read["k0"]["inner"][1], Json::parse(R"({"k1": 3})"));
        EXPECT_EQ(read.begin().key(), "k0");
        EXPECT_EQ(std::prev(read.end()).key(), "last");
    }
}

TEST(JsonDumps, TextIsCheckedAsUtf8LikeTheLibrary)
{
    // Valid: every length, the last code point, the edges of the surrogates. Invalid: overlong forms, surrogates,
    // past U+10FFFF, stray or missing continuation bytes.
    const std::string cases[] = {
        "plain", "\xC2\x80", "主视图", "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF",
        "\xEE\x80\x80", "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF", "\xED\xA0\x80",
        "\xED\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF", "\x80", "a\xE4\xB8", "\xE4\xB8\x41",
        "\xF0\x90\x80", "\xC3\x28",
    };
    for (const std::string& text : cases) {
        bool library_accepts = true;
        try {
            (void)Json(text).dump();
        } catch (const nlohmann::json::type_error&) {
            library_accepts = false;
        }
        if (library_accepts) {
            EXPECT_NO_THROW(json_dumps(Json::object({{text, text}}))) << text;
        } else {
            EXPECT_THROW(json_dumps(Json::object({{"key", text}})), ProgrammingError) << text;
            EXPECT_THROW(json_dumps(Json::object({{text, 1}})), ProgrammingError) << text;
        }
    }
}

// Reading and writing take time in proportion to the text: objects of many members (an install manifest lists
// every file) were read in time growing with the square of their count, minutes for this one. The bound is far
// above the linear time (a second) and far below the old one.
TEST(JsonLoads, ObjectsOfManyMembersTakeLinearTime)
{
    std::string manifest = R"({"schema": 1, "files": {)";
    for (int i = 0; i < 300'000; ++i)
        manifest += (i ? ", " : "") + std::string("\"lib/part-") + std::to_string(i) + R"(.so": {"size": )" +
                    std::to_string(i) + "}";
    manifest += "}}";
    const auto started = std::chrono::steady_clock::now();
    const Json read = json_loads(manifest);
    EXPECT_EQ(read["files"].size(), 300'000u);
    EXPECT_EQ(read["files"]["lib/part-299999.so"]["size"], 299'999);
    EXPECT_EQ(json_loads(json_dumps(read, 2)), read);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::duration<double>(testing::HANG_SECONDS)) << "hang guard";
}

// A repeated key is found without the keys' hashes, which a file can choose: 100,000 keys of one hash took 36 s,
// five billion comparisons. The reader's work is weighed by its count of key comparisons: a sort's n log n.
TEST(JsonLoads, KeysOfOneHashTakeLinearTime)
{
    const std::vector<std::string> keys = testing::keys_of_one_hash(100'000);
    const std::hash<std::string> hash;
    EXPECT_EQ(hash(keys[0]), hash(keys[99'999]));
    // Written as text: building the record by key would search its members as the old reader did.
    std::string text = "{";
    for (std::size_t i = 0; i < keys.size(); ++i)
        text += json_dumps(Json(keys[i])) + ": " + (i == 7 ? std::string("\"again\"") : std::to_string(i)) + ", ";
    text.resize(text.size() - 2);
    text += "}";
    const std::uint64_t bound = 2 * keys.size() * std::bit_width(keys.size());
    std::uint64_t compared = 0;
    const Json read = detail::json_loads_counted(text, compared);
    EXPECT_LT(compared, bound);
    ASSERT_EQ(read.size(), keys.size());
    EXPECT_EQ(read[keys[7]], "again");
    EXPECT_EQ(read.begin().key(), keys[0]);
    // The same keys repeated: each keeps its first place and takes the last value.
    std::string twice = text.substr(0, text.size() - 1);  // without its closing brace
    for (std::size_t i = 0; i < keys.size(); i += 1000)
        twice += ", " + json_dumps(Json(keys[i])) + ": -1";
    compared = 0;
    const Json merged = detail::json_loads_counted(twice + "}", compared);
    EXPECT_LT(compared, bound);
    ASSERT_EQ(merged.size(), keys.size());
    EXPECT_EQ(merged[keys[1000]], -1);
    EXPECT_EQ(merged[keys[1001]], 1001);
    EXPECT_EQ(std::next(merged.begin(), 1000).key(), keys[1000]);
}

// A long text is written once: the writer copied the whole record first, and each text once more to check it.
TEST(JsonDumps, ALongTextIsNotCopiedToBeWritten)
{
    constexpr std::size_t MIB = 1 << 20;
    const Json titled = Json::object({{"version", 1}, {"title", std::string(128 * MIB, 'x')}});
    if (!testing::reset_peak_memory() || testing::peak_memory_kib() < 0)
        GTEST_SKIP() << "no peak memory to read";
    const std::int64_t before = testing::peak_memory_kib();
    const std::string text = json_dumps(titled);
    // The text itself, up to twice while it grows; three more copies before.
    EXPECT_LT(testing::peak_memory_kib() - before, std::int64_t(300 * MIB / 1024));
    EXPECT_EQ(text.size(), 128 * MIB + 27);
}

std::string nested_text(int depth, const std::string& inner = "1")
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += i % 2 ? "{\"k\": " : "[";
    text += inner;
    for (int i = depth - 1; i >= 0; --i)
        text += i % 2 ? "}" : "]";
    return text;
}

TEST(JsonDepth, ReaderAndWriterShareOneBound)
{
    // Whatever reads back also writes back.
    const Json deepest = json_loads(nested_text(MAX_JSON_DEPTH));
    EXPECT_EQ(json_loads(json_dumps(deepest, 1)), deepest);
    EXPECT_THROW(json_loads(nested_text(MAX_JSON_DEPTH + 1)), UserError);
    EXPECT_EQ(error_of(Json::array({deepest})), "记录嵌套过深，无法保存");
    EXPECT_EQ(error_of(Json::object({{"a", deepest}})), "记录嵌套过深，无法保存");
    // Brackets inside strings, after an escaped quote too, are text and do not count.
    const std::string brackets(2 * MAX_JSON_DEPTH, '[');
    const Json text = json_loads(nested_text(MAX_JSON_DEPTH - 1, "[\"\\\"" + brackets + "\"]"));
    EXPECT_EQ(json_loads(json_dumps(text)), text);
    EXPECT_NE(json_dumps(text).find("\\\"" + brackets + "\""), std::string::npos);
}

}  // namespace
}  // namespace korvex::model

namespace korvex::model {
namespace {

TEST(JsonCanonical, SortedKeysWithoutBlanks)
{
    const struct {
        Json value;
        const char* text;
    } cases[] = {
        {Json{{"b", 1}, {"a", Json::array({2.5, nullptr, true})}}, R"({"a":[2.5,null,true],"b":1})"},
        // Keys by code point: "Z" < "a" < "é" < "主"; nested objects sorted too.
        {Json{{"主", 1}, {"é", 2}, {"a", Json{{"y", 1}, {"x", 1.0}}}, {"Z", "水\n\u0001"}},
         "{\"Z\":\"水\\n\\u0001\",\"a\":{\"x\":1.0,\"y\":1},\"é\":2,\"主\":1}"},
        {Json::array({1e-05, 1e15, 1e16}), "[1e-05,1000000000000000.0,1e+16]"},
        {Json::object(), "{}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_canonical(c.value), c.text);
    EXPECT_EQ(testing::user_error_of([] { json_canonical(Json{{"f", std::nan("")}}); }),
              "记录中存在非有限数值，无法保存");
}

}  // namespace
}  // namespace korvex::model
