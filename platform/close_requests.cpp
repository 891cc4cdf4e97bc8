/*
 * Recognises a window manager's close request among the raw xcb events and turns it into
 * QWidget::close() when a modal window is up. The atoms are looked up once, when the filter is
 * built, and each native event is then compared with them and with the window's X11 id. Events
 * that do not match, and requests made while no modal window is up, are left to Qt by returning
 * false.
 */
#include "platform/close_requests.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <string_view>

namespace korvex::platform {

CloseAtoms x11_close_atoms()
{
    // The X11 interface is null when Qt runs on another platform such as Wayland, and qGuiApp is
    // null before the application exists; both lead to zero atoms.
    auto* x11 = qGuiApp == nullptr ? nullptr : qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 == nullptr ? nullptr : x11->connection();
    if (connection == nullptr)
        return {};
    const auto atom = [connection](std::string_view name) -> std::uint32_t {
        // The 1 asks for an existing atom without creating one, so an unknown name yields 0. The
        // reply is allocated by xcb and must be freed here; freeing null is harmless.
        const xcb_intern_atom_cookie_t cookie =
            xcb_intern_atom(connection, 1, std::uint16_t(name.size()), name.data());
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
        const std::uint32_t value = reply == nullptr ? 0 : reply->atom;
        std::free(reply);
        return value;
    };
    return {atom("WM_PROTOCOLS"), atom("WM_DELETE_WINDOW")};
}

bool modal_window_up()
{
    return QGuiApplication::modalWindow() != nullptr;
}

BlockedCloseFilter::BlockedCloseFilter(QWidget* window, CloseAtoms atoms) : m_window(window), m_atoms(atoms)
{
    // The application must already exist. It does not take ownership of the filter, so the
    // destructor has to take it out again, unless the application has gone first.
    QCoreApplication::instance()->installNativeEventFilter(this);
}

BlockedCloseFilter::~BlockedCloseFilter()
{
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool BlockedCloseFilter::nativeEventFilter(const QByteArray& event_type, void* message, qintptr*)
{
    // m_window is a QPointer and turns null when the widget is destroyed; zero atoms switch the
    // filter off.
    if (event_type != "xcb_generic_event_t" || m_window == nullptr || m_atoms.protocols == 0)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event sent by another client, as these requests are: 161 & 0x7f = 33,
    // which is XCB_CLIENT_MESSAGE.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    // Format 32 is what makes data32 the valid view of the payload, so it is tested first.
    // internalWinId() reads the id without creating a native window, which winId() could do.
    const auto* request = static_cast<const xcb_client_message_event_t*>(message);
    if (request->format != 32 || request->type != m_atoms.protocols ||
        request->data.data32[0] != m_atoms.delete_window || WId(request->window) != m_window->internalWinId())
        return false;
    // Without a modal window Qt delivers the request itself.
    if (!modal_window_up())
        return false;
    // Not from inside the native dispatch: the window's answer may be a box with a loop of its own.
    QTimer::singleShot(0, m_window, [window = m_window] {
        // The widget may be destroyed between posting and running this; the captured QPointer is
        // null then.
        if (window != nullptr)
            window->close();
    });
    // True ends the handling of this event, so Qt does not see the request as well.
    return true;
}

}  // namespace korvex::platform
