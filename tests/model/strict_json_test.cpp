#include "app/model/strict_json.h"
#include "platform/errors.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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
    };
    for (const std::string& text : cases)
        EXPECT_EQ(testing::user_error_of([&] { json_loads(text); }), "记录内容不是有效的JSON，无法读取。")
            << text.substr(0, 40);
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
