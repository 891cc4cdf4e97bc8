/*
 * Checks reading STEP and IGES files into a centred, coloured triangle mesh. Most tests build a
 * small model with StepBuilder, write it to a temporary folder and read it back, so the expected
 * extents, part names, keys and colours are known exactly. Others feed in garbage, an empty file,
 * curves alone or a cancel request and check which error comes out. The last two tests call the
 * helpers directly: the bounds of a shape, the meshing parameters and the part keys.
 */
#include "app/three_d/mesh_files.h"
#include "app/three_d/step_reader.h"
#include "platform/errors.h"
#include "tests/support/test_support.h"
#include "tests/three_d/occt_models.h"

#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRep_Builder.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Face.hxx>
#include <gtest/gtest.h>

#include <cmath>

namespace korvex::three_d {
namespace {

using korvex::testing::TempDir;
using testing::StepBuilder;

// Works on a single-channel matrix of doubles, such as the vertices with one point per row.
// minMaxIdx finds both ends in one pass, and the other one is dropped here.
double column_min(const cv::Mat& m, int c)
{
    double lo = 0, hi = 0;
    cv::minMaxIdx(m.col(c), &lo, &hi);
    return lo;
}
double column_max(const cv::Mat& m, int c)
{
    double lo = 0, hi = 0;
    cv::minMaxIdx(m.col(c), &lo, &hi);
    return hi;
}

TEST(ReadStep, OneColouredSolidIsOneCentredPart)
{
    TempDir dir;
    StepBuilder model;
    // The box starts at x = 10, away from the origin, so that a reader which forgets to centre the
    // mesh fails the minimum and maximum checks below.
    model.add({testing::box(20, 10, 4, gp_Pnt(10, 0, 0)), "底座", testing::rgba(0.2, 0.4, 0.6)});
    model.write(dir / "box.step");

    const ModelMesh mesh = read_step(dir / "box.step", 0.35);
    validate_mesh(mesh);
    EXPECT_EQ(mesh.parts, std::vector<std::string>{"底座"});
    EXPECT_EQ(mesh.part_keys, std::vector<std::string>{"1"});
    EXPECT_EQ(mesh.model_format, "STEP");
    EXPECT_EQ(mesh.roots, 1);
    EXPECT_EQ(mesh.missing_color, 0);
    EXPECT_TRUE(mesh.warnings.empty());
    EXPECT_TRUE(mesh.aligned_edges);
    // The requested tolerance is recorded unchanged, hence the exact comparison.
    EXPECT_EQ(mesh.tolerance, 0.35);
    // x from 10 to 30 -> extent 20, centred: -10 … 10.
    EXPECT_NEAR(mesh.bounds[0], 20, 1e-9);
    EXPECT_NEAR(mesh.bounds[1], 10, 1e-9);
    EXPECT_NEAR(mesh.bounds[2], 4, 1e-9);
    EXPECT_NEAR(column_min(mesh.vertices, 0), -10, 1e-9);
    EXPECT_NEAR(column_max(mesh.vertices, 0), 10, 1e-9);
    // A box has 12 edges, each drawn as at least one segment, all inside the centred box.
    ASSERT_TRUE(mesh.edges);
    // Each row is one segment with its two end points as 3-float vectors. The count is a lower
    // bound because an edge may be split into several segments.
    EXPECT_GE(mesh.edges->rows, 12);
    for (int s = 0; s < mesh.edges->rows; ++s)
        for (int end = 0; end < 2; ++end)
            EXPECT_LE(std::fabs(mesh.edges->at<cv::Vec3f>(s, end)[0]), 10.0f + 1e-4f);
    // A box has real edges only, so none of them may be taken for a seam between patches and
    // dropped.
    EXPECT_EQ(mesh.suppressed_patch_seams, 0);
    // Colour of every triangle is the label's sRGB colour.
    for (int t = 0; t < mesh.triangle_count(); ++t)
        EXPECT_NEAR(mesh.colors->at<double>(t, 2), 0.6, 1e-3);
}

TEST(ReadStep, FacesWithoutColourAreCountedOnceEach)
{
    TempDir dir;
    StepBuilder model;
    model.add({testing::box(1, 1, 1), "无色", std::nullopt});
    model.write(dir / "plain.stp");
    const ModelMesh mesh = read_step(dir / "plain.stp", 0.35);
    // Colour is looked up face by face, so a part with some coloured faces would count only the
    // bare ones. All the missing faces are still reported in a single warning that carries the
    // count.
    EXPECT_EQ(mesh.missing_color, 6);  // six faces, not one part
    ASSERT_EQ(mesh.warnings.size(), 1u);
    EXPECT_EQ(mesh.warnings[0], "6个曲面没有可读取颜色；预览灰蓝色为临时显示色，请明确确认或选择颜色");
    EXPECT_NEAR(mesh.colors->at<double>(0, 0), 0.67, 1e-12);
    EXPECT_NEAR(mesh.colors->at<double>(0, 1), 0.72, 1e-12);
    EXPECT_NEAR(mesh.colors->at<double>(0, 2), 0.76, 1e-12);
}

TEST(ReadStep, InstancesOfOnePrototypeAreSeparatePartsWithKeys)
{
    TempDir dir;
    StepBuilder model;
    // The shape is stored once and placed twice, so both instances share a name and a colour, and
    // only the key can tell them apart.
    const TDF_Label pin = model.prototype({testing::box(2, 2, 8), "销", testing::rgba(1, 0, 0)});
    model.assembly("总成", {{pin, gp_Vec(0, 0, 0)}, {pin, gp_Vec(50, 0, 0)}});
    model.write(dir / "pins.step");

    const ModelMesh mesh = read_step(dir / "pins.step", 0.35);
    ASSERT_EQ(mesh.parts.size(), 2u);
    EXPECT_EQ(mesh.parts[0], "销");
    EXPECT_EQ(mesh.parts[1], "销");
    // The key is the path through the assembly: the first number is the root, the second the
    // component within it. Names cannot take this role, since both parts here are called the same.
    EXPECT_EQ(mesh.part_keys, (std::vector<std::string>{"1/1/0", "1/2/0"}));
    int counts[2] = {0, 0};
    // part_ids holds an index into parts for each triangle. The ASSERT on two parts above keeps
    // this index within counts.
    for (int t = 0; t < mesh.triangle_count(); ++t)
        ++counts[mesh.part_ids.at<int>(t)];
    EXPECT_EQ(counts[0], counts[1]);
    // Both instances span 52 along x: 2 wide, 50 apart.
    EXPECT_NEAR(mesh.bounds[0], 52, 1e-9);
    // The second instance's vertices are the first's moved by 50 along x.
    const int half = mesh.vertex_count() / 2;
    // Both instances come from one triangulation and are stored one after the other, so vertex
    // half is the counterpart of vertex 0. Subtracting them cancels the centring shift.
    EXPECT_NEAR(mesh.vertices.at<double>(half, 0) - mesh.vertices.at<double>(0, 0), 50, 1e-9);
}

TEST(ReadStep, CylinderSeamIsNotDrawnAndItsCirclesAre)
{
    TempDir dir;
    StepBuilder model;
    model.add({BRepPrimAPI_MakeCylinder(5, 10).Shape(), "圆柱", testing::rgba(0.5, 0.5, 0.5)});
    model.write(dir / "cylinder.step");
    const ModelMesh mesh = read_step(dir / "cylinder.step", 0.35);
    // The counter stays at zero although the cylinder's seam is left out: a face closing on itself
    // is not counted as a suppressed patch seam.
    EXPECT_EQ(mesh.suppressed_patch_seams, 0);
    // Every segment lies on one of the two circles (|z| = 5 after centring), none along the seam.
    ASSERT_GT(mesh.edges->rows, 0);
    for (int s = 0; s < mesh.edges->rows; ++s) {
        const cv::Vec3f a = mesh.edges->at<cv::Vec3f>(s, 0), b = mesh.edges->at<cv::Vec3f>(s, 1);
        EXPECT_NEAR(std::fabs(a[2]), 5.0f, 1e-4f);
        // This is the check that catches the seam. A seam drawn as one segment would run from z =
        // -5 to z = 5 and pass the |z| test at both ends, but its ends differ in height by 10.
        EXPECT_NEAR(a[2], b[2], 1e-4f);
    }
}

TEST(ReadStep, SuffixChoosesTheReader)
{
    // What is wrong in the user's terms; the reader's words ride along as the cause.
    constexpr const char* STEP_UNREADABLE = "STEP文件无法读取，内容不完整或不是有效的STEP格式。";
    TempDir dir;
    // Only an IGES suffix, in either letter case, selects the IGES reader. An unknown suffix or
    // none at all falls back to STEP, and so to the STEP message.
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"broken.step", STEP_UNREADABLE}, {"broken.txt", STEP_UNREADABLE}, {"broken", STEP_UNREADABLE},
        {"broken.IGES", "IGES"}, {"broken.Igs", "IGES"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The content is the same for each case, so a different message can only come from the
        // name.
        korvex::testing::write_text(dir / c.name, "not a model at all\n");
        try {
            read_step(dir / c.name);
            ADD_FAILURE() << "read";
        } catch (const UserError& error) {
            // The IGES reader of this OpenCASCADE accepts some garbage and fails the transfer instead.
            const std::string text = error.what();
            if (std::string(c.message) == "IGES")
                EXPECT_TRUE(text == "IGES文件无法读取，内容不完整或不是有效的IGES格式。" || text == "IGES数据转换失败") << text;
            else
                EXPECT_EQ(text, c.message);
            // What the reader said rides along as the cause, for the failure details.
            const std::vector<std::string> causes = error_causes(error);
            // Exactly one cause: the reader's output is kept apart from the message, so the user
            // sees plain words and the details stay available.
            ASSERT_EQ(causes.size(), 1u);
            EXPECT_TRUE(causes[0].starts_with("读取器：")) << causes[0];
        }
    }
    // An empty file must end in the same kind of error as a damaged one, not in an empty mesh.
    korvex::testing::write_text(dir / "empty.step", "");
    EXPECT_THROW(read_step(dir / "empty.step"), UserError);
}

TEST(ReadStep, CancelFromTheStartReadsNothing)
{
    int progress_calls = 0;
    try {
        // The path does not exist, so getting Interrupted and not a file error shows that the
        // cancel check comes before the file is touched, and before the first progress report.
        read_step("/nonexistent/model.step", 0.08, [&](int, int, const std::string&) { ++progress_calls; },
                  [] { return true; });
        ADD_FAILURE();
    } catch (const Interrupted& error) {
        EXPECT_STREQ(error.what(), "已取消模型读取");
    }
    EXPECT_EQ(progress_calls, 0);
}

TEST(ReadStep, ProgressNamesStagesAndParts)
{
    TempDir dir;
    StepBuilder model;
    model.add({testing::box(1, 1, 1), "甲", testing::rgba(0, 1, 0)});
    model.write(dir / "a.step");
    std::vector<std::string> texts;
    read_step(dir / "a.step", 0.35, [&](int step, int total, const std::string& text) {
        // Step and total stay at 0 because the reader reports stages by text alone; a caller
        // cannot work out a percentage from them.
        EXPECT_EQ(step, 0);
        EXPECT_EQ(total, 0);
        texts.push_back(text);
    });
    // The part stage carries a running number and the part's name, so a model with more parts adds
    // one such text for each, between parsing and the final stage.
    EXPECT_EQ(texts, (std::vector<std::string>{"读取模型文件", "解析装配与颜色", "生成零件预览：1 · 甲", "整理曲面与轮廓"}));
}

TEST(ReadStep, OnlyCurvesHaveNothingToRender)
{
    TempDir dir;
    StepBuilder model;
    // A lone edge makes a valid file that transfers without trouble but has no face to
    // triangulate, so the failure has to come from the later check for surfaces.
    model.add({BRepBuilderAPI_MakeEdge(gp_Pnt(0, 0, 0), gp_Pnt(10, 0, 0)).Shape(), "线", std::nullopt});
    model.write(dir / "wire.step");
    try {
        read_step(dir / "wire.step");
        ADD_FAILURE();
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), "未读取到可渲染曲面，可能仅含曲线或空模型");
    }
}

