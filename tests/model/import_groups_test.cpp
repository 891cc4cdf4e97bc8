/*
 * Runs assign_import_batch against small in-memory projects and checks both the group name it
 * returns and the group it writes into the incoming views. The first test drives the naming rules
 * from a table: the project's views supply the names in use, and the source paths decide which
 * rule applies. The other two fix which views may be renamed and what happens when there is
 * nothing to import.
 */
#include "app/model/import_groups.h"

#include "app/model/project.h"
#include "tests/model/design_test_support.h"

#include <gtest/gtest.h>

namespace korvex::model::import_groups_test {
namespace {

using namespace design_testing;

struct BatchCase {
    const char* name;
    std::vector<std::string> groups_in_use;
    // One path names the batch after its file stem, while several paths switch to the numbered 产品N
    // form.
    std::vector<std::string> source_paths;
    std::string expected;
};

TEST(ImportBatch, NamesTheBatch)
{
    // A taken stem gets the lowest free counter from 2 up, so 水杯 and 水杯 (3) in use give 水杯 (2).
    // The numbered form instead goes one above the highest number and leaves gaps alone: 产品1, 产品3
    // and 产品007 give 产品8. A blank stem falls back to 产品.
    const BatchCase cases[] = {
        {"one_file", {}, {"D:\\样品\\水杯.step"}, "水杯"},
        {"one_file_posix", {"产品1"}, {"/home/u/样品/水杯.STEP"}, "水杯"},
        {"taken_twice", {"水杯", "水杯 (2)"}, {"水杯.step"}, "水杯 (3)"},
        {"counter_skips_only_taken", {"水杯", "水杯 (3)"}, {"C:/a/水杯.igs"}, "水杯 (2)"},
        {"two_suffixes", {}, {"D:\\a\\box.part.step"}, "box.part"},
        {"leading_dot", {}, {"D:\\a\\.step"}, ".step"},
        {"trailing_dot", {}, {"D:\\a\\box."}, "box."},
        {"no_suffix", {}, {"/a/b/盒子"}, "盒子"},
        {"blank_stem", {}, {"D:\\a\\ .step"}, "产品"},
        {"blank_stem_taken", {"产品"}, {"D:\\a\\\u3000.step"}, "产品 (2)"},
        {"stem_trimmed", {}, {"/a/ 杯子 .png"}, "杯子"},
        {"two_files_empty_project", {}, {"a.step", "b.step"}, "产品1"},
        {"two_files_above_highest", {"产品1", "产品3", "产品 (2)", "产品x"}, {"a", "b"}, "产品4"},
        {"leading_zeros", {"产品1", "产品3", "产品007"}, {"a", "b"}, "产品8"},
        {"full_width_digits", {"产品１２"}, {"a", "b"}, "产品13"},
        {"unbounded", {"产品99999999999999999999"}, {"a", "b"}, "产品100000000000000000000"},
        {"zero_only", {"产品0"}, {"a", "b"}, "产品1"},
        {"numbered_name_only_exact", {"产品5款", " 产品6", "产品7 "}, {"a", "b"}, "产品1"},
    };
    for (const BatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        Project project;
        for (const std::string& group : c.groups_in_use)
            project.views.push_back(make_view("主视图", group));
        std::vector<View> batch = {make_view("主视图"), make_view("后视图")};
        EXPECT_EQ(assign_import_batch(project, batch, c.source_paths), c.expected);
        EXPECT_EQ(batch[0].group, c.expected);
        // The views of one import stay together, so the name is chosen once per batch and not once
        // per view.
        EXPECT_EQ(batch[1].group, batch[0].group);
    }
}

TEST(ImportBatch, OnlyDefaultGroupViewsOutsideMembersChange)
{
    Project project;
    set_members(project, "similar", {make_member("a", 1)});
    project.views = {make_view("主视图", "旧产品")};
    // Just the first and fourth views should be renamed. The second has its own group, the third
    // belongs to the existing member "a", and the last differs from the default group by a
    // trailing space.
    std::vector<View> batch = {make_view("主视图"), make_view("后视图", "机身"), make_view("左视图", "产品1", "a"),
                               make_view("右视图", "产品1", "gone"), make_view("俯视图", "产品1 ")};
    const std::vector<std::string> paths = {"D:\\样品\\水杯.step"};
    EXPECT_EQ(assign_import_batch(project, batch, paths), "水杯");
    EXPECT_EQ(batch[0].group, "水杯");
    EXPECT_EQ(batch[1].group, "机身");
    EXPECT_EQ(batch[2].group, "产品1");
    // "gone" matches no member of the project, so it does not protect the view.
    EXPECT_EQ(batch[3].group, "水杯");
    EXPECT_EQ(batch[4].group, "产品1 ");
    EXPECT_EQ(project.views[0].group, "旧产品");
}

TEST(ImportBatch, EmptyBatchChangesNothing)
{
    Project project;
    std::vector<View> batch = {make_view("主视图")};
    std::vector<View> none;
    // Either list being empty gives nullopt, not an empty name, and leaves the views as they were.
    EXPECT_EQ(assign_import_batch(project, none, std::vector<std::string>{"a.step"}), std::nullopt);
    EXPECT_EQ(assign_import_batch(project, batch, std::vector<std::string>{}), std::nullopt);
    EXPECT_EQ(batch[0].group, "产品1");
}

}  // namespace
}  // namespace korvex::model::import_groups_test
