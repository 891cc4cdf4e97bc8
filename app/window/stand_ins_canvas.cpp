#include "app/window/stand_ins_canvas.h"


namespace korvex::window {

Canvas::Canvas(QWidget* parent) : QGraphicsView(parent)
{
    setObjectName("canvas");
    setScene(new QGraphicsScene(this));
    setFocusPolicy(Qt::StrongFocus);
}


void Canvas::set_tool(const QString& new_mode)
{
    mode = new_mode;
    emit tool_changed(mode);
}

}  // namespace korvex::window
