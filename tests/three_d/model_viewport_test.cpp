// The model viewport without OpenGL (the offscreen platform): the software fallback, the back-end notes and the
// pointer navigation on the software page. The OpenGL page itself is tested under Xvfb (gl_preview_test.cpp).
#include "app/three_d/model_viewport.h"
#include "app/three_d/navigation.h"
#include "tests/support/gui_support.h"
#include "tests/support/test_support.h"
#include "tests/three_d/mesh_fixtures.h"
#include "tests/three_d/viewport_fixtures.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace model_viewport_test {
namespace {

using namespace korvex::three_d;
using korvex::three_d::testing::ImageView;
using korvex::three_d::testing::display_mesh;

// The default style is one that the software page draws without a special note; tests about the
// notes pass another style.
ModelMesh cube(const std::string& style = "shaded")
{
    return display_mesh(korvex::three_d::testing::quads_mesh(korvex::three_d::testing::cube_quads()), style);
}

// A null switch and an empty one are separate cases, so the field is a pointer and not a
// std::string.
struct OpenGLCase {
    const char* platform;
    const char* software_switch;  // null: unset
    bool allowed;
};

// The text "1" alone turns OpenGL off; "true", " 1" and an empty value leave it on. On offscreen,
// minimal and minimalegl the switch does not matter, because "0" cannot turn OpenGL on there.
TEST(OpenGLAllowed, PlatformFirstThenTheExactSwitch)
{
    const OpenGLCase cases[] = {
        {"xcb", nullptr, true},        {"xcb", "1", false},           {"xcb", "0", true},
        {"xcb", "true", true},         {"xcb", " 1", true},           {"xcb", "", true},
        {"wayland", "1", false},       {"offscreen", nullptr, false}, {"offscreen", "0", false},
        {"minimal", nullptr, false},   {"minimalegl", "0", false},
    };
    // The message prints "unset" for a null switch, since streaming a null char pointer is not
    // allowed.
    for (const OpenGLCase& c : cases)
        EXPECT_EQ(opengl_allowed(c.platform, c.software_switch), c.allowed)
            << c.platform << " / " << (c.software_switch ? c.software_switch : "unset");
}

TEST(WheelZoom, NotchesMultiplyAndStopAtTheLimits)
{
    // The factor is 1.18 to the power of delta / 120: 240 gives 1.18² = 1.3924, and −120 gives the
    // reciprocal.
    EXPECT_DOUBLE_EQ(wheel_zoom(1.0, 120), 1.18);
    EXPECT_NEAR(wheel_zoom(1.0, 240), 1.3924, 1e-12);
    EXPECT_NEAR(wheel_zoom(1.0, -120), 1.0 / 1.18, 1e-12);
    EXPECT_NEAR(wheel_zoom(1.0, 60), std::sqrt(1.18), 1e-12);  // half a notch (fine-grained wheels)
    EXPECT_DOUBLE_EQ(wheel_zoom(2.5, 0), 2.5);
    double zoom = 1.0;
    // Forty notches would multiply the zoom by about 750, far past the limit in both directions.
    for (int i = 0; i < 40; ++i)
        zoom = wheel_zoom(zoom, 120);
    // Exact equality is right here: at the limit the result is the limit itself and not a rounded
    // product.
    EXPECT_EQ(zoom, 12.0);
    for (int i = 0; i < 40; ++i)
        zoom = wheel_zoom(zoom, -120);
    EXPECT_EQ(zoom, 0.15);
    // NaN compares false with both limits, so it has to be caught separately or the zoom would
    // stay NaN for good.
    EXPECT_EQ(wheel_zoom(3.0, std::numeric_limits<double>::quiet_NaN()), 3.0);
    // The power overflows to infinity here and must still end at the upper limit.
    EXPECT_EQ(wheel_zoom(3.0, 1e9), 12.0);
}

TEST(Panned, TwoUnitsPerSideAndTheModelFollowsThePointer)
{
    using Pan = std::array<double, 2>;
    // The shift is 2 · dx / width, so a drag across the full width moves the pan by 2.
    EXPECT_EQ(panned({0, 0}, QPointF(400, 0), 400, 300), (Pan{2.0, 0.0}));
    // x is 0.5 + 2 · 100 / 400 = 1.0 and y is 0.5 − 2 · 150 / 300 = −0.5. The sign of y flips
    // because widget coordinates grow downwards.
    EXPECT_EQ(panned({0.5, 0.5}, QPointF(100, 150), 400, 300), (Pan{1.0, -0.5}));  // right and down
    EXPECT_EQ(panned({0, 0}, QPointF(3, 4), 0, 0), (Pan{6.0, -8.0}));            // a 0-pixel side divides by 1
    EXPECT_EQ(panned({0.25, 0}, QPointF(0, 0), 400, 300), (Pan{0.25, 0.0}));
}

class SoftwareViewport : public ::testing::Test {
protected:
    // Called by the tests and not from SetUp, so that a test can change answer or the environment
    // before the viewport exists.
    void make(const ModelMesh& mesh = cube())
    {
        // software_page hands the page to the viewport, so this raw pointer must not be deleted
        // and is valid only as long as the viewport is.
        view = new ImageView;
        viewport = std::make_unique<ModelViewport>(mesh, software_page(view));
        QObject::connect(viewport.get(), &ModelViewport::backend_changed, [this] { ++backend_changes; });
        QObject::connect(viewport.get(), &ModelViewport::interaction_finished, [this] { ++finished; });
        // The signal only proposes a pair; the viewport's camera changes when the owner calls
        // set_camera. The pair is stored first, so the revisions sent back count 1, 2, 3.
        QObject::connect(viewport.get(), &ModelViewport::rotated, [this](const cv::Vec3d& f, const cv::Vec3d& u) {
            proposed.push_back({f, u});
            if (answer)
                viewport->set_camera(f, u, static_cast<int>(proposed.size()));
        });
    }