TEST(ShapeBounds, EmptyContainersHaveNoneAndBareGeometryFails)
{
    BRep_Builder builder;
    // Having no bounds and failing to compute them are different results. A null shape, an empty
    // compound and a compound holding only empty compounds return nothing, so a caller can skip
    // them.
    TopoDS_Compound empty, nested, with_face;
    builder.MakeCompound(empty);
    builder.MakeCompound(nested);
    TopoDS_Compound inner;
    builder.MakeCompound(inner);
    builder.Add(nested, inner);
    EXPECT_FALSE(shape_bounds(TopoDS_Shape()));
    EXPECT_FALSE(shape_bounds(empty));
    EXPECT_FALSE(shape_bounds(nested));
    TopoDS_Face bare;
    // MakeFace without a surface gives a face that exists but has no geometry. The container is
    // then not empty, and the missing extent must be reported as an error and not passed off as an
    // empty shape.
    builder.MakeFace(bare);
    builder.MakeCompound(with_face);
    builder.Add(with_face, bare);
    EXPECT_THROW(shape_bounds(with_face), UserError);
    const auto b = shape_bounds(testing::box(3, 4, 5));
    ASSERT_TRUE(b);
    // The six values are the minimum corner followed by the maximum corner, so entries 3 and 0
    // span x.
    EXPECT_NEAR((*b)[3] - (*b)[0], 3, 1e-6);
}

