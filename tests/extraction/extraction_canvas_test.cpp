// The review canvas driven with real pointer events on its viewport.
#include "app/extraction/extraction_canvas.h"

#include <QGraphicsPathItem>
#include <QGraphicsRectItem>
#include <QGraphicsSimpleTextItem>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace korvex::extraction {
namespace {

// A 200 x 100 image in a 400 x 300 canvas at zoom `scale`, scene origin at the viewport's top left.
struct Canvas {
    // Declared before the spies, because members are built in declaration order and each spy
    // connects to this canvas in its initialiser.
    ExtractionCanvas canvas;
    QSignalSpy rectangles{&canvas, &ExtractionCanvas::rectangle};
    QSignalSpy strokes{&canvas, &ExtractionCanvas::stroke};

    // Shows the canvas first and then overrides its view, so that a test knows the zoom exactly.
    // One region is on display from the start. The scroll bars go to their minimum after centerOn,
    // which by itself need not reach the corner.
    explicit Canvas(double scale = 1.0)
    {
        canvas.resize(400, 300);
        canvas.show();
        canvas.display(cv::Mat(100, 200, CV_8UC4, cv::Scalar(255, 255, 255, 255)), {Region{{10, 10, 50, 50}}});
        canvas.setTransform(QTransform::fromScale(scale, scale));
        canvas.setSceneRect(QRectF(0, 0, 200, 100));
        canvas.centerOn(0, 0);
        canvas.horizontalScrollBar()->setValue(canvas.horizontalScrollBar()->minimum());
        canvas.verticalScrollBar()->setValue(canvas.verticalScrollBar()->minimum());
    }
    // Gives whole viewport pixels, so a scene position is hit only to the nearest 1 / scale. At
    // scale 1 a fraction such as 0.4 is lost, at scale 100 steps of 0.01 can be told apart.
    QPoint at(double x, double y) const { return canvas.mapFromScene(QPointF(x, y)); }
    QWidget* port() { return canvas.viewport(); }
    // Sends one press, one move for each point of `through` and one release. No move is sent to
    // `to`, so the release itself has to deliver the final position.
    void drag(QPoint from, std::vector<QPoint> through, QPoint to)
    {
        QTest::mousePress(port(), Qt::LeftButton, {}, from);
        for (QPoint p : through)
            QTest::mouseMove(port(), p);
        QTest::mouseRelease(port(), Qt::LeftButton, {}, to);
    }
    // Reads the newest emission, so a test must know that there has been at least one.
    std::array<double, 4> last_box() const { return rectangles.last().at(0).value<std::array<double, 4>>(); }
    model::Json last_stroke() const { return strokes.last().at(0).value<model::Json>(); }
};

TEST(ExtractionCanvas, ARectangleNeedsThreeScenePixelsEachWay)
{
    Canvas c(100.0);  // one scene pixel is 100 screen pixels, so 2.99 can be dragged
    c.canvas.tool("add");
    const QPoint origin = c.at(0.5, 0.5);
    // At zoom 100 the 300 pixels between press and release are exactly 3.0 scene units each way,
    // the smallest size that is still accepted.
    c.drag(origin, {origin + QPoint(150, 150)}, origin + QPoint(300, 300));
    ASSERT_EQ(c.rectangles.count(), 1);
    const auto box = c.last_box();
    EXPECT_NEAR(box[2] - box[0], 3.0, 1e-9);
    EXPECT_NEAR(box[3] - box[1], 3.0, 1e-9);
    // 300 x 299 screen pixels are 3.0 x 2.99 scene units: wide enough but too low, and one short
    // side is enough to refuse the rectangle.
    c.drag(origin, {}, origin + QPoint(300, 299));
    EXPECT_EQ(c.rectangles.count(), 1) << "2.99 high: dropped";
    ASSERT_NE(c.canvas.rubber, nullptr) << "its outline stays until the next press or display";
    c.drag(origin, {}, origin);
    EXPECT_EQ(c.rectangles.count(), 1) << "a click draws no rectangle";
}

TEST(ExtractionCanvas, PointsAreHeldInsideTheImage)
{
    Canvas c;
    c.canvas.tool("adjust");
    // Both the move and the release lie beyond the 200 x 100 image. The box must run from (150,
    // 50) to the last pixel, (199, 99).
    c.drag(c.at(150, 50), {c.at(500, 50)}, c.at(390, 280));
    ASSERT_EQ(c.rectangles.count(), 1);
    const auto box = c.last_box();
    EXPECT_DOUBLE_EQ(box[2], 199.0) << "W - 1, never W";
    EXPECT_DOUBLE_EQ(box[3], 99.0);
    QTest::mousePress(c.port(), Qt::LeftButton, {}, c.at(20, 20));
    // This release is given in viewport pixels, left of and above the viewport, and maps to
    // negative scene positions. The lower limit of 0 applies to the release point just as the
    // upper one does.
    QTest::mouseRelease(c.port(), Qt::LeftButton, {}, QPoint(-30, -30));
    EXPECT_EQ(c.last_box()[0], 0.0);
    EXPECT_EQ(c.last_box()[1], 0.0);
}

TEST(ExtractionCanvas, StrokesCarryTheirPathModeAndRadius)
{
    Canvas c(2.0);
    c.canvas.tool("restore");
    c.drag(c.at(20, 20), {}, c.at(20, 20));
    ASSERT_EQ(c.strokes.count(), 1);
    model::Json s = c.last_stroke();
    EXPECT_EQ(s["mode"], "restore");
    ASSERT_EQ(s["points"].size(), 2u) << "press and release, identical";
    EXPECT_EQ(s["points"][0], s["points"][1]);
    // The brush is a diameter in screen pixels while the radius is in scene units: 22 / 2 / 2.0 =
    // 5.5. The preview pen below is twice that radius, 11.
    EXPECT_DOUBLE_EQ(s["radius"].get<double>(), 5.5) << "brush 22 at zoom 2";
    EXPECT_EQ(c.canvas.path_item->pen().color(), QColor(0, 145, 100, 155));
    EXPECT_DOUBLE_EQ(c.canvas.path_item->pen().widthF(), 11.0);

    c.canvas.tool("erase");
    c.canvas.setTransform(QTransform::fromScale(0.5, 0.5));
    c.drag(c.at(20, 20), {c.at(30, 20), c.at(40, 30)}, c.at(50, 30));
    s = c.last_stroke();
    EXPECT_EQ(s["mode"], "erase");
    // One press, two moves and one release make four points.
    EXPECT_EQ(s["points"].size(), 4u);
    // The same brush at zoom 0.5 covers more of the image: 22 / 2 / 0.5 = 22.
    EXPECT_DOUBLE_EQ(s["radius"].get<double>(), 22.0);
    EXPECT_EQ(c.canvas.path_item->pen().color(), QColor(220, 50, 40, 155));
    c.drag(c.at(20, 20), {}, c.at(20, 20));
    EXPECT_EQ(c.strokes.count(), 3);
    QTest::mousePress(c.port(), Qt::RightButton, {}, c.at(20, 20));
    QTest::mouseRelease(c.port(), Qt::RightButton, {}, c.at(20, 20));
    EXPECT_EQ(c.strokes.count(), 3) << "other buttons draw nothing";
}

TEST(ExtractionCanvas, RedisplayDuringADragKeepsTheDragWithoutItsPreview)
{
    Canvas c;
    for (const char* mode : {"erase", "add"}) {
        SCOPED_TRACE(mode);
        c.canvas.tool(mode);
        QTest::mousePress(c.port(), Qt::LeftButton, {}, c.at(20, 20));
        QTest::mouseMove(c.port(), c.at(40, 40));
        // Replaces the picture between two moves. The preview items must be gone and their
        // pointers null, and the next move has to continue the drag without them.
        c.canvas.display(cv::Mat(100, 200, CV_8UC4, cv::Scalar(0, 0, 0, 255)));
        EXPECT_EQ(c.canvas.path_item, nullptr);
        EXPECT_EQ(c.canvas.rubber, nullptr);
        QTest::mouseMove(c.port(), c.at(60, 50));
        QTest::mouseRelease(c.port(), Qt::LeftButton, {}, c.at(70, 60));
    }
    EXPECT_EQ(c.strokes.count(), 1);
    // Press, the move before the redisplay, the move after it and the release: no point was lost.
    EXPECT_EQ(c.last_stroke()["points"].size(), 4u);
    EXPECT_EQ(c.rectangles.count(), 1);
}

TEST(ExtractionCanvas, ADragBlocksZoomAndFit)
{
    Canvas c;
    c.canvas.tool("erase");
    QTest::mousePress(c.port(), Qt::LeftButton, {}, c.at(20, 20));
    const QTransform before = c.canvas.transform();
    // One upward wheel notch (120) over the viewport with the left button held, which would
    // otherwise change the zoom.
    QWheelEvent wheel(QPointF(c.at(20, 20)), c.canvas.mapToGlobal(c.at(20, 20)), {}, {0, 120}, Qt::LeftButton, {},
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(c.port(), &wheel);
    c.canvas.fit();
    EXPECT_EQ(c.canvas.transform(), before);
    QTest::mouseRelease(c.port(), Qt::LeftButton, {}, c.at(20, 20));
    // The 200 x 100 image has room to grow in a 400 x 300 canvas, so a working fit cannot end at
    // the starting scale of 1.
    c.canvas.fit();
    EXPECT_NE(c.canvas.transform(), before) << "fitted once the drag ended";
}

TEST(ExtractionCanvas, OutlinesShowStateAndSelection)
{
    Canvas c;
    c.canvas.display(cv::Mat(100, 200, CV_8UC4, cv::Scalar(255, 255, 255, 255)),
                     {Region{{10, 10, 50, 50}}, Region{{60, 10, 90, 50}, false}}, {1});
    std::vector<QGraphicsRectItem*> outlines;
    std::vector<QGraphicsSimpleTextItem*> numbers;
    // Ascending order is the stacking order, which lets the index in each list below stand for the
    // region's index. The casts pick out outlines and numbers and pass over the picture itself.
    for (QGraphicsItem* item : c.canvas.scene()->items(Qt::AscendingOrder)) {
        if (auto* rect = qgraphicsitem_cast<QGraphicsRectItem*>(item))
            outlines.push_back(rect);
        if (auto* text = qgraphicsitem_cast<QGraphicsSimpleTextItem*>(item))
            numbers.push_back(text);
    }
    ASSERT_EQ(outlines.size(), 2u);
    ASSERT_EQ(numbers.size(), 2u);
    EXPECT_EQ(outlines[0]->pen().color(), QColor("#0a8174"));
    EXPECT_EQ(outlines[0]->pen().width(), 2);
    EXPECT_EQ(outlines[1]->pen().color(), QColor("#0066cc")) << "selected, though disabled";
    EXPECT_EQ(outlines[1]->pen().width(), 3);
    EXPECT_EQ(numbers[1]->text(), "2");
    // Selection decides the outline's colour and width, but the number keeps the grey of a
    // disabled region. Its position is the region's top left corner (60, 10) moved by (4, 3).
    EXPECT_EQ(numbers[1]->brush().color(), QColor("#9aa4ac"));
    EXPECT_EQ(numbers[1]->pos(), QPointF(64, 13));
}

}  // namespace
}  // namespace korvex::extraction
