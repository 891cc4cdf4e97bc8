// app/raster/brush_ui.h
// The brush-size row shared by the raster brushes, with its "[" / "]" shortcuts, and the round brush cursor.
#pragma once

#include <QCursor>
#include <QWidget>

#include <vector>

class QShortcut;
class QSlider;
class QSpinBox;
class QLabel;

namespace korvex::raster {

class BrushControls : public QWidget {
    Q_OBJECT
public:
    static constexpr int MINIMUM = 1;
    static constexpr int MAXIMUM = 200;

    explicit BrushControls(int value = 22, QWidget* parent = nullptr);
    // "[" and "]" on `owner`'s window step the size by one while these controls are visible and enabled.
    void install_shortcuts(QWidget* owner);
    int value() const;

    QSlider* slider = nullptr;
    QSpinBox* spin = nullptr;
    QLabel* hint = nullptr;
    std::vector<QShortcut*> shortcuts;

signals:
    void changed(int size_px);
};

// A ring of `diameter` screen pixels (white halo under a dark line), in a square of 9 to 204 pixels, hot spot at
// its centre. It does not follow the zoom.
QCursor brush_cursor(double diameter);

}  // namespace korvex::raster
