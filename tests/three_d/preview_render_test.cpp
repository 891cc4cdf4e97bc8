#include "app/three_d/preview_render.h"
#include "platform/errors.h"
#include "tests/three_d/mesh_fixtures.h"

#include <gtest/gtest.h>

#include <limits>

namespace korvex::three_d::preview_render_test {
namespace {

using namespace korvex::three_d::testing;

bool same_image(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Opaque quad at depth 0 (y = 0) and a second quad one unit nearer the default camera; both 10 × 5 units.
ModelMesh layered(float near_opacity, float far_opacity = 1.0f)
{
    ModelMesh mesh = quads_mesh({facing_quad(0, 10, 0, 5, 0), facing_quad(0, 10, 0, 5, -1)}, false, {0, 1});
    mesh.preview_opacity = opacities({far_opacity, far_opacity, near_opacity, near_opacity});
    return mesh;
}

const cv::Size SMALL(112, 112);  // fits 10 × 5 units at 10 pixels per unit

TEST(PreviewOrder, SplitsAndSortsBackToFront)
{
    // Triangles 0-1 at depth 0 (y = 0), 2-3 at depth 1 (y = -1), 4-5 at depth -1 (y = 1) along front (0, -1, 0).
    ModelMesh mesh = quads_mesh({facing_quad(0, 1, 0, 1, 0), facing_quad(0, 1, 0, 1, -1), facing_quad(0, 1, 0, 1, 1)});
    EXPECT_EQ(preview_order(mesh, {0, -1, 0}).order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(preview_order(mesh, {0, -1, 0}).opaque_count, 6);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    mesh.preview_opacity = opacities({1.0f, 0.5f, 0.0f, -1.0f, nan, 2.0f});
    const DrawOrder mixed = preview_order(mesh, {0, -1, 0});
    EXPECT_EQ(mixed.order, (std::vector<int>{0, 5, 1}));
    EXPECT_EQ(mixed.opaque_count, 2);

    // All translucent: farthest first; triangles of equal depth keep ascending order either way round.
    mesh.preview_opacity = opacities({0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f});
    const DrawOrder forward = preview_order(mesh, {0, -1, 0});
    EXPECT_EQ(forward.opaque_count, 0);
    // Centres: triangle (0, 1, 2) of a quad has x̄ = 2/3, triangle (0, 2, 3) x̄ = 1/3, so depth ties only in y.
    EXPECT_EQ(forward.order, (std::vector<int>{4, 5, 0, 1, 2, 3}));
    EXPECT_EQ(preview_order(mesh, {0, 1, 0}).order, (std::vector<int>{2, 3, 0, 1, 4, 5}));

    ModelMesh empty;
    empty.vertices = cv::Mat(0, 3, CV_64F);
    empty.triangles = cv::Mat(0, 3, CV_32S);
    EXPECT_TRUE(preview_order(empty, {0, -1, 0}).order.empty());
}

TEST(RenderPreview, HandsOpaqueAndHiddenLineMeshesToRender)
{
    struct Case {
        const char* name;
        ModelMesh mesh;
    };
    ModelMesh plain = layered(1.0f);
    plain.preview_opacity.reset();
    ModelMesh over_one = layered(1.5f);
    ModelMesh hidden = layered(0.5f);
    hidden.render_style = "hidden_lines";
    ModelMesh empty;
    empty.vertices = cv::Mat(0, 3, CV_64F);
    empty.normals = cv::Mat(0, 3, CV_64F);
    empty.triangles = cv::Mat(0, 3, CV_32S);
    empty.part_ids = cv::Mat(0, 1, CV_32S);
    empty.colors = cv::Mat(0, 3, CV_64F);
    empty.preview_opacity = cv::Mat(0, 1, CV_32F);
    const Case cases[] = {{"no_opacity", plain}, {"all_opaque", over_one}, {"hidden_lines", hidden},
                          {"no_triangles", empty}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RenderedImage preview = render_preview(c.mesh, {0, -1, 0}, {0, 0, 1}, std::nullopt, SMALL);
        const RenderedImage opaque = render(c.mesh, {0, -1, 0}, {0, 0, 1}, std::nullopt, SMALL);
        EXPECT_TRUE(same_image(preview.image, opaque.image));
        EXPECT_EQ(preview.scale, opaque.scale);
    }
}

TEST(RenderPreview, BlendsTranslucentFacesInFrontOfOpaqueOnes)
{
    // Canvas: x = 10 · x + 6, y = 10 · (5 - z) + 6. Lit white is 248.77 per channel, lit red (248, 10, 10).
    ModelMesh front_tint = layered(0.5f);
    cv::Mat colours = front_tint.colors->clone();
    colours.rowRange(0, 2).colRange(1, 3).setTo(0.0);
    front_tint.colors = colours;
    const RenderedImage tinted = render_preview(front_tint, {0, -1, 0}, {0, 0, 1}, std::nullopt, SMALL);
    EXPECT_EQ(tinted.scale, 10.0);
    EXPECT_EQ(tinted.image.size(), cv::Size(112, 62));
    // 248 · 0.5 + 248.77 · 0.5 = 248.4; 10 · 0.5 + 248.77 · 0.5 = 129.4.
    EXPECT_EQ(tinted.image.at<cv::Vec4b>(30, 50), cv::Vec4b(248, 129, 129, 255));
    EXPECT_EQ(tinted.image.at<cv::Vec4b>(2, 2), cv::Vec4b(0, 0, 0, 0));

    // Seen from behind, the translucent quad lies behind the opaque one and does not show.
    const RenderedImage behind = render_preview(front_tint, {0, 1, 0}, {0, 0, 1}, std::nullopt, SMALL);
    EXPECT_EQ(behind.image.at<cv::Vec4b>(30, 50), cv::Vec4b(248, 10, 10, 255));

    // Nothing opaque: the translucent face over a clear background.
    const RenderedImage alone = render_preview(layered(0.5f, 0.0f), {0, -1, 0}, {0, 0, 1}, std::nullopt, SMALL);
    EXPECT_EQ(alone.image.at<cv::Vec4b>(30, 50), cv::Vec4b(248, 248, 248, 128));
}

TEST(RenderPreview, EdgesAreDrawnBeforeTheTranslucentPass)
{
    ModelMesh mesh = layered(0.5f);
    mesh.edges = cv::Mat(1, 2, CV_32FC3);
    mesh.edges->at<cv::Vec3f>(0, 0) = cv::Vec3f(1, 0, 2.5);  // on the opaque face, canvas row 31
    mesh.edges->at<cv::Vec3f>(0, 1) = cv::Vec3f(9, 0, 2.5);
    mesh.render_style = "edges";
    // Slate (24, 29, 33) under white at 0.5: 136.4, 138.9, 140.9.
    EXPECT_EQ(render_preview(mesh, {0, -1, 0}, {0, 0, 1}, std::nullopt, SMALL).image.at<cv::Vec4b>(30, 56),
              cv::Vec4b(136, 138, 140, 255));
    mesh.render_style = "shaded";
    EXPECT_EQ(render_preview(mesh, {0, -1, 0}, {0, 0, 1}, std::nullopt, SMALL).image.at<cv::Vec4b>(30, 56),
              cv::Vec4b(248, 248, 248, 255));
}

TEST(RenderPreview, Framing)
{
    // Every vertex counts, drawn or not: hiding the far quad (opacity 0) keeps the size.
    const RenderedImage hidden = render_preview(layered(0.0f, 0.5f), {0, -1, 0}, {0, 0, 1}, std::nullopt, SMALL);
    EXPECT_EQ(hidden.image.size(), cv::Size(112, 62));

    // All opacities 0: a fully transparent image of the model's size.
    const RenderedImage none = render_preview(layered(0.0f, 0.0f), {0, -1, 0}, {0, 0, 1}, std::nullopt, SMALL);
    EXPECT_EQ(none.image.size(), cv::Size(112, 62));
    EXPECT_EQ(cv::countNonZero(none.image.reshape(1)), 0);

    // An explicit scale ignores max_size: ceil(10 · 3) + 12 by ceil(5 · 3) + 12.
    const RenderedImage scaled = render_preview(layered(0.5f), {0, -1, 0}, {0, 0, 1}, 3.0, SMALL);
    EXPECT_EQ(scaled.scale, 3.0);
    EXPECT_EQ(scaled.image.size(), cv::Size(42, 27));

    // Supersampling draws twice as large and returns the output size exactly.
    const RenderedImage fine = render_preview(layered(0.5f), {0, -1, 0}, {0, 0, 1}, std::nullopt, SMALL, 2);
    EXPECT_EQ(fine.image.size(), cv::Size(112, 62));
    EXPECT_EQ(fine.image.type(), CV_8UC4);

    // Flat on screen: the thin axis counts as 0.00001 units, so the width sets the scale: 1388 / 100.
    ModelMesh flat = quads_mesh({facing_quad(-50, 50, 0, 0, 0)});
    flat.preview_opacity = opacities({0.5f, 0.5f});
    const RenderedImage line = render_preview(flat);
    EXPECT_DOUBLE_EQ(line.scale, 13.88);
    EXPECT_EQ(line.image.size(), cv::Size(1400, 13));
}

TEST(RenderPreview, RefusesWhatCannotBeFramed)
{
    ModelMesh mesh = layered(0.5f);
    EXPECT_THROW(render_preview(mesh, {0, 0, 1}, {0, 0, 2}), UserError);  // front parallel to up
    ModelMesh short_opacity = layered(0.5f);
    short_opacity.preview_opacity = opacities({0.5f, 0.5f});
    try {
        render_preview(short_opacity);
        FAIL() << "used opacities of another length";
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(), "三维透明渲染数组无效。");
    }
    cv::Mat vertices = mesh.vertices.clone();
    vertices.at<double>(0, 0) = std::numeric_limits<double>::quiet_NaN();
    mesh.vertices = vertices;
    try {
        render_preview(mesh);
        FAIL() << "framed a NaN vertex";
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(), "三维渲染数组或画布尺寸无效。");
    }
}

}  // namespace
}  // namespace korvex::three_d::preview_render_test
