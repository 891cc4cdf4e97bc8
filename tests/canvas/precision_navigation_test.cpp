// Zoom about the pointer, bounds, middle-button pan with sub-pixel carry, the fit and 100 % keys, guards.
#include "app/canvas/precision_navigation.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvex::canvas::precision_navigation_test {
namespace {

// A host like the image canvases: fit resets the scene rect, fits with a pad and calls after_fit.
class Host : public QGraphicsView, public NavigationHost {
public:
    Host()
    {
        setScene(new QGraphicsScene(this));
        scene()->setSceneRect(0, 0, 1000, 500);
        resize(400, 300);
        setMouseTracking(true);  // as the canvases do: moves without a button reach the filter
        // The first callback counts the change notices, the second lets a test switch editing on
        // through the field. Both capture this host, so they are valid only while it lives.
        navigation = new PrecisionNavigation(this, this, [this] { ++changes; }, [this] { return editing; });
    }
    void fit() override
    {
        ++fits;
        // A null rect makes the view follow the scene's rect again and drops the room that
        // navigation added.
        setSceneRect(QRectF());
        const QRectF bounds = scene()->sceneRect();
        // 3.5 % of the longer side: the 1000 x 500 scene gets 35 units on each side, so 1070 x 570
        // is fitted.
        const double pad = std::max(bounds.width(), bounds.height()) * 0.035;
        fitInView(bounds.adjusted(-pad, -pad, pad, pad), Qt::KeepAspectRatio);
        // Has to follow fitInView: the navigation takes the resulting scale as its fit scale and
        // counts the view as not navigated by the user.
        navigation->after_fit();
    }
    double scale() const { return transform().m11(); }
    // Maps in floating point. mapFromScene would round to whole pixels and hide the tiny drift
    // these tests look for.
    QPointF on_screen(QPointF scene_point) const { return viewportTransform().map(scene_point); }

