/*
 * Drives the aspect correction dialog and its canvas with real mouse and key events, and checks
 * the factors that come out. The canvas holds a box in source pixel coordinates; its size relative
 * to the base rectangle gives the two factors. Dragging a handle sends changing while the pointer
 * moves and committed at the release, upon which the dialog adds the pair to its history and
 * updates spin boxes, texts and buttons. Canvas tests must show and fit the view before they drag,
 * since scene points are turned into viewport pixels.
 */
#include "app/corrections/aspect_ui.h"

#include "app/corrections/aspect.h"
#include "app/model/project.h"
#include "app/model/view_pixels.h"
#include "app/model/working_pair.h"

#include "tests/corrections/dialog_input.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QGraphicsPixmapItem>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace korvex::corrections {
namespace {

using korvex::testing::enter;
using korvex::testing::settle;

namespace fs = std::filesystem;

cv::Mat photo() { return model::read_image(testing::fixtures_dir() / "photos" / "Landscape_1.jpg").first; }


// Drags from a scene point to another with real pointer events on the viewport.
void drag(AspectCanvas& canvas, QPointF from, QPointF to)
{
    QWidget* port = canvas.viewport();
    // Both ends are fixed in viewport pixels before the press, so a view that shifts during the
    // drag does not move the target. Rounding to whole pixels is why dragged factors are compared
    // with a tolerance.
    const QPoint a = canvas.mapFromScene(from);
    const QPoint b = canvas.mapFromScene(to);
    QTest::mouseMove(port, a);
    QTest::mousePress(port, Qt::LeftButton, Qt::NoModifier, a);
    QTest::mouseMove(port, (a + b) / 2);
    QTest::mouseMove(port, b);
    QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, b);
}

// The preview fits within 1400 by 1000 and is never enlarged. 4000 by 3000 is bound by its height,
// a factor of 1/3, giving 1333 by 1000; 2800 by 1000 is bound by its width. For 30000 by 2 the
// height would be about 0.09, and a side keeps at least one pixel.
TEST(AspectPreview, ShrinksToFitAndKeepsTheRatio)
{
    struct Case {
        cv::Size source;
        cv::Size preview;
    };
    for (const Case& c : {Case{{4000, 3000}, {1333, 1000}}, Case{{1200, 900}, {1200, 900}},
                          Case{{2800, 1000}, {1400, 500}}, Case{{30000, 2}, {1400, 1}}})
        EXPECT_EQ(preview_size_for(c.source), c.preview) << c.source;

    AspectCanvas canvas(cv::Mat(3000, 4000, CV_8UC4, cv::Scalar(1, 2, 3, 255)));
    EXPECT_EQ(canvas.preview_size, cv::Size(1333, 1000));
    // The smaller preview is scaled back up in the scene, so handles and boxes work in source
    // pixels whatever the preview size.
    EXPECT_EQ(canvas.item->sceneBoundingRect(), QRectF(0, 0, 4000, 3000));
}

TEST(AspectCanvasBox, FactorsKeepTheCornerAndFitFramesBoth)
{
    AspectCanvas canvas(cv::Mat(800, 1000, CV_8UC4, cv::Scalar(1, 2, 3, 255)));
    EXPECT_EQ(canvas.factors(), std::make_pair(1.0, 1.0));
    QSignalSpy changing(&canvas, &AspectCanvas::changing);
    canvas.set_factors(2, 0.5);
    EXPECT_EQ(canvas.box, QRectF(0, 0, 2000, 400));
    ASSERT_EQ(changing.size(), 1);
    EXPECT_EQ(changing[0][0].toDouble(), 2.0);
    EXPECT_EQ(changing[0][1].toDouble(), 0.5);
    canvas.fit();
    // The frame covers both the box, 2000 by 400, and the base, 1000 by 800, together 2000 by 800,
    // with a margin of 320 on each side. The original therefore stays in view when the box is
    // flatter than it.
    EXPECT_EQ(canvas.scene()->sceneRect(), QRectF(-320, -320, 2640, 1440));
    canvas.set_box(QRectF(50, 60, 1000, 800));
    canvas.set_factors(1.5, 1);
    // The factors apply to the base size, and the box keeps its own top-left corner instead of
    // returning to the origin.
    EXPECT_EQ(canvas.box, QRectF(50, 60, 1500, 800));
    canvas.compare = true;
    // Setting the field directly does not redraw, so the picture is refreshed by hand; in compare
    // mode it lies on the base, not on the box.
    canvas.update_image();
    EXPECT_EQ(canvas.item->sceneBoundingRect(), canvas.base);
}

