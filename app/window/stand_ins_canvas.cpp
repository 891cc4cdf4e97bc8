#include "app/window/stand_ins_canvas.h"

#include "app/model/backgrounds.h"
#include "app/model/edit_history.h"
#include "app/model/export_selection.h"
#include "app/model/output_size.h"
#include "app/model/project.h"
#include "app/model/view_pixels.h"
#include "app/model/working_pair.h"
#include "app/output/output_render.h"
#include "app/window/main_window.h"
#include "platform/errors.h"
#include "platform/guard.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QWheelEvent>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <map>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace korvex::window {

namespace {

cv::Mat to_rgba(const cv::Mat& im)
{
    cv::Mat rgba;
    switch (im.channels()) {
    case 1: cv::cvtColor(im, rgba, cv::COLOR_GRAY2RGBA); break;
    case 3: cv::cvtColor(im, rgba, cv::COLOR_RGB2RGBA); break;
    case 4: rgba = im.clone(); break;
    default: throw ProgrammingError("canvas: " + std::to_string(im.channels()) + " channels");
    }
    return rgba;
}

// `rgba` with `alpha` as its alpha channel, as a QImage owning its pixels.
QImage masked_image(const cv::Mat& rgba, const cv::Mat& alpha)
{
    cv::Mat shown = rgba.clone();
    const int from_to[] = {0, 3};
    cv::mixChannels(&alpha, 1, &shown, 1, from_to, 1);
    return QImage(shown.data, shown.cols, shown.rows, int(shown.step), QImage::Format_RGBA8888).copy();
}

// The shown image and the pending frame tell the canvas when they go, however the scene lost them.
class ShownImage : public QGraphicsPixmapItem {
public:
    ShownImage(Canvas* owner, const QPixmap& pixels) : QGraphicsPixmapItem(pixels), canvas(owner) {}
    ~ShownImage() override { canvas->item_gone(this); }
    Canvas* canvas;
};

class Frame : public QGraphicsRectItem {
public:
    Frame(Canvas* owner, const QRectF& box) : QGraphicsRectItem(box), canvas(owner) {}
    ~Frame() override { canvas->item_gone(this); }
    Canvas* canvas;
};

}  // namespace

QBrush preview_brush(std::string_view key)
{
    const std::optional<model::Rgb> color = model::background_color(key);
    if (!color) {
        QPixmap tile(20, 20);
        tile.fill(QColor("#fafafa"));
        QPainter painter(&tile);
        painter.fillRect(0, 0, 10, 10, QColor("#dce3ed"));
        painter.fillRect(10, 10, 10, 10, QColor("#dce3ed"));
        painter.end();
        return QBrush(tile);
    }
    return QBrush(QColor(color->r, color->g, color->b));
}

// ---- canvas ------------------------------------------------------------------------------------------------

Canvas::Canvas(QWidget* parent) : QGraphicsView(parent)
{
    setObjectName("canvas");
    setScene(new QGraphicsScene(this));
    setFocusPolicy(Qt::StrongFocus);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setDragMode(QGraphicsView::ScrollHandDrag);
    restore_cursor();
}

Canvas::~Canvas()
{
    // The items report to this canvas as they go: delete them while it is whole.
    QGraphicsScene* own = scene();
    setScene(nullptr);
    delete own;
}

void Canvas::item_gone(const QGraphicsItem* gone)
{
    if (gone == item) {
        item = nullptr;
        base.reset();
        mask.reset();
        dirty = false;
        _brush_box.reset();
        _stroking = false;
    }
    if (gone == rect) {
        rect = nullptr;
        _selection_drag.reset();
    }
}

void Canvas::show_image(const cv::Mat& image, bool fit, const std::optional<cv::Mat>& new_mask)
{
    _brush_box.reset();
    _stroking = false;
    clear_selection();
    clear_image();
    base = to_rgba(image);
    if (new_mask) {
        if (new_mask->size() != base->size() || new_mask->type() != CV_8UC1)
            throw ProgrammingError("canvas: the mask does not fit the image");
        mask = new_mask->clone();
    } else {
        mask = cv::Mat();
        cv::extractChannel(*base, *mask, 3);
    }
    // Made transparent first: a pixmap made from an opaque image has no alpha for the brush to clear later.
    QPixmap shown(base->cols, base->rows);
    shown.fill(Qt::transparent);
    QPainter painter(&shown);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, masked_image(*base, *mask));
    painter.end();
    item = new ShownImage(this, shown);
    scene()->addItem(item);
    scene()->setSceneRect(0, 0, base->cols, base->rows);
    if (fit)
        fit_image();
}

void Canvas::clear_image()
{
    _selection_drag.reset();
    rect = nullptr;
    item = nullptr;
    scene()->clear();
    scene()->setSceneRect(QRectF());
    base.reset();
    mask.reset();
    dirty = false;
}

void Canvas::fit_image()
{
    if (item != nullptr)
        fitInView(item, Qt::KeepAspectRatio);
    _fitted = true;
}

void Canvas::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    if (_fitted)
        fit_image();
}

