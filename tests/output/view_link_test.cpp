/*
 * Checks the functions that re-aim a group of part views: which directions may point up, how the
 * six roles are renamed and turned for a new front, and how a plan of such changes is refused,
 * computed and applied. The first tests call up_options and role_mapping directly; the RebasePlan
 * fixture builds a project with nine views so that rebase_plan and apply_rebase can be fed uids
 * and roles. Planning hands back entries, while applying also changes the views, adds one history
 * step and stores a record in each planned view.
 */
#include "app/output/view_link.h"

#include "app/model/project.h"
#include "platform/errors.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace korvex::output {
namespace {

using testing::user_error_of;

TEST(UpOptions, FourPerpendicularSidesInFixedOrder)
{
    // An empty name and a view name outside the six roles both give an empty list, not an error;
    // role_mapping refuses the same two values.
    EXPECT_TRUE(up_options("").empty());
    EXPECT_TRUE(up_options("立体图").empty());
    using Names = std::vector<std::string_view>;
    // The front itself and the side opposite it are left out: 主视图 also drops 后视图, leaving four.
    // Order counts as well, since vectors compare element by element.
    EXPECT_EQ(up_options("主视图"), (Names{"俯视图", "仰视图", "左视图", "右视图"}));
    EXPECT_EQ(up_options("右视图"), (Names{"俯视图", "仰视图", "后视图", "主视图"}));
    EXPECT_EQ(up_options("俯视图"), (Names{"后视图", "主视图", "左视图", "右视图"}));
}

struct MappingCase {
    const char* front;
    const char* up;
    std::array<RoleTurn, 6> expected;  // for the old roles 主 后 左 右 俯 仰
};
// Worked out on a die: which face ends where and how its picture must turn to stand upright.
const MappingCase MAPPING_CASES[] = {
    {"主视图", "俯视图", {{{"主视图", 0}, {"后视图", 0}, {"左视图", 0}, {"右视图", 0}, {"俯视图", 0}, {"仰视图", 0}}}},
    {"主视图", "仰视图",
     {{{"主视图", 180}, {"后视图", 180}, {"右视图", 180}, {"左视图", 180}, {"仰视图", 180}, {"俯视图", 180}}}},
    {"主视图", "左视图",
     {{{"主视图", -90}, {"后视图", 90}, {"俯视图", -90}, {"仰视图", -90}, {"右视图", -90}, {"左视图", -90}}}},
    {"左视图", "俯视图", {{{"右视图", 0}, {"左视图", 0}, {"主视图", 0}, {"后视图", 0}, {"俯视图", 90}, {"仰视图", -90}}}},
    {"俯视图", "后视图",
     {{{"仰视图", 0}, {"俯视图", 180}, {"左视图", -90}, {"右视图", 90}, {"主视图", 0}, {"后视图", 180}}}},
};

TEST(RoleMapping, NewNamesAndTurns)
{
    for (const MappingCase& c : MAPPING_CASES) {
        SCOPED_TRACE(std::string(c.front) + "/" + c.up);
        const std::array<RoleTurn, 6> mapping = role_mapping(c.front, c.up);
        // Results are indexed by the old role in ROLES order, and role holds the new name. In the
        // fourth case index 2, the old 左视图, must come back as 主视图 with no turn.
        for (std::size_t i = 0; i < 6; ++i) {
            SCOPED_TRACE(std::string(ROLES[i]));
            EXPECT_EQ(mapping[i].role, c.expected[i].role);
            EXPECT_EQ(mapping[i].rotation, c.expected[i].rotation);
        }
    }
}

TEST(RoleMapping, Refusals)
{
    EXPECT_EQ(user_error_of([] { role_mapping("", "俯视图"); }), "请先选择新主视图原来对应的视图类型。");
    EXPECT_EQ(user_error_of([] { role_mapping("立体图", "俯视图"); }), "请先选择新主视图原来对应的视图类型。");
    // The front, its opposite, an empty name and an unknown one all get the same message.
    for (const char* up : {"主视图", "后视图", "", "立体图"})
        EXPECT_EQ(user_error_of([up] { role_mapping("主视图", up); }), "新主视方向与上方必须选择不同的轴向。") << up;
}

class RebasePlan : public ::testing::Test {
protected:
    RebasePlan()
    {
        // The indices used below follow from this order: 0 to 5 are the six roles, 6 is the step
        // view, 7 the source-only page and 8 a 主视图 in another group.
        for (std::string_view role : ROLES)
            project.views.push_back(model::View{.name = std::string(role)});
        project.views.push_back(model::View{.name = "立体图", .kind = "step"});
        project.views.push_back(model::View{.name = "整页", .kind = "pdf", .meta = {{"source_only", true}}});
        project.views.push_back(model::View{.name = "主视图", .kind = "dxf", .group = "产品2"});
    }
    const std::string& uid(std::size_t i) const { return project.views.at(i).uid; }
    // Every picture of the group under its own name.
    Assignments own_names() const
    {
        Assignments a;
        for (std::size_t i = 0; i < ROLES.size(); ++i)
            a.emplace_back(uid(i), std::string(ROLES[i]));
        return a;
    }
    std::string refusal(const Assignments& a, const std::string& anchor, std::string_view up = "俯视图") const
    {
        return user_error_of([&] { rebase_plan(project.views, anchor, a, up); });
    }

