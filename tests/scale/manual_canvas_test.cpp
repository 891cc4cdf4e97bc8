// The manual canvas with real pointer and key events: placement, history, moves, stretches and turns with
// snapping, guides pulled from rulers, keys, and the painted overlay.
#include "app/scale/manual_canvas.h"
#include "app/scale/manual_ruler.h"

#include "app/model/image_codec.h"
#include "app/model/resample.h"
#include "app/shell/look/ui_style.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QDir>
#include <QGraphicsPixmapItem>
#include <QGridLayout>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace korvex::scale {
namespace {

cv::Mat solid(int w, int h)
{
    return cv::Mat(h, w, CV_8UC4, cv::Scalar(90, 120, 160, 255));
}

// "a" 左视图 400 x 300 at factor 1; "b" 主视图 600 x 300 at 0.5 (300 x 150); "c" 俯视图, a 4000 x 3000 photo at
// 0.1 (400 x 300). Cells are 400 x 300 with a gap of 80: centres (200, 150), (680, 150), (1160, 150).
OrderedMap<LoadedViewRecord> three_views()
{
    const cv::Mat photo = model::read_rgba(testing::fixtures_dir() / "photos" / "Landscape_1.jpg");
    const cv::Mat thumb = model::resample(photo, {900, 675}, model::Filter::lanczos);
    OrderedMap<LoadedViewRecord> records;
    records["a"] = {solid(400, 300), {400, 300}, "左视图", 1.0, {}};
    records["b"] = {solid(300, 150), {600, 300}, "主视图", 0.5, {}};
    records["c"] = {thumb, {4000, 3000}, "俯视图", 0.1, {}};
    return records;
}

void mouse(QWidget* target, QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, QPointF(pos), target->mapToGlobal(QPointF(pos)),
                      type == QEvent::MouseMove ? Qt::NoButton : button, held, modifiers);
    QApplication::sendEvent(target, &event);
}

class Canvas : public ::testing::Test {
protected:
    void SetUp() override
    {
        canvas.resize(800, 600);
        canvas.show();
        canvas.set_images(three_views(), std::string("c"));
        canvas.set_zoom(1.0);
        canvas.centerOn(700, 150);
    }
    QPoint at(double x, double y) const { return canvas.mapFromScene(QPointF(x, y)); }
    QWidget* port() { return canvas.viewport(); }
    void drag(QPointF from, QPointF to, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        mouse(port(), QEvent::MouseButtonPress, at(from.x(), from.y()));
        mouse(port(), QEvent::MouseMove, at(to.x(), to.y()), Qt::LeftButton, modifiers);
    }
    void release(QPointF to) { mouse(port(), QEvent::MouseButtonRelease, at(to.x(), to.y())); }

    ManualCanvas canvas;
};

TEST_F(Canvas, PlacesViewsInCellsWithTheMainViewAsLockedReference)
{
    EXPECT_EQ(canvas.reference, "b");
    EXPECT_EQ(canvas.current, "c");
    const double centres[][2] = {{200, 150}, {680, 150}, {1160, 150}};
    int i = 0;
    for (const auto& [uid, s] : canvas.states) {
        EXPECT_EQ(s.x, centres[i][0]) << uid;
        EXPECT_EQ(s.y, centres[i][1]) << uid;
        EXPECT_EQ(s.locked, uid == "b") << uid;
        ++i;
    }
    EXPECT_EQ(canvas.data.find("b")->base_size, QSizeF(300, 150));
    // The thumbnail's own size never sets the view's size: the photo item covers 400 x 300 scene units.
    const QRectF photo = (*canvas.items.find("c"))->sceneBoundingRect();
    EXPECT_NEAR(photo.left(), 960, 1e-6);
    EXPECT_NEAR(photo.width(), 400, 1e-6);
    EXPECT_NEAR(photo.height(), 300, 1e-6);
    EXPECT_EQ(canvas.visible_rect(), QRectF(0, 0, 1360, 300));
    EXPECT_EQ(canvas.scene()->sceneRect(), QRectF(-3200, -2400, 1360 + 6400, 300 + 4800));
    ASSERT_EQ(canvas.history.size(), 1u);
    EXPECT_TRUE(canvas.future.empty());
    EXPECT_EQ(canvas.initial, canvas.states);
}

