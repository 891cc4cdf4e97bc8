/*
 * Runs blend_alpha on canvases of a few pixels and compares the bytes with values worked out by
 * hand. The kernel takes points, a normal per point, and triangles with a colour and opacity each;
 * it blends them in order into the RGBA canvas it is given, testing them against a depth buffer.
 * The helpers build a fresh canvas for each call and return it, so no state passes between cases.
 * The tests go from the mixing formula through depth, shared edges and order to refused and
 * extreme input.
 */
#include "tests/native/kernel_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>

namespace korvex::native::blend_alpha_test {
namespace {

using namespace korvex::native::testing;

// One triangle that covers pixel (0, 0) of a 1 × 1 canvas at depth 0.
cv::Mat blend_pixel(cv::Vec4b before, cv::Vec3d colour, double opacity, cv::Vec3d normal = {0, 0, 1},
                    double surface = EMPTY_DEPTH)
{
    // The pixel's centre (0.5, 0.5) lies well inside the triangle, whose long side is x + y = 3,
    // so no edge rule affects the result. All three points share one normal, so the shading does
    // not vary across it.
    cv::Mat rgba = image(1, 1, before);
    blend_alpha(rows_f64({{-1, -1, 0}, {4, -1, 0}, {-1, 4, 0}}), normals(3, normal[0], normal[1], normal[2]),
                rows_i32({{0, 1, 2}}), rows_f64({{colour[0], colour[1], colour[2]}}), column_f64({opacity}), rgba,
                depth(1, 1, surface));
    return rgba;
}

TEST(BlendAlpha, WorkedValues)
{
    // White lit toward the viewer gives the source value 248.771 per channel.
    struct Case {
        const char* name;
        cv::Vec4b before;
        cv::Vec3d colour;
        double opacity;
        // The sign makes no difference: turned_away expects the same bytes as over_opaque_white. A
        // zero normal leaves only the base shade, 255 · 0.58 = 147.9.
        cv::Vec3d normal;
        cv::Vec4b after;
    };
    // Colours are cut down to whole numbers while alpha is rounded: 251.9 is stored as 251, but
    // 127.5 as 128. In the red case green and blue reach 132, more than the 127.5 left of the
    // white, because the highlight is added to channels where the triangle's own colour is 0.
    const Case cases[] = {
        // 255 · 0.5 + 248.771 · 0.5 = 251.9.
        {"over_opaque_white", {255, 255, 255, 255}, {1, 1, 1}, 0.5, {0, 0, 1}, {251, 251, 251, 255}},
        // (248.771 · 0.5) / 0.5, alpha 127.5 -> 128.
        {"over_clear", {0, 0, 0, 0}, {1, 1, 1}, 0.5, {0, 0, 1}, {248, 248, 248, 128}},
        // d = 128/255, A = 0.5 d + 0.5 = 0.75098; red (10 · d · 0.5 + 124.39) / A = 168.97; alpha 191.5 -> 192.
        {"over_half", {10, 20, 30, 128}, {1, 1, 1}, 0.5, {0, 0, 1}, {168, 172, 175, 192}},
        {"red", {255, 255, 255, 255}, {1, 0, 0}, 0.5, {0, 0, 1}, {251, 132, 132, 255}},
        {"turned_away", {255, 255, 255, 255}, {1, 1, 1}, 0.5, {0, 0, -1}, {251, 251, 251, 255}},
        // Shade 0.58, no highlight: 147.9.
        {"zero_normal", {0, 0, 0, 0}, {1, 1, 1}, 1.0, {0, 0, 0}, {147, 147, 147, 255}},
        // A saturated 255 at opacity 0.017 over clear: 255 · 0.017 / 0.017 falls just short, stored as 254.
        {"saturated_thin", {0, 0, 0, 0}, {2, 2, 2}, 0.017, {0, 0, 1}, {254, 254, 254, 4}},
        {"opacity_zero", {0, 0, 0, 0}, {1, 1, 1}, 0.0, {0, 0, 1}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(blend_pixel(c.before, c.colour, c.opacity, c.normal).at<cv::Vec4b>(0, 0), c.after);
    }
}

TEST(BlendAlpha, OnlyStrictlyInFrontOfTheSurface)
{
    const cv::Vec4b white(255, 255, 255, 255);
    // Larger depths are nearer to the viewer: the triangle at 0 shows over a surface at -1 and is
    // hidden by one at 1. Green tells them apart, as it drops from 255 to 132 when red is blended.
    EXPECT_EQ(blend_pixel(white, {1, 0, 0}, 0.5, {0, 0, 1}, -1.0).at<cv::Vec4b>(0, 0)[1], 132);
    // Edge strokes differ here: draw_edges still draws at a depth equal to the surface's.
    EXPECT_EQ(blend_pixel(white, {1, 0, 0}, 0.5, {0, 0, 1}, 0.0).at<cv::Vec4b>(0, 0), white);  // equal depth
    EXPECT_EQ(blend_pixel(white, {1, 0, 0}, 0.5, {0, 0, 1}, 1.0).at<cv::Vec4b>(0, 0), white);
}

// Blends both halves of a square at opacity 0.5 over a clear canvas; a pixel blended once has alpha 128, twice 191.
cv::Mat blend_square(const cv::Mat& corners, const std::array<int, 6>& order)
{
    // On a clear canvas alpha depends on the opacities alone, so it shows how often a pixel was
    // blended.
    cv::Mat rgba = image(6, 6, {0, 0, 0, 0});
    blend_alpha(corners, normals(4, 0, 0, 1), rows_i32({{order[0], order[1], order[2]}, {order[3], order[4], order[5]}}),
                rows_f64({{1, 1, 1}, {1, 1, 1}}), column_f64({0.5, 0.5}), rgba, depth(6, 6));
    return rgba;
}

TEST(BlendAlpha, SharedEdgesBlendOnce)
{
    // Corners on pixel centres: rows 1-4 and columns 1-4 blend exactly once, the diagonal included, whatever the
    // vertex order of either triangle.
    const cv::Mat centred = rows_f64({{0.5, 0.5, 0}, {4.5, 0.5, 0}, {4.5, 4.5, 0}, {0.5, 4.5, 0}});
    // Every pair shares the diagonal from corner 0 to corner 2. The first and third wind one way,
    // the second and fourth the other, so the owner of an edge must not depend on the winding.
    const std::array<int, 6> orders[] = {{0, 1, 2, 0, 2, 3}, {2, 1, 0, 3, 2, 0}, {1, 2, 0, 2, 0, 3},
                                         {0, 2, 1, 0, 3, 2}};
    for (const auto& order : orders) {
        // Writes the six indices as one decimal number; 0, 1, 2, 0, 2, 3 appears as 12023, without
        // its leading zero.
        SCOPED_TRACE(order[0] * 100000 + order[1] * 10000 + order[2] * 1000 + order[3] * 100 + order[4] * 10 +
                     order[5]);
        const cv::Mat rgba = blend_square(centred, order);
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j) {
                const bool inside = i >= 1 && i <= 4 && j >= 1 && j <= 4;
                EXPECT_EQ(rgba.at<cv::Vec4b>(i, j)[3], inside ? 128 : 0) << i << "," << j;
            }
    }
    // Corners on pixel corners, split along (0, 0)-(4, 4): the 16 pixels of rows and columns 0-3 blend once.
    const cv::Mat cornered = rows_f64({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}});
    // Here the outer sides miss all pixel centres, and only the four centres on the diagonal need
    // an owner.
    const cv::Mat rgba = blend_square(cornered, {0, 1, 2, 0, 2, 3});
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            EXPECT_EQ(rgba.at<cv::Vec4b>(i, j)[3], i <= 3 && j <= 3 ? 128 : 0) << i << "," << j;
}

TEST(BlendAlpha, LaterTrianglesGoOnTop)
{
    const cv::Mat points = rows_f64({{-1, -1, 0}, {4, -1, 0}, {-1, 4, 0}});
    // Both triangles have the same points and depth. As equal depth hides a triangle behind the
    // surface, the second can only show if the first left no depth behind.
    auto blend = [&](cv::Vec3d first, cv::Vec3d second) {
        cv::Mat rgba = image(1, 1, {255, 255, 255, 255});
        blend_alpha(points, normals(3, 0, 0, 1), rows_i32({{0, 1, 2}, {0, 1, 2}}),
                    rows_f64({{first[0], first[1], first[2]}, {second[0], second[1], second[2]}}),
                    column_f64({0.5, 0.5}), rgba, depth(1, 1));
        return rgba.at<cv::Vec4b>(0, 0);
    };
    // Red then blue: blue dominates; swapped, red does.
    EXPECT_GT(blend({1, 0, 0}, {0, 0, 1})[2], blend({0, 0, 1}, {1, 0, 0})[2]);
}

TEST(BlendAlpha, SkipsAndRefusals)
{
    cv::Mat rgba = image(4, 4, {9, 9, 9, 9});
    // A clone is needed because blend_alpha writes in place and a plain cv::Mat copy would share
    // the pixels.
    const cv::Mat before = rgba.clone();
    // No triangles: unchanged even with four columns.
    blend_alpha(cv::Mat(0, 3, CV_64F), cv::Mat(0, 3, CV_64F), cv::Mat(0, 4, CV_32S), cv::Mat(0, 3, CV_64F),
                cv::Mat(0, 1, CV_64F), rgba, depth(4, 4));
    // Collinear and wholly outside: skipped.
    blend_alpha(rows_f64({{0, 0, 0}, {2, 2, 0}, {4, 4, 0}, {9, 9, 0}, {12, 9, 0}, {9, 12, 0}}), normals(6, 0, 0, 1),
                rows_i32({{0, 1, 2}, {3, 4, 5}}), rows_f64({{1, 1, 1}, {1, 1, 1}}), column_f64({1, 1}), rgba,
                depth(4, 4));
    EXPECT_EQ(changed_pixels(rgba, before), 0);

    // Four columns are refused as soon as there is a triangle, unlike the empty list above. A
    // wrong shape raises ValueError, a wrong element type TypeError; 32-bit opacities are not
    // converted.
    EXPECT_THROW(blend_alpha(rows_f64({{0, 0, 0}}), normals(1, 0, 0, 1), rows_i32({{0, 0, 0, 0}}, 4),
                             rows_f64({{1, 1, 1}}), column_f64({1}), rgba, depth(4, 4)),
                 ValueError);
    EXPECT_THROW(blend_alpha(rows_f64({{0, 0, 0}}), normals(1, 0, 0, 1), rows_i32({{0, 0, 0}}),
                             rows_f64({{1, 1, 1}}), cv::Mat(1, 1, CV_32F), rgba, depth(4, 4)),
                 TypeError);
    EXPECT_EQ(changed_pixels(rgba, before), 0);
}

TEST(BlendAlpha, HostileValuesStayInsideBuffers)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The last three points fit into 32-bit integers, but the distance between them, 4e9, does
    // not. Their triangle covers the whole canvas and is listed with both windings.
    const cv::Mat points = rows_f64({{nan, 0, 0}, {-1e300, -1e300, 0}, {1e300, -1e300, inf}, {0, 1e300, nan},
                                     {-2e9, -2e9, 0}, {2e9, -2e9, 0}, {0, 2e9, 0}});
    const cv::Mat triangles = rows_i32({{0, 1, 2}, {1, 2, 3}, {4, 5, 6}, {4, 6, 5}});
    const cv::Mat colours = rows_f64({{nan, inf, -inf}, {5, -5, 0}, {nan, 1, 1}, {1, 1, 1}});
    // NaN and 7.0 lie outside the range 0 to 1 of an opacity and must not stop the call.
    for (const double opacity : {0.5, 1.0, nan, 7.0}) {
        cv::Mat rgba = image(5, 7, {1, 2, 3, 4});
        blend_alpha(points, normals(7, nan, inf, 0), triangles, colours,
                    column_f64({opacity, opacity, opacity, opacity}), rgba, depth(5, 7));
        // No pixel value is laid down for such input; the call has to return with the canvas still
        // 5 rows by 7 columns.
        EXPECT_EQ(rgba.size(), cv::Size(7, 5));
    }
}

}  // namespace
}  // namespace korvex::native::blend_alpha_test