    // Mouse tests need a page that is really shown at a known size. A failed ASSERT leaves just
    // this helper, not the test that called it.
    void show()
    {
        viewport->resize(400, 300);
        viewport->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(viewport.get()));
    }

    // A scroll area receives its mouse and wheel events on its inner viewport widget, so tests
    // must send them there and not to the view.
    QWidget* page() { return view->viewport(); }

    ImageView* view = nullptr;  // owned by the viewport
    std::unique_ptr<ModelViewport> viewport;
    int backend_changes = 0;
    int finished = 0;
    std::vector<Camera> proposed;
    bool answer = true;  // the owner sends each proposed pair back at once
};

TEST_F(SoftwareViewport, WithoutADisplayTheSoftwarePageServesFromTheStart)
{
    make();
    EXPECT_EQ(viewport->gl(), nullptr);
    EXPECT_EQ(viewport->count(), 1);
    EXPECT_EQ(viewport->currentWidget(), view);
    EXPECT_EQ(viewport->backend_note(), QString::fromUtf8(COMPATIBILITY_NOTE));
    EXPECT_FALSE(viewport->accelerated());
    // The page's own middle-button pan is switched off, because the same button orbits the model.
    EXPECT_EQ(view->property("middlePanEnabled"), QVariant(false));
    show();
    EXPECT_FALSE(viewport->context_check_pending());
    // Runs the event loop for a moment, so that a late change of back end would be counted.
    QTest::qWait(20);
    EXPECT_EQ(backend_changes, 0);

    // Fitting before any image does nothing; images go to the page, which fits them.
    viewport->fit();
    EXPECT_FALSE(viewport->base());
    // 200 rows by 100 columns: the image is taller than wide, so its height decides the scale.
    cv::Mat image(200, 100, CV_8UC4, cv::Scalar(10, 20, 30, 255));
    viewport->show_image(image);
    ASSERT_TRUE(viewport->base());
    EXPECT_EQ(viewport->base()->size(), image.size());
    // Sets the scale back to 1, so that another value can only come from the fit after the resize.
    view->resetTransform();
    viewport->resize(500, 320);
    ASSERT_TRUE(korvex::testing::wait_until([&] { return view->transform().m11() != 1.0; }));
    // The image height times the scale should match the page height; the 6 pixels leave room for a
    // margin.
    EXPECT_NEAR(view->transform().m11() * 200, page()->height(), 6);  // the taller side fills the page

    // The camera is stored only: nothing to repaint, no revision kept.
    viewport->set_camera(cv::Vec3d(1, 0, 0), cv::Vec3d(0, 0, 1), 7);
    EXPECT_EQ(viewport->front(), cv::Vec3d(1, 0, 0));
}

