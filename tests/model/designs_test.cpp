/*
 * Builds projects in memory and checks how views are tied to design members, sorted, named,
 * imported and switched on or off. The link under test has two halves: a view's meta holds a
 * member_id, and the project's design_state holds the member records, the mode and the current and
 * basic ids. Functions under test change project or views in place, so tests compare copies taken
 * before a call with the state after it. The groups follow that build-up: assignment comes first,
 * then order and names, and then imports, mode changes and gates, which rely on both halves.
 */
#include "app/model/designs.h"

#include "app/model/project.h"
#include "platform/errors.h"
#include "tests/model/design_test_support.h"

#include <gtest/gtest.h>

#include <regex>

namespace korvex::model::designs_test {
namespace {

using namespace design_testing;

std::string repeat(const std::string& piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

// Lists the group of every view in project order with repeats kept, so one comparison shows which
// view went where.
std::vector<std::string> groups_of(const Project& project)
{
    std::vector<std::string> groups;
    for (const View& view : project.views)
        groups.push_back(view.group);
    return groups;
}

// --- Members and assignment ---

TEST(DesignMembers, AddMemberNumbersNamesAndCurrent)
{
    Project project;
    Json& first = add_member(project, "  外壳 ");
    // The id is random, so only its form can be checked: exactly 32 lower-case hexadecimal digits,
    // as regex_match has to cover the whole text.
    EXPECT_TRUE(std::regex_match(first["id"].get<std::string>(), std::regex("[0-9a-f]{32}")));
    EXPECT_EQ(first["number"], 1);
    EXPECT_EQ(first["label"], "外壳");
    EXPECT_EQ(first["enabled"], true);
    // The id is copied by value because the push_back below may move the elements of the members
    // array, after which a reference into it could no longer be used.
    const Json first_id = first["id"];
    EXPECT_EQ(project.design_state["current"], first_id);
    EXPECT_EQ(project.design_state["basic"], first_id);

    project.design_state["members"].push_back(make_member("five", 5));
    // add_member trims and then cuts: 150 characters become 100. This is milder than clean_state,
    // which refuses a label of 101, and it means that a label made here always fits the limit
    // there.
    const Json second = add_member(project, "\u3000" + repeat("长", 150) + " ");
    EXPECT_EQ(second["number"], 6);  // gaps are not refilled
    EXPECT_EQ(second["label"], repeat("长", 100));
    // Each added member becomes the current one, but basic stays with the first.
    EXPECT_EQ(project.design_state["current"], second["id"]);
    EXPECT_EQ(project.design_state["basic"], first_id);
    EXPECT_EQ(project.design_state["members"].size(), 3u);
    EXPECT_EQ(project.design_state["members"].back(), second);
}

TEST(DesignMembers, LookupByIdAndNames)
{
    Project project;
    set_members(project, "similar", {make_member("a", 1, "外壳"), make_member("b", 3)});
    // Addresses are compared, so the lookup must hand out the stored record itself and not a copy
    // of it.
    EXPECT_EQ(member(project, "b"), &project.design_state["members"][1]);
    EXPECT_EQ(member(project, "gone"), nullptr);
    EXPECT_EQ(member(project, ""), nullptr);
    EXPECT_EQ(member(project, Json()), nullptr);
    // A member numbered 1 exists, but the lookup goes by id alone and a number never matches.
    EXPECT_EQ(member(project, 1), nullptr);

    // A record without entries must be named like a null pointer, that is, as ungrouped.
    const Json empty_record = Json::object();
    // The name is the prefix of the mode, the member's number and, if asked for, the label in
    // full-width parentheses. Member b has number 3 but stands second in the list, so 设计3 shows
    // that the stored number is used and not the position.
    const struct {
        const char* mode;
        const Json* m;
        bool with_label;
        const char* name;
    } cases[] = {
        {"similar", nullptr, true, "未分组"},
        {"similar", &empty_record, false, "未分组"},
        {"similar", member(project, "a"), false, "设计1"},
        {"similar", member(project, "a"), true, "设计1（外壳）"},
        {"similar", member(project, "b"), true, "设计3"},  // no parentheses without a label
        {"set", member(project, "b"), false, "套件3"},
        {"component", member(project, "a"), true, "组件1（外壳）"},
        {"single", member(project, "b"), false, "设计3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the mode is overwritten, so the member pointers taken when the table was built
        // still point at the stored records.
        project.design_state["mode"] = c.mode;
        EXPECT_EQ(member_name(project, c.m, c.with_label), c.name);
    }
}

// A prefix goes only if it is one of the mode prefixes with at least one digit and a view type
// follows. 立体图 and 参考图 must follow directly, while a name ending in 视图 may have other text before
// it, as long as there is some. That is why 设计1局部立体图 keeps its prefix.
TEST(DesignMembers, BaseNameRemovesPrefixOnlyBeforeViewTypes)
{
    const struct {
        const char* name;
        const char* base;
    } cases[] = {
        {"设计1主视图", "主视图"},
        {"设计12 主视图", "主视图"},
        {"设计1立体图", "立体图"},
        {"组件2参考图3", "参考图3"},
        {"套件3后视图（局部）", "后视图（局部）"},
        {"设计１主视图", "主视图"},  // full-width digit
        {"设计1 视图", " 视图"},     // the blank stays so that something precedes 视图
        {"设计1\n主视图", "主视图"},  // a line break is white space
        {"设计12视图", "2视图"},      // the digits give one back to reach 视图
        {"设计1局部立体图", "设计1局部立体图"},
        {"设计1X\n视图", "设计1X\n视图"},  // the look-ahead does not cross a line feed
        {"设计12", "设计12"},
        {"设计1视图", "设计1视图"},
        {"产品1主视图", "产品1主视图"},
        {"设计主视图", "设计主视图"},
        {"主视图", "主视图"},
        {"", ""},
    };
    // For 设计12视图, taking both digits leaves 视图 with nothing in front, so the 2 is given back and
    // 2视图 remains. 设计1视图 has no digit to spare, since one must stay with the prefix, and is
    // returned whole.
    for (const auto& c : cases)
        EXPECT_EQ(base_name(c.name), c.base) << c.name;
}

// Assignment writes four things to a view: its member id, its group (prefix and number without the
// label), its name without an old prefix, and, only if absent, the group it came from. That
// remembered group is what a later return to single mode restores.
TEST(DesignMembers, AssignRemembersFirstGroupAndRenames)
{
    Project project;
    set_members(project, "similar", {make_member("a", 1), make_member("b", 2, "盖", false)});
    project.design_state["current"] = "a";
    std::vector<View> views = {make_view("设计3主视图", "机身", "", false), make_view("主视图", "底座")};
    views[1].meta["ungrouped_name"] = "";  // present, so kept even though empty

    assign(project, std::span<View>(views), "a");
    EXPECT_EQ(views[0].meta["ungrouped_name"], "机身");
    EXPECT_EQ(views[0].meta["member_id"], "a");
    EXPECT_EQ(views[0].group, "设计1");
    EXPECT_EQ(views[0].name, "主视图");
    EXPECT_EQ(views[1].meta["ungrouped_name"], "");
    EXPECT_EQ(views[1].name, "主视图");

    // The mode is written directly instead of through set_mode, which would regroup the views
    // itself and hide what assign does.
    project.design_state["mode"] = "set";
    assign(project, std::span<View>(views), "b");
    // The second assignment finds the view in group 设计1. If it remembered that group, the original
    // 机身 would be lost.
    EXPECT_EQ(views[0].meta["ungrouped_name"], "机身");
    EXPECT_EQ(views[0].group, "套件2");
    EXPECT_FALSE(views[0].selected);  // flags, gates and current stay
    EXPECT_TRUE(views[1].selected);
    EXPECT_EQ(project.design_state["members"][1]["enabled"], false);
    EXPECT_EQ(project.design_state["current"], "a");

    project.design_state["mode"] = "component";
    // The same call also takes a list of pointers, for views that do not lie next to each other;
    // the views pointed at are changed in place.
    View* one[] = {&views[1]};
    assign(project, one, "a");
    EXPECT_EQ(views[1].group, "组件1");
}

TEST(DesignMembers, AssignToUnknownMemberChangesNothing)
{
    Project project;
    set_members(project, "similar", {make_member("a", 1)});
    std::vector<View> views = {make_view("设计1主视图", "机身")};
    const std::vector<View> before = views;
    // The member is looked up before a view is touched, so a failed assignment needs no undoing.
    try {
        assign(project, std::span<View>(views), "gone");
        FAIL() << "accepted";
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), "请先新增并选择分组");
    }
    EXPECT_EQ(views, before);
    std::vector<View> none;
    // The member is checked even when there is nothing to assign, so an empty list does not hide a
    // wrong id.
    EXPECT_THROW(assign(project, std::span<View>(none), "gone"), UserError);
    EXPECT_NO_THROW(assign(project, std::span<View>(none), "a"));
}

TEST(DesignMembers, MemberViewsInProjectOrderWhateverModeAndSelection)
{
    Project project;
    set_members(project, "single", {make_member("a", 1)});
    project.views = {make_view("主视图", "设计1", "a"), make_view("后视图"), make_view("左视图", "x", "a", false)};
    // A null member_id is the same as none. The third view is unselected and in a foreign group
    // but is still expected, because the member id alone decides.
    project.views[1].meta["member_id"] = Json();
    const std::vector<const View*> views = member_views(std::as_const(project), "a");
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0], &project.views[0]);
    EXPECT_EQ(views[1], &project.views[2]);
    EXPECT_TRUE(member_views(std::as_const(project), "b").empty());
}

