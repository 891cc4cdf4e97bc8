// The repair canvas under real pointer and key events: strokes and their history, the clone sample point, colour
// picking, rectangle selections, the copy patch, the comparison view and the display scale.
#include "app/raster/repair_canvas.h"

#include <QGraphicsEllipseItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <memory>

namespace korvex::raster {
namespace {

// A 200 x 100 picture, left half dark grey, right half light, shown at zoom 2 with its corner at the viewport's.
struct Fixture {
    // The canvas is built from source and allowed; source then serves as the untouched reference
    // that later comparisons use.
    cv::Mat source;
    cv::Mat allowed;
    std::unique_ptr<RepairCanvas> canvas;

    Fixture()
    {
        // cv::Mat takes rows before columns, so 100, 200 gives a picture 200 wide and 100 high.
        // The channels are in red, green, blue, alpha order.
        source = cv::Mat(100, 200, CV_8UC4, cv::Scalar(40, 40, 40, 255));
        source(cv::Rect(100, 0, 100, 100)).setTo(cv::Scalar(220, 200, 180, 255));
        allowed = cv::Mat(100, 200, CV_8UC1, cv::Scalar(255));
        canvas = std::make_unique<RepairCanvas>(source, allowed);
        // At zoom 2 the picture covers 400 x 200 of the 600 x 400 widget, which leaves room to
        // send events beyond its right and bottom edges.
        canvas->resize(600, 400);
        canvas->show();
        canvas->navigation->zoom_to(2.0);
        canvas->navigation->keep_at({0, 0}, {0, 0});
    }
    // Whole image coordinates land on whole viewport pixels here: (30, 50) becomes (60, 100) and
    // maps back without rounding. The exact positions expected by the tests depend on this zoom
    // and corner.
    QPoint at(double x, double y) const { return canvas->mapFromScene(QPointF(x, y)); }
    QWidget* port() const { return canvas->viewport(); }
    // The events go to the viewport, because that is the widget through which a graphics view
    // receives the mouse. The modifiers go with the press and the release, since QTest::mouseMove
    // takes none.
    void drag(QPointF from, QPointF to, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mousePress(port(), Qt::LeftButton, modifiers, at(from.x(), from.y()));
        QTest::mouseMove(port(), at((from.x() + to.x()) / 2, (from.y() + to.y()) / 2));
        QTest::mouseMove(port(), at(to.x(), to.y()));
        QTest::mouseRelease(port(), Qt::LeftButton, modifiers, at(to.x(), to.y()));
    }
    void click(QPointF p, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseClick(port(), Qt::LeftButton, modifiers, at(p.x(), p.y()));
    }
    // Takes x before y and swaps them for OpenCV, whose at() wants the row first. Direct at()
    // calls in these tests are written row first.
    cv::Vec4b px(int x, int y) const { return canvas->image.at<cv::Vec4b>(y, x); }
};

TEST(RepairCanvas, PointIsClampedToTheImage)
{
    Fixture f;
    // The event is handed straight to point() and never dispatched, so no tool reacts to it. Scene
    // (-20, -20) is viewport (-40, -40).
    QMouseEvent outside(QEvent::MouseMove, QPointF(f.at(-20, -20)), QPointF(), Qt::NoButton, Qt::NoButton,
                        Qt::NoModifier);
    EXPECT_EQ(f.canvas->point(&outside), cv::Point2d(0, 0));
    QMouseEvent beyond(QEvent::MouseMove, QPointF(f.at(250, 150)), QPointF(), Qt::NoButton, Qt::NoButton,
                       Qt::NoModifier);
    // The far limit is the last pixel, not the size: 200 x 100 clamps to (199, 99), so the result
    // can index the image directly.
    EXPECT_EQ(f.canvas->point(&beyond), cv::Point2d(199, 99));
}

TEST(RepairCanvas, ColourStrokeIsOneUndoStep)
{
    Fixture f;
    f.canvas->set_mode("color");
    f.canvas->diameter = 6;
    f.canvas->color = {255, 0, 0};
    f.drag({20, 50}, {60, 50});
    // The release must end the stroke completely: neither a start point nor the stroke's snapshot
    // may remain for the next one.
    EXPECT_FALSE(f.canvas->start);
    EXPECT_EQ(f.px(40, 50), cv::Vec4b(255, 0, 0, 255));
    ASSERT_EQ(f.canvas->history.past.size(), 1u);
    EXPECT_TRUE(f.canvas->snapshot.empty());

    f.canvas->undo();
    // A maximum norm of 0 means that no channel of any pixel differs, so undo has to be exact.
    EXPECT_EQ(cv::norm(f.canvas->image, f.source, cv::NORM_INF), 0);
    f.canvas->redo();
    EXPECT_EQ(f.px(40, 50), cv::Vec4b(255, 0, 0, 255));
    EXPECT_EQ(cv::norm(f.canvas->initial, f.source, cv::NORM_INF), 0);  // the starting picture stays

    // Alt-click picks the colour from the picture and starts no stroke.
    QSignalSpy picked(f.canvas.get(), &RepairCanvas::color_picked);
    f.click({150, 20}, Qt::AltModifier);
    EXPECT_EQ(picked.count(), 1);
    EXPECT_EQ(f.canvas->color, (std::array<int, 3>{220, 200, 180}));
    EXPECT_EQ(f.canvas->history.past.size(), 1u);
}

TEST(RepairCanvas, CloneNeedsASampleAndKeepsItsOffset)
{
    Fixture f;
    f.canvas->set_mode("clone");
    QSignalSpy hints(f.canvas.get(), &RepairCanvas::hint);
    // Without a sample the whole press, move and release sequence gives a single hint and leaves
    // the history empty.
    f.drag({30, 50}, {40, 50});
    ASSERT_EQ(hints.count(), 1);
    EXPECT_EQ(hints.last().at(0).toString(), "先按住 Ctrl 并点击干净的表面取样，再涂抹LOGO。");
    EXPECT_TRUE(f.canvas->history.past.empty());

    f.click({150, 50}, Qt::ControlModifier);
    ASSERT_TRUE(f.canvas->sample);
    EXPECT_EQ(*f.canvas->sample, cv::Point(150, 50));
    // The sample alone fixes no offset; that needs the point where the first stroke begins.
    EXPECT_FALSE(f.canvas->offset);
    f.canvas->diameter = 10;
    f.drag({30, 50}, {40, 50});
    ASSERT_TRUE(f.canvas->offset);
    // The offset is sample minus press point: (150, 50) - (30, 50) = (120, 0). Pixel (35, 50) is
    // therefore read from (155, 50), in the light half.
    EXPECT_EQ(*f.canvas->offset, cv::Point(120, 0));
    EXPECT_EQ(f.px(35, 50), cv::Vec4b(220, 200, 180, 255));
    // This stroke starts 30 pixels lower. Deriving the offset again from the sample would give
    // (120, -30), so the unchanged value shows that the source moves along with the brush.
    f.drag({30, 80}, {40, 80});
    EXPECT_EQ(*f.canvas->offset, cv::Point(120, 0));
    EXPECT_EQ(f.canvas->history.past.size(), 2u);
}

TEST(RepairCanvas, RectangleSelectionAndComparisonBlock)
{
    Fixture f;
    // No mode is set first, so this also relies on a new canvas starting with rectangle selection.
    f.drag({10, 20}, {30, 40});
    EXPECT_EQ(f.canvas->selection.at<uchar>(30, 20), 255);
    EXPECT_EQ(f.canvas->selection.at<uchar>(50, 50), 0);
    EXPECT_EQ(f.canvas->guide, nullptr);

    // The selection brush paints a band of the brush's width into the selection and records no history.
    f.canvas->clear_selection();
    f.canvas->set_mode("brush");
    f.canvas->diameter = 10;
    f.drag({50, 60}, {90, 60});
    // A width of 10 reaches 5 pixels to each side of y = 60: row 63 is inside and row 70 is not.
    // The round end also reaches x = 45, 5 pixels before the start.
    EXPECT_EQ(f.canvas->selection.at<uchar>(63, 70), 255);
    EXPECT_EQ(f.canvas->selection.at<uchar>(60, 45), 255);
    EXPECT_EQ(f.canvas->selection.at<uchar>(70, 70), 0);
    EXPECT_TRUE(f.canvas->history.past.empty());
    f.canvas->set_mode("rect");
    EXPECT_GT(cv::countNonZero(f.canvas->selection), 0);  // a mode change keeps the selection

    f.canvas->clear_selection();
    // While comparing, drags must have no effect, neither selecting in rectangle mode nor painting
    // in colour mode.
    f.canvas->compare = true;
    f.canvas->refresh();
    f.drag({10, 20}, {30, 40});
    EXPECT_EQ(cv::countNonZero(f.canvas->selection), 0);
    f.canvas->set_mode("color");
    f.drag({10, 20}, {30, 40});
    EXPECT_EQ(cv::norm(f.canvas->image, f.source, cv::NORM_INF), 0);
}

TEST(RepairCanvas, CopyPatchMovesAndCommitsWithEnter)
{
    Fixture f;
    f.canvas->set_mode("copy");
    QSignalSpy hints(f.canvas.get(), &RepairCanvas::hint);
    f.drag({120, 10}, {140, 30});
    ASSERT_FALSE(f.canvas->patch.empty());
    // The far edge is exclusive: dragging from 120 to 140 copies columns 120 to 139, all from the
    // light half.
    EXPECT_EQ(f.canvas->patch.size(), cv::Size(20, 20));
    EXPECT_EQ(*f.canvas->patch_pos, cv::Point(120, 10));
    EXPECT_NE(f.canvas->patch_guide, nullptr);
    EXPECT_EQ(hints.last().at(0).toString(), "拖动蓝框覆盖LOGO，然后点击“确认覆盖”；点击“清除选区”可重新框选。");

    // Drag the patch onto the dark half; the working picture changes only on commit.
    f.drag({130, 20}, {50, 20});
    EXPECT_EQ(*f.canvas->patch_pos, cv::Point(40, 10));
    EXPECT_EQ(f.px(45, 15), cv::Vec4b(40, 40, 40, 255));
    // Until the commit the patch exists in the preview alone, so the same pixel is light here and
    // still dark in the image.
    EXPECT_EQ(f.canvas->preview_image().at<cv::Vec4b>(15, 45), cv::Vec4b(220, 200, 180, 255));
    QTest::keyClick(f.canvas.get(), Qt::Key_Enter);
    EXPECT_TRUE(f.canvas->patch.empty());
    EXPECT_EQ(f.px(45, 15), cv::Vec4b(220, 200, 180, 255));
    // Column 39 lies just left of the patch, which shows that the commit doesn't spill over its
    // edge.
    EXPECT_EQ(f.px(39, 15), cv::Vec4b(40, 40, 40, 255));
    EXPECT_EQ(f.canvas->history.past.size(), 1u);

    // Escape drops a pending patch without touching the picture.
    f.drag({120, 60}, {140, 80});
    ASSERT_FALSE(f.canvas->patch.empty());
    QTest::keyClick(f.canvas.get(), Qt::Key_Escape);
    EXPECT_TRUE(f.canvas->patch.empty());
    EXPECT_EQ(f.canvas->history.past.size(), 1u);
}

TEST(RepairCanvas, PickingCursorFollowsModifiersAndKeys)
{
    Fixture f;
    struct Row { const char* mode; Qt::KeyboardModifiers held; bool picking; Qt::CursorShape shape; };
    // Picking needs the modifier that belongs to the mode: Alt for colour, Ctrl for clone. The
    // selection brush has nothing to pick, so Alt leaves it painting.
    for (const Row& row : {Row{"color", Qt::AltModifier, true, Qt::BitmapCursor},
                           Row{"color", Qt::NoModifier, false, Qt::BitmapCursor},
                           Row{"clone", Qt::ControlModifier, true, Qt::BitmapCursor},
                           Row{"brush", Qt::AltModifier, false, Qt::BitmapCursor},
                           Row{"rect", Qt::NoModifier, false, Qt::CrossCursor},
                           Row{"copy", Qt::NoModifier, false, Qt::CrossCursor},
                           Row{"pan", Qt::NoModifier, false, Qt::OpenHandCursor}}) {
        f.canvas->set_mode(row.mode);
        f.canvas->update_tool_cursor(row.held);
        // The flag is checked as well as the shape because picking and painting both use a bitmap
        // cursor and the shape can't tell them apart.
        EXPECT_EQ(f.canvas->_cursor_picking, row.picking) << row.mode;
        EXPECT_EQ(f.canvas->cursor().shape(), row.shape) << row.mode;
    }

    // Alt pressed shows picking; its release ends it even when the release still reports Alt.
    f.canvas->set_mode("color");
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Alt, Qt::NoModifier);  // Qt reports the Alt key's press with Alt
    QApplication::sendEvent(f.canvas.get(), &press);
    EXPECT_TRUE(f.canvas->_cursor_picking);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    // QKeyEvent flips the bit of its own modifier key, so an event built with NoModifier reports
    // Alt. This guards the premise: the canvas must go by the key released, not by the modifiers.
    ASSERT_TRUE(release.modifiers().testFlag(Qt::AltModifier));
    QApplication::sendEvent(f.canvas.get(), &release);
    EXPECT_FALSE(f.canvas->_cursor_picking);

