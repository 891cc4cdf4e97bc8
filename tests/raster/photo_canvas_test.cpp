// The photo canvas with real pointer events: corner picking by screen distance, rectangles, chained straight
// strokes, the overlay at different zooms, image replacement that keeps the user's view, and the sizing helpers.
#include "app/raster/photo_ui.h"

#include "app/shell/dialog_style.h"
#include "app/shell/look/ui_style.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QDialog>
#include <QGraphicsEllipseItem>
#include <QGraphicsPathItem>
#include <QGraphicsPolygonItem>
#include <QGraphicsRectItem>
#include <QGraphicsSimpleTextItem>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace korvex::raster::photo_canvas_test {
namespace {

// A canvas on a grey image, shown at 600 x 400 so that mapping and events behave as on screen.
struct Shown {
    PhotoCanvas canvas;
    explicit Shown(cv::Mat image = cv::Mat(200, 300, CV_8UC4, cv::Scalar(120, 130, 140, 255))) : canvas(image)
    {
        canvas.resize(600, 400);
        canvas.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&canvas));
        canvas.fit();
    }
    QWidget* port() { return canvas.viewport(); }
    QPoint at(QPointF scene) { return canvas.mapFromScene(scene); }
    // Exactly `scale`, with the scene origin at the viewport's (50, 50).
    void zoom(double scale)
    {
        canvas.setTransform(QTransform::fromScale(scale, scale));
        canvas.navigation->room();
        canvas.navigation->keep_at({0, 0}, {50, 50});
        canvas.navigation->notify();
    }
};

void drag(QWidget* port, QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = {})
{
    QTest::mousePress(port, Qt::LeftButton, modifiers, from);
    QTest::mouseMove(port, (from + to) / 2);
    QTest::mouseMove(port, to);
    QTest::mouseRelease(port, Qt::LeftButton, modifiers, to);
}

template <class Item>
int count_items(const PhotoCanvas& canvas)
{
    int n = 0;
    for (QGraphicsItem* item : canvas.overlays)
        n += dynamic_cast<Item*>(item) != nullptr;
    return n;
}

TEST(PhotoCanvasCorners, GrabsTheNearestCornerWithinReachOnScreen)
{
    // Corners are placed at exact scene offsets from the scene point under the press, so only the screen
    // distance (Manhattan, strict) decides.
    struct Case {
        const char* name;
        double scale;
        QPointF offset_px;  // corner 2 relative to the press, in screen pixels
        bool grabbed;
    };
    for (const Case& c : {Case{"35_at_100", 1.0, {35, 0}, true}, Case{"36_at_100", 1.0, {36, 0}, false},
                          Case{"diagonal_20_20", 1.0, {20, 20}, false}, Case{"17_5_at_200", 2.0, {17.5, 17.5}, true},
                          Case{"18_at_200", 2.0, {18, 18}, false}, Case{"70_units_at_50", 0.5, {35, 0}, true},
                          Case{"72_units_at_50", 0.5, {36, 0}, false}}) {
        Shown s;
        s.zoom(c.scale);
        const QPoint press(100, 100);
        const QPointF scene = s.canvas.mapToScene(press);
        const QPointF corner = scene + c.offset_px / c.scale;
        s.canvas.corners = std::vector<QPointF>{{0, 0}, corner, {299, 199}, {0, 199}};
        s.canvas.set_mode("corners");
        QTest::mousePress(s.port(), Qt::LeftButton, {}, press);
        EXPECT_EQ(s.canvas.drag_corner.has_value(), c.grabbed) << c.name;
        EXPECT_EQ(s.canvas.start.has_value(), c.grabbed) << c.name;
        if (c.grabbed) {
            EXPECT_EQ(*s.canvas.drag_corner, 1) << c.name;
        }
        QTest::mouseRelease(s.port(), Qt::LeftButton, {}, press);
    }
}

