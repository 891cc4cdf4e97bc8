// app/raster/repair_canvas.cpp
#include "app/raster/repair_canvas.h"

#include "app/model/text.h"
#include "app/shell/pixmaps.h"
#include "app/shell/tool_cursors.h"

#include <QApplication>
#include <QGraphicsEllipseItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace korvex::raster {

namespace {

const QColor GUIDE_COLOR("#007AFF");

int round_even(double value)
{
    return int(model::round_half_even(value));
}

QPen guide_pen(Qt::PenStyle style = Qt::SolidLine)
{
    // Width 0 and the cosmetic flag keep the outline equally thin on screen at any zoom, although
    // it lives in scene coordinates.
    QPen pen(GUIDE_COLOR, 0, style);
    pen.setCosmetic(true);
    return pen;
}

QRectF spanned(cv::Point2d a, cv::Point2d b)
{
    // Normalised, so dragging up or to the left gives a rectangle of positive size too.
    return QRectF(QPointF(a.x, a.y), QPointF(b.x, b.y)).normalized();
}

// removeItem passes ownership to the caller, hence the delete. The pointer is taken by reference
// and cleared, so a second call does nothing.
void remove_item(QGraphicsItem*& item)
{
    if (!item)
        return;
    if (item->scene())
        item->scene()->removeItem(item);
    delete item;
    item = nullptr;
}

// A pointer to a derived item cannot bind to QGraphicsItem*&, so this overload passes a base copy
// on and clears the caller's own pointer itself.
template <class T>
void remove_item(T*& item)
{
    QGraphicsItem* base = item;
    remove_item(base);
    item = nullptr;
}

}  // namespace

RepairCanvas::RepairCanvas(const cv::Mat& image_in, const cv::Mat& allowed_in, QWidget* parent)
    : QGraphicsView(parent)
{
    setScene(new QGraphicsScene(this));
    setRenderHint(QPainter::SmoothPixmapTransform);
    // The brushes write into `image` in place, so it needs its own pixels. `initial` only shares
    // the caller's data and stays the unrepaired picture for comparing.
    image = image_in.clone();
    initial = image_in;
    // Has to be a full-size mask: colour picking and patch copying index it directly, without a
    // case for an empty one.
    allowed = allowed_in;
    selection = cv::Mat(image.size(), CV_8UC1, cv::Scalar(0));
    setMouseTracking(true);
    item = scene()->addPixmap(shell::pixmap(image));
    scene()->setSceneRect(0, 0, image.cols, image.rows);
    setBackgroundBrush(QColor("#E9EDF1"));
    setMinimumSize(350, 200);
    set_mode("rect");
    refresh();
    // The callback reports a running drag through `start`, the same test that makes fit() do
    // nothing.
    navigation = new canvas::PrecisionNavigation(this, this, {}, [this] { return start.has_value(); });
}

// Ends whatever gesture or pick was pending. Choosing the current mode again keeps an uncommitted
// patch; a real change drops it, as only the copy mode can drag it.
void RepairCanvas::set_mode(const QString& new_mode)
{
    if (new_mode != mode)
        discard_patch();
    mode = new_mode;
    start.reset();
    last.reset();
    picking_color = false;
    picking_sample = false;
    remove_item(guide);
    setDragMode(mode == "pan" ? QGraphicsView::ScrollHandDrag : QGraphicsView::NoDrag);
    update_tool_cursor();
}

// Events pass their own modifiers; without them the global keyboard state is used. Besides the
// cursor this sets `_cursor_picking`, which hides the brush ring while a click would pick instead
// of paint.
void RepairCanvas::update_tool_cursor(std::optional<Qt::KeyboardModifiers> modifiers)
{
    const Qt::KeyboardModifiers held = modifiers ? *modifiers : QApplication::keyboardModifiers();
    const bool picking_with_color = mode == "color" && (picking_color || held.testFlag(Qt::AltModifier));
    _cursor_picking = picking_with_color ||
                      (mode == "clone" && (picking_sample || held.testFlag(Qt::ControlModifier)));
    const double dpr = devicePixelRatioF();
    if (mode == "color")
        setCursor(shell::tool_cursor(picking_with_color ? "eyedropper" : "color-cover", dpr));
    else if (mode == "clone")
        setCursor(shell::tool_cursor("clone-stamp", dpr));
    else if (mode == "brush")
        setCursor(shell::tool_cursor("color-cover", dpr));
    else if (mode == "pan")
        setCursor(Qt::OpenHandCursor);
    else
        setCursor(Qt::CrossCursor);
}