// --- Order and display names ---

TEST(ViewOrder, TypePositions)
{
    // The position is the index of the view type, and 8 is for names that match none, which puts
    // them last. The type must start the name, after trimming and removal of a mode prefix, and
    // may be followed by digits, white space, parentheses, a hyphen or an underscore. A letter or
    // a long dash right after it breaks the match, so 主视图A gets 8.
    const struct {
        const char* name;
        int position;
    } cases[] = {
        {"主视图", 0}, {"主视图1", 0}, {"主视图 2", 0}, {"主视图（局部）", 0}, {"主视图(局部)", 0},
        {"主视图-放大", 0}, {"主视图_1", 0}, {"主视图３", 0}, {"主视图\t放大", 0},
        {"主视图A", 8}, {"局部主视图", 8}, {"主视图—放大", 8}, {"待核对视图", 8}, {"", 8},
        {"设计2后视图", 1}, {"左视图", 2}, {"右视图", 3}, {"俯视图", 4}, {"仰视图", 5},
        {" 立体图\u3000", 6}, {"参考图12", 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(type_position(c.name), c.position) << c.name;
}

TEST(ViewOrder, SingleModeSortsGroupsNaturally)
{
    Project project;
    project.views = {make_view("主视图", "产品10"), make_view("后视图", "产品2"), make_view("立体图", "产品1"),
                     make_view("主视图", "产品1")};
    // Numbers in group names are compared as numbers, giving 产品1, 产品2, 产品10, where plain text
    // order would put 产品10 before 产品2. Inside 产品1 the view type decides, so 主视图 precedes 立体图
    // although it was added later.
    const std::vector<const View*> order = ordered_views(project);
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0], &project.views[3]);
    EXPECT_EQ(order[1], &project.views[2]);
    EXPECT_EQ(order[2], &project.views[1]);
    EXPECT_EQ(order[3], &project.views[0]);
}

