/*
 * Shows one picture in a graphics view, lets the user drag a frame over it, and builds the small
 * widgets placed around such a view. In "rect" mode a press sets `m_start`, moves rebuild `box`
 * from that corner, and the release ends the drag and emits the frame. `m_start` doubles as the
 * drag flag that blocks fit(). draw_guides() rebuilds the overlay items from `box` after each of
 * these steps.
 */
#include "app/raster/stand_ins_photo_canvas.h"

#include "app/shell/pixmaps.h"
#include "app/shell/theme_widgets.h"
#include "app/shell/ui_style.h"

#include <QDialog>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace korvex::raster {

PhotoCanvas::PhotoCanvas(const cv::Mat& image_in, QWidget* parent) : QGraphicsView(parent), image(image_in.clone())
{
    setObjectName("photoCanvas");
    setFrameShape(QFrame::NoFrame);
    setMinimumSize(220, 160);
    setRenderHint(QPainter::SmoothPixmapTransform);
    setScene(new QGraphicsScene(this));
    m_item = scene()->addPixmap(shell::pixmap(image));
    // The scene rect equals the pixel size, so scene positions can be used directly as image
    // coordinates.
    scene()->setSceneRect(0, 0, image.cols, image.rows);
    QGraphicsView::setBackgroundBrush(shell::COLORS.color("photo_workspace"));
    // Both callbacks go through virtual methods, so a subclass's own draw_guides() and dragging()
    // are used once it is constructed.
    navigation = new canvas::PrecisionNavigation(this, this, [this] { draw_guides(); }, [this] { return dragging(); });
    set_mode("pan");
}

void PhotoCanvas::set_mode(const QString& new_mode)
{
    mode = new_mode;
    // Abandons a frame drag in progress but leaves the current `box` alone.
    m_start.reset();
    setDragMode(mode == "pan" ? QGraphicsView::ScrollHandDrag : QGraphicsView::NoDrag);
    viewport()->setCursor(mode == "pan" ? Qt::OpenHandCursor : Qt::CrossCursor);
}

void PhotoCanvas::display(const cv::Mat& picture, bool fit_now)
{
    image = picture.clone();
    m_item->setPixmap(shell::pixmap(image));
    scene()->setSceneRect(0, 0, image.cols, image.rows);
    if (fit_now)
        fit();
}

void PhotoCanvas::fit()
{
    if (dragging())
        return;
    // A null rect makes the view follow the scene's rect again instead of one set on the view
    // itself.
    setSceneRect(QRectF());
    const QRectF content(0, 0, image.cols, image.rows);
    fitInView(content, Qt::KeepAspectRatio);
    // Second pass: measures the part of the picture now in view and refits with 4 % of its longer
    // side as margin. A 1000 x 500 picture gets a pad of 40, so 1080 x 580 is fitted.
    const QRectF fitted = mapToScene(viewport()->rect()).boundingRect() & content;
    const double pad = 0.04 * std::max(fitted.width(), fitted.height());
    fitInView(content.adjusted(-pad, -pad, pad, pad), Qt::KeepAspectRatio);
    navigation->after_fit();
}

void PhotoCanvas::setBackgroundBrush(const QBrush& brush) { QGraphicsView::setBackgroundBrush(brush); }

// The floor keeps callers that divide by the scale away from zero.
double PhotoCanvas::view_scale() const { return std::max(0.01, transform().m11()); }

void PhotoCanvas::draw_guides()
{
    // Deleting an item also takes it out of the scene; the list must be cleared afterwards or the
    // next call would delete the same pointers again.
    for (QGraphicsItem* item : overlays)
        delete item;
    overlays.clear();
    if (box) {
        const auto& b = *box;
        QPen pen(QColor("#087CFF"), 2);
        pen.setCosmetic(true);
        overlays.push_back(scene()->addRect(QRectF(b[0], b[1], b[2] - b[0], b[3] - b[1]), pen));
    }
}