bool RepairCanvas::event(QEvent* event)
{
    // The base class handles the event first. The mode is still empty until the constructor sets
    // it, so earlier events do not touch the cursor.
    const bool answer = QGraphicsView::event(event);
    // Qt 6.4 reports a move to a screen of another pixel ratio only as a screen change.
    if (event->type() == QEvent::ScreenChangeInternal && !mode.isEmpty())
        update_tool_cursor();
    return answer;
}

void RepairCanvas::fit()
{
    if (start)
        return;
    // An empty rectangle clears the view's own scene rect, so it follows the scene's again before
    // framing.
    setSceneRect(QRectF());
    const QRectF box = scene()->sceneRect();
    // The margin is 2.5% of the longer side on all four sides: 25 pixels for a 1,000 x 600 image.
    const double pad = 0.025 * std::max(box.width(), box.height());
    fitInView(box.adjusted(-pad, -pad, pad, pad), Qt::KeepAspectRatio);
    if (navigation)
        navigation->after_fit();
}

// Rebuilds the shown picture from the current state and announces the change. Comparing swaps in
// `initial` and hides the selection, patch frame and sample marker, so nothing lies over the
// original.
void RepairCanvas::refresh()
{
    const cv::Mat source = compare ? initial : preview_image();
    if (patch_guide)
        patch_guide->setVisible(!compare);
    if (marker)
        marker->setVisible(!compare);
    const cv::Mat display = repair_display(source, allowed, compare ? cv::Mat() : selection, DISPLAY_LIMIT);
    item->setPixmap(shell::pixmap(display));
    // Stretches the reduced picture back to source size, so scene coordinates are source pixels
    // whatever the display size. The axes are scaled apart because rounding differs: 3,200 x 1,001
    // shown at 1,600 x 500 needs 2 and 2.002.
    item->setTransform(QTransform::fromScale(double(image.cols) / display.cols, double(image.rows) / display.rows));
    emit changed();
}

// Without a patch the result shares its pixels with `image`, so it is for reading only.
// `patch_pos` is set whenever `patch` is not empty, which the dereference relies on.
cv::Mat RepairCanvas::preview_image() const
{
    if (patch.empty())
        return image;
    return copy_patch(image, patch, cv::Point2d(*patch_pos), allowed);
}

cv::Point2d RepairCanvas::point(const QMouseEvent* event) const
{
    const QPointF at = event->position();
    const QPointF scene_at = mapToScene(QPoint(round_even(at.x()), round_even(at.y())));
    // Clamping to the last pixel index lets a drag leave the picture and still end on its edge,
    // and keeps rounded positions valid as pixel indices.
    return {std::clamp(scene_at.x(), 0.0, double(image.cols - 1)), std::clamp(scene_at.y(), 0.0, double(image.rows - 1))};
}

