// The commands behind the canvas, driven through the window with real photos and real pointer events: crop, the
// brushed masks, quick rotation and the region cut-out, each one undo step; refusals leave undo and redo alone.
#include "app/canvas/selection_frame.h"
#include "app/model/edit_history.h"
#include "app/model/image_codec.h"
#include "app/model/photo_import.h"
#include "app/model/project.h"
#include "app/raster/brush_ui.h"
#include "app/model/view_pixels.h"
#include "app/model/working_pair.h"
#include "app/window/main_window.h"
#include "app/window/raster_canvas.h"
#include "app/output/view_list.h"
#include "app/sources/readers.h"
#include "app/shell/job_thread.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>

#include "tests/support/gui_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <memory>

namespace korvex::window {
namespace {

namespace fs = std::filesystem;
using testing::answer_next_box;
using testing::wait_until;

// Sends pointer and key events to the canvas of a shown main window and checks the edit steps,
// pixels and undo history that result. Small copies of two photos are imported once into a project
// shared by the suite, and load() puts copies of its views into the window's own project. A
// typical test then picks a tool with choose(), drags in picture coordinates and confirms with
// enter(). Others call region() or make_regions() directly with boxes that a drag could hardly
// hit. Cut-outs and thumbnails are finished in the background, so the tests wait for them before
// reading the result.
class CanvasCommandsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Created here rather than as static objects, so that test mode is already on;
        // TearDownTestSuite deletes them.
        photos = new testing::TempDir;
        fixture = new model::Project;
        // Upright copies at a tenth of the pixels keep each command quick.
        for (const char* name : {"Landscape_1", "Portrait_5"}) {
            const cv::Mat upright =
                model::read_image(testing::fixtures_dir() / "photos" / (std::string(name) + ".jpg")).first;
            // Brings the longer side to 400 pixels: an 1800 x 1200 picture is scaled by 0.222 to
            // about 400 x 267.
            const double scale = 400.0 / std::max(upright.cols, upright.rows);
            cv::Mat small;
            cv::resize(upright, small, cv::Size(), scale, scale, cv::INTER_AREA);
            const fs::path copy = *photos / (std::string(name) + ".png");
            fs::copy_file(fixture->png(small), copy);
            // The order matters to the tests: views[0] is the landscape photo and views[1] the
            // portrait one.
            fixture->views.push_back(model::import_photo(*fixture, copy));
        }
    }
    static void TearDownTestSuite()
    {
        delete fixture;
        delete photos;
    }

    void SetUp() override { window = std::make_unique<MainWindow>(); window->resize(1280, 860); window->show(); }
    void TearDown() override
    {
        // The preview is stopped while the window it belongs to still exists.
        window->_main_preview->stop();
        window.reset();
    }

    void load(std::vector<model::View> views)
    {
        // Needs at least one view, because front() is read next. The views are set directly and
        // not by a command, so the undo history stays empty. Their image paths lead to files of
        // the suite's project, which has to outlive the test.
        window->project->views = std::move(views);
        window->current_uid = QString::fromStdString(window->project->views.front().uid);
        window->refresh();
    }
    // Looked up on every call on purpose: undo, redo and new views can replace the view that an
    // older reference points to.
    model::View& current() { return *window->active(); }
    Canvas& canvas() { return *window->canvas; }

    // The tool as the tool strip sets it, with the canvas showing the view once its pixels are ready.
    void choose(const char* mode)
    {
        // A key without a button clicks nothing and leaves the previous tool active.
        for (const auto& [key, b] : window->tool_buttons)
            if (key == mode)
                b->click();
        // A failed ASSERT in a helper returns from the helper only; the test body carries on.
        ASSERT_TRUE(wait_until([&] { return canvas().base.has_value(); }));
    }

    void mouse(QEvent::Type type, QPointF scene, Qt::MouseButton button, Qt::MouseButtons held)
    {
        // Positions are given in scene coordinates and mapped through the current zoom and scroll,
        // so a test can name picture pixels whatever the view shows.
        const QPointF at = canvas().viewportTransform().map(scene);
        QMouseEvent event(type, at, canvas().viewport()->mapToGlobal(at), button, held, Qt::NoModifier);
        // The viewport is the widget that receives a graphics view's mouse events, so they are
        // sent there and not to the canvas.
        QApplication::sendEvent(canvas().viewport(), &event);
    }
    void drag(QPointF from, QPointF to)
    {
        // As in Qt's own events, a move has no button of its own but lists the held one, and the
        // release no longer lists it. The stop halfway gives the tool a real movement to follow.
        mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
        mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }
    void enter()
    {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(&canvas(), &key);
    }

