// app/window/stand_ins_controls.h
// Stand-ins until the brush controls and extraction reminder state are built: each keeps the interface the window uses, no more.
#pragma once

#include <QWidget>

class QComboBox;
class QLabel;

namespace korvex::window {

// Stand-in until the brush controls are built: size slider and spin box.
class BrushControls : public QWidget {
    Q_OBJECT
public:
    explicit BrushControls(QWidget* parent = nullptr);
signals:
    void changed(int size_px);
};

// Stand-in until the extraction review's notices are built.
struct ExtractionNotices {};

}  // namespace korvex::window
