/*
 * Shows one image in a graphics scene and turns mouse gestures into mask strokes or a selection
 * frame. During a stroke, paint_mask draws into the mask at once and grows a pending box; the
 * timer or the release has flush_brush copy that box to the scene item, and the release emits the
 * mask. The members base, mask, _base_alpha and item describe the same image, so they are set and
 * dropped together. The item's destruction callback is unhooked wherever the canvas itself clears
 * the scene.
 */
#include "app/window/raster_canvas.h"

#include "app/canvas/canvas_navigation.h"
#include "app/canvas/raster_item.h"
#include "app/extraction/extraction_plans.h"
#include "app/model/text.h"
#include "app/raster/brush_ui.h"
#include "platform/errors.h"

#include <QGraphicsScene>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace korvex::window {

namespace {

// `im` as RGBA; an RGBA image itself, shared, not copied.
cv::Mat rgba_of(const cv::Mat& im)
{
    cv::Mat rgba;
    switch (im.channels()) {
    case 1: cv::cvtColor(im, rgba, cv::COLOR_GRAY2RGBA); break;
    case 3: cv::cvtColor(im, rgba, cv::COLOR_RGB2RGBA); break;
    case 4: rgba = im; break;
    default: throw ProgrammingError("Canvas: image with " + std::to_string(im.channels()) + " channels");
    }
    return rgba;
}

}  // namespace

Canvas::Canvas(bool precise_navigation, QWidget* parent) : QGraphicsView(parent)
{
    setObjectName("canvas");
    setScene(new QGraphicsScene(this));
    setBackgroundBrush(QColor("#FFFFFF"));
    setRenderHint(QPainter::SmoothPixmapTransform, true);
    setDragMode(QGraphicsView::ScrollHandDrag);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setFocusPolicy(Qt::StrongFocus);
    rect = nullptr;
    init_selection();
    _brush_timer = new QTimer(this);
    _brush_timer->setSingleShot(true);
    _brush_timer->setInterval(BRUSH_INTERVAL_MS);
    connect(_brush_timer, &QTimer::timeout, this, &Canvas::flush_brush);
    if (precise_navigation)
        navigation = new canvas::PrecisionNavigation(this, this, {}, [this] { return navigation_editing(); });
    else
        canvas::install_navigation(this, false);
    setCursor(Qt::OpenHandCursor);
}

Canvas::~Canvas()
{
    // The scene is a child object and outlives this destructor body; deleting the item later would
    // otherwise call back into a canvas whose members are gone.
    if (item != nullptr)
        item->on_destroyed = nullptr;
}

// While this holds, fit_image leaves the view alone, so the image does not shift under the pointer
// in mid-gesture.
bool Canvas::navigation_editing() const
{
    return start.has_value() || !_selection_drag.isEmpty();
}

std::optional<QSize> Canvas::frame_image_size() const
{
    if (!base)
        return std::nullopt;
    return QSize(base->cols, base->rows);
}

void Canvas::item_gone()
{
    // Someone cleared the scene under the canvas (perhaps mid-stroke): forget the image and any gesture on it.
    item = nullptr;
    base.reset();
    mask.reset();
    _base_alpha = cv::Mat();
    start.reset();
    _brush_last.reset();
    _brush_box.reset();
    _brush_timer->stop();
    dirty = false;
}

void Canvas::show_image(const cv::Mat& im, bool fit, const std::optional<cv::Mat>& new_mask)
{
    // Checked before any state changes, so a bad mask leaves the shown image as it was.
    if (new_mask && (new_mask->size() != im.size() || new_mask->type() != CV_8UC1))
        throw ProgrammingError("Canvas::show_image: the mask is not 8-bit grey of the image's size");
    // The pending box is dropped, not flushed: its coordinates belong to the image being replaced.
    _brush_timer->stop();
    _brush_box.reset();
    clear_selection();
    // Without this, scene()->clear() would run item_gone in the middle of the replacement.
    if (item != nullptr)
        item->on_destroyed = nullptr;
    item = nullptr;
    scene()->clear();
    // Clearing the scene deletes every item in it, a frame included, so no pointer to one may
    // remain.
    rect = nullptr;
    base = im.clone();
    cv::Mat display = rgba_of(im);
    // Kept apart from the mask as the upper limit for restore strokes. Grey and RGB images get 255
    // everywhere from the conversion.
    cv::extractChannel(display, _base_alpha, 3);
    if (new_mask) {
        mask = new_mask->clone();
        if (display.data == im.data)
            display = display.clone();  // never write into the caller's image
        cv::insertChannel(*mask, display, 3);
    } else {
        mask = _base_alpha.clone();
    }
    item = new canvas::RasterItem(display);
    item->on_destroyed = [this] { item_gone(); };
    scene()->addItem(item);
    scene()->setSceneRect(QRectF(0, 0, im.cols, im.rows));
    if (fit)
        fit_image();
}