// Group names are compared piece by piece, with runs of digits as numbers and the rest as text.
// 产品2款3 comes before 产品10 because 2 is less than 10 and the remainder is then no longer looked at.
// The 20-digit and 21-digit numbers exceed 64 bits, so converting them to an integer type would
// break the order.
TEST(ViewOrder, NaturalGroupKeys)
{
    // Each row's groups are given in reverse and must come back in the listed order.
    const std::vector<std::vector<std::string>> rows = {
        {"", "10号", "A款"},                       // empty first, number piece before text piece
        {"产品9", "产品１０"},                      // full-width digits are a number
        {"产品99999999999999999999", "产品100000000000000000000"},  // no overflow
        {"a", "a1", "ab"},                         // a prefix sorts first; number before text
        {"B", "a"},                                // code points: B (66) before a (97)
        {"产品2款", "产品2款3", "产品10"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.back());
        Project project;
        // All views have the same type, so the group alone can move them. The reversed input makes
        // a sort that does nothing fail.
        for (auto group = row.rbegin(); group != row.rend(); ++group)
            project.views.push_back(make_view("主视图", *group));
        std::vector<std::string> sorted;
        for (const View* view : ordered_views(project))
            sorted.push_back(view->group);
        EXPECT_EQ(sorted, row);
    }
}

