/*
 * Paints a tick scale next to the canvas and turns a left-button drag that starts on it into a
 * guide on that canvas. Press, move and release form one gesture held together by `pulling`, and
 * the ruler passes the canvas nothing but scene positions. Painting keeps no cached scale: it
 * reads the canvas's zoom and scroll each time, and the canvas's navigated signal requests the
 * repaint.
 */
#include "app/scale/manual_ruler.h"

#include "app/scale/manual_canvas.h"
#include "app/shell/look/ui_style.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace korvex::scale {

Ruler::Ruler(ManualCanvas* canvas_, bool horizontal_, QWidget* parent)
    : QWidget(parent), canvas(canvas_), horizontal(horizontal_)
{
    if (horizontal)
        setFixedHeight(27);
    else
        setFixedWidth(36);
    setToolTip(QString("按住左键向画布内拖出") + (horizontal ? "水平" : "垂直") + "辅助线");
    setAccessibleName(horizontal ? "水平标尺" : "垂直标尺");
    connect(canvas, &ManualCanvas::navigated, this, qOverload<>(&QWidget::update));
}

QPointF Ruler::scene_position(const QMouseEvent* event) const
{
    // The event's own position is relative to the ruler, while mapToScene expects viewport
    // coordinates, so the point travels through global coordinates. This also holds once the
    // pointer has left the ruler.
    const QPoint global = event->globalPosition().toPoint();
    return canvas->mapToScene(canvas->viewport()->mapFromGlobal(global));
}

void Ruler::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || canvas->states.empty() || canvas->compare)
        return;
    canvas->begin_guide(horizontal ? 'h' : 'v', scene_position(event));
    pulling = true;
    event->accept();
}

void Ruler::mouseMoveEvent(QMouseEvent* event)
{
    if (pulling)
        canvas->move_guide(scene_position(event));
}

void Ruler::mouseReleaseEvent(QMouseEvent* event)
{
    if (!pulling)
        return;
    const QPoint at = canvas->viewport()->mapFromGlobal(event->globalPosition().toPoint());
    // The flag tells the canvas whether the button came up over its viewport; a release back on
    // the ruler passes false.
    canvas->finish_guide(canvas->viewport()->rect().contains(at));
    pulling = false;
    canvas->setFocus(Qt::OtherFocusReason);
}

void Ruler::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), shell::COLORS.color("surface_header"));
    painter.setPen(QPen(shell::COLORS.color("muted"), 1));
    QFont font = painter.font();
    font.setPixelSize(10);
    painter.setFont(font);
    const double zoom = std::max(ZOOM_FLOOR, canvas->zoom());
    const QPointF origin = canvas->mapToScene(QPoint(0, 0));
    const double start = horizontal ? origin.x() : origin.y();
    // Screen distance between minor ticks: a step of 100 scene units at zoom 0.5 spans 50 px, so
    // minor ticks lie 10 px apart.
    const double minor = ruler_step(zoom) * zoom / 5.0;
    for (const RulerTick& tick : ruler_ticks(start, zoom, horizontal ? width() : height())) {
        const int major = int(std::trunc(tick.screen));
        const QString label = ruler_label(tick.value);
        if (horizontal) {
            painter.drawLine(major, 17, major, 26);
            painter.drawText(QRectF(tick.screen + 3, 0, 60, 17), Qt::AlignLeft, label);
            // Four minor ticks suffice, because the fifth would fall on the next major one.
            for (int j = 1; j <= 4; ++j) {
                const int x = int(std::trunc(tick.screen + j * minor));
                painter.drawLine(x, 22, x, 26);
            }
        } else {
            painter.drawLine(27, major, 35, major);
            painter.drawText(QRectF(0, tick.screen + 2, 34, 16), Qt::AlignRight, label);
            for (int j = 1; j <= 4; ++j) {
                const int y = int(std::trunc(tick.screen + j * minor));
                painter.drawLine(31, y, 35, y);
            }
        }
    }
}

}  // namespace korvex::scale