TEST(CanvasLoad, ReferenceWithoutMainViewAndUnknownActive)
{
    ManualCanvas canvas;
    QSignalSpy selected(&canvas, &ManualCanvas::selected);
    OrderedMap<LoadedViewRecord> records;
    records["x"] = {solid(10, 40), {100, 400}, "右视图", 1.0, {}};
    records["y"] = {solid(40, 10), {400, 100}, "主视图", 1.0, {}};
    records["z"] = {solid(40, 10), {400, 100}, "主视图", 1.0, {}};
    canvas.set_images(records, std::string("nope"));
    EXPECT_EQ(canvas.reference, "y") << "the first of two main views";
    EXPECT_EQ(canvas.current, "y");
    ASSERT_EQ(selected.count(), 1);
    // maxw 400 and maxh 400 come from different views: gap 80, second cell centred at 680.
    EXPECT_EQ(canvas.states.find("y")->x, 680);
    EXPECT_EQ(canvas.states.find("y")->y, 200);

    ManualCanvas plain;
    OrderedMap<LoadedViewRecord> nameless;
    nameless["p"] = {solid(4, 4), {4, 4}, "左视图", 1.0, {}};
    plain.set_images(nameless);
    EXPECT_EQ(plain.reference, "p");
}

TEST_F(Canvas, MoveSnapsToGuideAndIsOneUndoStep)
{
    canvas.guides.push_back({'v', 1413});  // the right edge, 1360 + 50 moved, lies 3 units off
    QSignalSpy changed(&canvas, &ManualCanvas::changed);
    drag({1160, 150}, {1210, 170});
    EXPECT_NEAR(canvas.states.find("c")->x, 1213, 1e-6);
    EXPECT_NEAR(canvas.states.find("c")->y, 170, 1e-6);
    EXPECT_EQ(canvas.history.size(), 1u) << "a drag records only at the release";
    release({1210, 170});
    EXPECT_EQ(canvas.history.size(), 2u);
    EXPECT_FALSE(canvas.drag);
    EXPECT_GE(changed.count(), 2);

    canvas.snap_enabled = false;
    drag({1213, 170}, {1263, 170});
    EXPECT_NEAR(canvas.states.find("c")->x, 1263, 1e-6) << "no snapping when switched off";
    release({1263, 170});

    canvas.undo();
    EXPECT_NEAR(canvas.states.find("c")->x, 1213, 1e-6);
    canvas.undo();
    EXPECT_NEAR(canvas.states.find("c")->x, 1160, 1e-6);
    canvas.redo();
    EXPECT_NEAR(canvas.states.find("c")->x, 1213, 1e-6);
}

TEST_F(Canvas, ClickWithoutMovingAddsNoStepButSignals)
{
    QSignalSpy changed(&canvas, &ManualCanvas::changed);
    mouse(port(), QEvent::MouseButtonPress, at(200, 150));
    EXPECT_EQ(canvas.current, "a");
    release({200, 150});
    EXPECT_EQ(canvas.history.size(), 1u);
    EXPECT_EQ(changed.count(), 2);  // choose and the release's remember
}

TEST_F(Canvas, LockedReferenceIsChosenButNotMoved)
{
    QSignalSpy hint(&canvas, &ManualCanvas::hint);
    QSignalSpy selected(&canvas, &ManualCanvas::selected);
    drag({680, 150}, {720, 190});
    release({720, 190});
    EXPECT_EQ(canvas.current, "b");
    ASSERT_EQ(selected.count(), 1);
    ASSERT_GE(hint.count(), 1);
    EXPECT_EQ(hint.first().at(0).toString(), "基准图已锁定；可在右侧解锁或选择其他图纸。");
    EXPECT_EQ(canvas.states.find("b")->x, 680);
    EXPECT_FALSE(canvas.hit_handle(at(830, 150))) << "a locked view shows no handles";
}

