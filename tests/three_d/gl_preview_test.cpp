// The OpenGL page and the accelerated viewport, drawn by Mesa's software rasteriser under Xvfb. The test command
// runs offscreen, where no OpenGL page is ever made: OpenGLViewport.UnderXvfb starts an Xvfb server and runs this
// executable again on it with the xcb platform, where the GLPage and GLViewport tests (skipped in the offscreen
// run) do the work.
#include "app/three_d/gl_preview.h"
#include "app/three_d/model_appearance.h"
#include "app/three_d/model_viewport.h"
#include "app/three_d/navigation.h"
#include "app/three_d/step_reader.h"
#include "tests/support/gui_support.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb_run.h"
#include "tests/three_d/mesh_fixtures.h"
#include "tests/three_d/viewport_fixtures.h"

#include <QApplication>
#include <QImage>
#include <QOpenGLContext>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <memory>

namespace gl_preview_test {
namespace {

using namespace korvex::three_d;
using korvex::testing::wait_until;
using korvex::three_d::testing::display_mesh;
using korvex::three_d::testing::facing_quad;
using korvex::three_d::testing::ImageView;
using korvex::three_d::testing::opacities;
using korvex::three_d::testing::quads_mesh;

// Its presence alone marks the inner run, whatever the value: UnderXvfb sets it for the child, and
// REQUIRE_OPENGL skips without it.
const char* const CHILD_MARKER = "KORVEX_GL_CHILD";
// The child prints this as its skip message and the parent searches the child's output for it, so
// both sides have to use the same text.
const char* const NO_CONTEXT = "no OpenGL context under Xvfb";

// Inside the Xvfb run, with a context that can be made; else the test is skipped.
#define REQUIRE_OPENGL()                                                                          \
    do {                                                                                          \
        if (!qEnvironmentVariableIsSet(CHILD_MARKER))                                             \
            GTEST_SKIP() << "runs inside OpenGLViewport.UnderXvfb";                               \
        QOpenGLContext probe;                                                                     \
        if (!probe.create())                                                                      \
            GTEST_SKIP() << NO_CONTEXT;                                                           \
    } while (false)

TEST(OpenGLViewport, UnderXvfb)
{
    if (qEnvironmentVariableIsSet(CHILD_MARKER))
        GTEST_SKIP() << "this is the Xvfb run";
    QProcessEnvironment env;
    env.insert(CHILD_MARKER, "1");
    env.insert("LIBGL_ALWAYS_SOFTWARE", "1");
    env.insert("QUORVANE_SOFTWARE_PREVIEW", "");
    // The filter matches whole names from their start, so GLViewport* does not take in
    // OpenGLViewport.UnderXvfb and the child does not start a further run.
    const korvex::testing::XvfbRun run = korvex::testing::run_under_xvfb("GLPage*:GLViewport*", env);
    if (!run.skipped.isEmpty())
        GTEST_SKIP() << run.skipped.toStdString();
    ASSERT_TRUE(run.failed.isEmpty()) << run.failed.toStdString() << "\n" << run.output.toStdString();
    // This has to come before the checks below. A child whose tests were all skipped for want of a
    // context still exits with 0, and its SKIPPED lines would then fail the last check instead of
    // skipping this test.
    if (run.output.contains(NO_CONTEXT))
        GTEST_SKIP() << NO_CONTEXT;
    EXPECT_EQ(run.exit_code, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("[  PASSED  ]") && !run.output.contains("SKIPPED")) << run.output.toStdString();
}

// ---- Helpers of the Xvfb run -----------------------------------------------------------------------------------

cv::Vec3b pixel(const QImage& frame, int x, int y)
{
    const QRgb c = frame.pixel(x, y);
    return {static_cast<uchar>(qRed(c)), static_cast<uchar>(qGreen(c)), static_cast<uchar>(qBlue(c))};
}

// The largest difference in any channel may be 3 of 255, which leaves room for rounding. The
// argument is copied into seen once, because callers pass shown.frame() in it and a second
// evaluation would paint another frame and raise the revision.
#define EXPECT_COLOR_NEAR(actual, r, g, b)                                              \
    do {                                                                                \
        const cv::Vec3b seen = (actual);                                                \
        EXPECT_LE(cv::norm(cv::Vec3d(seen) - cv::Vec3d(r, g, b), cv::NORM_INF), 3.0)    \
            << "seen " << int(seen[0]) << ", " << int(seen[1]) << ", " << int(seen[2]); \
    } while (false)

void save_when_asked(const QImage& image, const char* name)
{
    const QString folder = qEnvironmentVariable("KORVEX_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        image.save(folder + "/" + name);
}

// A shown OpenGL page; frame() paints and reads back one frame of the current fields.
struct ShownPreview {
    // The failed signal is connected before the page is shown, so a failure while it is being set
    // up is recorded too. The wait ends on an error as well as on success, which lets tests hand
    // in a broken mesh without sitting out the timeout. EXPECT is used because gtest's ASSERT
    // cannot return from a constructor.
    explicit ShownPreview(ModelMesh mesh, QSize size = QSize(400, 400)) : page(std::move(mesh))
    {
        QObject::connect(&page, &GLPreview::failed, [this](const QString& message) { failures << message; });
        page.resize(size);
        page.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&page));
        EXPECT_TRUE(wait_until([this] { return page.initialized() || page.error(); }));
    }
    // The default camera looks from −y with z up; front points from the model towards the viewer.
    // grabFramebuffer paints at once instead of waiting for the event loop, so the returned image
    // already shows the camera set here.
    QImage frame(const cv::Vec3d& front = cv::Vec3d(0, -1, 0), const cv::Vec3d& up = cv::Vec3d(0, 0, 1))
    {
        page.front = front;
        page.up = up;
        ++page.revision;
        return page.grabFramebuffer().convertToFormat(QImage::Format_RGB888);
    }
    GLPreview page;
    QStringList failures;
};

// The lit colour of a face seen head-on (normal along the view axis), worked out from the shader by hand:
// brightness 0.58 + 0.42 · 0.8408 = 0.9331, specular 0.16 · 0.95938^32 = 0.0425.
cv::Vec3d head_on(const cv::Vec3d& color)
{
    // Brightness scales the colour while the highlight adds the same amount to the three channels,
    // so pure blue (0, 0, 1) becomes (0.042, 0.042, 0.976), or about (11, 11, 249) in bytes.
    return color * 0.93314 + cv::Vec3d::all(0.04245);
}

// Blends one layer over an opaque one; nesting the calls builds a stack from the back forwards.
// Lit red at 0.5 over white gives about (252, 133, 133) once scaled to bytes.
cv::Vec3d over(const cv::Vec3d& top, double alpha, const cv::Vec3d& below)
{
    return top * alpha + below * (1 - alpha);
}

cv::Vec3d bytes(const cv::Vec3d& c)
{
    return c * 255.0;
}

// Sets colour and opacity per quad, taking triangles 2q and 2q + 1 as quad q. The mesh must
// already have colours of type double, and quad_opacity needs at least as many entries as
// quad_colors.
ModelMesh colored(ModelMesh mesh, const std::vector<cv::Vec3d>& quad_colors, std::vector<float> quad_opacity)
{
    // Copying a cv::Mat shares its data, so without the clone the writes would reach the caller's
    // mesh. The geometry arrays stay shared, and the payload test counts on that.
    mesh.colors = mesh.colors->clone();
    std::vector<float> per_triangle;
    for (std::size_t q = 0; q < quad_colors.size(); ++q)
        for (int k = 0; k < 2; ++k) {
            for (int c = 0; c < 3; ++c)
                mesh.colors->at<double>(static_cast<int>(2 * q) + k, c) = quad_colors[q][c];
            per_triangle.push_back(quad_opacity[q]);
        }
    mesh.preview_opacity = opacities(per_triangle);
    return mesh;
}

const cv::Vec3d RED(1, 0, 0), GREEN(0, 1, 0), BLUE(0, 0, 1), WHITE(1, 1, 1);

// Non-white pixels of a frame on white, or opaque pixels of a software image, cropped to their bounding box.
cv::Mat silhouette(const cv::Mat& mask)
{
    // Cropping takes out where the model lies in its image, so two renderings of different canvas
    // size can be laid over each other.
    return mask(cv::boundingRect(mask)).clone();
}

// ---- The OpenGL page -------------------------------------------------------------------------------------------

TEST(GLPage, FrameAgreesWithTheSoftwareRendererOfTheSameCamera)
{
    REQUIRE_OPENGL();
    ModelMesh mesh = with_appearance(read_step(korvex::testing::fixtures_dir() / "models" / "screw.step", 0.35));
    // A single mid-tone keeps the faces clear of the 250 threshold used below: at full brightness
    // and highlight the brightest channel reaches 0.65 + 0.16 = 0.81, about 207.
    mesh.colors = cv::Mat(mesh.triangle_count(), 3, CV_64F, cv::Scalar(0.45, 0.55, 0.65));
    ShownPreview shown(mesh, QSize(480, 360));
    ASSERT_TRUE(shown.page.initialized()) << shown.page.error().value_or("").toStdString();

    const Camera cameras[] = {{cv::Vec3d(0, -1, 0), cv::Vec3d(0, 0, 1)}, {cv::Vec3d(1, -1, 0.8), cv::Vec3d(0, 0, 1)}};
    for (const Camera& camera : cameras) {
        const QImage frame = shown.frame(camera.first, camera.second);
        // The software image at the scale the page uses: the bounding sphere fills 0.91 of half the shorter side.
        const double scale = 0.91 * 180.0 / shown.page.payload()->radius;
        // Half the shorter side of the 480 × 360 page is 180 pixels; a radius of 10 would give a
        // scale of 16.38 pixels per unit.
        const cv::Mat soft = render_model(mesh, camera.first, camera.second, scale).image;
        save_when_asked(frame, camera.first[0] == 0 ? "gl_front.png" : "gl_oblique.png");

        // This wraps the QImage's memory without copying, so frame has to outlive it. The row
        // stride is passed because QImage may pad its rows.
        const cv::Mat gl_pixels(frame.height(), frame.width(), CV_8UC3, const_cast<uchar*>(frame.constBits()),
                                frame.bytesPerLine());
        cv::Mat gl_mask, soft_mask, channels[4];
        cv::inRange(gl_pixels, cv::Scalar::all(0), cv::Scalar::all(250), gl_mask);
        cv::split(soft, channels);
        soft_mask = channels[3] > 127;
        const cv::Mat a = silhouette(gl_mask), b = silhouette(soft_mask);
        EXPECT_NEAR(a.cols, b.cols, 3);
        EXPECT_NEAR(a.rows, b.rows, 3);
        // Masks have to be of one size to be combined, so both are cut to the shared part. Up to 3
        // pixels of difference in extent are allowed above; the overlap must then cover more than
        // 95% of the union.
        const cv::Size common(std::min(a.cols, b.cols), std::min(a.rows, b.rows));
        const cv::Mat both = a(cv::Rect({}, common)) & b(cv::Rect({}, common));
        const cv::Mat either = a(cv::Rect({}, common)) | b(cv::Rect({}, common));
        EXPECT_GT(double(cv::countNonZero(both)) / cv::countNonZero(either), 0.95);
    }
    EXPECT_TRUE(shown.failures.isEmpty());
}

TEST(GLPage, TranslucentFacesBlendBackToFrontOverTheOpaqueScene)
{
    REQUIRE_OPENGL();
    // Seen from −y: a red translucent quad in front of the left half of an opaque blue one, and a green
    // translucent quad behind its right half that reaches out beyond it. The radius is 3 (the corner (2, 2, ±1)),
    // so model x maps to pixel 200 + x · 0.91 · 200 / 3.
    const ModelMesh quads = display_mesh(
        quads_mesh({facing_quad(-1, 1, -1, 1, 1), facing_quad(-2, 0, -1, 1, -1), facing_quad(0, 2, -1, 1, 2)}));
    const ModelMesh mesh = colored(quads, {BLUE, RED, GREEN}, {1.0f, 0.5f, 0.5f});
    ShownPreview shown(mesh);
    const QImage frame = shown.frame();
    save_when_asked(frame, "gl_translucent.png");
    // One unit is 60.67 pixels here, so x = −0.5 falls on pixel 170, 0.5 on 230 and 1.5 on 291,
    // well inside their regions.
    const auto at = [](double x) { return static_cast<int>(std::lround(200 + x * 0.91 * 200 / 3)); };
    const cv::Vec3d blue = head_on(BLUE), red = head_on(RED), green = head_on(GREEN);
    const cv::Vec3d red_over_blue = bytes(over(red, 0.5, blue));
    EXPECT_COLOR_NEAR(pixel(frame, at(-0.5), 200), red_over_blue[0], red_over_blue[1], red_over_blue[2]);
    const cv::Vec3d plain_blue = bytes(blue);  // green behind the opaque face is hidden
    EXPECT_COLOR_NEAR(pixel(frame, at(0.5), 200), plain_blue[0], plain_blue[1], plain_blue[2]);
    const cv::Vec3d green_on_white = bytes(over(green, 0.5, WHITE));
    EXPECT_COLOR_NEAR(pixel(frame, at(1.5), 200), green_on_white[0], green_on_white[1], green_on_white[2]);
    const cv::Vec3d red_on_white = bytes(over(red, 0.5, WHITE));
    EXPECT_COLOR_NEAR(pixel(frame, at(-1.5), 200), red_on_white[0], red_on_white[1], red_on_white[2]);
    EXPECT_COLOR_NEAR(pixel(frame, 5, 5), 255, 255, 255);
    // These count indices, not triangles: the one opaque quad gives 2 × 3 = 6, and the three quads
    // together 18.
    EXPECT_EQ(shown.page.opaque_count(), 6);
    EXPECT_EQ(shown.page.count(), 18);
}

TEST(GLPage, TurningTheCameraResortsOnlyTranslucentMeshes)
{
    REQUIRE_OPENGL();
    // Two overlapping translucent quads: red at y = −1, green at y = 2. The nearer one must be blended last.
    const ModelMesh quads = display_mesh(quads_mesh({facing_quad(-1, 1, -1, 1, -1), facing_quad(-1, 1, -1, 1, 2)}));
    const ModelMesh mesh = colored(quads, {RED, GREEN}, {0.5f, 0.5f});
    ShownPreview shown(mesh);
    const int uploads = shown.page.order_uploads();
    const cv::Vec3d red = head_on(RED), green = head_on(GREEN);
    // The order shows in the bytes: red nearer gives about (191, 131, 72), green nearer about
    // (131, 191, 72). The gap of 60 is far beyond the tolerance of 3, so a wrong order cannot
    // pass.
    const cv::Vec3d red_nearer = bytes(over(red, 0.5, over(green, 0.5, WHITE)));
    const cv::Vec3d green_nearer = bytes(over(green, 0.5, over(red, 0.5, WHITE)));
    EXPECT_COLOR_NEAR(pixel(shown.frame(), 200, 200), red_nearer[0], red_nearer[1], red_nearer[2]);
    const int after_first = shown.page.order_uploads();
    EXPECT_COLOR_NEAR(pixel(shown.frame(), 200, 200), red_nearer[0], red_nearer[1], red_nearer[2]);
    EXPECT_EQ(shown.page.order_uploads(), after_first);  // same front: nothing sorted
    EXPECT_COLOR_NEAR(pixel(shown.frame(cv::Vec3d(0, 1, 0)), 200, 200), green_nearer[0], green_nearer[1],
                      green_nearer[2]);
    EXPECT_EQ(shown.page.order_uploads(), after_first + 1);
    // The first frame added no upload: the order made while the page came up already fitted this
    // front.
    EXPECT_EQ(after_first, uploads);

    // All opaque: turning never uploads an order.
    shown.page.set_mesh(colored(mesh, {RED, GREEN}, {1.0f, 1.0f}));
    // This frame takes in the new mesh before the count is read, so uploads caused by the mesh
    // change are not mistaken for ones caused by turning.
    shown.frame();
    const int opaque_uploads = shown.page.order_uploads();
    shown.frame(cv::Vec3d(1, -1, 0));
    shown.frame(cv::Vec3d(0, 1, 0.2));
    EXPECT_EQ(shown.page.order_uploads(), opaque_uploads);
    EXPECT_EQ(shown.page.count(), shown.page.opaque_count());
}

TEST(GLPage, MeshChangesUpdateOrRebuildThePayload)
{
    REQUIRE_OPENGL();
    const ModelMesh mesh = colored(display_mesh(quads_mesh({facing_quad(-1, 1, -1, 1, 0)})), {BLUE}, {1.0f});
    ShownPreview shown(mesh);
    shown.frame();
    // The address serves as the payload's identity: kept for a change of colours, replaced for a
    // change of geometry. After the rebuild it is only compared, not followed.
    const IndexedPayload* first = shown.page.payload();
    shown.page.set_mesh(colored(mesh, {RED}, {1.0f}));  // the very same geometry arrays
    const QImage recoloured = shown.frame();
    EXPECT_EQ(shown.page.payload(), first);
    EXPECT_FALSE(shown.page.mesh_dirty());
    const cv::Vec3d red = bytes(head_on(RED));
    EXPECT_COLOR_NEAR(pixel(recoloured, 200, 200), red[0], red[1], red[2]);

    ModelMesh moved = shown.page.mesh();
    // The product lands in freshly allocated memory, and that tells the page the geometry changed.
    // The radius halves from √2 to about 0.71, the scale doubles and the half side stays near 129
    // pixels.
    moved.vertices = cv::Mat(moved.vertices * 0.5);  // a new array
    shown.page.set_mesh(moved);
    const QImage smaller = shown.frame();
    EXPECT_NE(shown.page.payload(), first);
    // Fitting divides by the new radius, so the quad is drawn at the same size.
    EXPECT_COLOR_NEAR(pixel(smaller, 200 + 60, 200 - 60), red[0], red[1], red[2]);
    EXPECT_TRUE(shown.failures.isEmpty());
}

TEST(GLPage, EdgeStyleDrawsDarkLinesOnTheFaces)
{
    REQUIRE_OPENGL();
    const ModelMesh cube = display_mesh(quads_mesh(korvex::three_d::testing::cube_quads()), "edges");
    const cv::Vec3d oblique(1, -1.3, 0.8);
    // Counts the pixels within 2 of the line colour in each channel. The narrow band keeps shaded
    // faces out, which the plain shaded cube at the end confirms with a count of 0.
    const auto dark_pixels = [](const QImage& frame) {
        int dark = 0;
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x)
                dark += cv::norm(cv::Vec3d(pixel(frame, x, y)) - cv::Vec3d(24, 29, 33), cv::NORM_INF) <= 2;
        return dark;
    };
    ShownPreview shown(cube);
    const QImage edged = shown.frame(oblique);
    save_when_asked(edged, "gl_edges.png");
    EXPECT_GT(shown.page.edge_count(), 0);
    EXPECT_GT(dark_pixels(edged), 300);

