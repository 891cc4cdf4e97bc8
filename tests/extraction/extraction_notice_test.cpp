/*
 * Checks that a dismissed notice stays dismissed when the project's views are reordered, and that
 * it depends on the scales the views carry. One ExtractionNotices object holds the dismissal while
 * the same project is altered step by step, so each check builds on the steps before it.
 */
#include "app/extraction/extraction_notice.h"

#include "app/model/project.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace korvex::extraction {
namespace {

model::View peer(const char* name, const char* uid)
{
    model::View view{.image = "/none.png", .source = "/none.png", .name = name, .uid = uid};
    view.meta["extraction"] = {{"分离底色", false}};
    return view;
}

TEST(ExtractionNotices, TheSignatureDoesNotDependOnTheViewOrder)
{
    model::Project project;
    project.views = {peer("主视图", "b"), peer("俯视图", "a"), peer("立体图", "c")};
    ExtractionNotices notices;
    const auto risk = notices.risk(project, &project.views[0]);
    std::filesystem::remove_all(project.work);
    ASSERT_TRUE(risk);
    ASSERT_EQ(risk->peers.size(), 2u) << "立体图 is no peer";
    // The view asked about, b, counts among the two peers, and a comes first although it is stored
    // second.
    EXPECT_EQ(std::get<0>(risk->peers[0]), "a");
    notices.dismiss(risk);
    std::swap(project.views[0], project.views[1]);
    EXPECT_FALSE(notices.risk(project, &project.views[0])) << "reordering keeps the dismissal";
    project.views[0].scale_key = "pdfpage:1";
    project.views[1].scale_key = "pdfpage:1";
    project.views[0].px_per_unit = project.views[1].px_per_unit = 3.0;
    EXPECT_TRUE(notices.risk(project, &project.views[0])) << "paper coordinates are no verified scale";
    project.views[0].scale_key = project.views[1].scale_key = "mm:1";
    EXPECT_FALSE(notices.risk(project, &project.views[0]));
}

}  // namespace
}  // namespace korvex::extraction
