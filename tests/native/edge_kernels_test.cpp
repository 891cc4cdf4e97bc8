#include "tests/native/kernel_fixtures.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace korvex::native::edge_kernels_test {
namespace {

using namespace korvex::native::testing;

const cv::Vec4b WHITE(255, 255, 255, 255);
const cv::Vec4b CLEAR(0, 0, 0, 0);
const cv::Vec4b SLATE(24, 29, 33, 255);
const cv::Vec4b BLACK(0, 0, 0, 255);

TEST(DrawEdges, StrokesPixelsWithinRadius)
{
    // Along row 2 from x = 1 to 6 with radius 0.5: centres of row 2 from x = 0.5 (0.5 before the start) to 6.5
    // (0.5 past the end) are within the radius; rows 1 and 3 are 1 away.
    for (const bool black : {false, true}) {
        SCOPED_TRACE(black);
        cv::Mat rgba = image(5, 9, WHITE);
        draw_edges(rgba, depth(5, 9), segments({{1, 2.5, 0, 6, 2.5, 0}}), 0.5, 0.0, black);
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 9; ++j)
                EXPECT_EQ(rgba.at<cv::Vec4b>(i, j), i == 2 && j <= 6 ? (black ? BLACK : SLATE) : WHITE)
                    << i << "," << j;
    }
}

TEST(DrawEdges, DepthTestAgainstSurface)
{
    struct Case {
        const char* name;
        double stroke_depth;
        double tolerance;
        bool shows;
    };
    // The surface lies at depth 5 everywhere.
    const Case cases[] = {
        {"in_front", 6.0, 0.0, true},
        {"on_surface", 5.0, 0.0, true},
        {"behind_beyond_tolerance", 4.0, 0.5, false},
        {"behind_within_tolerance", 4.0, 1.5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat rgba = image(4, 8, WHITE);
        draw_edges(rgba, depth(4, 8, 5.0), segments({{1, 1.5, c.stroke_depth, 6, 1.5, c.stroke_depth}}), 0.5,
                   c.tolerance, true);
        EXPECT_EQ(rgba.at<cv::Vec4b>(1, 3), c.shows ? BLACK : WHITE);
    }

    // Along a silhouette: one pixel of each 2 × 2 block is background, so a stroke far behind still shows.
    cv::Mat rgba = image(4, 8, WHITE);
    cv::Mat zbuf = depth(4, 8, 5.0);
    zbuf.row(2).setTo(EMPTY_DEPTH);
    draw_edges(rgba, zbuf, segments({{1, 2.0, -100, 6, 2.0, -100}}), 0.5, 0.0, true);
    EXPECT_EQ(rgba.at<cv::Vec4b>(1, 3), BLACK);

    // A block wholly outside the buffer hides the stroke even where its pixels are within the radius.
    cv::Mat outside = image(4, 8, WHITE);
    draw_edges(outside, depth(4, 8), segments({{0, -5, 0, 8, -5, 0}}), 6.0, 0.0, true);
    EXPECT_EQ(changed_pixels(outside, image(4, 8, WHITE)), 0);
}

TEST(DrawEdges, SkipsShortAndMissingSegments)
{
    cv::Mat rgba = image(4, 4, WHITE);
    draw_edges(rgba, depth(4, 4), segments({{1, 1, 0, 1 + 1e-7, 1, 0}}), 2.0, 0.0, true);
    draw_edges(rgba, depth(4, 4), cv::Mat(0, 2, CV_64FC3), 2.0, 0.0, true);
    draw_coverage_edges(rgba, depth(4, 4), segments({{1, 1, 0, 1, 1 + 1e-7, 0}}), 2.0, 0.0);
    draw_coverage_edges(rgba, depth(4, 4), cv::Mat(0, 2, CV_64FC3), 2.0, 0.0);
    EXPECT_EQ(changed_pixels(rgba, image(4, 4, WHITE)), 0);
}

TEST(EdgeKernels, AxisParallelSegmentsCostOnlyTheirSamplesNearTheCanvas)
{
    // Canvas 5 rows × 7 columns, radius 0.5: a line draws the pixels whose centres lie within 0.5 of it (both
    // kernels agree on that set at this radius). A segment parallel to an axis that moves along the other one
    // for 2e12 pixels must still be sampled only near the canvas, or the render never ends.
    struct Case {
        const char* name;
        std::vector<double> segment;
        int row, col;                // the one row or column drawn, -1 for none
        int first, last;             // its drawn span along the other axis
    };
    const Case cases[] = {
        {"horizontal_inside", {1, 2.5, 0, 5, 2.5, 0}, 2, -1, 0, 5},
        {"vertical_inside", {3.5, 1, 0, 3.5, 3, 0}, -1, 3, 0, 3},
        {"horizontal_crossing", {-1e12, 2.5, 0, 1e12, 2.5, 0}, 2, -1, 0, 6},
        {"vertical_crossing", {3.5, -1e12, 0, 3.5, 1e12, 0}, -1, 3, 0, 4},
        {"horizontal_far_outside_along", {1e6, 2.5, 0, 1e12, 2.5, 0}, -1, -1, 0, -1},
        {"vertical_far_outside_along", {3.5, -1e12, 0, 3.5, -1e6, 0}, -1, -1, 0, -1},
        {"horizontal_beside", {-1e30, -50, 0, 1e30, -50, 0}, -1, -1, 0, -1},
        {"vertical_beside", {60, -1e30, 0, 60, 1e30, 0}, -1, -1, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat line = segments({c.segment});
        cv::Mat drawn = image(5, 7, WHITE), covered = image(5, 7, WHITE);
        draw_edges(drawn, depth(5, 7), line, 0.5, 0.0, true);
        draw_coverage_edges(covered, depth(5, 7), line, 0.5, 0.0);
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 7; ++j) {
                const int along = c.row >= 0 ? j : i;
                const bool ink = (i == c.row || j == c.col) && along >= c.first && along <= c.last;
                EXPECT_EQ(drawn.at<cv::Vec4b>(i, j) != WHITE, ink) << "draw_edges " << i << "," << j;
                EXPECT_EQ(covered.at<cv::Vec4b>(i, j) != WHITE, ink) << "coverage " << i << "," << j;
            }
    }

    // Past 2^52 samples a segment is sampled sparsely, but still only near the canvas: it ends at once and
    // draws nothing off its own column or row.
    for (const bool vertical : {true, false}) {
        SCOPED_TRACE(vertical);
        cv::Mat rgba = image(5, 7, WHITE);
        draw_edges(rgba, depth(5, 7),
                   vertical ? segments({{3.5, -1e30, 0, 3.5, 1e30, 0}}) : segments({{-1e30, 2.5, 0, 1e30, 2.5, 0}}),
                   0.5, 0.0, true);
        int off_line = 0;
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 7; ++j)
                off_line += rgba.at<cv::Vec4b>(i, j) != WHITE && (vertical ? j != 3 : i != 2);
        EXPECT_EQ(off_line, 0);
    }
}