// Pick clicks are handled first and return without starting a gesture. Whatever sets `start`
// begins a drag that the move and release handlers carry on.
void RepairCanvas::mousePressEvent(QMouseEvent* event)
{
    if (compare)
        return;
    if (mode == "pan") {
        QGraphicsView::mousePressEvent(event);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    const cv::Point2d p = point(event);
    if (mode == "color" && (picking_color || event->modifiers().testFlag(Qt::AltModifier))) {
        // Tests the unclamped position, since point() would turn a click beside the picture into a
        // pick from its edge.
        const QPointF on_item = item->mapFromScene(mapToScene(event->position().toPoint()));
        if (!item->boundingRect().contains(on_item))
            return;
        const cv::Point xy(round_even(p.x), round_even(p.y));
        const cv::Vec4b pixel = image.at<cv::Vec4b>(xy);
        if (pixel[3] == 0 || allowed.at<std::uint8_t>(xy) == 0) {
            emit hint("请在有颜色的可见区域取色。");
            return;
        }
        color = {pixel[0], pixel[1], pixel[2]};
        picking_color = false;
        emit color_picked(color);
        // Alt is usually still down at this moment; passing no modifiers shows the painting cursor
        // at once instead of the eyedropper.
        update_tool_cursor(Qt::NoModifier);
        emit hint("颜色已吸取，按住左键涂抹覆盖；按 Alt 单击可再次取色。");
        return;
    }
    if (mode == "copy") {
        if (!patch.empty()) {
            const QRectF frame(patch_pos->x, patch_pos->y, patch.cols, patch.rows);
            // A press inside the frame, edges included, moves the patch. Anywhere else it drops
            // the patch and starts a new frame.
            if (p.x >= frame.left() && p.x <= frame.right() && p.y >= frame.top() && p.y <= frame.bottom()) {
                patch_drag = std::make_pair(p, *patch_pos);
                start = p;
                setCursor(Qt::ClosedHandCursor);
                return;
            }
        }
        discard_patch();
        start = last = p;
        guide = scene()->addRect(QRectF(p.x, p.y, 0, 0), guide_pen());
        return;
    }
    if (mode == "clone" && (picking_sample || event->modifiers().testFlag(Qt::ControlModifier))) {
        sample = cv::Point(round_even(p.x), round_even(p.y));
        // A new sample point invalidates the old distance; the next stroke measures it again from
        // its first press.
        offset.reset();
        picking_sample = false;
        update_tool_cursor(event->modifiers());
        remove_item(marker);
        // Six screen pixels converted to scene units: at zoom 2 the radius is 3. The lower bound
        // avoids a division by zero.
        const double r = 6.0 / std::max(0.01, transform().m11());
        marker = scene()->addEllipse(QRectF(p.x - r, p.y - r, 2 * r, 2 * r), guide_pen());
        emit hint("取样点已设置，按住左键涂抹LOGO；可再次按住 Ctrl 点击更换取样点。");
        return;
    }
    if (mode == "clone" && !sample) {
        emit hint("先按住 Ctrl 并点击干净的表面取样，再涂抹LOGO。");
        return;
    }
    start = last = p;
    if (mode == "clone") {
        // Serves twice: the clone dabs read from it during the stroke, and the release stores it
        // as the state before the edit.
        snapshot = image.clone();
        // The distance is fixed by the first stroke and kept for later ones, so the source moves
        // along with the brush. Sample (50, 40) and press (200, 40) give (-150, 0); a later stroke
        // at (210, 40) then reads from (60, 40).
        if (!offset)
            offset = cv::Point(round_even(sample->x - p.x), round_even(sample->y - p.y));
        stroke(p);
    } else if (mode == "color") {
        snapshot = image.clone();
        stroke(p);
    } else if (mode == "brush") {
        stroke(p);
    } else if (mode == "rect") {
        remove_item(guide);
        guide = scene()->addRect(QRectF(p.x, p.y, 0, 0), guide_pen());
    }
}

// Joins `last` to `p`, so `last` must be set. On the press both are equal and a single dab or disc
// appears. The brush mode only marks the selection; the other two change `image` itself.
void RepairCanvas::stroke(cv::Point2d p)
{
    if (mode == "brush") {
        const double r = diameter / 2.0;
        // Fractional positions on a 1/16-pixel grid, so the mask edge follows the pointer closely.
        constexpr int SHIFT = 4;
        auto fixed = [](cv::Point2d q) { return cv::Point(int(std::lround(q.x * 16)), int(std::lround(q.y * 16))); };
        // The line fills the way between the two discs, which round its ends. Its thickness is in
        // whole pixels, while positions and radius carry the shift.
        cv::line(selection, fixed(*last), fixed(p), cv::Scalar(255), std::max(1, diameter), cv::LINE_8, SHIFT);
        const int radius = int(std::lround(r * 16));
        cv::circle(selection, fixed(*last), radius, cv::Scalar(255), cv::FILLED, cv::LINE_8, SHIFT);
        cv::circle(selection, fixed(p), radius, cv::Scalar(255), cv::FILLED, cv::LINE_8, SHIFT);
    } else if (mode == "clone" || mode == "color") {
        for (const cv::Point2d& q : stroke_points(*last, p, stroke_steps(*last, p, diameter))) {
            if (mode == "clone")
                clone_dab(image, snapshot, q, *offset, diameter, allowed);
            else
                color_dab(image, q, color, diameter, allowed);
        }
    }
    last = p;
    refresh();
}

// Adds the whole way since the press to the patch's starting corner instead of summing small
// moves, so rounding errors do not pile up.
cv::Point RepairCanvas::patch_position(cv::Point2d p) const
{
    const auto& [anchor, origin] = *patch_drag;
    return {round_even(origin.x + p.x - anchor.x), round_even(origin.y + p.y - anchor.y)};
}

void RepairCanvas::mouseMoveEvent(QMouseEvent* event)
{
    update_tool_cursor(event->modifiers());
    const QPointF at = event->position();
    // Not clamped, unlike point(), so the brush ring follows the pointer beyond the picture. It is
    // updated without a pressed button too, hence the repaint before the checks.
    hover = mapToScene(QPoint(round_even(at.x()), round_even(at.y())));
    viewport()->update();
    if (mode == "pan") {
        QGraphicsView::mouseMoveEvent(event);
        return;
    }
    if (!start || compare)
        return;
    const cv::Point2d p = point(event);
    if (mode == "copy") {
        if (patch_drag) {
            patch_pos = patch_position(p);
            update_patch_guide();
            refresh();
        } else if (guide) {
            guide->setRect(spanned(*start, p));
        }
        return;
    }
    if (mode == "rect" && guide)
        guide->setRect(spanned(*start, p));
    else
        stroke(p);
    last = p;
}

void RepairCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (mode == "pan") {
        QGraphicsView::mouseReleaseEvent(event);
        return;
    }
    if (event->button() != Qt::LeftButton || !start)
        return;
    const cv::Point2d p = point(event);
    if (mode == "copy") {
        if (patch_drag) {
            patch_pos = patch_position(p);
            patch_drag.reset();
        } else {
            // Here the right and bottom edges are exclusive: a drag from 10 to 30 copies columns
            // 10 to 29. As point() stops at the last pixel, the box stays inside the image.
            const int left = round_even(std::min(start->x, p.x)), top = round_even(std::min(start->y, p.y));
            const int right = round_even(std::max(start->x, p.x)), bottom = round_even(std::max(start->y, p.y));
            if (right - left > 1 && bottom - top > 1) {
                const cv::Rect box(left, top, right - left, bottom - top);
                patch = image(box).clone();
                patch_pos = box.tl();
                cv::Mat alpha;
                cv::extractChannel(patch, alpha, 3);
                // Locked pixels get alpha 0 in the patch, so copy_patch skips them as a source.
                // The patch is a clone, so `image` keeps its alpha.
                cv::min(alpha, allowed(box), alpha);
                cv::insertChannel(alpha, patch, 3);
            }
            remove_item(guide);
        }
        start.reset();
        last.reset();
        update_patch_guide();
        refresh();
        setCursor(Qt::OpenHandCursor);
        emit hint("拖动蓝框覆盖LOGO，然后点击“确认覆盖”；点击“清除选区”可重新框选。");
        return;
    }
    if (mode == "rect") {
        const QRectF box = spanned(*start, p);
        if (box.width() > 1 && box.height() > 1) {
            // Both corners included.
            const cv::Point tl(int(std::floor(box.left())), int(std::floor(box.top())));
            const cv::Point br(int(std::floor(box.right())), int(std::floor(box.bottom())));
            cv::rectangle(selection, tl, br, cv::Scalar(255), cv::FILLED);
        }
        remove_item(guide);
    } else if (mode == "clone" || mode == "color") {
        // Paints the last stretch up to the release point before the step is recorded. The
        // snapshot may be dropped afterwards, because the history clones what it needs.
        stroke(p);
        history.push(snapshot, image);
        snapshot.release();
    } else {
        stroke(p);
    }
    start.reset();
    last.reset();
    refresh();
}

