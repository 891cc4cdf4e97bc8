// The manual scale dialog on real photos: loading, the side panel, naming, stretching by the spin boxes, taking
// views off and back, accepting, and closing while the loader still runs.
#include "app/scale/manual_scale_ui.h"

#include "app/model/image_codec.h"
#include "app/scale/manual_ruler.h"
#include "platform/errors.h"
#include "tests/support/gui_support.h"
#include "tests/support/test_support.h"

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

namespace korvex::scale {
namespace {

using model::View;

// Fixture that builds a project from photos and opens the dialog on it. The dialogs are locals of
// the tests, so they are gone before the project and its work folder.
class ManualDialog : public ::testing::Test {
protected:
    ~ManualDialog() override { std::filesystem::remove_all(project.work); }

    void add(const char* photo, const std::string& name)
    {
        // The photo goes through project.png like any other view picture. No uid is set here, so
        // tests read it back from project.views.
        const cv::Mat im = model::read_rgba(testing::fixtures_dir() / "photos" / photo);
        project.views.push_back(View{.image = project.png(im), .source = photo, .name = name, .group = "A"});
    }

    // Opens the dialog and runs the event loop until the views are shown and the loader is gone,
    // so that a later accept or close does not have to wait for it. A timeout is recorded as a
    // failure, but the dialog is still returned.
    std::unique_ptr<ManualScaleDialog> open_loaded(const std::optional<std::string>& active = std::nullopt)
    {
        auto dialog = std::make_unique<ManualScaleDialog>(project, project.views, active);
        dialog->show();
        EXPECT_TRUE(testing::wait_until([&] { return dialog->ready && dialog->_worker.isNull(); }));
        return dialog;
    }

    // Finds a button by the view name it stands for. The result is null for a name the panel does
    // not offer, and callers use it unchecked, so pass only offered names.
    QPushButton* name_button(ManualScaleDialog& d, const QString& name)
    {
        for (const auto& [key, button] : d.name_buttons)
            if (key == name)
                return button;
        return nullptr;
    }

