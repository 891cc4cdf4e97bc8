// The photo commands opened from the window on real photo views: the pen cut-out through "去除背景", the
// perspective correction and its removal, the local repair; each accepted result is one undo step, a cancel
// changes nothing, and an edit that fails after the dialog leaves no checkpoint behind.
#include "app/model/edit_history.h"
#include "app/model/image_codec.h"
#include "app/model/photo_import.h"
#include "app/model/project.h"
#include "app/model/view_pixels.h"
#include "app/model/working_pair.h"
#include "app/raster/background_ui.h"
#include "app/raster/pen_ui.h"
#include "app/raster/perspective_dialog.h"
#include "app/raster/repair_canvas.h"
#include "app/raster/repair_dialog.h"
#include "app/window/main_window.h"
#include "app/window/raster_canvas.h"
#include "platform/guard.h"
#include "tests/support/test_support.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include "tests/support/gui_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <memory>

namespace korvex::window {
namespace {

namespace fs = std::filesystem;
using testing::on_next_modal;
using testing::wait_until;

// One small photo is imported once for the whole suite, and every test gets its own window holding
// a copy of that view. Steps and scale values set in one test therefore do not reach the next.
class PhotoCommandsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Sends Qt's standard writable locations to test directories, before any window is built.
        QStandardPaths::setTestModeEnabled(true);
        photos = new testing::TempDir;
        fixture = new model::Project;
        // An upright copy at 400 px keeps each dialog quick.
        const cv::Mat upright = model::read_image(testing::fixtures_dir() / "photos" / "Landscape_1.jpg").first;
        // Brings the longer side to 400 px whatever the orientation: 1600 x 1200 gives a scale of
        // 0.25 and a 400 x 300 picture.
        const double scale = 400.0 / std::max(upright.cols, upright.rows);
        cv::Mat small;
        cv::resize(upright, small, cv::Size(), scale, scale, cv::INTER_AREA);
        const fs::path copy = *photos / "Landscape_1.png";
        fs::copy_file(fixture->png(small), copy);
        fixture->views.push_back(model::import_photo(*fixture, copy));
    }
    static void TearDownTestSuite()
    {
        delete fixture;
        delete photos;
    }

    void SetUp() override
    {
        window = std::make_unique<MainWindow>();
        window->resize(1280, 860);
        window->show();
        // A copy of the fixture's view, so the shared project keeps its view without any steps.
        window->project->views = {fixture->views[0]};
        window->current_uid = QString::fromStdString(window->project->views.front().uid);
        window->refresh();
    }
    void TearDown() override
    {
        // The preview is stopped while the window that owns it still exists.
        window->_main_preview->stop();
        window.reset();
    }

    // Looked up on each call, so a check after a command or an undo sees the view as it is then.
    // Needs an active view, which SetUp selects.
    model::View& current() { return *window->active(); }
    std::size_t undo_steps() const { return window->project->history.size(); }
    // Finds a button by its label among the window's organize buttons; null when no label matches.
    QPushButton* organize(const char* text)
    {
        for (const auto& [key, b] : window->organize_buttons)
            if (key == text)
                return b;
        return nullptr;
    }

    static inline testing::TempDir* photos = nullptr;
    static inline model::Project* fixture = nullptr;
    std::unique_ptr<MainWindow> window;
};

// Real clicks on the pen canvas, at source pixels.
void click(raster::PenCanvas* canvas, QPointF scene)
{
    QTest::mouseClick(canvas->viewport(), Qt::LeftButton, {}, canvas->mapFromScene(scene));
}

// Area of a closed polygon from the cross products of neighbouring points; the modulo joins the
// last point to the first, and the absolute value makes the drawing direction irrelevant. The four
// corners clicked in the pen test give -12400 + 45700 + 36000 - 10000 = 59300, halved to 29650. An
// empty list gives 0.
double shoelace(const std::vector<cv::Point2d>& points)
{
    double twice = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const cv::Point2d a = points[i], b = points[(i + 1) % points.size()];
        twice += a.x * b.y - b.x * a.y;
    }
    return std::abs(twice) / 2;
}

