/*
 * Checks that a window's place, size and maximized flag survive a restart and that a restored
 * window lands on a screen. The first test covers the plain geometry calculation; the others run
 * WindowStateController on a real widget and a temporary settings store, where save writes
 * main/normalGeometry and main/maximized and restore reads them. Positions are taken relative to
 * the first screen's area, so the tests do not assume that it starts at 0, 0.
 */
#include "app/shell/window_state.h"

#include "tests/shell/shell_test_support.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

namespace korvex::shell {
namespace {

using korvex::testing::TempSettings;

TEST(ConstrainedGeometryTest, FitsIntoTheAreaOfLargestOverlap)
{
    const QRect left(0, 0, 1000, 800);
    const QRect right(1000, 0, 1000, 800);
    struct Case { const char* name; QRect rect; QList<QRect> screens; QRect expected; };
    // The screen with the largest overlap wins, then the rectangle is moved inside it and shrunk
    // if it must be. At x = 900 a width of 400 covers 100 pixels on the left and 300 on the right,
    // so it moves to 1000. At x = 800 both get 200, the first screen wins and x becomes 1000 - 400
    // = 600. Without an overlap the first screen is used; without screens nothing changes.
    const Case cases[] = {
        {"no screens", QRect(-50, -50, 10, 10), {}, QRect(-50, -50, 10, 10)},
        {"inside stays", QRect(100, 100, 400, 300), {left, right}, QRect(100, 100, 400, 300)},
        {"mostly right", QRect(900, 100, 400, 300), {left, right}, QRect(1000, 100, 400, 300)},
        {"equal overlap goes first", QRect(800, 100, 400, 300), {left, right}, QRect(600, 100, 400, 300)},
        {"gone monitor", QRect(5000, 5000, 400, 300), {left, right}, QRect(600, 500, 400, 300)},
        {"too wide", QRect(200, 100, 1500, 300), {left}, QRect(0, 100, 1000, 300)},
        {"past the right edge", QRect(800, 100, 400, 300), {left}, QRect(600, 100, 400, 300)},
        {"above the top", QRect(100, -40, 400, 300), {left}, QRect(100, 0, 400, 300)},
        {"zero size", QRect(10, 10, 0, -5), {left}, QRect(10, 10, 1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(constrained_geometry(c.rect, c.screens), c.expected);
    }
}

class WindowState : public ::testing::Test {
protected:
    // value(0) gives an empty rectangle instead of failing when there is no screen.
    QRect area() const { return screen_areas().value(0); }
    TempSettings settings;
    QWidget window;
};

TEST_F(WindowState, FirstStartKeepsTheConstructorSizeFittedOnScreen)
{
    // Starts 30 pixels left of the area, so restore must shift it to the edge while keeping its
    // size and top.
    window.setGeometry(area().left() - 30, area().top() + 10, 300, 200);
    WindowStateController(&window, settings.get()).restore();
    EXPECT_EQ(window.geometry(), QRect(area().left(), area().top() + 10, 300, 200));
    EXPECT_FALSE(window.windowState().testFlag(Qt::WindowMaximized));
}

TEST_F(WindowState, StoredRectangleIsUsedFromOneHundredPixels)
{
    // 100 by 100 is the smallest stored size that is used; the next test stores a width of 99.
    const QRect stored(area().left() + 5, area().top() + 5, 100, 100);
    settings->setValue("main/normalGeometry", stored);
    settings->setValue("main/maximized", true);
    // Qt enlarges a widget to its minimum size, so the stored 100 by 100 can apply only if restore
    // lowers this minimum first.
    window.setMinimumSize(400, 300);
    WindowStateController(&window, settings.get()).restore();
    EXPECT_EQ(window.geometry(), stored);
    EXPECT_EQ(window.minimumSize(), QSize(100, 100));  // lowered, never raised
    EXPECT_TRUE(window.windowState().testFlag(Qt::WindowMaximized));
}

TEST_F(WindowState, NarrowStoredRectangleAndItsFlagAreIgnored)
{
    window.setGeometry(area().left() + 10, area().top() + 10, 300, 200);
    settings->setValue("main/normalGeometry", QRect(area().left(), area().top(), 99, 300));
    // The flag is true here to show that it counts only together with a usable rectangle.
    settings->setValue("main/maximized", true);
    WindowStateController(&window, settings.get()).restore();
    EXPECT_EQ(window.size(), QSize(300, 200));
    EXPECT_FALSE(window.windowState().testFlag(Qt::WindowMaximized));
}

TEST_F(WindowState, MaximizedFlagReadsOnlyTheFourTrueForms)
{
    settings->setValue("main/normalGeometry", QRect(area().left(), area().top(), 200, 200));
    struct Case { QVariant value; bool maximized; };
    // QVariant::toBool would also call "True", "yes" and 2 true, so restore cannot rely on it.
    for (const Case& c : {Case{true, true}, Case{1, true}, Case{QStringLiteral("true"), true},
                          Case{QStringLiteral("1"), true}, Case{QStringLiteral("True"), false},
                          Case{QStringLiteral("yes"), false}, Case{2, false}, Case{false, false}}) {
        SCOPED_TRACE(c.value.toString().toStdString());
        settings->setValue("main/maximized", c.value);
        // A new widget per case, so that no maximized state carries over from the case before.
        QWidget fresh;
        WindowStateController(&fresh, settings.get()).restore();
        EXPECT_EQ(fresh.windowState().testFlag(Qt::WindowMaximized), c.maximized);
    }
}

TEST_F(WindowState, SaveStoresTheNormalGeometryAndTheMaximizedFlag)
{
    const QRect normal(area().left() + 20, area().top() + 20, 320, 240);
    window.setGeometry(normal);
    WindowStateController controller(&window, settings.get());
    controller.save();
    EXPECT_EQ(settings->value("main/normalGeometry").toRect(), normal);
    EXPECT_FALSE(settings->value("main/maximized").toBool());
    // The state passed in decides the flag, although the window itself is not maximized.
    controller.save(Qt::WindowMaximized);
    EXPECT_TRUE(settings->value("main/maximized").toBool());
}

TEST_F(WindowState, MinimizedReopensMaximized)
{
    WindowStateController controller(&window, settings.get());
    controller.save(Qt::WindowMinimized);
    EXPECT_TRUE(settings->value("main/maximized").toBool());
    // Writes false between the two minimized cases, so the last check cannot pass on a value left
    // from the first.
    controller.save(Qt::WindowNoState);
    EXPECT_FALSE(settings->value("main/maximized").toBool());
    controller.save(Qt::WindowMinimized | Qt::WindowMaximized);
    EXPECT_TRUE(settings->value("main/maximized").toBool());
}

TEST_F(WindowState, InvalidGeometryKeepsTheStoredOneButWritesTheFlag)
{
    const QRect earlier(1, 2, 300, 300);
    settings->setValue("main/normalGeometry", earlier);
    window.setGeometry(0, 0, 0, 0);
    window.resize(0, 0);
    WindowStateController(&window, settings.get()).save(Qt::WindowMaximized);
    // The window system may refuse a zero size. The stored rectangle must survive only if the
    // geometry really is empty; the flag is checked either way.
    if (window.geometry().width() <= 0) {
        EXPECT_EQ(settings->value("main/normalGeometry").toRect(), earlier);
    }
    EXPECT_TRUE(settings->value("main/maximized").toBool());
}

TEST_F(WindowState, RoundTripThroughTheStore)
{
    const QRect normal(area().left() + 40, area().top() + 30, 500, 400);
    window.setGeometry(normal);
    WindowStateController(&window, settings.get()).save();
    QWidget next;
    // A different size beforehand, so that a match can come only from the store. The screen area
    // must have room for the saved rectangle, or restore would move or shrink it.
    next.resize(200, 200);
    WindowStateController(&next, settings.get()).restore();
    EXPECT_EQ(next.geometry(), normal);
}

}  // namespace
}  // namespace korvex::shell
