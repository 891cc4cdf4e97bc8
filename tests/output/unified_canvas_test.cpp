#include "app/output/unified_canvas.h"

#include "app/model/edge_background.h"
#include "app/model/project.h"
#include "app/model/settings.h"
#include "platform/errors.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace korvex::output::unified_canvas_test {
namespace {

using model::Rgb;
using testing::user_error_of;

cv::Mat plain(int width, int height, cv::Scalar rgba)
{
    return cv::Mat(height, width, CV_8UC4, rgba);
}

TEST(EdgeBackground, AgreementAndRounding)
{
    EXPECT_EQ(model::edge_background(plain(1, 1, {10, 20, 30, 255})), (Rgb{10, 20, 30}));
    // A top row of 100 with 8 stray pixels passes (92 %), with 9 fails.
    cv::Mat image = plain(100, 50, {255, 255, 255, 255});
    image(cv::Rect(10, 0, 8, 1)).setTo(cv::Scalar(0, 0, 0, 255));
    EXPECT_EQ(model::edge_background(image), (Rgb{255, 255, 255}));
    image(cv::Rect(10, 0, 9, 1)).setTo(cv::Scalar(0, 0, 0, 255));
    EXPECT_FALSE(model::edge_background(image));
    // Two shades in equal numbers: a median of x.5 goes to the even neighbour; 8 away counts as near, 9 not.
    cv::Mat halves = plain(2, 1, {10, 10, 10, 255});
    halves.at<cv::Vec4b>(0, 1) = {11, 11, 11, 255};
    EXPECT_EQ(model::edge_background(halves), (Rgb{10, 10, 10}));
}

TEST(BackgroundMask, BorderConnectedOnly)
{
    // A white picture with a black ring: the enclosed white is content, the outer white is background.
    cv::Mat image = plain(20, 20, {255, 255, 255, 255});
    cv::rectangle(image, cv::Rect(5, 5, 10, 10), cv::Scalar(0, 0, 0, 255), 1);
    const cv::Mat mask = background_mask(image, {255, 255, 255});
    EXPECT_EQ(mask.at<uchar>(0, 0), 1);
    EXPECT_EQ(mask.at<uchar>(10, 10), 0);
    EXPECT_EQ(mask.at<uchar>(5, 5), 0);
    EXPECT_EQ(cv::countNonZero(mask), 400 - 100);

    // A region touching the border only diagonally is not background.
    cv::Mat diagonal = plain(5, 5, {0, 0, 0, 255});
    diagonal.at<cv::Vec4b>(0, 0) = {250, 250, 250, 255};
    diagonal.at<cv::Vec4b>(1, 1) = {250, 250, 250, 255};
    const cv::Mat d = background_mask(diagonal, {255, 255, 255});
    EXPECT_EQ(d.at<uchar>(0, 0), 1);
    EXPECT_EQ(d.at<uchar>(1, 1), 0);

    EXPECT_EQ(cv::countNonZero(background_mask(plain(6, 6, {0, 0, 0, 255}), {255, 255, 255})), 0);
    EXPECT_EQ(cv::countNonZero(background_mask(plain(6, 6, {247, 255, 255, 0}), {255, 255, 255})), 36);
}

struct CanvasFixture {
    model::Project project;
    model::Settings settings = model::Settings::create(model::Json{
        {"dpi", 72}, {"canvas", {{"enabled", true}, {"width_cm", 5.08}, {"height_cm", 5.08}, {"margin_mm", 0}}}});
    // 5.08 cm at 72 dpi: a 144 x 144 canvas without margin.
    model::View& add(const cv::Mat& rgba, std::string name, std::string group = "产品1")
    {
        const std::string path = project.png(rgba);
        project.views.push_back(model::View{.image = path, .source = path, .name = std::move(name),
                                            .group = std::move(group)});
        return project.views.back();
    }
    std::vector<const model::View*> views() const
    {
        std::vector<const model::View*> list;
        for (const model::View& view : project.views)
            list.push_back(&view);
        return list;
    }
};

cv::Mat product(int width, int height, cv::Scalar ground = {255, 255, 255, 255})
{
    cv::Mat image = plain(width + 20, height + 20, ground);
    image(cv::Rect(10, 10, width, height)).setTo(cv::Scalar(30, 60, 90, 255));
    return image;
}

TEST(UnifiedCanvas, CommonScaleOfStandardViews)
{
    CanvasFixture f;
    f.add(product(288, 100), "主视图");   // twice the canvas: halves
    f.add(product(100, 100), "左视图");   // shrinks alike
    f.add(product(100, 100), "立体图");   // on its own
    f.add(product(100, 100), "主视图", "产品2");
    std::vector<std::tuple<int, int, std::string>> steps;
    const CanvasLayout layout = prepare_canvas(f.views(), f.settings,
                                               [&](int s, int t, const std::string& text) { steps.emplace_back(s, t, text); });
    ASSERT_EQ(layout.size(), 4u);
    EXPECT_DOUBLE_EQ(layout[0].second.factor, 0.5);
    EXPECT_DOUBLE_EQ(layout[1].second.factor, 0.5);
    EXPECT_DOUBLE_EQ(layout[2].second.factor, 1.0);
    EXPECT_DOUBLE_EQ(layout[3].second.factor, 1.0);
    EXPECT_EQ(layout[0].second.bounds, cv::Rect(10, 10, 288, 100));
    EXPECT_EQ(layout[0].second.source_color, (Rgb{255, 255, 255}));
    EXPECT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[2], std::make_tuple(2, 8, std::string("统一画布检查 立体图")));

