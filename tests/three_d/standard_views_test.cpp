/*
 * Checks how a mesh becomes the seven standard views, from a single camera frame up to images
 * stored in a project. The first tests cover one step each: building a frame, framing one render,
 * listing the cameras and choosing the pixel scale they share. The StandardViews tests then run
 * whole imports against a project folder on disk and look at the views, the files left behind, the
 * progress calls and cancelling. Nearly all the meshes are plain boxes from box_mesh, so expected
 * scales and image sizes can be worked out by hand from the extents.
 */
#include "app/model/project.h"
#include "app/three_d/model_parts.h"
#include "app/three_d/standard_views.h"
#include "app/three_d/step.h"
#include "platform/errors.h"
#include "tests/support/test_support.h"
#include "tests/three_d/mesh_fixtures.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cmath>

namespace korvex::three_d::standard_views_test {
namespace {

namespace fs = std::filesystem;

// A box of the given extents, centred: the cube's corners scaled.
ModelMesh box_mesh(double x, double y, double z)
{
    // Multiplying by half the extent gives the full extent only for source corners at -1 and 1:
    // with x = 100 they land at -50 and 50. The bounds below are written by hand, not measured
    // from the vertices, so a change to the scaling has to change them too.
    ModelMesh mesh = testing::quads_mesh(testing::cube_quads());
    for (int v = 0; v < mesh.vertices.rows; ++v) {
        mesh.vertices.at<double>(v, 0) *= x / 2;
        mesh.vertices.at<double>(v, 1) *= y / 2;
        mesh.vertices.at<double>(v, 2) *= z / 2;
    }
    mesh.bounds = {x, y, z};
    mesh.tolerance = 0.08;
    // A recognisable text, so the import test can see that a mesh's own warning reaches each view
    // ahead of the one the import adds.
    mesh.warnings = {"提醒"};
    return mesh;
}

void expect_vec(const cv::Vec3d& got, const cv::Vec3d& want)
{
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(got[c], want[c], 1e-12) << c;
}

TEST(Basis, FramesAndRefusals)
{
    // The front points from the model towards the viewer, and right is up × front: (0, 0, 1) × (0,
    // -1, 0) = (1, 0, 0). Swapping the operands would give (-1, 0, 0) and mirror the picture.
    const CameraBasis d = basis(cv::Vec3d(0, -1, 0), cv::Vec3d(0, 0, 1));
    expect_vec(d.right, {1, 0, 0});
    expect_vec(d.up, {0, 0, 1});
    expect_vec(d.front, {0, -1, 0});
    // An up that leans towards the front axis is straightened, not refused. Its part along the
    // front is -0.5, and taking that away from (0, 0.5, 1) leaves (0, 0, 1).
    const CameraBasis tilted = basis(cv::Vec3d(0, -1, 0), cv::Vec3d(0, 0.5, 1));
    expect_vec(tilted.up, {0, 0, 1});
    expect_vec(tilted.right, {1, 0, 0});
    try {
        // Opposite directions count as parallel too, so the limit must apply to the size of the
        // dot product, which is -1 here, and not only to its signed value.
        basis(cv::Vec3d(0, 0, 1), cv::Vec3d(0, 0, -1));
        ADD_FAILURE();
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), "正面方向与上方不能平行");
    }
    // A dot product of exactly 0.999 is still accepted.
    EXPECT_NO_THROW(basis(cv::Vec3d(0, 0, 1), cv::Vec3d(std::sqrt(1 - 0.999 * 0.999), 0, 0.999)));
    // Zero and non-finite directions would make NaN frames: refused in words instead.
    EXPECT_THROW(basis(cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 1)), UserError);
    EXPECT_THROW(basis(cv::Vec3d(0, -1, 0), cv::Vec3d(NAN, 0, 1)), UserError);
    EXPECT_THROW(basis(cv::Vec3d(INFINITY, -1, 0), cv::Vec3d(0, 0, 1)), UserError);
}

