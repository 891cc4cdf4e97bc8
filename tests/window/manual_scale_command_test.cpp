// "手动比例校正" through the main window on real photos: the dialog opens on the current group's 2D views, an
// accepted correction changes pixels and scale records in one undo step, a cancelled one changes nothing.
#include "app/model/edit_history.h"
#include "app/model/image_codec.h"
#include "app/model/project.h"
#include "app/scale/manual_scale_ui.h"
#include "app/window/main_window.h"
#include "tests/window/window_test_support.h"
#include "tests/support/gui_support.h"
#include "tests/support/test_support.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

namespace korvex::window {
namespace {

using model::View;
using testing::on_next_modal;
using testing::wait_until;

// Fills the shown window's project directly with photo views and starts the command through its
// real button. The tests keep one order: load(), queue the answer for the coming dialog, press(),
// then idle() before looking at the project.
class ManualScaleCommand : public ShownWindowTest {
protected:
    View photo(const char* file, const std::string& name, const std::string& kind = "photo",
               const std::string& group = "产品1")
    {
        // The pixels go into the project through png(), and the view's image is what that returns;
        // `source` is just the bare file name.
        const cv::Mat im = model::read_rgba(testing::fixtures_dir() / "photos" / file);
        return View{.image = project().png(im), .source = file, .name = name, .kind = kind, .group = group};
    }
    void load(std::vector<View> views, std::size_t current)
    {
        project().views = std::move(views);
        // `views` has been moved from by now, so the uid is read from the project's list. at()
        // throws if `current` is outside it.
        window->current_uid = QString::fromStdString(project().views.at(current).uid);
        window->refresh();
    }
    void press()
    {
        // The button is found by its caption, so the caption is part of what is tested.
        for (const auto& [text, b] : window->organize_buttons)
            if (text == "手动比例校正")
                QTest::mouseClick(b, Qt::LeftButton);
    }
    bool idle()
    {
        // Both conditions matter: the job must be over and no dialog or box may still be open.
        return wait_until([&] { return !window->busy() && QApplication::activeModalWidget() == nullptr; });
    }

