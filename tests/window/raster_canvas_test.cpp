// The raster editing canvas driven by real mouse, wheel and key events: showing, fitting, tools, the frame keys,
// zoom precision, pan, and erase and restore strokes into the mask.
#include "app/canvas/raster_item.h"
#include "app/model/image_codec.h"
#include "app/model/project.h"
#include "app/window/raster_canvas.h"
#include "app/sources/readers.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <vector>

namespace korvex::window {
namespace {

// Real pointer events at scene points, as the user's mouse would deliver them to the viewport.
struct Pointer {
    Canvas& canvas;
    QPointF on_screen(QPointF scene) const { return canvas.viewportTransform().map(scene); }
    void send(QEvent::Type type, QPointF scene, Qt::MouseButton button, Qt::MouseButtons held)
    {
        const QPointF at = on_screen(scene);
        QMouseEvent event(type, at, canvas.viewport()->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(canvas.viewport(), &event);
    }
    void press(QPointF scene, Qt::MouseButton button = Qt::LeftButton, Qt::MouseButtons held = Qt::LeftButton)
    {
        send(QEvent::MouseButtonPress, scene, button, held);
    }
    void move(QPointF scene, Qt::MouseButtons held = Qt::LeftButton) { send(QEvent::MouseMove, scene, Qt::NoButton, held); }
    void release(QPointF scene, Qt::MouseButton button = Qt::LeftButton, Qt::MouseButtons held = Qt::NoButton)
    {
        send(QEvent::MouseButtonRelease, scene, button, held);
    }
    void wheel(QPointF viewport_at, int delta)
    {
        QWheelEvent event(viewport_at, canvas.viewport()->mapToGlobal(viewport_at), {}, QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas.viewport(), &event);
    }
    void key(int key)
    {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&canvas, &event);
    }
};

std::uint8_t at(const cv::Mat& mask, double x, double y)
{
    return mask.at<std::uint8_t>(int(y), int(x));
}

TEST(Canvas, ShowingImagesWithAndWithoutMask)
{
    Canvas canvas;
    canvas.resize(400, 300);
    std::vector<std::optional<canvas::ImageBox>> changes;
    QObject::connect(&canvas, &Canvas::selection_changed, [&](const auto& box) { changes.push_back(box); });

    canvas.show_image(cv::Mat(50, 80, CV_8UC3, cv::Scalar(1, 2, 3)));
    EXPECT_EQ(cv::countNonZero(*canvas.mask != 255), 0);
    EXPECT_EQ(canvas.item->image.pixelColor(10, 10), QColor(1, 2, 3, 255));

    cv::Mat rgba(50, 80, CV_8UC4, cv::Scalar(9, 8, 7, 200));
    canvas.tool("erase");
    const canvas::RasterItem* first = canvas.item;
    canvas.show_image(rgba);
    EXPECT_NE(canvas.item, first);
    EXPECT_EQ(canvas.scene()->items().size(), 1);
    EXPECT_EQ(at(*canvas.mask, 3, 3), 200);
    EXPECT_EQ(canvas.mode, "erase") << "a new image keeps the tool";

    cv::Mat mask(50, 80, CV_8UC1, cv::Scalar(255));
    mask(cv::Rect(0, 0, 40, 50)).setTo(0);
    canvas.show_image(rgba, true, mask);
    EXPECT_EQ(canvas.item->image.pixelColor(10, 10).alpha(), 0);
    EXPECT_EQ(canvas.item->image.pixelColor(60, 10).alpha(), 255);
    EXPECT_EQ(canvas.base->at<cv::Vec4b>(10, 10), cv::Vec4b(9, 8, 7, 200)) << "the base keeps its pixels";
    EXPECT_EQ(at(canvas._base_alpha, 10, 10), 200);
    EXPECT_EQ(changes.size(), 4u) << "tool and every image drop the frame, also when there is none";
    EXPECT_FALSE(changes.back().has_value());
}

TEST(Canvas, FitPadsTheImageAndWaitsForGestures)
{
    Canvas canvas;
    canvas.setFrameShape(QFrame::NoFrame);
    canvas.resize(600, 400);
    canvas.show();
    canvas.show_image(cv::Mat(500, 1000, CV_8UC4, cv::Scalar::all(255)));
    // 35 scene units around 1000 x 500: the padded width 1070 fills the viewport but for Qt's 2-pixel margins.
    const QRectF shown = canvas.viewportTransform().inverted().mapRect(QRectF(canvas.viewport()->rect()));
    // Qt centres on whole scroll positions: the placement may be off by one viewport pixel.
    const double pixel = 1 / canvas.transform().m11();
    EXPECT_NEAR(shown.left(), -35 - 2 * pixel, pixel);
    EXPECT_NEAR(shown.width(), 1070 + 4 * pixel, 0.01);
    EXPECT_NEAR(shown.center().y(), 250, pixel);
    EXPECT_DOUBLE_EQ(canvas.navigation->fit_scale, canvas.transform().m11());

    // During a brush stroke neither the wheel nor a fit changes the scale.
    Pointer pointer{canvas};
    canvas.tool("erase");
    const double scale = canvas.transform().m11();
    pointer.press({500, 250});
    pointer.wheel({300, 200}, 120);
    canvas.fit_image();
    EXPECT_DOUBLE_EQ(canvas.transform().m11(), scale);
    pointer.release({500, 250});
    pointer.wheel({300, 200}, 120);
    EXPECT_NEAR(canvas.transform().m11(), scale * 1.15, 1e-12);
}

TEST(Canvas, ZoomAboutThePointerKeepsTheImagePointUnderIt)
{
    Canvas canvas;
    canvas.resize(640, 480);
    canvas.show_image(cv::Mat(4000, 6000, CV_8UC3, cv::Scalar::all(128)), true);
    Pointer pointer{canvas};
    const QPointF cursor(417, 203);
    const QPointF under = canvas.viewportTransform().inverted().map(cursor);
    for (int i = 0; i < 30; ++i)  // in past 8x and back out
        pointer.wheel(cursor, i < 24 ? 120 : -120);
    EXPECT_GT(canvas.transform().m11(), 8 * canvas.navigation->fit_scale);
    const QPointF now = canvas.viewportTransform().map(under);
    EXPECT_NEAR(now.x(), cursor.x(), 1e-07);
    EXPECT_NEAR(now.y(), cursor.y(), 1e-07);
}

TEST(Canvas, MiddleButtonPansInEveryTool)
{
    Canvas canvas;
    canvas.resize(400, 300);
    canvas.show_image(cv::Mat(300, 400, CV_8UC3, cv::Scalar::all(128)));
    canvas.tool("crop");
    const QPointF start(100, 100);
    const QPointF scene_before = canvas.mapToScene(QPoint(200, 150));
    auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, at, canvas.viewport()->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(canvas.viewport(), &event);
    };
    send(QEvent::MouseButtonPress, start, Qt::MiddleButton, Qt::MiddleButton);
    send(QEvent::MouseMove, start + QPointF(40, 25), Qt::NoButton, Qt::MiddleButton);
    send(QEvent::MouseButtonRelease, start + QPointF(40, 25), Qt::MiddleButton, Qt::NoButton);
    const QPointF scene_after = canvas.mapToScene(QPoint(200, 150));
    const double m11 = canvas.transform().m11();
    EXPECT_NEAR((scene_before - scene_after).x() * m11, 40, 1);
    EXPECT_NEAR((scene_before - scene_after).y() * m11, 25, 1);
    EXPECT_EQ(canvas.rect, nullptr) << "the pan drew no frame";
    EXPECT_TRUE(canvas.navigation->user_navigated);
    // The closed hand is gone and tool cursors show again on the viewport.
    EXPECT_EQ(canvas.viewport()->cursor().shape(), Qt::CrossCursor);
    canvas.tool("erase");
    EXPECT_EQ(canvas.viewport()->cursor().shape(), Qt::BitmapCursor);
}

TEST(Canvas, ToolsSetDragModeCursorAndAnnounceThemselves)
{
    Canvas canvas;
    canvas.show_image(cv::Mat(40, 60, CV_8UC4, cv::Scalar::all(255)));
    QStringList announced;
    QObject::connect(&canvas, &Canvas::tool_changed, [&](const QString& mode) { announced << mode; });
    struct Row { const char* mode; QGraphicsView::DragMode drag; Qt::CursorShape cursor; };
    for (const Row& row : {Row{"crop", QGraphicsView::NoDrag, Qt::CrossCursor},
                           Row{"crop", QGraphicsView::NoDrag, Qt::CrossCursor},
                           Row{"region", QGraphicsView::NoDrag, Qt::CrossCursor},
                           Row{"erase", QGraphicsView::NoDrag, Qt::BitmapCursor},
                           Row{"restore", QGraphicsView::NoDrag, Qt::BitmapCursor},
                           Row{"pan", QGraphicsView::ScrollHandDrag, Qt::OpenHandCursor}}) {
        canvas.tool(row.mode);
        EXPECT_EQ(canvas.dragMode(), row.drag) << row.mode;
        EXPECT_EQ(canvas.cursor().shape(), row.cursor) << row.mode;
        // What the user sees over the image is the viewport's cursor.
        EXPECT_EQ(canvas.viewport()->cursor().shape(), row.cursor) << row.mode;
    }
    EXPECT_EQ(announced, (QStringList{"crop", "crop", "region", "erase", "restore", "pan"}));

    // A new brush size outside the brush tools leaves the cursor; a brush tool then shows the ring of that size.
    canvas.set_brush(60);
    EXPECT_EQ(canvas.cursor().shape(), Qt::OpenHandCursor);
    canvas.tool("erase");
    EXPECT_EQ(canvas.cursor().pixmap().width(), 64);
}

TEST(Canvas, WheelWithoutPreciseNavigationStepsByFixedFactors)
{
    struct Row { int delta; double factor; };
    for (const Row& row : {Row{120, 1.18}, Row{-120, 0.8474576271186441}, Row{0, 0.8474576271186441}}) {
        Canvas canvas(false);
        canvas.resize(300, 200);
        canvas.show_image(cv::Mat(100, 200, CV_8UC3, cv::Scalar::all(0)), false);
        Pointer{canvas}.wheel({50, 50}, row.delta);
        EXPECT_NEAR(canvas.transform().m11(), row.factor, 1e-12) << row.delta;
        EXPECT_EQ(canvas.navigation, nullptr);
    }
}

TEST(Canvas, FrameKeysConfirmAndDrop)
{
    Canvas canvas;
    canvas.resize(400, 300);
    canvas.show_image(cv::Mat(100, 200, CV_8UC4, cv::Scalar::all(255)));
    std::vector<canvas::ImageBox> regions;
    QObject::connect(&canvas, &Canvas::region, [&](const canvas::ImageBox& box) { regions.push_back(box); });
    Pointer pointer{canvas};

    canvas.tool("region");
    pointer.key(Qt::Key_Enter);  // no frame: nothing
    EXPECT_TRUE(regions.empty());

    pointer.press({20, 20});
    pointer.move({60, 50});
    pointer.release({60, 50});
    ASSERT_TRUE(canvas.selection_box().has_value());
    pointer.key(Qt::Key_Return);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0], *canvas.selection_box());
    EXPECT_NEAR(regions[0].left, 20, 1);
    EXPECT_NEAR(regions[0].right, 60, 1);

    pointer.key(Qt::Key_Escape);
    EXPECT_EQ(canvas.rect, nullptr);
    EXPECT_EQ(canvas.cursor().shape(), Qt::CrossCursor);

    // A pointer beyond the image maps onto its border.
    canvas.tool("crop");
    pointer.press({-40, -30});
    pointer.move({260, 180});
    pointer.release({260, 180});
    EXPECT_EQ(canvas.selection_box(), (canvas::ImageBox{0, 0, 200, 100}));
}