TEST(MeshingParameters, FollowPartSizeWithinTolerance)
{
    // The deflection is a fraction of the span, capped by the tolerance. At tolerance 0.35 it is
    // span / 6000, so 300 gives 0.05 and 2100 just reaches the cap. At 0.08 it is span / 20000:
    // 300 gives 0.015, while 5000 would give 0.25 and is cut to 0.08. A span of 0 gets 1e-05,
    // since a deflection of zero could not be meshed. The angle depends on the tolerance alone.
    const struct {
        double span, tolerance, deflection, angle;
    } cases[] = {
        {0, 0.35, 1e-05, 0.18},   {0, 0.08, 1e-05, 0.1},      {300, 0.35, 0.05, 0.18}, {300, 0.08, 0.015, 0.1},
        {1000, 0.08, 0.05, 0.1},  {2100, 0.35, 0.35, 0.18},   {5000, 0.08, 0.08, 0.1}, {10, 0.35, 10.0 / 6000, 0.18},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.span);
        const MeshingParameters p = meshing_parameters(c.span, c.tolerance);
        EXPECT_NEAR(p.deflection, c.deflection, 1e-12);
        EXPECT_EQ(p.angle, c.angle);
    }
    // Numbers are joined as they are, zeros included, so paths of different depth cannot end up
    // with the same key.
    EXPECT_EQ(part_key({1, 3, 0, 2, 0}), "1/3/0/2/0");
    EXPECT_EQ(part_key({2}), "2");
}

}  // namespace
}  // namespace korvex::three_d
