// The background grid and the foreground overlay of the manual canvas.
#include "app/scale/manual_canvas.h"

#include "app/shell/look/ui_style.h"

#include <QGraphicsPixmapItem>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace korvex::scale {

namespace {

// Texts of the overlay are cut at their box, never spill over.
void draw_clipped(QPainter* painter, const QRectF& box, int flags, const QString& text)
{
    // Save and restore confine the clip to this one text; otherwise whatever is painted next would
    // be cut at the same box.
    painter->save();
    painter->setClipRect(box);
    painter->drawText(box, flags, text);
    painter->restore();
}

}  // namespace

void ManualCanvas::drawBackground(QPainter* painter, const QRectF& rect)
{
    QGraphicsView::drawBackground(painter, rect);
    const double step = grid_step(zoom());
    QPen pen(shell::COLORS.color("divider"), 0.6);
    // The painter works in scene units here, so only a cosmetic pen keeps its width at every zoom.
    pen.setCosmetic(true);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // Starting at a multiple of the step makes partial repaints line up: a left edge of -30 with
    // step 20 starts at -40.
    for (double x = std::floor(rect.left() / step) * step; x < rect.right(); x += step)
        painter->drawLine(QPointF(x, rect.top()), QPointF(x, rect.bottom()));
    for (double y = std::floor(rect.top() / step) * step; y < rect.bottom(); y += step)
        painter->drawLine(QPointF(rect.left(), y), QPointF(rect.right(), y));
}

// Drops the scene transform so that texts, handles and line widths keep their pixel size; the
// helpers map scene points themselves. The frame comes last and lies over guides and labels.
void ManualCanvas::drawForeground(QPainter* painter, const QRectF&)
{
    painter->save();
    painter->resetTransform();
    if (guides_visible)
        draw_guides(painter);
    draw_labels(painter);
    draw_frame(painter);
    painter->restore();
}

void ManualCanvas::draw_guides(QPainter* painter) const
{
    const QRect area = viewport()->rect();
    for (std::size_t i = 0; i < guides.size(); ++i) {
        const bool chosen = guide_selected && std::size_t(*guide_selected) == i;
        QPen pen(shell::COLORS.color(chosen ? "guide_selected" : "guide"), chosen ? 1.2 : 1.0);
        pen.setCosmetic(true);
        // Dashes count in pen widths, so those of the chosen guide are slightly longer, 4.8 pixels
        // against 4.
        pen.setDashPattern({4, 4});
        painter->setPen(pen);
        // The value serves as both coordinates, so one mapping suits either axis; only the
        // coordinate across the guide is used.
        const QPoint p = mapFromScene(QPointF(guides[i].value, guides[i].value));
        if (guides[i].axis == 'h')
            painter->drawLine(QPointF(0, p.y()), QPointF(area.width(), p.y()));
        else
            painter->drawLine(QPointF(p.x(), 0), QPointF(p.x(), area.height()));
    }
    QPen solid(shell::COLORS.color("brand"), 1.0);
    for (const char axis : {'h', 'v'}) {
        for (const auto& [a, b] : spacing_pairs(guides, axis)) {
            const QPoint p = mapFromScene(QPointF(a, a)), q = mapFromScene(QPointF(b, b));
            painter->setPen(solid);
            const QString distance = QString::number(b - a, 'f', 1) + " px";
            // The gap is tested in screen pixels but labelled in scene units: guides 100 apart at
            // zoom 0.2 are 20 pixels apart and get no mark, while at zoom 1 they read 100.0 px.
            if (axis == 'h' && q.y() - p.y() > 25) {
                painter->drawLine(QPointF(12, p.y()), QPointF(12, q.y()));
                draw_clipped(painter, QRectF(18, (p.y() + q.y()) / 2.0 - 12, 125, 24), Qt::AlignVCenter | Qt::AlignLeft,
                             "高度 " + distance);
            } else if (axis == 'v' && q.x() - p.x() > 50) {
                painter->drawLine(QPointF(p.x(), 15), QPointF(q.x(), 15));
                draw_clipped(painter, QRectF((p.x() + q.x()) / 2.0 - 70, 18, 140, 22), Qt::AlignCenter,
                             "宽度 " + distance);
            }
        }
    }
}

void ManualCanvas::draw_labels(QPainter* painter) const
{
    for (const auto& [uid, item] : items) {
        if (!item->isVisible())
            continue;
        // The bounding box of a turned view is upright, so the label stays level above its
        // top-left corner.
        const QPoint p = mapFromScene(item->sceneBoundingRect().topLeft());
        // Needs an entry for each visible item in states, and in initial or data depending on the
        // mode, since find returns null for a missing key.
        const std::string& name = compare ? initial.find(uid)->name : data.find(uid)->name;
        painter->setPen(shell::COLORS.color(current == uid ? "selected_text" : "text"));
        draw_clipped(painter, QRectF(p.x(), p.y() - 25, 260, 22), Qt::AlignLeft | Qt::AlignTop,
                     view_label(name, reference == uid, states.find(uid)->locked));
    }
}

void ManualCanvas::draw_frame(QPainter* painter) const
{
    if (!current || compare)
        return;
    const model::ManualViewState* view = states.find(*current);
    if (view == nullptr || !view->visible)
        return;
    const FramePoints frame = frame_points(*current);
    std::array<QPointF, 8> at;
    for (std::size_t i = 0; i < at.size(); ++i)
        at[i] = mapFromScene(frame.points[i]);
    const QPointF knob = mapFromScene(frame.rotation);
    painter->setPen(QPen(shell::COLORS.color("brand"), 1.4));
    painter->setBrush(Qt::NoBrush);
    // Even indices are the corners, so the outline follows a turned view; the odd ones are edge
    // middles.
    painter->drawPolygon(QPolygonF({at[0], at[2], at[4], at[6]}));
    // A locked view keeps its outline but shows no handles.
    if (view->locked)
        return;
    painter->setBrush(shell::COLORS.color("surface"));
    for (const QPointF& point : at)
        painter->drawRect(QRectF(point.x() - 4, point.y() - 4, 8, 8));
    // Drawn before the knob, which then covers the end of the line.
    painter->drawLine(at[1], knob);
    painter->setBrush(shell::COLORS.color("brand"));
    painter->drawEllipse(knob, 6.0, 6.0);
}

}  // namespace korvex::scale