// A canvas at exactly two viewport pixels per image pixel, so a 20-pixel brush has a radius of 5 image pixels.
struct BrushCanvas {
    BrushCanvas(const cv::Mat& image, const char* mode, std::optional<cv::Mat> mask = std::nullopt)
    {
        canvas.resize(500, 300);
        canvas.show_image(image, true, mask);
        canvas.navigation->zoom_to(2.0);
        canvas.tool(mode);
        canvas.set_brush(20);
        QObject::connect(&canvas, &Canvas::mask_changed, [this](const cv::Mat& m) { saved.push_back(m.clone()); });
    }
    Canvas canvas;
    Pointer pointer{canvas};
    std::vector<cv::Mat> saved;
};

TEST(CanvasBrush, AClickErasesOneDiscOfTheBrushSizeOnScreen)
{
    BrushCanvas b(cv::Mat(100, 200, CV_8UC4, cv::Scalar(40, 80, 120, 255)), "erase");
    b.pointer.press({100, 50});
    b.pointer.release({100, 50});
    ASSERT_EQ(b.saved.size(), 1u);
    const cv::Mat& mask = b.saved[0];
    for (const QPointF& inside : {QPointF(100, 50), QPointF(96.5, 50), QPointF(100, 53.5)})
        EXPECT_EQ(at(mask, inside.x(), inside.y()), 0) << inside.x() << "," << inside.y();
    for (const QPointF& outside : {QPointF(107, 50), QPointF(100, 43), QPointF(105, 55)})
        EXPECT_EQ(at(mask, outside.x(), outside.y()), 255) << outside.x() << "," << outside.y();
    EXPECT_FALSE(b.canvas.dirty);
    // The display follows at once at the release; the base keeps the restorable pixels.
    EXPECT_EQ(b.canvas.item->image.pixelColor(100, 50).alpha(), 0);
    EXPECT_EQ(b.canvas.item->image.pixelColor(5, 5).alpha(), 255);
    EXPECT_EQ(b.canvas.base->at<cv::Vec4b>(50, 100), cv::Vec4b(40, 80, 120, 255));
}