// The view is fitted after it has its size and is shown, because the mapping from scene to
// viewport depends on both.
struct CanvasDrag : ::testing::Test {
    AspectCanvas canvas{photo()};
    CanvasDrag()
    {
        canvas.resize(900, 700);
        canvas.show();
        settle();
        canvas.fit();
        settle();
    }
    // Handle 3 is the right edge, 5 the bottom edge, 7 the left edge, and 2 a corner.
    QPointF handle(int i) const { return canvas.handles()[std::size_t(i)]; }
};

TEST_F(CanvasDrag, RightEdgeStretchesWidthOnlyWhenUnlocked)
{
    canvas.locked = false;
    QSignalSpy committed(&canvas, &AspectCanvas::committed);
    const double w = canvas.base.width();
    // The pointer also goes 40 down, which an edge handle must ignore: the height factor stays
    // exactly 1.
    drag(canvas, handle(3), handle(3) + QPointF(w / 2, 40));
    EXPECT_EQ(committed.size(), 1);
    EXPECT_FALSE(canvas.drag);
    const auto [sx, sy] = canvas.factors();
    EXPECT_NEAR(sx, 1.5, 0.02);  // the pointer lands on whole viewport pixels
    EXPECT_EQ(sy, 1.0);
    EXPECT_EQ(canvas.box.left(), 0);
    EXPECT_EQ(canvas.box.top(), 0);
}

// The lock is on from the start. Pulling the right edge scales both sides alike, keeps the left
// edge, and shares the extra height between top and bottom: at 1.5 a height of 800 would grow by
// 200 each way.
TEST_F(CanvasDrag, LockedEdgeGrowsAboutTheCentreLine)
{
    const QRectF start = canvas.box;
    drag(canvas, handle(3), handle(3) + QPointF(start.width() / 2, 0));
    const auto [sx, sy] = canvas.factors();
    EXPECT_NEAR(sx, sy, 1e-12);
    EXPECT_NEAR(sx, 1.5, 0.02);
    EXPECT_EQ(canvas.box.left(), 0);
    EXPECT_NEAR(canvas.box.center().y(), start.center().y(), 1e-9);
}

TEST_F(CanvasDrag, ClampsWithoutFlippingAndCompareStartsNoDrag)
{
    canvas.locked = false;
    const QRectF start = canvas.box;
    // The left edge pulled past the right one: 5 % wide, the right edge fixed.
    drag(canvas, handle(7), handle(7) + QPointF(start.width() * 2, 0));
    // Pulled two widths to the right, the edge would pass its opposite one. The box stops at 5 %
    // of the width instead of turning inside out.
    EXPECT_NEAR(canvas.box.width(), 0.05 * start.width(), 1e-9);
    EXPECT_NEAR(canvas.box.right(), start.right(), 1e-9);
    // Far out to the right stops at 500 %.
    canvas.set_box(start);
    // The box is back at its starting size, so the view is framed again before the handle's
    // position is mapped for the next drag.
    canvas.fit();
    settle();
    drag(canvas, handle(3), handle(3) + QPointF(start.width() * 20, 0));
    // The pointer asks for 21 times the width. The result is the limit itself and not a pointer
    // position, hence the tight tolerance.
    EXPECT_NEAR(canvas.factors().first, 5.0, 1e-12);

    canvas.set_box(start);
    canvas.fit();
    settle();
    canvas.compare = true;
    QSignalSpy changing(&canvas, &AspectCanvas::changing);
    QSignalSpy committed(&canvas, &AspectCanvas::committed);
    // While comparing, the handles are inert: the same gesture sends neither signal and leaves the
    // plain arrow cursor.
    drag(canvas, handle(3), handle(3) + QPointF(100, 0));
    EXPECT_TRUE(changing.isEmpty());
    EXPECT_TRUE(committed.isEmpty());
    EXPECT_EQ(canvas.cursor().shape(), Qt::ArrowCursor);
}