TEST_F(SoftwareViewport, EnvironmentSwitchIsNotConsultedOffscreen)
{
    // "0" would still try OpenGL on a display; offscreen never does.
    const korvex::testing::ScopedEnv env("QUORVANE_SOFTWARE_PREVIEW", "0");
    // The variable has to be set before this call, because the page is chosen while the viewport
    // is built.
    make();
    EXPECT_EQ(viewport->gl(), nullptr);
    EXPECT_EQ(viewport->backend_note(), QString::fromUtf8(COMPATIBILITY_NOTE));
}

TEST_F(SoftwareViewport, HiddenLinesNoteComesAndGoesWithTheStyle)
{
    make();
    viewport->set_mesh(cube("hidden_lines"));
    // The signal reports that the note changed. The same style class again sends none, and leaving
    // hidden lines sends one more.
    EXPECT_EQ(backend_changes, 1);
    EXPECT_EQ(viewport->backend_note(), QString::fromUtf8(HIDDEN_LINES_NOTE));
    viewport->set_mesh(cube("hidden_lines"));  // same style class: no signal
    EXPECT_EQ(backend_changes, 1);
    viewport->set_mesh(cube("edges"));
    EXPECT_EQ(backend_changes, 2);
    EXPECT_EQ(viewport->backend_note(), QString::fromUtf8(COMPATIBILITY_NOTE));
    EXPECT_FALSE(viewport->accelerated());
    EXPECT_EQ(viewport->currentWidget(), view);
}

TEST_F(SoftwareViewport, MiddleDragOrbitsFromTheCameraTheOwnerSentBack)
{
    make();
    show();
    // The camera a new viewport starts with; the test never sets one.
    const cv::Vec3d front(0, -1, 0), up(0, 0, 1);
    QTest::mousePress(page(), Qt::MiddleButton, {}, QPoint(100, 100));
    EXPECT_TRUE(viewport->dragging());
    EXPECT_EQ(page()->cursor().shape(), Qt::ClosedHandCursor);
    // The first step is measured from the press position: 10 to the right and 5 up.
    QTest::mouseMove(page(), QPoint(110, 95));
    QTest::mouseMove(page(), QPoint(110, 95));  // no movement: consumed, nothing proposed
    // Measured from the previous position and not from the press, so this step is (20, 0).
    QTest::mouseMove(page(), QPoint(130, 95));
    QTest::mouseRelease(page(), Qt::MiddleButton, {}, QPoint(130, 95));

    ASSERT_EQ(proposed.size(), 2u);
    // The expected pairs come from rotate_camera itself, so the test checks the steps and their
    // chaining, not the rotation formula. The second turn starts from the pair that the owner sent
    // back after the first.
    const Camera first = rotate_camera(front, up, 10, -5);
    const Camera second = rotate_camera(first.first, first.second, 20, 0);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(proposed[0].first[c], first.first[c], 1e-12);
        EXPECT_NEAR(proposed[1].first[c], second.first[c], 1e-12);
        EXPECT_NEAR(proposed[1].second[c], second.second[c], 1e-12);
    }
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(viewport->dragging());
    EXPECT_EQ(page()->cursor().shape(), Qt::ArrowCursor);
    // None of the middle-button events reached the page: its own pan must not run along.
    for (const QEvent::Type type : view->received)
        EXPECT_NE(type, QEvent::MouseButtonPress);
}

TEST_F(SoftwareViewport, WithoutAnAnswerEachStepTurnsFromTheStoredPair)
{
    // Set before the drag, so the proposals are recorded but never become the viewport's camera.
    answer = false;
    make();
    show();
    QTest::mousePress(page(), Qt::MiddleButton, {}, QPoint(100, 100));
    QTest::mouseMove(page(), QPoint(120, 100));
    QTest::mouseMove(page(), QPoint(140, 100));
    QTest::mouseRelease(page(), Qt::MiddleButton, {}, QPoint(140, 100));
    ASSERT_EQ(proposed.size(), 2u);
    // Both moves are 20 pixels to the right from the same stored pair, so the results are
    // identical. A viewport that applied its own proposals would give two different ones.
    EXPECT_EQ(proposed[0], proposed[1]);
}

