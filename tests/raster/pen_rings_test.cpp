// Rings from masks and masks from rings: nesting survives the round trip, thresholds and simplification edges,
// the supersampling limit, drawing by depth whatever the list order, and the rounded product of two coverages.
#include "app/raster/pen_rings.h"

#include "app/model/resample.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace korvex::raster {
namespace {

PenRing square(double x0, double y0, double x1, double y1, int depth = 0, bool closed = true)
{
    return {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, closed, depth};
}

// A 100 x 100 block with a 60 x 60 hole holding a 20 x 20 island.
cv::Mat nested()
{
    cv::Mat mask = cv::Mat::zeros(140, 140, CV_8UC1);
    mask(cv::Rect(20, 20, 100, 100)).setTo(255);
    mask(cv::Rect(40, 40, 60, 60)).setTo(0);
    mask(cv::Rect(60, 60, 20, 20)).setTo(255);
    return mask;
}

TEST(ContoursFromMask, NestedOutlinesKeepTheirDepthThroughTheRoundTrip)
{
    const cv::Mat mask = nested();
    const std::vector<PenRing> rings = contours_from_mask(mask, 2);
    ASSERT_EQ(rings.size(), 3u);
    std::vector<int> depths;
    for (const PenRing& ring : rings) {
        EXPECT_TRUE(ring.closed);
        EXPECT_GE(ring.points.size(), 3u);
        depths.push_back(ring.depth);
    }
    std::sort(depths.begin(), depths.end());
    EXPECT_EQ(depths, (std::vector<int>{0, 1, 2}));

    const cv::Mat back = polygon_mask(mask.size(), rings);
    EXPECT_EQ(back.at<std::uint8_t>(30, 30), 255);  // frame
    EXPECT_EQ(back.at<std::uint8_t>(50, 50), 0);    // hole
    EXPECT_EQ(back.at<std::uint8_t>(70, 70), 255);  // island
    EXPECT_EQ(back.at<std::uint8_t>(5, 5), 0);      // outside
    // Beyond the reach of the fill's outline band and the Lanczos lobes (3 px) the round trip is exact.
    cv::Mat differs;
    cv::absdiff(back, mask, differs);
    cv::Mat edges;
    cv::morphologyEx(mask, edges, cv::MORPH_GRADIENT, cv::getStructuringElement(cv::MORPH_RECT, {9, 9}));
    differs.setTo(0, edges);
    EXPECT_EQ(cv::countNonZero(differs), 0);
}

TEST(ContoursFromMask, ThresholdsAndSmallShapes)
{
    struct Case { const char* name; cv::Rect block; int value; double tolerance; std::size_t rings; std::size_t points; };
    const Case cases[] = {
        {"value 127 is background", {10, 10, 20, 20}, 127, 2, 0, 0},
        {"value 128 is foreground", {10, 10, 20, 20}, 128, 2, 1, 4},
        {"single pixel", {10, 10, 1, 1}, 255, 2, 0, 0},
        {"one-pixel line", {5, 10, 30, 1}, 255, 2, 0, 0},
        // Simplified with 20 px it collapses; the 0.1 px retry keeps its four corners.
        {"block under the tolerance", {10, 10, 3, 3}, 255, 20, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat mask = cv::Mat::zeros(40, 40, CV_8UC1);
        mask(c.block).setTo(c.value);
        const std::vector<PenRing> rings = contours_from_mask(mask, c.tolerance);
        ASSERT_EQ(rings.size(), c.rings);
        if (c.rings > 0) {
            EXPECT_EQ(rings[0].points.size(), c.points);
            EXPECT_EQ(rings[0].depth, 0);
        }
    }
    EXPECT_TRUE(contours_from_mask(cv::Mat::zeros(10, 10, CV_8UC1), 2).empty());
}

TEST(ContoursFromMask, ToleranceBelowTheFloorActsAsTheFloor)
{
    cv::Mat mask = cv::Mat::zeros(80, 80, CV_8UC1);
    cv::circle(mask, {40, 40}, 30, cv::Scalar(255), cv::FILLED);
    const std::vector<PenRing> floor = contours_from_mask(mask, 0.1);
    EXPECT_EQ(contours_from_mask(mask, 0), floor);
    EXPECT_EQ(contours_from_mask(mask, -5), floor);
    EXPECT_GT(floor[0].points.size(), contours_from_mask(mask, 4)[0].points.size());
    EXPECT_THROW(contours_from_mask(cv::Mat::zeros(4, 4, CV_8UC3), 2), ProgrammingError);
}

TEST(PolygonMask, CoverageMatchesThePolygonArea)
{
    // A triangle and a pentagon-like ring with slanted edges: the kept coverage equals the shoelace area up to
    // the half-pixel band the fill adds along the outline.
    const PenRing ring{{{12.5, 20.25}, {180.75, 31}, {150, 140.5}, {60, 170}, {20, 110}}, true, 0};
    double area = 0, perimeter = 0;
    for (std::size_t i = 0; i < ring.points.size(); ++i) {
        const cv::Point2d a = ring.points[i], b = ring.points[(i + 1) % ring.points.size()];
        area += a.x * b.y - b.x * a.y;
        perimeter += cv::norm(b - a);
    }
    area = std::abs(area) / 2;
    const cv::Mat mask = polygon_mask({200, 200}, {ring});
    const double covered = cv::sum(mask)[0] / 255.0;
    EXPECT_NEAR(covered, area, perimeter * 0.5) << "area " << area;
}

TEST(PolygonMask, DrawingOnlyAroundTheRingsChangesNoPixel)
{
    // The reference draws the whole twice-size canvas and reduces it all; the mask must match it exactly, for
    // rings in the middle, at odd offsets, across the border, and a hole.
    const cv::Size size(161, 97);
    const std::vector<std::vector<PenRing>> cases = {
        {PenRing{{{40.3, 30.7}, {90.2, 33}, {70, 60.5}}, true, 0}},
        {PenRing{{{-10, -4}, {30, 2}, {12, 40}}, true, 0}},
        {PenRing{{{120, 50}, {170, 60}, {150, 110}}, true, 0}, PenRing{{{140, 65}, {150, 70}, {145, 80}}, true, 1}},
    };
    for (const std::vector<PenRing>& rings : cases) {
        cv::Mat canvas = cv::Mat::zeros(size.height * 2, size.width * 2, CV_8UC1);
        for (const PenRing& ring : rings) {
            std::vector<cv::Point> polygon;
            for (const cv::Point2d& p : ring.points)
                polygon.emplace_back(int(std::lrint(p.x * 2)), int(std::lrint(p.y * 2)));
            cv::fillPoly(canvas, std::vector<std::vector<cv::Point>>{polygon}, cv::Scalar(ring.depth % 2 ? 0 : 255));
        }
        const cv::Mat reference = model::resample(canvas, size, model::Filter::lanczos);
        EXPECT_EQ(cv::norm(polygon_mask(size, rings), reference, cv::NORM_INF), 0);
    }
}

// Points far beyond any canvas (a pen point at 1e12 px) overflowed the fill's int coordinates: a ring reaching
// that far covers what the part of it inside the image covers.
TEST(PolygonMask, FarPointsCoverWhatTheirRingCoversInTheImage)
{
    const cv::Size size(80, 60);
    for (const double far : {1.5e9, 1e12, 1e300}) {
        SCOPED_TRACE(far);
        // A triangle around the whole image, and a half-plane: everything left of x = 40.
        const PenRing around{{{-far, -far}, {far, -far}, {0, far}}, true, 0};
        EXPECT_EQ(cv::countNonZero(polygon_mask(size, {around})), size.area());
        const PenRing left{{{40, -far}, {40, far}, {-far, far}, {-far, -far}}, true, 0};
        const cv::Mat mask = polygon_mask(size, {left});
        EXPECT_EQ(cv::countNonZero(mask.colRange(0, 36)), 36 * size.height);
        EXPECT_EQ(cv::countNonZero(mask.colRange(44, size.width)), 0);  // past the filter's reach
        // Far outside on one side only: nothing inside the image.
        const PenRing away{{{far, far}, {2 * far, far}, {far, 2 * far}}, true, 0};
        EXPECT_EQ(cv::countNonZero(polygon_mask(size, {away})), 0);
    }
}

TEST(PolygonMask, OnlyClosedRingsOfThreePointsDrawAndDeeperRingsCutHoles)
{
    const cv::Size size(60, 60);
    EXPECT_EQ(cv::countNonZero(polygon_mask(size, {square(5, 5, 50, 50, 0, false)})), 0);
    EXPECT_EQ(cv::countNonZero(polygon_mask(size, {PenRing{{{5, 5}, {50, 50}}, true, 0}})), 0);
    EXPECT_EQ(cv::countNonZero(polygon_mask(size, {})), 0);

    // The hole is listed first; it is still painted after its outline.
    const cv::Mat holed = polygon_mask(size, {square(20, 20, 40, 40, 1), square(5, 5, 55, 55, 0)});
    EXPECT_EQ(holed.at<std::uint8_t>(10, 10), 255);
    EXPECT_EQ(holed.at<std::uint8_t>(30, 30), 0);
    // Equal depths add up.
    const cv::Mat both = polygon_mask(size, {square(5, 5, 20, 20), square(30, 30, 50, 50)});
    EXPECT_EQ(both.at<std::uint8_t>(12, 12), 255);
    EXPECT_EQ(both.at<std::uint8_t>(40, 40), 255);
    EXPECT_EQ(both.at<std::uint8_t>(25, 25), 0);
}

TEST(PolygonMask, SupersamplesUpToTwelveMillionPixels)
{
    // Exactly 12,000,000 pixels: drawn at twice the size, so the slanted edge carries greys.
    const PenRing triangle{{{100, 100}, {3900, 400}, {600, 2900}}, true, 0};
    const cv::Mat soft = polygon_mask({4000, 3000}, {triangle});
    ASSERT_EQ(soft.size(), cv::Size(4000, 3000));
    cv::Mat grey = (soft > 0) & (soft < 255);
    EXPECT_GT(cv::countNonZero(grey), 1000);

    // One column more: drawn at its own size with hard edges, and 10.5 rounds to 10.
    const cv::Mat hard = polygon_mask({4001, 3000}, {triangle, square(10.5, 2000.5, 20, 2010)});
    grey = (hard > 0) & (hard < 255);
    EXPECT_EQ(cv::countNonZero(grey), 0);
    EXPECT_EQ(hard.at<std::uint8_t>(2005, 10), 255);
    EXPECT_EQ(hard.at<std::uint8_t>(2005, 9), 0);
}

TEST(CutMask, RoundedProductOfTwoCoverages)
{
    struct Case { int base; int selection; bool keep; int expected; };
    const Case cases[] = {
        {255, 255, true, 255}, {200, 0, true, 0}, {255, 255, false, 0}, {200, 0, false, 200},
        // (255 * 128 + 127) / 255 = 128; (255 * 127 + 127) / 255 = 127.
        {255, 128, true, 128}, {255, 128, false, 127},
        // (100 * 100 + 127) / 255 = 39.7 -> 39, the floor, not the nearest.
        {100, 100, true, 39}, {0, 255, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.base << " " << c.selection << " " << c.keep);
        const cv::Mat base(3, 5, CV_8UC1, cv::Scalar(c.base));
        const cv::Mat selection(3, 5, CV_8UC1, cv::Scalar(c.selection));
        const cv::Mat out = cut_mask(base, selection, c.keep);
        EXPECT_EQ(cv::countNonZero(out != c.expected), 0) << int(out.at<std::uint8_t>(0, 0));
        EXPECT_EQ(base.at<std::uint8_t>(0, 0), c.base);  // inputs untouched
    }
}

TEST(CutMask, RefusesMismatchedMasks)
{
    const cv::Mat a(4, 4, CV_8UC1, cv::Scalar(255));
    EXPECT_THROW(cut_mask(a, cv::Mat(4, 5, CV_8UC1), true), ProgrammingError);
    EXPECT_THROW(cut_mask(a, cv::Mat(4, 4, CV_8UC3), false), ProgrammingError);
}

}  // namespace
}  // namespace korvex::raster