    // Must stay above `temp`, whose initialiser reads its path; members are built in this order
    // and destroyed in reverse.
    testing::TempDir tmp;
    testing::ScopedEnv temp{"TMPDIR", tmp.path().c_str()};
};

TEST_F(ManualScaleCommand, AnAcceptedCorrectionIsOneUndoStep)
{
    // Views 0 to 2 are the 2D views of 产品1. View 3 is a model view in the same group and view 4 a
    // photo of another group, so both must stay out of the dialog. View 1 is current.
    load({photo("Landscape_1.jpg", "主视图"), photo("Portrait_5.jpg", "左视图"),
          photo("Landscape_3.jpg", "俯视图"), photo("Landscape_6.jpg", "立体图", "step"),
          photo("Landscape_8.jpg", "主视图", "photo", "产品2")},
         1);
    const std::vector<View> before = project().views;
    const std::size_t steps = project().history.size();
    const std::string side = before[1].uid, top = before[2].uid;
    QStringList rows;
    on_next_modal<scale::ManualScaleDialog>([&](scale::ManualScaleDialog* dialog) {
        // A failed ASSERT leaves only this lambda, not the test; the checks after press() still
        // run.
        ASSERT_TRUE(wait_until([&] { return dialog->ready; }));
        for (int row = 0; row < dialog->list->count(); ++row)
            rows << dialog->list->item(row)->text().section('\n', 0, 0);
        scale::ManualCanvas& canvas = *dialog->canvas;
        // The canvas starts on the view that was current in the window.
        EXPECT_EQ(canvas.current, side);
        // Move the side view with the keys, then stretch it.
        const double x = canvas.state(side).x;
        canvas.setFocus();
        QTest::keyClick(&canvas, Qt::Key_Right, Qt::ShiftModifier);
        EXPECT_DOUBLE_EQ(canvas.state(side).x, x + 10);
        dialog->width_spin->setValue(125);
        // Take the top view off and bring it back.
        canvas.choose(top);
        dialog->remove_button->click();
        // The chooser opens inside the add button's click, so its answer is queued before that
        // click. Accepting it as offered must bring the top view back.
        on_next_modal<QDialog>([](QDialog* chooser) {
            chooser->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        dialog->add_button->click();
        EXPECT_TRUE(canvas.state(top).visible);
        dialog->apply_button->click();
    });
    press();
    ASSERT_TRUE(idle());
    EXPECT_EQ(rows, (QStringList{"主视图", "左视图", "俯视图"}));

    // Moving, stretching, removing and adding back together leave a single entry in the history.
    EXPECT_EQ(project().history.size(), steps + 1);
    const auto& views = project().views;
    ASSERT_EQ(model::steps(views[1]).size(), 1u);
    const model::Json& step = model::steps(views[1]).back();
    EXPECT_EQ(step.at("op"), "手动比例校正");
    // The 125 typed in the dialog is a percentage, recorded as the factor 1.25.
    EXPECT_DOUBLE_EQ(step.at("details").at("width_factor").get<double>(), 1.25);
    // The stretched pixels: the content cut out and made 25 % wider.
    const cv::Mat stretched = model::read_rgba(step.at("image").get<std::string>());
    // The crop is read as left, top, right, bottom. Content from 100 to 500 is 400 wide and
    // becomes 500 columns; one pixel is allowed for rounding, while the height must match exactly.
    const auto crop = step.at("details").at("content_crop").get<std::vector<int>>();
    EXPECT_NEAR(stretched.cols, (crop[2] - crop[0]) * 1.25, 1);
    EXPECT_EQ(stretched.rows, crop[3] - crop[1]);
    // The front view was not touched in the dialog, yet it shares the new key and the checked
    // mark: the comparison scale covers all three. Its list of steps stays empty, as its pixels
    // did not change.
    for (std::size_t i : {0u, 1u, 2u}) {
        EXPECT_EQ(views[i].scale_key, views[0].scale_key);
        EXPECT_TRUE(views[i].scale_key.starts_with("verified:manual:"));
        EXPECT_EQ(views[i].meta.at("manual_scale_checked"), true);
    }
    EXPECT_TRUE(model::steps(views[0]).empty());
    EXPECT_EQ(views[3], before[3]);  // the model view is not part of the correction
    EXPECT_EQ(views[4], before[4]);
    EXPECT_EQ(window->status->text(), "自由手动校正已应用，3 张图纸的对比比例已保存；可撤销整次校正。");

    // Whole views are compared, so one undo has to take back images, keys and meta together.
    window->undo();
    EXPECT_EQ(project().views, before);
}

TEST_F(ManualScaleCommand, ACancelledDialogChangesNothing)
{
    load({photo("Landscape_1.jpg", "主视图"), photo("Portrait_5.jpg", "左视图")}, 0);
    const std::vector<View> before = project().views;
    const std::size_t steps = project().history.size();
    on_next_modal<scale::ManualScaleDialog>([&](scale::ManualScaleDialog* dialog) {
        ASSERT_TRUE(wait_until([&] { return dialog->ready; }));
        // An edit is pending when the dialog is cancelled, so there is something to discard.
        dialog->width_spin->setValue(150);
        dialog->cancel_button->click();
    });
    press();
    ASSERT_TRUE(idle());
    EXPECT_EQ(project().views, before);
    // Equal length means that cancelling leaves no empty undo step behind.
    EXPECT_EQ(project().history.size(), steps);
}

TEST_F(ManualScaleCommand, AGroupOfModelViewsOnlyIsRefused)
{
    // The group's only view is of kind "step", which leaves nothing two-dimensional to correct, so
    // a message box appears in place of the dialog.
    load({photo("Landscape_1.jpg", "立体图", "step")}, 0);
    QString box;
    testing::answer_next_box(&box);
    press();
    ASSERT_TRUE(idle());
    EXPECT_EQ(box, "自由手动校正|请先添加二维视图或图片。三维模型视图按共同尺度生成，可返回三维编辑调整方向。");
}

}  // namespace
}  // namespace korvex::window
