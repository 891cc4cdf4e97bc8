// The pen canvas with real pointer and key events on a piece of a camera photo: drawing and closing rings,
// pick distances on screen, inserting on edges, node drags, and drags whose node goes away before the release
// (a delete, a right press, replaced rings, a tool change), which must end the drag rather than touch a stale index.
#include "app/raster/pen_ui.h"

#include "app/model/image_codec.h"
#include "tests/support/test_support.h"

#include <QGraphicsEllipseItem>
#include <QGraphicsLineItem>
#include <QGraphicsPolygonItem>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace korvex::raster {
namespace {

cv::Mat photo()
{
    return model::read_rgba(testing::fixtures_dir() / "photos" / "Landscape_1.jpg")(cv::Rect(600, 300, 300, 200)).clone();
}

// A pen canvas at exactly `scale`, the scene origin at viewport (50, 50): scene (x, y) is pixel (50 + x, 50 + y).
struct Pen {
    PenCanvas canvas{photo()};
    QSignalSpy edited{&canvas, &PenCanvas::edited};
    QSignalSpy previews{&canvas, &PenCanvas::preview_changed};

    explicit Pen(double scale = 1.0)
    {
        canvas.resize(600, 400);
        canvas.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&canvas));
        canvas.setTransform(QTransform::fromScale(scale, scale));
        canvas.navigation->room();
        canvas.navigation->keep_at({0, 0}, {50, 50});
        canvas.navigation->notify();
    }
    QWidget* port() { return canvas.viewport(); }
    QPoint at(QPointF scene) { return canvas.mapFromScene(scene); }
    void click(QPointF scene, Qt::MouseButton button = Qt::LeftButton) { QTest::mouseClick(port(), button, {}, at(scene)); }
    void press(QPointF scene, Qt::MouseButton button = Qt::LeftButton) { QTest::mousePress(port(), button, {}, at(scene)); }
    void move(QPointF scene) { QTest::mouseMove(port(), at(scene)); }
    void release(QPointF scene) { QTest::mouseRelease(port(), Qt::LeftButton, {}, at(scene)); }
    bool key(int code)
    {
        QKeyEvent event(QEvent::KeyPress, code, Qt::NoModifier);
        event.setAccepted(false);
        QApplication::sendEvent(&canvas, &event);
        return event.isAccepted();
    }
    void closed_square()
    {
        canvas.set_rings({PenRing{{{50, 50}, {150, 50}, {150, 150}, {50, 150}}, true, 0}});
        canvas.draw_guides();
        edited.clear();
        previews.clear();
    }
    const std::vector<cv::Point2d>& points(int k = 0) { return canvas.rings.at(std::size_t(k)).points; }
};

TEST(PenCanvas, DrawsAndClosesARingWithClicks)
{
    Pen pen;
    pen.click({20, 20});
    pen.click({120, 20});
    ASSERT_EQ(pen.points().size(), 2u);
    // Two points: a click on the first one adds a third at the pointer instead of closing.
    pen.click({20, 20});
    EXPECT_EQ(pen.points().size(), 3u);
    EXPECT_FALSE(pen.canvas.rings[0].closed);
    EXPECT_EQ(pen.edited.count(), 2);  // the click on a node does not report
    pen.click({100, 120});
    pen.click({21, 21});  // within reach of the first point: closes, adds nothing
    EXPECT_TRUE(pen.canvas.rings[0].closed);
    EXPECT_EQ(pen.points().size(), 4u);
    EXPECT_EQ(pen.points()[3], cv::Point2d(100, 120));
    EXPECT_EQ(pen.edited.count(), 4);
    EXPECT_EQ(pen.canvas.rings[0].depth, 0);

    // All rings closed: a click far from nodes and edges changes nothing but still reports.
    pen.click({250, 180});
    EXPECT_EQ(pen.canvas.rings.size(), 1u);
    EXPECT_EQ(pen.edited.count(), 5);
    // Other buttons than left and right do nothing at all.
    pen.click({20, 20}, Qt::BackButton);
    EXPECT_EQ(pen.edited.count(), 5);
}