void RepairCanvas::wheelEvent(QWheelEvent* event)
{
    navigation->wheel(event);
}

void RepairCanvas::keyPressEvent(QKeyEvent* event)
{
    update_tool_cursor(event->modifiers());
    // Escape and Enter are taken only while a patch waits; otherwise they go on to the base class.
    if (!patch.empty() && event->key() == Qt::Key_Escape) {
        clear_selection();
        return;
    }
    if (!patch.empty() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        commit_patch();
        return;
    }
    QGraphicsView::keyPressEvent(event);
}

void RepairCanvas::keyReleaseEvent(QKeyEvent* event)
{
    Qt::KeyboardModifiers modifiers = event->modifiers();
    // Alt counts as released when its own key goes up, whatever the event's modifiers still say;
    // otherwise the eyedropper could stay.
    if (event->key() == Qt::Key_Alt)
        modifiers &= ~Qt::AltModifier;
    update_tool_cursor(modifiers);
    QGraphicsView::keyReleaseEvent(event);
}

void RepairCanvas::leaveEvent(QEvent* event)
{
    hover.reset();
    viewport()->update();
    QGraphicsView::leaveEvent(event);
}

void RepairCanvas::drawForeground(QPainter* painter, const QRectF&)
{
    // No ring while comparing or picking, as a press would not paint then.
    if (!hover || compare || !(mode == "brush" || mode == "clone" || mode == "color") || picking_color ||
        picking_sample || _cursor_picking)
        return;
    painter->save();
    const double r = diameter / 2.0;
    QPen halo(QColor("white"), 3);
    halo.setCosmetic(true);
    painter->setPen(halo);
    painter->setBrush(Qt::NoBrush);
    // The radius is in scene units, so the ring shows the painted area in source pixels and grows
    // with the zoom. The wide white line under the thin dark one keeps it visible on light and
    // dark pictures.
    painter->drawEllipse(*hover, r, r);
    QPen ring(QColor("#284B70"), 1);
    ring.setCosmetic(true);
    painter->setPen(ring);
    painter->drawEllipse(*hover, r, r);
    painter->restore();
}

