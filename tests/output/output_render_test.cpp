/*
 * Tests the two steps of rendering: prepare_output measures the views and gives each a content box
 * and a scale, and render_output draws one view from such an entry. Most cases compare box, scale,
 * image size and the totals passed to the progress callback, which reveal how many views were
 * measured. The choice of views for a preview is checked at the end, along with the size of a
 * preview image.
 */
#include "app/output/output_render.h"

#include "app/model/output_size.h"
#include "app/model/project.h"
#include "app/model/settings.h"
#include "platform/errors.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace korvex::output::output_render_test {
namespace {

// The opaque box starts at (5, 5) inside a transparent border, so the expected bounds are (5, 5,
// width, height).
cv::Mat product(int width, int height)
{
    cv::Mat image(height + 10, width + 10, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    image(cv::Rect(5, 5, width, height)).setTo(cv::Scalar(10, 20, 30, 255));
    return image;
}

struct RenderFixture {
    model::Project project;
    RenderFixture()
    {
        // Margins of 3 px add 6 to each side length and leave 394 × 294 px for the content.
        project.settings = model::Settings::create(model::Json{{"width", 400}, {"height", 300}, {"margin_px", 3}});
    }
    model::View& add(const cv::Mat& image, std::string name, std::string group = "产品1")
    {
        const std::string path = project.png(image);
        project.views.push_back(
            model::View{.image = path, .source = path, .name = std::move(name), .group = std::move(group)});
        return project.views.back();
    }
    // The pointers are into project.views: n may not exceed its size, and a later add() can leave
    // them dangling.
    std::vector<const model::View*> first(std::size_t n) const
    {
        std::vector<const model::View*> list;
        for (std::size_t i = 0; i < n; ++i)
            list.push_back(&project.views[i]);
        return list;
    }
};

TEST(OutputRender, OriginalAndFitGroups)
{
    RenderFixture f;
    f.add(product(100, 50), "主视图");
    f.add(product(50, 50), "后视图");
    f.add(product(200, 100), "左视图");  // unchosen below
    std::vector<int> totals;
    const auto record = [&](int, int total, const std::string&) { totals.push_back(total); };

    OutputLayout layout = prepare_output(f.project, f.first(2), std::nullopt, record);
    // Two calls with a total of 4: each view counts once for measuring and once for the rendering
    // that follows, which this call does not do.
    EXPECT_EQ(totals, (std::vector<int>{4, 4}));
    ASSERT_EQ(layout.size(), 2u);
    EXPECT_EQ(layout[0].second.bounds, cv::Rect(5, 5, 100, 50));
    EXPECT_DOUBLE_EQ(layout[0].second.factor, 1.0);
    cv::Mat image = render_output(f.project.views[0], f.project.settings, layout[0].second);
    EXPECT_EQ(image.size(), cv::Size(106, 56));
    EXPECT_EQ(image.type(), CV_8UC3);
    EXPECT_EQ(image.at<cv::Vec3b>(1, 1), cv::Vec3b(255, 255, 255));
    // The content starts at (3, 3), so this pixel is in the product, at its own colour.
    EXPECT_EQ(image.at<cv::Vec3b>(10, 10), cv::Vec3b(10, 20, 30));

    // Fit: the unchosen view of the group is measured too and decides the common scale.
    model::set_group_size(f.project, "产品1", model::Json{{"mode", "fit"}}, false);
    totals.clear();
    layout = prepare_output(f.project, f.first(2), std::nullopt, record);
    // Three views are measured although two are chosen, so there are three calls and the total is
    // 6.
    EXPECT_EQ(totals, (std::vector<int>{6, 6, 6}));
    const OutputLayout all = prepare_output(f.project, f.first(3));
    // The same scale comes out whether or not the 200 px wide view is chosen, so a partial export
    // matches a full one.
    EXPECT_DOUBLE_EQ(layout[0].second.factor, entry_of(all, f.project.views[0].uid).factor);
    image = render_output(f.project.views[2], f.project.settings, entry_of(all, f.project.views[2].uid));
    EXPECT_LE(image.cols, 400);
    EXPECT_LE(image.rows, 300);

    // A source page of the group that is not chosen is not measured; a hand-edited mark that is no boolean
    // counts by its truth, as everywhere else.
    for (const model::Json& mark : {model::Json(true), model::Json("yes")}) {
        f.project.views[2].meta["source_only"] = mark;
        totals.clear();
        prepare_output(f.project, f.first(2), std::nullopt, record);
        // Two calls: the marked page has dropped out of the measuring.
        EXPECT_EQ(totals.size(), 2u);
    }
}

TEST(OutputRender, RoundingKnownBoundsAndCancel)
{
    RenderFixture f;
    f.add(product(7, 40), "主视图");
    OutputEntry entry{cv::Rect(5, 5, 7, 40), 0.5, std::nullopt};
    const cv::Mat half = render_output(f.project.views[0], f.project.settings, entry);
    EXPECT_EQ(half.cols, 4 + 6);  // 3.5 goes to 4
    entry.factor = 0.01;
    const cv::Mat tiny = render_output(f.project.views[0], f.project.settings, entry);
    // 7 × 0.01 and 40 × 0.01 both round to 0, but a side is held to at least 1 px.
    EXPECT_EQ(tiny.size(), cv::Size(1 + 6, 1 + 6));

    // Deliberately not the real box (5, 5, 7, 40): getting it back shows that a known box is taken
    // over and not measured again.
    const std::map<std::string, cv::Rect> known{{f.project.views[0].uid, cv::Rect(1, 2, 3, 4)}};
    EXPECT_EQ(prepare_output(f.project, f.first(1), std::nullopt, NO_PROGRESS, NEVER_CANCEL, known)[0].second.bounds,
              cv::Rect(1, 2, 3, 4));
    EXPECT_TRUE(prepare_output(f.project, std::vector<const model::View*>{}).empty());
    // A try block rather than EXPECT_THROW, so that the message can be compared; FAIL() is reached
    // when nothing is thrown.
    try {
        prepare_output(f.project, f.first(1), std::nullopt, NO_PROGRESS, [] { return true; });
        FAIL();
    } catch (const Interrupted& cancelled) {
        EXPECT_STREQ(cancelled.what(), "已取消出图预览");
    }
}

TEST(OutputRender, PreviewViews)
{
    RenderFixture f;
    f.add(product(10, 10), "主视图");
    f.add(product(10, 10), "后视图", "产品2");
    model::View& extra = f.add(product(10, 10), "左视图");
    extra.selected = false;
    // Previewing an unselected view adds it to the selected ones of its group, while the view of
    // 产品2 stays out.
    const std::vector<const model::View*> views = preview_views(f.project, f.project.views[2]);
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0]->uid, f.project.views[0].uid);
    EXPECT_EQ(views[1]->uid, f.project.views[2].uid);
    // Seen from the selected view, the unselected one is left out.
    EXPECT_EQ(preview_views(f.project, f.project.views[0]).size(), 1u);
    EXPECT_EQ(preview_image(f.project, f.project.views[2]).size(), cv::Size(16, 16));
}

}  // namespace
}  // namespace korvex::output::output_render_test
