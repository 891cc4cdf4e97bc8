// app/window/stand_ins_settings.h
// Stand-ins until the colour selector are built: each keeps the interface the window uses, no more.
#pragma once

#include <QWidget>

class QComboBox;
class QLabel;

namespace korvex::window {

// Stand-in until the colour selector is built: a combo of the background keys.
class ColorSelector : public QWidget {
    Q_OBJECT
public:
    explicit ColorSelector(QWidget* parent = nullptr);
signals:
    void changed(const QString& key);
    void sample_requested();
};

}  // namespace korvex::window
