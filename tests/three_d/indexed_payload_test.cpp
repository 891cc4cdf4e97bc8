/*
 * Pins down how a mesh becomes per-corner vertex records plus index lists that put opaque
 * triangles first and translucent ones after them, farthest first. Most cases start from one
 * layered mesh, change its opacities or colours, build a payload, then compare its records or the
 * index list it gives for a front direction. Others cover updating in place, an empty mesh, a
 * distant one and the inputs that are refused.
 */
#include "app/three_d/indexed_payload.h"
#include "platform/errors.h"
#include "tests/support/test_support.h"
#include "tests/three_d/mesh_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace indexed_payload_test {
namespace {

using namespace korvex::three_d;
using korvex::three_d::testing::facing_quad;
using korvex::three_d::testing::opacities;
using korvex::three_d::testing::quads_mesh;

// Four quads (eight triangles) one behind the other along y: quad q lies at y = q, so from the default front
// (0, −1, 0) quad 0 is nearest and quad 3 farthest.
ModelMesh layered_mesh()
{
    // Quad q owns triangles 2q and 2q + 1, so triangle 5 belongs to quad 2 at y = 2. The expected
    // orders below rest on this numbering.
    return quads_mesh({facing_quad(-1, 1, -1, 1, 0), facing_quad(-1, 1, -1, 1, 1), facing_quad(-1, 1, -1, 1, 2),
                       facing_quad(-1, 1, -1, 1, 3)});
}

// Turns an index list back into triangle numbers in draw order. Triangles don't share records, so
// triangle t owns records 3t to 3t + 2 and the first index divided by 3 names it: 18, 19, 20 gives
// 6. The length must be a multiple of 3, or the reads at i + 1 and i + 2 run past the end.
std::vector<int> triangle_order(const IndexList& list)
{
    std::vector<int> order;
    for (std::size_t i = 0; i < list.indices.size(); i += 3) {
        EXPECT_EQ(list.indices[i] % 3, 0u);
        EXPECT_EQ(list.indices[i + 1], list.indices[i] + 1);
        EXPECT_EQ(list.indices[i + 2], list.indices[i] + 2);
        order.push_back(static_cast<int>(list.indices[i] / 3));
    }
    return order;
}

TEST(IndexedPayload, VertexRecordsFollowTheCornersOfEachTriangle)
{
    ModelMesh mesh = layered_mesh();
    mesh.colors->row(5).setTo(cv::Scalar(0.25, 0.5, 0.75));
    mesh.preview_opacity = opacities({1, 1, 1, 1, 1, 0.5f, 1, 1});
    const IndexedPayload payload(mesh);
    // Farthest vertex (±1, 3, ±1): radius sqrt(11).
    EXPECT_DOUBLE_EQ(payload.radius, std::sqrt(11.0));
    // Eight triangles of three corners make 24 records, each of ten floats (40 bytes): position,
    // normal, colour, opacity.
    ASSERT_EQ(payload.data.rows, 24);
    ASSERT_EQ(payload.byte_count(), 24u * 40u);
    for (int t = 0; t < mesh.triangle_count(); ++t)
        for (int k = 0; k < 3; ++k) {
            // Position and normal are looked up by vertex v, colour and opacity by triangle t. A
            // vertex used by two triangles is therefore written once for each of them.
            const int v = mesh.triangles.at<int>(t, k);
            const float* record = payload.data.ptr<float>(3 * t + k);
            for (int c = 0; c < 3; ++c) {
                // Positions are stored divided by the radius, which puts the farthest vertex at
                // distance 1 from the origin.
                EXPECT_FLOAT_EQ(record[c], static_cast<float>(mesh.vertices.at<double>(v, c) / std::sqrt(11.0)));
                EXPECT_FLOAT_EQ(record[3 + c], static_cast<float>(mesh.normals.at<double>(v, c)));
                EXPECT_FLOAT_EQ(record[6 + c], static_cast<float>(mesh.colors->at<double>(t, c)));
            }
            EXPECT_FLOAT_EQ(record[9], t == 5 ? 0.5f : 1.0f);
        }
    // Triangle 2 is (0, 1, 2) of quad 1 at y = 1: corners (−1, 1, −1), (1, 1, −1), (1, 1, 1).
    EXPECT_NEAR(payload.centres[2][0], 1.0 / 3.0, 1e-12);
    // Centres stay in mesh units: y is 1.0 here, not 1 / sqrt(11) as in the records.
    EXPECT_NEAR(payload.centres[2][1], 1.0, 1e-12);
    EXPECT_NEAR(payload.centres[2][2], -1.0 / 3.0, 1e-12);
}

TEST(IndexedPayload, WithoutOpacitiesEverythingIsOpaqueInTriangleOrder)
{
    const IndexedPayload payload(layered_mesh());
    const IndexList list = payload.indices(cv::Vec3d(0, -1, 0));
    ASSERT_EQ(list.count, 24);
    EXPECT_EQ(list.opaque_count, 24);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(list.indices[i], static_cast<std::uint32_t>(i));
}

TEST(IndexedPayload, OpacityDecidesWhetherAndWhenATriangleIsDrawn)
{
    ModelMesh mesh = layered_mesh();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Triangles: 1 opaque, 0 hidden, translucent, NaN hidden, above 1 opaque, negative hidden, tiny translucent, 1.
    mesh.preview_opacity = opacities({1.0f, 0.0f, 0.5f, nan, 1.5f, -0.2f, 1e-6f, 1.0f});
    const IndexedPayload payload(mesh);
    // An opacity above 1 counts as opaque (triangle 4). Triangles 1, 3 and 5 are in neither list,
    // so they are never indexed.
    EXPECT_EQ(payload.opaque, (std::vector<int>{0, 4, 7}));
    EXPECT_EQ(payload.transparent, (std::vector<int>{2, 6}));
    const IndexList list = payload.indices(cv::Vec3d(0, -1, 0));
    // Counts are in indices, not triangles: 3 opaque triangles give 9, and 2 translucent ones
    // bring the total to 15.
    EXPECT_EQ(list.opaque_count, 9);
    EXPECT_EQ(list.count, 15);
    // Triangle 6 (quad 3, y = 3) is farther from a viewer at −y than triangle 2 (quad 1): it comes first.
    EXPECT_EQ(triangle_order(list), (std::vector<int>{0, 4, 7, 6, 2}));
}

TEST(IndexedPayload, TranslucentOrderFollowsTheFrontAndKeepsTiesInTriangleOrder)
{
    ModelMesh mesh = layered_mesh();
    mesh.preview_opacity = opacities({0.5f, 0.5f, 1, 0.5f, 0.5f, 0.5f, 1, 0.5f});
    const IndexedPayload payload(mesh);
    // Along −y the two triangles of a quad have equal centre depth and keep ascending order.
    EXPECT_EQ(triangle_order(payload.indices(cv::Vec3d(0, -1, 0))), (std::vector<int>{2, 6, 7, 4, 5, 3, 0, 1}));
    // Seen from +y, quad 0 is the farthest, so the translucent quads reverse. Opaque triangles 2
    // and 6 still lead, and pairs such as 4, 5 still ascend.
    EXPECT_EQ(triangle_order(payload.indices(cv::Vec3d(0, 1, 0))), (std::vector<int>{2, 6, 0, 1, 3, 4, 5, 7}));
    // Length does not matter, only direction.
    EXPECT_EQ(payload.indices(cv::Vec3d(0, -1e-6, 0)).indices, payload.indices(cv::Vec3d(0, -250, 0)).indices);
}

TEST(IndexedPayload, UpdateRewritesOnlyColourAndOpacity)
{
    ModelMesh mesh = layered_mesh();
    IndexedPayload payload(mesh);
    // A deep copy, since a plain cv::Mat copy would share the buffer and could change along with
    // the payload.
    const cv::Mat before = payload.data.clone();

    ModelMesh recoloured = mesh;
    cv::Mat grey_blue = (cv::Mat_<double>(1, 3) << 0.1, 0.2, 0.3);
    recoloured.colors = cv::repeat(grey_blue, mesh.triangle_count(), 1);
    recoloured.preview_opacity = opacities({0.5f, 0.5f, 1, 1, 1, 1, 0, 0});
    // Copying the mesh copied only the matrix headers, so both meshes still refer to the same
    // vertex array.
    ASSERT_TRUE(payload.same_geometry(recoloured));
    payload.update(recoloured);

    // A column range of a wider matrix has gaps between its rows. Cloning packs the six position
    // and normal floats of each row together, as memcmp needs.
    EXPECT_EQ(std::memcmp(before.colRange(0, 6).clone().data, payload.data.colRange(0, 6).clone().data,
                          24 * 6 * sizeof(float)),
              0);
    for (int r = 0; r < payload.data.rows; ++r) {
        EXPECT_FLOAT_EQ(payload.data.at<float>(r, 6), 0.1f);
        EXPECT_FLOAT_EQ(payload.data.at<float>(r, 8), 0.3f);
        // Rows 0–5 are triangles 0 and 1, rows 6–17 triangles 2 to 5, rows 18–23 triangles 6 and
        // 7. Hidden triangles keep their records and are only left out of the lists.
        EXPECT_FLOAT_EQ(payload.data.at<float>(r, 9), r < 6 ? 0.5f : r < 18 ? 1.0f : 0.0f);
    }
    EXPECT_EQ(payload.opaque, (std::vector<int>{2, 3, 4, 5}));
    EXPECT_EQ(payload.transparent, (std::vector<int>{0, 1}));

    ModelMesh moved = mesh;
    moved.vertices = mesh.vertices.clone();  // equal content, another array
    // Geometry is matched by array identity, not content, so equal vertices in a new array count
    // as a change.
    EXPECT_FALSE(payload.same_geometry(moved));
}

TEST(IndexedPayload, EmptyAndFarAwayMeshes)
{
    ModelMesh empty = quads_mesh({});
    const IndexedPayload none(empty);
    EXPECT_EQ(none.byte_count(), 0u);
    const IndexList list = none.indices(cv::Vec3d(0, -1, 0));
    EXPECT_TRUE(list.indices.empty());
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.opaque_count, 0);
    // With no vertices the radius is a tiny positive number rather than zero, so it can still
    // serve as a divisor.
    EXPECT_DOUBLE_EQ(none.radius, 1e-12);