TEST(ViewOrder, EqualKeysKeepGivenOrder)
{
    Project project;
    project.views = {make_view("参考图2", "产品01"), make_view("主视图", "产品1"), make_view("参考图1", "产品1"),
                     make_view("后视图", "产品01")};
    // 产品01 and 产品1 have equal keys, so the view types are sorted across both groups. 参考图2 and 参考图1
    // are equal too, as the number after the type is not compared, and they stay in project order.
    EXPECT_EQ(names_of(ordered_views(project)), (std::vector<std::string>{"主视图", "后视图", "参考图2", "参考图1"}));

    // Given views are ordered without touching the given list or the project's.
    std::vector<const View*> given = {&project.views[2], &project.views[0]};
    // Here the given list has 参考图1 first, the opposite of the project. Ties follow the given list,
    // so the order does not change.
    const std::vector<const View*> sorted = ordered_views(project, given);
    EXPECT_EQ(sorted, given);
    given = {&project.views[3], &project.views[1]};
    EXPECT_EQ(names_of(ordered_views(project, given)),
              (std::vector<std::string>{"主视图", "后视图"}));
    EXPECT_EQ(project.views[0].name, "参考图2");
}

TEST(ViewOrder, MembersFirstByNumberThenGroups)
{
    Project project;
    set_members(project, "similar", {make_member("two", 2), make_member("one", 1)});
    project.views = {make_view("A", "产品1"), make_view("后视图", "设计2", "two"), make_view("B", "产品0", "deleted"),
                     make_view("左视图", "甲", "one"), make_view("主视图", "设计2", "two")};
    // Member one leads by its number although it is stored second. Member two's views follow,
    // sorted by type. The view whose member no longer exists ranks with those that have none, so B
    // in 产品0 comes before A in 产品1.
    EXPECT_EQ(names_of(ordered_views(project)), (std::vector<std::string>{"左视图", "主视图", "后视图", "B", "A"}));

    // In single mode member ids are ignored and groups decide.
    project.design_state["mode"] = "single";
    // Text pieces follow code points: 产 is U+4EA7, 甲 is U+7532 and 设 is U+8BBE, which puts 甲
    // between the 产品 groups and 设计2.
    EXPECT_EQ(names_of(ordered_views(project)), (std::vector<std::string>{"B", "A", "左视图", "主视图", "后视图"}));

    std::vector<View*> mutable_views = {&project.views[1], &project.views[2]};
    const std::vector<View*> sorted = ordered_views(project, mutable_views);
    EXPECT_EQ(sorted[0], &project.views[2]);
}

TEST(ViewOrder, DisplayNames)
{
    Project project;
    set_members(project, "set", {make_member("a", 3, "茶壶")});
    const View with_member = make_view("主视图", "套件3", "a");
    const View deleted_member = make_view("后视图", "产品1", "gone");
    const View without_member = make_view("左视图");
    // The name is put together from the member's number and the present mode, not from the view's
    // stored group. The group still says 套件3 when the mode changes to similar below, yet the name
    // becomes 设计3主视图.
    EXPECT_EQ(view_name(project, with_member), "套件3主视图");
    EXPECT_EQ(view_name(project, deleted_member), "未分组后视图");
    EXPECT_EQ(view_name(project, without_member), "未分组左视图");
    project.design_state["mode"] = "similar";
    EXPECT_EQ(view_name(project, with_member), "设计3主视图");
    project.design_state["mode"] = "single";
    EXPECT_EQ(view_name(project, with_member), "主视图");
}

// --- Import attachment ---

TEST(ImportAttachment, SingleModeOnlySetsBackgrounds)
{
    Project project;
    project.image_backgrounds = Json{{"image_background", "transparent"}};
    // The target "zz" has no member record. Single mode must ignore it without an error and leave
    // the name, with its prefix, as it is.
    std::vector<View> views = {make_view("设计1主视图", "产品1", "zz"), make_view("后视图", "机身")};
    views[1].kind = "step";
    views[1].meta["image_background"] = "black";
    // A preview background left over from earlier must be removed when the export background is
    // set.
    views[0].meta["preview_background"] = "red";
    attach_imports(project, views, "zz");
    EXPECT_EQ(views[0].meta["image_background"], "white");  // transparent never reaches an export
    EXPECT_FALSE(views[0].meta.contains("preview_background"));
    EXPECT_EQ(views[0].meta["member_id"], "zz");
    EXPECT_EQ(views[0].name, "设计1主视图");
    EXPECT_EQ(views[0].group, "产品1");
    EXPECT_EQ(views[1].meta["image_background"], "black");  // model views keep their own
    EXPECT_FALSE(views[1].meta.contains("member_id"));
}

