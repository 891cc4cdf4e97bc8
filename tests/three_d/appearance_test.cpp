/*
 * Holds display styles, part palettes and contour lines to results that can be worked out by hand.
 * The style tests pass a small mesh of two coloured parts through with_appearance, often several
 * times in a row, to see what is kept, shared or restored. The contour tests run
 * contour_candidates on small shapes and then compare it, order included, with a slow reference on
 * a large mesh. The last test puts the candidates into a mesh, from which edge_segments picks the
 * outlines for a view direction.
 */
#include "app/three_d/appearance.h"
#include "platform/errors.h"
#include "tests/three_d/mesh_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

namespace korvex::three_d::appearance_test {
namespace {

using namespace korvex::three_d::testing;

ModelMesh two_part_mesh()
{
    // Two squares side by side, parts 0 and 1, with a third part that no triangle uses.
    ModelMesh mesh = quads_mesh({facing_quad(0, 1, 0, 1, 0), facing_quad(1, 2, 0, 1, 0)}, false, {0, 1});
    mesh.parts.push_back("未用零件");
    // One row per triangle, two for each square. The first column runs from 0 to 0.3, so even the
    // two triangles of one part differ until a palette gives them one colour.
    cv::Mat own(4, 3, CV_64F);
    for (int t = 0; t < 4; ++t) {
        own.at<double>(t, 0) = 0.1 * t;
        own.at<double>(t, 1) = 0.2;
        own.at<double>(t, 2) = 0.3;
    }
    mesh.colors = own;
    return mesh;
}

// Exact equality, without tolerance: the largest absolute difference must be 0. Size and type are
// compared first because cv::norm raises an error on arrays that differ in them.
bool same_values(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
}

// The HSV hue as a fraction of a turn, from 0 up to 1. The colour must not be grey, as the spread
// d divides. For (0.2, 0.8, 0.4) green is largest and d is 0.6, so h is 0.2 / 0.6 + 2 = 2.333, and
// a sixth of that is 0.389.
double hue_of(const cv::Vec3d& rgb)
{
    const double mx = std::max({rgb[0], rgb[1], rgb[2]}), mn = std::min({rgb[0], rgb[1], rgb[2]});
    const double d = mx - mn;
    double h;
    if (mx == rgb[0])
        h = std::fmod((rgb[1] - rgb[2]) / d, 6.0);
    else if (mx == rgb[1])
        h = (rgb[2] - rgb[0]) / d + 2.0;
    else
        h = (rgb[0] - rgb[1]) / d + 4.0;
    h /= 6.0;
    // std::fmod keeps the sign, so a red with more blue than green comes out negative: (0.8, 0.2,
    // 0.4) gives -0.056, which wraps to 0.944.
    return h < 0 ? h + 1.0 : h;
}

TEST(WithAppearance, RefusesUnknownStyles)
{
    const ModelMesh mesh = two_part_mesh();
    for (const char* style : {"", "SHADED", "wireframe"}) {
        SCOPED_TRACE(style);
        try {
            with_appearance(mesh, style, 3);
            FAIL() << "accepted";
        } catch (const UserError& e) {
            EXPECT_STREQ(e.what(), "未知的模型显示模式");
        }
    }
    EXPECT_FALSE(mesh.render_style);
}

TEST(WithAppearance, MeshWithoutColoursGetsOnlyStyleAndSeed)
{
    ModelMesh mesh = two_part_mesh();
    mesh.colors.reset();
    // The seed is recorded although there are no colours to replace; it must not make up a palette
    // for a mesh that came without any.
    const ModelMesh result = with_appearance(mesh, "edges", 5);
    EXPECT_EQ(result.render_style, "edges");
    EXPECT_EQ(result.color_seed, 5u);
    EXPECT_FALSE(result.colors);
    EXPECT_FALSE(result.original_colors);
}

TEST(WithAppearance, NoSeedKeepsTheModelColoursShared)
{
    const ModelMesh mesh = two_part_mesh();
    const ModelMesh result = with_appearance(mesh, "shaded");
    // Equal data pointers mean that the cv::Mat headers share one buffer: changing only the style
    // copies no colour array.
    EXPECT_EQ(result.colors->data, mesh.colors->data);
    EXPECT_EQ(result.original_colors->data, mesh.colors->data);
    EXPECT_FALSE(result.color_seed);
    EXPECT_FALSE(mesh.original_colors);  // the input record is untouched
}

TEST(WithAppearance, PalettesDoNotCompound)
{
    const ModelMesh mesh = two_part_mesh();
    // A deep copy, because a plain cv::Mat copy would share the buffer and change along with any
    // write the last check is meant to catch.
    const cv::Mat own = mesh.colors->clone();
    const ModelMesh s = with_appearance(mesh, "shaded", 0);  // seed 0 is a seed
    EXPECT_FALSE(same_values(*s.colors, own));
    EXPECT_EQ(s.colors->at<double>(0, 0), s.colors->at<double>(1, 0));  // one colour per part
    EXPECT_NE(s.colors->at<double>(0, 0), s.colors->at<double>(2, 0));
    // Each palette must start from the kept original colours, not from those shown now. Going from
    // seed 0 to this one and back therefore gives the first palette again, and a call without a
    // seed brings back the model's own colours.
    const ModelMesh t = with_appearance(s, "edges", 0x123456789abcULL);
    const ModelMesh s_again = with_appearance(t, "edges", 0);
    EXPECT_TRUE(same_values(*s_again.colors, *s.colors));
    const ModelMesh restored = with_appearance(s_again, "shaded");
    EXPECT_TRUE(same_values(*restored.colors, own));
    EXPECT_TRUE(same_values(*mesh.colors, own));
}

TEST(WithAppearance, RefusesPartIdsOutsideTheParts)
{
    ModelMesh mesh = two_part_mesh();
    cv::Mat ids = mesh.part_ids.clone();
    // With three parts the valid ids are 0 to 2, so 3 is the first one past the end. The unused
    // third part still counts.
    ids.at<int>(3) = 3;
    mesh.part_ids = ids;
    EXPECT_THROW(with_appearance(mesh, "shaded", 1), UserError);
    EXPECT_THROW(check_mesh(mesh), UserError);
}

TEST(PartPalette, GoldenRatioHuesAndRanges)
{
    const cv::Mat palette = part_palette(42, 6);
    for (int k = 0; k < 6; ++k) {
        const cv::Vec3d rgb(palette.at<double>(k, 0), palette.at<double>(k, 1), palette.at<double>(k, 2));
        const double mx = std::max({rgb[0], rgb[1], rgb[2]}), mn = std::min({rgb[0], rgb[1], rgb[2]});
        EXPECT_GE(mx, 0.72);  // value
        EXPECT_LT(mx, 0.94);
        // Saturation is recomputed by division from rounded channels, hence the slack of 1e-12;
        // value is simply the largest channel.
        EXPECT_GE((mx - mn) / mx, 0.45 - 1e-12);  // saturation
        EXPECT_LT((mx - mn) / mx, 0.68 + 1e-12);
        if (k > 0) {
            const cv::Vec3d before(palette.at<double>(k - 1, 0), palette.at<double>(k - 1, 1),
                                   palette.at<double>(k - 1, 2));
            // Adding 1 before taking the remainder keeps a hue that wrapped round from giving a
            // negative step: from 0.9 to 0.518 it is 0.518 - 0.9 + 1 = 0.618, the fractional part
            // of the golden ratio.
            const double step = std::fmod(hue_of(rgb) - hue_of(before) + 1.0, 1.0);
            EXPECT_NEAR(step, 0.61803398875, 1e-9) << k;
        }
    }
    // A part's colour depends on the seed and its number only, so more parts never change earlier ones.
    EXPECT_TRUE(same_values(part_palette(42, 3), part_palette(42, 6).rowRange(0, 3)));
    EXPECT_TRUE(same_values(part_palette(42, 6), palette));
    EXPECT_FALSE(same_values(part_palette(43, 6), palette));
}

TEST(AppearanceRecord, FreshAndStyledMeshes)
{
    // Comparing the text fixes the key order as well. A mesh that was never styled is recorded as
    // "shaded", and a missing seed as null, which stays distinct from seed 0.
    EXPECT_EQ(appearance_record(two_part_mesh()).dump(), R"({"render_style":"shaded","color_seed":null})");
    EXPECT_EQ(appearance_record(with_appearance(two_part_mesh(), "hidden_lines", 7)).dump(),
              R"({"render_style":"hidden_lines","color_seed":7})");
}

TEST(ContourCandidates, CubeEdgesOnly)
{
    for (const bool shared : {true, false}) {
        SCOPED_TRACE(shared);
        const ModelMesh cube = quads_mesh(cube_quads(), shared);
        const Contours c = contour_candidates(cube.vertices, cube.triangles, cube.part_ids);
        EXPECT_EQ(c.points.rows, 12);  // the face diagonals are coplanar and give none
        // cv::Size takes the width first: 12 rows of 3 columns.
        EXPECT_EQ(c.first_normals.size(), cv::Size(3, 12));
        for (int k = 0; k < c.points.rows; ++k) {
            // Cube edges are axis-aligned: the two ends differ in exactly one coordinate.
            const cv::Vec3f d = c.points.at<cv::Vec3f>(k, 1) - c.points.at<cv::Vec3f>(k, 0);
            EXPECT_EQ((d[0] != 0) + (d[1] != 0) + (d[2] != 0), 1);
            EXPECT_NEAR(c.first_normals.row(k).dot(c.second_normals.row(k)), 0.0, 1e-6);
        }
    }
}

TEST(ContourCandidates, FlatAndSplitMeshesGiveNone)
{
    const ModelMesh grid = quads_mesh({facing_quad(0, 1, 0, 1, 0), facing_quad(1, 2, 0, 1, 0),
                                       facing_quad(0, 1, 1, 2, 0)},
                                      true);
    const Contours flat = contour_candidates(grid.vertices, grid.triangles, grid.part_ids);
    EXPECT_EQ(flat.points.rows, 0);
    // An empty result keeps its type and column count, so it can be handled like a filled one.
    EXPECT_EQ(flat.points.type(), CV_32FC3);
    EXPECT_EQ(flat.points.cols, 2);
    EXPECT_EQ(flat.first_normals.cols, 3);

    // Two faces at a right angle: different parts give none, one part (ids absent) gives one.
    const ModelMesh corner = quads_mesh({facing_quad(0, 1, 0, 1, 0),
                                         Quad{cv::Vec3d(1, 0, 0), cv::Vec3d(1, 1, 0), cv::Vec3d(1, 1, 1),
                                              cv::Vec3d(1, 0, 1)}},
                                        true, {0, 1});
    EXPECT_EQ(contour_candidates(corner.vertices, corner.triangles, corner.part_ids).points.rows, 0);
    EXPECT_EQ(contour_candidates(corner.vertices, corner.triangles).points.rows, 1);
}

TEST(ContourCandidates, WeldedEndsAndDegenerateNeighbours)
{
    // Two faces of one part folded along an edge whose ends are 1e-12 apart in a mesh 1 unit wide: both ends
    // quantise to one point, so no candidate.
    const cv::Mat close = (cv::Mat_<double>(4, 3) << 0, 0, 0, 1e-12, 0, 0, 0, 1, 0, 0, 0, 1);
    EXPECT_EQ(contour_candidates(close, (cv::Mat_<int>(2, 3) << 0, 1, 2, 1, 0, 3)).points.rows, 0);

    // A zero-area triangle next to a proper one: a candidate with a zero normal.
    const cv::Mat v = (cv::Mat_<double>(4, 3) << 0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 0, 0);
    const Contours c = contour_candidates(v, (cv::Mat_<int>(2, 3) << 0, 1, 2, 1, 0, 3));
    ASSERT_EQ(c.points.rows, 1);
    // The zero normal may be on either side of the pair, so the product of both lengths is tested.
    EXPECT_EQ(cv::norm(c.first_normals.row(0)) * cv::norm(c.second_normals.row(0)), 0.0);
}

// The candidates as a plain stable sort of every half edge finds them, to hold the fast path to.
Contours reference_candidates(const cv::Mat& vertices, const cv::Mat& triangles, const cv::Mat& part_ids)
{
    const int n = vertices.rows, m = triangles.rows;
    auto point = [&](int v) { return cv::Vec3d(vertices.at<double>(v, 0), vertices.at<double>(v, 1), vertices.at<double>(v, 2)); };
    std::vector<cv::Vec3d> normals(m);
    for (int t = 0; t < m; ++t) {
        const cv::Vec3d a = point(triangles.at<int>(t, 0)), b = point(triangles.at<int>(t, 1)), c = point(triangles.at<int>(t, 2));
        const cv::Vec3d normal = (b - a).cross(c - a);
        // The floor of 1e-20 turns the normal of a zero-area triangle into zeros instead of NaN.
        // Its dot product with any other normal is then 0, which counts as a fold further down.
        normals[t] = normal / std::max(cv::norm(normal), 1e-20);
    }
    cv::Vec3d low = point(0), high = point(0);
    for (int v = 0; v < n; ++v)
        for (int c = 0; c < 3; ++c) {
            low[c] = std::min(low[c], point(v)[c]);
            high[c] = std::max(high[c], point(v)[c]);
        }
    // Positions are rounded to steps of this size. A mesh 1 unit wide has steps of 1e-10, so an
    // offset of 1e-12 is 0.01 step and rounds to 0. The lower bound keeps the division valid when
    // all points coincide.
    const double weld = std::max(std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2]}) * 1e-10, 1e-12);
    std::map<std::array<double, 3>, std::int64_t> ids;
    std::vector<std::array<double, 3>> quantised(n);
    for (int v = 0; v < n; ++v) {
        for (int c = 0; c < 3; ++c)
            quantised[v][c] = std::nearbyint((point(v)[c] - low[c]) / weld);
        ids[quantised[v]] = 0;
    }
    std::int64_t next = 0;
    // The map is sorted by position, so equal rounded positions get one number and the numbers
    // rise by x, then y, then z, whatever the order of the vertices.
    for (auto& [position, id] : ids)
        id = next++;
    // One side of a triangle. The welded numbers decide which sides match, while low and high keep
    // the real vertex numbers for the output coordinates and owner leads to the normal.
    struct Half {
        int part;
        std::int64_t key, welded_low, welded_high;
        int low, high, owner;
    };
    std::vector<Half> halves;
    // All first sides are added before all second and third ones. The stable sort keeps this order
    // among equal sides, so it settles which face supplies first_normals and whose vertices supply
    // the ends; changing the loops would change the expected result.
    for (const auto& [p, q] : {std::pair{0, 1}, {1, 2}, {2, 0}})
        for (int t = 0; t < m; ++t) {
            const int a = std::min(triangles.at<int>(t, p), triangles.at<int>(t, q));
            const int b = std::max(triangles.at<int>(t, p), triangles.at<int>(t, q));
            const std::int64_t wa = ids[quantised[a]], wb = ids[quantised[b]];
            // Welded numbers are below n, so smaller * n + larger is unique to a pair: with n = 4,
            // points 1 and 2 give 6. It needs 64 bits, since the large mesh below has over 73,000
            // vertices and its keys pass 5 billion.
            halves.push_back({part_ids.at<int>(t), std::min(wa, wb) * n + std::max(wa, wb), std::min(wa, wb),
                              std::max(wa, wb), a, b, t});
        }
    // Puts the sides of one part that lie on the same welded edge next to each other, so that the
    // loop below need only compare neighbours.
    std::stable_sort(halves.begin(), halves.end(),
                     [](const Half& a, const Half& b) { return a.part != b.part ? a.part < b.part : a.key < b.key; });
    Contours out;
    out.points.create(0, 2, CV_32FC3);
    out.first_normals.create(0, 3, CV_32F);
    out.second_normals.create(0, 3, CV_32F);
    // An edge with three faces gives two candidates, first with second and second with third.
    // Writing k + 1 on the left avoids the unsigned wrap of size() - 1 when there are no sides.
    for (std::size_t k = 0; k + 1 < halves.size(); ++k) {
        const Half &first = halves[k], &second = halves[k + 1];
        // Left out are sides of different edges or parts, edges welded into a point, and faces
        // within about 0.0026 degrees of one plane. The absolute value makes faces with opposite
        // normals count as flat too.
        if (first.key != second.key || first.part != second.part || first.welded_low == first.welded_high ||
            std::fabs(normals[first.owner].dot(normals[second.owner])) >= 0.999999999)
            continue;
        const cv::Vec3f ends[2] = {cv::Vec3f(point(first.low)), cv::Vec3f(point(first.high))};
        // push_back copies the row, so the header over the local array need not outlive this pass.
        out.points.push_back(cv::Mat(1, 2, CV_32FC3, const_cast<cv::Vec3f*>(ends)));
        // A cv::Mat made from a Vec3f is a column of three; the reshape lays it down as one row.
        out.first_normals.push_back(cv::Mat(cv::Vec3f(normals[first.owner])).reshape(1, 1));
        out.second_normals.push_back(cv::Mat(cv::Vec3f(normals[second.owner])).reshape(1, 1));
    }
    return out;
}

