/*
 * Covers the arithmetic and pixel work of manually stretching and turning an image, plus the
 * detection of a uniform border colour. Angle folding underlies the rest: size checks, the
 * transform and the changed test all meet angles that need folding or refusing. Bad input is
 * reported as a UserError, whose exact text the tests compare, so rewording a message or
 * reordering the checks breaks them.
 */
#include "app/model/manual_transform.h"

#include "app/model/edge_background.h"
#include "platform/errors.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <limits>

namespace korvex::model::manual_transform_test {
namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

// Turns a UserError into its text so that it can be compared in one line. An empty string means
// nothing was thrown; other exception types pass through and fail the test.
std::string failure(const std::function<void()>& call)
{
    try {
        call();
    } catch (const UserError& error) {
        return error.what();
    }
    return "";
}

TEST(NormalizedAngle, FoldsIntoOneTurn)
{
    // The range is half open, -180 included and 180 not: 540 loses one turn to 180 and then folds
    // to -180. Adding 360 to -1e-20 would round to 360, so that case guards the upper end.
    const std::pair<double, double> cases[] = {{0, 0},      {180, -180}, {-180, -180}, {540, -180},
                                               {-190, 170}, {359.5, -0.5}, {360, 0},   {-1e-20, 0}};
    for (const auto& [angle, folded] : cases) {
        SCOPED_TRACE(angle);
        EXPECT_DOUBLE_EQ(normalized_angle(angle), folded);
    }
    for (const double bad : {INF, NaN})
        EXPECT_EQ(failure([&] { normalized_angle(bad); }), "旋转角度无效，请重置当前图后重试");
}

TEST(TransformedSize, StretchedSizeAndLimits)
{
    EXPECT_EQ(transformed_size({1000, 500}, 1, 1, 0), cv::Size(1000, 500));
    EXPECT_EQ(transformed_size({1000, 500}, 1, 1, 90), cv::Size(1000, 500));  // not swapped
    EXPECT_EQ(transformed_size({3, 5}, 0.5, 0.5, 0), cv::Size(2, 2));        // 1.5 -> 2, 2.5 -> 2
    // Both ends of the factor range are allowed: 100 * 0.05 = 5 and 100 * 5 = 500.
    EXPECT_EQ(transformed_size({100, 100}, 0.05, 5, 0), cv::Size(5, 500));
    struct Case {
        const char* name;
        cv::Size size;
        double sx, sy, angle;
        const char* message;
    };
    // The non-finite row has a bad factor and a bad angle and expects the factor message, so
    // factors are checked first. The turned box holds 36 million pixels upright, but at 45 degrees
    // its bounding box is about 8485 on a side, or 72 million.
    const Case cases[] = {
        {"factor too small", {100, 100}, 0.049, 1, 0, "宽度和高度比例应在 5%～500% 之间"},
        {"factor too large", {100, 100}, 1, 5.01, 0, "宽度和高度比例应在 5%～500% 之间"},
        {"factor not finite", {100, 100}, NaN, 1, NaN, "宽度和高度比例应在 5%～500% 之间"},
        {"stretched side", {20000, 10}, 2, 1, 0, "调整后图片过大，请降低比例或先裁剪图片"},
        {"angle", {100, 100}, 1, 1, INF, "旋转角度无效，请重置当前图后重试"},
        {"margin over the side", {29999, 100}, 1, 1, 0, "调整后的图片过大，请减小拉伸幅度或先裁剪图片"},
        {"margin over the area", {8000, 5000}, 1, 1, 0, "调整后的图片过大，请减小拉伸幅度或先裁剪图片"},
        {"turned box", {6000, 6000}, 1, 1, 45, "调整后的图片过大，请减小拉伸幅度或先裁剪图片"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure([&] { transformed_size(c.size, c.sx, c.sy, c.angle); }), c.message);
    }
}

cv::Mat pattern(int width, int height)
{
    cv::Mat image(height, width, CV_8UC4);
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(256));
    // The reshape is a view of the same pixels with one row per pixel and four columns, so filling
    // column 3 makes the image itself opaque.
    image.reshape(1, int(image.total())).col(3).setTo(255);
    return image;
}