TEST(PenCanvas, PickDistancesAreScreenPixels)
{
    struct Case { const char* name; double scale; double offset_units; bool hit; };
    const Case cases[] = {
        {"10.9 px at 100 %", 1.0, 10.9, true},
        {"11 px at 100 % misses", 1.0, 11.0, false},
        {"5.4 units at 200 %", 2.0, 5.4, true},
        {"5.5 units at 200 % misses", 2.0, 5.5, false},
        // Below 1 % the view scale counts as 1 %: 1100 units.
        {"1000 units at 0.5 %", 0.005, 1000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pen pen(c.scale);
        pen.canvas.set_rings({PenRing{{{10, 10}, {10 + 2 * c.offset_units, 10}}, false, 0}});
        EXPECT_EQ(pen.canvas.hit({10 + c.offset_units, 10}).has_value(), c.hit);
    }
    // Equal distances: the earlier ring, then the earlier point, wins.
    Pen pen;
    pen.canvas.set_rings({PenRing{{{40, 10}, {20, 10}}, true, 0}, PenRing{{{30, 20}}, true, 0}});
    EXPECT_EQ(pen.canvas.hit({30, 10}), (PenNode{0, 0}));
    // Edges reach 8 px; the closing edge of an open ring does not exist.
    pen.canvas.set_rings({PenRing{{{0, 0}, {100, 0}, {100, 100}}, false, 0}});
    EXPECT_TRUE(pen.canvas.edge({50, 7.9}));
    EXPECT_FALSE(pen.canvas.edge({50, 8}));
    EXPECT_FALSE(pen.canvas.edge({50, 50}));
    pen.canvas.rings[0].closed = true;
    const std::optional<PenEdge> closing = pen.canvas.edge({50, 50});
    ASSERT_TRUE(closing);
    EXPECT_EQ(closing->index, 3);  // after the last point
    EXPECT_EQ(closing->foot, QPointF(50, 50));
}

TEST(PenCanvas, InsertsOnEdgesAndDragsNodes)
{
    Pen pen;
    pen.closed_square();
    // A press on the top edge inserts there and drags the new node; the release places it at the pointer.
    pen.press({100, 53});
    EXPECT_EQ(pen.points().size(), 5u);
    EXPECT_EQ(pen.points()[1], cv::Point2d(100, 50));
    EXPECT_EQ(pen.canvas.drag_node, (PenNode{0, 1}));
    EXPECT_TRUE(pen.canvas.navigation_editing());
    EXPECT_EQ(pen.edited.count(), 1);
    pen.release({100, 53});
    EXPECT_EQ(pen.points()[1], cv::Point2d(100, 53));
    EXPECT_EQ(pen.edited.count(), 2);
    EXPECT_FALSE(pen.canvas.navigation_editing());

    // A node drag reports every move and one edit at the release; it stops at the picture's edge.
    pen.edited.clear();
    pen.previews.clear();
    pen.press({150, 150});
    EXPECT_EQ(pen.edited.count(), 0);
    pen.move({200, 170});
    pen.move({400, 260});
    pen.release({420, 280});
    EXPECT_EQ(pen.previews.count(), 3);
    EXPECT_EQ(pen.edited.count(), 1);
    EXPECT_EQ(pen.points()[3], cv::Point2d(299, 199));
    EXPECT_EQ(pen.canvas.selected, (PenNode{0, 3}));
}

TEST(PenCanvas, ADragEndsWhenItsNodeGoesAway)
{
    struct Case { const char* name; std::function<void(Pen&)> interrupt; };
    const Case cases[] = {
        {"Delete removes the dragged node", [](Pen& pen) { EXPECT_TRUE(pen.key(Qt::Key_Delete)); }},
        // A lower index goes: without ending the drag, index 3 would name another point, then none.
        {"right press removes another node", [](Pen& pen) { pen.press({50, 50}, Qt::RightButton); }},
        {"rings replaced by the host", [](Pen& pen) { pen.canvas.set_rings({PenRing{{{5, 5}}, false, 0}}); }},
        {"rings assigned directly", [](Pen& pen) { pen.canvas.rings = {PenRing{{{5, 5}}, false, 0}}; }},
        {"tool changed", [](Pen& pen) { pen.canvas.set_mode("pan"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pen pen;
        pen.canvas.set_rings({PenRing{{{50, 50}, {150, 50}, {150, 150}, {100, 170}, {50, 150}}, true, 0}});
        pen.press({100, 170});
        ASSERT_EQ(pen.canvas.drag_node, (PenNode{0, 3}));
        c.interrupt(pen);
        const std::vector<PenRing> after = pen.canvas.rings;
        const int edits = pen.edited.count();
        pen.move({200, 100});
        pen.release({210, 110});
        EXPECT_EQ(pen.canvas.rings, after);  // no point moved
        EXPECT_EQ(pen.edited.count(), edits);
        EXPECT_FALSE(pen.canvas.drag_node);
        EXPECT_FALSE(pen.canvas.navigation_editing());
    }
}

TEST(PenCanvas, KeysDeleteCloseAndDiscard)
{
    Pen pen;
    // Enter with two points closes nothing but keeps the key; Escape drops the whole open ring.
    pen.click({20, 20});
    pen.click({80, 20});
    EXPECT_TRUE(pen.key(Qt::Key_Return));
    EXPECT_FALSE(pen.canvas.rings[0].closed);
    EXPECT_TRUE(pen.key(Qt::Key_Escape));
    EXPECT_TRUE(pen.canvas.rings.empty());
    EXPECT_FALSE(pen.key(Qt::Key_Escape));  // nothing open: left to the dialog

    // Delete without a selection takes the last point of the last ring; a closed triangle keeps its three.
    pen.canvas.set_rings({PenRing{{{10, 10}, {60, 10}, {30, 50}}, true, 0}, PenRing{{{100, 100}}, false, 0}});
    EXPECT_TRUE(pen.key(Qt::Key_Delete));
    EXPECT_EQ(pen.canvas.rings.size(), 1u);
    EXPECT_TRUE(pen.key(Qt::Key_Backspace));
    EXPECT_EQ(pen.points().size(), 3u);
    EXPECT_EQ(pen.canvas.selected, (PenNode{0, 2}));
    // A right press on a node of the triangle only selects it.
    pen.edited.clear();
    pen.click({10, 10}, Qt::RightButton);
    EXPECT_EQ(pen.points().size(), 3u);
    EXPECT_EQ(pen.canvas.selected, (PenNode{0, 0}));
    EXPECT_EQ(pen.edited.count(), 0);

    // Keys act in the other tools too.
    pen.canvas.set_rings({PenRing{{{10, 10}, {60, 10}, {30, 50}}, false, 0}});
    pen.canvas.set_mode("rect");
    EXPECT_TRUE(pen.key(Qt::Key_Enter));
    EXPECT_TRUE(pen.canvas.rings[0].closed);
}

TEST(PenCanvas, DoubleClickAddsThePointAndCloses)
{
    Pen pen;
    pen.click({20, 20});
    pen.click({80, 20});
    const QPoint at = pen.at({50, 80});
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                              QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, at, pen.port()->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pen.port(), &event);
    }
    EXPECT_EQ(pen.points().size(), 3u);
    EXPECT_TRUE(pen.canvas.rings[0].closed);
}

template <class Item>
std::vector<Item*> items(const PenCanvas& canvas)
{
    std::vector<Item*> found;
    for (QGraphicsItem* item : canvas.overlays)
        if (auto* typed = dynamic_cast<Item*>(item))
            found.push_back(typed);
    return found;
}

TEST(PenCanvas, OverlayShowsOutlinesAndNodesAtScreenSize)
{
    Pen pen(2.0);
    pen.canvas.set_rings({PenRing{{{10, 10}}, false, 0}});
    pen.canvas.draw_guides();
    EXPECT_EQ(items<QGraphicsEllipseItem>(pen.canvas).size(), 1u);
    EXPECT_TRUE(items<QGraphicsLineItem>(pen.canvas).empty());

    pen.canvas.set_rings({PenRing{{{10, 10}, {40, 10}}, false, 0}});
    pen.canvas.selected = PenNode{0, 1};
    pen.canvas.draw_guides();
    EXPECT_EQ(items<QGraphicsLineItem>(pen.canvas).size(), 1u);
    const auto nodes = items<QGraphicsEllipseItem>(pen.canvas);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_DOUBLE_EQ(nodes[0]->rect().width(), 5.0);  // 2 * 5 screen px at 200 %
    EXPECT_DOUBLE_EQ(nodes[1]->rect().width(), 7.0);  // the selected node
    EXPECT_EQ(nodes[1]->brush().color(), QColor("#087cff"));

    // A hole is outlined red but filled with the same faint blue.
    pen.canvas.set_rings({PenRing{{{10, 10}, {40, 10}, {30, 40}}, true, 1}});
    pen.canvas.draw_guides();
    const auto outlines = items<QGraphicsPolygonItem>(pen.canvas);
    ASSERT_EQ(outlines.size(), 1u);
    EXPECT_EQ(outlines[0]->pen().color(), QColor("#ee625f"));
    EXPECT_TRUE(outlines[0]->pen().isCosmetic());
    EXPECT_EQ(outlines[0]->brush().color(), QColor(0, 125, 255, 15));
}

}  // namespace
}  // namespace korvex::raster