    model::Project project;
};

TEST_F(RebasePlan, AnglesWrapIntoTheHalfOpenRange)
{
    struct AngleCase {
        double angle;
        const char* up;  // with 主视图 in front: 仰视图 turns by 180, 右视图 by 90
        double expected;
    };
    // Old angle plus turn is brought into the range from -180 up to but excluding 180. So 90 + 90
    // = 180 becomes -180, 170 + 90 = 260 becomes -100, and 12.5 + 90 = 102.5 stays.
    const AngleCase cases[] = {{0, "仰视图", -180}, {90, "右视图", -180}, {170, "右视图", -100}, {12.5, "右视图", 102.5}};
    for (const AngleCase& c : cases) {
        project.views[0].angle = c.angle;
        const std::vector<PlanEntry> plan = rebase_plan(project.views, uid(0), {{uid(0), "主视图"}}, c.up);
        ASSERT_EQ(plan.size(), 1u);
        EXPECT_EQ(plan[0].angle, c.expected) << c.angle << " " << c.up;
        EXPECT_EQ(plan[0].old_angle, c.angle);
    }
}

TEST_F(RebasePlan, FollowsTheAssignmentsAndSkipsViewsWithoutRole)
{
    // 左视图 becomes the front: the old front turns into the right view.
    const Assignments a{{uid(5), "仰视图"}, {uid(2), "左视图"}, {uid(0), "主视图"}, {uid(1), std::nullopt},
                        {uid(6), std::nullopt}, {uid(8), std::nullopt}};
    const std::vector<PlanEntry> plan = rebase_plan(project.views, uid(2), a, "俯视图");
    // Entries come in the order of the assignments, not of the views. 仰视图 keeps its name but turns
    // by -90, as in the 左视图/俯视图 row of MAPPING_CASES, so its angle goes from 0 to -90.
    const std::vector<PlanEntry> expected{
        {uid(5), "仰视图", "仰视图", "仰视图", -90, 0, -90},
        {uid(2), "左视图", "左视图", "主视图", 0, 0, 0},
        {uid(0), "主视图", "主视图", "右视图", 0, 0, 0},
    };
    EXPECT_EQ(plan, expected);
}

TEST_F(RebasePlan, RefusalsInCheckingOrder)
{
    const std::string anchor_message = "请选择一张已提取的DXF、PDF视图或照片。";
    const std::string group_message = "关联范围只能包含同一产品组内的二维视图。";
    EXPECT_EQ(refusal(own_names(), "missing"), anchor_message);
    EXPECT_EQ(refusal({{uid(6), "主视图"}}, uid(6)), anchor_message);  // a model render
    EXPECT_EQ(refusal({{uid(7), "主视图"}}, uid(7)), anchor_message);  // a source page
    EXPECT_EQ(refusal({{uid(0), std::nullopt}}, uid(0)), "请先选择新主视图原来对应的视图类型。");
    EXPECT_EQ(refusal(own_names(), uid(0), "后视图"), "新主视方向与上方必须选择不同的轴向。");

    // The list is valid up to its last entry, so the view from 产品2 is what gets refused. An
    // unknown uid such as "gone" below gives the same message.
    Assignments other_group = own_names();
    other_group.emplace_back(uid(8), "后视图");
    EXPECT_EQ(refusal(other_group, uid(0)), group_message);
    EXPECT_EQ(refusal({{uid(0), "主视图"}, {uid(6), "后视图"}}, uid(0)), group_message);
    EXPECT_EQ(refusal({{uid(0), "主视图"}, {uid(7), "后视图"}}, uid(0)), group_message);
    EXPECT_EQ(refusal({{uid(0), "主视图"}, {"gone", "后视图"}}, uid(0)), group_message);
    EXPECT_EQ(refusal({{uid(0), "主视图"}, {uid(1), "立体图"}}, uid(0)), "原视图类型无效。");
    // The first failing assignment decides, whatever would fail later.
    EXPECT_EQ(refusal({{uid(0), "主视图"}, {uid(2), "左视图"}, {uid(3), "左视图"}, {uid(8), "后视图"}}, uid(0)),
              "“左视图”重复：每个原视图类型请选择一张，其他版本可设为“不参与”。");
}

TEST_F(RebasePlan, ApplyingIsOneUndoStepWithARecordPerView)
{
    // Set beforehand so that the loop below can show both flags being cleared.
    project.views[3].confirmed = true;
    project.views[3].direction_confirmed = true;
    project.views[1].angle = 30;
    const std::vector<model::View> before = project.views;
    EXPECT_EQ(user_error_of([&] { apply_rebase(project, uid(0), own_names(), "后视图"); }),
              "新主视方向与上方必须选择不同的轴向。");
    EXPECT_TRUE(project.history.empty());

    const std::vector<PlanEntry> plan = apply_rebase(project, uid(0), own_names(), "仰视图");
    ASSERT_EQ(plan.size(), 6u);
    EXPECT_EQ(project.history.size(), 1u);
    // The undo step holds the views as they were before the call, with the angle 30 and the set
    // flags.
    EXPECT_EQ(project.history.back().views, before);
    const model::Json& first = project.views[0].meta["view_rebase"];
    for (std::size_t i = 0; i < 6; ++i) {
        const model::View& view = project.views[i];
        SCOPED_TRACE(view.uid);
        EXPECT_EQ(view.name, plan[i].name);
        EXPECT_EQ(view.angle, plan[i].angle);
        EXPECT_FALSE(view.confirmed);
        EXPECT_FALSE(view.direction_confirmed);
        const model::Json& record = view.meta["view_rebase"];
        std::vector<std::string> keys;
        for (const auto& [key, value] : record.items())
            keys.push_back(key);
        // These keys are not in alphabetical order, so the record has to keep the order of
        // insertion.
        EXPECT_EQ(keys, (std::vector<std::string>{"action", "anchor_uid", "up_role", "uid", "old_name", "old_role",
                                                  "name", "rotation", "old_angle", "angle"}));
        // One action value of 32 characters ties together the records of a single call.
        EXPECT_EQ(record["action"], first["action"]);
        EXPECT_EQ(record["anchor_uid"], uid(0));
        EXPECT_EQ(record["up_role"], "仰视图");
    }
    EXPECT_EQ(project.views[1].meta["view_rebase"]["old_angle"], 30);
    EXPECT_EQ(project.views[1].meta["view_rebase"]["angle"], -150);  // 30 + 180 wraps
    EXPECT_EQ(project.views[2].name, "右视图");
    EXPECT_EQ(project.views[6].meta, before[6].meta);  // views outside the plan keep everything
    EXPECT_EQ(first["action"].get<std::string>().size(), 32u);
}

}  // namespace
}  // namespace korvex::output
