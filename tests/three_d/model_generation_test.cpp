/*
 * Checks how freshly drawn views are named, grouped and linked to their model, with hand-built
 * views instead of a real model read. Names in use at the destination come from destination_names
 * and go to free_isometric_name, which picks the next one. Separately, finish_generated_views
 * fills in the fields of new views in place.
 */
#include "app/model/project.h"
#include "app/three_d/model_generation.h"

#include <gtest/gtest.h>

namespace korvex::three_d {
namespace {

using model::Json;

model::View named(const char* name, const char* group, Json meta = Json::object())
{
    model::View view{.image = "x.png", .source = "m.step"};
    view.kind = "step";
    view.name = name;
    view.group = group;
    view.meta = std::move(meta);
    return view;
}

// The bare name counts as number one, so suffixes start at 2 and the lowest gap is filled.
TEST(IsometricName, FirstFreeNameNotACount)
{
    const struct {
        std::vector<std::string> taken;
        const char* name;
    } rows[] = {
        {{}, "立体图"},
        {{"主视图", "立体图2"}, "立体图"},
        {{"立体图", "立体图2"}, "立体图3"},
        {{"立体图", "立体图3"}, "立体图2"},  // a count would give a second 立体图3
        {{"立体图", "立体图2", "立体图3", "立体图4"}, "立体图5"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(free_isometric_name(row.taken), row.name);
}

class Destination : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so views set in one test never reach the next.
    ~Destination() override { std::filesystem::remove_all(project.work); }
    model::Project project;
};

TEST_F(Destination, GroupOrDesignMemberDecidesWhichNamesCount)
{
    project.views = {named("立体图", "A", Json{{"member_id", "m1"}}), named("立体图2", "B", Json{{"member_id", "m1"}}),
                     named("立体图", "B", Json{{"member_id", "m2"}}), named("主视图", "A")};
    EXPECT_EQ(destination_names(project, "A", std::nullopt), (std::vector<std::string>{"立体图", "主视图"}));
    // A member id overrides the group: the m1 view in B counts, while 主视图 in A, which has no
    // member id, drops out.
    EXPECT_EQ(destination_names(project, "A", Json("m1")), (std::vector<std::string>{"立体图", "立体图2"}));
    EXPECT_EQ(free_isometric_name(destination_names(project, "A", Json("m1"))), "立体图3");
    EXPECT_EQ(free_isometric_name(destination_names(project, "C", std::nullopt)), "立体图");
}

TEST_F(Destination, GeneratedViewsTakeTheSourceViewsGroupAndSourceOrTheModelStem)
{
    const Json record{{"front", Json::array({0.0, -1.0, 0.0})}};
    std::vector<model::View> fresh = {named("主视图", "x"), named("立体图", "x")};
    fresh[0].source = fresh[1].source = "/work/copy/part.step";

    auto imported = fresh;
    // With no source view the path only names the group, losing just its last extension; each view
    // keeps its own source.
    finish_generated_views(imported, record, "/home/u/models/chair.v2.step", nullptr);
    for (const model::View& view : imported) {
        EXPECT_EQ(view.group, "chair.v2");
        EXPECT_EQ(view.source, "/work/copy/part.step");
        EXPECT_TRUE(view.direction_confirmed);
        EXPECT_EQ(view.meta["editor_state"], record);
    }
    imported[0].meta["editor_state"]["front"] = 1;  // copies, not one shared record
    EXPECT_EQ(imported[1].meta["editor_state"], record);

    model::View source = named("立体图", "设计1");
    source.source = "/home/u/models/chair.step";
    auto again = fresh;
    // Here the path's stem, part, is ignored: group and source both come from the source view.
    finish_generated_views(again, record, "/work/copy/part.step", &source);
    EXPECT_EQ(again[0].group, "设计1");
    EXPECT_EQ(again[1].source, "/home/u/models/chair.step");
}

}  // namespace
}  // namespace korvex::three_d