    // A small quad 1000 units from the origin: the radius is its distance, so its positions crowd near 1.
    const IndexedPayload far(quads_mesh({facing_quad(1000, 1001, 0, 1, 0)}));
    // The farthest corner is (1001, 0, 1), measured from the origin and not from the quad's own
    // centre.
    EXPECT_NEAR(far.radius, std::sqrt(1001.0 * 1001.0 + 1.0), 1e-9);
    EXPECT_GT(far.data.at<float>(0, 0), 0.99f);
}

TEST(IndexedPayloadInput, Refused)
{
    ModelMesh bad_index = layered_mesh();
    bad_index.triangles = bad_index.triangles.clone();
    // The vertex count is the first index out of range, one past the last valid vertex.
    bad_index.triangles.at<int>(3, 1) = bad_index.vertex_count();
    EXPECT_EQ(korvex::testing::user_error_of([&] { IndexedPayload{bad_index}; }), "无效的模型索引");

    ModelMesh short_colors = layered_mesh();
    // Colours are per triangle: three rows cannot cover eight triangles.
    short_colors.colors = short_colors.colors->rowRange(0, 3).clone();
    EXPECT_EQ(korvex::testing::user_error_of([&] { IndexedPayload{short_colors}; }), "模型法线或颜色不完整");

    ModelMesh short_opacity = layered_mesh();
    short_opacity.preview_opacity = opacities({1, 1, 1});
    EXPECT_EQ(korvex::testing::user_error_of([&] { IndexedPayload{short_opacity}; }), "三维透明渲染数组无效。");

    const IndexedPayload payload(layered_mesh());
    IndexList list = payload.indices(cv::Vec3d(0, -1, 0));
    EXPECT_NO_THROW(check_indices(list, payload.vertex_records()));
    // Valid records are 0 to 23, so 24 is the smallest index that must be refused.
    list.indices.back() = static_cast<std::uint32_t>(payload.vertex_records());
    EXPECT_EQ(korvex::testing::user_error_of([&] { check_indices(list, payload.vertex_records()); }),
              "无效的模型索引");
}

}  // namespace
}  // namespace indexed_payload_test
