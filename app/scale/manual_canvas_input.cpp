// The pointer and key handlers of the manual canvas.
#include "app/scale/manual_canvas.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

namespace korvex::scale {

namespace {

const QString LOCKED_PRESS = "基准图已锁定；可在右侧解锁或选择其他图纸。";
const QString TIP_ROTATE = "拖动旋转；Shift 吸附到 15°";
const QString TIP_STRETCH = "拖动边中点单独改宽高；角点默认等比，Alt 自由拉伸；Shift 临时保持比例";
const QString TIP_GUIDE = "拖动辅助线；选中后按 Delete 删除，或拖回标尺删除";
const QString TIP_CANVAS = "左键选择；左键拖动图纸，中键平移画布；滚轮缩放";

Qt::CursorShape handle_cursor(int handle)
{
    if (handle == ROTATE_HANDLE)
        return Qt::CrossCursor;
    // Indices follow HANDLE_AXES: 3 and 7 are the right and left middles, 1 and 5 the top and
    // bottom ones, and the even ones are corners.
    if (handle == 3 || handle == 7)
        return Qt::SizeHorCursor;
    if (handle == 1 || handle == 5)
        return Qt::SizeVerCursor;
    return Qt::SizeFDiagCursor;
}

}  // namespace

// Chooses the drag by a fixed precedence: pan with Space, then handle, guide and view. Handles and
// guides lie over the images, so testing views first would make them impossible to grab there.
void ManualCanvas::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    const QPoint pos = event->position().toPoint();
    const QPointF scene_point = mapToScene(pos);
    const std::optional<std::string> under = hit_view(scene_point);
    const bool left = event->button() == Qt::LeftButton;
    event->accept();
    // Tested before compare, so panning still works in compare mode while the editing drags below
    // do not start.
    if (space && left) {
        drag = ManualDrag{.kind = DragKind::pan, .pos = pos};
        viewport()->setCursor(Qt::ClosedHandCursor);
        return;
    }
    if (compare)
        return;
    if (left) {
        if (const std::optional<int> handle = hit_handle(pos)) {
            // Relies on hit_handle reporting a handle only while a view is current. The state and
            // snapshot are taken before the first move, so the drag has a fixed origin and a
            // cancel has something to return to.
            drag = ManualDrag{.kind = *handle == ROTATE_HANDLE ? DragKind::rotate : DragKind::resize,
                              .handle = handle,
                              .start = scene_point,
                              .state = state(*current),
                              .before = snapshot()};
            return;
        }
        if (const std::optional<int> guide = hit_guide(pos)) {
            guide_selected = guide;
            drag = ManualDrag{.kind = DragKind::guide, .before = snapshot()};
            viewport()->update();
            return;
        }
        if (under) {
            // Choosing comes before the lock test, so a locked view can still be selected but not
            // dragged.
            choose(under);
            if (state(*under).locked) {
                emit hint(LOCKED_PRESS);
                return;
            }
            drag = ManualDrag{.kind = mode == CanvasMode::rotate ? DragKind::rotate : DragKind::move,
                              .start = scene_point,
                              .state = state(*under),
                              .before = snapshot()};
            return;
        }
    }
    // Reached by a left press on empty canvas and by the other buttons; it drops the guide
    // selection but leaves the current view chosen.
    guide_selected.reset();
    viewport()->update();
}

void ManualCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (!drag) {
        QGraphicsView::mouseReleaseEvent(event);
        return;
    }
    if (drag->kind == DragKind::guide) {
        // The drag is not reset here for a guide; finish_guide takes over and learns whether the
        // release fell inside the viewport.
        finish_guide(viewport()->rect().contains(event->position().toPoint()));
    } else {
        // The kind is read before the reset destroys it. A pan changes no view, so it leaves no
        // undo step.
        const bool pan = drag->kind == DragKind::pan;
        drag.reset();
        if (!pan)
            remember();
    }
    viewport()->setCursor(Qt::ArrowCursor);
    event->accept();
}

// Tests handles before guides, as mousePressEvent does, so the cursor matches what a press would
// grab.
void ManualCanvas::hover(QPoint p)
{
    if (const std::optional<int> handle = hit_handle(p)) {
        viewport()->setCursor(handle_cursor(*handle));
        setToolTip(*handle == ROTATE_HANDLE ? TIP_ROTATE : TIP_STRETCH);
    } else if (hit_guide(p)) {
        viewport()->setCursor(Qt::SizeAllCursor);
        setToolTip(TIP_GUIDE);
    } else {
        viewport()->setCursor(Qt::ArrowCursor);
        setToolTip(TIP_CANVAS);
    }
}

void ManualCanvas::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    const QPointF s = mapToScene(p);
    if (!drag) {
        hover(p);
    } else if (drag->kind == DragKind::pan) {
        // Works in viewport pixels from the last event, because scrolling shifts the scene point
        // under a resting pointer. A pointer 10 pixels further right lowers the bar by 10, and the
        // content follows it.
        const QPoint d = p - drag->pos;
        drag->pos = p;
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - d.x());
        verticalScrollBar()->setValue(verticalScrollBar()->value() - d.y());
    } else if (drag->kind == DragKind::guide) {
        move_guide(s);
    } else if (current && states.contains(*current)) {
        drag_view(p, s, event->modifiers());
    }
    event->accept();
}

