/*
 * Checks corner validation, perspective geometry, warping and size limits through small images
 * whose results can be worked out by hand. Refusals are compared by their exact user-facing text,
 * which one helper turns from an exception into a string. The corner and size tables run row by
 * row under a trace name, while the geometry and pixel tests build an image, map it and compare
 * sizes or bytes. Several cases break two rules at once, so the order in which the checks run is
 * fixed here as well.
 */
#include "app/model/rectify.h"

#include "app/model/aspect_correction.h"
#include "platform/errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvex::model::rectify_test {
namespace {

using Points = std::vector<std::vector<double>>;

// Compared character for character, so rewording a message in the model means changing it here
// too.
const char* const BAD_POINTS = "请设置四个有效角点。";
const char* const CROSSED = "四角不能交叉或重合，请按左上、右上、右下、左下排列。";
const char* const BAD_RATIO = "宽高比例应在 1:50 至 50:1 之间。";

// Returns the message of a UserError, or "" when the call succeeds, so one comparison covers both
// acceptance and refusal. Another type of exception is not caught and fails the test.
std::string failure(const std::function<void()>& call)
{
    try {
        call();
    } catch (const UserError& error) {
        return error.what();
    }
    return "";
}

// Alpha is 255 throughout, so the visible content is the whole 100 x 100 image.
const cv::Mat OPAQUE(100, 100, CV_8UC4, cv::Scalar(10, 20, 30, 255));

TEST(ValidateQuad, RefusesBadCorners)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Corners run top left, top right, bottom right, bottom left, with y pointing down. A square
    // of side 4 is the smallest accepted here; 3.9 gets the same message as crossed corners.
    const struct {
        const char* name;
        // Nested vectors, not fixed pairs, let a row hold three or five corners, or a corner of
        // three numbers.
        Points points;
        const char* message;
    } rows[] = {
        {"clockwise", {{0, 0}, {100, 0}, {100, 50}, {0, 50}}, ""},
        {"counter_clockwise", {{0, 0}, {0, 50}, {100, 50}, {100, 0}}, CROSSED},
        {"crossed", {{0, 0}, {100, 0}, {0, 50}, {100, 50}}, CROSSED},
        {"square_of_4", {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, ""},
        {"square_of_3_9", {{0, 0}, {3.9, 0}, {3.9, 3.9}, {0, 3.9}}, CROSSED},
        {"three_in_line", {{0, 0}, {50, 0}, {100, 0}, {0, 50}}, CROSSED},
        {"three_points", {{0, 0}, {100, 0}, {100, 50}}, BAD_POINTS},
        {"five_points", {{0, 0}, {100, 0}, {100, 50}, {0, 50}, {1, 1}}, BAD_POINTS},
        {"not_a_number", {{0, 0}, {nan, 0}, {100, 50}, {0, 50}}, BAD_POINTS},
        {"infinite", {{0, 0}, {100, 0}, {100, inf}, {0, 50}}, BAD_POINTS},
        {"triple", {{0, 0, 1}, {100, 0}, {100, 50}, {0, 50}}, BAD_POINTS},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(failure([&] { validate_quad(row.points); }), row.message);
    }
    // The lambda spans parsing and validation, so the text "x" in place of a number must end in
    // the same message whichever step refuses it.
    EXPECT_EQ(failure([] { validate_quad(quad_points(Json::parse(R"([[0,0],[100,"x"],[100,50],[0,50]])"))); }),
              BAD_POINTS);
}

TEST(PerspectiveGeometry, RatioAndTargetRectangle)
{
    const Points square{{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    // Content = the quad itself, so the canvas is the target rectangle plus 2: ratio 4 keeps the area, 200 x 50.
    EXPECT_EQ(perspective_geometry(OPAQUE, square, 4.0).size, cv::Size(202, 52));
    EXPECT_EQ(perspective_geometry(OPAQUE, square, 1.0).size, cv::Size(102, 102));
    EXPECT_EQ(perspective_geometry(OPAQUE, square, 0.0).size, cv::Size(102, 102));  // 0: estimated
    // The limits are inclusive: 0.019 lies below 1/50 = 0.02 and is refused, while 0.02 itself and
    // 50.0 pass.
    EXPECT_EQ(failure([&] { perspective_geometry(OPAQUE, square, 0.019); }), BAD_RATIO);
    EXPECT_EQ(failure([&] { perspective_geometry(OPAQUE, square, 50.5); }), BAD_RATIO);
    EXPECT_EQ(failure([&] { perspective_geometry(OPAQUE, square, 0.02); }), "");
    EXPECT_EQ(failure([&] { perspective_geometry(cv::Mat(10, 10, CV_8UC4, cv::Scalar::all(255)),
                                                 {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 50.0); }), "");
    // These corners are in order, yet a face 1.5 high counts as degenerate. Its ratio, 100 / 1.5 =
    // 66.7, is out of range too, so this also shows that the corner check comes first.
    EXPECT_EQ(failure([&] { perspective_geometry(OPAQUE, {{0, 0}, {100, 0}, {100, 1.5}, {0, 1.5}}); }), CROSSED);
    // The trapezoid's estimate: (120 + 80) / (2 * sqrt(20^2 + 50^2)) = 200 / (2 * sqrt(2900)) ~ 1.857.
    const Quad trapezoid = validate_quad({{0, 0}, {120, 0}, {100, 50}, {20, 50}});
    EXPECT_NEAR(quad_ratio(trapezoid), 200.0 / (2.0 * std::sqrt(2900.0)), 1e-12);
    // A quad without extent must give exactly 0; a NaN from 0 / 0 would fail this comparison.
    EXPECT_EQ(quad_ratio(Quad{}), 0.0);
    // Thin face whose estimate exceeds 50.
    EXPECT_EQ(failure([&] { perspective_geometry(OPAQUE, {{0, 0}, {600, 0}, {600, 10}, {0, 10}}); }), BAD_RATIO);
}

TEST(PerspectiveGeometry, HeightFloorOfFour)
{
    // sqrt(4 * 4 / 2) = 2.83 < 4: the rectangle is 8 x 4, which the corners of the quad land on.
    const cv::Mat tiny(4, 4, CV_8UC4, cv::Scalar::all(255));
    const PerspectiveGeometry g = perspective_geometry(tiny, {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, 2.0);
    // The products are homogeneous, so each is divided by its third component below. Subtracting
    // the near corner cancels the offset of the canvas, leaving just the size of the rectangle.
    const cv::Vec3d far = g.matrix * cv::Vec3d(4, 4, 1);
    const cv::Vec3d near = g.matrix * cv::Vec3d(0, 0, 1);
    EXPECT_NEAR(far[0] / far[2] - near[0] / near[2], 8.0, 1e-4);
    EXPECT_NEAR(far[1] / far[2] - near[1] / near[2], 4.0, 1e-4);
}

TEST(PerspectiveGeometry, RefusalsComeInOrder)
{
    const cv::Mat clear(50, 50, CV_8UC4, cv::Scalar::all(0));
    EXPECT_EQ(failure([&] { rectify(clear, {{0, 0}, {40, 0}, {40, 40}, {0, 40}}); }), "当前图片没有可见内容。");
    // Both faults at once, a clear image and counter-clockwise corners: the corner message wins.
    EXPECT_EQ(failure([&] { rectify(clear, {{0, 0}, {0, 40}, {40, 40}, {40, 0}}); }), CROSSED);
    // A face squeezed to a point on the right: the content beyond reaches the vanishing line.
    EXPECT_EQ(failure([&] { perspective_geometry(OPAQUE, {{0, 0}, {20, 45}, {20, 55}, {0, 100}}); }),
              "校正范围倾斜过大。请先分离背景或裁去远处背景，再调整四角。");
}

TEST(Rectify, UprightRectangleMovesByWholePixels)
{
    cv::Mat image(10, 20, CV_8UC4);
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(256));
    // One row per pixel and one column per channel makes column 3 the alpha. Opaque pixels are
    // needed for the exact comparison, as weighting by a random alpha could alter colours.
    image.reshape(1, int(image.total())).col(3).setTo(255);
    const cv::Mat out = rectify(image, {{0, 0}, {20, 0}, {20, 10}, {0, 10}});
    ASSERT_EQ(out.size(), cv::Size(22, 12));
    // The picture sits inside a one-pixel transparent border, hence 20 + 2 by 10 + 2.
    EXPECT_EQ(cv::norm(out(cv::Rect(1, 1, 20, 10)), image, cv::NORM_INF), 0);
    for (const cv::Rect edge : {cv::Rect(0, 0, 22, 1), cv::Rect(0, 0, 1, 12), cv::Rect(21, 0, 1, 12), cv::Rect(0, 11, 22, 1)})
        EXPECT_EQ(cv::norm(out(edge), cv::NORM_INF), 0) << edge;
}

TEST(Rectify, OriginEqualsCroppingFirst)
{
    cv::Mat image(60, 80, CV_8UC4);
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(256));
    const Points in_full{{15, 25}, {70, 22}, {75, 55}, {12, 50}};
    const cv::Mat cropped = image(cv::Rect(10, 20, 70, 40)).clone();
    Points moved = in_full;
    for (auto& p : moved) {
        p[0] -= 10;
        p[1] -= 20;
    }
    // The corners stay in full-image coordinates and {10, 20} says where the crop begins: (15, 25)
    // becomes (5, 5), as in the moved copy.
    const cv::Mat a = rectify(cropped, in_full, std::nullopt, {10, 20});
    const cv::Mat b = rectify(cropped, moved);
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0);
    // The two results must share one size, so that they still lie over each other pixel for pixel.
    const auto [image_out, restore_out] = rectify_pair(cropped, cv::Mat(cropped.size(), CV_8UC4, cv::Scalar::all(255)), moved);
    EXPECT_EQ(image_out.size(), restore_out.size());
}

TEST(WarpRgba, TruncatesTheSizeAndKeepsEdgeColours)
{
    cv::Mat image(4, 4, CV_8UC4, cv::Scalar(200, 40, 40, 255));
    EXPECT_EQ(warp_rgba(image, cv::Matx33d::eye(), cv::Size2d(3.9, 3.2)).size(), cv::Size(3, 3));
    // Half a pixel to the right: the left edge fades in alpha only, the colour stays (premultiplied warp).
    const cv::Mat moved = warp_rgba(image, cv::Matx33d(1, 0, 0.5, 0, 1, 0, 0, 0, 1), cv::Size2d(6, 4));
    // Column 0 falls halfway between nothing and the first source column: alpha is about 128 and
    // premultiplied red about 100, which divides back to 200. Interpolating straight colours would
    // leave about 100.
    const cv::Vec4b edge = moved.at<cv::Vec4b>(1, 0);
    EXPECT_GT(edge[3], 0);
    EXPECT_LT(edge[3], 255);
    EXPECT_NEAR(edge[0], 200, 1);
    EXPECT_NEAR(edge[1], 40, 1);
}

TEST(CorrectedSize, Rules)
{
    const char* const RANGE = "宽度和高度比例应在 5%～500% 之间";
    const char* const LARGE = "调整后图片过大，请降低比例或先裁剪图片";
    // Products round half to even, 50.5 to 50 and 3.5 to 4, then rise to at least 1. A side of
    // 30000 and an area of 8000 x 5000 = 40,000,000 still pass; 8001 x 5000 = 40,005,000 does not.
    // The last row breaks both rules and must report the range.
    const struct {
        const char* name;
        cv::Size size;
        std::vector<double> factors;
        cv::Size expected;
        const char* message;
    } rows[] = {
        {"unchanged", {640, 480}, {1, 1}, {640, 480}, ""},
        {"bounds", {100, 100}, {0.05, 5}, {5, 500}, ""},
        {"bounds_swapped", {100, 100}, {5, 0.05}, {500, 5}, ""},
        {"below", {100, 100}, {0.0499, 1}, {}, RANGE},
        {"above", {100, 100}, {1, 5.0001}, {}, RANGE},
        {"nan", {100, 100}, {std::nan(""), 1}, {}, RANGE},
        {"infinite", {100, 100}, {1, INFINITY}, {}, RANGE},
        {"one_factor", {100, 100}, {1}, {}, RANGE},
        {"three_factors", {100, 100}, {1, 1, 1}, {}, RANGE},
        {"halves_to_even", {101, 7}, {0.5, 0.5}, {50, 4}, ""},
        {"at_least_one", {10, 0}, {0.05, 1}, {1, 1}, ""},
        {"side_30000", {6000, 1000}, {5, 1}, {30000, 1000}, ""},
        {"side_30005", {6001, 1000}, {5, 1}, {}, LARGE},
        {"area_40m", {8000, 5000}, {1, 1}, {8000, 5000}, ""},
        {"area_above", {8001, 5000}, {1, 1}, {}, LARGE},
        {"range_first", {90000, 90000}, {6, 1}, {}, RANGE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        cv::Size got;
        EXPECT_EQ(failure([&] { got = corrected_size(row.size, row.factors); }), row.message);
        // A refused row assigns no size, so its expected value is a mere placeholder and is not
        // compared.
        if (!*row.message) {
            EXPECT_EQ(got, row.expected);
        }
    }
}

}  // namespace
}  // namespace korvex::model::rectify_test