TEST(CanvasBrush, AFastDragLeavesAContinuousBandClampedToTheImage)
{
    BrushCanvas b(cv::Mat(100, 200, CV_8UC4, cv::Scalar::all(255)), "erase");
    b.pointer.press({20, 50});
    b.pointer.move({180, 52});  // one move across most of the image
    b.pointer.move({260, 52});  // beyond the right border
    b.pointer.release({260, 52});
    ASSERT_EQ(b.saved.size(), 1u);
    for (int x = 20; x < 200; ++x)
        ASSERT_EQ(at(b.saved[0], x, 51), 0) << "gap at x " << x;
    EXPECT_EQ(at(b.saved[0], 10, 51), 255);
}

TEST(CanvasBrush, RestoreGivesBackNoMoreThanTheBaseAlpha)
{
    cv::Mat image(100, 200, CV_8UC4, cv::Scalar(10, 20, 30, 255));
    image(cv::Rect(0, 0, 100, 100)).setTo(cv::Scalar(10, 20, 30, 90));
    BrushCanvas b(image, "restore", cv::Mat(100, 200, CV_8UC1, cv::Scalar(0)));
    b.pointer.press({60, 50});
    b.pointer.move({140, 50});
    b.pointer.release({140, 50});
    ASSERT_EQ(b.saved.size(), 1u);
    EXPECT_EQ(at(b.saved[0], 70, 50), 90);
    EXPECT_EQ(at(b.saved[0], 130, 50), 255);
    EXPECT_EQ(at(b.saved[0], 100, 20), 0);
    EXPECT_EQ(b.canvas.item->image.pixelColor(70, 50).alpha(), 90);
}