TEST_F(SoftwareViewport, PressAndReleaseWithoutMovementEndsOneInteraction)
{
    make();
    show();
    // A release without a press must not report the end of an interaction.
    QTest::mouseRelease(page(), Qt::MiddleButton, {}, QPoint(50, 50));  // no drag running
    EXPECT_EQ(finished, 0);
    QTest::mousePress(page(), Qt::MiddleButton, {}, QPoint(50, 50));
    QTest::mouseRelease(page(), Qt::MiddleButton, {}, QPoint(50, 50));
    EXPECT_TRUE(proposed.empty());
    // A press and release without movement still count as one finished interaction, though nothing
    // was proposed.
    EXPECT_EQ(finished, 1);
}

TEST_F(SoftwareViewport, LostReleaseOrHidingEndsTheDrag)
{
    make();
    show();
    // A move without the middle button held: the release never arrived. (Such moves reach a page that tracks
    // the pointer, as the editing canvas does.)
    page()->setMouseTracking(true);
    QTest::mousePress(page(), Qt::MiddleButton, {}, QPoint(50, 50));
    // Built by hand so that its list of held buttons is empty although the middle button was
    // pressed before.
    QMouseEvent stray(QEvent::MouseMove, QPointF(60, 50), QPointF(60, 50), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(page(), &stray);
    EXPECT_FALSE(viewport->dragging());
    EXPECT_EQ(finished, 1);
    // The stray move is 10 pixels away but ends the drag without turning the camera.
    EXPECT_TRUE(proposed.empty());

    QTest::mousePress(page(), Qt::MiddleButton, {}, QPoint(50, 50));
    // A hidden page may not get the release, so hiding has to end the drag and report it, or the
    // next move would go on turning.
    viewport->hide();
    EXPECT_FALSE(viewport->dragging());
    EXPECT_EQ(finished, 2);
}

TEST_F(SoftwareViewport, LeftButtonAndWheelAreLeftToThePage)
{
    make();
    show();
    // Showing the window may already have delivered events; the list has to hold just those sent
    // below.
    view->received.clear();
    QTest::mousePress(page(), Qt::LeftButton, {}, QPoint(40, 40));
    QTest::mouseRelease(page(), Qt::LeftButton, {}, QPoint(40, 40));
    QWheelEvent wheel(QPointF(40, 40), page()->mapToGlobal(QPointF(40, 40)), {}, QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(page(), &wheel);
    // The exact list shows that the events arrive in order and once each, with nothing held back
    // by the navigation.
    EXPECT_EQ(view->received,
              (std::vector<QEvent::Type>{QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::Wheel}));
    EXPECT_TRUE(proposed.empty());
}

TEST_F(SoftwareViewport, ACameraWithoutBasisProposesNothing)
{
    make();
    show();
    // The pair is stored without complaint; that it cannot be turned shows only when a drag asks
    // for a new one.
    viewport->set_camera(cv::Vec3d(0, 0, 1), cv::Vec3d(0, 0, 2), 1);  // parallel: no basis
    QTest::mousePress(page(), Qt::MiddleButton, {}, QPoint(50, 50));
    QTest::mouseMove(page(), QPoint(70, 60));
    QTest::mouseRelease(page(), Qt::MiddleButton, {}, QPoint(70, 60));
    EXPECT_TRUE(proposed.empty());
    // The drag ends in the usual way even though no step could be proposed.
    EXPECT_EQ(finished, 1);
}

TEST_F(SoftwareViewport, AfterShutdownResizesScheduleNothing)
{
    make();
    show();
    // There has to be an image, or the resize would have nothing to fit and the test would pass
    // for the wrong reason.
    viewport->show_image(cv::Mat(100, 100, CV_8UC4, cv::Scalar::all(255)));
    viewport->shutdown();
    // Back to scale 1, so that a fit after shutdown would show as another value.
    view->resetTransform();
    viewport->resize(600, 600);
    // Fitting after a resize is deferred, so the event loop must run before its absence means
    // something.
    QTest::qWait(30);
    EXPECT_EQ(view->transform().m11(), 1.0);
    viewport->shutdown();  // twice is harmless
}

}  // namespace
}  // namespace model_viewport_test