TEST(ImportAttachment, MemberlessViewsJoinGivenOrCurrentMember)
{
    // An empty target falls back to the current member, which is two; a given target overrides it.
    for (const char* target : {"", "one"}) {
        SCOPED_TRACE(target);
        Project project;
        project.image_backgrounds = Json{{"image_background", "#A0b0C0"}};
        set_members(project, "similar", {make_member("one", 1), make_member("two", 2)});
        project.design_state["current"] = "two";
        // The first view already has a living member, so it keeps even its group 产品1, which does
        // not match that member's name. The third has an id that no member carries and is treated
        // like a view without one.
        std::vector<View> views = {make_view("主视图", "产品1", "one"), make_view("后视图", "水杯"),
                                   make_view("左视图", "水杯", "deleted")};
        attach_imports(project, views, target);
        const std::string joined = *target ? "one" : "two";
        const std::string group = *target ? "设计1" : "设计2";
        EXPECT_EQ(views[0].meta["member_id"], "one");
        EXPECT_EQ(views[0].group, "产品1");
        for (const View* view : {&views[1], &views[2]}) {
            EXPECT_EQ(view->meta["member_id"], joined);
            EXPECT_EQ(view->group, group);
            EXPECT_EQ(view->meta["ungrouped_name"], "水杯");
            // A custom colour is stored exactly as written, with its mixed case.
            EXPECT_EQ(view->meta["image_background"], "#A0b0C0");
        }
    }
}

// Backgrounds are set before a member is sought. With no members the second step throws, and the
// view keeps the white background but gets neither member nor group.
TEST(ImportAttachment, NoMemberToJoinFailsAfterBackgrounds)
{
    Project project;
    project.design_state["mode"] = "component";
    std::vector<View> views = {make_view("主视图")};
    try {
        attach_imports(project, views);
        FAIL() << "accepted";
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), "请先新增并选择分组");
    }
    EXPECT_EQ(views[0].meta["image_background"], "white");
    EXPECT_FALSE(views[0].meta.contains("member_id"));
    EXPECT_EQ(views[0].group, "产品1");
}

TEST(ImportAttachment, UnknownBackgroundFailsBeforeMembers)
{
    Project project;
    project.image_backgrounds = Json{{"image_background", "purple"}};
    set_members(project, "similar", {make_member("one", 1)});
    project.design_state["current"] = "one";
    std::vector<View> views = {make_view("主视图")};
    // A member to join is available, so the failure can only come from the background. Neither
    // step may leave a trace on the view.
    EXPECT_THROW(attach_imports(project, views), UserError);
    EXPECT_FALSE(views[0].meta.contains("member_id"));
    EXPECT_FALSE(views[0].meta.contains("image_background"));
}

// --- Grouping modes and member gates ---

Project three_views_in_two_groups()
{
    Project project;
    // The first name carries an old prefix so that entering a mode also has a name to tidy.
    project.views = {make_view("设计1主视图", "产品1"), make_view("后视图", "产品1"), make_view("主视图", "产品2")};
    return project;
}

TEST(GroupingModes, EnteringMultiMemberModeSortsGroupsIntoMembers)
{
    Project project = three_views_in_two_groups();
    // Two groups give two members, numbered in the order in which the groups appear. Each new
    // member becomes current in turn, so the second ends up current while the first stays basic.
    set_mode(project, "similar");
    const Json& members = project.design_state["members"];
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0]["number"], 1);
    EXPECT_EQ(members[1]["number"], 2);
    EXPECT_EQ(groups_of(project), (std::vector<std::string>{"设计1", "设计1", "设计2"}));
    EXPECT_EQ(project.views[0].name, "主视图");
    EXPECT_EQ(project.views[0].meta["member_id"], members[0]["id"]);
    EXPECT_EQ(project.views[2].meta["member_id"], members[1]["id"]);
    EXPECT_EQ(project.views[2].meta["ungrouped_name"], "产品2");
    EXPECT_EQ(project.design_state["current"], members[1]["id"]);
    EXPECT_EQ(project.design_state["basic"], members[0]["id"]);

    const Json state_before_single = project.design_state;
    set_mode(project, "single");
    EXPECT_EQ(groups_of(project), (std::vector<std::string>{"产品1", "产品1", "产品2"}));
    // Leaving for single mode restores the groups from the remembered names and changes nothing in
    // the state but the mode. Members and the views' member ids stay, so the links are ready for
    // the next switch.
    Json expected = state_before_single;
    expected["mode"] = "single";
    EXPECT_EQ(project.design_state, expected);
    EXPECT_EQ(project.views[2].meta["member_id"], members[1]["id"]);

    // The kept member ids are used again: no third member appears, and only the prefix of the
    // groups changes.
    set_mode(project, "set");
    EXPECT_EQ(project.design_state["members"].size(), 2u);
    EXPECT_EQ(groups_of(project), (std::vector<std::string>{"套件1", "套件1", "套件2"}));
}