    ModelMesh shaded = cube;
    shaded.render_style = "shaded";
    shown.page.set_mesh(shaded);
    EXPECT_EQ(dark_pixels(shown.frame(oblique)), 0);
}

TEST(GLPage, FailuresAreKeptAndAnnouncedOnce)
{
    REQUIRE_OPENGL();
    const ModelMesh good = display_mesh(quads_mesh({facing_quad(-1, 1, -1, 1, 0)}));
    {
        ShownPreview shown(good);
        ASSERT_TRUE(shown.page.initialized());
        // Up is three times front, so the two span no view plane and the frame fails. The valid
        // frame after it neither clears the error nor announces it again.
        shown.frame(cv::Vec3d(0, 0, 1), cv::Vec3d(0, 0, 3));  // parallel pair
        shown.frame();
        ASSERT_EQ(shown.failures.size(), 1);
        EXPECT_EQ(shown.failures[0], "正面方向与上方不能平行");
        EXPECT_EQ(shown.page.error(), "正面方向与上方不能平行");
    }
    {
        ModelMesh broken = good;
        broken.contours.reset();  // fails the structural check: nothing may reach the GPU
        ShownPreview shown(broken);
        EXPECT_FALSE(shown.page.initialized());
        ASSERT_EQ(shown.failures.size(), 1);
        EXPECT_EQ(shown.failures[0], "模型轮廓不完整");
        EXPECT_EQ(shown.page.payload(), nullptr);
    }
    {
        ShownPreview shown(good);
        shown.frame();
        ModelMesh bad_index = good;
        // Without the clone the write would change the array the page already holds, and the mesh
        // would look unchanged to a comparison by array. Index 99 lies beyond the vertices of a
        // single quad.
        bad_index.triangles = good.triangles.clone();
        bad_index.triangles.at<int>(0, 0) = 99;
        shown.page.set_mesh(bad_index);
        shown.frame();
        ASSERT_EQ(shown.failures.size(), 1);
        EXPECT_EQ(shown.failures[0], "无效的模型索引");
    }
}

