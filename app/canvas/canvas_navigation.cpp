/*
 * Adds middle-button panning, and optionally wheel zoom, to a QGraphicsView by filtering the
 * events of the view and its viewport. A middle press sets `anchor`, moves shift the hidden scroll
 * bars by the pointer's distance from it, and finish() ends the pan on release, hide, deactivation
 * or a lost grab. The bars cannot leave the view's scene rect, so room() widens that rect ahead of
 * the pan, while content_changed() and content_rect() drop the widening. live_view() guards the
 * methods against a view or viewport that is already gone.
 */
#include "app/canvas/canvas_navigation.h"

#include "app/model/text.h"
#include "platform/errors.h"

#include <QEvent>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

namespace korvex::canvas {

MiddlePan::MiddlePan(QGraphicsView* served, bool zoom) : QObject(served), view(served), wheel(zoom)
{
    // Checked before the filters go in, because the scene is needed below for the sceneRectChanged
    // connection. That connection stays with the scene the view has now.
    if (served->scene() == nullptr)
        throw ProgrammingError("install_navigation: the view has no scene");
    viewport = served->viewport();
    viewport->installEventFilter(this);
    served->installEventFilter(this);
    scene_connection = connect(served->scene(), &QGraphicsScene::sceneRectChanged, this,
                               [this](const QRectF&) { content_changed(); });
    // `destroyed` is emitted before QObject deletes its children, so this child filter still
    // exists when detach() runs.
    connect(served, &QObject::destroyed, this, [this] { detach(); });
    served->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    served->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    served->setToolTip("滚动滚轮缩放；按住鼠标中键拖动画面。");
    // This anchor makes the plain scale() call in the wheel branch keep the scene point under the
    // pointer.
    served->setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
}

// Null unless both view and viewport are alive; in that case the pan state is dropped too, so no
// later event continues a dead pan.
QGraphicsView* MiddlePan::live_view()
{
    if (view && viewport)
        return view;
    anchor.reset();
    cursor.reset();
    return nullptr;
}

void MiddlePan::detach()
{
    // The members are nulled before the filters are removed, so live_view() already answers null
    // to whatever arrives meanwhile. A second call finds null pointers and an empty connection and
    // does nothing.
    QPointer<QGraphicsView> old_view = view;
    QPointer<QWidget> old_viewport = viewport;
    view = nullptr;
    viewport = nullptr;
    anchor.reset();
    cursor.reset();
    if (old_viewport)
        old_viewport->removeEventFilter(this);
    if (old_view)
        old_view->removeEventFilter(this);
    QMetaObject::Connection connection = scene_connection;
    scene_connection = {};
    if (connection)
        disconnect(connection);
}

void MiddlePan::content_changed()
{
    // A null rect makes the view follow the scene's own rect again. If a pan is running, its next
    // move calls room() and gets the space back.
    if (QGraphicsView* v = live_view())
        v->setSceneRect(QRectF());
}

void MiddlePan::finish()
{
    // Also runs on hides and deactivations with no pan going on; `panning` then keeps it from
    // touching a cursor the pan did not set.
    const bool panning = anchor.has_value() && m_cursor_swapped;
    const std::optional<QCursor> saved = cursor;
    anchor.reset();
    cursor.reset();
    m_cursor_swapped = false;
    if (QGraphicsView* v = live_view(); panning && v != nullptr) {
        if (saved)
            v->viewport()->setCursor(*saved);
        else
            v->viewport()->unsetCursor();
    }
}

void MiddlePan::room()
{
    QGraphicsView* v = live_view();
    if (v == nullptr)
        return;
    const QRectF visible = v->mapToScene(v->viewport()->rect()).boundingRect();
    const double w = visible.width(), h = visible.height();
    // Two visible widths and heights on each side: a visible area of 400x300 at the origin
    // requires -800..1200 by -600..900.
    const QRectF required = visible.adjusted(-2 * w, -2 * h, 2 * w, 2 * h);
    if (v->sceneRect().contains(required))
        return;
    const QPointF center = v->mapToScene(v->viewport()->rect().center());
    const QPoint before = v->mapFromScene(QPointF(0, 0));
    // A new scene rect changes the scroll ranges and would shift the picture. centerOn() restores
    // the centre to whole pixels, and the viewport position of the scene origin reveals what is
    // left: if it went from 120 to 121, the bar goes up by 1 and the picture moves back.
    v->setSceneRect(v->sceneRect().united(required));
    v->centerOn(center);
    const QPoint offset = v->mapFromScene(QPointF(0, 0)) - before;
    v->horizontalScrollBar()->setValue(v->horizontalScrollBar()->value() + offset.x());
    v->verticalScrollBar()->setValue(v->verticalScrollBar()->value() + offset.y());
}

bool MiddlePan::eventFilter(QObject* obj, QEvent* event)
{
    QGraphicsView* v = live_view();
    if (v == nullptr)
        return false;
    const QEvent::Type type = event->type();
    // Lets go of the view while it is still whole; returning false leaves the deletion itself to
    // proceed.
    if (type == QEvent::DeferredDelete && (obj == v || obj == viewport)) {
        detach();
        return false;
    }
    // After these events the button release may not arrive here, so the pan ends now. The test
    // stands before the viewport and property checks, so it also works for events of the view
    // itself and while panning is disabled.
    if (type == QEvent::Hide || type == QEvent::WindowDeactivate || type == QEvent::UngrabMouse)
        finish();
    // A missing property, or one that is not a bool, counts as enabled.
    const QVariant enabled = v->property("middlePanEnabled");
    if (obj != viewport || (enabled.isValid() && enabled.typeId() == QMetaType::Bool && !enabled.toBool()))
        return false;
    const bool press = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;
    if (press && static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton) {
        auto* me = static_cast<QMouseEvent*>(event);
        // Another button is already dragging: the middle press is swallowed and no pan starts.
        if (me->buttons() & (Qt::LeftButton | Qt::RightButton))
            return true;
        cursor.reset();
        // WA_SetCursor tells a cursor set on the viewport from an inherited one; for an inherited
        // one `cursor` stays empty and finish() unsets instead of restoring.
        if (viewport->testAttribute(Qt::WA_SetCursor))
            cursor = viewport->cursor();
        m_cursor_swapped = true;
        room();
        anchor = me->position();
        viewport->setCursor(Qt::ClosedHandCursor);
        event->accept();
        return true;
    }
    if (anchor) {
        if (type == QEvent::MouseMove) {
            auto* me = static_cast<QMouseEvent*>(event);
            // The release was missed, so the pan ends here instead of following a pointer with no
            // button down.
            if (!(me->buttons() & Qt::MiddleButton)) {
                finish();
                return true;
            }
            if (!std::isfinite(me->position().x()) || !std::isfinite(me->position().y()))
                return true;
            room();
            // The distance is taken from the previous move, and the bars run against the pointer:
            // a drag 12 pixels to the right lowers the horizontal value by 12, so the picture
            // follows the hand.
            const QPointF delta = me->position() - *anchor;
            anchor = me->position();
            v->horizontalScrollBar()->setValue(v->horizontalScrollBar()->value() -
                                               int(model::round_half_even(delta.x())));
            v->verticalScrollBar()->setValue(v->verticalScrollBar()->value() -
                                             int(model::round_half_even(delta.y())));
            event->accept();
            return true;
        }
        // Releasing another button is swallowed too, but the pan goes on until the middle one is
        // released.
        if (type == QEvent::MouseButtonRelease) {
            if (static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton)
                finish();
            event->accept();
            return true;
        }
        if (press || type == QEvent::Wheel) {
            event->accept();
            return true;
        }
    }
    // The release that belongs to a press refused above; the view did not see the press, so it
    // does not get the release either.
    if (type == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton)
        return true;
    if (type == QEvent::Wheel && wheel) {
        auto* we = static_cast<QWheelEvent*>(event);
        const int d = we->angleDelta().y();
        if (d != 0) {
            // The size of the wheel delta does not matter, just its sign. A step that would leave
            // the range is refused, not clamped: at scale 35 the next would be 41.3, so the scale
            // stays 35.
            const double factor = d > 0 ? STEP : 1 / STEP;
            const double next = v->transform().m11() * factor;
            if (next > 0.01 && next < 40)
                v->scale(factor, factor);
        }
        event->accept();
        return true;
    }
    return false;
}

MiddlePan* install_navigation(QGraphicsView* view, bool wheel)
{
    auto* pan = new MiddlePan(view, wheel);
    // Stored as a plain QObject pointer so the filter can be reached from the view.
    view->setProperty("middle_pan", QVariant::fromValue(static_cast<QObject*>(pan)));
    return pan;
}

QRectF content_rect(QGraphicsView* view)
{
    view->setSceneRect(QRectF());
    return view->scene()->sceneRect();
}

}  // namespace korvex::canvas
