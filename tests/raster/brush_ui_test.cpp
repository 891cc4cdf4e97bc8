// The brush-size row and its shortcuts, and the round brush cursor.
#include "app/raster/brush_ui.h"

#include <QApplication>
#include <QKeyEvent>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace korvex::raster {
namespace {

TEST(BrushCursor, SizeRingAndHotSpot)
{
    struct Row { double diameter; int side; };
    // The expected sides fit the diameter capped at 200, rounded with halves going to the even
    // number, plus 4, and at least 9: 6.5 gives 6 + 4 = 10, while 7.5 gives 8 + 4 = 12.
    for (const Row& row : {Row{1, 9}, Row{5, 9}, Row{22, 26}, Row{200, 204}, Row{500, 204}, Row{2.5, 9},
                           Row{3.5, 9}, Row{6.5, 10}, Row{7.5, 12}}) {
        const QCursor cursor = brush_cursor(row.diameter);
        EXPECT_EQ(cursor.pixmap().size(), QSize(row.side, row.side)) << row.diameter;
        EXPECT_EQ(cursor.hotSpot(), QPoint(row.side / 2, row.side / 2)) << row.diameter;
    }
    // A white halo under a dark line: the ring's middle is dark, the centre clear.
    const QImage ring = brush_cursor(22).pixmap().toImage();
    EXPECT_EQ(ring.pixelColor(13, 13).alpha(), 0);
    // A 22 px ring centred in the 26 px pixmap leaves a 2 px margin, so column 2 near mid-height
    // lies on its left edge.
    const QColor edge = ring.pixelColor(2, 12);
    EXPECT_GT(edge.alpha(), 0);
}

TEST(BrushControls, SliderSpinAndSignalFollowEachOther)
{
    BrushControls controls(500);
    EXPECT_EQ(controls.value(), 200) << "clamped";
    EXPECT_EQ(controls.objectName(), "brushControls");
    std::vector<int> changes;
    QObject::connect(&controls, &BrushControls::changed, [&](int v) { changes.push_back(v); });
    controls.slider->setValue(40);
    EXPECT_EQ(controls.spin->value(), 40);
    controls.spin->setValue(41);
    EXPECT_EQ(controls.slider->value(), 41);
    controls.spin->setValue(41);
    // Each new value is reported once although two widgets move; setting 41 again adds nothing.
    EXPECT_EQ(changes, (std::vector<int>{40, 41}));
}

TEST(BrushControls, BracketKeysStepOnlyWhileVisibleAndEnabled)
{
    QWidget owner;
    // The owner is the parent and deletes the controls; showing it also makes them visible.
    auto* controls = new BrushControls(1, &owner);
    controls->install_shortcuts(&owner);
    ASSERT_EQ(controls->shortcuts.size(), 2u);
    std::vector<int> changes;
    QObject::connect(controls, &BrushControls::changed, [&](int v) { changes.push_back(v); });
    // Emitting the signal directly needs no keyboard focus and bypasses the shortcut's own enabled
    // state, so the connected code itself has to ignore presses while hidden or disabled.
    auto press = [&](int which) { emit controls->shortcuts[std::size_t(which)]->activated(); };

    press(0);  // hidden: nothing
    owner.show();
    press(0);  // "[" at 1 stays at 1
    press(1);
    press(1);
    controls->setEnabled(false);
    press(1);
    controls->setEnabled(true);
    controls->spin->setValue(200);
    press(1);  // "]" at 200 stays
    // The 200 comes from the spin box; the hidden, disabled and end-of-range presses leave no
    // entry.
    EXPECT_EQ(changes, (std::vector<int>{2, 3, 200}));
    EXPECT_EQ(controls->shortcuts[0]->key(), QKeySequence("["));
}

}  // namespace
}  // namespace korvex::raster
