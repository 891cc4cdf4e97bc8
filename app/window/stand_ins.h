// app/window/stand_ins.h
// Stand-in until the canvas, view list widget, design bar, preview controller, colour selector, brush controls,
// export panels and cache dialog are built: each keeps the interface the window uses, no more.
#pragma once


#include <QDialog>
#include <QGraphicsView>
#include <QListWidget>
#include <QObject>
#include <QWidget>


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

// Stand-in until the view list widget is built: a plain list with the rename request of the real one.
class ViewList : public QListWidget {
    Q_OBJECT
public:
    explicit ViewList(QWidget* parent = nullptr);
signals:
    void renameRequested(const QString& uid);
};

// Stand-in until the design bar is built: the grouping-mode and next-import member combos, the title and list.
class DesignBar : public QWidget {
    Q_OBJECT
public:
    explicit DesignBar(QWidget* window);
    QComboBox* mode = nullptr;
    QComboBox* current = nullptr;
    QLabel* title = nullptr;
    QListWidget* list = nullptr;
};

// Stand-in until the brush controls are built: size slider and spin box.
class BrushControls : public QWidget {
    Q_OBJECT
public:
    explicit BrushControls(QWidget* parent = nullptr);
signals:
    void changed(int size_px);
};

// Stand-in until the colour selector is built: a combo of the background keys.
class ColorSelector : public QWidget {
    Q_OBJECT
public:
    explicit ColorSelector(QWidget* parent = nullptr);
signals:
    void changed(const QString& key);
    void sample_requested();
};

// Stand-in until the unified canvas panel is built: its hint line only.
class CanvasPanel : public QWidget {
    Q_OBJECT
public:
    explicit CanvasPanel(QWidget* parent = nullptr);
    QLabel* hint = nullptr;
signals:
    void changed();
};

// Stand-in until the export naming panel is built.
class ExportNamingPanel : public QWidget {
    Q_OBJECT
public:
    explicit ExportNamingPanel(QWidget* parent = nullptr);
};

// Stand-in until the background preview controller is built: nothing runs, so stopping has nothing to flag.
class MainPreviewController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void stop() { ++revision; }
    int revision = 0;
};

// Stand-in until the extraction review's notices are built.
struct ExtractionNotices {};

// Stand-in until the cache administration is built: a dialog that says so.
class CacheDialog : public QDialog {
    Q_OBJECT
public:
    explicit CacheDialog(QWidget* parent = nullptr);
};


}  // namespace korvex::window