TEST(GroupingModes, FreeMembersAreReusedBeforeNewOnes)
{
    Project project = three_views_in_two_groups();
    set_mode(project, "similar");
    set_mode(project, "single");
    // A view imported in single mode does not join its group-mates' member: its group goes to a free member.
    project.views.push_back(make_view("左视图", "产品1"));
    // The list is built as copies before set_members overwrites the stored one, so the two
    // existing records keep the ids that the views refer to.
    set_members(project, "single",
                {project.design_state["members"][0], project.design_state["members"][1], make_member("free", 7)});
    set_mode(project, "component");
    EXPECT_EQ(project.views[3].meta["member_id"], "free");
    EXPECT_EQ(project.views[3].group, "组件7");
    EXPECT_EQ(project.design_state["members"].size(), 3u);

    // All three members now have views, so the new view needs a fourth. It gets number 8, one
    // above the highest, 7, and not 4, and it becomes the current member.
    set_mode(project, "single");
    project.views.push_back(make_view("右视图", "产品1"));
    set_mode(project, "similar");
    EXPECT_EQ(project.design_state["members"].size(), 4u);
    EXPECT_EQ(project.views[4].group, "设计8");
    EXPECT_EQ(project.design_state["current"], project.views[4].meta["member_id"]);
}

TEST(GroupingModes, EmptyProjectGetsOneMember)
{
    for (const char* mode : {"similar", "set", "component"}) {
        Project project;
        // Without views there are no groups to turn into members, but one is made anyway so that
        // current and basic have something to name.
        set_mode(project, mode);
        const Json& members = project.design_state["members"];
        ASSERT_EQ(members.size(), 1u) << mode;
        EXPECT_EQ(members[0]["number"], 1);
        EXPECT_EQ(project.design_state["current"], members[0]["id"]);
        EXPECT_EQ(project.design_state["basic"], members[0]["id"]);
    }
    // With members already there, an invalid current is mended to the first of them.
    Project project;
    // The list starts with number 2, so the expected b shows that "first" means list order and not
    // the lowest number.
    set_members(project, "single", {make_member("b", 2), make_member("a", 1)});
    project.design_state["current"] = "gone";
    project.design_state["basic"] = "a";
    set_mode(project, "set");
    EXPECT_EQ(project.design_state["members"].size(), 2u);
    EXPECT_EQ(project.design_state["current"], "b");
}

TEST(GroupingModes, SameOrUnknownModeChangesNothing)
{
    Project project = three_views_in_two_groups();
    // The mode is set behind set_mode's back, leaving views without members. Asking for the same
    // mode must return at once; regrouping would be visible as new members.
    project.design_state["mode"] = "similar";
    const Json state = project.design_state;
    const std::vector<View> views = project.views;
    set_mode(project, "similar");
    EXPECT_EQ(project.design_state, state);
    EXPECT_EQ(project.views, views);
    for (const char* mode : {"Similar", "group", ""}) {
        try {
            set_mode(project, mode);
            FAIL() << "accepted " << mode;
        } catch (const UserError& error) {
            EXPECT_STREQ(error.what(), "未知的分组方式");
        }
    }
    EXPECT_EQ(project.design_state, state);
    EXPECT_EQ(project.views, views);
}

Project gated_project()
{
    Project project;
    // The member ids describe the cases: all views selected, one of three selected, gate off over
    // selected views, and two members without views, one enabled and one not.
    set_members(project, "set",
                {make_member("all", 1), make_member("part", 2), make_member("off", 3, "", false),
                 make_member("empty", 4), make_member("empty_off", 5, "", false)});
    project.views = {make_view("主视图", "套件1", "all"), make_view("主视图", "套件2", "part"),
                     make_view("后视图", "套件2", "part", false), make_view("左视图", "套件2", "part", false),
                     make_view("主视图", "套件3", "off"), make_view("后视图", "套件3", "off")};
    return project;
}