TEST(Render, FramingFollowsScaleAndMaxSize)
{
    // The margins take 12 px from each dimension. Fitting 347 units into 1400 px gives (1400 - 12)
    // / 347 = 4, and the height follows as 100 * 4 + 12 = 412. Supersampling leaves the final size
    // alone: (112 - 12) / 50 = 2 gives 112 by 62. A given scale wins over max_size: 50 * 10 + 12 =
    // 512, well past 112.
    const struct {
        const char* name;
        double x, z;
        std::optional<double> scale;
        cv::Size max_size;
        int supersample;
        double want_scale;
        cv::Size want;
    } cases[] = {
        {"fitted_default", 347, 100, std::nullopt, {1400, 1700}, 1, 4.0, {1400, 412}},
        {"supersampled", 50, 25, std::nullopt, {112, 112}, 2, 2.0, {112, 62}},
        {"given_scale", 50, 25, 10.0, {112, 112}, 1, 10.0, {512, 262}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RenderedImage out = render(box_mesh(c.x, 10, c.z), cv::Vec3d(0, -1, 0), cv::Vec3d(0, 0, 1), c.scale,
                                         c.max_size, c.supersample);
        EXPECT_NEAR(out.scale, c.want_scale, 1e-12);
        EXPECT_EQ(out.image.size(), c.want);
        EXPECT_EQ(out.image.type(), CV_8UC4);
    }
}

TEST(Render, HiddenLinesAreWhiteFacesOnTransparency)
{
    // Fitted into 200 px, the 40 unit width gets (200 - 12) / 40 = 4.7 px per unit and the image
    // comes out 200 by 106. The width is what binds, so the model's left edge sits right at the
    // margin, where the outline is sampled below.
    ModelMesh mesh = box_mesh(40, 10, 20);
    mesh.render_style = "hidden_lines";
    const RenderedImage out = render(mesh, cv::Vec3d(0, -1, 0), cv::Vec3d(0, 0, 1), std::nullopt, {200, 200}, 1);
    EXPECT_EQ(out.image.at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 0, 0));  // background stays transparent
    const cv::Vec4b centre = out.image.at<cv::Vec4b>(out.image.rows / 2, out.image.cols / 2);
    EXPECT_EQ(centre, cv::Vec4b(255, 255, 255, 255));
    // The outline is black where the model meets the background (6 px margin).
    EXPECT_EQ(out.image.at<cv::Vec4b>(out.image.rows / 2, 6), cv::Vec4b(0, 0, 0, 255));
}

TEST(OutputViews, SevenCamerasInStandardOrder)
{
    // The order is a contract: the import pairs camera i with name i of model::STANDARD, so moving
    // an entry here would mislabel the views.
    const auto cams = output_views(cv::Vec3d(0, -1, 0), cv::Vec3d(0, 0, 1));
    expect_vec(cams[0].first, {0, -1, 0});
    expect_vec(cams[1].first, {0, 1, 0});
    expect_vec(cams[2].first, {-1, 0, 0});
    expect_vec(cams[3].first, {1, 0, 0});
    expect_vec(cams[4].first, {0, 0, 1});
    // Looking straight down, the model's up can no longer serve as the picture's up. The direction
    // away from the front takes its place, which puts the front side at the bottom of the picture;
    // the view from below uses the front itself.
    expect_vec(cams[4].second, {0, 1, 0});
    expect_vec(cams[5].first, {0, 0, -1});
    expect_vec(cams[5].second, {0, -1, 0});
    // The default perspective camera is the normalised sum of front, right and up: (0, -1, 0) +
    // (1, 0, 0) + (0, 0, 1).
    expect_vec(cams[6].first, cv::Vec3d(1, -1, 1) / std::sqrt(3.0));
    const auto custom = output_views(cv::Vec3d(0, -1, 0), cv::Vec3d(0, 0, 1),
                                     Camera{cv::Vec3d(2, 0, 0), cv::Vec3d(0, 0, 3)});
    expect_vec(custom[6].first, {2, 0, 0});  // kept as given, not normalised
    EXPECT_THROW(output_views(cv::Vec3d(0, -1, 0), cv::Vec3d(0, 0, 1), Camera{cv::Vec3d(NAN, 0, 0), cv::Vec3d(0, 0, 1)}),
                 UserError);
}

