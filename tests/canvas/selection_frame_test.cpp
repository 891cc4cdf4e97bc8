// The pending frame: drawing, moving, resizing by handles and edges, the whole-pixel box, confirm and clear.
#include "app/canvas/selection_frame.h"

#include <QApplication>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace korvex::canvas::selection_frame_test {
namespace {

// A host at ten viewport pixels per image pixel, its image's top-left at the viewport's, so viewport positions
// name image points to a tenth of a pixel: (104, 55) is the image point (10.4, 5.5).
class Host : public QGraphicsView, public SelectionFrame {
public:
    // Default member initialisers run before this body, so image already holds 100 by 60 when the
    // scene rect is taken from it. Together with the scale of ten, the left and top alignment, the
    // hidden scroll bars and the missing frame, that puts image point (0, 0) at viewport (0, 0).
    Host()
    {
        setScene(new QGraphicsScene(this));
        scene()->setSceneRect(0, 0, image->width(), image->height());
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFrameShape(QFrame::NoFrame);
        // The scaled image takes 1000 by 600 viewport pixels, so it fits here without scrolling
        // and positions right of and below it still exist.
        resize(1200, 800);
        setTransform(QTransform::fromScale(10, 10));
        init_selection();
    }

    void press(QPointF at) { send(QEvent::MouseButtonPress, at, Qt::LeftButton); }
    void move(QPointF at) { send(QEvent::MouseMove, at, Qt::NoButton); }
    void release(QPointF at) { send(QEvent::MouseButtonRelease, at, Qt::NoButton); }
    // Two moves come between press and release, so a gesture has to work from where it began and
    // not from a single jump.
    void drag(QPointF from, QPointF to)
    {
        press(from);
        move((from + to) / 2);
        move(to);
        release(to);
    }

    using SelectionFrame::rect;

    QString mode = "crop";
    std::optional<QSize> image = QSize(100, 60);
    std::vector<ImageBox> regions;
    // Each report is kept in order; an empty entry means that no frame was pending at that moment.
    std::vector<std::optional<ImageBox>> changes;
    int starts_reset = 0;

protected:
    QGraphicsView* frame_view() const override { return const_cast<Host*>(this); }
    QString frame_mode() const override { return mode; }
    std::optional<QSize> frame_image_size() const override { return image; }
    // Clamping happens here, in the host, and not in the test positions. A pointer at viewport
    // (1400, 900) maps to (140, 90) and comes back as (100, 60). image must hold a value.
    QPointF point(const QMouseEvent* event) const override
    {
        const QPointF p = mapToScene(event->position().toPoint());
        return QPointF(std::clamp(p.x(), 0.0, double(image->width())), std::clamp(p.y(), 0.0, double(image->height())));
    }
    void reset_start() override { ++starts_reset; }
    void emit_region(const ImageBox& box) override { regions.push_back(box); }
    void emit_selection_changed(const std::optional<ImageBox>& box) override { changes.push_back(box); }

private:
    // Calls the frame handlers directly, without Qt's event delivery, so neither visibility nor
    // the enabled state of the widget filters what the handlers receive.
    void send(QEvent::Type type, QPointF at, Qt::MouseButton button)
    {
        // Qt leaves the released button out of the held buttons, so a release reports none. A move
        // reports the left button as held, even in the hover test, where no gesture runs.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, at, mapToGlobal(at), button, type == QEvent::MouseMove ? Qt::LeftButton : held,
                          Qt::NoModifier);
        if (type == QEvent::MouseButtonPress)
            frame_press(&event);
        else if (type == QEvent::MouseMove)
            frame_move(&event);
        else
            frame_release(&event);
    }
};

// Converts image coordinates to viewport positions. Tenths of an image pixel survive, because
// point() rounds to whole viewport pixels: 10.4 becomes 104.
QPointF at(double x, double y)
{
    return QPointF(x * 10, y * 10);
}

