// tests/corrections/dialog_input.h
// Real keyboard input for the correction dialogs' spin boxes.
#pragma once

#include <QApplication>
#include <QDoubleSpinBox>
#include <QTest>

namespace korvex::testing {

// Types `value` over the spin box's text and commits it with Enter.
inline void enter(QDoubleSpinBox* spin, double value)
{
    spin->setFocus();
    spin->selectAll();
    QTest::keyClicks(spin, QString::number(value));
    QTest::keyClick(spin, Qt::Key_Return);
}

inline void settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

}  // namespace korvex::testing
