/*
 * Checks how the line width of CAD views is changed in two steps: prepare_change renders and
 * returns updates while the views stay as they were, and commit_change applies them. The tests
 * start from three views that share one imported page. Renderings are counted as new PDF files in
 * project.work and progress calls are recorded, which tells a redrawn page from a reused one. A
 * result without a value means cancelled; an empty list means no view needed a change.
 */
#include "app/sources/cad_lines.h"
#include "app/model/image_codec.h"
#include "app/model/project.h"
#include "app/sources/readers.h"
#include "tests/dxf/dxf_test_support.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace fs = std::filesystem;

namespace korvex::sources {
namespace {

using model::Json;
using testing::concat;
using testing::line_tags;

// Adds one for each name ending in exactly ".pdf", without entering subfolders. Tests compare the
// count before and after, so files left by the import do not matter.
int pdf_files(const fs::path& folder)
{
    int n = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        n += entry.path().extension() == ".pdf";
    return n;
}

bool same_pixels(const cv::Mat& a, const cv::Mat& b)
{
    // Size and type are compared first because cv::norm throws on arrays that differ in either.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// A drawing imported once at the default width, and two more views of the same page in the project.
class LineWidth : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Layers 0 and B each cross the full 200 by 100 box and C lies inside it, so leaving out B
        // or C does not change the extent.
        const std::string text = testing::dxf_drawing(
            concat({line_tags(0, 0, 200, 100, "0"), line_tags(0, 100, 200, 0, "B"), line_tags(50, 0, 50, 100, "C")}),
            {}, {}, {"0", "B", "C"});
        testing::write_text(dir / "d.dxf", text);
        model::View first = import_dxf(project, dir / "d.dxf", "Model", {"C"}).at(0);
        for (int i = 0; i < 3; ++i) {
            model::View copy = first;
            copy.uid = model::token();
            project.views.push_back(copy);
        }
    }

