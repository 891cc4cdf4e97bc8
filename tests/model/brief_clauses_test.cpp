/*
 * Checks the text of the design brief: how single sentences are closed, which record is exported,
 * and which numbered sentences the preview shows. Each test fills a Project with members, views,
 * design state and brief texts, then compares the result word for word. The further sentences are
 * tested on their own first, and then within the preview, where they continue the numbering after
 * the four fixed sentences. What appears depends on the design mode and on which members and views
 * are in use, so most cases change just one of these.
 */
#include "app/model/brief_clauses.h"

#include "app/model/project.h"
#include "platform/errors.h"
#include "tests/model/design_test_support.h"

#include <gtest/gtest.h>

namespace korvex::model::brief_clauses_test {
namespace {

using namespace design_testing;

using Sentences = std::vector<std::string>;

// Builds one entry of design_state["omissions"]. The single design uses an empty member_id; the
// other modes need the id of a member.
Json omission(const std::string& member_id, const std::string& view, const std::string& reason)
{
    return Json{{"member_id", member_id}, {"view", view}, {"reason", reason}};
}

TEST(BriefClauses, ClosingSentences)
{
    // A trailing run of ";", "；" and "。" is replaced by one "。". Only the very end counts: after
    // "对称。 " the last character is a space, so nothing is stripped and a second mark is added.
    const struct {
        const char* text;
        const char* closed;
    } cases[] = {
        {"", "。"}, {"对称", "对称。"}, {"对称。", "对称。"}, {"对称;；。", "对称。"}, {"对称。 ", "对称。 。"},
        {"a;b;", "a;b。"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(close_sentence(c.text), c.closed) << c.text;
}

TEST(BriefClauses, ExportBriefNamesTheRepresentativeView)
{
    Project project;
    set_members(project, "set", {make_member("a", 1), make_member("b", 2)});
    project.views = {make_view("立体图", "套件1", "a"), make_view("主视图", "套件2", "b")};
    project.brief["representative"] = "  不存在 ";
    project.brief["design_points"] = "形状\n\n 色彩";
    project.brief["unknown"] = "dropped";
    // Compared after the export, to show that cleaning and dropping keys happens on a copy and
    // leaves the project's own brief as it was.
    const Json stored = project.brief;

    Json record = export_brief(project);
    EXPECT_EQ(record["representative"], "不存在");  // nothing found: the cleaned stored text
    EXPECT_EQ(record["design_points"], "形状 色彩");
    EXPECT_FALSE(record.contains("unknown"));
    EXPECT_EQ(project.brief, stored);

    // A view chosen by uid wins over the stored text "不存在". In set mode its name carries the
    // member's prefix, giving "套件2主视图"; in single mode the prefix goes.
    project.design_state["representative_uid"] = project.views[1].uid;
    EXPECT_EQ(export_brief(project)["representative"], "套件2主视图");
    project.design_state["mode"] = "single";
    EXPECT_EQ(export_brief(project)["representative"], "主视图");

    project.design_state["representative_uid"] = "";
    project.brief.erase("representative");
    // With no uid, no stored text and an empty list of views to search, the brief's default name
    // remains.
    const std::vector<const View*> none;
    EXPECT_EQ(export_brief(project, none)["representative"], "立体图");
}

TEST(BriefClauses, BriefRefusalsPassThrough)
{
    Project project;
    // One character over the limit of 80. Both functions must let the refusal through with its
    // text unchanged.
    project.brief["product_name"] = std::string(81, 'x');
    const std::string sentence = "简要说明“本外观设计产品的名称为”内容过长，请控制在80字以内。";
    for (int call = 0; call < 2; ++call) {
        try {
            // The casts give both branches the type void, as the conditional operator needs here,
            // and discard the results. The next line is reached only if nothing was thrown.
            call == 0 ? (void)export_brief(project) : (void)preview_text(project);
            ADD_FAILURE() << "accepted";
        } catch (const UserError& error) {
            EXPECT_EQ(error.what(), sentence);
        }
    }
}

// The setup edits a new project, and the clauses are the complete expected list in order, so a
// surplus sentence fails the case as well.
struct ClauseCase {
    const char* name;
    std::function<void(Project&)> setup;
    Sentences clauses;
};

TEST(BriefClauses, FurtherSentences)
{
    const ClauseCase cases[] = {
        {"single_nothing", [](Project& p) { p.views = {make_view("主视图")}; }, {}},
        {"similar_basic",
         [](Project& p) {
             set_members(p, "similar", {make_member("a", 1), make_member("b", 2)});
             // The stored id "b" is written as the member's number, hence "设计2".
             p.design_state["basic"] = "b";
             p.views = {make_view("主视图", "", "a"), make_view("主视图", "", "b")};
         },
         {"指定设计2为基本设计。"}},
        {"similar_basic_disabled",
         [](Project& p) {
             // The basic design is still named by the state, but its member is switched off, so no
             // sentence refers to it.
             set_members(p, "similar", {make_member("a", 1), make_member("b", 2, "", false)});
             p.design_state["basic"] = "b";
             p.views = {make_view("主视图", "", "a"), make_view("主视图", "", "b")};
         },
         {}},
        {"similar_basic_without_views",
         [](Project& p) {
             set_members(p, "similar", {make_member("a", 1), make_member("b", 2)});
             p.design_state["basic"] = "b";
             // The only view of "b" is switched off. A basic design without a view in use gets no
             // sentence, even though its member is enabled.
             p.views = {make_view("主视图", "", "a"), make_view("主视图", "", "b", false)};
         },
         {}},
        {"set_labels",
         [](Project& p) {
             // Members are given out of order, but the sentence lists them by number. m3 has no
             // view in use and m4 has no label, so both are left out; the closing marks typed
             // after the labels are stripped before the parts are joined with "；".
             set_members(p, "set",
                         {make_member("m2", 2, "茶杯；"), make_member("m1", 1, "茶壶。"), make_member("m3", 3, "茶盘"),
                          make_member("m4", 4)});
             p.views = {make_view("主视图", "", "m1"), make_view("主视图", "", "m2"),
                        make_view("主视图", "", "m3", false), make_view("主视图", "", "m4")};
         },
         {"套件1为茶壶；套件2为茶杯。"}},
        {"component_without_labels",
         [](Project& p) {
             set_members(p, "component", {make_member("a", 1)});
             p.views = {make_view("主视图", "", "a")};
         },
         {}},
        {"single_omissions",
         [](Project& p) {
             // In single mode only entries without a member id count, so the one for "x"
             // disappears. The run of marks after the second reason shrinks to one "。".
             p.design_state["omissions"] = Json::array(
                 {omission("", "后视图", "与主视图对称"), omission("", "左视图", "与右视图对称;；。"),
                  omission("", "仰视图", ""), omission("x", "俯视图", "不计")});
         },
         {"后视图省略，与主视图对称。", "左视图省略，与右视图对称。", "仰视图省略，。"}},
        {"similar_omission_prefix",
         [](Project& p) {
             set_members(p, "similar", {make_member("a", 1)});
             p.design_state["basic"] = "a";
             // Here the rule is the reverse: the entry naming a member gets its prefix "设计1", and
             // the one without an id is dropped.
             p.design_state["omissions"] =
                 Json::array({omission("a", "仰视图", "仰视图无设计要点"), omission("", "后视图", "x")});
             p.views = {make_view("主视图", "", "a")};
         },
         {"指定设计1为基本设计。", "设计1仰视图省略，仰视图无设计要点。"}},
        {"component_skips_set_description",
         [](Project& p) {
             set_members(p, "component", {make_member("a", 1, "底座")});
             p.views = {make_view("主视图", "", "a")};
             // The set description belongs to the "set" mode and is ignored for components. The
             // text of "other" is only spaces, U+3000 among them, so it trims to nothing and gives
             // no sentence.
             p.brief["set_description"] = "成套出售";
             p.brief["components"] = "  可拆分；";
             p.brief["other"] = " \u3000 ";
         },
         {"组件1为底座。", "可拆分。"}},
        {"set_description_after_omissions",
         [](Project& p) {
             // The member has no label, so the list opens with the omission; the free texts follow
             // in a fixed order and each becomes a sentence of its own.
             set_members(p, "set", {make_member("a", 1)});
             p.design_state["omissions"] = Json::array({omission("a", "后视图", "对称")});
             p.views = {make_view("主视图", "", "a")};
             p.brief["set_description"] = "成套出售";
             p.brief["components"] = "可拆分";
             p.brief["change_state"] = "可折叠";
             p.brief["reference_note"] = "参考图为使用状态";
             p.brief["other"] = "无";
         },
         {"套件1后视图省略，对称。", "成套出售。", "可拆分。", "可折叠。", "参考图为使用状态。", "无。"}},
        {"gui_disabled",
         [](Project& p) {
             // Interface texts stay in the brief but give no sentences until gui_enabled is set.
             p.brief["gui_use"] = "设置温度";
             p.brief["gui_states"] = "点击后变色";
         },
         {}},
        {"gui_enabled_states_only",
         [](Project& p) {
             p.design_state["gui_enabled"] = true;
             // A blank region is skipped like a missing one, so the states sentence stands alone.
             p.brief["gui_region"] = "  ";
             p.brief["gui_states"] = "点击后变色。";
         },
         {"图形用户界面的变化状态：点击后变色。"}},
        {"gui_all_in_order",
         [](Project& p) {
             p.design_state["gui_enabled"] = true;
             // Filled in reverse on purpose of the check: the sentences still come out as use,
             // region, interaction and states.
             p.brief["gui_states"] = "d";
             p.brief["gui_interaction"] = "c";
             p.brief["gui_region"] = "b";
             p.brief["gui_use"] = "用于设置温度";
         },
         {"图形用户界面的用途：用于设置温度。", "图形用户界面在产品中的区域：b。", "图形用户界面的人机交互方式：c。",
          "图形用户界面的变化状态：d。"}},
    };
    for (const ClauseCase& c : cases) {
        SCOPED_TRACE(c.name);
        Project project;
        c.setup(project);
        EXPECT_EQ(extra_clauses(project), c.clauses);
    }
}

TEST(BriefClauses, PreviewOfNewProject)
{
    // The four fixed sentences appear even while the name and the use are empty. A blank line
    // separates them, with none after the last.
    const Project project;
    EXPECT_EQ(preview_text(project),
              "1.本外观设计产品的名称为：。\n\n2.本外观设计产品的设计要点：形状。\n\n"
              "3.本外观设计产品主要用于：。\n\n4.最能表明本外观设计设计要点的图片或照片：立体图。");
}

TEST(BriefClauses, PreviewNumbersFurtherSentences)
{
    Project project;
    // No representative_uid is set, so the default name "立体图" is looked up among the views and
    // comes out as "设计1立体图", although both designs have such a view. The further sentences go on
    // from number 5.
    set_members(project, "similar", {make_member("a", 1), make_member("b", 2)});
    project.design_state["basic"] = "a";
    project.views = {make_view("立体图", "", "a"), make_view("立体图", "", "b")};
    project.brief["product_name"] = "水杯；";
    project.brief["use"] = "饮水";
    project.brief["other"] = "颜色不作要求";
    EXPECT_EQ(preview_text(project),
              "1.本外观设计产品的名称为：水杯。\n\n2.本外观设计产品的设计要点：形状。\n\n"
              "3.本外观设计产品主要用于：饮水。\n\n4.最能表明本外观设计设计要点的图片或照片：设计1立体图。\n\n"
              "5.指定设计1为基本设计。\n\n6.颜色不作要求。");
}

}  // namespace
}  // namespace korvex::model::brief_clauses_test
