/*
 * Zooms a view about a viewport point and pans it with the middle button, holding scene points in
 * place to fractions of a pixel. eventFilter() sends wheel, key and mouse input to zoom_to(),
 * start_pan(), pan_step() and finish(). room() widens the scene rect so the scroll bars can move,
 * and keep_at() then puts a chosen scene point back where it was. `anchor`, `remainder` and the
 * saved cursor belong to the running pan, while the fit_scale recorded by after_fit() decides how
 * far one can zoom out.
 */
#include "app/canvas/precision_navigation.h"

#include "app/model/text.h"

#include <QEvent>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace korvex::canvas {

namespace {

bool finite(QPointF p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

}  // namespace

PrecisionNavigation::PrecisionNavigation(QGraphicsView* served, NavigationHost* fit_host,
                                         std::function<void()> on_changed, std::function<bool()> is_editing)
    : QObject(served), view(served), host(fit_host), changed(std::move(on_changed)), editing(std::move(is_editing)),
      m_served(served)
{
    // The view must not reposition itself on scale() or translate(); keep_at() does that, and an
    // anchor of the view's own would cancel its sub-pixel translation.
    served->setTransformationAnchor(QGraphicsView::NoAnchor);
    served->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    served->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Both are filtered because mouse and wheel events arrive at the viewport, while key presses
    // go to the view when it has the focus.
    served->viewport()->installEventFilter(this);
    served->installEventFilter(this);
}

double PrecisionNavigation::scale() const
{
    return view->transform().m11();
}

QPointF PrecisionNavigation::viewport_centre() const
{
    return QPointF(view->viewport()->rect().center());
}

QPointF PrecisionNavigation::scene_point(QPointF point) const
{
    // The inverted transform keeps fractions, which QGraphicsView::mapToScene() would lose since
    // it takes whole pixels.
    return view->viewportTransform().inverted().map(point);
}

void PrecisionNavigation::keep_at(QPointF scene, QPointF point)
{
    if (!finite(scene) || !finite(point))
        return;
    // The scroll bars take the whole pixels and the view's translation the rest: 10.4 pixels off
    // at scale 2 moves the bar by 10 and translates by -0.2 scene units. If a bar stops at its
    // limit, the translation covers that part too. Translating can change the scroll ranges, hence
    // the repeated measuring. Both axes are divided by m11, so the scale must be uniform and the
    // view not rotated.
    for (int pass = 0; pass < 3; ++pass) {
        const QPointF delta = view->viewportTransform().map(scene) - point;
        if (std::abs(delta.x()) < 1e-07 && std::abs(delta.y()) < 1e-07)
            return;
        QScrollBar* h = view->horizontalScrollBar();
        QScrollBar* v = view->verticalScrollBar();
        h->setValue(h->value() + int(model::round_half_even(delta.x())));
        v->setValue(v->value() + int(model::round_half_even(delta.y())));
        const QPointF residual = view->viewportTransform().map(scene) - point;
        const double m11 = scale();
        view->translate(-residual.x() / m11, -residual.y() / m11);
    }
}

void PrecisionNavigation::room()
{
    // The scene point at the centre is noted before the rect changes, since new scroll ranges can
    // move the picture; keep_at() brings it back.
    const QPointF point = viewport_centre();
    const QPointF center = scene_point(point);
    const QRectF visible = view->viewportTransform().inverted().mapRect(QRectF(view->viewport()->rect()));
    const double w = visible.width(), h = visible.height();
    // Three visible sizes on each side: a visible width of 100 from 0 requires -300 to 400. The
    // union below can only grow the rect; fit_scene() resets it.
    const QRectF required = visible.adjusted(-3 * w, -3 * h, 3 * w, 3 * h);
    // A degenerate transform gives a rectangle that cannot be placed; leave the view as it is.
    if (!std::isfinite(required.left()) || !std::isfinite(required.right()) || !std::isfinite(required.top()) ||
        !std::isfinite(required.bottom()))
        return;
    if (!view->sceneRect().contains(required)) {
        view->setSceneRect(view->sceneRect().united(required));
        keep_at(center, point);
    }
}

void PrecisionNavigation::notify()
{
    view->viewport()->update();
    if (changed)
        changed();
}

void PrecisionNavigation::finish()
{
    // A viewport that only inherited the view's cursor inherits again, so the host's later tool cursors show.
    if (m_cursor_swapped && view) {
        if (cursor)
            view->viewport()->setCursor(*cursor);
        else
            view->viewport()->unsetCursor();
    }
    // Clearing the flag makes a repeated call leave the cursor alone, so finish() may run with no
    // pan active.
    m_cursor_swapped = false;
    anchor.reset();
    cursor.reset();
    remainder = QPointF(0, 0);
}

void PrecisionNavigation::after_fit()
{
    // The caller must have applied its fit already, because the current scale is recorded as
    // fit_scale. room() follows since a fit resets the scene rect and with it the space for
    // panning.
    finish();
    fit_scale = scale();
    user_navigated = false;
    room();
    notify();
}

void PrecisionNavigation::fit_scene()
{
    // Drops the widening from room() before fitting. With an empty scene this reset is the sole
    // effect, and fit_scale keeps its old value.
    view->setSceneRect(QRectF());
    const QRectF rect = view->scene()->sceneRect();
    if (rect.isEmpty())
        return;
    view->fitInView(rect, Qt::KeepAspectRatio);
    after_fit();
}

double PrecisionNavigation::lower_bound() const
{
    // A tenth of the fit scale, but at most 0.01 and at least 1e-05: a fit of 1 gives 0.01, a fit
    // of 0.02 gives 0.002.
    return std::max(1e-05, std::min(0.01, fit_scale / 10));
}

void PrecisionNavigation::zoom_to(double target, std::optional<QPointF> at)
{
    if (!std::isfinite(target) || is_editing())
        return;
    const QPointF point = at ? *at : viewport_centre();
    if (!finite(point))
        return;
    // Comes before the scene point is read, because widening the rect may itself move the view
    // slightly.
    room();
    const QPointF scene = scene_point(point);
    // Out-of-range targets are clamped, so a request for 80 ends at 50. If that is already the
    // scale, the next test returns without a notification.
    target = std::max(lower_bound(), std::min(MAX_SCALE, target));
    const double old = scale();
    if (std::abs(target - old) < 1e-12 || !std::isfinite(old) || old <= 0)
        return;
    view->scale(target / old, target / old);
    // Zooming out enlarges the visible area, so the space is checked again before keep_at() has to
    // scroll in it.
    room();
    keep_at(scene, point);
    // A wheel zoom in the middle of a pan restarts the pan from the pointer, without the fraction
    // carried at the old scale.
    if (anchor) {
        anchor = point;
        remainder = QPointF(0, 0);
    }
    user_navigated = true;
    notify();
}

void PrecisionNavigation::wheel(QWheelEvent* event)
{
    if (is_editing() || (event->buttons() & (Qt::LeftButton | Qt::RightButton))) {
        event->accept();
        return;
    }
    const int delta = event->angleDelta().y();
    // An angle delta of 120 is one step; without one, 40 pixels of pixel delta are. A delta of 240
    // thus scales by 1.15 squared, about 1.32. The clamp to 8 steps limits a single event to a
    // factor of about 3.06.
    const double steps = delta != 0 ? delta / 120.0 : event->pixelDelta().y() / 40.0;
    if (steps != 0)
        zoom_to(scale() * std::pow(STEP, std::clamp(steps, -8.0, 8.0)), event->position());
    event->accept();
}

void PrecisionNavigation::start_pan(QPointF at)
{
    // Ends a pan that is still running and restores its cursor first; otherwise the closed hand
    // would be saved as the viewport's own cursor.
    finish();
    room();
    if (view->viewport()->testAttribute(Qt::WA_SetCursor))
        cursor = view->viewport()->cursor();
    m_cursor_swapped = true;
    anchor = at;
    view->viewport()->setCursor(Qt::ClosedHandCursor);
}

void PrecisionNavigation::pan_step(QPointF at)
{
    room();
    // The fraction the bars cannot take is carried over: two moves of 0.4 pixels give 0 with
    // remainder 0.4, then 0.8, which scrolls by 1 and leaves -0.2.
    const QPointF d = (at - *anchor) + remainder;
    anchor = at;
    const double dx = double(model::round_half_even(d.x()));
    const double dy = double(model::round_half_even(d.y()));
    remainder = d - QPointF(dx, dy);
    view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->value() - int(dx));
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->value() - int(dy));
    user_navigated = true;
    notify();
}