TEST(PhotoCanvasCorners, DragMovesOneCornerAndReportsEveryStep)
{
    Shown s;
    s.zoom(1.0);
    const QPointF a = s.canvas.mapToScene(QPoint(200, 150));
    // Equal distance to corners 1 and 2: the first one wins.
    s.canvas.corners = std::vector<QPointF>{a + QPointF(-10, 0), a + QPointF(10, 0), {299, 199}, {0, 199}};
    s.canvas.set_mode("corners");
    QSignalSpy moved(&s.canvas, &PhotoCanvas::corners_changed);
    drag(s.port(), {200, 150}, {240, 170});
    EXPECT_EQ(moved.count(), 3);  // two moves and the release
    const auto last = moved.last().at(0).value<std::vector<QPointF>>();
    EXPECT_EQ(last[0], s.canvas.mapToScene(QPoint(240, 170)));
    EXPECT_EQ(last[1], a + QPointF(10, 0));
    EXPECT_EQ(*s.canvas.corners, last);
    EXPECT_FALSE(s.canvas.start || s.canvas.drag_corner);

    // A click within reach moves the corner to the click once.
    moved.clear();
    QTest::mouseClick(s.port(), Qt::LeftButton, {}, {245, 172});
    EXPECT_EQ(moved.count(), 1);
    EXPECT_EQ((*s.canvas.corners)[0], s.canvas.mapToScene(QPoint(245, 172)));

    // Other buttons do nothing; a miss still redraws and leaves the corners.
    const auto before = *s.canvas.corners;
    QTest::mouseClick(s.port(), Qt::RightButton, {}, {245, 172});
    QTest::mouseClick(s.port(), Qt::LeftButton, {}, {300, 60});
    EXPECT_EQ(*s.canvas.corners, before);
    EXPECT_EQ(moved.count(), 1);
}

TEST(PhotoCanvasRectangle, SmallDragsAreDroppedAndLargeOnesClamped)
{
    Shown s;
    s.zoom(1.0);
    s.canvas.set_mode("rect");
    QSignalSpy framed(&s.canvas, &PhotoCanvas::rectangle);
    const QPoint o = s.at({100, 100});

    drag(s.port(), o, o + QPoint(5, 5));
    ASSERT_EQ(framed.count(), 1);
    EXPECT_FALSE(framed.last().at(0).value<std::optional<PhotoBox>>().has_value());
    EXPECT_FALSE(s.canvas.box);

    drag(s.port(), o + QPoint(6, 6), o);  // dragged up and left: still ordered
    const auto box = framed.last().at(0).value<std::optional<PhotoBox>>();
    ASSERT_TRUE(box);
    EXPECT_EQ(*box, (PhotoBox{100, 100, 106, 106}));
    EXPECT_EQ(count_items<QGraphicsRectItem>(s.canvas), 1);

    // Beyond the image: clamped to the last pixel.
    drag(s.port(), o, s.at({400, -50}));
    EXPECT_EQ(*framed.last().at(0).value<std::optional<PhotoBox>>(), (PhotoBox{100, 0, 299, 100}));
}

TEST(PhotoCanvasStrokes, RadiusFollowsZoomAndControlChainsStraightSegments)
{
    Shown s;
    s.zoom(2.0);
    s.canvas.set_mode("keep");
    QSignalSpy stroked(&s.canvas, &PhotoCanvas::stroke);
    const QPoint a = s.at({20, 20}), b = s.at({40, 20}), c = s.at({40, 50});

    drag(s.port(), a, b, Qt::ControlModifier);  // no anchor: a one-point stroke whose point becomes the anchor
    ASSERT_EQ(s.canvas.strokes.size(), 1u);
    EXPECT_EQ(s.canvas.strokes[0].points, std::vector<QPointF>{QPointF(20, 20)});
    EXPECT_DOUBLE_EQ(s.canvas.strokes[0].radius, 4.5);  // 18 px at 200 %
    ASSERT_TRUE(s.canvas.line_anchor);
    EXPECT_EQ(*s.canvas.line_anchor, QPointF(20, 20));

    drag(s.port(), b, c, Qt::ControlModifier);  // anchor to the release point, one segment
    EXPECT_EQ(s.canvas.strokes[1].points, (std::vector<QPointF>{{20, 20}, {40, 50}}));
    EXPECT_EQ(*s.canvas.line_anchor, QPointF(40, 50));

    drag(s.port(), a, c);  // free hand: every move adds, the anchor goes
    EXPECT_EQ(s.canvas.strokes[2].points.size(), 4u);
    EXPECT_FALSE(s.canvas.line_anchor);
    EXPECT_EQ(s.canvas.points(), s.canvas.strokes[2].points);

    ASSERT_EQ(stroked.count(), 3);
    const auto all = stroked.last().at(0).value<std::vector<PhotoStroke>>();
    EXPECT_EQ(all, s.canvas.strokes);
    EXPECT_EQ(count_items<QGraphicsPathItem>(s.canvas), 3);

    // Below the 0.01 floor the radius is measured at the floor.
    s.canvas.navigation->fit_scale = 0.01;
    s.canvas.navigation->zoom_to(0.005);
    s.canvas.set_mode("remove");
    QTest::mouseClick(s.port(), Qt::LeftButton, {}, {300, 200});
    EXPECT_DOUBLE_EQ(s.canvas.strokes.back().radius, 900);
}