    // The sample marker measures 6 screen pixels at the zoom it was made at (2 here).
    f.canvas->set_mode("clone");
    f.click({50, 50}, Qt::ControlModifier);
    ASSERT_NE(f.canvas->marker, nullptr);
    EXPECT_NEAR(f.canvas->marker->rect().width(), 6.0, 1e-9);
}

TEST(RepairCanvas, ReplaceWithoutChangeStillClearsSelection)
{
    Fixture f;
    f.drag({10, 20}, {30, 40});
    // The spy is attached after the drag, so that the count covers replace() alone.
    QSignalSpy changed(f.canvas.get(), &RepairCanvas::changed);
    f.canvas->replace(f.source);
    EXPECT_TRUE(f.canvas->history.past.empty());
    EXPECT_EQ(cv::countNonZero(f.canvas->selection), 0);
    EXPECT_EQ(changed.count(), 1);

    // A large picture is shown shrunk, its item scaled back to image units.
    RepairCanvas big(cv::Mat(3000, 4000, CV_8UC4, cv::Scalar(1, 2, 3, 255)), cv::Mat(3000, 4000, CV_8UC1, cv::Scalar(255)));
    // The longer side is limited to 1600, and 4000 / 1600 = 2.5 is the scale that lets scene
    // coordinates remain image pixels.
    EXPECT_EQ(big.item->pixmap().width(), 1600);
    EXPECT_DOUBLE_EQ(big.item->transform().m11(), 2.5);
}

}  // namespace
}  // namespace korvex::raster
