/*
 * Filters the wheel events of the whole application and takes those aimed at a combo box or spin
 * box. Such an event is re-sent to the viewport of the nearest enclosing scroll area and then
 * swallowed; without a scroll area it is just swallowed.
 */
#include "app/shell/look/input_guard.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QWheelEvent>

namespace korvex::shell {

namespace {

const char* const GUARD_NAME = "_form_wheel_guard";

}  // namespace

bool FormWheelGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Wheel)
        return false;
    QWidget* control = qobject_cast<QWidget*>(watched);
    // The editor inside an editable combo box or a spin box stands for its control.
    if (qobject_cast<QLineEdit*>(watched) != nullptr)
        control = control->parentWidget();
    // Also covers a line edit without a parent, for which control has just become null.
    if (control == nullptr || (qobject_cast<QComboBox*>(control) == nullptr &&
                               qobject_cast<QAbstractSpinBox*>(control) == nullptr))
        return false;
    // While its list is open, the combo box keeps the wheel.
    if (auto* combo = qobject_cast<QComboBox*>(control); combo != nullptr && combo->view()->isVisible())
        return false;
    QScrollArea* area = nullptr;
    for (QWidget* parent = control->parentWidget(); parent != nullptr && area == nullptr; parent = parent->parentWidget())
        area = qobject_cast<QScrollArea*>(parent);
    auto* wheel = static_cast<QWheelEvent*>(event);
    if (area != nullptr) {
        QWidget* viewport = area->viewport();
        // The copy needs a position in the viewport's own coordinates; the global position stays
        // the same.
        const QPointF position = QPointF(viewport->mapFromGlobal(wheel->globalPosition().toPoint()));
        QWheelEvent forwarded(position, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(),
                              wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                              wheel->source());
        // The copy passes through this filter again and is let through, since the viewport is
        // neither kind of control.
        QApplication::sendEvent(viewport, &forwarded);
    }
    // The control never sees the wheel, so its value never changes by it.
    event->accept();
    return true;
}

void install_wheel_guard()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || app->findChild<FormWheelGuard*>(QString::fromLatin1(GUARD_NAME), Qt::FindDirectChildrenOnly))
        return;
    // The application owns the guard, and its object name is what a second call finds.
    auto* guard = new FormWheelGuard(app);
    guard->setObjectName(QString::fromLatin1(GUARD_NAME));
    app->installEventFilter(guard);
}

}  // namespace korvex::shell
