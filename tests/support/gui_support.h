// tests/support/gui_support.h
// Waiting for the event loop and answering modal dialogs in offscreen window tests.
#pragma once

#include "tests/support/hang_guard.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QTimer>

#include <functional>
#include <ostream>

// Failed comparisons of texts print the text itself.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace korvex::testing {

// Runs the event loop until `ready` holds or `limit_ms` have passed; answers whether it holds.
inline bool wait_until(const std::function<bool()>& ready, int limit_ms = HANG_MS)
{
    QElapsedTimer clock;
    clock.start();
    while (!ready() && clock.elapsed() < limit_ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return ready();
}

// Runs `act` on the next modal widget of type T once one is open. Gives up after `tries` polls 10 ms apart, so a
// box that never came cannot be answered in a later test.
template <class T>
void on_next_modal(std::function<void(T*)> act, int tries = 2000)
{
    QTimer::singleShot(10, [act, tries] {
        if (auto* widget = qobject_cast<T*>(QApplication::activeModalWidget()))
            act(widget);
        else if (tries > 0)
            on_next_modal<T>(act, tries - 1);
    });
}

// Answers the next message box with its first button and records "title|text".
inline void answer_next_box(QString* seen)
{
    on_next_modal<QMessageBox>([seen](QMessageBox* box) {
        *seen = box->windowTitle() + "|" + box->text();
        box->buttons().first()->click();
    });
}

}  // namespace korvex::testing