    // Needs at least one step, since back() is taken without a check.
    std::string last_op() { return model::steps(current()).back()["op"].get<std::string>(); }
    cv::Size current_size() { return model::working_pair(current(), false).current.size(); }

    static inline testing::TempDir* photos = nullptr;
    static inline model::Project* fixture = nullptr;
    std::unique_ptr<MainWindow> window;
};

TEST_F(CanvasCommandsTest, CropIsOneUndoStepOnTheTurnedView)
{
    // A copy is turned, so the view shared by the suite keeps its angle.
    model::View turned = fixture->views[0];
    turned.angle = 90;
    load({turned});
    const cv::Size before = current_size();
    choose("crop");
    drag({20, 30}, {120, 90});
    // Read before Enter, because the crop removes the frame from the canvas.
    const canvas::ImageBox box = *canvas().selection_box();
    enter();

    ASSERT_EQ(model::steps(current()).size(), 1u);
    EXPECT_EQ(last_op(), "裁剪");
    EXPECT_EQ(model::steps(current()).back()["details"]["box"],
              (model::Json{box.left, box.top, box.right, box.bottom}));
    // The crop builds the turn into the new pixels: the step remembers 90 and the view goes back
    // to 0. If the angle stayed, the picture would be turned twice.
    EXPECT_EQ(model::steps(current()).back()["before_angle"], 90);
    EXPECT_EQ(current().angle, 0);
    EXPECT_EQ(current_size(), cv::Size(box.width(), box.height()));
    EXPECT_EQ(canvas().mode, "pan");
    EXPECT_EQ(canvas().rect, nullptr);
    EXPECT_EQ(window->status->text(), "已在当前图片上裁剪，缩略图已更新；可撤销。");

    // One undo has to bring back the angle as well as the pixels, as both belong to the same step.
    window->undo();
    EXPECT_TRUE(model::steps(current()).empty());
    EXPECT_EQ(current().angle, 90);
    EXPECT_EQ(current_size(), before);
    window->redo();
    EXPECT_EQ(last_op(), "裁剪");
}

TEST_F(CanvasCommandsTest, RefusedCropsLeaveUndoAndRedoAsTheyWere)
{
    // A transparent corner: a frame over it keeps nothing visible.
    model::View view = fixture->views[0];
    cv::Mat rgba = model::read_rgba(view.image);
    rgba(cv::Rect(0, 0, 60, 60)).setTo(cv::Scalar(0, 0, 0, 0));
    view.image = fixture->png(rgba);
    load({view});
    // Leaves an empty history and one entry to redo. A new undo entry would discard that redo, so
    // a refusal that recorded anything would show.
    window->rotate_view(90);
    window->undo();  // one entry to redo
    ASSERT_EQ(window->project->history.size(), 0u);
    ASSERT_EQ(window->project->future.size(), 1u);
    choose("crop");

    struct Row { canvas::ImageBox box; const char* message; };
    // The first box ends 5 pixels beyond the right edge, the second has no width (10 to 10), and
    // the third lies within the transparent 60 x 60 corner.
    for (const Row& row : {Row{{10, 10, rgba.cols + 5, 50}, "裁剪|裁剪范围超出当前图片"},
                           Row{{10, 10, 10, 50}, "裁剪|裁剪范围超出当前图片"},
                           Row{{5, 5, 50, 50}, "裁剪|没有保留可见内容，请调整选区"}}) {
        QString seen;
        // Arranged before the call, so that the message box finds its answer waiting.
        answer_next_box(&seen);
        window->region(row.box);
        ASSERT_TRUE(wait_until([&] { return !seen.isEmpty(); }));
        EXPECT_EQ(seen, row.message);
        EXPECT_EQ(window->project->history.size(), 0u) << row.message;
        EXPECT_EQ(window->project->future.size(), 1u) << row.message;
        EXPECT_TRUE(model::steps(current()).empty());
    }
    // Outside the frame tools a reported box changes nothing.
    canvas().tool("erase");
    // This box would be a valid crop; it is ignored only because the brush is the active tool.
    window->region({10, 10, 100, 100});
    EXPECT_TRUE(model::steps(current()).empty());
}

