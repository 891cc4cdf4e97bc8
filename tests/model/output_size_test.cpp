/*
 * Checks how output size settings are normalised, worded and stored per product group. A setting
 * is a JSON object with a mode and a factor; clean_size fills in defaults and refuses bad values,
 * and clean_sizes does so for a whole map. The last test follows one group through reading,
 * storing, a refused change and undo.
 */
#include "app/model/output_size.h"

#include "app/model/project.h"
#include "platform/errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvex::model::output_size_test {
namespace {

std::string outcome(const Json& value)
{
    try {
        // Comparing the dumped text also pins the key order and the factor's type: an integer 1
        // must come back as 1.0.
        return json_dumps(clean_size(value));
    } catch (const UserError& error) {
        return error.what();
    }
}

TEST(CleanSize, Cases)
{
    const std::string FACTOR = "整组放大倍数应为1～20倍";
    // The limits 1 and 20 are themselves allowed, and numeric text is accepted. NaN compares false
    // with both limits, so a test written as below 1 or above 20 would let it through. The mode is
    // checked before the factor: zoom with 50 reports the mode.
    const std::pair<Json, std::string> cases[] = {
        {Json(), R"({"mode": "original", "factor": 1.0})"},
        {Json::object(), R"({"mode": "original", "factor": 1.0})"},
        {{{"mode", "original"}}, R"({"mode": "original", "factor": 1.0})"},
        {{{"mode", "fit"}}, R"({"mode": "fit", "factor": 1.0})"},
        {{{"mode", "multiply"}, {"factor", 1}}, R"({"mode": "multiply", "factor": 1.0})"},
        {{{"factor", 20}}, R"({"mode": "original", "factor": 20.0})"},
        {{{"factor", "2.5"}, {"extra", true}}, R"({"mode": "original", "factor": 2.5})"},
        {{{"factor", 0.999}}, FACTOR},
        {{{"factor", 20.001}}, FACTOR},
        {{{"factor", "inf"}}, FACTOR},
        {{{"factor", "nan"}}, FACTOR},
        {{{"mode", "zoom"}, {"factor", 50}}, "未知的整组出图大小模式"},
        {{{"mode", 1}}, "未知的整组出图大小模式"},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(outcome(value), expected) << value.dump();
    EXPECT_THROW(clean_size({{"factor", "double"}}), ProgrammingError);
    EXPECT_THROW(clean_size(Json::array({1})), ProgrammingError);
}

TEST(CleanSizes, Mapping)
{
    EXPECT_EQ(clean_sizes(Json::object()), Json::object());
    const Json cleaned = clean_sizes({{"3", Json::object()}, {"产品1", {{"mode", "fit"}}}});
    EXPECT_EQ(json_dumps(cleaned), R"({"3": {"mode": "original", "factor": 1.0}, "产品1": {"mode": "fit", "factor": 1.0}})");
    // Null is refused here, although clean_size takes it as the default setting.
    for (const Json& bad : {Json::array(), Json()}) {
        try {
            clean_sizes(bad);
            ADD_FAILURE() << bad.dump();
        } catch (const UserError& error) {
            EXPECT_STREQ(error.what(), "整组出图大小记录无效");
        }
    }
    EXPECT_THROW(clean_sizes({{"a", {{"mode", "x"}}}}), UserError);
}

TEST(SizeLabel, Words)
{
    EXPECT_EQ(size_label({{"mode", "fit"}}), "自动适配输出上限");
    EXPECT_EQ(size_label(Json()), "原始出图大小");
    EXPECT_EQ(size_label({{"mode", "multiply"}, {"factor", 2.0}}), "整组放大 2 倍");
    EXPECT_EQ(size_label({{"mode", "multiply"}, {"factor", 1.5}}), "整组放大 1.5 倍");
    // The factor is shown with six significant digits and no trailing zeros.
    EXPECT_EQ(size_label({{"mode", "multiply"}, {"factor", 1.234567}}), "整组放大 1.23457 倍");
    EXPECT_THROW(size_label({{"mode", "other"}}), UserError);
}

TEST(DimensionsText, Format)
{
    // Without a resolution argument 300 dpi applies: 1500 / 300 × 25.4 = 127.00 mm.
    EXPECT_EQ(dimensions_text({1500, 1000}), "1500 × 1000 像素  |  127.00 × 84.67 mm");
    EXPECT_EQ(dimensions_text({1500, 1000}, 600), "1500 × 1000 像素  |  63.50 × 42.33 mm");
}

TEST(GroupSize, ReadAndStore)
{
    Project project;
    EXPECT_EQ(group_size(project, "产品1"), (Json{{"mode", "original"}, {"factor", 1.0}}));
    EXPECT_TRUE(project.output_sizes.empty());  // reading creates no entry

    set_group_size(project, "产品1", {{"mode", "fit"}}, false);
    EXPECT_TRUE(project.history.empty());
    EXPECT_EQ(group_size(project, "产品1")["mode"], "fit");

    set_group_size(project, "产品1", {{"mode", "multiply"}, {"factor", 3}});
    EXPECT_EQ(project.history.size(), 1u);
    // A refused setting must leave both the history and the stored factor 3 untouched, or the undo
    // below would not return to fit.
    EXPECT_THROW(set_group_size(project, "产品1", {{"factor", 30}}), UserError);
    EXPECT_EQ(project.history.size(), 1u);
    EXPECT_EQ(project.output_sizes["产品1"]["factor"], 3.0);

    project.undo();
    EXPECT_EQ(group_size(project, "产品1")["mode"], "fit");
    std::filesystem::remove_all(project.work);
}

}  // namespace
}  // namespace korvex::model::output_size_test