// The result is 2 for all, 1 for some and 0 for none. A closed gate outranks the views, so "off"
// gives 0 with both of its views selected. For a member without views the gate alone decides, and
// an unknown id gives 0.
TEST(MemberGates, TriStateSelection)
{
    const Project project = gated_project();
    const struct {
        const char* mid;
        int state;
    } cases[] = {{"all", 2}, {"part", 1}, {"off", 0}, {"empty", 2}, {"empty_off", 0}, {"gone", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(member_selection(project, c.mid), c.state) << c.mid;
}

TEST(MemberGates, SetMemberSelectedSetsGateAndViews)
{
    Project project = gated_project();
    set_member_selected(project, "part", false);
    EXPECT_EQ(project.design_state["members"][1]["enabled"], false);
    EXPECT_FALSE(project.views[1].selected);
    set_member_selected(project, "off", true);
    EXPECT_EQ(project.design_state["members"][2]["enabled"], true);
    EXPECT_TRUE(project.views[4].selected && project.views[5].selected);
    EXPECT_EQ(member_selection(project, "off"), 2);

    const Json state = project.design_state;
    // This view carries the unknown id and is selected. It must stay so, which shows that the
    // member is looked up before views are matched by id.
    project.views.push_back(make_view("右视图", "x", "gone"));
    const std::vector<View> views = project.views;
    set_member_selected(project, "gone", false);
    EXPECT_EQ(project.design_state, state);
    EXPECT_EQ(project.views, views);
}

TEST(MemberGates, SyncAndNormalize)
{
    Project project = gated_project();
    // Gives member "all" an open gate with no selected view, the mismatch that sync_member_enabled
    // has to settle further down.
    project.views[0].selected = false;

    project.design_state["mode"] = "single";
    const Json single_state = project.design_state;
    const std::vector<View> single_views = project.views;
    // In single mode members play no part, so both calls must leave these mismatches alone.
    sync_member_enabled(project);
    normalize_member_checks(project);
    EXPECT_EQ(project.design_state, single_state);
    EXPECT_EQ(project.views, single_views);

    project.design_state["mode"] = "set";
    // The two calls work in opposite directions: this one carries a closed gate down to the views,
    // while sync_member_enabled derives the gate from the views. Running this one first leaves
    // member 3 without a selected view, so the sync keeps it disabled.
    normalize_member_checks(project);  // disabled member 3's selected views are unselected
    EXPECT_FALSE(project.views[4].selected);
    EXPECT_FALSE(project.views[5].selected);
    EXPECT_EQ(project.design_state["members"][2]["enabled"], false);
    EXPECT_FALSE(project.views[0].selected);  // enabled members' views untouched
    EXPECT_TRUE(project.views[1].selected);

    sync_member_enabled(project);
    const Json& members = project.design_state["members"];
    EXPECT_EQ(members[0]["enabled"], false);  // all its views unselected
    // One selected view out of three is enough to keep a gate open.
    EXPECT_EQ(members[1]["enabled"], true);
    EXPECT_EQ(members[2]["enabled"], false);
    EXPECT_EQ(members[3]["enabled"], true);   // no views: keeps its flag
    EXPECT_EQ(members[4]["enabled"], false);

    const Json state = project.design_state;
    const std::vector<View> views = project.views;
    // A second run on settled data must change nothing, so repeated calls are harmless.
    sync_member_enabled(project);
    EXPECT_EQ(project.design_state, state);
    EXPECT_EQ(project.views, views);
}

TEST(MemberGates, NormalizeCarriesDisabledGateDown)
{
    Project project;
    set_members(project, "similar", {make_member("on", 1), make_member("off", 2, "", false)});
    project.views = {make_view("主视图", "设计2", "off"), make_view("后视图", "设计2", "off"),
                     make_view("主视图", "设计1", "on")};
    normalize_member_checks(project);
    EXPECT_FALSE(project.views[0].selected);
    EXPECT_FALSE(project.views[1].selected);
    EXPECT_TRUE(project.views[2].selected);
    EXPECT_EQ(project.design_state["members"][1]["enabled"], false);
    const Json state = project.design_state;
    // After the closed gate has reached the views, gate and views agree for both members, and
    // deriving the gates again gives the same state.
    sync_member_enabled(project);
    EXPECT_EQ(project.design_state, state);
}

}  // namespace
}  // namespace korvex::model::designs_test