TEST(GLPage, AfterCleanupFramesDrawNothing)
{
    REQUIRE_OPENGL();
    ShownPreview shown(display_mesh(quads_mesh(korvex::three_d::testing::cube_quads()), "edges"));
    shown.frame(cv::Vec3d(1, -1, 1));
    const int edges = shown.page.edge_count();
    shown.page.cleanup();
    EXPECT_FALSE(shown.page.initialized());
    shown.page.cleanup();  // twice is harmless
    shown.frame(cv::Vec3d(1, -1, 1));  // not set up: draws nothing, fails nothing
    EXPECT_TRUE(shown.failures.isEmpty());
    EXPECT_GT(edges, 0);
}

// ---- The accelerated viewport ----------------------------------------------------------------------------------

class GLViewport : public ::testing::Test {
protected:
    // May be called again within a test: the assignment destroys the former viewport, and view
    // then points to the new software page. The counters are not reset and run on across calls.
    void make(const ModelMesh& mesh)
    {
        view = new ImageView;
        viewport = std::make_unique<ModelViewport>(mesh, software_page(view));
        QObject::connect(viewport.get(), &ModelViewport::backend_changed, [this] { ++backend_changes; });
        QObject::connect(viewport.get(), &ModelViewport::frame_ready, [this](int r) { frames.push_back(r); });
        // The viewport only reports a drag; its owner has to hand the new camera back through
        // set_camera. The revision 100 + rotations makes the first turn 101, distinct from the
        // numbers the tests set themselves.
        QObject::connect(viewport.get(), &ModelViewport::rotated, [this](const cv::Vec3d& f, const cv::Vec3d& u) {
            ++rotations;
            viewport->set_camera(f, u, 100 + rotations);
        });
    }
    void show_accelerated()
    {
        viewport->resize(420, 300);
        viewport->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(viewport.get()));
        ASSERT_TRUE(wait_until([this] { return viewport->accelerated(); }));
    }

    ModelMesh mesh = display_mesh(quads_mesh(korvex::three_d::testing::cube_quads()));
    ImageView* view = nullptr;
    std::unique_ptr<ModelViewport> viewport;
    int backend_changes = 0;
    int rotations = 0;
    std::vector<int> frames;
};

