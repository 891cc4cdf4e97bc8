/*
 * Wraps Qt's event delivery in a catch-all, so a failing handler ends only its own event.
 */
#include "app/shell/guarded_application.h"

#include "app/shell/diagnostic_hooks.h"
#include "platform/guard.h"

namespace korvex::shell {

bool GuardedApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        report_unhandled(std::current_exception(), UNHANDLED_CONTEXT);
        // Reports the event as not handled.
        return false;
    }
}

}  // namespace korvex::shell
