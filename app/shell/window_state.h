// app/shell/window_state.h
// The main window's position, size and maximized state, kept for the user from one run to the next.
#pragma once

#include <QList>
#include <QRect>

#include <optional>

class QSettings;
class QWidget;

namespace korvex::shell {

// `rect` moved, and shrunk where it must, into the screen area it overlaps most (the first area when it overlaps
// none). An empty list returns `rect` unchanged.
QRect constrained_geometry(const QRect& rect, const QList<QRect>& screens);

// The available area of every screen less 8 px left, right and bottom and 32 px at the top, in screen order.
QList<QRect> screen_areas();

class WindowStateController {
public:
    // Without `settings` the controller makes and owns the store "Window" of the settings organisation.
    explicit WindowStateController(QWidget* window, QSettings* settings = nullptr);
    ~WindowStateController();
    WindowStateController(const WindowStateController&) = delete;
    WindowStateController& operator=(const WindowStateController&) = delete;

    // Before the first show: the stored rectangle fitted onto a present screen, maximized when it was.
    void restore();
    // On an accepted close; `exit_state` is the window state taken when the close began.
    void save(std::optional<Qt::WindowStates> exit_state = std::nullopt);

    QWidget* window = nullptr;
    QSettings* settings = nullptr;

private:
    bool m_owns_settings = false;
};

}  // namespace korvex::shell