TEST_F(Canvas, RightEdgeStretchSnapsAndEscapeCancels)
{
    canvas.guides.push_back({'v', 1500});
    QSignalSpy hint(&canvas, &ManualCanvas::hint);
    // Pressed 2 px beside the right-edge handle at (1360, 150); the edge goes to the snapped pointer at once.
    drag({1362, 150}, {1495, 150});
    ASSERT_TRUE(canvas.drag);
    EXPECT_EQ(canvas.drag->kind, DragKind::resize);
    const model::ManualViewState& c = *canvas.states.find("c");
    EXPECT_NEAR(c.sx, 540.0 / 400.0, 1e-9);
    EXPECT_EQ(c.sy, 1.0);
    EXPECT_NEAR(c.x, 960 + 270, 1e-9) << "the left edge stays";
    ASSERT_GE(hint.count(), 1);
    EXPECT_EQ(hint.last().at(0).toString(), "宽度 135.00% · 高度 100.00% · 松开鼠标确认 · Esc 取消");

    QTest::keyClick(&canvas, Qt::Key_Escape);
    EXPECT_FALSE(canvas.drag);
    EXPECT_EQ(canvas.states.find("c")->sx, 1.0);
    EXPECT_EQ(canvas.states.find("c")->x, 1160);
    release({1495, 150});
    EXPECT_EQ(canvas.history.size(), 1u);
    EXPECT_TRUE(canvas.future.empty());
}

TEST_F(Canvas, KnobTurnsWithShiftInFifteens)
{
    // The knob stands 32 px above the top edge's middle; a pointer turned 80 degrees from it gives 75 with Shift.
    const double a = (-90.0 + 80.0) * std::numbers::pi / 180.0;
    const QPointF pointer(1160 + 200 * std::cos(a), 150 + 200 * std::sin(a));
    QSignalSpy hint(&canvas, &ManualCanvas::hint);
    drag({1160, -32}, pointer, Qt::ShiftModifier);
    ASSERT_TRUE(canvas.drag);
    EXPECT_EQ(canvas.drag->handle, ROTATE_HANDLE);
    EXPECT_EQ(canvas.states.find("c")->angle, 75);
    EXPECT_EQ(canvas.states.find("c")->x, 1160) << "turns about its centre";
    EXPECT_EQ(hint.last().at(0).toString(), "旋转 75.0° · 松开鼠标确认 · Shift 每 15° 吸附 · Esc 取消");
    release(pointer);
    EXPECT_EQ(canvas.history.size(), 2u);
}

TEST_F(Canvas, ValidRefusesThroughTheHint)
{
    QSignalSpy hint(&canvas, &ManualCanvas::hint);
    EXPECT_TRUE(canvas.valid(1.2, 1, 45));  // 4800 x 3000 turned: about 5500 px a side
    EXPECT_FALSE(canvas.valid(6.0, 1, 0));
    EXPECT_FALSE(canvas.valid(5, 5, 0));      // 20000 x 15000 pixels stretched
    EXPECT_FALSE(canvas.valid(1.6, 1.6, 45));  // 6400 x 4800 fits, its turned box does not
    EXPECT_FALSE(canvas.valid(1, 1, std::nan("")));
    ASSERT_EQ(hint.count(), 4);
    EXPECT_EQ(hint.at(0).at(0).toString().toStdString(), "宽度和高度比例应在 5%～500% 之间");
    EXPECT_EQ(hint.at(1).at(0).toString().toStdString(), "调整后图片过大，请降低比例或先裁剪图片");
    EXPECT_EQ(hint.at(2).at(0).toString().toStdString(), "调整后的图片过大，请减小拉伸幅度或先裁剪图片");
    EXPECT_EQ(hint.at(3).at(0).toString().toStdString(), "旋转角度无效，请重置当前图后重试");
}