    PrecisionNavigation* navigation = nullptr;
    bool editing = false;
    int changes = 0;
    int fits = 0;
};

// `angle` is in Qt's eighths of a degree, 120 for one notch of a common wheel; `pixels` is the
// finer distance a touchpad may report.
void wheel(Host& host, QPointF at, QPoint angle, QPoint pixels = {}, Qt::MouseButtons buttons = Qt::NoButton)
{
    QWheelEvent event(at, host.viewport()->mapToGlobal(at), pixels, angle, buttons, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(host.viewport(), &event);
}

void mouse(Host& host, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, at, host.viewport()->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(host.viewport(), &event);
}

TEST(PrecisionNavigation, WheelZoomsAboutThePointerKeepingItsImagePoint)
{
    // The factor is 1.15 to the power of the steps: an angle of 60 is half a step, about 1.072,
    // and 1200 would be ten but counts as eight, about 3.06. Without an angle, 40 pixels make one
    // step.
    struct Row { const char* name; QPoint angle; QPoint pixels; double factor; };
    const Row rows[] = {
        {"one_notch_in", {0, 120}, {}, 1.15},
        {"one_notch_out", {0, -120}, {}, 1 / 1.15},
        {"ten_notches_capped_at_eight", {0, 1200}, {}, std::pow(1.15, 8)},
        {"half_notch", {0, 60}, {}, std::pow(1.15, 0.5)},
        {"touchpad_pixels", {0, 0}, {0, 40}, 1.15},
        {"horizontal_only", {120, 0}, {}, 1.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Host host;
        host.fit();
        const QPointF pointer(123.0, 87.0);
        // Taken before the zoom, since afterwards another scene point could lie under the pointer
        // without anyone noticing.
        const QPointF under = host.navigation->scene_point(pointer);
        const double before = host.scale();
        wheel(host, pointer, row.angle, row.pixels);
        EXPECT_NEAR(host.scale(), before * row.factor, 1e-12);
        // The precision claim: the image point under the cursor stays within 1e-07 viewport pixel.
        const QPointF now = host.on_screen(under);
        EXPECT_NEAR(now.x(), pointer.x(), 1e-07);
        EXPECT_NEAR(now.y(), pointer.y(), 1e-07);
        EXPECT_EQ(host.navigation->user_navigated, row.factor != 1.0);
    }
}

TEST(PrecisionNavigation, RepeatedZoomAndPanDriftNowhere)
{
    Host host;
    host.fit();
    const QPointF pointer(211.0, 143.0);
    const QPointF under = host.navigation->scene_point(pointer);
    // Every third step goes out: 27 in and 13 out, a net zoom of 1.15 to the 14th, about seven
    // times the fit. Rounding errors of all 40 steps add up, yet the tolerance is that of a single
    // step.
    for (int i = 0; i < 40; ++i)
        wheel(host, pointer, {0, i % 3 == 2 ? -120 : 120});
    const QPointF now = host.on_screen(under);
    EXPECT_NEAR(now.x(), pointer.x(), 1e-07);
    EXPECT_NEAR(now.y(), pointer.y(), 1e-07);
}

TEST(PrecisionNavigation, GesturesAreSwallowedWhileEditingOrDragging)
{
    Host host;
    host.fit();
    const double before = host.scale();
    // Editing is still off here, so the held button alone has to stop the zoom.
    wheel(host, {50, 50}, {0, 120}, {}, Qt::LeftButton);
    wheel(host, {50, 50}, {0, 120}, {}, Qt::RightButton);
    host.editing = true;
    wheel(host, {50, 50}, {0, 120});
    // A direct call is refused while editing as well, not just the gestures.
    host.navigation->zoom_to(3.0);
    mouse(host, QEvent::MouseButtonPress, {50, 50}, Qt::MiddleButton, Qt::MiddleButton);
    EXPECT_FALSE(host.navigation->anchor.has_value());
    QKeyEvent fit_key(QEvent::KeyPress, Qt::Key_0, Qt::ControlModifier);
    QApplication::sendEvent(&host, &fit_key);
    // The one fit is the call at the start of the test; the key added none.
    EXPECT_EQ(host.fits, 1);
    EXPECT_DOUBLE_EQ(host.scale(), before);
}

TEST(PrecisionNavigation, ZoomBounds)
{
    Host host;
    host.fit();
    host.navigation->zoom_to(1e9);
    EXPECT_DOUBLE_EQ(host.scale(), 50.0);
    struct Row { double fit_scale; double lowest; };
    // The rows agree with a lower bound of a tenth of the fit scale, held between 1e-05 and 0.01:
    // 0.2 gives 0.02, cut to 0.01; 0.05 gives 0.005; 5e-05 gives 5e-06, raised to 1e-05.
    for (const Row& row : {Row{0.2, 0.01}, Row{0.05, 0.005}, Row{5e-05, 1e-05}}) {
        host.navigation->fit_scale = row.fit_scale;
        host.navigation->zoom_to(1e-12);
        EXPECT_NEAR(host.scale(), row.lowest, row.lowest * 1e-9) << row.fit_scale;
    }

    // Non-numbers and changes below 1e-12 change nothing and notify nobody.
    host.navigation->zoom_to(0.5);
    const int changes = host.changes;
    // The zoom to 0.5 has set the flag; it is cleared so that a rejected call setting it again
    // would show.
    host.navigation->user_navigated = false;
    host.navigation->zoom_to(std::numeric_limits<double>::quiet_NaN());
    host.navigation->zoom_to(std::numeric_limits<double>::infinity());
    host.navigation->zoom_to(0.5 + 1e-13);
    host.navigation->zoom_to(2.0, QPointF(std::numeric_limits<double>::quiet_NaN(), 3));
    EXPECT_DOUBLE_EQ(host.scale(), 0.5);
    EXPECT_EQ(host.changes, changes);
    EXPECT_FALSE(host.navigation->user_navigated);

    // A fit above the upper bound: the next step in either direction lands on 50.
    host.scene()->setSceneRect(0, 0, 2, 1);
    host.fit();
    ASSERT_GT(host.scale(), 50.0);
    wheel(host, {100, 100}, {0, -120});
    EXPECT_DOUBLE_EQ(host.scale(), 50.0);
}

TEST(PrecisionNavigation, WheelWithNonNumberPositionLeavesTheTransformSound)
{
    Host host;
    host.fit();
    // The viewport transform includes the scroll position, so a pan by a non-number would show
    // here as well as a bad scale.
    const QTransform before = host.viewportTransform();
    wheel(host, QPointF(std::numeric_limits<double>::quiet_NaN(), 10), {0, 120});
    wheel(host, QPointF(std::numeric_limits<double>::infinity(), 10), {0, 120});
    EXPECT_EQ(host.viewportTransform(), before);
    mouse(host, QEvent::MouseButtonPress, QPointF(std::numeric_limits<double>::quiet_NaN(), 1), Qt::MiddleButton,
          Qt::MiddleButton);
    EXPECT_FALSE(host.navigation->anchor.has_value());
}

TEST(PrecisionNavigation, MiddlePanCarriesSubPixelMotion)
{
    Host host;
    host.show();
    host.fit();
    // Gives the pan a cursor of the viewport's own to restore, distinct from the default arrow.
    host.viewport()->setCursor(Qt::CrossCursor);
    QScrollBar* h = host.horizontalScrollBar();
    mouse(host, QEvent::MouseButtonPress, {100, 100}, Qt::MiddleButton, Qt::MiddleButton);
    ASSERT_TRUE(host.navigation->anchor.has_value());
    EXPECT_EQ(host.viewport()->cursor().shape(), Qt::ClosedHandCursor);

    // Three moves of 0.4 pixel scroll by 0, 1 and 0 and leave about 0.2 for the next.
    std::vector<int> scrolled;
    double x = 100;
    // The sums to scroll are 0.4, 0.8 and 0.2: the first rounds to 0 and is carried, the second
    // rounds to 1 and carries -0.2, the third rounds to 0 and leaves 0.2.
    for (int i = 0; i < 3; ++i) {
        const int value = h->value();
        x += 0.4;
        mouse(host, QEvent::MouseMove, {x, 100}, Qt::NoButton, Qt::MiddleButton);
        scrolled.push_back(value - h->value());
    }
    EXPECT_EQ(scrolled, (std::vector<int>{0, 1, 0}));
    EXPECT_NEAR(host.navigation->remainder.x(), 0.2, 1e-9);

    // Ten pixels to the right lower the scroll value by ten: the content follows the pointer.
    const int value = h->value();
    // Without the carried 0.2 the next move is a plain ten pixels.
    host.navigation->remainder = QPointF();
    mouse(host, QEvent::MouseMove, {x + 10, 100}, Qt::NoButton, Qt::MiddleButton);
    EXPECT_EQ(h->value(), value - 10);
    EXPECT_TRUE(host.navigation->user_navigated);

    // A move without the middle button ends a pan whose release went elsewhere; the cursor comes back.
    mouse(host, QEvent::MouseMove, {x + 20, 100}, Qt::NoButton, Qt::NoButton);
    EXPECT_FALSE(host.navigation->anchor.has_value());
    EXPECT_EQ(host.viewport()->cursor().shape(), Qt::CrossCursor);

    // A middle press with the left button held starts nothing.
    mouse(host, QEvent::MouseButtonPress, {100, 100}, Qt::MiddleButton, Qt::MiddleButton | Qt::LeftButton);
    EXPECT_FALSE(host.navigation->anchor.has_value());
}

TEST(PrecisionNavigation, FitAndHundredPercentKeys)
{
    Host host;
    host.fit();
    // Zooming about a corner moves the view off its fitted centre, so the keys below start from a
    // state they have to change.
    host.navigation->zoom_to(3.0, QPointF(10, 10));
    ASSERT_TRUE(host.navigation->user_navigated);

    const QPointF centre(host.viewport()->rect().center());
    // A key has no pointer position, so the zoom to 100 % is to keep the centre of the viewport in
    // place.
    const QPointF middle = host.navigation->scene_point(centre);
    QKeyEvent hundred(QEvent::KeyPress, Qt::Key_1, Qt::ControlModifier);
    QApplication::sendEvent(&host, &hundred);
    EXPECT_DOUBLE_EQ(host.scale(), 1.0);
    EXPECT_NEAR(host.on_screen(middle).x(), centre.x(), 1e-07);

    // Shift is held too and must not disable the key.
    QKeyEvent fit(QEvent::KeyPress, Qt::Key_0, Qt::ControlModifier | Qt::ShiftModifier);
    QApplication::sendEvent(&host, &fit);
    EXPECT_EQ(host.fits, 2);
    EXPECT_FALSE(host.navigation->user_navigated);
    EXPECT_DOUBLE_EQ(host.navigation->fit_scale, host.scale());
    // The grown scene rect is gone: the content plus seven visible areas around the fitted view.
    const QRectF visible = host.viewportTransform().inverted().mapRect(QRectF(host.viewport()->rect()));
    EXPECT_TRUE(host.sceneRect().contains(visible.adjusted(-3 * visible.width(), -3 * visible.height(),
                                                           3 * visible.width(), 3 * visible.height())));
    EXPECT_LT(host.sceneRect().width(), 8 * visible.width());
}

TEST(PrecisionNavigation, OutlivesItsViewQuietly)
{
    auto* host = new Host;
    // Copied before the delete, as the host's field is gone afterwards. The host's own members are
    // destroyed before its QGraphicsView base, so the navigation must not call back into the host
    // while it goes.
    QPointer<PrecisionNavigation> navigation = host->navigation;
    delete host;
    EXPECT_TRUE(navigation.isNull());
}

}  // namespace
}  // namespace korvex::canvas::precision_navigation_test