TEST(PhotoCanvasOverlay, HandlesKeepTheirScreenSizeAcrossZoom)
{
    Shown s;
    s.canvas.corners = std::vector<QPointF>{{10, 10}, {290, 10}, {290, 190}, {10, 190}};
    s.canvas.box = PhotoBox{5, 5, 50, 50};
    s.canvas.set_mode("corners");
    for (const double scale : {0.5, 1.0, 4.0}) {
        s.zoom(scale);  // the navigation redraws the overlay
        EXPECT_EQ(count_items<QGraphicsPolygonItem>(s.canvas), 1);
        EXPECT_EQ(count_items<QGraphicsRectItem>(s.canvas), 1);
        EXPECT_EQ(count_items<QGraphicsEllipseItem>(s.canvas), 4);
        QStringList numbers;
        for (QGraphicsItem* item : s.canvas.overlays)
            if (auto* text = dynamic_cast<QGraphicsSimpleTextItem*>(item)) {
                numbers << text->text();
                EXPECT_DOUBLE_EQ(text->scale(), 1 / scale);
            } else if (auto* disc = dynamic_cast<QGraphicsEllipseItem*>(item)) {
                EXPECT_NEAR(disc->rect().width() * scale, 14, 1e-9);  // 7 screen pixels of radius
            }
        EXPECT_EQ(numbers, QStringList({"1", "2", "3", "4"}));
    }
}

TEST(PhotoCanvasDisplay, KeepsTheUsersViewOrFitsAnUntouchedOne)
{
    Shown s;
    // Untouched, without fit: the transform stays even for another size.
    const QTransform fitted = s.canvas.transform();
    s.canvas.display(cv::Mat(100, 100, CV_8UC4, cv::Scalar::all(255)));
    EXPECT_EQ(s.canvas.transform(), fitted);
    EXPECT_EQ(s.canvas.scene()->sceneRect(), QRectF(0, 0, 100, 100));

    // After a user zoom, an image of twice the size is shown at half the scale, the same spot at the centre.
    s.canvas.display(cv::Mat(200, 300, CV_8UC4, cv::Scalar::all(255)), true);
    s.canvas.navigation->zoom_to(2.0);
    const QPointF centre = s.canvas.navigation->scene_point(s.canvas.navigation->viewport_centre());
    s.canvas.display(cv::Mat(400, 600, CV_8UC4, cv::Scalar::all(255)), true);
    EXPECT_NEAR(s.canvas.view_scale(), 1.0, 1e-9);
    const QPointF now = s.canvas.navigation->scene_point(s.canvas.navigation->viewport_centre());
    EXPECT_NEAR(now.x(), centre.x() * 2, 1e-6);
    EXPECT_NEAR(now.y(), centre.y() * 2, 1e-6);
    EXPECT_TRUE(s.canvas.navigation->user_navigated);
}

