/*
 * Feeds small JSON records to clean_state and compares the record that comes back, or the sentence
 * it refuses with, against literal expectations. Single tests parse a text or alter the valid
 * sample before cleaning it, while two long tables run the same step in a loop, one for refusals
 * and one for accepted members. The closing tests call the small predicates and constant tables
 * directly. No state passes from test to test, as each builds its own values.
 */
#include "app/model/design_state.h"
#include "platform/errors.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace korvex::model::design_state_test {
namespace {

Json parse(const std::string& text)
{
    return json_loads(text);
}

// A valid record to start from: two members numbered 1 and 3, one omission.
Json sample_state()
{
    return parse(R"({"mode": "similar",
        "members": [{"id": "a", "number": 1, "label": "外壳", "enabled": true},
                    {"id": "b", "number": 3}],
        "current": "b", "basic": "a", "representative_uid": "u1",
        "omissions": [{"member_id": "a", "view": "后视图", "reason": "与主视图对称"}],
        "gui_enabled": true})");
}

// The count is in characters, not bytes. The callers pass Chinese characters of three bytes each
// in UTF-8, so the label of 100 that is accepted below takes 300 bytes, and a limit measured in
// bytes would fail these tests. A count of zero gives an empty text.
std::string repeat(const std::string& piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

// Turns a refusal into a plain value that a table row can compare. The text "(accepted)" equals
// none of the sentences expected below, so a record that passes by mistake shows up as a mismatch.
std::string refusal(const Json& value)
{
    return testing::user_error_of([&] { clean_state(value); }, "(accepted)");
}

TEST(DesignState, DefaultRecordHasSevenEntriesInOrder)
{
    const Json state = default_state();
    // Comparing the dumped text instead of the value pins the order of the entries as well as
    // their contents.
    EXPECT_EQ(json_dumps(state), R"({"mode": "single", "members": [], "current": "", "basic": "", )"
                                 R"("representative_uid": "", "omissions": [], "gui_enabled": false})");
}

TEST(DesignState, EmptyAndForeignRecordsGiveTheDefault)
{
    EXPECT_EQ(clean_state(Json::object()), default_state());
    // Unknown entries are dropped, not refused, and absent ones are filled in. A record holding
    // nothing but unknown entries therefore ends up equal to the default.
    EXPECT_EQ(clean_state(parse(R"({"colour": "red", "version": 3})")), default_state());
    Json no_mode = sample_state();
    no_mode.erase("mode");
    EXPECT_EQ(clean_state(no_mode)["mode"], "single");
}

TEST(DesignState, CleanKeepsValidRecordAndNormalisesMembers)
{
    Json value = sample_state();
    // Unknown entries are planted at three places because they fare differently: the one at the
    // top level disappears, while those inside a member and inside an omission survive cleaning.
    value["extra"] = 1;
    value["members"][1]["note"] = "kept";
    value["omissions"][0]["source"] = "dialog";
    const Json cleaned = clean_state(value);
    // Member b goes in as id, number, note and comes out as id, number, label, enabled, note. The
    // filled-in defaults stand before the unknown entry, which the text comparison would reveal if
    // it changed.
    EXPECT_EQ(json_dumps(cleaned),
              R"({"mode": "similar", "members": [{"id": "a", "number": 1, "label": "外壳", "enabled": true}, )"
              R"({"id": "b", "number": 3, "label": "", "enabled": true, "note": "kept"}], "current": "b", )"
              R"("basic": "a", "representative_uid": "u1", "omissions": [{"member_id": "a", "view": "后视图", )"
              R"("reason": "与主视图对称", "source": "dialog"}], "gui_enabled": true})");
}

// Every refusal with its sentence; where two faults meet, the first check in order wins.
struct RefusalCase {
    const char* name;
    // This is an owning string because some rows are joined at run time from the repeated label or
    // reason, and a pointer to such a temporary would dangle.
    std::string json;
    const char* sentence;
};

// The checks run from mode to members to omissions. Within a member the id comes before the number
// and the number before the label. Within an omission the view comes first, then the member it
// names, then the length of the reason, then its control characters. Moving a check changes which
// sentence the user sees for a record with two faults.
TEST(DesignState, RefusalsAndTheirOrder)
{
    const std::string label101 = repeat("字", 101);
    const std::string reason601 = repeat("因", 601);
    // A number must be written as an integer: 1.0 and 1e0 are refused although they equal 1, and
    // so is true. A repeated id gets the same sentence as a repeated number, even with numbers 1
    // and 2. In first_bad_member_wins the first member has a bad label and the second a bad id;
    // the label sentence wins, so one member is checked in full before the next is looked at.
    const RefusalCase cases[] = {
        {"not_a_record_list", "[]", "设计分组数据无效"},
        {"not_a_record_text", R"("single")", "设计分组数据无效"},
        {"not_a_record_null", "null", "设计分组数据无效"},
        {"unknown_mode", R"({"mode": "group"})", "未知的设计分组方式"},
        {"mode_not_text", R"({"mode": 1})", "未知的设计分组方式"},
        {"mode_before_members", R"({"mode": "x", "members": [{"number": 0}]})", "未知的设计分组方式"},
        {"members_not_list", R"({"members": {"id": "a"}})", "设计分组数据无效"},
        {"omissions_not_list", R"({"omissions": "后视图"})", "设计分组数据无效"},
        {"member_not_record", R"({"members": ["a"]})", "分组标识无效"},
        {"member_without_id", R"({"members": [{"number": 1}]})", "分组标识无效"},
        {"member_empty_id", R"({"members": [{"id": "", "number": 1}]})", "分组标识无效"},
        {"member_numeric_id", R"({"members": [{"id": 7, "number": 1}]})", "分组标识无效"},
        {"id_before_number", R"({"members": [{"id": "", "number": 0}]})", "分组标识无效"},
        {"number_absent", R"({"members": [{"id": "a"}]})", "分组编号必须是正整数"},
        {"number_zero", R"({"members": [{"id": "a", "number": 0}]})", "分组编号必须是正整数"},
        {"number_negative", R"({"members": [{"id": "a", "number": -1}]})", "分组编号必须是正整数"},
        {"number_fraction", R"({"members": [{"id": "a", "number": 1.5}]})", "分组编号必须是正整数"},
        {"number_written_real", R"({"members": [{"id": "a", "number": 1.0}]})", "分组编号必须是正整数"},
        {"number_exponent", R"({"members": [{"id": "a", "number": 1e0}]})", "分组编号必须是正整数"},
        {"number_text", R"({"members": [{"id": "a", "number": "1"}]})", "分组编号必须是正整数"},
        {"number_true", R"({"members": [{"id": "a", "number": true}]})", "分组编号必须是正整数"},
        {"same_number", R"({"members": [{"id": "a", "number": 2}, {"id": "b", "number": 2}]})", "分组编号重复"},
        {"same_id", R"({"members": [{"id": "a", "number": 1}, {"id": "a", "number": 2}]})", "分组编号重复"},
        {"first_bad_member_wins",
         R"({"members": [{"id": "a", "number": 1, "label": ")" + label101 + R"("}, {"id": ""}]})",
         "分组名称过长或包含无效字符"},
        {"label_101", R"({"members": [{"id": "a", "number": 1, "label": ")" + label101 + R"("}]})",
         "分组名称过长或包含无效字符"},
        {"label_bell", R"({"members": [{"id": "a", "number": 1, "label": "外\u0007壳"}]})",
         "分组名称过长或包含无效字符"},
        {"number_before_label", R"({"members": [{"id": "a", "number": 0, "label": ")" + label101 + R"("}]})",
         "分组编号必须是正整数"},
        {"omission_not_record", R"({"omissions": ["后视图"]})", "省略视图类型无效"},
        {"omission_without_view", R"({"omissions": [{"reason": "x"}]})", "省略视图类型无效"},
        {"omission_side_view", R"({"omissions": [{"view": "侧视图"}]})", "省略视图类型无效"},
        {"omission_unknown_member", R"({"omissions": [{"member_id": "zz", "view": "后视图"}]})",
         "省略说明所属分组不存在"},
        {"view_before_member", R"({"omissions": [{"member_id": "zz", "view": "侧视图"}]})", "省略视图类型无效"},
        {"members_before_omissions",
         R"({"members": [{"id": "a", "number": -3}], "omissions": [{"view": "侧视图"}]})",
         "分组编号必须是正整数"},
        {"reason_601", R"({"omissions": [{"view": "后视图", "reason": ")" + reason601 + R"("}]})",
         "每条省略原因请控制在600字以内"},
        {"reason_control", R"({"omissions": [{"view": "后视图", "reason": "对\u000b称"}]})", "省略原因包含无效控制字符"},
        {"reason_length_before_control",
         R"({"omissions": [{"view": "后视图", "reason": "\u0001)" + reason601 + R"("}]})",
         "每条省略原因请控制在600字以内"},
        {"member_before_reason",
         R"({"omissions": [{"member_id": "q", "view": "后视图", "reason": ")" + reason601 + R"("}]})",
         "省略说明所属分组不存在"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Json value = parse(c.json);
        // A refusal must leave its input as it was, so a copy is kept to compare with afterwards.
        const Json before = value;
        EXPECT_EQ(refusal(value), c.sentence);
        EXPECT_EQ(value, before);
    }
}

struct AcceptCase {
    const char* name;
    // Holds one member object only; the loop wraps it into a record that has no other entry.
    std::string member_json;
    std::string label;
    bool enabled;
};

// An absent gate means enabled, but a gate stored as null means disabled. Otherwise the value is
// reduced to true or false by its content, not its meaning: 0 and empty values switch it off,
// while the text "no" and the number 2 switch it on.
TEST(DesignState, MemberLabelsAndGates)
{
    const std::string label100 = repeat("字", 100);
    // Labels are trimmed before they are measured. With a leading space and a trailing ideographic
    // space, label_100_in_spaces has 102 characters as stored but 100 after trimming, so it
    // passes. The unit separator is trimmed at the end of a label, while tab and line feed are
    // allowed inside. The large number is the greatest unsigned 64-bit value, so reading it as a
    // signed integer would turn it negative.
    const AcceptCase cases[] = {
        {"no_label_no_gate", R"({"id": "a", "number": 1})", "", true},
        {"label_100", R"({"id": "a", "number": 1, "label": ")" + label100 + R"("})", label100, true},
        {"label_100_in_spaces", R"({"id": "a", "number": 1, "label": " )" + label100 + R"(\u3000"})", label100, true},
        {"tab_and_line_break_inside", R"({"id": "a", "number": 1, "label": "外\t壳\n盖"})", "外\t壳\n盖", true},
        {"unit_separator_trimmed", R"({"id": "a", "number": 1, "label": "外壳\u001f"})", "外壳", true},
        {"numeric_label", R"({"id": "a", "number": 1, "label": 12})", "12", true},
        {"null_label", R"({"id": "a", "number": 1, "label": null})", "", true},
        {"gate_zero", R"({"id": "a", "number": 1, "enabled": 0})", "", false},
        {"gate_null", R"({"id": "a", "number": 1, "enabled": null})", "", false},
        {"gate_empty_text", R"({"id": "a", "number": 1, "enabled": ""})", "", false},
        {"gate_empty_list", R"({"id": "a", "number": 1, "enabled": []})", "", false},
        {"gate_empty_record", R"({"id": "a", "number": 1, "enabled": {}})", "", false},
        {"gate_false", R"({"id": "a", "number": 1, "enabled": false})", "", false},
        {"gate_text", R"({"id": "a", "number": 1, "enabled": "no"})", "", true},
        {"gate_two", R"({"id": "a", "number": 1, "enabled": 2})", "", true},
        {"large_number", R"({"id": "a", "number": 18446744073709551615})", "", true},
    };
    for (const AcceptCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Json cleaned = clean_state(parse(R"({"members": [)" + c.member_json + "]}"));
        const Json& m = cleaned["members"][0];
        EXPECT_EQ(m["label"], c.label);
        EXPECT_EQ(m["enabled"], c.enabled);
    }
}

TEST(DesignState, CurrentAndBasicMustNameMembers)
{
    Json value = sample_state();
    value["current"] = "gone";
    value["basic"] = "b";
    Json cleaned = clean_state(value);
    EXPECT_EQ(cleaned["current"], "");
    EXPECT_EQ(cleaned["basic"], "b");

    // The omissions must go together with the members: the sample's omission names member a, and
    // with no members left the record would be refused before current and basic could be examined.
    value["members"] = Json::array();
    value["omissions"] = Json::array();
    value["current"] = "a";
    value["basic"] = 5;
    cleaned = clean_state(value);
    EXPECT_EQ(cleaned["current"], "");
    EXPECT_EQ(cleaned["basic"], "");

    // Values without content are left as they were stored; any other value must name a member.
    value["current"] = nullptr;
    value["basic"] = false;
    cleaned = clean_state(value);
    EXPECT_TRUE(cleaned["current"].is_null());
    EXPECT_EQ(cleaned["basic"], false);
    // An empty list counts as content here, unlike null, false or 0. It names no member and so
    // becomes an empty text, whereas the 0 beside it is kept.
    value["current"] = Json::array();
    value["basic"] = 0;
    cleaned = clean_state(value);
    EXPECT_EQ(cleaned["current"], "");
    EXPECT_EQ(cleaned["basic"], 0);
}

TEST(DesignState, OmissionsPassWithoutMemberAndRepeatedTypes)
{
    const std::string reason600 = repeat("因", 600);
    // There are no members in this record, yet an absent, empty or null member_id is accepted, and
    // so is 后视图 appearing twice. The second reason has 603 characters as stored; trimming two
    // spaces and the line feed leaves exactly the 600 allowed.
    const Json cleaned = clean_state(parse(R"({"omissions": [
        {"view": "参考图"},
        {"member_id": "", "view": "后视图", "reason": "  )" + reason600 + R"(\n"},
        {"member_id": null, "view": "后视图", "reason": 3}]})"));
    const Json& omissions = cleaned["omissions"];
    ASSERT_EQ(omissions.size(), 3u);
    // A missing reason is filled in with an empty text, but a missing member_id is not added.
    EXPECT_EQ(json_dumps(omissions[0]), R"({"view": "参考图", "reason": ""})");
    EXPECT_EQ(omissions[1]["reason"], reason600);
    EXPECT_EQ(omissions[1]["member_id"], "");
    EXPECT_TRUE(omissions[2]["member_id"].is_null());
    EXPECT_EQ(omissions[2]["reason"], "3");
}

TEST(DesignState, RepresentativeAndGuiFlagAreTakenAsStored)
{
    // No view with this uid is needed, and the flag stays the number 1 instead of becoming true.
    const Json cleaned = clean_state(parse(R"({"representative_uid": "nowhere", "gui_enabled": 1})"));
    EXPECT_EQ(cleaned["representative_uid"], "nowhere");
    EXPECT_EQ(cleaned["gui_enabled"], 1);
}

TEST(DesignState, ResultSharesNothingWithInput)
{
    const Json value = sample_state();
    const Json before = value;
    Json cleaned = clean_state(value);
    // The changes reach into nested entries, since a copy of the outer record alone could still
    // share its inner lists with the input.
    cleaned["members"][0]["label"] = "changed";
    cleaned["members"].push_back(1);
    cleaned["omissions"].clear();
    EXPECT_EQ(value, before);
}

TEST(DesignState, FlagsAndReferences)
{
    for (const char* no : {"null", "false", "0", "0.0", R"("")", "[]", "{}"})
        EXPECT_FALSE(is_true(parse(no))) << no;
    for (const char* yes : {"true", "1", "-1", "0.5", R"(" ")", "[0]", R"({"a": 0})"})
        EXPECT_TRUE(is_true(parse(yes))) << yes;
    // Differs from is_true on the empty list and the empty record, which have content here but are
    // false there.
    for (const char* blank : {"null", "false", "0", "0.0", R"("")"})
        EXPECT_FALSE(has_content(parse(blank))) << blank;
    for (const char* set : {"[]", "{}", R"("a")", "2", "true"})
        EXPECT_TRUE(has_content(parse(set))) << set;
}

TEST(DesignState, Tables)
{
    EXPECT_EQ(MODES[0].key, "single");
    EXPECT_EQ(prefix_of_mode("component"), "组件");
    // The index matters: type_position is expected to give the same 7 for a 参考图 name, so
    // reordering the table reorders views.
    EXPECT_EQ(VIEW_TYPES[7], "参考图");
    EXPECT_TRUE(is_mode(Json("set")));
    EXPECT_FALSE(is_mode(Json("Set")));
    // An unknown mode is a ProgrammingError here, while clean_state reports the same word "group"
    // to the user as a fault in the data.
    EXPECT_THROW(prefix_of_mode("group"), ProgrammingError);
}

}  // namespace
}  // namespace korvex::model::design_state_test