TEST_F(PhotoCommandsTest, PenCutOutFromTheWindowIsOneUndoStep)
{
    const std::size_t before = undo_steps();
    // Filled inside the handler and kept out here, because the dialog is finished by the time the
    // area is compared.
    std::vector<cv::Point2d> ring;
    on_next_modal<raster::BackgroundDialog>([&](raster::BackgroundDialog* dialog) {
        QTest::mouseClick(dialog->method_buttons.at("pen"), Qt::LeftButton);
        QTest::qWait(30);  // the deferred first fit
        for (QPointF p : {QPointF(80, 60), QPointF(300, 70), QPointF(290, 220), QPointF(100, 200)})
            click(dialog->left, p);
        click(dialog->left, {80, 60});  // back on the first node closes the ring
        ring = dialog->left->rings.at(0).points;
        EXPECT_TRUE(dialog->left->rings[0].closed);
        EXPECT_TRUE(dialog->apply_button->isEnabled());
        // Only with this variable set is a picture of the dialog saved; it has to be taken before
        // the click on apply ends the dialog.
        if (const char* shots = std::getenv("KORVEX_PEN_SHOTS"))
            dialog->grab().save(QString(shots) + "/background_pen.png");
        QTest::mouseClick(dialog->apply_button, Qt::LeftButton);
    });
    QTest::mouseClick(organize("去除背景"), Qt::LeftButton);

    // Five clicks but four points: the closing click adds no node of its own.
    ASSERT_EQ(ring.size(), 4u);
    ASSERT_EQ(model::steps(current()).size(), 1u);
    EXPECT_EQ(model::steps(current()).back()["op"], "钢笔抠图");
    EXPECT_EQ(undo_steps(), before + 1);
    EXPECT_EQ(window->status->text(), "去背景结果已应用，缩略图已同步；可撤销。");
    EXPECT_EQ(window->canvas->mode, "pan");
    // The kept coverage is the polygon's area, up to the soft half-pixel band along its outline.
    const cv::Mat image = model::working_pair(current(), false).current;
    cv::Mat alpha;
    cv::extractChannel(image, alpha, 3);
    double perimeter = 0;
    for (std::size_t i = 0; i < ring.size(); ++i)
        perimeter += cv::norm(ring[(i + 1) % ring.size()] - ring[i]);
    // Dividing the alpha sum by 255 counts pixels, with a soft edge pixel of 128 counting as about
    // half. For this ring the outline is about 703 px long, so the count may differ from 29650 by
    // about 351.
    EXPECT_NEAR(cv::sum(alpha)[0] / 255, shoelace(ring), perimeter * 0.5);
    // `at` takes the row first: (5, 5) lies outside the ring, while row 140, column 190 is the
    // point x = 190, y = 140 well inside it.
    EXPECT_EQ(alpha.at<std::uint8_t>(5, 5), 0);
    EXPECT_EQ(alpha.at<std::uint8_t>(140, 190), 255);

    window->undo();
    EXPECT_TRUE(model::steps(current()).empty());
}

TEST_F(PhotoCommandsTest, PerspectiveAppliedThenRemovedClearsTheScaleEachTime)
{
    // A full set of scale evidence, so that the correction has something to clear. It is set
    // directly on the view, before the undo steps are counted.
    current().px_per_unit = 3.5;
    current().scale_key = "verified";
    current().scale_basis = "人工核对";
    current().confirmed = true;
    const std::size_t before = undo_steps();
    // Taken before the correction, since the recorded points refer to the uncorrected picture.
    const cv::Size size = model::working_pair(current(), false).current.size();
    on_next_modal<raster::PerspectiveDialog>([&](raster::PerspectiveDialog* dialog) {
        EXPECT_FALSE(dialog->clear_button->isEnabled());  // nothing to take back yet
        // The apply button is not ready as soon as the dialog opens, so the click has to wait for
        // it.
        ASSERT_TRUE(wait_until([&] { return dialog->apply_button->isEnabled(); }));
        QTest::mouseClick(dialog->apply_button, Qt::LeftButton);
    });
    QTest::mouseClick(organize("透视校正"), Qt::LeftButton);

    ASSERT_EQ(model::steps(current()).size(), 1u);
    const model::Json& step = model::steps(current()).back();
    EXPECT_EQ(step["op"], "透视校正");
    EXPECT_EQ(step["details"]["ratio_source"], "estimated");
    EXPECT_EQ(step["details"]["points"].size(), 4u);
    // The corners were not moved, so the third one is the last pixel at the bottom right: [399,
    // 299] for a 400 x 300 picture.
    EXPECT_EQ(step["details"]["points"][2], (model::Json{size.width - 1, size.height - 1}));
    EXPECT_EQ(undo_steps(), before + 1);
    EXPECT_FALSE(current().px_per_unit);
    EXPECT_EQ(current().scale_key, "");
    EXPECT_EQ(current().scale_basis, "透视处理后需重新核对比例");
    EXPECT_FALSE(current().confirmed);
    EXPECT_EQ(window->status->text(), "透视校正已应用，原图保留；可撤销。");

    // Given a scale again, so that the removal can be seen to clear it too and not just leave it
    // empty from the first time.
    current().px_per_unit = 2.0;
    current().scale_basis = "人工核对";
    on_next_modal<raster::PerspectiveDialog>([&](raster::PerspectiveDialog* dialog) {
        ASSERT_TRUE(dialog->clear_button->isEnabled());
        QTest::mouseClick(dialog->clear_button, Qt::LeftButton);
    });
    QTest::mouseClick(organize("透视校正"), Qt::LeftButton);
    EXPECT_TRUE(model::steps(current()).empty());
    // Removing the correction is an undo step of its own, not a silent return to the earlier one.
    EXPECT_EQ(undo_steps(), before + 2);
    EXPECT_FALSE(current().px_per_unit);
    EXPECT_EQ(current().scale_basis, "透视处理后需重新核对比例");
    EXPECT_EQ(window->status->text(), "已移除透视校正。");

    // Each undo brings one state back, the scale evidence included.
    window->undo();
    EXPECT_EQ(model::steps(current()).size(), 1u);
    window->undo();
    EXPECT_TRUE(model::steps(current()).empty());
    // The value from before the first correction, not the 2.0 set between the two commands: each
    // checkpoint holds the view as it was when its command ran.
    EXPECT_EQ(current().px_per_unit, 3.5);
    EXPECT_EQ(current().scale_key, "verified");
}