// Recomputes the live view from the press state on each event instead of adding to the last
// result, so the outcome depends on where the pointer is and not on its path.
void ManualCanvas::drag_view(QPoint, QPointF s, Qt::KeyboardModifiers modifiers)
{
    const model::ManualViewState& old = drag->state;
    model::ManualViewState& live = state(*current);
    if (drag->kind == DragKind::move) {
        // Position restarts from the press state, so a snap made in one event is not carried into
        // the next and the view can leave a guide again.
        live.x = old.x + (s.x() - drag->start.x());
        live.y = old.y + (s.y() - drag->start.y());
        snap_move(*current);
    } else if (drag->kind == DragKind::rotate) {
        const double angle = drag_angle(old, drag->start, s, modifiers & Qt::ShiftModifier);
        // A refused angle returns early: the view stays at the last accepted one, with no repaint
        // or signal.
        if (!valid(live.sx, live.sy, angle))
            return;
        live.angle = angle;
        emit hint(rotate_hint(angle));
    } else {
        // The pointer is snapped before the stretch, so the side of an unturned view can land on a
        // guide. A proportional stretch may still take it elsewhere when the other axis leads.
        const Stretch stretch =
            drag_stretch(old, data.find(*current)->base_size, drag->handle.value_or(0), snap_point(s),
                         {lock_ratio, bool(modifiers & Qt::ShiftModifier), bool(modifiers & Qt::AltModifier)});
        if (!valid(stretch.sx, stretch.sy, old.angle))
            return;
        // Scale and centre must be written together; the scale alone would grow the view on both
        // sides.
        live.sx = stretch.sx;
        live.sy = stretch.sy;
        live.x = stretch.x;
        live.y = stretch.y;
        emit hint(stretch_hint(live.sx, live.sy));
    }
    // No remember here: it waits for the button release, so a whole drag is one undo step.
    refresh_items();
    emit changed();
}

bool ManualCanvas::nudge(int key, bool shift)
{
    // Returning false lets keyPressEvent pass the arrow key on to the base view.
    if (!current || state(*current).locked)
        return false;
    // Steps are scene units, that is output pixels, whatever the zoom.
    const double step = shift ? 10.0 : 1.0;
    model::ManualViewState& view = state(*current);
    // The last branch takes whatever is not Left, Right or Up as Down, so the caller must pass
    // arrow keys only.
    if (key == Qt::Key_Left)
        view.x -= step;
    else if (key == Qt::Key_Right)
        view.x += step;
    else if (key == Qt::Key_Up)
        view.y -= step;
    else
        view.y += step;
    refresh_items();
    remember();
    return true;
}

void ManualCanvas::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    event->accept();
    if (key == Qt::Key_Escape) {
        // Escape works in two stages: it first cancels a running drag, and only without one clears
        // the guide selection and returns to select mode.
        if (!cancel_drag()) {
            guide_selected.reset();
            mode = CanvasMode::select;
            viewport()->update();
        }
        return;
    }
    if (key == Qt::Key_F1) {
        emit help_requested();
        return;
    }
    if (key == Qt::Key_Space) {
        space = true;
        viewport()->setCursor(Qt::OpenHandCursor);
        return;
    }
    if (ctrl && key == Qt::Key_Z) {
        shift ? redo() : undo();
        return;
    }
    if (ctrl && key == Qt::Key_0) {
        fit();
        return;
    }
    if (ctrl && key == Qt::Key_1) {
        set_zoom(1.0);
        return;
    }
    if (ctrl && key == Qt::Key_Semicolon) {
        guides_visible = !guides_visible;
        viewport()->update();
        emit changed();
        return;
    }
    // The mode, delete and arrow keys are off in compare mode; the shortcuts above stay active.
    if (!compare) {
        if (ctrl && key == Qt::Key_T)
            mode = CanvasMode::transform;
        else if (!ctrl && key == Qt::Key_V)
            mode = CanvasMode::select;
        else if (!ctrl && key == Qt::Key_R)
            mode = CanvasMode::rotate;
        if (key == Qt::Key_T || key == Qt::Key_V || key == Qt::Key_R) {
            // True for Ctrl+T and for V or R without Ctrl. Plain T, Ctrl+V and Ctrl+R changed no
            // mode and fall through to the base class.
            if (ctrl == (key == Qt::Key_T)) {
                emit changed();
                return;
            }
        } else if (key == Qt::Key_Delete) {
            remove_selected();
            return;
        } else if ((key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down) &&
                   nudge(key, shift)) {
            return;
        }
    }
    // Undoes the accept made at the top, so an unused key can travel on to the parent.
    event->ignore();
    QGraphicsView::keyPressEvent(event);
}

void ManualCanvas::keyReleaseEvent(QKeyEvent* event)
{
    // A pan already under way goes on after Space is released, since it lives in drag until the
    // mouse button comes up.
    if (event->key() == Qt::Key_Space) {
        space = false;
        viewport()->setCursor(Qt::ArrowCursor);
    }
    QGraphicsView::keyReleaseEvent(event);
}

void ManualCanvas::focusOutEvent(QFocusEvent* event)
{
    // The release of Space goes to whichever widget has focus by then, so without this the flag
    // would stay set and the next left press would pan.
    space = false;
    QGraphicsView::focusOutEvent(event);
}

}  // namespace korvex::scale