TEST(CanvasBrush, AFarZoomedOutBrushIsCappedToWhatOpenCVDraws)
{
    // A very wide image at the furthest zoom: the largest brush asks for a line 160000 pixels thick.
    BrushCanvas b(cv::Mat(40, 40000, CV_8UC4, cv::Scalar::all(255)), "erase");
    b.canvas.navigation->zoom_to(0);
    b.canvas.set_brush(200);
    ASSERT_GT(200 / b.canvas.transform().m11(), 32767);
    b.pointer.press({20000, 20});
    b.pointer.move({24000, 20});
    b.pointer.release({24000, 20});
    ASSERT_EQ(b.saved.size(), 1u);  // the stroke is reported
    const cv::Mat& mask = b.saved[0];
    for (const double x : {5000.0, 22000.0, 39000.0})  // the disc of radius 16000 around both ends
        EXPECT_EQ(at(mask, x, 20), 0) << x;
    EXPECT_EQ(at(mask, 2000, 20), 255);
}

TEST(CanvasBrush, StrayButtonsAndHoveringPaintNothing)
{
    BrushCanvas b(cv::Mat(100, 200, CV_8UC4, cv::Scalar::all(255)), "erase");
    b.pointer.move({100, 50}, Qt::NoButton);  // hovering
    b.pointer.press({30, 30}, Qt::RightButton, Qt::RightButton);
    b.pointer.release({30, 30}, Qt::RightButton);
    EXPECT_TRUE(b.saved.empty());
    EXPECT_EQ(cv::countNonZero(*b.canvas.mask != 255), 0);

    // A right click during a stroke neither ends it nor starts another.
    b.pointer.press({100, 50});
    b.pointer.press({120, 50}, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
    b.pointer.release({120, 50}, Qt::RightButton, Qt::LeftButton);
    EXPECT_TRUE(b.saved.empty());
    EXPECT_TRUE(b.canvas.start.has_value());
    b.pointer.release({120, 50});
    EXPECT_EQ(b.saved.size(), 1u);

    // Erasing what is already gone is still reported.
    b.pointer.press({100, 50});
    b.pointer.release({100, 50});
    EXPECT_EQ(b.saved.size(), 2u);
}

TEST(CanvasBrush, AClearedSceneMidStrokeEndsItCleanly)
{
    BrushCanvas b(cv::Mat(100, 200, CV_8UC4, cv::Scalar::all(255)), "erase");
    b.pointer.press({100, 50});
    b.canvas.scene()->clear();
    EXPECT_EQ(b.canvas.item, nullptr);
    EXPECT_FALSE(b.canvas.base.has_value());
    EXPECT_FALSE(b.canvas.navigation_editing());
    b.pointer.move({120, 50});
    b.pointer.release({120, 50});
    b.canvas.flush_brush();
    EXPECT_TRUE(b.saved.empty());
    b.canvas.show_image(cv::Mat(10, 10, CV_8UC4, cv::Scalar::all(9)));
    EXPECT_NE(b.canvas.item, nullptr);
}

TEST(Canvas, AOnePixelLineOfALinePageStaysVisibleAtFitZoom)
{
    // A real drawing page: its frame and view lines are one or two pixels wide at the page's resolution.
    testing::TempDir dir;
    model::Project project;
    const std::vector<model::View> pages =
        sources::import_pdf(project, testing::fixtures_dir() / "pdf" / "a3.pdf", std::vector<int>{0}, NO_PROGRESS, NEVER_CANCEL);
    cv::Mat page = model::read_rgba(pages[0].image);
    // One more line of exactly one pixel, on white, far from the drawing's own lines.
    const int column = page.cols / 2 + 1;
    const cv::Rect strip(column - 40, page.rows / 4, 81, page.rows / 2);
    page(strip).setTo(cv::Scalar::all(255));
    page(cv::Rect(column, strip.y, 1, strip.height)).setTo(cv::Scalar(0, 0, 0, 255));

    // Several window sizes put the line at different phases of the screen's pixel grid.
    for (const int width : {610, 700, 830}) {
        Canvas canvas;
        canvas.resize(width, 500);
        canvas.show_image(page);
        ASSERT_LT(canvas.transform().m11(), 0.5) << "shown reduced";
        const QImage shot = canvas.viewport()->grab().toImage();
        const QPoint top = canvas.mapFromScene(QPointF(strip.x, strip.y + 4));
        const QPoint bottom = canvas.mapFromScene(QPointF(strip.x + strip.width, strip.y + strip.height - 4));
        int faintest = 0;
        for (int y = top.y(); y <= bottom.y(); ++y) {
            int darkest = 255;
            for (int x = top.x(); x <= bottom.x(); ++x)
                darkest = std::min(darkest, qGray(shot.pixel(x, y)));
            faintest = std::max(faintest, darkest);
        }
        // Every screen row still shows the line, at least a quarter as dark as its share of the pixel.
        EXPECT_LT(faintest, 255 - int(0.25 * 255 * canvas.transform().m11())) << "width " << width;
    }
}

}  // namespace
}  // namespace korvex::window
