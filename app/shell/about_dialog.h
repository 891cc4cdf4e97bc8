// app/shell/about_dialog.h
// The about box: logo, names, version, website and the note that images and models stay on this computer.
#pragma once

#include <QDialog>

namespace korvex::shell {

class AboutDialog : public QDialog {
public:
    explicit AboutDialog(QWidget* parent = nullptr);
};

}  // namespace korvex::shell