// Without a move there is no changing signal, but the release still commits once, so whoever
// listens has to cope with a pair that did not change.
TEST_F(CanvasDrag, PressAndReleaseWithoutMoveCommitsOnceAndHoverShowsCursor)
{
    QTest::mouseMove(canvas.viewport(), canvas.mapFromScene(handle(2)));
    EXPECT_EQ(canvas.cursor().shape(), Qt::SizeBDiagCursor);
    QSignalSpy changing(&canvas, &AspectCanvas::changing);
    QSignalSpy committed(&canvas, &AspectCanvas::committed);
    const QPoint at = canvas.mapFromScene(handle(2));
    QTest::mousePress(canvas.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_TRUE(canvas.drag);
    EXPECT_EQ(canvas.drag->handle, 2);
    QTest::mouseRelease(canvas.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_TRUE(changing.isEmpty());
    EXPECT_EQ(committed.size(), 1);
    QTest::mouseMove(canvas.viewport(), canvas.mapFromScene(canvas.base.center()));
    EXPECT_EQ(canvas.cursor().shape(), Qt::ArrowCursor);
}

// The project stores the photo for the view and is removed with its work folder after each test.
struct AspectDialogTest : ::testing::Test {
    model::Project project;
    model::View view;
    AspectDialogTest()
    {
        view = model::View{.image = project.png(photo()), .source = "photo.jpg", .name = "主视图"};
    }
    ~AspectDialogTest() override { fs::remove_all(project.work); }

};

TEST_F(AspectDialogTest, StartsUnchangedAndAppliesADraggedPair)
{
    AspectDialog dialog(view);
    // The starting pair is itself the first history entry, so undo needs at least two entries to
    // be enabled.
    EXPECT_EQ(dialog.history.size(), 1u);
    EXPECT_FALSE(dialog.undo_button->isEnabled());
    EXPECT_FALSE(dialog.redo_button->isEnabled());
    EXPECT_FALSE(dialog.apply_button->isEnabled());
    EXPECT_EQ(dialog.after->text(), dialog.before->text());
    EXPECT_EQ(dialog.lock_hint->text(), "宽高同步调整。");

    dialog.show();
    settle();
    dialog.lock->click();
    EXPECT_EQ(dialog.lock_hint->text(), "未锁定，可分别调整宽度和高度。");
    AspectCanvas& canvas = *dialog.canvas;
    // With the lock off, the bottom edge goes up by a quarter of the height, so the height factor
    // comes to about 0.75 and the width is untouched.
    drag(canvas, canvas.handles()[5], canvas.handles()[5] + QPointF(0, -canvas.base.height() / 4));
    const auto [sx, sy] = dialog.factors();
    EXPECT_EQ(sx, 1.0);
    EXPECT_NEAR(sy, 0.75, 0.02);
    EXPECT_EQ(dialog.history.size(), 2u);
    // The spin box shows percent with two decimals, so it can differ from the factor by up to half
    // of the last digit.
    EXPECT_NEAR(dialog.height_spin->value(), sy * 100, 0.005);
    ASSERT_TRUE(dialog.apply_button->isEnabled());
    dialog.apply_button->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    const cv::Size source = dialog.source_size;
    // Accepting the dialog leaves the view alone; its factors are handed to apply_correction here,
    // and the height must match the same rounding of source height times factor.
    ASSERT_TRUE(apply_correction(project, view, {sx, sy}));
    EXPECT_EQ(model::working_pair(view).current.size(),
              cv::Size(source.width, int(std::nearbyint(source.height * sy))));
}

// With the lock on, a typed width scales the height by the same ratio. From 100 % and 10 %, a
// width of 40 % would take the height to 4 %, below the limit of 5 %, so the whole entry is
// refused: both boxes return to their old values and no history entry is added.
TEST_F(AspectDialogTest, SpinBoxesFollowTheLockAndRefuseOutOfRangePartners)
{
    AspectDialog dialog(view);
    dialog.show();
    settle();
    enter(dialog.width_spin, 120);
    EXPECT_NEAR(dialog.factors().first, 1.2, 1e-12);
    EXPECT_NEAR(dialog.factors().second, 1.2, 1e-12);
    EXPECT_EQ(dialog.height_spin->text(), "120.00 %");
    EXPECT_EQ(dialog.history.size(), 2u);

    dialog.canvas->set_factors(1.0, 0.1);
    // set_factors alone does not record a step, so the pair is remembered explicitly before the
    // history is copied.
    dialog.remember();
    const auto history = dialog.history;
    enter(dialog.width_spin, 40);  // would need a height of 4 %
    EXPECT_EQ(dialog.factors(), std::make_pair(1.0, 0.1));
    EXPECT_EQ(dialog.width_spin->value(), 100);
    EXPECT_EQ(dialog.height_spin->value(), 10);
    EXPECT_EQ(dialog.history, history);

    dialog.lock->setChecked(false);
    enter(dialog.width_spin, 150);
    // Unlocked, the same kind of entry leaves the partner at 0.1 and is accepted.
    EXPECT_EQ(dialog.factors(), std::make_pair(1.5, 0.1));
}

TEST_F(AspectDialogTest, HistoryUndoRedoResetAndCompare)
{
    AspectDialog dialog(view);
    dialog.lock->setChecked(false);
    for (int i = 1; i <= 30; ++i) {
        dialog.canvas->set_factors(1.0 + i / 100.0, 1.0);
        dialog.remember();
    }
    // The starting pair and 30 changes make 31 entries, and the cap of 30 drops the oldest, so the
    // front is 1.01 and the untouched pair can no longer be reached by undo.
    EXPECT_EQ(dialog.history.size(), 30u);
    EXPECT_EQ(dialog.history.front(), std::make_pair(1.01, 1.0));
    dialog.undo();
    EXPECT_EQ(dialog.factors(), std::make_pair(1.29, 1.0));
    EXPECT_TRUE(dialog.redo_button->isEnabled());
    dialog.redo();
    EXPECT_EQ(dialog.factors(), std::make_pair(1.30, 1.0));
    dialog.undo();
    dialog.canvas->set_factors(2.0, 1.0);
    dialog.remember();
    // A new entry after an undo discards the redo branch.
    EXPECT_TRUE(dialog.future.empty());
    EXPECT_FALSE(dialog.redo_button->isEnabled());

    dialog.reset_button->click();
    EXPECT_EQ(dialog.factors(), std::make_pair(1.0, 1.0));
    EXPECT_FALSE(dialog.apply_button->isEnabled());
    // Reset is a recorded step like any other, so undo brings back 2.0.
    dialog.undo_button->click();
    EXPECT_EQ(dialog.factors(), std::make_pair(2.0, 1.0));

    dialog.compare->setChecked(true);
    for (QWidget* w : std::initializer_list<QWidget*>{dialog.width_spin, dialog.height_spin, dialog.lock,
                                                       dialog.reset_button, dialog.undo_button,
                                                       dialog.redo_button, dialog.apply_button})
        EXPECT_FALSE(w->isEnabled());
    EXPECT_EQ(dialog.canvas->item->sceneBoundingRect(), dialog.canvas->base);
    // A click on a disabled button does nothing, so the dialog stays open while comparing.
    dialog.apply_button->click();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    dialog.compare->setChecked(false);
    EXPECT_TRUE(dialog.apply_button->isEnabled());
    // The undone reset is still waiting in the redo list, so switching compare on and off must not
    // lose it.
    EXPECT_TRUE(dialog.redo_button->isEnabled());
}

TEST_F(AspectDialogTest, SizeTextsAndOversizedResult)
{
    AspectDialog dialog(view);
    // The millimetres follow from 300 pixels to 25.4 mm: 1500 / 300 × 25.4 = 127.00, and 1000
    // gives 84.67.
    EXPECT_EQ(dialog.size_text({1500, 1000}), "1500 × 1000 像素\n127.00 × 84.67 mm");
    // The size is replaced by hand, so the limit can be reached without creating a picture that
    // large. A factor of 4.0 then asks for 32000 by 6000.
    dialog.source_size = {8000, 6000};
    dialog.lock->setChecked(false);
    dialog.canvas->set_factors(1.5, 1.0);
    const QString last = dialog.after->text();
    dialog.canvas->set_factors(4.0, 1.0);
    EXPECT_EQ(dialog.error->text(), "调整后图片过大，请降低比例或先裁剪图片");
    // A refused pair shows the error and leaves the previous size text standing.
    EXPECT_EQ(dialog.after->text(), last);
    EXPECT_FALSE(dialog.apply_button->isEnabled());
    // Accept is called directly, past the disabled button, and has to refuse on its own.
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}

TEST_F(AspectDialogTest, TypedValueIsTakenByApply)
{
    AspectDialog dialog(view);
    dialog.show();
    settle();
    dialog.lock->setChecked(false);
    dialog.width_spin->setFocus();
    // Selecting the old text first makes the typed digits replace it instead of joining it.
    dialog.width_spin->selectAll();
    QTest::keyClicks(dialog.width_spin, "150");
    ASSERT_FALSE(dialog.apply_button->isEnabled());  // the typed text is not committed yet
    // Accept has to take over the pending text before it checks whether the size changes;
    // otherwise it would still see 100 % and refuse.
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.factors(), std::make_pair(1.5, 1.0));
}

// KORVEX_SCREENSHOT_DIR keeps a picture of the dialog mid-correction.
TEST_F(AspectDialogTest, Grabs)
{
    AspectDialog dialog(view);
    dialog.show();
    settle();
    dialog.lock->setChecked(false);
    dialog.canvas->set_factors(1.4, 0.8);
    dialog.canvas->fit();
    settle();
    const QPixmap shot = dialog.grab();
    EXPECT_FALSE(shot.isNull());
    // The picture is written when the variable names a folder; without it the test just checks
    // that the dialog can be drawn.
    if (const QString folder = qEnvironmentVariable("KORVEX_SCREENSHOT_DIR"); !folder.isEmpty())
        shot.save(QDir(folder).filePath("aspect_dialog.png"));
}

}  // namespace
}  // namespace korvex::corrections