    std::vector<std::tuple<int, int, std::string>> calls;
    Progress progress = [this](int s, int t, const std::string& text) { calls.emplace_back(s, t, text); };
    testing::TempDir dir;
    model::Project project;
};

TEST_F(LineWidth, OneRenderingPerDrawingAndTheSamePixelFrame)
{
    const int pdfs = pdf_files(project.work);
    // Copied before the commit, so the old images and meta stay at hand for comparison.
    const std::vector<model::View> views = project.views;
    const LineWidthUpdates updates = prepare_change(project, views, "thick", progress);
    ASSERT_TRUE(updates);
    ASSERT_EQ(updates->size(), 3u);
    EXPECT_EQ(pdf_files(project.work), pdfs + 1);
    // Step 0 announces the one rendering; the total of 3 counts views, not renderings.
    EXPECT_EQ(calls, (std::vector<std::tuple<int, int, std::string>>{{0, 3, "重新绘制CAD线条"},
                                                                      {1, 3, "更新CAD视图 1"},
                                                                      {2, 3, "更新CAD视图 2"},
                                                                      {3, 3, "更新CAD视图 3"}}));
    const model::View& old = views[0];
    const LineWidthUpdate& u = (*updates)[0];
    EXPECT_EQ(u.uid, old.uid);
    EXPECT_EQ(u.meta["cad_line_width"], "thick");
    // The base keeps the width, image and native page the view had before its first change.
    EXPECT_EQ(u.meta["cad_base_width"], "uniform_005");
    EXPECT_EQ(u.meta["cad_base_image"], old.image);
    EXPECT_EQ(u.meta["cad_base_native"], old.meta["native"]);
    EXPECT_NE(u.meta["native"], old.meta["native"]);
    EXPECT_FALSE(u.repair);
    const cv::Mat before = model::read_rgba(old.image), after = model::read_rgba(u.image);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_FALSE(same_pixels(after, before));  // thicker strokes, same frame
    EXPECT_EQ(project.views[0].image, old.image);  // nothing changed yet

    EXPECT_EQ(commit_change(project, updates), 3);
    EXPECT_EQ(project.history.size(), 1u);
    EXPECT_FALSE(project.views[0].confirmed);
    EXPECT_EQ(project.views[0].meta["cad_line_width"], "thick");

    // A second change keeps the first base; going back to it renders nothing and reuses the first image.
    const LineWidthUpdates thin = prepare_change(project, project.views, "thin");
    commit_change(project, thin);
    // This change started from "thick", yet the base is still the imported image, not the thick
    // one.
    EXPECT_EQ(project.views[1].meta["cad_base_image"], views[1].image);
    const int before_back = pdf_files(project.work);
    calls.clear();
    const LineWidthUpdates back = prepare_change(project, project.views, "uniform_005", progress);
    ASSERT_TRUE(back);
    EXPECT_EQ(pdf_files(project.work), before_back);
    EXPECT_EQ(std::get<2>(calls.front()), "更新CAD视图 1");
    EXPECT_EQ((*back)[0].meta["native"], old.meta["native"]);
    EXPECT_NE((*back)[0].image, old.image);  // a new copy
    EXPECT_TRUE(same_pixels(model::read_rgba((*back)[0].image), before));

    // Views already at the key take no part.
    commit_change(project, back);
    calls.clear();
    EXPECT_TRUE(prepare_change(project, project.views, "uniform_005", progress)->empty());
    EXPECT_TRUE(calls.empty());
}

TEST_F(LineWidth, HiddenLayersInAnotherOrderAreAnotherRendering)
{
    // B spans the same box as layer 0, so hiding it keeps the page.
    project.views[1].meta["hidden_layers"] = Json::array({"C", "B"});
    // The same two layers listed the other way round. Were the order ignored, both views would
    // share one rendering and the count would rise by 1.
    project.views[2].meta["hidden_layers"] = Json::array({"B", "C"});
    const int pdfs = pdf_files(project.work);
    const LineWidthUpdates updates = prepare_change(project, {project.views[1], project.views[2]}, "thin");
    ASSERT_TRUE(updates);
    EXPECT_EQ(updates->size(), 2u);
    EXPECT_EQ(pdf_files(project.work), pdfs + 2);
}

TEST_F(LineWidth, AnotherPageFrameIsRefused)
{
    // 300 wide against the 200 of the imported drawing, so the new rendering cannot have the frame
    // of the view's image.
    testing::write_text(dir / "other.dxf", testing::dxf_drawing(line_tags(0, 0, 300, 100)));
    project.views[0].meta["native_dxf"] = (dir / "other.dxf").string();
    const int pdfs = pdf_files(project.work);
    EXPECT_EQ(testing::user_error_of([&] { prepare_change(project, {project.views[0]}, "thin"); }),
              "CAD页面范围发生变化，已保留原视图，请重新导入后调整线宽");
    EXPECT_EQ(pdf_files(project.work), pdfs + 1);  // the rendering stays, unreferenced
    EXPECT_EQ(project.views[0].meta["cad_line_width"], "uniform_005");
}

TEST_F(LineWidth, RepairLayerCarriesOnlyColourChanges)
{
    model::View& v = project.views[0];
    // Starts as the view's own image, so only the two pixels set below can differ from it.
    cv::Mat repair = model::read_rgba(v.image);
    repair.at<cv::Vec4b>(0, 0)[3] = 7;     // alpha alone: not a repair
    repair.at<cv::Vec4b>(1, 1)[2] = 1;     // blue alone: repaired
    repair.at<cv::Vec4b>(1, 1)[3] = 9;
    v.repair = project.png(repair);
    const LineWidthUpdates updates = prepare_change(project, {v}, "very_thick");
    ASSERT_TRUE(updates && (*updates)[0].repair);
    const cv::Mat image = model::read_rgba((*updates)[0].image);
    const cv::Mat merged = model::read_rgba(*(*updates)[0].repair);
    EXPECT_EQ(merged.at<cv::Vec4b>(0, 0), image.at<cv::Vec4b>(0, 0));
    const cv::Vec4b repaired = repair.at<cv::Vec4b>(1, 1);
    // Colour comes from the repair and alpha from the new rendering: the 9 set above is dropped.
    EXPECT_EQ(merged.at<cv::Vec4b>(1, 1), cv::Vec4b(repaired[0], repaired[1], repaired[2], image.at<cv::Vec4b>(1, 1)[3]));

    v.repair = project.png(cv::Mat(3, 3, CV_8UC4, cv::Scalar::all(255)));
    EXPECT_EQ(testing::user_error_of([&] { prepare_change(project, {v}, "thin"); }), "局部修补与CAD视图尺寸不一致");
}

TEST_F(LineWidth, RefusalsComeBeforeAnyFile)
{
    const int pdfs = pdf_files(project.work);
    model::View edited = project.views[0];
    edited.meta["edit_steps"] = Json::array({{{"op", "rotate"}}});
    EXPECT_FALSE(available(&edited));
    // The good view comes first and still no PDF appears, so every view is checked before the
    // first is rendered.
    EXPECT_EQ(testing::user_error_of([&] { prepare_change(project, {project.views[1], edited}, "thin"); }),
              "线宽调整仅适用于DXF和DWG视图");
    // The width name is checked even when there are no views to change.
    EXPECT_EQ(testing::user_error_of([&] { prepare_change(project, {}, "hairline"); }), "未知的CAD线宽选项");
    EXPECT_EQ(pdf_files(project.work), pdfs);
    EXPECT_TRUE(prepare_change(project, {}, "thin", progress)->empty());
    EXPECT_TRUE(calls.empty());
    // Cancelled after the last view: nothing comes back.
    int asked = 0;
    // The first question is answered no and the second yes, so an update already made for the only
    // view is discarded.
    EXPECT_FALSE(prepare_change(project, {project.views[0]}, "thin", NO_PROGRESS, [&] { return ++asked == 2; }));

    // edited is a copy of views[0] and shares its uid, so the uid cannot tell them apart below;
    // that the list holds one entry shows that edited was left out.
    project.views[2] = edited;
    project.views[1].group = "other";
    std::vector<std::string> uids;
    for (const model::View* t : targets(project, project.views[2]))
        uids.push_back(t->uid);
    EXPECT_EQ(uids, (std::vector<std::string>{project.views[0].uid}));
    // views[0] could be changed too but is in another group, so the count stays at one with false
    // as well.
    EXPECT_EQ(targets(project, project.views[1], false).size(), 1u);
}

}  // namespace
}  // namespace korvex::sources