TEST_F(CanvasCommandsTest, BrushStrokesBecomeEraseAndRestoreSteps)
{
    model::View view = fixture->views[0];
    // The mark for a later manual correction goes into an existing extraction record, so the view
    // needs one first.
    view.meta["extraction"] = model::Json{{"method", "auto"}};
    load({view});
    choose("erase");
    window->brush_controls->spin->setValue(30);
    drag({40, 40}, {140, 60});
    ASSERT_EQ(model::steps(current()).size(), 1u);
    EXPECT_EQ(last_op(), "画笔去除");
    EXPECT_EQ(current().meta["extraction"]["后续人工修正"], true);
    const cv::Mat erased = model::working_pair(current(), false).current;
    // OpenCV takes the row first, so (50, 90) is x 90, y 50: the middle of the stroke from (40,
    // 40) to (140, 60). Channel 3 is the alpha.
    EXPECT_EQ(erased.at<cv::Vec4b>(50, 90)[3], 0);
    EXPECT_EQ(erased.at<cv::Vec4b>(5, 5)[3], 255);
    EXPECT_EQ(window->project->history.size(), 1u);
    EXPECT_TRUE(wait_until([&] { return !window->list->item(0)->icon().isNull(); })) << "the thumbnail follows";

    choose("restore");
    // This shorter stroke passes through the same pixel, so its alpha must return to 255.
    drag({80, 50}, {100, 50});
    EXPECT_EQ(last_op(), "恢复画笔");
    EXPECT_EQ(model::working_pair(current(), false).current.at<cv::Vec4b>(50, 90)[3], 255);
    // Erasing and restoring are separate entries, which is why it takes two undos to get back to
    // no steps.
    EXPECT_EQ(window->project->history.size(), 2u);

    window->undo();
    EXPECT_EQ(last_op(), "画笔去除");
    window->undo();
    EXPECT_TRUE(model::steps(current()).empty());
    window->redo();
    EXPECT_EQ(last_op(), "画笔去除");
}

TEST_F(CanvasCommandsTest, ErasingEverythingIsRefusedWithoutAnUndoStep)
{
    load({fixture->views[1]});
    choose("erase");
    window->brush_controls->spin->setValue(200);
    const cv::Size size = current_size();
    // Zoomed far out, one sweep of the big brush covers the whole picture.
    canvas().navigation->zoom_to(0.05);
    // At zoom 0.05 a brush 200 wide on the screen spans 200 / 0.05 = 4000 picture pixels, far more
    // than the 400 of the longer side.
    drag({0, 0}, {double(size.width), double(size.height)});
    EXPECT_EQ(window->status->text(), "请至少保留一部分产品；本次擦除未应用。");
    EXPECT_TRUE(model::steps(current()).empty());
    EXPECT_TRUE(window->project->history.empty());
    // A mask with no zero pixel means that the refused stroke was taken off the canvas too, not
    // just kept out of the project.
    EXPECT_EQ(cv::countNonZero(*canvas().mask), size.area()) << "the canvas shows the view as stored again";
    EXPECT_FALSE(current().meta.contains("extraction"));
}