TEST(CoverageEdges, BlendsInkByCoverage)
{
    // A line along y = 2 across the canvas with radius 0.5: rows 1 and 2 have centres 0.5 away, coverage
    // 1 - 0.5 = 0.5; rows 0 and 3 are 1.5 away, outside radius + 0.5.
    const cv::Mat line = segments({{-10, 2.0, 0, 20, 2.0, 0}});
    struct Case {
        const char* name;
        cv::Vec4b before;
        cv::Vec4b after;
        int strokes;
    };
    const Case cases[] = {
        // 255 · (1 · 0.5 / 1) = 127.5 -> 128 (halves to even).
        {"over_white", WHITE, {128, 128, 128, 255}, 1},
        {"over_clear", CLEAR, {0, 0, 0, 128}, 1},
        // Overlapping strokes keep the strongest coverage, not the sum.
        {"twice", WHITE, {128, 128, 128, 255}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat rgba = image(4, 6, c.before);
        draw_coverage_edges(rgba, depth(4, 6), c.strokes == 2 ? segments({{-10, 2.0, 0, 20, 2.0, 0},
                                                                           {-10, 2.0, 0, 20, 2.0, 0}})
                                                              : line,
                            0.5, 0.0);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 6; ++j)
                EXPECT_EQ(rgba.at<cv::Vec4b>(i, j), i == 1 || i == 2 ? c.after : c.before) << i << "," << j;
    }

    // Radius 1.5: centres 0.5 away are fully covered (opaque black); 1.5 away get coverage 0.5.
    cv::Mat wide = image(4, 6, WHITE);
    draw_coverage_edges(wide, depth(4, 6), line, 1.5, 0.0);
    EXPECT_EQ(wide.at<cv::Vec4b>(1, 2), BLACK);
    EXPECT_EQ(wide.at<cv::Vec4b>(0, 2), cv::Vec4b(128, 128, 128, 255));

    // Behind the surface beyond the tolerance: no ink at all.
    cv::Mat hidden = image(4, 6, WHITE);
    draw_coverage_edges(hidden, depth(4, 6, 5.0), segments({{-10, 2.0, 1, 20, 2.0, 1}}), 1.5, 0.5);
    EXPECT_EQ(changed_pixels(hidden, image(4, 6, WHITE)), 0);
}

