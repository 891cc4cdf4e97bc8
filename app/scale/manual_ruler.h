// app/scale/manual_ruler.h
// A ruler along one side of the manual canvas: scene coordinates at the canvas's zoom and scroll, and the place
// guides are pulled out of.
#pragma once

#include <QWidget>

namespace korvex::scale {

class ManualCanvas;

class Ruler : public QWidget {
    Q_OBJECT
public:
    Ruler(ManualCanvas* canvas, bool horizontal, QWidget* parent = nullptr);

    QPointF scene_position(const QMouseEvent* event) const;

    ManualCanvas* canvas;
    bool horizontal;
    bool pulling = false;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace korvex::scale