TEST_F(PhotoCommandsTest, RepairKeepsTheAlphaAndRecordsTheRepairedColours)
{
    const std::size_t before = undo_steps();
    // Read before the dialog opens, as the reference for what the repair changed.
    const cv::Mat original = model::working_pair(current(), false).current;
    on_next_modal<raster::RepairDialog>([&](raster::RepairDialog* dialog) {
        EXPECT_TRUE(window->repair_button->isChecked());
        QTest::mouseClick(dialog->mode_buttons.at("color"), Qt::LeftButton);
        dialog->diameter->setValue(20);
        raster::RepairCanvas* canvas = dialog->canvas;
        QWidget* port = canvas->viewport();
        // A horizontal stroke of 120 scene pixels. QTest takes viewport positions, so each scene
        // point is mapped first and the stroke lands on the same pixels at any zoom.
        QTest::mousePress(port, Qt::LeftButton, {}, canvas->mapFromScene(QPointF(60, 60)));
        QTest::mouseMove(port, canvas->mapFromScene(QPointF(120, 60)));
        QTest::mouseRelease(port, Qt::LeftButton, {}, canvas->mapFromScene(QPointF(180, 60)));
        ASSERT_TRUE(dialog->apply_button->isEnabled());
        QTest::mouseClick(dialog->apply_button, Qt::LeftButton);
    });
    QTest::mouseClick(window->repair_button, Qt::LeftButton);

    EXPECT_FALSE(window->repair_button->isChecked());
    ASSERT_EQ(model::steps(current()).size(), 1u);
    EXPECT_EQ(model::steps(current()).back()["op"], "局部修补");
    EXPECT_EQ(undo_steps(), before + 1);
    EXPECT_EQ(window->status->text(), "局部修补已应用到当前图片，可撤销。");
    const model::WorkingPair pair = model::working_pair(current());
    cv::Mat diff;
    // `absdiff` throws when sizes or types differ, so this also requires the repair to keep both.
    cv::absdiff(pair.current, original, diff);
    // The infinity norm is the largest single channel difference; above 0 means that at least one
    // value changed.
    EXPECT_GT(cv::norm(diff, cv::NORM_INF), 0);
    // An opaque photo: the restore layer takes the repaired colours everywhere.
    EXPECT_EQ(cv::norm(pair.current, pair.restore, cv::NORM_INF), 0);
}