TEST_F(CanvasCommandsTest, QuickRotationTurnsAndResets)
{
    model::View view = fixture->views[0];
    load({view});
    auto click = [&](const char* text) {
        for (const auto& [name, b] : window->rotation_buttons)
            if (name == text)
                b->click();
    };
    struct Row { const char* button; double before; double after; };
    // Left adds 90 and right subtracts 90, and the result is brought back to the range from -180
    // up to, but not including, 180. So 90 + 90 = 180 becomes -180, and -135 - 90 = -225 becomes
    // 135.
    for (const Row& row : {Row{"左转90°", 90, -180}, Row{"右转90°", -180, 90}, Row{"左转90°", 12.5, 102.5},
                           Row{"右转90°", -135, 135}}) {
        current().angle = row.before;
        click(row.button);
        EXPECT_DOUBLE_EQ(current().angle, row.after) << row.button << " from " << row.before;
        // A turn takes back the confirmation of the view.
        EXPECT_FALSE(current().confirmed);
    }
    EXPECT_EQ(window->status->text(), "旋转已应用，缩略图已同步；可撤销。");
    window->jobs->busy = true;  // a background job runs: the buttons do nothing
    click("左转90°");
    EXPECT_DOUBLE_EQ(current().angle, 135);
    // The flag was set by hand with no job behind it, so it has to be cleared by hand or the
    // following clicks would do nothing.
    window->jobs->busy = false;
    const std::size_t entries = window->project->history.size();
    window->undo();
    // The angle set just before the last click was -135, and that is what one undo returns to.
    EXPECT_DOUBLE_EQ(current().angle, -135);

    // A reset brings the source's orientation back through the turn built into the last step.
    struct Reset { double baked; double after; };
    // The angle becomes the opposite of the built-in turn: 90 gives -90, and 270 gives -270, which
    // wraps to 90.
    for (const Reset& row : {Reset{90, -90}, Reset{270, 90}}) {
        // Starting from 0 shows that the new angle comes from the step's rotation alone.
        current().angle = 0;
        current().meta["edit_steps"] = model::Json::array({model::Json{{"op", "裁剪"}, {"image", current().image},
                                                                       {"restore", current().image},
                                                                       {"rotation", row.baked}}});
        click("重置旋转");
        EXPECT_DOUBLE_EQ(current().angle, row.after);
        EXPECT_EQ(window->status->text(), "已重置旋转；裁剪和其他处理保留。");
    }

    // Nothing to reset: no undo entry, no message.
    current().meta.erase("edit_steps");
    current().angle = 0;
    const std::size_t before_reset = window->project->history.size();
    // Emptied first, so that the message of the earlier reset can't be mistaken for a new one.
    window->status->clear();
    click("重置旋转");
    EXPECT_EQ(window->project->history.size(), before_reset);
    EXPECT_TRUE(window->status->text().isEmpty());
    EXPECT_GE(before_reset, entries);
}

TEST_F(CanvasCommandsTest, RegionCutOutAddsOneViewAndMarksTheSource)
{
    load({fixture->views[0]});
    // Kept as a copy, because the current view changes to the cut-out once it is made.
    const std::string source_uid = current().uid;
    choose("region");
    drag({30, 20}, {150, 110});
    const canvas::ImageBox box = *canvas().selection_box();
    enter();
    // The job is waited for as well as the view count, since the window's state is checked right
    // after.
    ASSERT_TRUE(wait_until([&] { return !window->busy() && window->project->views.size() == 2; }));

    const model::View& page = window->project->views[0];
    const model::View& cut = window->project->views[1];
    EXPECT_FALSE(page.selected);
    EXPECT_EQ(page.meta["source_only"], true);
    // The source is only marked and deselected; the step for the region belongs to the new view.
    EXPECT_TRUE(model::steps(page).empty()) << "the source keeps its pixels";
    EXPECT_TRUE(cut.selected);
    EXPECT_EQ(cut.meta["source_only"], false);
    EXPECT_EQ(cut.name, "待核对视图");
    EXPECT_NE(cut.uid, source_uid);
    EXPECT_EQ(model::steps(cut).back()["op"], "框选提取");
    EXPECT_EQ(model::steps(cut).back()["details"]["box"], (model::Json{box.left, box.top, box.right, box.bottom}));
    // The new picture has exactly the size of the frame, with no margin added.
    EXPECT_EQ(model::working_pair(cut, false).current.size(), cv::Size(box.width(), box.height()));
    EXPECT_EQ(window->current_uid, QString::fromStdString(cut.uid));
    EXPECT_EQ(window->status->text(), "已提取 1 张，原始资料保留；可撤销。");

    window->undo();
    ASSERT_EQ(window->project->views.size(), 1u);
    EXPECT_TRUE(window->project->views[0].selected);
    // Read with a default, because after the undo the key may be absent altogether.
    EXPECT_FALSE(window->project->views[0].meta.value("source_only", false));
    window->redo();
    EXPECT_EQ(window->project->views.size(), 2u);
}

