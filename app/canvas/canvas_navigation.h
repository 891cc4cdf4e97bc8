// app/canvas/canvas_navigation.h
// The simple middle-button pan of a graphics view, with an optional wheel zoom; the view's dynamic property
// "middlePanEnabled" set to false turns both off.
#pragma once

#include <QCursor>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QPointF>
#include <QRectF>

#include <optional>

class QGraphicsView;

namespace korvex::canvas {

class MiddlePan : public QObject {
    Q_OBJECT
public:
    static constexpr double STEP = 1.18;

    MiddlePan(QGraphicsView* view, bool wheel = false);

    QGraphicsView* live_view();
    void detach();
    void content_changed();
    void finish();
    void room();
    bool eventFilter(QObject* obj, QEvent* event) override;

    QPointer<QGraphicsView> view;
    bool wheel = false;
    std::optional<QPointF> anchor;
    std::optional<QCursor> cursor;
    QPointer<QWidget> viewport;
    QMetaObject::Connection scene_connection;

private:
    bool m_cursor_swapped = false;  // as in PrecisionNavigation: an inherited cursor is inherited again
};

// Attaches a MiddlePan to `view` (which must already have a scene); the view owns it.
MiddlePan* install_navigation(QGraphicsView* view, bool wheel = false);

// Drops the panning room: the view's scene rect follows the scene again; returns the scene's own rect.
QRectF content_rect(QGraphicsView* view);

}  // namespace korvex::canvas
