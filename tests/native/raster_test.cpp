#include "tests/native/kernel_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvex::native::raster_test {
namespace {

using namespace korvex::native::testing;

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

// Lit white with the normal toward the viewer: diffuse 0.58 + 0.42 · 0.840799 = 0.933136, highlight
// 0.16 · 0.959375^32 = 0.042437, (0.933136 + 0.042437) · 255 = 248.77 -> 248.
const cv::Vec4b LIT_WHITE(248, 248, 248, 255);

RasterResult draw_one(const cv::Mat& points, int width, int height, cv::Mat colors = rows_f64({{1, 1, 1}}),
                      cv::Mat normals_in = cv::Mat())
{
    if (normals_in.empty())
        normals_in = normals(points.rows, 0, 0, 1);
    return raster(points, normals_in, rows_i32({{0, 1, 2}}), colors, width, height, column_i32({7}), true);
}

TEST(Raster, NoTrianglesGivesEmptyBuffers)
{
    const cv::Mat no_points(0, 3, CV_64F);
    const RasterResult tracked = raster(no_points, no_points, cv::Mat(0, 3, CV_32S), cv::Mat(0, 3, CV_64F), 5, 4,
                                        cv::Mat(0, 1, CV_32S), true);
    ASSERT_EQ(tracked.rgba.size(), cv::Size(5, 4));
    EXPECT_EQ(cv::countNonZero(tracked.rgba.reshape(1)), 0);
    EXPECT_EQ(cv::countNonZero(tracked.zbuf != EMPTY_DEPTH), 0);
    EXPECT_EQ(cv::countNonZero(tracked.owners != -1), 0);
    EXPECT_EQ(tracked.owners.size(), cv::Size(5, 4));

    // Without tracking the owner buffer is 0 × 0, not a buffer of -1.
    const RasterResult untracked = raster(no_points, no_points, cv::Mat(0, 3, CV_32S), cv::Mat(0, 3, CV_64F), 5, 4,
                                          cv::Mat(0, 1, CV_32S), false);
    EXPECT_EQ(untracked.owners.rows, 0);
    EXPECT_EQ(untracked.owners.cols, 0);
    EXPECT_EQ(untracked.owners.type(), CV_32S);
}

TEST(Raster, CoversPixelCentresInsideWithDepthAndOwner)
{
    // Right triangle x + y <= 4: centre (j + 0.5, i + 0.5) is inside when i + j <= 3. Depth is 2 at x = 0 and
    // grows by 1 per pixel along x.
    const RasterResult r = draw_one(rows_f64({{0, 0, 2}, {4, 0, 6}, {0, 4, 2}}), 6, 5);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 6; ++j) {
            SCOPED_TRACE(::testing::Message() << "pixel " << i << "," << j);
            if (i + j <= 3) {
                EXPECT_EQ(r.rgba.at<cv::Vec4b>(i, j), LIT_WHITE);
                EXPECT_DOUBLE_EQ(r.zbuf.at<double>(i, j), 2.0 + (j + 0.5));
                EXPECT_EQ(r.owners.at<int>(i, j), 7);
            } else {
                EXPECT_EQ(r.rgba.at<cv::Vec4b>(i, j), cv::Vec4b(0, 0, 0, 0));
                EXPECT_EQ(r.zbuf.at<double>(i, j), EMPTY_DEPTH);
                EXPECT_EQ(r.owners.at<int>(i, j), -1);
            }
        }
}