    const cv::Mat drawn = render_canvas(f.project.views[0], f.settings, layout[0].second);
    EXPECT_EQ(drawn.size(), cv::Size(144, 144));
    EXPECT_EQ(drawn.type(), CV_8UC3);
    // 144 x 50 content centred vertically: rows 47..96.
    EXPECT_EQ(drawn.at<cv::Vec3b>(46, 70), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(drawn.at<cv::Vec3b>(70, 70), cv::Vec3b(30, 60, 90));

    // The raster limit of one view shrinks the rest of its bucket.
    f.project.views[1].meta["raster_scale_limit"] = 0.25;
    const CanvasLayout limited = prepare_canvas(f.views(), f.settings);
    EXPECT_DOUBLE_EQ(limited[0].second.factor, 0.25);
    EXPECT_DOUBLE_EQ(limited[1].second.factor, 0.25);
    f.project.views[1].meta["raster_scale_limit"] = 0;
    EXPECT_EQ(user_error_of([&] { prepare_canvas(f.views(), f.settings); }), "视图比例参数无效，请重新核对比例");
}

TEST(UnifiedCanvas, BackgroundModes)
{
    CanvasFixture f;
    cv::Mat grey = product(40, 40, {200, 200, 200, 255});
    grey(cv::Rect(25, 25, 10, 10)).setTo(cv::Scalar(200, 200, 200, 255));  // a hole of the ground colour
    f.add(grey, "主视图");
    // auto: drawn on its own edge colour, unchanged.
    CanvasLayout layout = prepare_canvas(f.views(), f.settings);
    EXPECT_EQ(layout[0].second.color, (Rgb{200, 200, 200}));
    // white: the border-connected ground turns white, the hole keeps its colour.
    f.settings.canvas["background"] = "white";
    layout = prepare_canvas(f.views(), f.settings);
    const cv::Mat drawn = render_canvas(f.project.views[0], f.settings, layout[0].second);
    const int left = (144 - 40) / 2;
    EXPECT_EQ(drawn.at<cv::Vec3b>(left + 20, left + 20), cv::Vec3b(200, 200, 200));
    EXPECT_EQ(drawn.at<cv::Vec3b>(left + 2, left + 2), cv::Vec3b(30, 60, 90));
    EXPECT_EQ(drawn.at<cv::Vec3b>(2, 2), cv::Vec3b(255, 255, 255));

    // Edges that disagree: auto and white refuse with the view's name, custom draws the whole image.
    CanvasFixture g;
    cv::Mat noisy = product(40, 40);
    noisy.row(0).setTo(cv::Scalar(0, 0, 0, 255));
    g.add(noisy, "主视图");
    EXPECT_EQ(user_error_of([&] { prepare_canvas(g.views(), g.settings); }),
              "“主视图”的背景识别不可靠。请先去除背景，或选择自定义画布颜色并核对衔接。");
    g.settings.canvas["background"] = "white";
    EXPECT_EQ(user_error_of([&] { prepare_canvas(g.views(), g.settings); }),
              "“主视图”需先处理背景再使用纯白画布，不能只补白边。");
    g.settings.canvas["background"] = "custom";
    g.settings.canvas["color"] = "#102030";
    layout = prepare_canvas(g.views(), g.settings);
    EXPECT_EQ(layout[0].second.bounds, cv::Rect(0, 0, 60, 60));
    EXPECT_EQ(layout[0].second.color, (Rgb{16, 32, 48}));

    // Transparency: the alpha box, and a fully transparent image has no content.
    CanvasFixture h;
    cv::Mat cut = plain(30, 30, {0, 0, 0, 0});
    cut(cv::Rect(5, 6, 7, 8)).setTo(cv::Scalar(1, 2, 3, 255));
    h.add(cut, "主视图");
    layout = prepare_canvas(h.views(), h.settings);
    EXPECT_EQ(layout[0].second.bounds, cv::Rect(5, 6, 7, 8));
    EXPECT_TRUE(layout[0].second.alpha);
    EXPECT_FALSE(layout[0].second.source_color);
    EXPECT_EQ(layout[0].second.color, (Rgb{255, 255, 255}));
    h.add(plain(30, 30, {0, 0, 0, 0}), "后视图");
    EXPECT_EQ(user_error_of([&] { prepare_canvas(h.views(), h.settings); }), "“后视图”未检测到可见产品，请核对背景与内容。");
}

TEST(UnifiedCanvas, CancelAndUsableArea)
{
    CanvasFixture f;
    f.add(product(100, 100), "主视图");
    EXPECT_THROW(prepare_canvas(f.views(), f.settings, NO_PROGRESS, [] { return true; }), Interrupted);
    const CanvasLayout layout = prepare_canvas(f.views(), f.settings);
    model::Settings smaller = f.settings;
    smaller.canvas["width_cm"] = 2.54;  // 72 px: the entry no longer fits
    EXPECT_EQ(user_error_of([&] { render_canvas(f.project.views[0], smaller, layout[0].second); }), "统一画布可用区域不足");
    // An odd leftover puts the extra pixel on the right: 144 - 119 = 25 -> 12 left, 13 right.
    CanvasFixture g;
    g.add(product(119, 119), "立体图");
    const CanvasLayout one = prepare_canvas(g.views(), g.settings);
    const cv::Mat drawn = render_canvas(g.project.views[0], g.settings, one[0].second);
    EXPECT_EQ(drawn.at<cv::Vec3b>(70, 11), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(drawn.at<cv::Vec3b>(70, 12), cv::Vec3b(30, 60, 90));
    EXPECT_EQ(drawn.at<cv::Vec3b>(70, 130), cv::Vec3b(30, 60, 90));
    EXPECT_EQ(drawn.at<cv::Vec3b>(70, 131), cv::Vec3b(255, 255, 255));
}

}  // namespace
}  // namespace korvex::output::unified_canvas_test