// Boxes round outward to whole pixels: 10.4 and 5.5 go down to 10 and 5, while 20.2 and 9.6 go up
// to 21 and 10. A side needs at least four pixels, so the row from 10 to 13 leaves no frame
// although it is 20 high.
TEST(SelectionFrame, DrawnFramesBecomeWholePixelBoxes)
{
    struct Row { const char* name; QPointF from, to; std::optional<ImageBox> box; };
    const Row rows[] = {
        {"grows_outward", at(10.4, 5.5), at(20.2, 9.6), ImageBox{10, 5, 21, 10}},
        {"exactly_four", at(10, 10), at(14, 14), ImageBox{10, 10, 14, 14}},
        {"three_wide_dropped", at(10, 10), at(13, 30), std::nullopt},
        {"drawn_backwards", at(30, 40), at(20, 20), ImageBox{20, 20, 30, 40}},
        {"clipped_at_border", at(90, 50), at(140, 90), ImageBox{90, 50, 100, 60}},
        {"started_off_the_image", at(-20, -20), at(10, 10), ImageBox{0, 0, 10, 10}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Host host;
        host.drag(row.from, row.to);
        EXPECT_EQ(host.selection_box(), row.box);
        // The last report must agree with the final state, also when the frame was dropped and the
        // report is empty.
        EXPECT_EQ(host.changes.back(), row.box);
        EXPECT_EQ(host.rect != nullptr, row.box.has_value());
        EXPECT_TRUE(host._selection_drag.isEmpty());
    }
}

TEST(SelectionFrame, AClickLeavesNoFrame)
{
    Host host;
    host.press(at(30, 30));
    host.release(at(30, 30));
    EXPECT_EQ(host.rect, nullptr);
    // Clearing the old frame, the press itself, and the removal at the release.
    EXPECT_EQ(host.changes, (std::vector<std::optional<ImageBox>>{std::nullopt, std::nullopt, std::nullopt}));
}

// A move keeps the size of 20 by 20 and shifts the box back inside the image, while a resize stops
// the dragged side four pixels from the opposite one: west stops at 40 - 4 = 36, south-east at 20
// + 4 = 24. The grabs at 28 and 26 lie off the middle of their sides.
TEST(SelectionFrame, MovingAndResizingStopAtTheBorderAndTheMinimumSide)
{
    struct Row { const char* name; QPointF grab, to; ImageBox box; };
    // The frame starts at (20, 20, 40, 40).
    const Row rows[] = {
        {"move_against_right_border", at(30, 30), at(200, 30), ImageBox{80, 20, 100, 40}},
        {"move_up_left_beyond", at(30, 30), at(-50, -50), ImageBox{0, 0, 20, 20}},
        {"west_past_east", at(20, 30), at(90, 30), ImageBox{36, 20, 40, 40}},
        {"south_east_up_left", at(40, 40), at(0, 0), ImageBox{20, 20, 24, 24}},
        {"north_edge_up", at(28, 20), at(28, 5), ImageBox{20, 5, 40, 40}},
        {"east_edge_out", at(40, 26), at(120, 26), ImageBox{20, 20, 100, 40}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Host host;
        host.drag(at(20, 20), at(40, 40));
        // The first drag draws the frame; this one starts on it, so the press has to pick moving
        // or resizing from what it hits.
        host.drag(row.grab, row.to);
        EXPECT_EQ(host.selection_box(), row.box);
    }
}

// (206, 205) is close to both the top and the left edge, and the corner wins. (250, 206) lies six
// pixels inside the frame and still counts as the top edge.
TEST(SelectionFrame, HitTestPrefersCornersAndKeepsNarrowFramesResizable)
{
    Host host;
    host.drag(at(20, 20), at(40, 40));  // viewport (200, 200) to (400, 400)
    struct Row { QPointF pos; const char* hit; };
    for (const Row& row : {Row{{206, 205}, "nw"}, Row{{300, 196}, "n"}, Row{{404, 300}, "e"}, Row{{300, 300}, "move"},
                           Row{{250, 206}, "n"}, Row{{205, 250}, "w"}, Row{{500, 500}, ""}})
        EXPECT_EQ(host.frame_hit(row.pos), row.hit) << row.pos.x() << "," << row.pos.y();

    // A frame 10 viewport pixels wide: inside, away from the handles, is an edge, never "move".
    host.setTransform(QTransform::fromScale(0.5, 10));  // x 10..20, y 200..400 in viewport pixels
    EXPECT_EQ(host.frame_hit(QPointF(11, 250)), "w");
    // Here the east edge is nearer, four pixels against six, yet west wins. At 19 the west edge is
    // nine pixels away and east answers.
    EXPECT_EQ(host.frame_hit(QPointF(16, 250)), "w");
    EXPECT_EQ(host.frame_hit(QPointF(19, 250)), "e");
}

TEST(SelectionFrame, ConfirmReportsThePendingBoxOnlyWhenItMay)
{
    Host host;
    EXPECT_FALSE(host.confirm_selection());  // no frame
    host.drag(at(20, 20), at(40, 40));
    EXPECT_TRUE(host.confirm_selection());
    EXPECT_EQ(host.regions, (std::vector<ImageBox>{{20, 20, 40, 40}}));
    EXPECT_NE(host.rect, nullptr) << "confirming keeps the frame";

    // A running gesture blocks confirming, because the box may still change. The release at the
    // same point ends it with the frame unmoved.
    host.press(at(30, 30));  // a move gesture runs
    EXPECT_FALSE(host.confirm_selection());
    host.release(at(30, 30));
    host.setEnabled(false);
    EXPECT_FALSE(host.confirm_selection());
    host.setEnabled(true);
    host.mode = "erase";
    EXPECT_FALSE(host.confirm_selection());
    // None of the refused calls added a region; the single entry is from the one confirm that
    // succeeded.
    EXPECT_EQ(host.regions.size(), 1u);
}

TEST(SelectionFrame, AClearedSceneMidDragEndsTheGestureCleanly)
{
    Host host;
    host.press(at(10, 10));
    host.move(at(30, 30));
    ASSERT_NE(host.rect, nullptr);
    // Clearing a scene deletes its items, the frame's rectangle among them. The pointer and the
    // gesture state must go with it, or the next move would touch a deleted item.
    host.scene()->clear();
    EXPECT_EQ(host.rect, nullptr);
    EXPECT_TRUE(host._selection_drag.isEmpty());
    host.move(at(40, 40));
    host.release(at(40, 40));
    EXPECT_EQ(host.selection_box(), std::nullopt);
    // Clearing with no frame left must be harmless, and the drag after it shows that a new frame
    // can be drawn in the same scene.
    host.clear_selection();
    host.drag(at(10, 10), at(20, 20));
    EXPECT_EQ(host.selection_box(), (ImageBox{10, 10, 20, 20}));
}

// The positions are viewport pixels, not image points: the frame from 20 to 40 spans 200 to 400.
// Opposite kinds of corner get opposite diagonals, and a point off the frame gets the drawing
// cross.
TEST(SelectionFrame, HoverSetsTheCursorOfWhatLiesUnderThePointer)
{
    Host host;
    host.drag(at(20, 20), at(40, 40));
    struct Row { QPointF pos; Qt::CursorShape shape; };
    for (const Row& row : {Row{{200, 200}, Qt::SizeFDiagCursor}, Row{{400, 200}, Qt::SizeBDiagCursor},
                           Row{{300, 200}, Qt::SizeVerCursor}, Row{{200, 300}, Qt::SizeHorCursor},
                           Row{{300, 300}, Qt::SizeAllCursor}, Row{{600, 600}, Qt::CrossCursor}}) {
        host.move(row.pos);
        EXPECT_EQ(host.cursor().shape(), row.shape) << row.pos.x() << "," << row.pos.y();
    }
}

}  // namespace
}  // namespace korvex::canvas::selection_frame_test