TEST(Raster, ShadingCases)
{
    struct Case {
        const char* name;
        cv::Vec3d normal;
        cv::Vec3d colour;
        cv::Vec4b expected;
    };
    const double lx = -0.3 / std::sqrt(0.9981), ly = 0.45 / std::sqrt(0.9981), lz = 0.84 / std::sqrt(0.9981);
    const Case cases[] = {
        // (0.5 · 0.933136 + 0.042437) · 255 = 129.8; 0.042437 · 255 = 10.8.
        {"coloured", {0, 0, 1}, {0.5, 0, 1}, {129, 10, 248, 255}},
        // A face turned away is lit as if turned toward the viewer.
        {"flipped", {0, 0, -1}, {1, 1, 1}, LIT_WHITE},
        // Length does not matter.
        {"long_normal", {0, 0, 9}, {1, 1, 1}, LIT_WHITE},
        // Zero normal: diffuse 0.58, no highlight: 0.58 · 255 = 147.9.
        {"zero_normal", {0, 0, 0}, {1, 1, 1}, {147, 147, 147, 255}},
        // Facing the light: diffuse 1, highlight 0.16 · (L·H)^32 = 0.0424 -> full intensity saturates;
        // (0.2 + 0.0424) · 255 = 61.8.
        {"facing_light", {lx, ly, lz}, {1, 0.2, 0}, {255, 61, 10, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RasterResult r = draw_one(rows_f64({{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}), 2, 2,
                                        rows_f64({{c.colour[0], c.colour[1], c.colour[2]}}),
                                        normals(3, c.normal[0], c.normal[1], c.normal[2]));
        EXPECT_EQ(r.rgba.at<cv::Vec4b>(0, 0), c.expected);
    }
    // The facing_light row's blue: highlight only, 0.0424 · 255 = 10.8 -> 10; checked by the table above.
}

TEST(Raster, DepthTestAndTies)
{
    const cv::Mat square = rows_f64({{0, 0, 1}, {2, 0, 1}, {2, 2, 1}, {0, 2, 1}, {0, 0, 3}, {2, 0, 3}, {2, 2, 3},
                                     {0, 2, 3}});
    const cv::Mat n = normals(8, 0, 0, 1);
    const cv::Mat red_then_blue = rows_f64({{1, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, 1}});
    // Far square (depth 1, parts 1) drawn after the near one (depth 3, parts 2): the near one stays.
    const RasterResult near_first = raster(square, n, rows_i32({{4, 5, 6}, {4, 6, 7}, {0, 1, 2}, {0, 2, 3}}),
                                           red_then_blue, 2, 2, column_i32({2, 2, 1, 1}), true);
    EXPECT_EQ(near_first.owners.at<int>(1, 1), 2);
    EXPECT_EQ(near_first.zbuf.at<double>(1, 1), 3.0);
    EXPECT_EQ(near_first.rgba.at<cv::Vec4b>(1, 1)[0], 248);

    // Equal depth: the later triangle wins colour, depth and owner.
    const RasterResult tie = raster(square, n, rows_i32({{0, 1, 2}, {0, 2, 3}, {0, 1, 2}, {0, 2, 3}}),
                                    red_then_blue, 2, 2, column_i32({1, 1, 2, 2}), true);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            EXPECT_EQ(tie.owners.at<int>(i, j), 2);
            EXPECT_EQ(tie.rgba.at<cv::Vec4b>(i, j), cv::Vec4b(10, 10, 248, 255));
        }

    // Centres on a shared edge are covered by both triangles: the diagonal of the square goes to the second.
    const RasterResult split = raster(rows_f64({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}), normals(4, 0, 0, 1),
                                      rows_i32({{0, 1, 2}, {0, 2, 3}}), rows_f64({{1, 1, 1}, {1, 1, 1}}), 4, 4,
                                      column_i32({5, 6}), true);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(split.owners.at<int>(i, j), j > i ? 5 : 6) << i << "," << j;
}

TEST(Raster, DrawsNothingForDegenerateOrOutsideTriangles)
{
    struct Case {
        const char* name;
        cv::Mat points;
    };
    const Case cases[] = {
        {"collinear", rows_f64({{0, 0, 1}, {2, 2, 1}, {4, 4, 1}})},
        {"edge_on_tiny", rows_f64({{0, 0, 1}, {4, 0, 1}, {4, 1e-13, 1}})},
        {"right_of_canvas", rows_f64({{10, 0, 1}, {14, 0, 1}, {10, 4, 1}})},
        {"above_canvas", rows_f64({{0, -9, 1}, {4, -9, 1}, {0, -5, 1}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RasterResult r = draw_one(c.points, 5, 5);
        EXPECT_EQ(cv::countNonZero(r.rgba.reshape(1)), 0);
        EXPECT_EQ(cv::countNonZero(r.zbuf != EMPTY_DEPTH), 0);
        EXPECT_EQ(cv::countNonZero(r.owners != -1), 0);
    }
}

TEST(Raster, ClipsToCanvas)
{
    // Covers the whole 3 × 4 canvas and far beyond it.
    const RasterResult r = draw_one(rows_f64({{-50, -50, 1}, {90, -50, 1}, {-50, 90, 1}}), 4, 3);
    EXPECT_EQ(cv::countNonZero(r.owners == 7), 12);
}

TEST(Raster, RefusesBadArguments)
{
    const cv::Mat p = rows_f64({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    const cv::Mat n = normals(3, 0, 0, 1);
    const cv::Mat t = rows_i32({{0, 1, 2}});
    const cv::Mat c = rows_f64({{1, 1, 1}});
    const cv::Mat ids = column_i32({0});
    // Element sizes are checked before any work.
    EXPECT_THROW(raster(cv::Mat(3, 3, CV_32F), n, t, c, 4, 4, ids, false), TypeError);
    EXPECT_THROW(raster(p, n, cv::Mat(1, 3, CV_64F), c, 4, 4, ids, false), TypeError);
    EXPECT_THROW(raster(p, n, t, c, 4, 4, cv::Mat(1, 1, CV_8U), false), TypeError);
    EXPECT_THROW(raster(p, n, t, c, -1, 4, ids, false), ValueError);
    EXPECT_THROW(raster(p, n, t, c, 4, std::int64_t(1) << 40, ids, false), ValueError);
    try {
        raster(p, n, rows_i32({{0, 1, 2, 0}}, 4), c, 4, 4, ids, false);
        FAIL() << "four columns accepted";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "");
    }
    // Indices outside the points are refused rather than read.
    EXPECT_THROW(raster(p, n, rows_i32({{0, 1, 3}}), c, 4, 4, ids, false), ValueError);
    // With no triangles the column count is not looked at.
    EXPECT_NO_THROW(raster(p, n, cv::Mat(0, 4, CV_32S), cv::Mat(0, 3, CV_64F), 4, 4, cv::Mat(0, 1, CV_32S), true));
}

TEST(Raster, AcceptsStridedInputs)
{
    // Points taken as a column range of a wider array: the kernel must follow the row stride.
    cv::Mat wide(3, 5, CV_64F, cv::Scalar(99));
    rows_f64({{0, 0, 2}, {4, 0, 6}, {0, 4, 2}}).copyTo(wide.colRange(1, 4));
    const RasterResult r = draw_one(wide.colRange(1, 4), 6, 5);
    EXPECT_EQ(cv::countNonZero(r.owners == 7), 10);
}

// Coordinates from saved cameras or cached meshes can be anything; no triangle may write outside the buffers
// (run under AddressSanitizer or valgrind to see reads and writes) and converting NaN to an index is undefined.
TEST(Raster, HostileValuesStayInsideBuffers)
{
    const double big = 1e300;
    const std::vector<std::vector<double>> hostile = {
        {NaN, 0, 0, 4, 0, 0, 0, 4, 0},
        {0, NaN, 0, 4, 0, 0, 0, 4, 0},
        {INF, 0, 0, 4, 0, 0, 0, 4, 0},
        {-INF, -INF, 0, INF, -INF, 0, 0, INF, 0},
        {-big, -big, 0, big, -big, 0, 0, big, 0},
        {-3e9, -3e9, 0, 3e9, -3e9, 0, 0, 3e9, 0},
        {1e18, 1e18, 0, 1e18 + 4, 1e18, 0, 1e18, 1e18 + 4, 0},
        {0, 0, NaN, 4, 0, INF, 0, 4, -INF},
        {-1e15, 2, 0, 1e15, 2, 0, 0, 3, 0},
    };
    for (const auto& corners : hostile) {
        cv::Mat points(3, 3, CV_64F);
        for (int k = 0; k < 9; ++k)
            points.at<double>(k / 3, k % 3) = corners[k];
        const RasterResult r = draw_one(points, 7, 5, rows_f64({{NaN, INF, -INF}}), normals(3, NaN, INF, 0));
        EXPECT_EQ(r.rgba.size(), cv::Size(7, 5));
        EXPECT_EQ(r.owners.size(), cv::Size(7, 5));
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 7; ++j) {
                const int owner = r.owners.at<int>(i, j);
                EXPECT_TRUE(owner == -1 || owner == 7);
            }
    }
}

}  // namespace
}  // namespace korvex::native::raster_test

namespace korvex::native::raster_test {
namespace {

// The coverage rule written out plainly over each whole bounding box, as a slow reference for the kernel's
// row-by-row shortcuts: depth and owner must match pixel for pixel.
void reference_coverage(const cv::Mat& points, const cv::Mat& triangles, int width, int height, cv::Mat& zbuf,
                        cv::Mat& owners)
{
    zbuf = cv::Mat(height, width, CV_64F, cv::Scalar(EMPTY_DEPTH));
    owners = cv::Mat(height, width, CV_32S, cv::Scalar(-1));
    for (int t = 0; t < triangles.rows; ++t) {
        const double* p0 = points.ptr<double>(triangles.at<int>(t, 0));
        const double* p1 = points.ptr<double>(triangles.at<int>(t, 1));
        const double* p2 = points.ptr<double>(triangles.at<int>(t, 2));
        const double x0 = p0[0], y0 = p0[1], x1 = p1[0], y1 = p1[1], x2 = p2[0], y2 = p2[1];
        const double d = (y0 - y2) * (x2 - x1) + (x0 - x2) * (y1 - y2);
        if (std::fabs(d) < 1e-12)
            continue;
        const int j0 = std::max(0, int(std::floor(std::min({x0, x1, x2}))));
        const int j1 = std::min(width - 1, int(std::ceil(std::max({x0, x1, x2}))));
        const int i0 = std::max(0, int(std::floor(std::min({y0, y1, y2}))));
        const int i1 = std::min(height - 1, int(std::ceil(std::max({y0, y1, y2}))));
        for (int i = i0; i <= i1; ++i)
            for (int j = j0; j <= j1; ++j) {
                const double px = j + 0.5, py = i + 0.5;
                const double w0 = ((x2 - x1) * (py - y2) + (y1 - y2) * (px - x2)) / d;
                const double w1 = ((py - y2) * (x0 - x2) + (px - x2) * (y2 - y0)) / d;
                const double w2 = 1 - w0 - w1;
                if (w0 < -1e-8 || w1 < -1e-8 || w2 < -1e-8)
                    continue;
                const double z = w0 * p0[2] + w1 * p1[2] + w2 * p2[2];
                if (zbuf.at<double>(i, j) > z)
                    continue;
                zbuf.at<double>(i, j) = z;
                owners.at<int>(i, j) = t;
            }
    }
}

// The lighting rule written out plainly, for the pixels reference_coverage gave to each triangle.
cv::Mat reference_lighting(const cv::Mat& points, const cv::Mat& normals, const cv::Mat& triangles,
                           const cv::Mat& colors, const cv::Mat& owners)
{
    const int height = owners.rows, width = owners.cols;
    cv::Mat rgba(height, width, CV_8UC4, cv::Scalar::all(0));
    const double light[3] = {-0.3 / std::sqrt(0.9981), 0.45 / std::sqrt(0.9981), 0.84 / std::sqrt(0.9981)};
    auto byte = [](double v) { return v > 0 ? static_cast<unsigned char>(std::min(255.0, v)) : 0; };
    for (int i = 0; i < height; ++i)
        for (int j = 0; j < width; ++j) {
            const int t = owners.at<int>(i, j);
            if (t < 0)
                continue;
            const int c0 = triangles.at<int>(t, 0), c1 = triangles.at<int>(t, 1), c2 = triangles.at<int>(t, 2);
            const double* p0 = points.ptr<double>(c0);
            const double* p1 = points.ptr<double>(c1);
            const double* p2 = points.ptr<double>(c2);
            const double x0 = p0[0], y0 = p0[1], x1 = p1[0], y1 = p1[1], x2 = p2[0], y2 = p2[1];
            const double d = (y0 - y2) * (x2 - x1) + (x0 - x2) * (y1 - y2);
            const double px = j + 0.5, py = i + 0.5;
            const double w0 = ((x2 - x1) * (py - y2) + (y1 - y2) * (px - x2)) / d;
            const double w1 = ((py - y2) * (x0 - x2) + (px - x2) * (y2 - y0)) / d;
            const double w2 = 1 - w0 - w1;
            double n[3];
            for (int axis = 0; axis < 3; ++axis)
                n[axis] = w0 * normals.at<double>(c0, axis) + w1 * normals.at<double>(c1, axis) +
                          w2 * normals.at<double>(c2, axis);
            const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            for (double& c : n)
                c = length > 0 ? c / length : c;
            if (n[2] < 0)
                for (double& c : n)
                    c = -c;
            const double diffuse = 0.58 + 0.42 * std::max(0.0, n[0] * light[0] + n[1] * light[1] + n[2] * light[2]);
            const double nh = (-0.3 * n[0] + 0.45 * n[1] + 1.8390495483208027 * n[2]) / 1.9169254657338528;
            double highlight = std::max(0.0, nh);  // to the 32nd power by five squarings, as drawn
            for (int square = 0; square < 5; ++square)
                highlight *= highlight;
            const double specular = 0.16 * highlight;
            for (int ch = 0; ch < 3; ++ch)
                rgba.at<cv::Vec4b>(i, j)[ch] = byte((colors.at<double>(t, ch) * diffuse + specular) * 255.0);
            rgba.at<cv::Vec4b>(i, j)[3] = 255;
        }
    return rgba;
}

TEST(Raster, MatchesThePlainRuleOnRandomSlivers)
{
    cv::RNG rng(20261216);
    const int width = 64, height = 48, m = 400;
    cv::Mat points(3 * m, 3, CV_64F);
    cv::Mat triangles(m, 3, CV_32S);
    for (int t = 0; t < m; ++t) {
        const double cx = rng.uniform(-10.0, 74.0), cy = rng.uniform(-10.0, 58.0);
        const int kind = t % 4;
        for (int k = 0; k < 3; ++k) {
            double x = cx + rng.uniform(-12.0, 12.0), y = cy + rng.uniform(-12.0, 12.0);
            if (kind == 1)  // nearly horizontal slivers
                y = cy + rng.uniform(-1e-6, 1e-6) * (k + 1);
            if (kind == 2)  // corners on pixel centres and edges, where the tolerance decides
                x = std::floor(x) + 0.5 * (k % 2), y = std::floor(y) + 0.5;
            points.at<double>(3 * t + k, 0) = x;
            points.at<double>(3 * t + k, 1) = y;
            points.at<double>(3 * t + k, 2) = rng.uniform(0.0, 3.0);
            triangles.at<int>(t, k) = 3 * t + k;
        }
    }
    cv::Mat ids(m, 1, CV_32S);
    for (int t = 0; t < m; ++t)
        ids.at<int>(t) = t;
    const RasterResult r = raster(points, cv::Mat(3 * m, 3, CV_64F, cv::Scalar(0)), triangles,
                                  cv::Mat(m, 3, CV_64F, cv::Scalar(1)), width, height, ids, true);
    cv::Mat zbuf, owners;
    reference_coverage(points, triangles, width, height, zbuf, owners);
    EXPECT_EQ(cv::countNonZero(r.owners != owners), 0);
    EXPECT_EQ(cv::countNonZero(r.zbuf != zbuf), 0);
    EXPECT_GT(cv::countNonZero(owners != -1), width * height / 2);  // the case is not vacuous
}

// The whole rule, lighting included, written out plainly: the kernel draws tiles in parallel, lights
// only the fragments that survive and lights four neighbours at a time, none of which may change a bit.
TEST(Raster, LightsLikeThePlainRuleAcrossBandsAndNeighbours)
{
    cv::RNG rng(20261217);
    const int width = 67, height = 150, m = 300;
    cv::Mat points(3 * m, 3, CV_64F), normals(3 * m, 3, CV_64F), colors(m, 3, CV_64F);
    cv::Mat triangles(m, 3, CV_32S), ids(m, 1, CV_32S);
    rng.fill(colors, cv::RNG::UNIFORM, 0.0, 1.0);
    for (int t = 0; t < m; ++t) {
        const double cx = rng.uniform(-5.0, 72.0), cy = rng.uniform(-5.0, 155.0);
        for (int k = 0; k < 3; ++k) {
            const int v = 3 * t + k;
            points.at<double>(v, 0) = cx + rng.uniform(-25.0, 25.0);
            points.at<double>(v, 1) = cy + rng.uniform(-25.0, 25.0);
            points.at<double>(v, 2) = t % 7 == 0 ? 1.5 : rng.uniform(0.0, 3.0);  // equal depths: ties
            for (int axis = 0; axis < 3; ++axis)  // some zero normals, many facing away
                normals.at<double>(v, axis) = t % 11 == 0 ? 0.0 : rng.uniform(-1.0, 1.0);
            triangles.at<int>(t, k) = v;
        }
        ids.at<int>(t) = t;
    }
    const RasterResult r = raster(points, normals, triangles, colors, width, height, ids, true);

    cv::Mat zbuf, owners;
    reference_coverage(points, triangles, width, height, zbuf, owners);
    const cv::Mat rgba = reference_lighting(points, normals, triangles, colors, owners);
    EXPECT_EQ(cv::countNonZero(r.owners != owners), 0);
    EXPECT_EQ(cv::countNonZero(r.zbuf != zbuf), 0);
    EXPECT_EQ(cv::norm(r.rgba, rgba, cv::NORM_INF), 0);
    EXPECT_GT(cv::countNonZero(owners != -1), width * height * 3 / 4);
}

// Without the depth kept, each tile tests against a buffer of its own and may keep estimated depths: overlapping
// triangles across many tiles come out the same, background included, also with depths at the edge of the double
// range (where an estimate could overflow and the exact depth not) and some that are not numbers; no canvas-sized
// depth buffer is returned.
TEST(Raster, SamePixelsWithoutKeepingTheDepth)
{
    const double most = std::numeric_limits<double>::max();
    for (const bool extreme : {false, true}) {
        SCOPED_TRACE(extreme ? "extreme depths" : "ordinary depths");
        cv::RNG rng(20261218);
        const int width = 53, height = 211, m = 500;
        cv::Mat points(3 * m, 3, CV_64F), colors(m, 3, CV_64F), triangles(m, 3, CV_32S), ids(m, 1, CV_32S);
        rng.fill(colors, cv::RNG::UNIFORM, 0.0, 1.0);
        for (int t = 0; t < m; ++t) {
            const double cx = rng.uniform(0.0, 53.0), cy = rng.uniform(0.0, 211.0);
            for (int k = 0; k < 3; ++k) {
                points.at<double>(3 * t + k, 0) = cx + rng.uniform(-9.0, 9.0);
                points.at<double>(3 * t + k, 1) = cy + rng.uniform(-30.0, 30.0);  // tall: most cross a tile edge
                double z = rng.uniform(0.0, 3.0);
                if (extreme)
                    z = t % 50 == 0 ? NaN : most * (t % 2 ? 1.0 : -1.0) * (1.0 - z * 1e-16);
                points.at<double>(3 * t + k, 2) = z;
                triangles.at<int>(t, k) = 3 * t + k;
            }
            ids.at<int>(t) = t;
        }
        const cv::Mat n = normals(3 * m, 0.2, -0.1, 1);
        const RasterResult kept = raster(points, n, triangles, colors, width, height, ids, false);
        const RasterResult tiled = raster(points, n, triangles, colors, width, height, ids, false, false);
        EXPECT_TRUE(tiled.zbuf.empty());
        EXPECT_EQ(cv::norm(tiled.rgba, kept.rgba, cv::NORM_INF), 0);
        EXPECT_GT(cv::countNonZero(kept.zbuf == EMPTY_DEPTH), 0);  // some background to clear
        EXPECT_GT(cv::countNonZero(kept.zbuf != EMPTY_DEPTH), width * height / 2);
    }
}

}  // namespace
}  // namespace korvex::native::raster_test

namespace korvex::native::raster_test {
namespace {

// Scenes built to sit on the edges of the kernel's shortcuts: depths that differ by about the rounding of the
// depth test on a large offset, channels that land on whole bytes, normals that face sideways or cancel under
// interpolation, colours too bright for the shortcut; on a canvas of several tiles each way. Every pixel must come
// out as the plain rule gives it, with and without the depth buffer kept.
TEST(Raster, ShortcutsNeverChangeAPixel)
{
    enum class Normals { random, flat, sideways, cancelling };
    enum class Colours { random, whole, bright };
    struct Case {
        const char* name;
        double z_offset;
        bool twins;  // every triangle drawn again a hair nearer or farther
        Normals normals;
        Colours colours;
        double size = 40.0;  // corners within this many pixels of the centre each way
    };
    const Case cases[] = {
        {"random", 0.0, false, Normals::random, Colours::random},
        {"near twins far away", 1e6, true, Normals::random, Colours::random},
        {"near twins close by", 0.5, true, Normals::flat, Colours::random},
        {"whole bytes", 3.0, false, Normals::flat, Colours::whole},
        {"sideways normals", 0.0, true, Normals::sideways, Colours::random},
        {"cancelling normals", 0.0, false, Normals::cancelling, Colours::whole},
        {"bright colours", 0.0, false, Normals::random, Colours::bright},
        {"tiny triangles", 2.0, true, Normals::random, Colours::whole, 3.0},
    };
    // The flat normal's lighting, to aim channels at whole numbers.
    const double lz = 0.84 / std::sqrt(0.9981);
    const double diffuse = 0.58 + 0.42 * lz;
    const double specular = 0.16 * std::pow(1.8390495483208027 / 1.9169254657338528, 32);
    const double nudges[] = {0.0, 1e-13, -1e-13, 1e-7, -1e-7, 2e-6, -2e-6, 1e-3};
    const double depth_steps[] = {0.0, 1e-10, 2e-6, 3e-6, 4e-6, 1e-5, -3e-6, -1e-10};

    const int width = 700, height = 90;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::RNG rng(20261217);
        const int m = c.size < 10 ? 20000 : 500;
        const int drawn = c.twins ? 2 * m : m;
        cv::Mat points(3 * drawn, 3, CV_64F), normals(3 * drawn, 3, CV_64F), colors(drawn, 3, CV_64F);
        cv::Mat triangles(drawn, 3, CV_32S), ids(drawn, 1, CV_32S);
        for (int t = 0; t < m; ++t) {
            const int at = c.twins ? 2 * t : t;
            const double cx = rng.uniform(-10.0, 710.0), cy = rng.uniform(-10.0, 100.0);
            for (int k = 0; k < 3; ++k) {
                const int v = 3 * at + k;
                points.at<double>(v, 0) = cx + rng.uniform(-c.size, c.size);
                points.at<double>(v, 1) = cy + rng.uniform(-c.size, c.size);
                points.at<double>(v, 2) = c.z_offset + rng.uniform(0.0, 3.0);
                cv::Vec3d n(rng.uniform(-1.0, 1.0), rng.uniform(-1.0, 1.0), rng.uniform(-1.0, 1.0));
                if (c.normals == Normals::flat)
                    n = cv::Vec3d(0, 0, 1);
                if (c.normals == Normals::sideways)
                    n = cv::Vec3d(1, rng.uniform(-1.0, 1.0), (k - 1) * 1e-15 * (t % 3));
                if (c.normals == Normals::cancelling)
                    n = cv::Vec3d(0.3, -0.2, 0.9) * (k == 0 ? 1.0 : k == 1 ? -1.0 : 0.25);
                for (int axis = 0; axis < 3; ++axis)
                    normals.at<double>(v, axis) = n[axis];
                triangles.at<int>(at, k) = v;
            }
            for (int ch = 0; ch < 3; ++ch) {
                double colour = rng.uniform(0.0, 1.0);
                if (c.colours == Colours::whole) {
                    const int byte = rng.uniform(1, 256);
                    colour = ((byte + nudges[rng.uniform(0, 8)]) / 255.0 - specular) / diffuse;
                }
                if (c.colours == Colours::bright)
                    colour = rng.uniform(-2.0, 9.0);
                colors.at<double>(at, ch) = colour;
            }
            if (c.twins) {
                const double step = depth_steps[t % 8] * std::max(1.0, c.z_offset);
                for (int k = 0; k < 3; ++k) {
                    for (int axis = 0; axis < 3; ++axis) {
                        points.at<double>(3 * at + 3 + k, axis) = points.at<double>(3 * at + k, axis);
                        normals.at<double>(3 * at + 3 + k, axis) = normals.at<double>(3 * at + k, axis);
                    }
                    points.at<double>(3 * at + 3 + k, 2) += step * (k == 1 ? 0.5 : 1.0);
                    triangles.at<int>(at + 1, k) = 3 * at + 3 + k;
                }
                for (int ch = 0; ch < 3; ++ch)
                    colors.at<double>(at + 1, ch) = 1.0 - colors.at<double>(at, ch);
            }
        }
        for (int t = 0; t < drawn; ++t)
            ids.at<int>(t) = t;

        cv::Mat zbuf, owners;
        reference_coverage(points, triangles, width, height, zbuf, owners);
        const cv::Mat rgba = reference_lighting(points, normals, triangles, colors, owners);
        const RasterResult kept = raster(points, normals, triangles, colors, width, height, ids, true);
        const RasterResult estimated = raster(points, normals, triangles, colors, width, height, ids, false, false);
        EXPECT_EQ(cv::countNonZero(kept.owners != owners), 0);
        EXPECT_EQ(cv::countNonZero(kept.zbuf != zbuf), 0);
        EXPECT_EQ(cv::norm(kept.rgba, rgba, cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(estimated.rgba, rgba, cv::NORM_INF), 0);
        EXPECT_GT(cv::countNonZero(owners != -1), width * height / 3);
    }
}

}  // namespace
}  // namespace korvex::native::raster_test