void Canvas::clear_image()
{
    flush_brush();
    clear_selection();
    if (item != nullptr)
        item->on_destroyed = nullptr;
    scene()->clear();
    scene()->setSceneRect(QRectF());
    setSceneRect(QRectF());
    item_gone();
}

void Canvas::fit_image()
{
    if (navigation_editing())
        return;
    // An empty rectangle drops one set on the view itself, so the scene's applies again.
    setSceneRect(QRectF());
    const QRectF bounds = scene()->sceneRect();
    // A 1000 x 400 image gets 35 on every side, so 1070 x 470 is fitted.
    const double pad = std::max(bounds.width(), bounds.height()) * FIT_PAD;
    if (bounds.isEmpty())
        return;
    fitInView(bounds.adjusted(-pad, -pad, pad, pad), Qt::KeepAspectRatio);
    if (navigation != nullptr)
        navigation->after_fit();
}

void Canvas::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    // Until the user zooms or pans, the image follows the window as it is laid out and resized.
    if (navigation != nullptr && !navigation->user_navigated && base)
        fit_image();
}

void Canvas::tool(const QString& new_mode)
{
    // Painted pixels reach the item first. Clearing start below then ends a stroke under way, so
    // moves in the new mode paint nothing until the next press.
    flush_brush();
    clear_selection();
    mode = new_mode;
    start.reset();
    _brush_last.reset();
    setDragMode(mode == "pan" ? QGraphicsView::ScrollHandDrag : QGraphicsView::NoDrag);
    setCursor(mode == "pan" ? Qt::OpenHandCursor : Qt::CrossCursor);
    update_brush_cursor();
    emit tool_changed(mode);
}

QPointF Canvas::point(const QMouseEvent* event) const
{
    const QPointF p = mapToScene(event->position().toPoint());
    // Without an image both limits are 0 and the result is the origin.
    const double width = base ? base->cols : 0, height = base ? base->rows : 0;
    return QPointF(std::max(0.0, std::min(width, p.x())), std::max(0.0, std::min(height, p.y())));
}

// Paints a dab at p and joins it to the previous one. The brush width is in screen pixels, so it
// is divided by the zoom: 22 at zoom 2 gives a radius of 5.5 image pixels.
void Canvas::paint_mask(QPointF p)
{
    if (!base || !mask)
        return;
    // Far zoomed out on a large image the brush covers more than OpenCV draws in one line.
    const double r = std::min(brush / transform().m11() / 2, double(extraction::MAX_STROKE_RADIUS));
    // A NaN or an infinity has no valid integer form in the roundings below.
    if (!std::isfinite(r) || !std::isfinite(p.x()) || !std::isfinite(p.y()))
        return;
    const int width = base->cols, height = base->rows;
    const cv::Scalar fill(mode == "restore" ? 255 : 0);
    const QPointF from = _brush_last.value_or(p);
    // Sub-pixel centres: OpenCV takes coordinates in 1/16 pixel with shift 4.
    constexpr int SHIFT = 4;
    // For example, 10.25 becomes 164.
    auto fixed = [](QPointF q) { return cv::Point(int(std::lround(q.x() * 16)), int(std::lround(q.y() * 16))); };
    // The line closes the gap between two mouse events, and the circle below rounds its end. The
    // first dab of a stroke is the circle alone. Thickness is in whole pixels, without the shift:
    // a radius of 5.5 gives 11.
    if (_brush_last) {
        const int thickness = int(std::max<std::int64_t>(1, model::round_half_even(2 * r)));
        cv::line(*mask, fixed(from), fixed(p), fill, thickness, cv::LINE_8, SHIFT);
    }
    cv::circle(*mask, fixed(p), int(std::lround(r * 16)), fill, cv::FILLED, cv::LINE_8, SHIFT);
    _brush_last = p;
    // The touched area with a small margin for rounding, clipped to the image; right and bottom
    // are exclusive. From x 100 to 110 with radius 5.5, left is 92 and right is 119.
    const int left = std::max(0, int(std::floor(std::min(from.x(), p.x()) - r - 2)));
    const int top = std::max(0, int(std::floor(std::min(from.y(), p.y()) - r - 2)));
    const int right = std::min(width, int(std::ceil(std::max(from.x(), p.x()) + r + 3)));
    const int bottom = std::min(height, int(std::ceil(std::max(from.y(), p.y()) + r + 3)));
    if (right <= left || bottom <= top)
        return;
    const cv::Rect box(left, top, right - left, bottom - top);
    cv::Mat roi = (*mask)(box);
    // Restoring cannot exceed the image's own alpha: 255 painted where the image had 80 becomes
    // 80.
    cv::min(roi, _base_alpha(box), roi);
    if (!_brush_box) {
        _brush_box = canvas::ImageBox{left, top, right, bottom};
    } else {
        _brush_box = canvas::ImageBox{std::min(_brush_box->left, left), std::min(_brush_box->top, top),
                                      std::max(_brush_box->right, right), std::max(_brush_box->bottom, bottom)};
    }
    dirty = true;
    // Not restarted while running, so a long stroke keeps reaching the screen about every 16 ms
    // instead of waiting for a pause.
    if (!_brush_timer->isActive())
        _brush_timer->start();
}

