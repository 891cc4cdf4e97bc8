// app/window/stand_ins_export.h
// Stand-ins until the export settings panels are built: each keeps the interface the window uses, no more.
#pragma once

#include <QWidget>

class QComboBox;
class QLabel;

namespace korvex::window {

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

}  // namespace korvex::window