TEST_F(Canvas, HistoryKeepsFortyDistinctSteps)
{
    QSignalSpy changed(&canvas, &ManualCanvas::changed);
    canvas.remember();
    canvas.remember();
    EXPECT_EQ(canvas.history.size(), 1u) << "no change, no entry";
    EXPECT_EQ(changed.count(), 2) << "but changed every time";

    changed.clear();
    canvas.undo();
    EXPECT_EQ(changed.count(), 0) << "nothing to undo to, nothing emitted";

    for (int i = 0; i < 45; ++i)
        QTest::keyClick(&canvas, Qt::Key_Right);
    EXPECT_EQ(canvas.states.find("c")->x, 1205);
    ASSERT_EQ(canvas.history.size(), 40u);
    EXPECT_EQ(canvas.history.front().states.find("c")->x, 1166) << "the states after changes 6 to 45";
    int steps = 0;
    while (canvas.history.size() > 1) {
        canvas.undo();
        ++steps;
    }
    EXPECT_EQ(steps, 39);
    EXPECT_EQ(canvas.states.find("c")->x, 1166);

    // A stored snapshot shares nothing with the live state; remember without a change keeps the redo list, a
    // change clears it.
    const CanvasSnapshot next = canvas.future.back();
    canvas.remember();
    EXPECT_EQ(canvas.future.size(), 39u);
    canvas.state("c").x = -1;
    EXPECT_EQ(canvas.future.back(), next);
    canvas.remember();
    EXPECT_TRUE(canvas.future.empty());
    canvas.redo();
    EXPECT_EQ(canvas.states.find("c")->x, -1);
}

TEST_F(Canvas, RestoreMovesCurrentOffHiddenViews)
{
    QTest::keyClick(&canvas, Qt::Key_Down);  // step 2: c nudged
    QTest::keyClick(&canvas, Qt::Key_Delete);  // step 3: c hidden
    EXPECT_FALSE(canvas.states.find("c")->visible);
    EXPECT_EQ(canvas.current, "a");
    canvas.undo();
    EXPECT_TRUE(canvas.states.find("c")->visible);
    canvas.choose(std::string("c"));
    canvas.redo();
    EXPECT_EQ(canvas.current, "a") << "c is hidden again: the first visible view takes over";

    CanvasSnapshot none = canvas.snapshot();
    for (auto& [uid, s] : none.states)
        s.visible = false;
    canvas.restore(none);
    EXPECT_FALSE(canvas.current);
    EXPECT_EQ(canvas.visible_rect(), QRectF(0, 0, 800, 600));
    canvas.fit();
    // fitInView keeps a 2 px margin inside the viewport.
    const double expected =
        std::min((canvas.viewport()->width() - 4) / 912.0, (canvas.viewport()->height() - 4) / 712.0);
    EXPECT_NEAR(canvas.zoom(), expected, 1e-9);

    QSignalSpy hint(&canvas, &ManualCanvas::hint);
    QTest::keyClick(&canvas, Qt::Key_Delete);
    ASSERT_EQ(hint.count(), 1);
    EXPECT_EQ(hint.first().at(0).toString(), "已锁定的基准图不能移出画布，请先解锁。");
}

