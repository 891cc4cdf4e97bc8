// The simple middle-button pan: swallowed gestures, the wheel steps and bounds, the switch property, the room.
#include "app/canvas/canvas_navigation.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace korvex::canvas {
namespace {

// A 400 x 300 view on an 800 x 600 scene with the navigation installed. Events go straight to the
// viewport, so the tests need neither a shown window nor a real pointer.
struct Pan {
    Pan(bool wheel)
    {
        // A view does not own the scene it shows; as the scene's parent it deletes it.
        view.setScene(new QGraphicsScene(&view));
        view.scene()->setSceneRect(0, 0, 800, 600);
        view.resize(400, 300);
        pan = install_navigation(&view, wheel);
    }
    // `button` is the one that changed and `held` the state after the event: a press includes its
    // own button, a release leaves it out, and a move has no button of its own.
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held)
    {
        QMouseEvent event(type, at, view.viewport()->mapToGlobal(at), button, held, Qt::NoModifier);
        accepted = QApplication::sendEvent(view.viewport(), &event) && event.isAccepted();
    }
    void wheel(int delta)
    {
        QWheelEvent event(QPointF(100, 100), QPointF(100, 100), {}, QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.viewport(), &event);
    }
    QGraphicsView view;
    MiddlePan* pan = nullptr;
    bool accepted = false;
};

TEST(MiddlePan, DragsTheContentWithTheMiddleButton)
{
    Pan p(false);
    EXPECT_EQ(p.view.toolTip(), "滚动滚轮缩放；按住鼠标中键拖动画面。");
    p.mouse(QEvent::MouseButtonPress, {100, 100}, Qt::MiddleButton, Qt::MiddleButton);
    ASSERT_TRUE(p.pan->anchor.has_value());
    const QPointF before = p.view.mapToScene(QPoint(200, 150));
    // At scale 1 a pointer move of (30, 20) must lower the scene point under a fixed viewport
    // position by just as much: the content follows the pointer.
    p.mouse(QEvent::MouseMove, {130, 120}, Qt::NoButton, Qt::MiddleButton);
    const QPointF after = p.view.mapToScene(QPoint(200, 150));
    EXPECT_DOUBLE_EQ(after.x(), before.x() - 30);
    EXPECT_DOUBLE_EQ(after.y(), before.y() - 20);

    // During the pan other presses and the left release are swallowed; the middle release ends it.
    p.mouse(QEvent::MouseButtonRelease, {130, 120}, Qt::LeftButton, Qt::MiddleButton);
    EXPECT_TRUE(p.pan->anchor.has_value());
    p.mouse(QEvent::MouseButtonRelease, {130, 120}, Qt::MiddleButton, Qt::NoButton);
    EXPECT_FALSE(p.pan->anchor.has_value());

    // No pan with the left button held; the press and the later release are both swallowed.
    p.mouse(QEvent::MouseButtonPress, {100, 100}, Qt::MiddleButton, Qt::MiddleButton | Qt::LeftButton);
    EXPECT_FALSE(p.pan->anchor.has_value());
}

TEST(MiddlePan, WheelStepsAndTheirBounds)
{
    struct Row { bool wheel; double start; int delta; double expected; };
    // One notch multiplies or divides the scale by 1.18. From 35 a step in would give 41.3 and
    // from 0.0115 a step out about 0.0097; both are refused and the scale stays. The last row has
    // the wheel switched off.
    for (const Row& row : {Row{true, 1.0, 120, 1.18}, Row{true, 1.0, -120, 1 / 1.18}, Row{true, 1.0, 0, 1.0},
                           Row{true, 35.0, 120, 35.0}, Row{true, 0.0115, -120, 0.0115}, Row{false, 1.0, 120, 1.0}}) {
        Pan p(row.wheel);
        p.view.setTransform(QTransform::fromScale(row.start, row.start));
        p.wheel(row.delta);
        EXPECT_NEAR(p.view.transform().m11(), row.expected, 1e-12) << row.start << " " << row.delta;
    }
}

TEST(MiddlePan, SwitchedOffByTheViewProperty)
{
    Pan p(true);
    // Set after the installation, so the filter has to heed the property when events arrive.
    p.view.setProperty("middlePanEnabled", false);
    p.mouse(QEvent::MouseButtonPress, {100, 100}, Qt::MiddleButton, Qt::MiddleButton);
    EXPECT_FALSE(p.pan->anchor.has_value());
    p.wheel(120);
    EXPECT_DOUBLE_EQ(p.view.transform().m11(), 1.0);
}

TEST(MiddlePan, NewContentDropsThePanningRoom)
{
    Pan p(false);
    p.mouse(QEvent::MouseButtonPress, {100, 100}, Qt::MiddleButton, Qt::MiddleButton);
    p.mouse(QEvent::MouseMove, {300, 300}, Qt::NoButton, Qt::MiddleButton);
    // Dragging 200 pixels past the content needs a scene rect of the view's own, wider than the
    // scene's 800.
    EXPECT_GT(p.view.sceneRect().width(), 800);
    p.mouse(QEvent::MouseButtonRelease, {300, 300}, Qt::MiddleButton, Qt::NoButton);
    p.view.scene()->setSceneRect(0, 0, 50, 40);
    // Lets work queued by the new scene rect run before the view's rect is compared.
    QApplication::processEvents();
    EXPECT_EQ(p.view.sceneRect(), QRectF(0, 0, 50, 40));
}

TEST(MiddlePan, ADestroyedViewLeavesADetachedFilter)
{
    auto* view = new QGraphicsView;
    view->setScene(new QGraphicsScene(view));
    // QPointer clears itself when its object is destroyed, so null afterwards shows that the
    // filter went with its view.
    QPointer<MiddlePan> pan = install_navigation(view);
    delete view;
    EXPECT_TRUE(pan.isNull());
}

}  // namespace
}  // namespace korvex::canvas
