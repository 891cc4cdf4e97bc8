/*
 * Checks what an export contains and which findings are reported about it. A table of small
 * projects runs through validation, which yields errors that block and warnings apart from them,
 * each compared as a full list in order. The later tests take the selection steps one at a time:
 * which views are included, in which order, which members and omissions take part, and which view
 * is the representative. Several functions accept either the project alone or an explicit list of
 * views, and a given list replaces the project's own selection. Results are pointers into the
 * project, so the tests compare addresses.
 */
#include "app/model/export_selection.h"

#include "app/model/project.h"
#include "tests/model/design_test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace korvex::model::export_selection_test {
namespace {

using namespace design_testing;

using Sentences = std::vector<std::string>;

const char* const UNASSIGNED_OMISSION = "有省略说明尚未指定所属分组，请在完整说明中选择对应分组。";
const char* const BASIC_MISSING = "基本设计未包含在本次导出中，请勾选其图片或重新指定基本设计。";
const char* const ONE_DESIGN = "本次仅导出一个设计，请核对是否仍需使用“多个相似设计”。";
const char* const CHOSEN_MISSING = "指定的代表视图未包含在本次导出中，请重新选择或勾选该图片。";
const char* const TEXT_UNMATCHED = "代表视图名称未匹配本次导出的图片，请核对。";

std::string duplicate(const std::string& display)
{
    return "视图名称重复：" + display + "，请取消勾选重复图片或修改视图类型。";
}

// Takes the bare view name. The memberless case below expects 主视图 here but 未分组主视图 in the duplicate
// sentence.
std::string unassigned(const std::string& name)
{
    return "“" + name + "”尚未指定所属分组。";
}

// A project whose short description is complete, so only the findings of each case show.
void fill_brief(Project& project)
{
    project.brief["product_name"] = "水杯";
    project.brief["use"] = "饮水";
    project.brief["design_points"] = "形状";
    // Cases that include no view of this name get the unmatched-text warning, unless a
    // representative is chosen by uid; this is why so many cases carry a 立体图.
    project.brief["representative"] = "立体图";
}

// An empty member_id means the record belongs to no member: that is the form used in single mode,
// and an error in the modes with members.
Json omission(const std::string& member_id, const std::string& view, const std::string& reason)
{
    return Json{{"member_id", member_id}, {"view", view}, {"reason", reason}};
}

struct ValidationCase {
    const char* name;
    std::function<void(Project&)> setup;
    Sentences errors;
    Sentences warnings;
};

TEST(ExportValidation, MessagesAndTheirOrder)
{
    // The first case sets no mode: two views of the same name are then accepted, whereas the modes
    // with members below report them.
    const ValidationCase cases[] = {
        {"single_complete",
         [](Project& p) { p.views = {make_view("主视图"), make_view("主视图"), make_view("立体图")}; },
         {},
         {}},
        {"set_repeated_display_name_reported_once",
         [](Project& p) {
             set_members(p, "set", {make_member("a", 1)});
             p.views = {make_view("主视图", "套件1", "a"), make_view("主视图", "套件1", "a"),
                        make_view("主视图", "套件1", "a"), make_view("立体图", "套件1", "a")};
         },
         {duplicate("套件1主视图")},
         {}},
        {"similar_memberless_repeats",
         [](Project& p) {
             // No members exist, so both views are unassigned, yet the sentence appears once
             // because repeated findings are merged. Without a design to count, the one-design
             // warning applies as well.
             p.design_state["mode"] = "similar";
             p.views = {make_view("主视图"), make_view("主视图")};
         },
         {unassigned("主视图"), duplicate("未分组主视图"), BASIC_MISSING},
         {ONE_DESIGN, TEXT_UNMATCHED}},
        {"similar_basic_empty",
         [](Project& p) {
             set_members(p, "similar", {make_member("a", 1), make_member("b", 2)});
             p.views = {make_view("主视图", "设计1", "a"), make_view("立体图", "设计1", "a"),
                        make_view("主视图", "设计2", "b")};
         },
         {BASIC_MISSING},
         {}},
        {"similar_basic_disabled",
         [](Project& p) {
             // Disabling a member takes its view out of the export, so the basic design is missing
             // although it is named. Designs b and c remain, which keeps the one-design warning
             // away.
             set_members(p, "similar", {make_member("a", 1, "", false), make_member("b", 2), make_member("c", 3)});
             p.design_state["basic"] = "a";
             p.views = {make_view("立体图", "设计1", "a"), make_view("立体图", "设计2", "b"),
                        make_view("主视图", "设计3", "c")};
         },
         {BASIC_MISSING},
         {}},
        {"similar_one_design",
         [](Project& p) {
             // The count goes by exported views, not by members: design b has its only view
             // unselected, so one design is left.
             set_members(p, "similar", {make_member("a", 1), make_member("b", 2)});
             p.design_state["basic"] = "a";
             p.views = {make_view("主视图", "设计1", "a"), make_view("立体图", "设计1", "a"),
                        make_view("主视图", "设计2", "b", false)};
         },
         {},
         {ONE_DESIGN}},
        {"similar_deleted_member_is_exported_and_reported",
         [](Project& p) {
             // A view whose member no longer exists is still exported and is reported as
             // unassigned. Its group name 设计9 plays no part in the sentence.
             set_members(p, "similar", {make_member("a", 1), make_member("b", 2)});
             p.design_state["basic"] = "a";
             p.views = {make_view("立体图", "设计1", "a"), make_view("主视图", "设计2", "b"),
                        make_view("后视图", "设计9", "gone")};
         },
         {unassigned("后视图")},
         {}},
        {"chosen_representative_missing_hides_text_warning",
         [](Project& p) {
             // The text would not match either, but a chosen uid takes its place, so only the
             // error about the choice appears.
             p.design_state["representative_uid"] = "nowhere";
             p.brief["representative"] = "不存在";
             p.views = {make_view("主视图")};
         },
         {CHOSEN_MISSING},
         {}},
        {"chosen_representative_present",
         [](Project& p) {
             // The views are set first because the uid is read from one of them. A uid that is
             // found also silences the text that matches nothing.
             p.views = {make_view("主视图")};
             p.design_state["representative_uid"] = p.views[0].uid;
             p.brief["representative"] = "不存在";
         },
         {},
         {}},
        {"blank_representative_text",
         [](Project& p) {
             // Text made of spaces gives two warnings, unmatched and not filled in. Truly empty
             // text, as in the blank entries case below, gives only the second.
             p.brief["representative"] = "   ";
             p.views = {make_view("立体图")};
         },
         {},
         {TEXT_UNMATCHED, "代表视图尚未填写。"}},
        {"single_omitted_view_still_exported",
         [](Project& p) {
             p.design_state["omissions"] = Json::array({omission("", "后视图", "")});
             p.views = {make_view("主视图"), make_view("后视图"), make_view("立体图")};
         },
         {"后视图已填写为省略，但该视图仍被勾选导出。", "请填写后视图的省略原因。"},
         {}},
        {"single_ignores_member_omissions",
         [](Project& p) {
             // Single mode skips records that name a member, so neither the blank reason nor the
             // exported view is reported.
             p.design_state["omissions"] = Json::array({omission("a", "后视图", "")});
             p.views = {make_view("后视图"), make_view("立体图")};
         },
         {},
         {}},
        {"omission_names_are_exact",
         [](Project& p) {
             // 主视图1 does not count as the omitted 主视图: names are compared whole, not by prefix.
             p.design_state["omissions"] = Json::array({omission("", "主视图", "对称")});
             p.views = {make_view("主视图1"), make_view("立体图")};
         },
         {},
         {}},
        {"repeated_omissions_reported_once",
         [](Project& p) {
             p.design_state["omissions"] =
                 Json::array({omission("", "后视图", ""), omission("", "后视图", "")});
             p.views = {make_view("立体图")};
         },
         {"请填写后视图的省略原因。"},
         {}},
        {"component_inactive_omissions",
         [](Project& p) {
             // Member b has no exported view, so its omission is inactive and the blank reason
             // goes unreported. The record without a member is reported even with a reason. One
             // exported component brings no one-design warning in this mode.
             set_members(p, "component", {make_member("a", 1), make_member("b", 2)});
             p.design_state["omissions"] =
                 Json::array({omission("b", "后视图", ""), omission("", "左视图", "对称")});
             p.views = {make_view("后视图", "组件1", "a"), make_view("立体图", "组件1", "a")};
         },
         {UNASSIGNED_OMISSION},
         {}},
        {"omission_concerns_its_member_only",
         [](Project& p) {
             // Both records omit 仰视图, but only design 1 exports it. Design 2's record has a reason
             // and no such view, so it stays silent. The representative text may name a view with
             // its design in front.
             set_members(p, "similar", {make_member("a", 1), make_member("b", 2)});
             p.design_state["basic"] = "a";
             p.design_state["omissions"] =
                 Json::array({omission("b", "仰视图", "无设计要点"), omission("a", "仰视图", "")});
             p.brief["representative"] = "设计1主视图";
             p.views = {make_view("主视图", "设计1", "a"), make_view("仰视图", "设计1", "a"),
                        make_view("主视图", "设计2", "b")};
         },
         {"设计1仰视图已填写为省略，但该视图仍被勾选导出。", "请填写设计1仰视图的省略原因。"},
         {}},
        {"blank_brief_entries",
         [](Project& p) {
             p.brief["product_name"] = "";
             // The ideographic space counts as blank like an ordinary one, and an erased entry
             // counts like an empty one.
             p.brief["use"] = " \u3000";
             p.brief.erase("design_points");
             p.brief["representative"] = "";
             p.views = {make_view("主视图")};
         },
         {},
         {"产品名称尚未填写。", "产品用途尚未填写。", "设计要点尚未填写。", "代表视图尚未填写。"}},
        {"every_check_in_order",
         [](Project& p) {
             set_members(p, "similar", {make_member("a", 1)});
             p.design_state["omissions"] =
                 Json::array({Json{{"view", "左视图"}, {"reason", "对称"}}, omission("a", "后视图", "")});
             // An unknown uid replaces the text check here too, so no unmatched-text warning joins
             // the list. The first omission lacks the member_id key altogether, which counts the
             // same as an empty one.
             p.design_state["representative_uid"] = "nowhere";
             p.brief["product_name"] = "";
             // Export order puts member views first, so the repeat is found before the memberless view.
             p.views = {make_view("主视图"), make_view("后视图", "设计1", "a"), make_view("后视图", "设计1", "a")};
         },
         {UNASSIGNED_OMISSION, duplicate("设计1后视图"), unassigned("主视图"), BASIC_MISSING, CHOSEN_MISSING,
          "设计1后视图已填写为省略，但该视图仍被勾选导出。", "请填写设计1后视图的省略原因。"},
         {ONE_DESIGN, "产品名称尚未填写。"}},
    };
    for (const ValidationCase& c : cases) {
        SCOPED_TRACE(c.name);
        Project project;
        fill_brief(project);
        c.setup(project);
        // Copied after setup to show that validation leaves the state alone. Reading a missing key
        // with a non-const operator[] would insert it and fail the comparison.
        const Json state = project.design_state;
        const Validation result = validation(project);
        EXPECT_EQ(result.errors, c.errors);
        EXPECT_EQ(result.warnings, c.warnings);
        EXPECT_EQ(project.design_state, state);
    }
}

TEST(ExportValidation, GivenViewsAreTakenAsGiven)
{
    Project project;
    fill_brief(project);
    project.views = {make_view("主视图"), make_view("主视图", "产品1", "", false)};
    // An explicit empty list means that nothing is exported; with no view to match, the
    // representative text still draws its warning.
    const std::vector<const View*> none;
    Validation result = validation(project, none);
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(result.warnings, Sentences{TEXT_UNMATCHED});

    // An unselected view handed over explicitly is checked all the same.
    set_members(project, "set", {make_member("a", 1)});
    // Membership comes from the meta entry. The sentence says 套件1, from the mode and the member's
    // number, although the second view was built with group 产品1.
    project.views[0].meta["member_id"] = "a";
    project.views[1].meta["member_id"] = "a";
    result = validation(project, pointers(project.views));
    EXPECT_EQ(result.errors, Sentences{duplicate("套件1主视图")});
    const std::vector<View*> mutable_views = {&project.views[1]};
    EXPECT_TRUE(validation(project, mutable_views).errors.empty());
}

TEST(ExportSelection, IncludedViews)
{
    Project project;
    // In this mode a disabled member excludes its views, while an unknown one does not. Single
    // mode ignores members, so only the view's own selection counts.
    set_members(project, "similar", {make_member("on", 1), make_member("off", 2, "", false)});
    const View on = make_view("主视图", "设计1", "on");
    const View off = make_view("主视图", "设计2", "off");
    const View gone = make_view("主视图", "设计3", "gone");
    const View unselected = make_view("主视图", "设计1", "on", false);
    EXPECT_TRUE(included(project, on));
    EXPECT_FALSE(included(project, off));
    EXPECT_TRUE(included(project, gone));
    EXPECT_FALSE(included(project, unselected));
    project.design_state["mode"] = "single";
    EXPECT_TRUE(included(project, off));
    EXPECT_FALSE(included(project, unselected));
}

TEST(ExportSelection, ExportViewsInViewOrder)
{
    Project project;
    project.views = {make_view("立体图", "产品2"), make_view("后视图", "产品1", "", false), make_view("主视图", "产品2"),
                     make_view("左视图", "产品1")};
    // Sorted by group first, then by view type: 左视图 of 产品1, then 主视图 and 立体图 of 产品2. The
    // unselected view is left out.
    const std::vector<const View*> views = export_views(project);
    ASSERT_EQ(views.size(), 3u);
    EXPECT_EQ(views[0], &project.views[3]);
    EXPECT_EQ(views[1], &project.views[2]);
    EXPECT_EQ(views[2], &project.views[0]);
    for (View& view : project.views)
        view.selected = false;
    EXPECT_TRUE(export_views(project).empty());
}

TEST(ExportSelection, EffectiveMembersByNumber)
{
    Project project;
    set_members(project, "set",
                {make_member("three", 3), make_member("one", 1), make_member("off", 2, "", false),
                 make_member("idle", 4)});
    project.views = {make_view("主视图", "", "three"), make_view("主视图", "", "one"), make_view("主视图", "", "off"),
                     make_view("主视图", "", "idle", false)};
    // The expected pointers refer to entries of this array, so it must not grow or be reassigned
    // while they are in use.
    const Json& members = project.design_state["members"];
    EXPECT_EQ(effective_members(project), (std::vector<const Json*>{&members[1], &members[0]}));
    // With a given list, idle counts despite its unselected view, but off stays out because it is
    // disabled. The result follows the numbers 3 and 4, not the order of the list.
    const std::vector<const View*> given = {&project.views[2], &project.views[3], &project.views[0]};
    EXPECT_EQ(effective_members(project, given), (std::vector<const Json*>{&members[0], &members[3]}));
}

TEST(ExportSelection, RepresentativePreference)
{
    Project project;
    set_members(project, "similar", {make_member("one", 1), make_member("two", 2)});
    project.views = {make_view("立体图", "设计1", "one"), make_view("立体图", "设计2", "two"),
                     make_view("主视图", "设计1", "one")};
    const std::vector<const View*> all = pointers(project.views);

    // The text is trimmed before matching. Two views then match, and the basic design decides
    // between them; with no basic design the first in the list wins.
    project.brief["representative"] = " 立体图 ";
    project.design_state["basic"] = "two";
    EXPECT_EQ(representative(project, all), &project.views[1]);
    project.design_state["basic"] = "";
    EXPECT_EQ(representative(project, all), &project.views[0]);
    project.brief["representative"] = "设计2立体图";
    EXPECT_EQ(representative(project, all), &project.views[1]);
    project.brief["representative"] = "后视图";
    EXPECT_EQ(representative(project, all), nullptr);

    // A chosen view decides alone: outside the searched views there is no representative at all.
    project.brief["representative"] = "立体图";
    // The chosen view is a 主视图 while the text says 立体图, so the uid overrides the text.
    project.design_state["representative_uid"] = project.views[2].uid;
    EXPECT_EQ(representative(project, all), &project.views[2]);
    const std::vector<const View*> without_chosen = {&project.views[0], &project.views[1]};
    EXPECT_EQ(representative(project, without_chosen), nullptr);
    // Without a list the search covers exported views only. Deselecting the chosen view leaves no
    // representative, even though two others match the text.
    project.views[2].selected = false;
    EXPECT_EQ(representative(project), nullptr);
}

TEST(ExportSelection, ActiveOmissionsAreTheProjectsRecords)
{
    Project project;
    set_members(project, "set", {make_member("a", 1), make_member("b", 2, "", false), make_member("c", 3)});
    project.design_state["omissions"] = Json::array({omission("c", "后视图", ""), omission("", "左视图", ""),
                                                     omission("b", "后视图", ""), omission("a", "仰视图", ""),
                                                     omission("gone", "仰视图", "")});
    project.views = {make_view("主视图", "", "a"), make_view("主视图", "", "b"), make_view("主视图", "", "c")};
    const Json& omissions = project.design_state["omissions"];
    // Active records keep their stored order, so member c comes before member a. Records of the
    // disabled member, of an unknown member and of no member drop out; single mode keeps just the
    // last kind.
    EXPECT_EQ(active_omissions(project), (std::vector<const Json*>{&omissions[0], &omissions[3]}));
    project.design_state["mode"] = "single";
    EXPECT_EQ(active_omissions(project), (std::vector<const Json*>{&omissions[1]}));
}

}  // namespace
}  // namespace korvex::model::export_selection_test