    model::Project project;
};

TEST_F(ManualDialog, RefusesAnEmptyGroup)
{
    try {
        // The refusal comes from the constructor, before there is a window to show.
        ManualScaleDialog dialog(project, {});
        ADD_FAILURE();
    } catch (const UserError& error) {
        EXPECT_EQ(std::string(error.what()), "请先导入二维图纸或图片");
    }
}

TEST_F(ManualDialog, LoadsTheGroupAndOpensOnTheActiveView)
{
    add("Landscape_1.jpg", "左视图");
    add("Portrait_5.jpg", "主视图");
    add("Landscape_6.jpg", "俯视图");
    // The reference view is deliberately second and the active one third, so row order, reference
    // and selection can be told apart. The checks up to show() run before the test waits for the
    // loader.
    auto dialog = std::make_unique<ManualScaleDialog>(project, project.views, project.views[2].uid);
    // While loading: nothing can be applied or named.
    EXPECT_EQ(dialog->instruction->text(), "正在准备同组图纸…");
    EXPECT_FALSE(dialog->apply_button->isEnabled());
    for (const auto& [name, button] : dialog->name_buttons)
        EXPECT_FALSE(button->isEnabled());
    dialog->show();
    // A fatal assertion, because the lines below use list items that do not exist until loading is
    // done.
    ASSERT_TRUE(testing::wait_until([&] { return dialog->ready; }));

    ASSERT_EQ(dialog->list->count(), 3);
    EXPECT_EQ(dialog->list->item(1)->text(), "主视图\n基准 · 锁定");  // 主视图 is the locked reference
    EXPECT_EQ(dialog->list->item(0)->text(), "左视图");
    // Row 2 is the view passed as active, not the reference.
    EXPECT_EQ(dialog->list->currentRow(), 2);
    EXPECT_EQ(dialog->count->text(), "已加入 3 张");
    EXPECT_EQ(dialog->current_name->text(), "俯视图");
    EXPECT_TRUE(name_button(*dialog, "俯视图")->isChecked());
    EXPECT_TRUE(dialog->actions.at("transform")->isChecked());
    // The freshly loaded state is the first history entry and cannot be undone.
    EXPECT_FALSE(dialog->actions.at("undo")->isEnabled());
    EXPECT_FALSE(dialog->apply_button->isEnabled());
    // Every canvas view stands at the size the export gives it.
    for (const auto& [uid, record] : dialog->canvas->data) {
        EXPECT_LE(record.thumbnail.cols, 900);
        EXPECT_LE(record.thumbnail.rows, 700);
        EXPECT_GT(record.base_factor, 0);
    }
    // Choosing a row chooses the view; the reference cannot be stretched.
    dialog->list->setCurrentRow(1);
    // Selection runs from the list to the canvas and on to the side panel, so all three must name
    // the same view.
    EXPECT_EQ(dialog->canvas->current, project.views[1].uid);
    EXPECT_EQ(dialog->current_name->text(), "主视图 · 已锁定");
    EXPECT_FALSE(dialog->width_spin->isEnabled());
    // The lock button stays usable on a locked view, otherwise it could not be unlocked; the text
    // says what the click would do.
    EXPECT_TRUE(dialog->lock_button->isEnabled());
    EXPECT_EQ(dialog->lock_button->text(), "解锁当前图");

    // Saves a picture of the dialog only when this environment variable names a folder; an
    // ordinary run skips it.
    const QString folder = qEnvironmentVariable("KORVEX_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        dialog->resize(1440, 900);
        // The resize has to reach the canvas through the event loop before fit() can use the new
        // size.
        QApplication::processEvents();
        dialog->canvas->fit();
        dialog->grab().save(QDir(folder).filePath("manual_scale_dialog.png"));
    }
}

TEST_F(ManualDialog, StretchRenameHideAndBringBackThenAccept)
{
    add("Landscape_1.jpg", "主视图");
    add("Landscape_3.jpg", "左视图");
    add("Portrait_5.jpg", "俯视图");
    // Opens on the second view, because the first one is the locked reference and cannot be
    // stretched.
    auto dialog = open_loaded(project.views[1].uid);
    ManualCanvas& canvas = *dialog->canvas;

    // A typed width, confirmed with Enter, stretches the current view; Enter presses no dialog button.
    dialog->width_spin->setFocus();
    // Selecting the old text makes the typed digits replace it instead of joining it.
    dialog->width_spin->selectAll();
    QTest::keyClicks(dialog->width_spin, "120");
    QTest::keyClick(dialog->width_spin, Qt::Key_Return);
    EXPECT_TRUE(dialog->isVisible());
    // The spin boxes show percent and the state holds factors: 120 becomes 1.2.
    EXPECT_DOUBLE_EQ(canvas.state(project.views[1].uid).sx, 1.2);
    EXPECT_TRUE(dialog->apply_button->isEnabled());
    EXPECT_TRUE(dialog->actions.at("undo")->isEnabled());
    // Back to exactly 100 % disables apply again; a ratio lock carries the change to the height.
    dialog->width_spin->setValue(100);
    EXPECT_FALSE(dialog->apply_button->isEnabled());
    // Set while the ratio lock is still off, so the factors are 1.0 and 0.8 when it closes.
    dialog->height_spin->setValue(80);
    dialog->ratio_lock->click();
    dialog->width_spin->setValue(150);
    EXPECT_DOUBLE_EQ(canvas.state(project.views[1].uid).sx, 1.5);
    // The locked ratio passes on the relative change: the width grows from 1.0 to 1.5, so the
    // height becomes 0.8 x 1.5 = 1.2.
    EXPECT_DOUBLE_EQ(canvas.state(project.views[1].uid).sy, 1.2);
    EXPECT_EQ(dialog->height_spin->text(), "120.00 %");
    // A refused factor pair changes nothing and says why.
    const std::size_t steps = canvas.history.size();
    // From 1.2 to 4.5 is a growth of 3.75, and 1.5 x 3.75 = 5.625 lies above the limit of 5. The
    // height alone would be allowed, but the pair is refused as a whole and leaves no history
    // entry.
    dialog->height_spin->setValue(450);  // the width would become 5.625
    EXPECT_DOUBLE_EQ(canvas.state(project.views[1].uid).sy, 1.2);
    EXPECT_EQ(canvas.history.size(), steps);
    EXPECT_EQ(dialog->status->text(), "宽度和高度比例应在 5%～500% 之间");
    // Opens the ratio lock again so that it has no part in the steps that follow.
    dialog->ratio_lock->click();

    // Quarter turns, and a rename to a name another view bears.
    dialog->right_rotate->click();
    dialog->right_rotate->click();
    // Two quarter turns make 180, which is stored as -180 because the range excludes its upper
    // end.
    EXPECT_DOUBLE_EQ(canvas.state(project.views[1].uid).angle, -180);
    name_button(*dialog, "主视图")->click();
    EXPECT_EQ(dialog->status->text(), "当前图纸已命名为主视图；同名图保留，仅修改当前图。");
    // The name alone does not make a view the reference: the row carries no reference mark,
    // although it now bears the same name as the reference.
    EXPECT_EQ(dialog->list->item(1)->text(), "主视图");

    // Off the canvas and back through the chooser, one view ticked off.
    dialog->remove_button->click();
    canvas.choose(project.views[2].uid);
    dialog->remove_button->click();
    EXPECT_EQ(dialog->count->text(), "已加入 1 张");
    // The row of a removed view is hidden rather than deleted, so row 2 still stands for the third
    // view.
    EXPECT_TRUE(dialog->list->item(2)->isHidden());
    // The handler has to be in place before the button is clicked, because the modal chooser holds
    // up the click until it is closed.
    testing::on_next_modal<QDialog>([](QDialog* chooser) {
        EXPECT_EQ(chooser->windowTitle(), "添加同组图纸");
        const auto boxes = chooser->findChildren<QCheckBox*>();
        // Only the two removed views are offered. The first box is left as it is and its view
        // comes back, so the boxes start ticked.
        ASSERT_EQ(boxes.size(), 2);
        boxes[1]->setChecked(false);
        chooser->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    dialog->add_button->click();
    EXPECT_TRUE(canvas.state(project.views[1].uid).visible);
    EXPECT_FALSE(canvas.state(project.views[2].uid).visible);
    // One canvas undo takes the returned view off again.
    canvas.undo();
    // Adding through the chooser is one history step, whatever the number of boxes; the redo then
    // restores the view for the acceptance below.
    EXPECT_FALSE(canvas.state(project.views[1].uid).visible);
    canvas.redo();

    dialog->apply_button->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // The states are copied out, so they can still be read after the dialog has been destroyed.
    const StateList states = dialog->result_states();
    dialog.reset();
    // Views taken off the canvas are still part of the result, marked as not visible; whoever
    // reads it must look at that flag.
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states[1].second.name, "主视图");
    EXPECT_DOUBLE_EQ(states[1].second.sx, 1.5);
    EXPECT_DOUBLE_EQ(states[1].second.angle, -180);
    EXPECT_FALSE(states[2].second.visible);
}

TEST_F(ManualDialog, TurnsLocksAndTheReferenceAreUndoSteps)
{
    add("Landscape_1.jpg", "主视图");
    add("Landscape_3.jpg", "左视图");
    auto dialog = open_loaded();
    ManualCanvas& canvas = *dialog->canvas;
    const std::string a = project.views[0].uid, b = project.views[1].uid;

    // The reference starts locked: its turn and reset do nothing and record nothing.
    ASSERT_EQ(canvas.current, a);
    dialog->rotate(90);
    dialog->reset_current();
    EXPECT_EQ(canvas.state(a).angle, 0);
    // One entry is the loaded state, so the refused turn and reset added none.
    EXPECT_EQ(canvas.history.size(), 1u);
    EXPECT_FALSE(dialog->right_rotate->isEnabled());

    // Quarter turns fold into [-180, 180); reset keeps the place and the opacity.
    canvas.choose(b);
    // The third value shows the fold at work: a quarter turn from -180 gives -90, and the fourth
    // click is back at 0 after a full circle.
    for (double expected : {90.0, -180.0, -90.0, 0.0}) {
        dialog->right_rotate->click();
        EXPECT_DOUBLE_EQ(canvas.state(b).angle, expected);
    }
    dialog->left_rotate->click();
    EXPECT_DOUBLE_EQ(canvas.state(b).angle, -90);
    // Written straight into the state, so no history step is made; the values just have to differ
    // from the loaded ones for the reset to be tested.
    canvas.state(b).x += 50;
    canvas.state(b).opacity = 0.4;
    // Read after the shift, so the comparison proves that the reset keeps the moved place and does
    // not return to the loaded one.
    const double x = canvas.state(b).x;
    dialog->reset_current();
    EXPECT_EQ(canvas.state(b).angle, 0);
    EXPECT_EQ(canvas.state(b).x, x);
    EXPECT_EQ(canvas.state(b).opacity, 0.4);

    // Locking twice is two steps back to where it was.
    const std::size_t steps = canvas.history.size();
    dialog->lock_button->click();
    EXPECT_EQ(dialog->list->item(1)->text(), "左视图\n已锁定");
    dialog->lock_button->click();
    EXPECT_FALSE(canvas.state(b).locked);
    // The second click restores the old value but is recorded all the same; the history counts
    // actions, not differences.
    EXPECT_EQ(canvas.history.size(), steps + 2);

    // A new reference unlocks the old one; one undo puts both back.
    dialog->reference_button->click();
    // Three things change with one click: the reference, the lock of the new one and the lock of
    // the old one. They must share a history entry, or one undo would leave a mixed state.
    EXPECT_EQ(canvas.reference, b);
    EXPECT_TRUE(canvas.state(b).locked);
    EXPECT_FALSE(canvas.state(a).locked);
    // The old reference loses both marks, so its row shows the bare name.
    EXPECT_EQ(dialog->list->item(0)->text(), "主视图");
    EXPECT_EQ(dialog->list->item(1)->text(), "左视图\n基准 · 锁定");
    dialog->actions.at("undo")->trigger();
    EXPECT_EQ(canvas.reference, a);
    EXPECT_TRUE(canvas.state(a).locked);
    EXPECT_FALSE(canvas.state(b).locked);
}

TEST_F(ManualDialog, NothingChangedMeansNothingToApply)
{
    add("Landscape_1.jpg", "主视图");
    add("Landscape_3.jpg", "左视图");
    // No view is taken off, so there is nothing for the chooser to offer. The test installs no
    // handler for a modal window, since none should appear.
    auto dialog = open_loaded();
    // Already all on the canvas: the chooser does not open.
    dialog->add_button->click();
    EXPECT_EQ(dialog->status->text(), "同组二维图纸已全部加入；可在主界面导入或调整产品分组。");
    // Moving and fading are no correction.
    dialog->canvas->choose(project.views[1].uid);
    // Fading changes the state but not the exported picture, so it must not make the dialog
    // acceptable.
    dialog->opacity->setValue(35);
    EXPECT_EQ(dialog->opacity->toolTip(), "不透明度 35%");
    EXPECT_DOUBLE_EQ(dialog->canvas->state(project.views[1].uid).opacity, 0.35);
    // Calls accept() directly, past the disabled button: the dialog itself must refuse when there
    // is nothing to apply.
    dialog->accept();
    EXPECT_TRUE(dialog->isVisible());
    // The comparison shows the loaded state and allows no editing.
    dialog->width_spin->setValue(130);
    EXPECT_TRUE(dialog->apply_button->isEnabled());
    dialog->before->click();
    EXPECT_FALSE(dialog->apply_button->isEnabled());
    EXPECT_FALSE(dialog->width_spin->isEnabled());
    EXPECT_FALSE(dialog->add_button->isEnabled());
    dialog->before->click();
    // The button comes back enabled, which shows that the 130 % width survived the comparison.
    EXPECT_TRUE(dialog->apply_button->isEnabled());
}

TEST_F(ManualDialog, AFailedLoadIsShownAndNothingCanBeApplied)
{
    add("Landscape_1.jpg", "主视图");
    // The second picture is plain white, so no product can be found in it.
    project.views.push_back(View{.image = project.png(cv::Mat(30, 30, CV_8UC4, cv::Scalar(255, 255, 255, 255))),
                                 .name = "左视图", .group = "A"});
    ManualScaleDialog dialog(project, project.views);
    dialog.show();
    // The test waits for the worker to go, because ready stays false after a failed load.
    ASSERT_TRUE(testing::wait_until([&] { return dialog._worker.isNull(); }));
    EXPECT_EQ(dialog.instruction->text(),
              "图纸未能加载：未检测到可见产品。请核对空白图或背景擦除记录。。请关闭窗口，检查图片后重试。");
    // The good photo is not listed either: a load succeeds or fails for the whole group.
    EXPECT_EQ(dialog.list->count(), 0);
    EXPECT_FALSE(dialog.ready);
    EXPECT_FALSE(dialog.apply_button->isEnabled());
}

// Closing during the load is put off: the dialog remembers the first result, disables itself and
// stays open until the loader has ended.
TEST_F(ManualDialog, ClosingWhileLoadingWaitsForTheLoaderAndKeepsAnAcceptance)
{
    add("Landscape_1.jpg", "主视图");
    add("Landscape_3.jpg", "左视图");
    struct Case {
        const char* what;
        std::vector<int> requests;  // -1 is the window's close button
        int result;
    };
    const std::vector<Case> cases{
        {"close button", {-1}, QDialog::Rejected},
        {"accepted, then the window closed", {QDialog::Accepted, -1}, QDialog::Accepted},
    };
    for (const Case& c : cases) {
        ManualScaleDialog dialog(project, project.views);
        dialog.show();
        // The loader has to be still running here, or the case would test an ordinary close.
        ASSERT_FALSE(dialog._worker.isNull()) << c.what;
        for (int request : c.requests) {
            if (request < 0)
                dialog.close();
            else
                dialog.done(request);
        }
        // Checked before events run again: the dialog is still shown, but disabled, so the user
        // cannot edit while it waits.
        EXPECT_TRUE(dialog.isVisible()) << c.what;
        EXPECT_FALSE(dialog.isEnabled()) << c.what;
        ASSERT_TRUE(testing::wait_until([&] { return !dialog.isVisible(); })) << c.what;
        // In the second case the window's close button comes after the acceptance and must not
        // turn it into a rejection.
        EXPECT_EQ(dialog.result(), c.result) << c.what;
        EXPECT_EQ(dialog.list->count(), 0) << c.what;  // what the loader had sent is not shown
    }
}

// The other way out of the wait: when the close timer runs out, the dialog lets go of the worker
// and closes without it.
TEST_F(ManualDialog, ALoaderThatDoesNotStopInTimeIsLeftToFinishAlone)
{
    add("Landscape_1.jpg", "主视图");
    add("Landscape_3.jpg", "左视图");
    auto dialog = std::make_unique<ManualScaleDialog>(project, project.views);
    // A zero interval fires as soon as the event loop runs, so the test does not have to sit
    // through the real wait.
    dialog->_close_timer->setInterval(0);  // the wait is over at once
    // A QPointer turns null when its object is deleted, so the worker can be watched after the
    // dialog has let go of it.
    QPointer<LoadCanvasWorker> worker = dialog->_worker.data();
    dialog->show();
    dialog->reject();
    ASSERT_TRUE(testing::wait_until([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_TRUE(dialog->_worker.isNull());
    // The worker may already have ended and deleted itself by now; if not, it must at least have
    // been told to stop.
    EXPECT_TRUE(worker.isNull() || worker->is_cancelled());
    // The dialog is destroyed while the worker may still be running, so the worker must not depend
    // on it any more.
    dialog.reset();
    // Cancelled, it still ends, leaves the registry and deletes itself.
    EXPECT_TRUE(testing::wait_until([&] { return worker.isNull(); }));
    EXPECT_TRUE(three_d::active_previews().empty());
}

TEST_F(ManualDialog, HelpOpensANewWindowEachTime)
{
    add("Landscape_1.jpg", "主视图");
    auto dialog = open_loaded();
    // The second round shows that closing the window does not stop the help from opening again.
    for (int i = 0; i < 2; ++i) {
        // Declared inside the loop, so a title from the first round cannot satisfy the check in
        // the second.
        QString title;
        // Installed anew in each round and before the trigger, which returns only after the
        // handler has closed the modal window.
        testing::on_next_modal<QDialog>([&](QDialog* help) {
            title = help->windowTitle();
            EXPECT_TRUE(help->findChild<QLabel*>()->text().startsWith("1. 将需要对比的图纸加入同一画布"));
            help->findChild<QPushButton*>()->click();
        });
        dialog->actions.at("help")->trigger();
        EXPECT_EQ(title, "自由手动校正 · 操作与快捷键");
    }
    // 0x3000 is the ideographic space. It is built from its code because it is hard to tell from
    // ordinary spaces in source text.
    EXPECT_TRUE(ManualScaleDialog::help_text().contains(QString("V：选择 / 移动") + QChar(0x3000) + QChar(0x3000) +
                                                        "Ctrl+T：自由变换"));
}

}  // namespace
}  // namespace korvex::scale