TEST(CommonScale, TheTightestOfTheSixLimits)
{
    // One scale has to suit all six orthographic views, so the smallest limit wins. For 100 x 50 x
    // 20 the width gives 17.31, while the tightest height limit is 2558 / 50 = 51.16. For 10 x 10
    // x 200 the width would allow 173.1 but the height only 12.79.
    const auto cams = output_views(cv::Vec3d(0, -1, 0), cv::Vec3d(0, 0, 1));
    EXPECT_NEAR(common_scale(box_mesh(100, 50, 20), cams), 17.31, 1e-12);      // 1731 / 100
    EXPECT_NEAR(common_scale(box_mesh(10, 10, 200), cams), 2558.0 / 200, 1e-12);  // height binds
    EXPECT_TRUE(std::isfinite(common_scale(box_mesh(100, 50, 0), cams)));     // a flat plate
}

class StandardViews : public ::testing::Test {
protected:
    // The destructor body runs before the members are destroyed, so project.work is still readable
    // here. It also runs after a failed ASSERT, which leaves the test early.
    ~StandardViews() override { fs::remove_all(project.work); }
    model::Project project;
    korvex::testing::TempDir dir;
};

TEST_F(StandardViews, SixShareOneScaleKeyAndThePerspectiveNone)
{
    // The upper-case suffix is deliberate: the project's copy is expected to end in lower-case
    // .step.
    korvex::testing::write_text(dir / "Part.STEP", "model bytes");
    const ModelMesh mesh = box_mesh(100, 50, 20);
    std::vector<std::string> texts;
    const auto views = import_step(project, dir / "Part.STEP", cv::Vec3d(0, -1, 0), cv::Vec3d(0, 0, 1), mesh,
                                   [&](int, int total, const std::string& text) {
                                       EXPECT_EQ(total, 7);
                                       texts.push_back(text);
                                   });
    ASSERT_EQ(views.size(), 7u);
    EXPECT_EQ(texts.front(), "生成主视图");
    const std::string native = views[0].meta["native"];
    // The model lay outside the project, so the import has to copy it in. The views refer to that
    // copy and do not depend on the user's file staying in place.
    EXPECT_EQ(fs::path(native).parent_path(), fs::canonical(project.work));
    EXPECT_EQ(fs::path(native).extension(), ".step");
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        const model::View& v = views[i];
        EXPECT_EQ(v.name, model::STANDARD[i]);
        EXPECT_EQ(v.kind, "step");
        EXPECT_EQ(v.meta["native"], native);
        EXPECT_EQ(v.warnings, (std::vector<std::string>{"提醒", "正面及上方需人工核对"}));
        // The editor state holds the directions the whole import was started with, the same in all
        // seven views, unlike the per-view camera in meta["front"] checked after the loop.
        EXPECT_EQ(v.meta["editor_state"]["front"], model::Json::parse("[0.0, -1.0, 0.0]"));
        EXPECT_FALSE(v.meta["editor_state"].contains("isometric_front"));
        // Sizes may be compared between views only where the scale key matches. The six
        // orthographic views use the model's path as their key; the perspective view is fitted on
        // its own, so it must carry neither a scale nor a key.
        if (i < 6) {
            ASSERT_TRUE(v.px_per_unit);
            EXPECT_NEAR(*v.px_per_unit, 17.31, 1e-12);
            EXPECT_EQ(v.scale_key, native);
            EXPECT_EQ(v.scale_basis, "同一模型几何坐标下的共同正投影尺度");
        } else {
            EXPECT_FALSE(v.px_per_unit);
            EXPECT_EQ(v.scale_key, "");
            EXPECT_EQ(v.scale_basis, "立体图独立等比取景");
        }
    }
    // 俯视图's own camera is in its meta; 100 units at 17.31 px plus the 12 px margins.
    EXPECT_EQ(views[4].meta["front"], model::Json::parse("[0.0, 0.0, 1.0]"));
    EXPECT_EQ(cv::imread(views[0].image, cv::IMREAD_UNCHANGED).cols, 1731 + 12);
}