TEST(CoverageEdges, SteepLinesUseRowsAsMajorAxis)
{
    // A vertical line x = 3 through all rows: columns 2 and 3 have centres 0.5 away.
    cv::Mat rgba = image(6, 6, WHITE);
    draw_coverage_edges(rgba, depth(6, 6), segments({{3.0, -4, 0, 3.0, 10, 0}}), 0.5, 0.0);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            EXPECT_EQ(rgba.at<cv::Vec4b>(i, j)[0], j == 2 || j == 3 ? 128 : 255) << i << "," << j;
}

TEST(PartBoundaries, OutlinesSmallerIdsAndBackground)
{
    // Parts 3 | 5 side by side over rows 0-2, background (-1) in row 3.
    cv::Mat owners(4, 4, CV_32S, cv::Scalar(-1));
    owners(cv::Rect(0, 0, 2, 3)).setTo(3);
    owners(cv::Rect(2, 0, 2, 3)).setTo(5);
    cv::Mat rgba = image(4, 4, WHITE);
    draw_visible_part_boundaries(rgba, owners);
    const char* expected[] = {
        ".#..",  // the seam lies on part 3's side; the canvas border draws nothing
        ".#..",
        "####",  // next to the background
        "....",  // background stays
    };
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(rgba.at<cv::Vec4b>(i, j), expected[i][j] == '#' ? BLACK : WHITE) << i << "," << j;
}

TEST(EdgeKernels, RefuseBadArguments)
{
    cv::Mat rgba = image(4, 4, WHITE);
    const cv::Mat zbuf = depth(4, 4);
    const cv::Mat three_points(1, 3, CV_64FC3, cv::Scalar(1, 1, 0));
    EXPECT_THROW(draw_edges(rgba, zbuf, three_points, 1, 0, true), ValueError);
    EXPECT_THROW(draw_coverage_edges(rgba, zbuf, three_points, 1, 0), ValueError);
    EXPECT_THROW(draw_edges(rgba, cv::Mat(4, 4, CV_32F), segments({{0, 0, 0, 1, 1, 0}}), 1, 0, true), TypeError);
    EXPECT_THROW(draw_visible_part_boundaries(rgba, cv::Mat(4, 4, CV_64F)), TypeError);
    // A canvas smaller than the depth buffer would be written outside.
    cv::Mat small = image(3, 4, WHITE);
    EXPECT_THROW(draw_edges(small, zbuf, segments({{0, 0, 0, 1, 1, 0}}), 1, 0, true), ValueError);
    EXPECT_THROW(draw_visible_part_boundaries(small, cv::Mat(4, 4, CV_32S, cv::Scalar(1))), ValueError);
}

TEST(EdgeKernels, HostileValuesStayInsideBuffers)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const cv::Mat hostile = segments({
        {nan, 1, 0, 3, 3, 0},
        {1, 1, nan, 3, 3, 0},
        {-inf, 1, 0, inf, 1, 0},
        {-1e300, 1, 0, 1e300, 2, 0},
        {-3e12, 1.5, 0, 3e12, 1.5, 0},
        {1e18, 1e18, 0, 1e18 + 9, 1e18 + 3, 0},
        {2, -1e16, 0, 2.5, 1e16, 0},
    });
    for (const double radius : {0.5, 3.0, 1e12, nan, inf}) {
        SCOPED_TRACE(radius);
        cv::Mat rgba = image(5, 7, WHITE);
        draw_edges(rgba, depth(5, 7), hostile, radius, 0.0, true);
        draw_coverage_edges(rgba, depth(5, 7), hostile, radius, nan);
        EXPECT_EQ(rgba.size(), cv::Size(7, 5));
    }
    // A long line far outside the canvas costs only the samples near it: this must finish at once.
    cv::Mat rgba = image(5, 7, WHITE);
    draw_edges(rgba, depth(5, 7), segments({{-3e12, 1.5, 0, 3e12, 1.5, 0}}), 0.5, 0.0, true);
    EXPECT_EQ(rgba.at<cv::Vec4b>(1, 3), BLACK);
}

}  // namespace
}  // namespace korvex::native::edge_kernels_test
