// app/window/stand_ins_canvas.h
// Stand-ins until the editing canvas and background preview controller are built: each keeps the interface the window uses, no more.
#pragma once

#include <QGraphicsView>
#include <QObject>

class QComboBox;
class QLabel;

namespace korvex::window {

// Stand-in until the raster editing canvas is built: an empty graphics view that knows its tool mode.
class Canvas : public QGraphicsView {
    Q_OBJECT
public:
    explicit Canvas(QWidget* parent = nullptr);
    void fit_image() {}
    void clear_selection() { emit selection_changed(false); }
    void set_brush(int size_px) { brush_px = size_px; }
    void set_tool(const QString& mode);
    QString mode = "pan";
    int brush_px = 24;
signals:
    void region(QRect box);
    void mask_changed();
    void tool_changed(const QString& mode);
    void selection_changed(bool present);
};

// Stand-in until the background preview controller is built: nothing runs, so stopping has nothing to flag.
class MainPreviewController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void stop() { ++revision; }
    int revision = 0;
};

}  // namespace korvex::window