TEST_F(Canvas, KeysSetToolsGuidesAndRespectCompare)
{
    QSignalSpy changed(&canvas, &ManualCanvas::changed);
    QSignalSpy help(&canvas, &ManualCanvas::help_requested);
    QTest::keyClick(&canvas, Qt::Key_R);
    EXPECT_EQ(canvas.mode, CanvasMode::rotate);
    QTest::keyClick(&canvas, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(canvas.mode, CanvasMode::rotate) << "Ctrl+R is not a tool key";
    QTest::keyClick(&canvas, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(canvas.mode, CanvasMode::transform);
    QTest::keyClick(&canvas, Qt::Key_V);
    EXPECT_EQ(canvas.mode, CanvasMode::select);
    QTest::keyClick(&canvas, Qt::Key_R);
    changed.clear();
    QTest::keyClick(&canvas, Qt::Key_Escape);
    EXPECT_EQ(canvas.mode, CanvasMode::select);
    EXPECT_EQ(changed.count(), 0) << "Escape without a drag emits nothing";
    QTest::keyClick(&canvas, Qt::Key_Semicolon, Qt::ControlModifier);
    EXPECT_FALSE(canvas.guides_visible);
    EXPECT_EQ(changed.count(), 1);
    QTest::keyClick(&canvas, Qt::Key_F1);
    EXPECT_EQ(help.count(), 1);
    QTest::keyClick(&canvas, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(canvas.states.find("c")->x, 1150);

    canvas.compare = true;
    canvas.refresh_items();
    QTest::keyClick(&canvas, Qt::Key_R);
    QTest::keyClick(&canvas, Qt::Key_Left);
    QTest::keyClick(&canvas, Qt::Key_Delete);
    EXPECT_EQ(canvas.mode, CanvasMode::select);
    EXPECT_EQ(canvas.states.find("c")->x, 1150);
    EXPECT_TRUE(canvas.states.find("c")->visible);
    const std::size_t steps = canvas.history.size();
    canvas.undo();
    EXPECT_EQ(canvas.history.size(), steps) << "undo is inert while comparing";
}

TEST_F(Canvas, CompareShowsInitialShapeAtLivePlace)
{
    canvas.state("c").sx = 1.5;
    canvas.state("c").x = 1200;
    canvas.compare = true;
    canvas.refresh_items();
    QRectF box = (*canvas.items.find("c"))->sceneBoundingRect();
    EXPECT_NEAR(box.width(), 400, 1e-6);
    EXPECT_NEAR(box.center().x(), 1200, 1e-6);
    canvas.compare = false;
    canvas.refresh_items();
    box = (*canvas.items.find("c"))->sceneBoundingRect();
    EXPECT_NEAR(box.width(), 600, 1e-6);
}

TEST_F(Canvas, SpacePansWithoutTouchingStates)
{
    QTest::keyPress(&canvas, Qt::Key_Space);
    const QPointF before = canvas.mapToScene(QPoint(400, 300));
    drag({1160, 150}, {1100, 150});
    EXPECT_EQ(canvas.drag->kind, DragKind::pan);
    EXPECT_NEAR(canvas.mapToScene(QPoint(400, 300)).x() - before.x(), 60, 1.0);
    release({1100, 150});
    QTest::keyRelease(&canvas, Qt::Key_Space);
    EXPECT_FALSE(canvas.space);
    EXPECT_EQ(canvas.states.find("c")->x, 1160);
    EXPECT_EQ(canvas.history.size(), 1u);
}

TEST_F(Canvas, UndoDuringDragCancelsItAndNavigationWaits)
{
    canvas.guides.push_back({'h', 900});
    drag({200, 150}, {260, 150});
    EXPECT_EQ(canvas.states.find("a")->x, 260);
    const double zoom = canvas.zoom();
    canvas.set_zoom(2.0);
    canvas.fit();
    EXPECT_EQ(canvas.zoom(), zoom) << "no zoom or fit during a drag";
    QTest::keyClick(&canvas, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(canvas.drag);
    EXPECT_EQ(canvas.states.find("a")->x, 200);
    EXPECT_EQ(canvas.guides.size(), 1u) << "the guides come back as they were at the press, not undone";
    EXPECT_EQ(canvas.history.size(), 1u);
    EXPECT_TRUE(canvas.future.empty());
    release({260, 150});
    EXPECT_EQ(canvas.history.size(), 1u);

    // A right click on a view does not choose it; a right release ends a left drag and records it.
    canvas.guide_selected = 0;
    mouse(port(), QEvent::MouseButtonPress, at(1160, 150), Qt::RightButton);
    EXPECT_EQ(canvas.current, "a") << "chosen by the earlier left press, not by the right click on c";
    EXPECT_FALSE(canvas.guide_selected);
    drag({1160, 150}, {1170, 150});
    mouse(port(), QEvent::MouseButtonRelease, at(1170, 150), Qt::RightButton);
    EXPECT_FALSE(canvas.drag);
    EXPECT_EQ(canvas.history.size(), 2u);
}

TEST_F(Canvas, WheelZoomsAboutThePointerAndNeverScrolls)
{
    QSignalSpy navigated(&canvas, &ManualCanvas::navigated);
    const QPoint pointer(200, 150);
    const QPointF under = canvas.mapToScene(pointer);
    QWheelEvent wheel(QPointF(pointer), canvas.viewport()->mapToGlobal(QPointF(pointer)), QPoint(), QPoint(0, 240),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas.viewport(), &wheel);
    EXPECT_NEAR(canvas.zoom(), 1.15 * 1.15, 1e-9);
    EXPECT_NEAR(canvas.mapToScene(pointer).x(), under.x(), 1.0);
    EXPECT_NEAR(canvas.mapToScene(pointer).y(), under.y(), 1.0);
    EXPECT_GE(navigated.count(), 1);
}

TEST_F(Canvas, HandleAndGuideHitTolerances)
{
    const QPoint edge = at(1360, 150);
    EXPECT_FALSE(canvas.hit_handle(edge + QPoint(11, 0)));
    EXPECT_EQ(canvas.hit_handle(edge + QPoint(10, 3)), 3);

    canvas.guides = {{'h', 400}, {'h', 403}};
    const QPoint line = at(100, 400);
    EXPECT_EQ(canvas.hit_guide(line + QPoint(300, 1)), 1) << "the newer guide wins";
    EXPECT_EQ(canvas.hit_guide(line + QPoint(0, -5)), 0);
    EXPECT_FALSE(canvas.hit_guide(line + QPoint(0, -6)));
    canvas.guides_visible = false;
    EXPECT_FALSE(canvas.hit_guide(line));
}

TEST_F(Canvas, ScenePaddingFollowsFarMoves)
{
    canvas.state("c").x = 20000;
    canvas.refresh_items();
    canvas.remember();
    const QRectF area = canvas.visible_rect();
    const double pad = std::max(area.width(), area.height()) * 0.2;
    EXPECT_TRUE(canvas.scene()->sceneRect().contains(area.adjusted(-pad, -pad, pad, pad)));
}

// A grid of the ruler widgets around the canvas, as the dialog lays them out.
class Rulers : public Canvas {
protected:
    void SetUp() override
    {
        auto* grid = new QGridLayout(&frame);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(0);
        top = new Ruler(&canvas, true);
        left = new Ruler(&canvas, false);
        grid->addWidget(top, 0, 1);
        grid->addWidget(left, 1, 0);
        grid->addWidget(&canvas, 1, 1);
        frame.resize(836, 627);
        frame.show();
        canvas.set_images(three_views(), std::string("c"));
        canvas.set_zoom(2.0);
        canvas.centerOn(700, 150);
    }
    void TearDown() override { canvas.setParent(nullptr); }

    QWidget frame;
    Ruler* top = nullptr;
    Ruler* left = nullptr;
};

TEST_F(Rulers, PullGuideOntoCanvasAndBackOff)
{
    QSignalSpy changed(&canvas, &ManualCanvas::changed);
    canvas.guides_visible = false;
    const QPoint target(250, 120);  // viewport point
    mouse(top, QEvent::MouseButtonPress, QPoint(100, 10));
    EXPECT_TRUE(canvas.guides_visible);
    mouse(top, QEvent::MouseMove, top->mapFromGlobal(canvas.viewport()->mapToGlobal(target)));
    mouse(top, QEvent::MouseButtonRelease, top->mapFromGlobal(canvas.viewport()->mapToGlobal(target)));
    ASSERT_EQ(canvas.guides.size(), 1u);
    EXPECT_EQ(canvas.guides[0].axis, 'h');
    EXPECT_DOUBLE_EQ(canvas.guides[0].value, canvas.mapToScene(target).y()) << "at the pointer, zoomed and scrolled";
    EXPECT_EQ(canvas.guide_selected, 0);
    EXPECT_EQ(canvas.history.size(), 2u);
    EXPECT_EQ(changed.count(), 1);

    // Pulled out of the left ruler and dropped back on it: nothing stays, no step, still changed.
    mouse(left, QEvent::MouseButtonPress, QPoint(10, 200));
    ASSERT_EQ(canvas.guides.size(), 2u);
    mouse(left, QEvent::MouseButtonRelease, QPoint(12, 210));
    EXPECT_EQ(canvas.guides.size(), 1u);
    EXPECT_EQ(canvas.history.size(), 2u);
    EXPECT_EQ(changed.count(), 2);

    // The kept guide dragged from the canvas onto a ruler is deleted as one undoable step.
    mouse(canvas.viewport(), QEvent::MouseButtonPress, target + QPoint(0, 2));
    ASSERT_TRUE(canvas.drag);
    EXPECT_EQ(canvas.drag->kind, DragKind::guide);
    mouse(canvas.viewport(), QEvent::MouseButtonRelease, QPoint(250, -10));
    EXPECT_TRUE(canvas.guides.empty());
    canvas.undo();
    EXPECT_EQ(canvas.guides.size(), 1u);
}

TEST_F(Rulers, EscapeDuringPullRemovesTheNewGuide)
{
    mouse(top, QEvent::MouseButtonPress, QPoint(100, 10));
    QTest::keyClick(&canvas, Qt::Key_Escape);
    EXPECT_TRUE(canvas.guides.empty());
    mouse(top, QEvent::MouseButtonRelease, top->mapFromGlobal(canvas.viewport()->mapToGlobal(QPoint(100, 100))));
    EXPECT_TRUE(canvas.guides.empty());
    EXPECT_EQ(canvas.history.size(), 1u);
    EXPECT_FALSE(top->pulling);
}

// The ruler's major ticks stand where its scene labels say, at the canvas's zoom and scroll;
// KORVEX_SCREENSHOT_DIR keeps a picture of the framed canvas for a look.
TEST_F(Rulers, TicksFollowZoomAndScroll)
{
    canvas.guides = {{'h', 100}, {'h', 180}, {'v', 600}, {'v', 700}};
    canvas.guide_selected = 1;
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    const QImage ruler = top->grab().toImage();
    const double start = canvas.mapToScene(QPoint(0, 0)).x();
    const std::vector<RulerTick> ticks = ruler_ticks(start, canvas.zoom(), top->width());
    ASSERT_GE(ticks.size(), 5u);
    const QColor header = shell::COLORS.color("surface_header");
    for (const RulerTick& tick : ticks) {
        const int x = int(std::trunc(tick.screen));
        if (x < 0)
            continue;
        EXPECT_NE(ruler.pixelColor(x, 24), header) << "major tick of " << tick.value;
        EXPECT_EQ(ruler.pixelColor(x + 8, 24), header) << "between ticks after " << tick.value;
    }
    const QString folder = qEnvironmentVariable("KORVEX_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        frame.grab().save(QDir(folder).filePath("manual_canvas_zoomed.png"));
        canvas.state("c").angle = 20;
        canvas.state("c").sx = 1.3;
        canvas.refresh_items();
        canvas.fit();
        frame.grab().save(QDir(folder).filePath("manual_canvas_fit.png"));
    }
}

// Pixels of the painted overlay: a dashed guide in the guide colour and the handles of the current view.
bool near_colour(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

// Columns where the two rows an antialiased 1 px line covers lean to the guide's red over the grey canvas.
int reddish_columns(const QImage& image, int y, int x0, int x1)
{
    int n = 0;
    for (int x = x0; x < x1; ++x) {
        const QColor a = image.pixelColor(x, y - 1), b = image.pixelColor(x, y);
        n += a.red() - a.green() > 25 || b.red() - b.green() > 25;
    }
    return n;
}

TEST_F(Canvas, OverlayPaintsGuidesAndHandles)
{
    canvas.centerOn(1000, 150);  // scene x 600..1400, y -150..450 in view
    canvas.guides = {{'h', 400}};
    const int row = at(0, 400).y();
    QImage image = canvas.viewport()->grab().toImage();
    const int hits = reddish_columns(image, row, 0, 200);
    EXPECT_GT(hits, 40) << "a dashed line";
    EXPECT_LT(hits, 160) << "with gaps";

    canvas.guides_visible = false;
    canvas.viewport()->repaint();
    image = canvas.viewport()->grab().toImage();
    EXPECT_EQ(reddish_columns(image, row, 0, 200), 0);

    // The knob of the current view: a brand-coloured disc 32 px above the top edge's middle.
    const QPoint knob = at(1160, -32);
    EXPECT_TRUE(near_colour(image.pixelColor(knob), shell::COLORS.color("brand")));
    // The reference view is locked: its frame has no knob.
    canvas.choose(std::string("b"));
    canvas.viewport()->repaint();
    image = canvas.viewport()->grab().toImage();
    EXPECT_FALSE(near_colour(image.pixelColor(at(680, 75 - 32)), shell::COLORS.color("brand")));
}

}  // namespace
}  // namespace korvex::scale
