// app/window/stand_ins_support.h
// Stand-ins until the cache administration are built: each keeps the interface the window uses, no more.
#pragma once

#include <QDialog>

class QComboBox;
class QLabel;

namespace korvex::window {

// Stand-in until the cache administration is built: a dialog that says so.
class CacheDialog : public QDialog {
    Q_OBJECT
public:
    explicit CacheDialog(QWidget* parent = nullptr);
};

}  // namespace korvex::window