TEST_F(GLViewport, SwitchesToOpenGLAndNavigates)
{
    REQUIRE_OPENGL();
    make(mesh);
    ASSERT_NE(viewport->gl(), nullptr);
    EXPECT_EQ(viewport->currentWidget(), viewport->gl());  // pending, already current
    EXPECT_FALSE(viewport->accelerated());
    show_accelerated();
    EXPECT_EQ(backend_changes, 1);
    EXPECT_TRUE(viewport->backend_note().isEmpty());

    viewport->set_camera(cv::Vec3d(1, -1, 1), cv::Vec3d(0, 0, 1), 5);
    ASSERT_TRUE(wait_until([this] { return !frames.empty() && frames.back() == 5; }));

    GLPreview* gl = viewport->gl();
    QWheelEvent wheel(QPointF(100, 100), gl->mapToGlobal(QPointF(100, 100)), {}, QPoint(0, 240), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(gl, &wheel);
    // An angle delta of 240 is two wheel steps of 120, and the zoom expected for them is 1.18² =
    // 1.3924.
    EXPECT_NEAR(gl->zoom, 1.3924, 1e-12);

    QTest::mousePress(gl, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(gl, QPoint(205, 100));  // a quarter of the 420-pixel width: half a unit
    QTest::mouseRelease(gl, Qt::LeftButton, {}, QPoint(205, 100));
    EXPECT_NEAR(gl->pan[0], 0.5, 1e-12);
    EXPECT_NEAR(gl->pan[1], 0.0, 1e-12);

    QTest::mousePress(gl, Qt::MiddleButton, {}, QPoint(100, 100));
    QTest::mouseMove(gl, QPoint(130, 100));
    QTest::mouseRelease(gl, Qt::MiddleButton, {}, QPoint(130, 100));
    EXPECT_EQ(rotations, 1);
    EXPECT_EQ(gl->revision, 101);
    EXPECT_EQ(gl->front, viewport->front());
    ASSERT_TRUE(wait_until([this] { return frames.back() == 101; }));
    const QImage turned = viewport->grab().toImage();
    save_when_asked(turned, "viewport.png");

    viewport->resize(440, 300);  // a resize refits
    ASSERT_TRUE(wait_until([gl] { return gl->zoom == 1.0; }));
    EXPECT_EQ(gl->pan, (std::array<double, 2>{0.0, 0.0}));

    viewport->set_mesh(display_mesh(mesh, "hidden_lines"));
    EXPECT_EQ(viewport->currentWidget(), view);
    EXPECT_FALSE(viewport->accelerated());
    EXPECT_EQ(viewport->backend_note(), QString::fromUtf8(HIDDEN_LINES_NOTE));
    viewport->set_mesh(display_mesh(mesh, "edges"));
    // No wait is needed: the OpenGL page stayed set up while the software page showed the hidden
    // lines.
    EXPECT_TRUE(viewport->accelerated());
    EXPECT_TRUE(viewport->backend_note().isEmpty());
    // One change on coming up, one on leaving for hidden lines and one on returning.
    EXPECT_EQ(backend_changes, 3);
}

TEST_F(GLViewport, AFailedFrameFallsBackForGood)
{
    REQUIRE_OPENGL();
    make(mesh);
    show_accelerated();
    viewport->set_camera(cv::Vec3d(0, 0, 1), cv::Vec3d(0, 0, 2), 9);  // no basis: the frame fails
    ASSERT_TRUE(wait_until([this] { return viewport->gl() == nullptr; }));
    EXPECT_FALSE(viewport->accelerated());
    EXPECT_EQ(viewport->currentWidget(), view);
    EXPECT_EQ(viewport->backend_note(), QString::fromUtf8(SWITCHED_NOTE));
    // Only the software page is left in the stack, so there is nothing to switch back to; a new
    // mesh changes the note but brings no second attempt.
    EXPECT_EQ(viewport->count(), 1);
    EXPECT_EQ(backend_changes, 2);
    viewport->set_mesh(mesh);
    EXPECT_EQ(viewport->backend_note(), QString::fromUtf8(COMPATIBILITY_NOTE));
    EXPECT_EQ(viewport->currentWidget(), view);
}

TEST_F(GLViewport, EnvironmentSwitchAndHiddenLinesAtConstruction)
{
    REQUIRE_OPENGL();
    {
        // The variable has to be set before make, as the viewport decides about the page while it
        // is built. The value 1 keeps the page from being made, whereas true has no such effect.
        const korvex::testing::ScopedEnv off("QUORVANE_SOFTWARE_PREVIEW", "1");
        make(mesh);
        EXPECT_EQ(viewport->gl(), nullptr);
        EXPECT_EQ(viewport->backend_note(), QString::fromUtf8(COMPATIBILITY_NOTE));
    }
    {
        const korvex::testing::ScopedEnv on("QUORVANE_SOFTWARE_PREVIEW", "true");
        make(mesh);
        EXPECT_NE(viewport->gl(), nullptr);
    }
    make(display_mesh(mesh, "hidden_lines"));
    ASSERT_NE(viewport->gl(), nullptr);
    EXPECT_EQ(viewport->currentWidget(), view);
    viewport->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(viewport.get()));
    // With the software page current nothing waits for OpenGL, so no check is pending even though
    // the page exists and the window is exposed.
    EXPECT_FALSE(viewport->context_check_pending());
}

TEST_F(GLViewport, APageThatNeverComesUpIsGivenUp)
{
    REQUIRE_OPENGL();
    // Built for hidden lines and never shown, the page is not set up; leaving hidden lines makes it current
    // and starts the check, which falls back once it has waited its time.
    QElapsedTimer clock;
    clock.start();
    make(display_mesh(mesh, "hidden_lines"));
    viewport->set_mesh(mesh);
    EXPECT_EQ(viewport->currentWidget(), viewport->gl());
    EXPECT_FALSE(viewport->accelerated());
    EXPECT_TRUE(viewport->context_check_pending());
    // Leaving hidden lines counts as a change although the page is not yet up; the fallback then
    // makes it 2.
    EXPECT_EQ(backend_changes, 1);
    QTest::qWait(1000);
    if (clock.elapsed() < 1200) {  // a busy machine may have slept past the check's time
        EXPECT_NE(viewport->gl(), nullptr);  // not yet
    }
    ASSERT_TRUE(wait_until([this] { return viewport->gl() == nullptr; }));
    EXPECT_EQ(viewport->backend_note(), QString::fromUtf8(SWITCHED_NOTE));
    EXPECT_EQ(viewport->currentWidget(), view);
    EXPECT_EQ(backend_changes, 2);
}

TEST_F(GLViewport, ShutdownReleasesThePageAndIgnoresLateFailures)
{
    REQUIRE_OPENGL();
    make(mesh);
    show_accelerated();
    GLPreview* gl = viewport->gl();
    viewport->shutdown();
    EXPECT_FALSE(gl->initialized());
    emit gl->failed("late");
    // Lets queued events run, so that a fallback put off to the event loop would show before the
    // pointer is compared. Shutdown keeps the page object but ends its set-up state.
    QTest::qWait(20);
    EXPECT_EQ(viewport->gl(), gl);
    viewport->shutdown();
}

}  // namespace
}  // namespace gl_preview_test