TEST_F(StandardViews, CancelAndFilesAlreadyInTheProject)
{
    // The lambda is called on the spot and only supplies the source path; stash returns the path
    // inside the project that both imports below use.
    const std::string inside = project.stash([&] {
        korvex::testing::write_text(dir / "m.step", "x");
        return dir / "m.step";
    }());
    const ModelMesh mesh = box_mesh(10, 10, 10);
    // Cancelled at the first poll: the copy decision is made, nothing rendered.
    EXPECT_THROW(import_step(project, inside, cv::Vec3d(0, -1, 0), cv::Vec3d(0, 0, 1), mesh, NO_PROGRESS,
                             [] { return true; }),
                 Interrupted);
    // Images are counted along with models, so a rendered view would raise the total just as a
    // second copy would.
    int files = 0;
    for (const auto& child : fs::directory_iterator(project.work))
        files += child.path().extension() == ".png" || child.path().extension() == ".step";
    EXPECT_EQ(files, 1);  // only the file stashed above: no second copy

    // A single extra angle reuses the stashed file as its native model. It has no editor state,
    // and its front is stored as given, not normalised to unit length.
    const auto extra = import_isometric(project, inside, cv::Vec3d(1, -1, 1), cv::Vec3d(0, 0, 1), mesh);
    ASSERT_EQ(extra.size(), 1u);
    EXPECT_EQ(extra[0].meta["native"], fs::canonical(inside).string());
    EXPECT_EQ(extra[0].scale_basis, "附加立体角度独立等比取景");
    EXPECT_FALSE(extra[0].meta.contains("editor_state"));
    EXPECT_EQ(extra[0].meta["front"], model::Json::parse("[1.0, -1.0, 1.0]"));
}

// The views render side by side, yet progress comes in view order and a cancel between two views stops the job
// at that point; a render that fails reaches the caller instead of hanging or ending the program.
TEST_F(StandardViews, ProgressInOrderCancelBetweenViewsAndFailures)
{
    korvex::testing::write_text(dir / "none.step", "model bytes");
    const ModelMesh mesh = box_mesh(40, 30, 20);
    std::vector<int> steps;
    const auto views = import_step(project, dir / "none.step", cv::Vec3d(0, -1, 0), cv::Vec3d(0, 0, 1), mesh,
                                   [&](int step, int, const std::string&) { steps.push_back(step); });
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(views[i].name, model::STANDARD[i]);

    // The cancel check below reads the size of this vector. With the seven entries of the first
    // run still in it, the job would be cancelled at the first poll.
    steps.clear();
    EXPECT_THROW(import_step(project, dir / "none.step", cv::Vec3d(0, -1, 0), cv::Vec3d(0, 0, 1), mesh,
                             [&](int step, int, const std::string&) { steps.push_back(step); },
                             [&] { return steps.size() >= 2; }),
                 Interrupted);
    // Cancelling becomes true once step 2 has been reported, and step 3 must not follow: the poll
    // has to come between one view's report and the next.
    EXPECT_EQ(steps, (std::vector<int>{1, 2}));

    ModelMesh broken = mesh;
    // Copying a ModelMesh copies cv::Mat headers that share their pixels, so without the clone the
    // bad index would be written into mesh as well.
    broken.triangles = broken.triangles.clone();
    // Valid indices end at vertex_count() - 1, so this triangle refers to a vertex that does not
    // exist.
    broken.triangles.at<int>(0, 0) = broken.vertex_count() + 5;
    EXPECT_THROW(import_step(project, dir / "none.step", cv::Vec3d(0, -1, 0), cv::Vec3d(0, 0, 1), broken), UserError);
}

}  // namespace
}  // namespace korvex::three_d::standard_views_test
