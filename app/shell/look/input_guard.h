// app/shell/look/input_guard.h
// The mouse wheel over a combo box or spin box scrolls the panel that holds it instead of changing its value.
#pragma once

#include <QObject>

namespace korvex::shell {

class FormWheelGuard : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Installs the one application-wide guard; does nothing without an application or when it is installed already.
void install_wheel_guard();

}  // namespace korvex::shell