QPointF PhotoCanvas::clamped(QPointF viewport_point) const
{
    const QPointF p = mapToScene(viewport_point.toPoint());
    // The upper bounds are inclusive: on a 640-pixel-wide picture x can reach 640, so a frame can
    // span the full width.
    return {std::clamp(p.x(), 0.0, double(image.cols)), std::clamp(p.y(), 0.0, double(image.rows))};
}

void PhotoCanvas::mousePressEvent(QMouseEvent* event)
{
    if (mode == "pan" || event->button() == Qt::MiddleButton) {
        QGraphicsView::mousePressEvent(event);
        return;
    }
    if (event->button() != Qt::LeftButton || mode != "rect")
        return;
    m_start = clamped(event->position());
    box = extraction::PhotoRect{m_start->x(), m_start->y(), m_start->x(), m_start->y()};
    draw_guides();
}

void PhotoCanvas::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_start) {
        QGraphicsView::mouseMoveEvent(event);
        return;
    }
    const QPointF p = clamped(event->position());
    // Sorting the corners allows a drag in any direction: from (80, 60) to (20, 10) gives [20, 10,
    // 80, 60].
    box = extraction::PhotoRect{std::min(m_start->x(), p.x()), std::min(m_start->y(), p.y()),
                                std::max(m_start->x(), p.x()), std::max(m_start->y(), p.y())};
    draw_guides();
}

void PhotoCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_start || event->button() != Qt::LeftButton) {
        QGraphicsView::mouseReleaseEvent(event);
        return;
    }
    // Reset before the signal, so a slot that calls fit() is not turned away by dragging().
    m_start.reset();
    // A frame of 5 pixels or less in either direction counts as a click: 200 x 5 is dropped and
    // rectangle() reports an empty frame.
    if (box && ((*box)[2] - (*box)[0] <= 5 || (*box)[3] - (*box)[1] <= 5))
        box.reset();
    draw_guides();
    emit rectangle(box);
}

void PhotoCanvas::wheelEvent(QWheelEvent* event) { navigation->wheel(event); }

void fit_dialog(QDialog* dialog, int w, int h)
{
    QScreen* screen = dialog->screen() ? dialog->screen() : QGuiApplication::primaryScreen();
    // Without a screen the margins added here cancel those subtracted below, giving w x h. On an
    // available area of 1366 x 728 the defaults give 1220 x 658.
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, w + 50, h + 70);
    dialog->resize(std::min(w, std::max(900, area.width() - 50)), std::min(h, std::max(580, area.height() - 70)));
    dialog->setMinimumSize(900, 580);
}

QWidget* image_panel(const QString& title, const QString& glyph, QWidget* canvas, const QString& caption)
{
    // Returned without a parent, so the caller takes ownership; the layout makes the canvas a
    // child of the panel, to be deleted with it.
    auto* panel = new QWidget;
    panel->setObjectName("photoPanel");
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    column->addWidget(new shell::IconText(title, glyph, "blue", "sectionTitle"));
    column->addWidget(canvas, 1);
    QLabel* note = photo_label(caption, true);
    note->setObjectName("photoPanelCaption");
    column->addWidget(note);
    return panel;
}

QPushButton* photo_button(const QString& text, std::function<void()> slot, bool primary)
{
    auto* result = new QPushButton(text);
    result->setProperty("primary", primary);
    result->setAutoDefault(false);  // Enter belongs to the pen canvas, never to the first button
    // An empty function is not connected, as calling it would throw. The button is the context
    // object, so the connection ends with it, but whatever the slot captures must live as long.
    if (slot)
        QObject::connect(result, &QPushButton::clicked, result, [slot = std::move(slot)] { slot(); });
    return result;
}

QLabel* photo_label(const QString& text, bool muted)
{
    auto* result = new QLabel(text);
    result->setWordWrap(true);
    result->setProperty("muted", muted);
    return result;
}

}  // namespace korvex::raster