bool PrecisionNavigation::eventFilter(QObject* obj, QEvent* event)
{
    if (qobject_cast<QGraphicsView*>(m_served.data()) == nullptr || view->viewport() == nullptr)
        return false;
    const QEvent::Type type = event->type();
    if (type == QEvent::Hide || type == QEvent::WindowDeactivate || type == QEvent::UngrabMouse)
        finish();
    // Handled before the viewport check, so the keys work from the view as well. During editing
    // they are consumed without effect.
    if (type == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->modifiers() & Qt::ControlModifier) && (key->key() == Qt::Key_0 || key->key() == Qt::Key_1)) {
            if (!is_editing()) {
                if (key->key() == Qt::Key_0) {
                    if (host != nullptr)
                        host->fit();
                } else {
                    zoom_to(1.0);
                }
            }
            event->accept();
            return true;
        }
    }
    if (obj != view->viewport())
        return false;
    if (type == QEvent::Wheel) {
        wheel(static_cast<QWheelEvent*>(event));
        return true;
    }
    const bool mouse = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
                       type == QEvent::MouseMove || type == QEvent::MouseButtonRelease;
    if (!mouse)
        return false;
    auto* me = static_cast<QMouseEvent*>(event);
    // A pointer position that is not a number would poison the transform through the anchor.
    if (!finite(me->position()))
        return anchor.has_value() || me->button() == Qt::MiddleButton;
    const bool press = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;
    if (press && me->button() == Qt::MiddleButton) {
        // With another button down or during editing no pan starts, yet the press is consumed
        // either way.
        if (!((me->buttons() & (Qt::LeftButton | Qt::RightButton)) || is_editing()))
            start_pan(me->position());
        event->accept();
        return true;
    }
    if (anchor) {
        if (type == QEvent::MouseMove) {
            if (!(me->buttons() & Qt::MiddleButton))
                finish();
            else
                pan_step(me->position());
        } else if (type == QEvent::MouseButtonRelease && me->button() == Qt::MiddleButton) {
            finish();
        }
        event->accept();
        return true;
    }
    // Swallows the release of a press that started no pan, matching the press the view did not
    // see.
    if (type == QEvent::MouseButtonRelease && me->button() == Qt::MiddleButton) {
        event->accept();
        return true;
    }
    return false;
}

}  // namespace korvex::canvas
