/*
 * Checks how the brief's raw record is turned into a complete one: missing keys get defaults,
 * values become trimmed text, unknown keys go, and overlong or unprintable text is refused.
 * Everything runs through clean_brief, which returns a new record. Refusals are compared by their
 * full text, so the tests also fix which of several faults is reported.
 */
#include "app/model/brief.h"

#include "platform/errors.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace korvex::model::brief_test {
namespace {

// Counts units, not bytes: a unit may be a character of several bytes, such as "名".
std::string repeat(const std::string& unit, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += unit;
    return text;
}

std::string user_message(const Json& data)
{
    // The second argument is the answer when nothing is thrown, which lets accepted and refused
    // inputs share one table.
    return testing::user_error_of([&] { clean_brief(data); }, "(accepted)");
}

TEST(Brief, DefaultsInTableOrder)
{
    const Json brief = default_brief();
    std::vector<std::string> keys;
    for (const auto& item : brief.items())
        keys.push_back(item.key());
    // The order is part of the contract, since the keys are collected as the record iterates and
    // are not sorted.
    EXPECT_EQ(keys, (std::vector<std::string>{"product_name", "design_points", "use", "representative",
                                              "set_description", "components", "change_state", "reference_note",
                                              "other", "gui_use", "gui_region", "gui_interaction", "gui_states"}));
    EXPECT_EQ(brief["design_points"], "形状");
    EXPECT_EQ(brief["representative"], "立体图");
    EXPECT_EQ(brief["other"], "");
    EXPECT_EQ(clean_brief(Json::object()), brief);
}

TEST(Brief, CleansValues)
{
    // U+3000 twice, a, space, tab, LF, two spaces, b, U+3000: trimmed, inner run collapsed.
    const Json cleaned = clean_brief({{"product_name", "\u3000\u3000a \t\n  b\u3000"},
                                      {"design_points", ""},
                                      {"use", nullptr},
                                      {"other", 12},
                                      {"gui_use", true},
                                      {"title", "dropped"}});
    EXPECT_EQ(cleaned["product_name"], "a b");
    EXPECT_EQ(cleaned["design_points"], "");  // explicitly empty stays empty
    // A null is present, so the default does not replace it; it becomes text, as numbers and
    // booleans do.
    EXPECT_EQ(cleaned["use"], "None");
    EXPECT_EQ(cleaned["other"], "12");
    EXPECT_EQ(cleaned["gui_use"], "True");
    EXPECT_FALSE(cleaned.contains("title"));
    // A vertical tab at the end is trimmed away as white space; between letters the same character
    // is refused.
    EXPECT_EQ(clean_brief({{"product_name", "名称\u000b"}})["product_name"], "名称");
}

TEST(Brief, Refusals)
{
    const std::string too_long_name = "简要说明“本外观设计产品的名称为”内容过长，请控制在80字以内。";
    struct Case {
        const char* name;
        Json data;
        std::string message;
    };
    // Limits count characters: 80 times "名" is 240 bytes in UTF-8 and passes. The spaced name
    // would shrink to 59 characters but is measured before that. When two fields are at fault, the
    // brief's own order decides, not the input's: product_name is reported although "use" comes
    // first in the data.
    const Case cases[] = {
        {"eighty_cjk_pass", {{"product_name", repeat("名", 80)}}, "(accepted)"},
        {"eighty_one_fails", {{"product_name", repeat("名", 81)}}, too_long_name},
        // 30 letters with runs of three spaces: 117 code points before collapsing.
        {"length_before_collapse", {{"product_name", "a" + repeat("   a", 29)}}, too_long_name},
        {"inner_vertical_tab", {{"product_name", "a\u000bb"}}, "简要说明包含无效控制字符。"},
        {"first_row_decides", {{"use", "x\u0001y"}, {"product_name", repeat("a", 81)}}, too_long_name},
        {"other_allows_2000", {{"other", repeat("a", 2000)}}, "(accepted)"},
        {"other_2001", {{"other", repeat("a", 2001)}}, "简要说明“其他说明”内容过长，请控制在2000字以内。"},
        {"extra_1201", {{"gui_states", repeat("a", 1201)}}, "简要说明“界面状态变化”内容过长，请控制在1200字以内。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(user_message(c.data), c.message);
    }
    // A record that is not an object is a caller's mistake, so it raises no message meant for the
    // user.
    EXPECT_THROW(clean_brief(Json::array()), ProgrammingError);
}

TEST(Brief, ArgumentUnchanged)
{
    const Json data = {{"product_name", "  a  "}};
    const Json copy = data;
    clean_brief(data);
    EXPECT_EQ(data, copy);
}

}  // namespace
}  // namespace korvex::model::brief_test