TEST(PhotoCanvasFit, FramesTheVisibleContentWhenAsked)
{
    // Opaque pixels span 100 x 50 at (150, 100): framed with 4 pixels on each side.
    cv::Mat image(300, 400, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    image(cv::Rect(150, 100, 100, 50)).setTo(cv::Scalar(200, 10, 10, 255));
    Shown s(image);
    s.canvas.focus_subject = true;
    s.canvas.fit();
    const QRectF shown = s.canvas.mapToScene(s.port()->rect()).boundingRect();
    // The width limits at 600 x 400: 108 scene units across the 596 pixels fitInView fills, centred on the box.
    EXPECT_NEAR(s.canvas.view_scale(), 596.0 / 108, 1e-9);
    EXPECT_NEAR(shown.center().x(), 200, 0.5);
    EXPECT_NEAR(shown.center().y(), 125, 0.5);
    EXPECT_FALSE(s.canvas.navigation->user_navigated);

    // Fully transparent: the whole image with 4 % of its longer side.
    s.canvas.display(cv::Mat(300, 400, CV_8UC4, cv::Scalar(0, 0, 0, 0)));
    s.canvas.fit();
    EXPECT_NEAR(s.canvas.view_scale(), 396.0 / (300 + 2 * 16), 1e-9);

    // During a gesture neither fit nor Ctrl+0 moves the view.
    s.canvas.set_mode("rect");
    const QTransform before = s.canvas.transform();
    QTest::mousePress(s.port(), Qt::LeftButton, {}, {100, 100});
    s.canvas.navigation->zoom_to(3.0);
    QTest::keyClick(s.port(), Qt::Key_0, Qt::ControlModifier);
    s.canvas.fit();
    QWheelEvent wheel({100, 100}, s.port()->mapToGlobal(QPoint(100, 100)), {}, {0, 120}, Qt::LeftButton, {},
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(s.port(), &wheel);
    EXPECT_EQ(s.canvas.transform(), before);
    QTest::mouseRelease(s.port(), Qt::LeftButton, {}, {100, 100});
}

TEST(PhotoCanvasPan, PressesGoToTheHandDrag)
{
    Shown s;
    s.canvas.corners = std::vector<QPointF>{{10, 10}, {290, 10}, {290, 190}, {10, 190}};
    s.zoom(2.0);
    const auto overlays = s.canvas.overlays;
    const QTransform before = s.canvas.viewportTransform();
    drag(s.port(), {300, 200}, {250, 170});
    EXPECT_NE(s.canvas.viewportTransform(), before);
    EXPECT_TRUE(s.canvas.navigation->user_navigated);
    EXPECT_FALSE(s.canvas.start);
    EXPECT_EQ(s.canvas.overlays, overlays);  // no gesture of the canvas: nothing redrawn
}

TEST(PhotoCanvasTheme, HostBackgroundSurvivesThemeChanges)
{
    PhotoCanvas themed(cv::Mat(10, 10, CV_8UC4, cv::Scalar::all(255)));
    PhotoCanvas hosted(cv::Mat(10, 10, CV_8UC4, cv::Scalar::all(255)));
    hosted.setBackgroundBrush(QColor("#123456"));
    const QString before = shell::current_theme();
    const QString other = before == "style2" ? "classic_color" : "style2";
    shell::select_colors(other);
    themed.refresh_theme();
    hosted.refresh_theme();
    EXPECT_EQ(themed.backgroundBrush().color(), shell::COLORS.color("photo_workspace"));
    EXPECT_EQ(hosted.backgroundBrush().color(), QColor("#123456"));
    shell::select_colors(before);
}

TEST(PhotoDialogSize, PreferredSizeWithinTheScreen)
{
    struct Case {
        QSize available;
        int w, h;
        QSize expected;
    };
    for (const Case& c : {Case{{1920, 1040}, 1220, 820, {1220, 820}}, Case{{1280, 680}, 1220, 820, {1220, 610}},
                          Case{{800, 600}, 1220, 820, {900, 580}}, Case{{1920, 1040}, 1600, 1000, {1600, 970}}})
        EXPECT_EQ(shell::fitted_dialog_size(c.available, c.w, c.h), c.expected) << c.available.width();

    QDialog dialog;
    shell::fit_dialog(&dialog);  // not shown yet: measured on the primary screen
    EXPECT_EQ(dialog.minimumSize(), QSize(900, 580));
    EXPECT_EQ(dialog.size(), shell::fitted_dialog_size(QGuiApplication::primaryScreen()->availableGeometry().size()));
}

}  // namespace
}  // namespace korvex::raster::photo_canvas_test