void Canvas::flush_brush()
{
    if (!_brush_box || item == nullptr || !base || !mask) {
        _brush_box.reset();
        return;
    }
    const cv::Rect box = cv::Rect(_brush_box->x(), _brush_box->y(), _brush_box->width(), _brush_box->height()) &
                         cv::Rect(0, 0, base->cols, base->rows);
    _brush_box.reset();
    if (box.empty())
        return;
    QPixmap shown = item->pixmap();
    QPainter painter(&shown);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(box.x, box.y, masked_image((*base)(box), (*mask)(box)));
    painter.end();
    item->setPixmap(shown);
}

void Canvas::tool(const QString& new_mode)
{
    flush_brush();
    clear_selection();
    mode = new_mode;
    _stroking = false;
    setDragMode(mode == "pan" ? QGraphicsView::ScrollHandDrag : QGraphicsView::NoDrag);
    restore_cursor();
    emit tool_changed(mode);
}

void Canvas::restore_cursor()
{
    viewport()->setCursor(mode == "pan" ? Qt::OpenHandCursor : Qt::CrossCursor);
}

std::optional<QRect> Canvas::selection_box() const
{
    if (!selection_mode() || rect == nullptr || !base)
        return std::nullopt;
    const QRectF frame = rect->rect().normalized();
    if (frame.width() < minimum_side || frame.height() < minimum_side)
        return std::nullopt;
    const int left = std::max(0, int(std::floor(frame.left())));
    const int top = std::max(0, int(std::floor(frame.top())));
    const int right = std::min(base->cols, int(std::ceil(frame.right())));
    const int bottom = std::min(base->rows, int(std::ceil(frame.bottom())));
    if (right <= left || bottom <= top)  // the frame lies outside the image
        return std::nullopt;
    return QRect(left, top, right - left, bottom - top);
}

bool Canvas::confirm_selection()
{
    const std::optional<QRect> box = selection_box();
    if (!box || _selection_drag || !isEnabled())
        return false;
    emit region(*box);
    return true;
}

void Canvas::clear_selection()
{
    _selection_drag.reset();
    if (rect != nullptr) {
        scene()->removeItem(rect);
        delete rect;
        rect = nullptr;
    }
    restore_cursor();
    viewport()->update();
    emit selection_changed(false);
}

void Canvas::paint_at(QPointF scene_point)
{
    if (!base || !mask)
        return;
    const double scale = std::max(1e-6, transform().m11());
    const int radius = std::max(1, int(std::lround(brush_px / 2.0 / scale)));
    const cv::Point centre(int(std::lround(scene_point.x())), int(std::lround(scene_point.y())));
    cv::circle(*mask, centre, radius, cv::Scalar(mode == "erase" ? 0 : 255), cv::FILLED);
    const QRect touched(centre.x - radius - 1, centre.y - radius - 1, 2 * radius + 3, 2 * radius + 3);
    _brush_box = _brush_box ? _brush_box->united(touched) : touched;
    dirty = true;
    flush_brush();
}

void Canvas::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::MiddleButton) {
        _pan_from = event->position().toPoint();
        viewport()->setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton && base && selection_mode()) {
        const QPointF at = mapToScene(event->position().toPoint());
        _selection_drag = at;
        if (rect == nullptr) {
            rect = new Frame(this, QRectF(at, at));
            rect->setPen(QPen(QColor("#2563eb"), 0, Qt::DashLine));
            rect->setZValue(1);
            scene()->addItem(rect);
        } else {
            rect->setRect(QRectF(at, at));
        }
        emit selection_changed(true);
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton && base && brush_mode()) {
        _stroking = true;
        paint_at(mapToScene(event->position().toPoint()));
        event->accept();
        return;
    }
    QGraphicsView::mousePressEvent(event);
}

void Canvas::mouseMoveEvent(QMouseEvent* event)
{
    if (_pan_from) {
        const QPoint now = event->position().toPoint();
        const QPoint delta = now - *_pan_from;
        _pan_from = now;
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta.x());
        verticalScrollBar()->setValue(verticalScrollBar()->value() - delta.y());
        return;
    }
    if (_selection_drag && rect != nullptr) {
        rect->setRect(QRectF(*_selection_drag, mapToScene(event->position().toPoint())).normalized());
        return;
    }
    if (_stroking) {
        paint_at(mapToScene(event->position().toPoint()));
        return;
    }
    QGraphicsView::mouseMoveEvent(event);
}

void Canvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (_pan_from && event->button() == Qt::MiddleButton) {
        _pan_from.reset();
        restore_cursor();
        return;
    }
    if (_selection_drag && event->button() == Qt::LeftButton) {
        _selection_drag.reset();
        if (selection_box())
            emit selection_changed(true);
        else
            clear_selection();
        return;
    }
    if (_stroking && event->button() == Qt::LeftButton) {
        _stroking = false;
        flush_brush();
        emit mask_changed(*mask);
        return;
    }
    QGraphicsView::mouseReleaseEvent(event);
}

void Canvas::wheelEvent(QWheelEvent* event)
{
    if (item == nullptr)
        return;
    const double factor = std::pow(1.15, event->angleDelta().y() / 120.0);
    scale(factor, factor);
    _fitted = false;
    event->accept();
}

void Canvas::keyPressEvent(QKeyEvent* event)
{
    if (selection_mode() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        confirm_selection();
        return;
    }
    if (selection_mode() && event->key() == Qt::Key_Escape) {
        clear_selection();
        return;
    }
    QGraphicsView::keyPressEvent(event);
}

}  // namespace korvex::window