TEST_F(CanvasCommandsTest, RegionOfAnUntouchedPdfPageIsReRenderedAndAnEditedOneCopied)
{
    model::Project& project = *window->project;
    // The list holds page index 0, so only the first page is imported.
    std::vector<model::View> pages = sources::import_pdf(project, testing::fixtures_dir() / "pdf" / "A4_1_draw.pdf",
                                                std::vector<int>{0}, NO_PROGRESS, NEVER_CANCEL);
    load(pages);
    window->make_regions(current(), {canvas::ImageBox{100, 100, 400, 300}});
    ASSERT_TRUE(wait_until([&] { return !window->busy() && window->project->views.size() == 2; }));
    const model::View& rendered = window->project->views[1];
    // This entry tells a region rendered anew from the PDF from one copied out of existing pixels.
    EXPECT_TRUE(rendered.meta.contains("region_pdf"));
    EXPECT_EQ(rendered.kind, "pdf");
    EXPECT_EQ(rendered.name, "待核对视图");

    // A view that was itself re-rendered takes the copy way.
    window->current_uid = QString::fromStdString(rendered.uid);
    window->make_regions(rendered, {canvas::ImageBox{10, 10, 100, 80}});
    ASSERT_TRUE(wait_until([&] { return !window->busy() && window->project->views.size() == 3; }));
    // The copy way leaves a 框选提取 step, while the rendered way leaves none, as the loop below
    // checks.
    EXPECT_EQ(model::steps(window->project->views[2]).back()["op"], "框选提取");

    // An empty region entry is no region: the page is re-rendered again.
    for (const model::Json& empty : {model::Json::array(), model::Json(""), model::Json::object()}) {
        model::View page = pages.front();
        page.meta["region_pdf"] = empty;
        // Counted anew in each pass, as the earlier passes have added views of their own.
        const std::size_t before = window->project->views.size();
        window->make_regions(page, {canvas::ImageBox{100, 100, 400, 300}});
        ASSERT_TRUE(wait_until([&] { return !window->busy() && window->project->views.size() == before + 1; }));
        // The new view must carry a region entry of its own and not the empty one taken over from
        // the page.
        EXPECT_NE(window->project->views.back().meta["region_pdf"], empty) << empty.dump();
        EXPECT_TRUE(model::steps(window->project->views.back()).empty()) << empty.dump();
    }
}

TEST_F(CanvasCommandsTest, ACancelStopsBeforeTheNextBoxAndKeepsTheViewsMadeSoFar)
{
    model::Project& project = *window->project;
    // The photo is used at its full size here and not as the small copy, so that the boxes take
    // longer to cut.
    load({model::import_photo(project, testing::fixtures_dir() / "photos" / "Landscape_1.jpg")});
    const cv::Size size = current_size();
    // The second box is the whole picture, the largest piece of work, and follows directly on the
    // view that triggers the cancel.
    const std::vector<canvas::ImageBox> boxes{
        {0, 0, 200, 150}, {0, 0, size.width, size.height}, {10, 10, 300, 200}, {20, 20, 400, 300}};
    window->make_regions(current(), boxes);
    ASSERT_TRUE(window->busy());
    // "取消" pressed once the first view is made. The flag is set on the job's own thread as the view is reported,
    // so a busy machine cannot let the job run past the next box before the window hears of it.
    shell::JobThread* worker = window->jobs->worker;
    QObject::connect(worker, &shell::JobThread::progress, worker, [worker] { worker->cancelled = true; },
                     Qt::DirectConnection);
    ASSERT_TRUE(wait_until([&] { return !window->busy(); }));
    // The source is still the first view, so it is subtracted to get the number of cut-outs.
    const std::size_t made = window->project->views.size() - 1;
    EXPECT_GE(made, 1u);
    // With four boxes, one to three views may be made. The exact number is left open, since it
    // depends on when the job looks at the flag.
    EXPECT_LT(made, boxes.size());
    // A cancelled run still ends as one undo entry that covers the views made so far.
    EXPECT_EQ(window->project->history.size(), 1u);
    EXPECT_FALSE(window->project->views[0].selected);
    EXPECT_EQ(window->status->text(), "已提取 " + QString::number(made) + " 张，原始资料保留；可撤销。");
    // Views follow the order of the boxes, so the first cut-out belongs to the first box.
    EXPECT_EQ(model::steps(window->project->views[1]).back()["details"]["box"], (model::Json{0, 0, 200, 150}));
}

}  // namespace
}  // namespace korvex::window
