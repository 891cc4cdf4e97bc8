/*
 * Stretches images by a width and a height factor and checks the resulting sizes, the recorded
 * edit step and the scale data that no longer holds. Most cases run apply_correction on a view
 * stored in a temporary project, which ties the pixels to undo history; the rest call correct_pair
 * on two bare matrices, the current image and its restore layer, which must stay equal in size.
 * Refused input has to leave the view as it was, so those tests compare it with a copy taken
 * beforehand.
 */
#include "app/corrections/aspect.h"

#include "app/model/edit_history.h"
#include "app/model/project.h"
#include "app/model/view_pixels.h"
#include "app/model/working_pair.h"
#include "platform/errors.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvex::corrections {
namespace {

namespace fs = std::filesystem;
using model::Json;

// Each test gets its own project, and the destructor deletes the work folder even after a failed
// assertion.
struct AspectFixture : ::testing::Test {
    model::Project project;
    ~AspectFixture() override { fs::remove_all(project.work); }

    // Fills every scale field, sets confirmed and adds an unrelated note, so a test can tell what
    // a correction withdraws from what it must keep.
    model::View view_of(const cv::Mat& image)
    {
        model::View view{.image = project.png(image), .source = "photo.jpg", .name = "主视图"};
        view.px_per_unit = 4.0;
        view.scale_key = "k1";
        view.scale_basis = "标定";
        view.angle = 0;
        view.confirmed = true;
        view.meta = {{"scale_review", {{"ok", true}}}, {"scale_before", 1}, {"note", "keep"}};
        return view;
    }
    model::View photo_view()
    {
        return view_of(model::read_image(testing::fixtures_dir() / "photos" / "Landscape_1.jpg").first);
    }
};

TEST_F(AspectFixture, DoublesTheWidthOfAPhotoAndWithdrawsScaleEvidence)
{
    model::View view = photo_view();
    const cv::Size before = model::working_pair(view).current.size();
    ASSERT_TRUE(apply_correction(project, view, {2.0, 1.0}));
    const model::WorkingPair pair = model::working_pair(view);
    EXPECT_EQ(pair.current.size(), cv::Size(before.width * 2, before.height));
    EXPECT_EQ(pair.restore.size(), pair.current.size());
    EXPECT_EQ(pair.current.type(), CV_8UC4);
    ASSERT_EQ(model::steps(view).size(), 1u);
    const Json& step = model::steps(view).back();
    EXPECT_EQ(step["op"], "宽高比校正");
    EXPECT_EQ(step["details"], (Json{{"width_factor", 2.0}, {"height_factor", 1.0}}));
    EXPECT_FALSE(view.px_per_unit);
    EXPECT_EQ(view.scale_key, "");
    EXPECT_EQ(view.scale_basis, "宽高比校正后需重新核对比例");
    // Both scale entries are gone, the note survives, and the recorded steps are the one addition.
    EXPECT_EQ(view.meta.dump(), Json({{"note", "keep"}, {"edit_steps", model::steps(view)}}).dump());
    EXPECT_FALSE(view.confirmed);
    EXPECT_EQ(view.angle, 0);
    EXPECT_EQ(project.history.size(), 1u);

    // A second correction scales what the view shows now, so the two multiply.
    ASSERT_TRUE(apply_correction(project, view, {0.5, 0.5}, false));
    // The width is back where it began, since 2.0 times 0.5 is 1, while the height has been halved
    // once.
    EXPECT_EQ(model::working_pair(view).current.size(), cv::Size(before.width, (before.height + 1) / 2));
    // With false as the last argument no checkpoint is taken, so the history still holds just the
    // one from the first call.
    EXPECT_EQ(project.history.size(), 1u);
}

// What counts is the rounded size, not the factor: 100 times 1.004 is 100.4, which rounds to 100,
// so no step, checkpoint or scale change may follow.
TEST_F(AspectFixture, SizeThatDoesNotChangeDoesNothing)
{
    for (const std::vector<double>& factors : {std::vector<double>{1.0, 1.0}, std::vector<double>{1.004, 1.0}}) {
        model::View view = view_of(cv::Mat(80, 100, CV_8UC4, cv::Scalar(10, 20, 30, 255)));
        const model::View untouched = view;
        EXPECT_FALSE(apply_correction(project, view, factors));
        EXPECT_EQ(view, untouched);
        EXPECT_TRUE(project.history.empty());
    }
}

// Both limits are inclusive: 0.05 and 5.0 pass, 0.0499 and 5.01 do not. NaN, infinity and a list
// of three factors are refused with the same range message.
TEST_F(AspectFixture, RefusalsChangeNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::string range = "宽度和高度比例应在 5%～500% 之间";
    const std::string large = "调整后图片过大，请降低比例或先裁剪图片";
    struct Case {
        cv::Size size;
        std::vector<double> factors;
        std::string error;
    };
    const std::vector<Case> cases{
        {{40, 30}, {0.0499, 1.0}, range},  {{40, 30}, {1.0, 5.01}, range},  {{40, 30}, {nan, 1.0}, range},
        {{40, 30}, {1.0, inf}, range},     {{40, 30}, {1.0, 1.0, 1.0}, range},
        {{40, 30}, {0.05, 5.0}, "ok"},     {{5, 30}, {0.1, 1.0}, "ok"},
    };
    for (const Case& c : cases) {
        model::View view = view_of(cv::Mat(c.size, CV_8UC4, cv::Scalar(1, 2, 3, 255)));
        const model::View untouched = view;
        const std::string got = testing::user_error_of([&] { apply_correction(project, view, c.factors, false); });
        EXPECT_EQ(got, c.error) << c.size << " " << c.factors[0];
        // The accepted rows do change the view, so the comparison with the copy applies to
        // refusals alone.
        if (c.error != "ok") {
            EXPECT_EQ(view, untouched);
        }
    }
    // 0.5 px rounds to the even 0, and a side keeps at least one pixel.
    const auto [current, restore] = correct_pair(cv::Mat(30, 5, CV_8UC4), cv::Mat(30, 5, CV_8UC4), {0.1, 1.0});
    EXPECT_EQ(current.size(), cv::Size(1, 30));
    // The limits are checked on the size alone, before any pixel exists.
    EXPECT_EQ(testing::user_error_of([] { correct_pair(cv::Mat(6000, 8000, CV_8UC1), cv::Mat(6000, 8000, CV_8UC1), {4.0, 1.0}); }), large);
    // Both factors are modest here, and the result of 6600 by 6600 is still refused, as is 32000
    // by 6000 above.
    EXPECT_EQ(testing::user_error_of([] { correct_pair(cv::Mat(6000, 6000, CV_8UC1), cv::Mat(6000, 6000, CV_8UC1), {1.1, 1.1}); }), large);
}

// An unchanged size keeps the single grey channel but returns a deep copy, so writing to the
// result cannot alter the source. A resized result has four channels. The matrix takes rows first
// and cv::Size takes width first, so 20 by 30 doubled in width reads (60, 20).
TEST_F(AspectFixture, CorrectPairKeepsFormatOnlyWhenSizeStays)
{
    const cv::Mat grey(20, 30, CV_8UC1, cv::Scalar(9));
    auto [same, same_restore] = correct_pair(grey, grey, {1.0, 1.0});
    EXPECT_EQ(same.type(), CV_8UC1);
    EXPECT_NE(same.data, grey.data);
    auto [wider, wider_restore] = correct_pair(grey, grey, {2.0, 1.0});
    EXPECT_EQ(wider.type(), CV_8UC4);
    EXPECT_EQ(wider_restore.size(), cv::Size(60, 20));
    // The size check on the two layers runs even when the factors would change nothing.
    EXPECT_EQ(testing::user_error_of([&] { correct_pair(grey, cv::Mat(21, 30, CV_8UC1), {1.0, 1.0}); }),
              "图片与恢复图层尺寸不一致");
}

// Every pixel has zero alpha, so nothing visible can remain. The refusal must come before the
// checkpoint, because a checkpoint taken too early would cost the user the pending redo.
TEST_F(AspectFixture, InvisibleResultIsRefusedBeforeTheCheckpoint)
{
    model::View view = view_of(cv::Mat(30, 40, CV_8UC4, cv::Scalar(255, 255, 255, 0)));
    project.checkpoint();
    project.undo();  // leaves one redo step that an empty checkpoint would clear
    ASSERT_EQ(project.future.size(), 1u);
    const model::View untouched = view;
    EXPECT_EQ(testing::user_error_of([&] { apply_correction(project, view, {2.0, 1.0}); }),
              "没有保留可见内容，请调整选区");
    EXPECT_EQ(view, untouched);
    EXPECT_TRUE(project.history.empty());
    EXPECT_EQ(project.future.size(), 1u);
}

}  // namespace
}  // namespace korvex::corrections