// A failure outside our family after the dialog (here OpenCV refusing a region outside the picture) ends in the
// command's own sentence; the library's words go to the details only, and the view stays as it was.
TEST_F(PhotoCommandsTest, ARepairThatFailsInALibraryEndsInOurSentence)
{
    const std::size_t before = undo_steps();
    QString text, details;
    on_next_modal<raster::RepairDialog>([&](raster::RepairDialog* dialog) {
        dialog->diameter->setValue(20);
        raster::RepairCanvas* canvas = dialog->canvas;
        QTest::mouseClick(dialog->mode_buttons.at("color"), Qt::LeftButton);
        QWidget* port = canvas->viewport();
        QTest::mousePress(port, Qt::LeftButton, {}, canvas->mapFromScene(QPointF(60, 60)));
        QTest::mouseRelease(port, Qt::LeftButton, {}, canvas->mapFromScene(QPointF(120, 60)));
        // The patch is committed while the real picture is still in place, so it lies around (60,
        // 60), far outside the 2 x 2 picture put in next.
        canvas->commit_patch();
        dialog->full = cv::Mat(2, 2, CV_8UC4, cv::Scalar::all(0));  // the repaired region no longer fits in it
        // Armed before the repair dialog is accepted, because the message box comes up only after
        // that, while the click that opened the dialog is still running.
        on_next_modal<QMessageBox>([&](QMessageBox* box) {
            text = box->windowTitle() + "|" + box->text();
            details = box->detailedText();
            box->accept();
        });
        // The qualified call goes straight to QDialog's accept, so nothing that RepairDialog might
        // do on accepting runs here.
        dialog->QDialog::accept();
    });
    QTest::mouseClick(window->repair_button, Qt::LeftButton);
    EXPECT_EQ(text, "局部修补|局部修补未完成，当前图片保持不变。");
    // OpenCV's exception text starts with the library's name, which shows that the original error
    // reached the details.
    EXPECT_TRUE(details.contains("OpenCV")) << details.toStdString();
    EXPECT_TRUE(model::steps(current()).empty());
    EXPECT_EQ(undo_steps(), before);
    EXPECT_FALSE(window->repair_button->isChecked());
}

TEST_F(PhotoCommandsTest, CancelledDialogsChangeNothing)
{
    // Arming and opening are separate steps because the click that opens a dialog does not return
    // until the handler has closed it.
    struct Case { const char* name; std::function<void()> arm; std::function<void()> open; };
    const Case cases[] = {
        {"background", [] { on_next_modal<raster::BackgroundDialog>([](raster::BackgroundDialog* d) { d->cancel_button->click(); }); },
         [this] { QTest::mouseClick(organize("去除背景"), Qt::LeftButton); }},
        {"perspective",
         [] { on_next_modal<raster::PerspectiveDialog>([](raster::PerspectiveDialog* d) { d->cancel_button->click(); }); },
         [this] { QTest::mouseClick(organize("透视校正"), Qt::LeftButton); }},
        {"repair", [] { on_next_modal<raster::RepairDialog>([](raster::RepairDialog* d) { d->reject(); }); },
         [this] { QTest::mouseClick(window->repair_button, Qt::LeftButton); }},
    };
    // All cases run in the same window, so each also shows that the cancelled dialog before it
    // left the commands usable. The trace names the case in a failure message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = undo_steps();
        const QString status = window->status->text();
        c.arm();
        c.open();
        EXPECT_EQ(undo_steps(), before);
        EXPECT_TRUE(model::steps(current()).empty());
        EXPECT_EQ(window->status->text(), status);
        EXPECT_FALSE(window->repair_button->isChecked());
    }
}

TEST_F(PhotoCommandsTest, AFailedCorrectionLeavesNoCheckpoint)
{
    // The view's picture goes missing while the dialog is open: the correction cannot read it back.
    testing::TempDir tmp;
    // A file of this test's own, because it gets deleted below and the suite's shared picture is
    // still needed by other tests.
    const fs::path copy = tmp / "gone.png";
    fs::copy_file(current().image, copy);
    current().image = copy.string();
    current().source = copy.string();
    // Without a scale here, the last check could not tell a kept value from a cleared one.
    current().px_per_unit = 3.5;
    const std::size_t before = undo_steps();
    std::string reported;
    // Catches what the command lets escape. Rethrowing the pointer is the way to get at the
    // exception's message.
    const UnhandledErrorHandler previous = set_unhandled_error_handler([&](std::exception_ptr error, const char*) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            reported = e.what();
        }
    });
    on_next_modal<raster::PerspectiveDialog>([&](raster::PerspectiveDialog* dialog) {
        ASSERT_TRUE(wait_until([&] { return dialog->apply_button->isEnabled(); }));
        // Removed only after apply is enabled, when the dialog has what it needs, and before the
        // click, so that it is the correction itself that fails.
        fs::remove(copy);
        QTest::mouseClick(dialog->apply_button, Qt::LeftButton);
    });
    QTest::mouseClick(organize("透视校正"), Qt::LeftButton);
    // Has to be put back before the test ends: the handler refers to `reported`, a local variable.
    set_unhandled_error_handler(previous);

    // Proves that the correction was tried and failed; the checks below would also pass if the
    // click had done nothing.
    EXPECT_FALSE(reported.empty());
    EXPECT_EQ(undo_steps(), before);
    EXPECT_TRUE(model::steps(current()).empty());
    EXPECT_EQ(current().px_per_unit, 3.5);  // the scale evidence is only cleared with a correction
}

}  // namespace
}  // namespace korvex::window