TEST(ContourCandidates, LargeMeshMatchesAPlainSort)
{
    // A bumpy 271 × 271 grid (more vertices than 16 bits count) in blocks of parts with negative and large ids,
    // with a duplicated corner that must weld, a fin on one edge (three faces), a fan of 60 triangles around one
    // vertex, and a collapsed edge.
    const int side = 271;
    std::vector<cv::Vec3d> points;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            points.emplace_back(x, y, ((x * 7 + y * 13) % 5) * 0.3 + (x % 9 == 0 ? 0.0 : 0.05 * (y % 3)));
    std::vector<cv::Vec3i> triangles;
    std::vector<int> parts;
    const int part_table[] = {-3, 0, 2, 300, 70000};
    auto at = [&](int x, int y) { return y * side + x; };
    for (int y = 0; y + 1 < side; ++y)
        for (int x = 0; x + 1 < side; ++x) {
            // Integer division makes blocks of 50 by 70 squares: at x = 120, y = 80 the index is 2
            // + 1 = 3, part 300. Sides on the border between two blocks must not pair.
            const int part = part_table[(x / 50 + y / 70) % 5];
            triangles.emplace_back(at(x, y), at(x + 1, y), at(x + 1, y + 1));
            triangles.emplace_back(at(x, y), at(x + 1, y + 1), at(x, y + 1));
            parts.insert(parts.end(), {part, part});
        }
    const int twin = static_cast<int>(points.size());
    points.push_back(points[at(10, 10)]);
    triangles.emplace_back(twin, at(11, 10), at(10, 9));  // shares the welded edge (10,10)-(11,10)
    // Must be the part of the squares around (10, 10), whose table index is 0 + 0; with another
    // part the twin's edge would weld but find no partner.
    parts.push_back(part_table[0]);
    points.emplace_back(10.5, 10.0, 5.0);
    triangles.emplace_back(at(10, 10), at(11, 10), static_cast<int>(points.size()) - 1);  // the fin
    parts.push_back(part_table[0]);
    const int hub = static_cast<int>(points.size());
    points.emplace_back(400, 400, 0);
    for (int k = 0; k < 60; ++k) {
        const double angle = k * CV_PI / 30;
        // Rim heights alternate between 0 and 0.5, so neighbouring triangles of the fan are folded
        // along the spoke they share.
        points.emplace_back(400 + std::cos(angle), 400 + std::sin(angle), (k % 2) * 0.5);
        const int rim = static_cast<int>(points.size()) - 1;
        // The rim vertices follow the hub, so rim + 1 names the one the next pass adds; the last
        // triangle closes the ring at hub + 1.
        triangles.emplace_back(hub, rim, k == 59 ? hub + 1 : rim + 1);
        parts.push_back(7);
    }
    points.emplace_back(points[at(200, 200)] + cv::Vec3d(1e-12, 0, 0));
    triangles.emplace_back(at(200, 200), static_cast<int>(points.size()) - 1, at(201, 201));  // collapsed edge
    // The squares here have table index (4 + 2) % 5 = 1, another part, so the sides of this
    // triangle can pair only with each other.
    parts.push_back(part_table[4]);

    // The header only points into the vector; clone gives the array memory of its own.
    const cv::Mat vertices = cv::Mat(static_cast<int>(points.size()), 3, CV_64F, points.data()).clone();
    const cv::Mat faces = cv::Mat(static_cast<int>(triangles.size()), 3, CV_32S, triangles.data()).clone();
    const cv::Mat ids = cv::Mat(parts).clone();
    const Contours expected = reference_candidates(vertices, faces, ids);
    // Keeps the comparison from passing on two empty or nearly empty results.
    ASSERT_GT(expected.points.rows, 1000);

    // The same arrays as views into wider ones (not continuous) give the same.
    cv::Mat wide_faces(faces.rows, 5, CV_32S, cv::Scalar(-1));
    // The columns on both sides stay -1, so code that took the rows for packed would read invalid
    // vertex numbers.
    faces.copyTo(wide_faces.colRange(1, 4));
    for (const cv::Mat& given : {faces, cv::Mat(wide_faces.colRange(1, 4))}) {
        SCOPED_TRACE(given.isContinuous());
        const Contours got = contour_candidates(vertices, given, ids);
        // Reshaping to one channel makes each row the six coordinates of its two ends. Rows are
        // compared in place, so the order must match the reference as well.
        EXPECT_TRUE(same_values(got.points.reshape(1), expected.points.reshape(1)));
        EXPECT_TRUE(same_values(got.first_normals, expected.first_normals));
        EXPECT_TRUE(same_values(got.second_normals, expected.second_normals));
    }
}

