/*
 * Checks an application-wide event filter that keeps the mouse wheel from changing combo boxes and
 * spin boxes and scrolls the surrounding panel instead. The tests build small widget trees and
 * send them synthetic wheel events through QApplication, so the filter sees each event before its
 * target does, or they call the filter directly to read its verdict. The filter belongs to the
 * application and stays from one test to the next, so installing it again must be harmless.
 */
#include "app/shell/look/input_guard.h"

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace korvex::shell {
namespace {

// One notch is 120 units, and the default of -1 scrolls down. The global position gets a fraction
// so that it differs from a whole pixel, as real pointer positions can.
QWheelEvent wheel_at(QWidget* widget, QPoint local, int steps = -1)
{
    const QPointF global = QPointF(widget->mapToGlobal(local)) + QPointF(0.3, 0.4);
    return QWheelEvent(QPointF(local), global, QPoint(), QPoint(0, 120 * steps), Qt::NoButton, Qt::NoModifier,
                       Qt::NoScrollPhase, false);
}

class WheelGuard : public ::testing::Test {
protected:
    void SetUp() override
    {
        install_wheel_guard();
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        combo = new QComboBox;
        for (int i = 0; i < 5; ++i)
            combo->addItem(QString::number(i));
        // A value in the middle of the list can move both ways, so a wheel step in either
        // direction would show.
        combo->setCurrentIndex(2);
        spin = new QSpinBox;
        spin->setValue(5);
        layout->addWidget(combo);
        layout->addWidget(spin);
        // The page becomes far taller than the 200-pixel area, which gives the scroll bar a range
        // to move in.
        layout->addSpacing(2000);
        // The scroll area takes ownership of the page, and with it of the controls in the layout.
        // The layout is filled first, so that the page has its full size when it is handed over.
        area.setWidget(page);
        area.resize(300, 200);
        area.show();
    }
    QScrollArea area;
    QComboBox* combo = nullptr;
    QSpinBox* spin = nullptr;
};

TEST_F(WheelGuard, WheelOverControlsScrollsThePanelAndKeepsTheValues)
{
    QWheelEvent over_combo = wheel_at(combo, QPoint(5, 5));
    QApplication::sendEvent(combo, &over_combo);
    EXPECT_EQ(combo->currentIndex(), 2);
    const int scrolled = area.verticalScrollBar()->value();
    EXPECT_GT(scrolled, 0);
    // A spin box contains its own line edit, and the wheel usually lands on that. The filter has
    // to recognise the inner editor as part of the spin box.
    QLineEdit* editor = spin->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    QWheelEvent over_editor = wheel_at(editor, QPoint(2, 2));
    QApplication::sendEvent(editor, &over_editor);
    EXPECT_EQ(spin->value(), 5);
    EXPECT_GT(area.verticalScrollBar()->value(), scrolled);
}

TEST_F(WheelGuard, ForwardedEventCarriesTheIncomingFields)
{
    // Watches the viewport and copies the fields, because the event exists only during delivery.
    // Returning false lets the scrolling go on.
    struct Catcher : QObject {
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Wheel) {
                auto* wheel = static_cast<QWheelEvent*>(event);
                position = wheel->position();
                global = wheel->globalPosition();
                delta = wheel->angleDelta();
                modifiers = wheel->modifiers();
            }
            return false;
        }
        QPointF position, global;
        QPoint delta;
        Qt::KeyboardModifiers modifiers;
    } catcher;
    area.viewport()->installEventFilter(&catcher);
    const QPointF global = QPointF(combo->mapToGlobal(QPoint(3, 3))) + QPointF(0.3, 0.4);
    QWheelEvent event(QPointF(3, 3), global, QPoint(), QPoint(0, -240), Qt::NoButton, Qt::ShiftModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(combo, &event);
    EXPECT_EQ(catcher.global, global);
    // The position is worked out anew for the viewport from the rounded global point: (100.3,
    // 50.4) is mapped as (100, 50), while the global position itself keeps its fraction.
    EXPECT_EQ(catcher.position, QPointF(area.viewport()->mapFromGlobal(global.toPoint())));
    EXPECT_EQ(catcher.delta, QPoint(0, -240));
    EXPECT_EQ(catcher.modifiers, Qt::ShiftModifier);
}

TEST(WheelGuardAlone, ConsumedWithoutAPanelAndListViewsAreNoPanel)
{
    install_wheel_guard();
    QWidget dialog;
    auto* spin = new QSpinBox(&dialog);
    spin->setValue(5);
    dialog.show();
    // One step up would raise the spin box to 6. There is no panel to scroll here, yet the event
    // must still be swallowed.
    QWheelEvent event = wheel_at(spin, QPoint(3, 3), 1);
    QApplication::sendEvent(spin, &event);
    EXPECT_EQ(spin->value(), 5);

    // A list view scrolls too but does not count as a panel. Its 50 rows give it room to move, so
    // a scroll bar still at 0 shows that nothing was forwarded to it.
    QListWidget list;
    for (int i = 0; i < 50; ++i)
        list.addItem(QString::number(i));
    auto* combo = new QComboBox;
    combo->addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    combo->setCurrentIndex(1);
    list.setItemWidget(list.item(0), combo);
    list.show();
    QWheelEvent in_list = wheel_at(combo, QPoint(2, 2));
    QApplication::sendEvent(combo, &in_list);
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(list.verticalScrollBar()->value(), 0);
}

TEST(WheelGuardAlone, OtherWidgetsEventsAndOpenListsPass)
{
    install_wheel_guard();
    QObject* guard = QCoreApplication::instance()->findChild<FormWheelGuard*>();
    ASSERT_NE(guard, nullptr);
    QLineEdit plain;
    QWheelEvent on_plain = wheel_at(&plain, QPoint(1, 1));
    // False means that the filter lets the event through to its receiver.
    EXPECT_FALSE(guard->eventFilter(&plain, &on_plain));
    QComboBox combo;
    QEvent click(QEvent::MouseButtonPress);
    EXPECT_FALSE(guard->eventFilter(&combo, &click));
    combo.addItems({QStringLiteral("a"), QStringLiteral("b")});
    combo.show();
    // With its list open, the combo box needs the wheel to scroll the choices, so the filter must
    // step aside.
    combo.showPopup();
    QWheelEvent on_open = wheel_at(&combo, QPoint(1, 1));
    EXPECT_FALSE(guard->eventFilter(&combo, &on_open));
    combo.hidePopup();
    install_wheel_guard();
    EXPECT_EQ(QCoreApplication::instance()->findChildren<FormWheelGuard*>().size(), 1);
}

}  // namespace
}  // namespace korvex::shell
