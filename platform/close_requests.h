// platform/close_requests.h
// The window manager's close requests (the × of a title bar) for a window that a modal dialog blocks. Qt drops
// those before any widget sees them; the filter hands each on as a close of the window, so the window's own close
// rule answers it.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QPointer>

#include <cstdint>

class QWidget;

namespace korvex::platform {

// An X11 close request is a client message of type WM_PROTOCOLS whose first word is WM_DELETE_WINDOW.
struct CloseAtoms {
    std::uint32_t protocols = 0;
    std::uint32_t delete_window = 0;
};

// The two atoms on the application's X11 display; zeros, which match no request, without one.
CloseAtoms x11_close_atoms();

// Whether a modal window is up: a dialog widget, or a window that is no widget at all. The window's close rule
// refuses a close then, and the filter below hands requests on exactly then: both ask this one question.
bool modal_window_up();

class BlockedCloseFilter : public QAbstractNativeEventFilter {
public:
    // Watches the application's native events for requests to close `window` (a top-level widget) until destroyed.
    explicit BlockedCloseFilter(QWidget* window, CloseAtoms atoms = x11_close_atoms());
    ~BlockedCloseFilter() override;
    BlockedCloseFilter(const BlockedCloseFilter&) = delete;
    BlockedCloseFilter& operator=(const BlockedCloseFilter&) = delete;

    // Takes a request for the window while a modal window is up and closes the window from the event loop;
    // everything else goes on to Qt.
    bool nativeEventFilter(const QByteArray& event_type, void* message, qintptr* result) override;

private:
    QPointer<QWidget> m_window;
    CloseAtoms m_atoms;
};

}  // namespace korvex::platform
