/*
 * Checks that the views of one product are brought to common sizes: the front view fixes width and
 * height, a left or right view fixes depth, and a view that disagrees gets a stretch step. The
 * fixture tests draw block images into a throwaway project, call prepare_group, then inspect the
 * returned views and the images their steps name. Axis 0 is width, 1 height and 2 depth. A desired
 * pixel length is the target divided by the view's factor, so a target of 200 at factor 0.5
 * becomes 400 px. The last two tests need no image: they cover early refusals and rotation_axes.
 */
#include "app/model/group_stretch.h"

#include "app/model/edit_history.h"
#include "app/model/image_codec.h"
#include "app/model/project.h"
#include "app/model/view_pixels.h"
#include "platform/errors.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <limits>

namespace korvex::model::group_stretch_test {
namespace {

namespace fs = std::filesystem;

// Turns a refused call into its message, so that a test can compare the whole sentence and not
// just the fact of failing.
std::string failure(const std::function<void()>& call)
{
    return testing::user_error_of(call, "");
}

// Counts the direct entries only, without descending into subfolders; a default-constructed
// iterator is the end of any listing.
std::size_t file_count(const fs::path& folder)
{
    return std::size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

const cv::Scalar WHITE(255, 255, 255, 255);
// Differs from WHITE in alpha alone. The colour under the transparency stays white, which the
// cut-out border is later compared with.
const cv::Scalar CLEAR(255, 255, 255, 0);

// Each test gets its own Project. The destructor body runs before the members are destroyed, so
// project.work can still be read when the folder is removed.
struct StretchFixture : ::testing::Test {
    Project project;
    ~StretchFixture() override { fs::remove_all(project.work); }

    // A page of `paper` with a solid black block of `content` pixels, 6 px in from the edges.
    View drawn(const std::string& name, const std::string& uid, cv::Size content, cv::Scalar paper = WHITE)
    {
        // The extra 12 is 6 px of paper on both sides: content of 400 x 300 gives a page of 412 x
        // 312. cv::Mat takes rows first, so height precedes width.
        cv::Mat page(content.height + 12, content.width + 12, CV_8UC4, paper);
        page(cv::Rect(cv::Point(6, 6), content)).setTo(cv::Scalar(0, 0, 0, 255));
        return from_image(name, uid, page);
    }

    // Image and source name the same file, so a view starts with no edit between them. The uid is
    // what factors and results refer to.
    View from_image(const std::string& name, const std::string& uid, const cv::Mat& image)
    {
        const std::string path = project.png(image);
        return View{.image = path, .source = path, .name = name, .uid = uid};
    }

    // Needs a view with at least one step, because back() on an empty list is undefined; tests
    // assert the presence of a stretched view first.
    static cv::Mat step_image(const View& view) { return read_rgba(steps(view).back().at("image").get<std::string>()); }
};

// Front 400 x 300 at 0.5 gives width 200 and height 150; the left view, 120 x 150 at 1.0, gives depth 120.
TEST_F(StretchFixture, WorkedGroupStretchesAllButTheAnchors)
{
    // Only the back view's width (380) and the top view's depth (100) disagree with the targets.
    // The perspective view names a file that does not exist and has no factor below, so the call
    // succeeds only if that view is left out.
    std::vector<View> views{drawn("主视图", "front", {400, 300}), drawn("左视图", "left", {120, 150}),
                            drawn("后视图", "back", {380, 300}), drawn("俯视图", "top", {200, 100}),
                            View{.image = "/nonexistent.png", .name = "立体图", .uid = "perspective"}};
    // The unit scale and its key must survive the stretch, while the three scale_ entries set
    // below must be gone from the result.
    views[2].px_per_unit = 2;
    views[2].scale_key = "verified:x";
    views[2].meta["scale_review"] = {{"relative_factor", 0.5}};
    views[2].meta["scale_before"] = Json::object();
    views[2].meta["scale_ui_state"] = {{"participates", true}};
    // Kept to prove that the input is not edited in place: changes are returned in result.views,
    // and the caller decides whether to apply them.
    const std::vector<View> before = views;
    const Factors factors{{"front", 0.5}, {"left", 1.0}, {"back", 0.5}, {"top", 1.0}};
    std::vector<std::string> written;
    // With nullopt for the swaps, each view's orientation is taken from its rotation.
    const GroupStretchResult result = prepare_group(project, views, factors, std::nullopt, &written);

    EXPECT_EQ(views, before);
    EXPECT_EQ(result.front, "front");
    EXPECT_EQ(result.depth_source, "left");
    EXPECT_EQ(result.depth_name, "左视图");
    EXPECT_EQ(result.participants, (std::vector<std::string>{"front", "left", "back", "top"}));
    EXPECT_TRUE(result.axis_swaps.empty());
    EXPECT_EQ(result.targets, (std::vector<std::pair<int, double>>{{0, 200}, {1, 150}, {2, 120}}));
    EXPECT_EQ(result.message, "比例拉伸修复完成：按主视图宽高和左视图深度分轴拉伸；主视图保持不变。应用后保存，可撤销。");
    // Front and left already have their target sizes, so just back and top come back, in input
    // order. The assertion stops the test before the indexing below could run past the end.
    ASSERT_EQ(result.views.size(), 2u);

    const View& back = result.views[0];
    EXPECT_EQ(back.uid, "back");
    ASSERT_EQ(steps(back).size(), 1u);
    const Json& step = steps(back).back();
    EXPECT_EQ(step["op"], "比例拉伸修复");
    // The back view's factor is 0.5, so desired is 200 / 0.5 = 400 by 150 / 0.5 = 300.
    // target_lengths keeps the values before that division, keyed by axis number as text.
    EXPECT_EQ(step["details"], Json::parse(R"({"schema": 1, "base_index": 0, "base_angle": 0.0,
        "front_uid": "front", "depth_uid": "left", "desired": [400, 300], "axis_map": [0, 1],
        "target_lengths": {"0": 200.0, "1": 150.0, "2": 120.0}, "relative_factor": 0.5})"));
    EXPECT_EQ(back.scale_basis, STRETCH_BASIS);
    EXPECT_EQ(back.px_per_unit, 2.0);
    EXPECT_EQ(back.scale_key, "verified:x");
    EXPECT_FALSE(back.meta.contains("scale_review") || back.meta.contains("scale_before") ||
                 back.meta.contains("scale_ui_state"));
    EXPECT_EQ(back.meta["projection_axes_swapped"], false);
    EXPECT_FALSE(back.confirmed);

    // Opaque white paper gets a one-pixel white border; the content is exactly the target.
    const cv::Mat image = step_image(back);
    // The 400 x 300 content plus one border pixel on each side.
    EXPECT_EQ(image.size(), cv::Size(402, 302));
    EXPECT_EQ(content_bbox(image), cv::Rect(1, 1, 400, 300));
    EXPECT_EQ(image.at<cv::Vec4b>(0, 0), cv::Vec4b(255, 255, 255, 255));

    const View& top = result.views[1];
    // At factor 1 the targets are the pixels: width stays 200 and only the depth grows, from 100
    // to 120.
    EXPECT_EQ(steps(top).back()["details"]["desired"], Json::array({200, 120}));
    EXPECT_EQ(content_bbox(step_image(top)).size(), cv::Size(200, 120));

    // Result and restore carry the same pixels here, so each step wrote one file.
    EXPECT_EQ(written.size(), 2u);
    // The caller needs these paths to find the new files, so each one reported must really be on
    // disk.
    for (const std::string& path : written)
        EXPECT_TRUE(fs::exists(path));
}

TEST_F(StretchFixture, BorderFollowsTheFrame)
{
    // An empty border means that no border is expected, and the image then has exactly the target
    // size.
    struct Case {
        const char* name;
        cv::Scalar paper;
        std::optional<cv::Vec4b> border;
    };
    const Case cases[] = {
        {"cut-out", CLEAR, cv::Vec4b(255, 255, 255, 0)},
        {"near-white scan", cv::Scalar(254, 255, 254, 255), cv::Vec4b(254, 255, 254, 255)},
        {"grey scan", cv::Scalar(200, 200, 200, 255), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The top view's target is 200 wide from the front and 80 deep from the left view, so its
        // 100 x 40 block doubles both ways.
        const std::vector<View> views{drawn("主视图", "f", {200, 100}), drawn("左视图", "l", {80, 100}),
                                      drawn("俯视图", "t", {100, 40}, c.paper)};
        const GroupStretchResult result = prepare_group(project, views, {{"f", 1}, {"l", 1}, {"t", 1}});
        ASSERT_EQ(result.views.size(), 1u);
        const cv::Mat image = step_image(result.views[0]);
        if (c.border) {
            EXPECT_EQ(image.size(), cv::Size(202, 82));
            EXPECT_EQ(image.at<cv::Vec4b>(0, 0), *c.border);
            // The last row and column of the 202 x 82 image, so the border is checked at the far
            // corner as well as the near one.
            EXPECT_EQ(image.at<cv::Vec4b>(81, 201), *c.border);
            EXPECT_EQ(content_bbox(image), cv::Rect(1, 1, 200, 80));
        } else {
            // Grey paper is content: the whole page is stretched to the target, without a border.
            EXPECT_EQ(image.size(), cv::Size(200, 80));
        }
    }
}

TEST_F(StretchFixture, FaintOutlineFailsBeforeAnyFileIsWritten)
{
    // The top view's outermost content column is a faint 253 beyond a white gap; shrinking lightens it to paper.
    cv::Mat page(32, 62, CV_8UC4, WHITE);
    // Black covers columns 6 to 25 and the faint line is column 55, so the content is 50 px wide.
    // The front asks for 10, a shrink of five to one; a plain average of one 253 and four 255 is
    // 254.6, which is nearly white.
    page(cv::Rect(6, 6, 20, 20)).setTo(cv::Scalar(0, 0, 0, 255));
    page(cv::Rect(55, 6, 1, 20)).setTo(cv::Scalar(253, 253, 253, 255));
    // The back view comes before the failing one and could be shrunk from 12 to 10 without
    // trouble. If files were written view by view, its image would already be there when the top
    // view fails.
    const std::vector<View> views{drawn("主视图", "f", {10, 20}), drawn("左视图", "l", {20, 20}),
                                  drawn("后视图", "b", {12, 20}), from_image("俯视图", "t", page)};
    // Taken after the input pages are stored, so that a difference can only come from
    // prepare_group.
    const std::size_t files = file_count(project.work);
    std::vector<std::string> written;
    EXPECT_EQ(failure([&] {
                  prepare_group(project, views, {{"f", 1}, {"l", 1}, {"b", 1}, {"t", 1}}, std::nullopt, &written);
              }),
              "“俯视图”的细小轮廓无法稳定缩放到目标像素，请先调整图像；整组未修改。");
    EXPECT_EQ(file_count(project.work), files);
    EXPECT_TRUE(written.empty());
}

TEST_F(StretchFixture, RepeatedRepairReplacesItsStepUnlessTurnedSince)
{
    const std::vector<View> views{drawn("主视图", "f", {200, 150}), drawn("左视图", "l", {120, 150}),
                                  drawn("俯视图", "t", {200, 100})};
    const GroupStretchResult first = prepare_group(project, views, {{"f", 1}, {"l", 1}, {"t", 1}});
    ASSERT_EQ(first.views.size(), 1u);
    const View stretched = first.views[0];
    EXPECT_EQ(content_bbox(step_image(stretched)).size(), cv::Size(200, 120));

    // Again at twice the factor: the step is replaced, and the pixels come from the unstretched base.
    const std::vector<View> again{views[0], views[1], stretched};
    // Doubling the factor halves the pixels: 200 / 2 = 100 by 120 / 2 = 60.
    const GroupStretchResult second = prepare_group(project, again, {{"f", 1}, {"l", 1}, {"t", 2}});
    ASSERT_EQ(second.views.size(), 1u);
    ASSERT_EQ(steps(second.views[0]).size(), 1u);
    const Json& details = steps(second.views[0]).back()["details"];
    // base_index equals the number of steps kept beneath the stretch: 0 here because the earlier
    // stretch was dropped, 1 in the stacked case below.
    EXPECT_EQ(details["base_index"], 0);
    EXPECT_EQ(details["base_angle"], 0.0);
    EXPECT_EQ(details["desired"], Json::array({100, 60}));
    EXPECT_EQ(content_bbox(step_image(second.views[0])).size(), cv::Size(100, 60));

    // Turned after the stretch: the new stretch stacks on it.
    View turned = stretched;
    // The stretched 200 x 120 image now shows as 120 x 200, with depth across and width down.
    turned.angle = 90;
    const std::vector<View> stacked{views[0], views[1], turned};
    const GroupStretchResult third = prepare_group(project, stacked, {{"f", 1}, {"l", 1}, {"t", 2}});
    ASSERT_EQ(third.views.size(), 1u);
    ASSERT_EQ(steps(third.views[0]).size(), 2u);
    const Json& stacked_details = steps(third.views[0]).back()["details"];
    EXPECT_EQ(stacked_details["base_index"], 1);
    EXPECT_EQ(stacked_details["base_angle"], 90.0);
    // Across is depth, 120 / 2 = 60, and down is width, 200 / 2 = 100. The desired size follows
    // the view as it is shown, not as it was stored.
    EXPECT_EQ(stacked_details["axis_map"], Json::array({2, 0}));
    EXPECT_EQ(stacked_details["desired"], Json::array({60, 100}));
    EXPECT_EQ(third.views[0].meta["projection_axes_swapped"], true);
    EXPECT_EQ(third.axis_swaps, std::vector<std::string>{"t"});
}

TEST_F(StretchFixture, GivenSwapsOverrideTheRotation)
{
    // The top view is turned a quarter: it shows 120 x 200 and, by its rotation, lies sideways.
    std::vector<View> views{drawn("主视图", "f", {200, 150}), drawn("左视图", "l", {120, 150}),
                            drawn("俯视图", "t", {200, 120})};
    views[2].angle = 90;
    const GroupStretchResult by_rotation = prepare_group(project, views, {{"f", 1}, {"l", 1}, {"t", 1}});
    EXPECT_TRUE(by_rotation.views.empty());  // already the target size, so unchanged, yet listed as sideways
    EXPECT_EQ(by_rotation.axis_swaps, std::vector<std::string>{"t"});

    // Swaps are given by view name, but axis_swaps reports the uid.
    const GroupStretchResult named = prepare_group(project, views, {{"f", 1}, {"l", 1}, {"t", 1}}, Swaps{"俯视图"});
    EXPECT_TRUE(named.views.empty());
    EXPECT_EQ(named.axis_swaps, std::vector<std::string>{"t"});

    // An empty set is not the same as nullopt: it states that no view lies sideways. The shown 120
    // x 200 must then become 200 x 120, so a step is made where the rotation alone called for
    // none.
    const GroupStretchResult upright = prepare_group(project, views, {{"f", 1}, {"l", 1}, {"t", 1}}, Swaps{});
    ASSERT_EQ(upright.views.size(), 1u);
    EXPECT_TRUE(upright.axis_swaps.empty());
    EXPECT_EQ(steps(upright.views[0]).back()["details"]["desired"], Json::array({200, 120}));
    // The step still records the quarter turn, though the given swaps overrule what it says about
    // the axes.
    EXPECT_EQ(steps(upright.views[0]).back()["rotation"], 90.0);
}

TEST_F(StretchFixture, PlanningLimits)
{
    struct Case {
        const char* name;
        cv::Size front;
        double front_factor;
        cv::Size top;
        const char* message;  // empty: passes
        cv::Size desired;
    };
    // 21 * 0.5 = 10.5 becomes 10, where rounding half up would give 11. 9 * 0.1 = 0.9 is refused
    // although it would round to 1, so the one-pixel check looks at the unrounded length. The
    // ratio limits are inclusive: 200 / 40 is exactly 500 % and 10 / 200 exactly 5 %, while 201 /
    // 40 is 502.5 %.
    const Case cases[] = {
        {"half rounds to even", {21, 40}, 0.5, {12, 20}, "", {10, 20}},
        {"exactly one pixel", {10, 40}, 0.1, {3, 20}, "", {1, 20}},
        {"below one pixel", {9, 40}, 0.1, {3, 20}, "目标内容不足一个像素，请先调整相对大小；整组未修改。", {}},
        {"five times", {200, 40}, 1, {40, 20}, "", {200, 20}},
        {"past five times", {201, 40}, 1, {40, 20}, "宽度和高度比例应在 5%～500% 之间", {}},
        {"a twentieth", {10, 40}, 1, {200, 20}, "", {10, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Depth 20 from the right view; the top view at factor 1 shows the width target and the depth.
        const std::vector<View> views{drawn("主视图", "f", c.front), drawn("右视图", "r", {20, 40}),
                                      drawn("俯视图", "t", c.top)};
        const Factors factors{{"f", c.front_factor}, {"r", 1}, {"t", 1}};
        if (*c.message) {
            EXPECT_EQ(failure([&] { prepare_group(project, views, factors); }), c.message);
            continue;
        }
        const GroupStretchResult result = prepare_group(project, views, factors);
        EXPECT_EQ(result.depth_name, "右视图");
        // The top view is the last input, so it is taken from the end and identified by uid,
        // without assuming how many views were changed.
        const View& top = result.views.back();
        EXPECT_EQ(top.uid, "t");
        EXPECT_EQ(steps(top).back()["details"]["desired"], Json::array({c.desired.width, c.desired.height}));
    }
}

// Extreme but valid factors make a target of 2^32 + 100 px. It is far past 500 % and must be refused as such,
// not wrapped to 100 px and stretched to that.
TEST_F(StretchFixture, TargetsBeyondIntegerRangeAreRefused)
{
    // About 9988.3, still below the highest accepted factor of 10000. The width target is 43 times
    // that, and dividing by the top view's 0.0001 gives 4294967396 px. Wrapped to 100 it would be
    // 250 % of the top view's 40 px and pass the ratio check.
    const double front_factor = (4294967296.0 + 100) * 0.0001 / 43;
    const std::vector<View> views{drawn("主视图", "f", {43, 43}), drawn("右视图", "r", {20, 40}),
                                  drawn("俯视图", "t", {40, 20})};
    const Factors factors{{"f", front_factor}, {"r", 0.0001}, {"t", 0.0001}};
    EXPECT_EQ(failure([&] { prepare_group(project, views, factors); }), "宽度和高度比例应在 5%～500% 之间");
}

TEST(GroupStretchChecks, RefusedBeforeAnyPixelIsRead)
{
    // The image path does not exist, so a check that opened the file first would fail with another
    // message than the expected one.
    const auto v = [](const std::string& name, const std::string& uid, const std::string& group = "产品1",
                      const std::string& kind = "photo", double angle = 0) {
        return View{.image = "/nonexistent.png", .name = name, .kind = kind, .group = group, .uid = uid,
                    .angle = angle};
    };
    // NaN compares false with both ends of a range, so a test for "too small or too large" alone
    // would let it through.
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<View> views;
        Factors factors;
        const char* message;
    };
    // The order of checks shows in the messages. Cases with no factors reach the factor error only
    // after the naming and group checks have passed, which is how the model front and the foreign
    // perspective view are shown to be ignored. The 45 degree angle does the same for factors:
    // reaching the direction error proves that 0.0001 and 10000 were accepted. In the last case
    // the front has no factor, yet the left view's angle is reported, so one view is checked fully
    // before the next.
    const Case cases[] = {
        {"two back views", {v("主视图", "f"), v("后视图", "b1"), v("左视图", "l"), v("后视图", "b2")}, {},
         "存在多个“后视图”，请明确视图名称；整组未修改。"},
        {"model front is no duplicate", {v("主视图", "m", "产品1", "step"), v("主视图", "f"), v("左视图", "l")}, {},
         "当前视图缩放率无效；整组未修改。"},
        {"only a model front", {v("主视图", "m", "产品1", "step"), v("左视图", "l")}, {},
         "缺少主视图，不能确定宽高基准；整组未修改。"},
        {"no anchor at all", {v("俯视图", "t"), v("后视图", "b")}, {}, "缺少主视图，不能确定宽高基准；整组未修改。"},
        {"no side view", {v("主视图", "f"), v("俯视图", "t")}, {}, "缺少左、右视图，深度基准不完整；整组未修改。"},
        {"top view of another group", {v("主视图", "f"), v("左视图", "l"), v("俯视图", "t", "产品2")}, {},
         "只能修复同一产品组；整组未修改。"},
        {"perspective of another group", {v("主视图", "f"), v("左视图", "l"), v("立体图", "p", "产品2")}, {},
         "当前视图缩放率无效；整组未修改。"},
        {"factor too small", {v("主视图", "f"), v("左视图", "l")}, {{"f", 0.00009}},
         "当前视图缩放率无效；整组未修改。"},
        {"factor too large", {v("主视图", "f"), v("左视图", "l")}, {{"f", 10000.5}},
         "当前视图缩放率无效；整组未修改。"},
        {"factor not a number", {v("主视图", "f"), v("左视图", "l")}, {{"f", NaN}}, "当前视图缩放率无效；整组未修改。"},
        {"lowest factor passes", {v("主视图", "f", "产品1", "photo", 45), v("左视图", "l")}, {{"f", 0.0001}},
         "“主视图”方向不是90°的整数倍，请先转正；整组未修改。"},
        {"highest factor passes", {v("主视图", "f", "产品1", "photo", 45), v("左视图", "l")}, {{"f", 10000}},
         "“主视图”方向不是90°的整数倍，请先转正；整组未修改。"},
        {"first failing view decides", {v("左视图", "l", "产品1", "photo", 45), v("主视图", "f")}, {{"l", 2}},
         "“左视图”方向不是90°的整数倍，请先转正；整组未修改。"},
    };
    Project project;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure([&] { prepare_group(project, c.views, c.factors); }), c.message);
        // Turned by 45 degrees fails even when the orientation is given.
        if (std::string(c.name) == "highest factor passes") {
            EXPECT_EQ(failure([&] { prepare_group(project, c.views, c.factors, Swaps{}); }), c.message);
        }
    }
    // There is no fixture here to remove the work folder, so the test does it itself.
    fs::remove_all(project.work);
}

TEST(RotationAxes, QuarterTurnsOnly)
{
    struct Case {
        double angle;
        std::optional<AxisPair> axes;  // none: refused
    };
    // An even number of quarter turns keeps the pair and an odd number swaps it, negative angles
    // included. The tiny excess of 90.0000001 is taken as rounding noise, but 90.001 is a real
    // tilt and refused.
    const Case cases[] = {{0, AxisPair{0, 1}},         {90.0000001, AxisPair{1, 0}}, {90.001, std::nullopt},
                          {180, AxisPair{0, 1}},       {-90, AxisPair{1, 0}},        {270, AxisPair{1, 0}},
                          {std::numeric_limits<double>::infinity(), std::nullopt},
                          // Far beyond any integer type, yet a whole, even number of quarter turns.
                          {1e300, AxisPair{0, 1}},     {-1e300, AxisPair{0, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        const View front{.name = "主视图", .angle = c.angle};
        if (c.axes)
            EXPECT_EQ(rotation_axes(front), *c.axes);
        else
            EXPECT_EQ(failure([&] { rotation_axes(front); }), "“主视图”方向不是90°的整数倍，请先转正；整组未修改。");
    }
    // The last step's rotation counts as well.
    View stepped{.name = "左视图", .angle = 0, .meta = {{"edit_steps", Json::array({{{"op", "旋转"}, {"rotation", 90}}})}}};
    // An upright left view shows depth across and height down, (2, 1). The quarter turn recorded
    // in the step swaps that to (1, 2), although the view's own angle is 0.
    EXPECT_EQ(rotation_axes(stepped), (AxisPair{1, 2}));
}

}  // namespace
}  // namespace korvex::model::group_stretch_test
