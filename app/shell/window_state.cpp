/*
 * Stores the window's normal rectangle and a maximized flag in the settings, and puts them back
 * fitted to the screens present now. Restoring distrusts what it reads: a value of the wrong type
 * or too small a size falls back to the window's current geometry and drops the flag. Saving keeps
 * the normal rectangle apart from the maximized state, so that leaving the maximized state after a
 * restart gives the user's own size again.
 */
#include "app/shell/window_state.h"

#include "app/shell/program_identity.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QVariant>
#include <QWidget>

#include <algorithm>

namespace korvex::shell {

namespace {

const QString GEOMETRY_KEY = QStringLiteral("main/normalGeometry");
const QString MAXIMIZED_KEY = QStringLiteral("main/maximized");

std::optional<QRect> valid_stored_rect(const QVariant& value)
{
    if (value.typeId() != QMetaType::QRect)
        return std::nullopt;
    const QRect rect = value.toRect();
    if (rect.width() < 100 || rect.height() < 100)
        return std::nullopt;
    return rect;
}

// Settings backends differ in the type they return for a stored bool, so numbers and text are
// accepted too. Only 1, "true" and "1" in exactly this spelling count; anything else is false.
bool reads_true(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong() == 1;
    case QMetaType::QString:
        return value.toString() == QLatin1String("true") || value.toString() == QLatin1String("1");
    default:
        return false;
    }
}

qint64 overlap(const QRect& a, const QRect& b)
{
    const QRect common = a.intersected(b);
    return common.isEmpty() ? 0 : qint64(common.width()) * common.height();
}

}  // namespace

QRect constrained_geometry(const QRect& rect, const QList<QRect>& screens)
{
    if (screens.isEmpty())
        return rect;
    const QRect* chosen = &screens.front();
    // Starting from 0 with a strict comparison keeps the first screen when nothing overlaps, and
    // the earlier one on a tie.
    qint64 best = 0;
    for (const QRect& area : screens) {
        const qint64 amount = overlap(area, rect);
        if (amount > best) {
            best = amount;
            chosen = &area;
        }
    }
    const QRect& area = *chosen;
    const int width = std::min(std::max(1, rect.width()), area.width());
    const int height = std::min(std::max(1, rect.height()), area.height());
    // QRect::right() is left + width - 1, hence the + 1. With an area from 8 to 1911 and a
    // rectangle at 1500 that is 800 wide, x becomes 1911 - 800 + 1 = 1112.
    const int x = std::min(std::max(rect.left(), area.left()), area.right() - width + 1);
    const int y = std::min(std::max(rect.top(), area.top()), area.bottom() - height + 1);
    return QRect(x, y, width, height);
}

QList<QRect> screen_areas()
{
    QList<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens())
        areas.append(screen->availableGeometry().adjusted(8, 32, -8, -8));
    return areas;
}

WindowStateController::WindowStateController(QWidget* window_, QSettings* settings_)
    : window(window_), settings(settings_)
{
    if (settings == nullptr) {
        settings = new QSettings(QString::fromLatin1(SETTINGS_ORGANIZATION), QStringLiteral("Window"));
        m_owns_settings = true;
    }
}

WindowStateController::~WindowStateController()
{
    if (m_owns_settings)
        delete settings;
}

void WindowStateController::restore()
{
    const std::optional<QRect> stored = valid_stored_rect(settings->value(GEOMETRY_KEY));
    const QRect fitted = constrained_geometry(stored.value_or(window->geometry()), screen_areas());
    const QSize minimum = window->minimumSize();
    // Must come before setGeometry: Qt enlarges a window to its minimum size, so a minimum larger
    // than the area would push it off the screen again.
    window->setMinimumSize(std::min(minimum.width(), fitted.width()), std::min(minimum.height(), fitted.height()));
    window->setGeometry(fitted);
    // A stored flag counts only beside a usable stored rectangle.
    const bool maximized = stored.has_value() && reads_true(settings->value(MAXIMIZED_KEY, false));
    window->setWindowState(maximized ? Qt::WindowMaximized : Qt::WindowNoState);
}

void WindowStateController::save(std::optional<Qt::WindowStates> exit_state)
{
    const Qt::WindowStates state = exit_state.value_or(window->windowState());
    // Minimized counts as maximized: a window closed from the task bar reopens maximized.
    const bool maximized = state.testFlag(Qt::WindowMaximized) || state.testFlag(Qt::WindowMinimized);
    // Asked of the live window, not of `exit_state`: while it is maximized or minimized,
    // geometry() is not the rectangle to come back to.
    const bool live_off_normal = window->isMaximized() || window->isMinimized();
    const QRect rect = live_off_normal ? window->normalGeometry() : window->geometry();
    // Without a usable normal rectangle the one stored earlier stays; the flag is written
    // regardless.
    if (rect.width() > 0 && rect.height() > 0)
        settings->setValue(GEOMETRY_KEY, rect);
    settings->setValue(MAXIMIZED_KEY, maximized);
    settings->sync();
}

}  // namespace korvex::shell