TEST(EdgeSegments, OutlinesFollowTheViewDirection)
{
    ModelMesh cube = quads_mesh(cube_quads(), true);
    cube.contours = contour_candidates(cube.vertices, cube.triangles, cube.part_ids);
    // Seen along +z the side faces are edge-on and count as facing: the outline is the four edges between them
    // and the bottom face.
    const cv::Mat outline = edge_segments(cube, {0, 0, 1});
    // The loop reads four rows, so a wrong count has to end the test here.
    ASSERT_EQ(outline.rows, 4);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(outline.at<cv::Vec3f>(k, 0)[2], -1.0f);
        EXPECT_EQ(outline.at<cv::Vec3f>(k, 1)[2], -1.0f);
    }

    // Feature edges come first, outlines after; without contours the edges come back alone.
    cv::Mat feature(1, 2, CV_32FC3, cv::Scalar(9, 9, 9));
    cube.edges = feature;
    const cv::Mat both = edge_segments(cube, {0, 0, 1});
    // The one feature edge plus the four outlines found above.
    ASSERT_EQ(both.rows, 5);
    EXPECT_EQ(both.at<cv::Vec3f>(0, 0), cv::Vec3f(9, 9, 9));
    cube.contours.reset();
    EXPECT_EQ(edge_segments(cube, {0, 0, 1}).rows, 1);
    cube.edges.reset();
    const cv::Mat none = edge_segments(cube, {0, 0, 1});
    // With neither edges nor contours the result is empty but keeps the type of line ends.
    EXPECT_EQ(none.rows, 0);
    EXPECT_EQ(none.type(), CV_32FC3);
}

}  // namespace
}  // namespace korvex::three_d::appearance_test