// Replaces the frame with a new one at the current position; without a patch it only removes the
// old frame.
void RepairCanvas::update_patch_guide()
{
    remove_item(patch_guide);
    if (patch.empty())
        return;
    patch_guide = scene()->addRect(QRectF(patch_pos->x, patch_pos->y, patch.cols, patch.rows),
                                   guide_pen(Qt::DashLine));
}

// Pixels, position, drag and frame go together, so none of them outlives the patch it belongs to.
void RepairCanvas::discard_patch()
{
    patch.release();
    patch_pos.reset();
    patch_drag.reset();
    remove_item(patch_guide);
}

void RepairCanvas::commit_patch()
{
    if (patch.empty())
        return;
    // Taken before the patch is discarded, because the preview is composed from it.
    const cv::Mat result = preview_image();
    discard_patch();
    replace(result);
    emit hint("覆盖已确认，可继续框选复制，也可撤销。最后点击“应用修补”保存。");
}

void RepairCanvas::replace(const cv::Mat& new_image)
{
    // If no colour differs, no step is recorded and `image` stays as it is. The selection is
    // cleared in both cases.
    if (history.push(image, new_image))
        image = new_image.clone();
    clear_selection();
}

void RepairCanvas::clear_selection()
{
    discard_patch();
    selection = cv::Mat(image.size(), CV_8UC1, cv::Scalar(0));
    refresh();
}

void RepairCanvas::undo()
{
    // Changes `image` in place. The selection and any waiting patch are then dropped, since they
    // were made on the state before.
    history.undo(image);
    clear_selection();
}

void RepairCanvas::redo()
{
    history.redo(image);
    clear_selection();
}

}  // namespace korvex::raster