TEST(TransformPair, BothImagesTakeTheSameSteps)
{
    const cv::Mat current = pattern(200, 100), restore = pattern(200, 100);
    // Copying a cv::Mat shares its pixels, so only a clone can show at the end that the inputs
    // were not written to.
    const cv::Mat kept = current.clone();

    // A fold below 1e-7 neither resamples nor turns: RGBA copies of the input.
    const auto [same, same_restore] = transform_pair(current, restore, 1, 1, 5e-8);
    EXPECT_EQ(cv::norm(same, current, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(same_restore, restore, cv::NORM_INF), 0);
    // Even when nothing changes, the result must have its own buffer, or editing it would alter
    // the input.
    EXPECT_NE(same.data, current.data);

    const auto [turned, turned_restore] = transform_pair(current, restore, 1, 1, 90);
    // Here width and height do swap, unlike in transformed_size, which reports the stretched size
    // before the turn.
    EXPECT_EQ(turned.size(), cv::Size(100, 200));
    EXPECT_EQ(turned_restore.size(), turned.size());
    // Clockwise on screen: the top-left pixel ends at the top-right.
    EXPECT_EQ(turned.at<cv::Vec4b>(0, 99), current.at<cv::Vec4b>(0, 0));

    const auto [tilted, tilted_restore] = transform_pair(current, restore, 1, 1, 30);
    EXPECT_EQ(tilted.size(), tilted_restore.size());
    // The corner lies outside the tilted picture and is filled with fully transparent white.
    EXPECT_EQ(tilted.at<cv::Vec4b>(0, 0), cv::Vec4b(255, 255, 255, 0));

    const auto [stretched, stretched_restore] = transform_pair(current, restore, 0.5, 1.5, 0);
    EXPECT_EQ(stretched.size(), cv::Size(100, 150));
    EXPECT_EQ(stretched_restore.size(), cv::Size(100, 150));
    EXPECT_EQ(stretched.type(), CV_8UC4);

    // Grey input comes back as RGBA.
    const cv::Mat grey(10, 20, CV_8UC1, cv::Scalar(40));
    EXPECT_EQ(transform_pair(grey, grey, 1, 1, 0).first.type(), CV_8UC4);

    EXPECT_EQ(cv::norm(current, kept, cv::NORM_INF), 0);
    // Mismatched sizes are refused before the factors are looked at.
    EXPECT_EQ(failure([&] { transform_pair(current, pattern(200, 101), 99, 1, 0); }),
              "图片与恢复图层尺寸不一致，请重新打开校正窗口");
}

TEST(IsChanged, StrictTolerances)
{
    struct Case {
        double sx, sy, angle;
        bool changed;
    };
    // The tolerance is tested on both sides of 1, and 360 counts as unchanged because it folds to
    // 0. With sx at 2 the answer is already known, so the infinite angle is not reached and does
    // not throw.
    const Case cases[] = {{1 + 5e-8, 1, 0, false}, {1 + 2e-7, 1, 0, true}, {1, 1, 360, false},
                          {1, 1, -180, true},      {2, 1, INF, true},      {1, 1 - 2e-7, 0, true}};
    for (const Case& c : cases) {
        ManualViewState state;
        state.sx = c.sx;
        state.sy = c.sy;
        state.angle = c.angle;
        state.x = 500;  // position plays no part
        EXPECT_EQ(is_changed(state), c.changed);
    }
    // With the factors at their defaults the angle has to be folded, and that throws.
    ManualViewState endless;
    endless.angle = INF;
    EXPECT_THROW(is_changed(endless), UserError);
}

TEST(EdgeBackground, UniformFramesOnly)
{
    // Leaves a 10 pixel border of the given colour on all four sides of a black block, which must
    // not influence the result.
    const auto framed = [](cv::Scalar edge) {
        cv::Mat image(40, 60, CV_8UC4, edge);
        cv::rectangle(image, cv::Rect(10, 10, 40, 20), cv::Scalar(0, 0, 0, 255), cv::FILLED);
        return image;
    };
    EXPECT_EQ(edge_background(framed({255, 255, 255, 255})), (Rgb{255, 255, 255}));
    EXPECT_EQ(edge_background(framed({254, 255, 254, 0})), (Rgb{254, 255, 254}));  // alpha plays no part
    EXPECT_EQ(edge_background(framed({200, 200, 200, 255})), (Rgb{200, 200, 200}));

    // The right column differs: the median is white, but one edge is not uniform.
    cv::Mat mixed = framed({255, 255, 255, 255});
    mixed.col(59).setTo(cv::Scalar(100, 100, 100, 255));
    EXPECT_FALSE(edge_background(mixed));

    // 4 of the 60 top pixels may stray (93 % stay close), 6 may not (90 %).
    cv::Mat speckled = framed({255, 255, 255, 255});
    speckled(cv::Rect(0, 0, 4, 1)).setTo(cv::Scalar(0, 0, 0, 255));
    EXPECT_TRUE(edge_background(speckled));
    // This repaints the first four pixels too, so six stray in total, not ten.
    speckled(cv::Rect(0, 0, 6, 1)).setTo(cv::Scalar(0, 0, 0, 255));
    EXPECT_FALSE(edge_background(speckled));
}

}  // namespace
}  // namespace korvex::model::manual_transform_test
