// app/shell/guarded_application.h
// The GUI process's QApplication: an error that escapes an event handler or a slot goes to the unhandled-error
// handler (log and box) instead of unwinding through Qt, and event processing goes on.
#pragma once

#include <QApplication>

namespace korvex::shell {

class GuardedApplication : public QApplication {
public:
    GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace korvex::shell