void Canvas::flush_brush()
{
    _brush_timer->stop();
    // Taken and reset before the checks, so a call with nothing pending does nothing and no box is
    // patched twice.
    const std::optional<canvas::ImageBox> box = _brush_box;
    _brush_box.reset();
    if (!box || !base || !mask || item == nullptr)
        return;
    const cv::Rect area(box->left, box->top, box->width(), box->height());
    // An RGBA crop must be cloned: rgba_of would share the pixels of base, and insertChannel would
    // overwrite the alpha there. The other formats get new memory from the conversion.
    cv::Mat crop = base->channels() == 4 ? cv::Mat((*base)(area).clone()) : rgba_of((*base)(area));
    cv::insertChannel((*mask)(area), crop, 3);
    item->patch(*box, crop);
}

void Canvas::update_brush_cursor()
{
    if (brush_mode())
        setCursor(raster::brush_cursor(brush));
}

void Canvas::set_brush(int value)
{
    brush = value;
    update_brush_cursor();
}

void Canvas::mousePressEvent(QMouseEvent* e)
{
    // With no image, presses in every mode go to the view's own handling.
    if (mode == "pan" || !base) {
        QGraphicsView::mousePressEvent(e);
        return;
    }
    if (e->button() != Qt::LeftButton)
        return;
    if (in_selection_mode()) {
        frame_press(e);
        return;
    }
    start = point(e);
    // Keeps the first dab from being joined to the end of an earlier stroke. A click without
    // movement thus leaves a dot.
    _brush_last.reset();
    paint_mask(*start);
}

void Canvas::mouseMoveEvent(QMouseEvent* e)
{
    if (mode == "pan") {
        QGraphicsView::mouseMoveEvent(e);
        return;
    }
    if (in_selection_mode()) {
        if (base)
            frame_move(e);
        return;
    }
    if (!start)
        return;
    paint_mask(point(e));
}

void Canvas::mouseReleaseEvent(QMouseEvent* e)
{
    if (mode == "pan") {
        QGraphicsView::mouseReleaseEvent(e);
        return;
    }
    if (e->button() != Qt::LeftButton)
        return;
    if (in_selection_mode()) {
        frame_release(e);
        return;
    }
    if (!start)
        return;
    const QPointF p = point(e);
    // The order matters: start is cleared before the last dab, but _brush_last only after it, so
    // the final segment still joins the stroke. The flush then shows it without waiting for the
    // timer.
    start.reset();
    paint_mask(p);
    _brush_last.reset();
    flush_brush();
    if (dirty && mask) {
        // Receivers get a copy, because later strokes write into the mask in place.
        emit mask_changed(mask->clone());
        dirty = false;
    }
}

void Canvas::wheelEvent(QWheelEvent* event)
{
    if (navigation != nullptr) {
        navigation->wheel(event);
        return;
    }
    // Used without PrecisionNavigation; one step up and one step down cancel out.
    const double factor = event->angleDelta().y() > 0 ? 1.18 : 1 / 1.18;
    scale(factor, factor);
    event->accept();
}

void Canvas::keyPressEvent(QKeyEvent* event)
{
    if (in_selection_mode() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        confirm_selection();
        event->accept();
        return;
    }
    if (in_selection_mode() && event->key() == Qt::Key_Escape) {
        clear_selection();
        frame_cursor({});
        event->accept();
        return;
    }
    QGraphicsView::keyPressEvent(event);
}

void Canvas::drawForeground(QPainter* painter, const QRectF& area)
{
    QGraphicsView::drawForeground(painter, area);
    // The foreground is drawn after the items, so the frame lies over the image.
    paint_frame(painter);
}

}  // namespace korvex::window
