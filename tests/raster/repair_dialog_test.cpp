// The repair dialog on a photo with a painted blemish: modes and buttons, the automatic repair job with its
// success, refusal and close-while-running paths, undo and redo, and the full-size result inside a crop box.
#include "app/raster/repair_dialog.h"

#include "app/model/image_codec.h"
#include "app/raster/brush_ui.h"
#include "app/raster/raster_job.h"
#include "platform/errors.h"
#include "tests/support/test_support.h"

#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

namespace korvex::raster::repair_dialog_test {
namespace {

// A 400 x 300 piece of a camera photo with a magenta disc painted at (200, 150), written as the view's image.
struct PhotoView {
    // The view's files live in this directory, so a PhotoView has to be declared before the dialog
    // that uses it and outlive it.
    testing::TempDir tmp;
    cv::Mat clean;
    cv::Mat damaged;
    model::View view;

    PhotoView()
    {
        const cv::Mat photo = model::read_rgba(testing::fixtures_dir() / "photos" / "Landscape_1.jpg");
        clean = photo(cv::Rect(700, 150, 400, 300)).clone();
        // Copying a cv::Mat shares its pixels. Without clone() the disc would be painted into
        // clean too, and error() would measure nothing.
        damaged = clean.clone();
        cv::circle(damaged, {200, 150}, 8, cv::Scalar(255, 0, 255, 255), cv::FILLED);
        // PNG is lossless, so the dialog opens on exactly the pixels of damaged and undo can be
        // compared with a tolerance of 0.
        model::write_png(damaged, tmp / "view.png");
        view.image = (tmp / "view.png").string();
        view.source = view.image;
    }
    // Sums the absolute channel differences over columns 188 to 212 and rows 138 to 162. The disc
    // of radius 8 around (200, 150) lies well inside, and an untouched picture gives 0.
    double error(const cv::Mat& image) const
    {
        const cv::Rect region(188, 138, 25, 25);
        return cv::norm(image(region), clean(region), cv::NORM_L1);
    }
};

// The dialog chooses its own zoom, so a scene point may be rounded to a nearby view pixel. Callers
// leave room for that, as with 185 to 215 around a disc that spans 192 to 208.
void drag(RepairCanvas* canvas, QPointF from, QPointF to)
{
    QWidget* port = canvas->viewport();
    QTest::mousePress(port, Qt::LeftButton, {}, canvas->mapFromScene(from));
    QTest::mouseMove(port, canvas->mapFromScene((from + to) / 2));
    QTest::mouseMove(port, canvas->mapFromScene(to));
    QTest::mouseRelease(port, Qt::LeftButton, {}, canvas->mapFromScene(to));
}

// Waits for at most about 500 x 10 ms, or 5 seconds, and returns false if the dialog is still
// busy. qWait keeps the event loop running, which a plain sleep would not, so the dialog can react
// when the job ends.
bool waits_for_job(RepairDialog& dialog)
{
    for (int i = 0; i < 500 && dialog._busy; ++i)
        QTest::qWait(10);
    return !dialog._busy;
}

TEST(RepairDialog, OpensInRectangleSelection)
{
    PhotoView v;
    RepairDialog dialog(v.view);
    // isVisible() is false for children of a hidden window, so the visibility checks below need
    // the dialog shown.
    dialog.show();
    EXPECT_EQ(dialog.canvas->mode, "rect");
    EXPECT_TRUE(dialog.mode_buttons.at("auto")->isChecked());
    EXPECT_TRUE(dialog.selection_buttons.at("rect")->isChecked());
    EXPECT_TRUE(dialog.auto_button->isVisible());
    // The automatic repair is offered from the start but stays disabled until something is
    // selected.
    EXPECT_FALSE(dialog.auto_button->isEnabled());
    EXPECT_FALSE(dialog.copy_button->isVisible());
    for (QPushButton* b : {dialog.clear_button, dialog.undo_button, dialog.redo_button, dialog.apply_button})
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    EXPECT_FALSE(dialog.brush_controls->isVisible());
    EXPECT_EQ(dialog.color_text->text(), "#FFFFFF");
    // Without a crop the working box is the whole picture.
    EXPECT_EQ(dialog.box, cv::Rect(0, 0, 400, 300));

    // The brush selection keeps "自动修补" checked and shows the brush size; "自动修补" goes back to rectangles.
    QTest::mouseClick(dialog.selection_buttons.at("brush"), Qt::LeftButton);
    EXPECT_EQ(dialog.canvas->mode, "brush");
    EXPECT_TRUE(dialog.mode_buttons.at("auto")->isChecked());
    EXPECT_TRUE(dialog.brush_controls->isVisible());
    QTest::mouseClick(dialog.mode_buttons.at("auto"), Qt::LeftButton);
    EXPECT_EQ(dialog.canvas->mode, "rect");
    EXPECT_TRUE(dialog.selection_buttons.at("rect")->isChecked());

    // Pan and back returns to the editing mode; choosing a mode ends the comparison.
    QTest::mouseClick(dialog.mode_buttons.at("clone"), Qt::LeftButton);
    QTest::mouseClick(dialog.pan_button, Qt::LeftButton);
    EXPECT_EQ(dialog.canvas->mode, "pan");
    QTest::mouseClick(dialog.pan_button, Qt::LeftButton);
    EXPECT_EQ(dialog.canvas->mode, "clone");
    dialog.compare_button->setChecked(true);
    EXPECT_TRUE(dialog.canvas->compare);
    QTest::mouseClick(dialog.mode_buttons.at("color"), Qt::LeftButton);
    EXPECT_FALSE(dialog.canvas->compare);

    // Enter never closes the dialog; the brush size spin box drives the canvas.
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());
    dialog.diameter->setValue(12);
    EXPECT_EQ(dialog.canvas->diameter, 12);
}

TEST(RepairDialog, AutomaticRepairRemovesTheBlemishAndUndoes)
{
    PhotoView v;
    RepairDialog dialog(v.view);
    dialog.show();
    // Lets pending show and layout events run first, so that the scene points of the drag are
    // mapped with the settled view.
    QTest::qWait(0);
    drag(dialog.canvas, {185, 135}, {215, 165});
    ASSERT_TRUE(dialog.auto_button->isEnabled());
    ASSERT_TRUE(dialog.clear_button->isEnabled());

    QTest::mouseClick(dialog.auto_button, Qt::LeftButton);
    // The busy state is read before waits_for_job runs the event loop, while the repair is still
    // pending.
    EXPECT_EQ(dialog.status->text(), "正在修补选区…");
    EXPECT_FALSE(dialog.canvas->isEnabled());
    dialog.start_auto();  // a second request while busy is ignored
    ASSERT_TRUE(waits_for_job(dialog));
    EXPECT_TRUE(dialog.canvas->isEnabled());
    EXPECT_EQ(dialog.status->text(), "修补预览已更新。可对比修补前、继续取样修正，确认后点击“应用修补”。");
    // One step, although start_auto was called twice, confirms that the second request left no
    // edit of its own.
    EXPECT_EQ(dialog.canvas->history.past.size(), 1u);
    EXPECT_EQ(cv::countNonZero(dialog.canvas->selection), 0);
    const double damage = v.error(v.damaged);
    // At most 15 percent of the damage may remain. The filled surface is an estimate, so an exact
    // match with the clean photo can't be expected.
    EXPECT_LT(v.error(dialog.canvas->image), damage * 0.15);

    QTest::mouseClick(dialog.undo_button, Qt::LeftButton);
    EXPECT_EQ(cv::norm(dialog.canvas->image, v.damaged, cv::NORM_INF), 0);
    // After the undo the canvas equals the opening picture, so there is nothing to apply; the redo
    // makes the button available again.
    EXPECT_FALSE(dialog.apply_button->isEnabled());
    EXPECT_TRUE(dialog.redo_button->isEnabled());
    QTest::mouseClick(dialog.redo_button, Qt::LeftButton);
    ASSERT_TRUE(dialog.apply_button->isEnabled());

    QTest::mouseClick(dialog.apply_button, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const cv::Mat result = dialog.result_image();
    ASSERT_EQ(result.size(), v.damaged.size());
    EXPECT_LT(v.error(result), damage * 0.15);
}

TEST(RepairDialog, RefusedJobShowsTheSentenceAndKeepsTheCanvas)
{
    PhotoView v;
    RepairDialog dialog(v.view);
    dialog.show();
    // Selecting all 400 x 300 = 120,000 pixels stays below the repair's limit of 1,000,000, so the
    // refusal comes from the missing surroundings and not from the size.
    dialog.canvas->selection.setTo(255);
    dialog.start_auto();
    ASSERT_TRUE(waits_for_job(dialog));
    EXPECT_EQ(dialog.status->text(), "周围可取样区域太少，请缩小修补范围");
    EXPECT_TRUE(dialog.canvas->history.past.empty());
    // The selection survives a refusal, so the user can shrink it instead of starting over.
    EXPECT_EQ(cv::countNonZero(dialog.canvas->selection), 400 * 300);
    EXPECT_TRUE(dialog.apply_button->isEnabled() == false);
    EXPECT_TRUE(dialog.mode_buttons.at("color")->isEnabled());
}

TEST(RepairDialog, AJobThatFailsWithoutASentenceOfOursEndsTheWait)
{
    struct Case {
        const char* thrown;
        bool ours;  // thrown as a UserError, else as a library's runtime_error
        QString shown;
    };
    // The exception's type decides what is shown, not its text: a UserError's sentence appears as
    // it is, while an empty one or any runtime_error gives REPAIR_FAILED.
    const std::vector<Case> cases{
        {"", false, REPAIR_FAILED},
        {"", true, REPAIR_FAILED},
        {"std::bad_alloc", false, REPAIR_FAILED},
        {"OpenCV(4.6.0) error: (-215:Assertion failed)", false, REPAIR_FAILED},
        // A library's words stay out even when they name a Chinese path.
        {"filesystem error: cannot open file: Permission denied [/home/张三/零件图.png]", false, REPAIR_FAILED},
        {"局部修补失败，选区为空", true, "局部修补失败，选区为空"},
    };
    PhotoView v;
    RepairDialog dialog(v.view);
    dialog.show();
    for (const Case& c : cases) {
        // What start_auto starts, with a job that fails the given way.
        dialog._busy = true;
        dialog.status->setText("正在修补选区…");
        // The job runs apart from this loop, so it captures its own copies of these values instead
        // of a reference to the current case.
        const std::string thrown = c.thrown;
        const bool ours = c.ours;
        // The callbacks deliver the image, the error text and the end of the work. The busy flag
        // was set by hand above, so it must be cleared through them or the wait below times out.
        dialog.worker = start_image_job(
            &dialog,
            [thrown, ours](const Cancel&) -> cv::Mat {
                if (ours)
                    throw UserError(thrown);
                throw std::runtime_error(thrown);
            },
            [&](const cv::Mat& image) { dialog.receive(image); },
            [&](const QString& e) { dialog.failed(e); }, [&] { dialog.finish_work(); });
        ASSERT_TRUE(waits_for_job(dialog));
        EXPECT_EQ(dialog.status->text(), c.shown) << c.thrown;
        EXPECT_TRUE(dialog.canvas->isEnabled());
    }
}

TEST(RepairDialog, CancelWhileRunningClosesWithoutApplying)
{
    PhotoView v;
    RepairDialog dialog(v.view);
    dialog.show();
    drag(dialog.canvas, {185, 135}, {215, 165});
    dialog.start_auto();
    dialog.reject();
    // Rejecting during a job first announces the ending and blocks a second cancel; the wait below
    // lets the worker finish.
    EXPECT_EQ(dialog.status->text(), "正在结束本次修补…");
    EXPECT_FALSE(dialog.cancel_button->isEnabled());
    ASSERT_TRUE(waits_for_job(dialog));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // Whatever the job had computed by then is dropped: no history step is recorded and there is
    // no result to hand over.
    EXPECT_TRUE(dialog.canvas->history.past.empty());
    EXPECT_TRUE(dialog.result_image().empty());
}

TEST(RepairDialog, CropBoxMaskAndResetKeepTheRestOfThePicture)
{
    PhotoView v;
    cv::Mat mask(300, 400, CV_8UC1, cv::Scalar(255));
    // The zero band covers columns 150 to 179 of the picture. With the crop starting at x = 100,
    // these are columns 50 to 79 on the canvas.
    mask(cv::Rect(150, 100, 30, 100)).setTo(0);
    model::write_png(mask, v.tmp / "mask.png");
    v.view.mask = (v.tmp / "mask.png").string();
    v.view.crop = std::array<double, 4>{100, 100, 300, 200};
    RepairDialog dialog(v.view);
    dialog.show();
    // The crop holds left, top, right and bottom, while cv::Rect holds a position and a size: 300
    // - 100 = 200 wide and 200 - 100 = 100 high.
    EXPECT_EQ(dialog.box, cv::Rect(100, 100, 200, 100));
    ASSERT_EQ(dialog.canvas->image.size(), cv::Size(200, 100));

    // A colour stroke across the masked band changes nothing there.
    QTest::mouseClick(dialog.mode_buttons.at("color"), Qt::LeftButton);
    dialog.diameter->setValue(20);
    // These are canvas coordinates, so the stroke runs from x = 120 to x = 220 in the full picture
    // and crosses the masked band.
    drag(dialog.canvas, {20, 50}, {120, 50});
    ASSERT_TRUE(dialog.apply_button->isEnabled());
    const cv::Mat result = dialog.result_image();
    ASSERT_EQ(result.size(), v.damaged.size());
    // Marks the pixels that must not change. The box is cleared before the band is set again,
    // because the band lies inside the box and the reverse order would erase it.
    cv::Mat outside = cv::Mat(300, 400, CV_8UC1, cv::Scalar(255));
    outside(dialog.box).setTo(0);
    outside(cv::Rect(150, 100, 30, 100)).setTo(255);
    cv::Mat diff;
    cv::absdiff(result, v.damaged, diff);
    EXPECT_EQ(cv::norm(diff, cv::NORM_INF, outside), 0);
    // Guards the check above, which would also pass if the stroke had painted nothing.
    EXPECT_GT(cv::norm(diff(dialog.box), cv::NORM_INF), 0);

    // Resetting restores the opening pixels, can be undone, and leaves nothing to apply.
    QTest::mouseClick(dialog.reset_button, Qt::LeftButton);
    EXPECT_EQ(dialog.status->text(), "已恢复当前裁剪范围内的原始像素；点击“应用修补”保存，可撤销。");
    EXPECT_FALSE(dialog.apply_button->isEnabled());
    // An empty image is how the dialog reports that nothing differs from the opening picture.
    EXPECT_TRUE(dialog.result_image().empty());
    // The button is disabled, so the click must leave the dialog open.
    QTest::mouseClick(dialog.apply_button, Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible());
    // The reset is itself a history step, so undoing it brings the stroke back and with it
    // something to apply.
    QTest::mouseClick(dialog.undo_button, Qt::LeftButton);
    EXPECT_TRUE(dialog.apply_button->isEnabled());
}

}  // namespace
}  // namespace korvex::raster::repair_dialog_test
