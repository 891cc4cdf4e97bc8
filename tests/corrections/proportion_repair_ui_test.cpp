/*
 * Drives the repair dialog through its widgets: starting state, refusals, and repairs from entered
 * dimensions and from a reference view. The dialog itself only builds a preview and, once
 * accepted, leaves it in result_preview; the test then passes it to commit_repair or calls
 * restore_repair to change the project. Every input has to be set before the preview button is
 * clicked, because a later change discards the preview.
 */
#include "app/corrections/proportion_repair_ui.h"

#include "app/model/edit_history.h"
#include "app/model/project.h"
#include "app/model/view_pixels.h"
#include "app/model/working_pair.h"

#include "tests/corrections/dialog_input.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace korvex::corrections {
namespace {

using korvex::testing::enter;
using korvex::testing::settle;

namespace fs = std::filesystem;
using model::Json;

// A 1800 x 1200 photo as 主视图 and a 90 x 40 product on a transparent sheet as 后视图, one group.
struct RepairDialogTest : ::testing::Test {
    model::Project project;
    RepairDialogTest()
    {
        // The photo is opaque, so its whole area counts as content, while the sheet below counts
        // only by its 90 x 40 rectangle.
        const cv::Mat photo = model::read_image(testing::fixtures_dir() / "photos" / "Landscape_1.jpg").first;
        project.views.push_back(model::View{.image = project.png(photo), .source = "a.jpg", .name = "主视图", .uid = "front"});
        cv::Mat sheet(60, 120, CV_8UC4, cv::Scalar(255, 255, 255, 0));
        sheet(cv::Rect(10, 10, 90, 40)).setTo(cv::Scalar(30, 30, 30, 255));
        project.views.push_back(model::View{.image = project.png(sheet), .source = "b.jpg", .name = "后视图", .uid = "back"});
    }
    ~RepairDialogTest() override { fs::remove_all(project.work); }

};

TEST_F(RepairDialogTest, StartsIdleWithDefaultsAndSwitchesRows)
{
    // The front view has a direct entry and a review entry that contradict each other; the back
    // view has the review entry alone. This tells which source the swap boxes are filled from.
    project.views[0].meta = {{"projection_axes_swapped", false}, {"scale_review", {{"projection_axes_swapped", true}}}};
    project.views[1].meta = {{"scale_review", {{"projection_axes_swapped", true}}}};
    // No view has this uid, so the dialog falls back to the first one.
    ProportionRepairDialog dialog(project, project.views, std::string("nowhere"));
    EXPECT_EQ(dialog.target->currentData().toString(), "front");
    EXPECT_FALSE(dialog.target_swapped->isChecked());  // the direct entry wins
    EXPECT_FALSE(dialog.restore_button->isEnabled());
    EXPECT_FALSE(dialog.apply_button->isEnabled());
    EXPECT_EQ(dialog.reference->count(), 3);  // the placeholder and both views, the target among them
    EXPECT_EQ(dialog.changed_mm->text(), "未填写");
    EXPECT_EQ(dialog.mapping_note->text(),
              "本图图像宽/高 → 产品宽度/高度。有共同保持方向时先按该方向对齐；否则必须确认现有共同尺度。");
    EXPECT_EQ(dialog.status->text(), "参数已更改，请重新生成预览。未生成新预览前不能应用。");
    // The first mode works from a reference view and shows its rows; the second works from typed
    // lengths and shows those instead.
    EXPECT_TRUE(dialog.form->isRowVisible(dialog.reference));
    EXPECT_FALSE(dialog.form->isRowVisible(dialog.changed_mm));
    dialog.mode->setCurrentIndex(1);
    EXPECT_FALSE(dialog.form->isRowVisible(dialog.scale_confirm));
    EXPECT_TRUE(dialog.form->isRowVisible(dialog.fixed_mm));

    // Index 0 is the placeholder and index 1 the front view, so 2 is the back view.
    dialog.reference->setCurrentIndex(2);
    EXPECT_TRUE(dialog.reference_swapped->isChecked());  // only the review's entry, true
    dialog.scale_confirm->setChecked(true);
    // Going back to the placeholder clears both the swap box and the confirmation, so a tick given
    // for one reference does not carry over.
    dialog.reference->setCurrentIndex(0);
    EXPECT_FALSE(dialog.reference_swapped->isChecked());
    EXPECT_FALSE(dialog.scale_confirm->isChecked());

    // Without a preview, accepting must not close the dialog as accepted.
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}

TEST_F(RepairDialogTest, RefusalsLandInTheStatusLine)
{
    ProportionRepairDialog dialog(project, project.views, std::string("front"));
    // Each click meets the first condition still unmet, and the lines between the clicks satisfy
    // one condition at a time. The texts therefore also pin the order of the checks.
    dialog.preview_button->click();
    EXPECT_EQ(dialog.status->text(), "请选择只调整宽度或高度。");
    dialog.direction->setCurrentIndex(1);
    dialog.preview_button->click();
    EXPECT_EQ(dialog.status->text(), "请明确选择可信参考视图。");
    dialog.reference->setCurrentIndex(2);
    dialog.preview_button->click();
    EXPECT_EQ(dialog.status->text(), "请确认参考视图可靠、当前尺度及对应结构可比较。");
    // Index 1 is the target itself: the list offers it, and the preview refuses it.
    dialog.reference->setCurrentIndex(1);
    // Ticked after the reference is chosen, because a change of reference can clear the box.
    dialog.scale_confirm->setChecked(true);
    dialog.preview_button->click();
    EXPECT_EQ(dialog.status->text(), "请选择另一张可信参考视图。");
    // In this mode the reference no longer counts; the two lengths are still unfilled.
    dialog.mode->setCurrentIndex(1);
    dialog.preview_button->click();
    EXPECT_EQ(dialog.status->text(), "请同时填写调整方向与保持方向的真实尺寸，且必须为有限正数。");
    EXPECT_FALSE(dialog.result_preview);
    EXPECT_FALSE(dialog.apply_button->isEnabled());
}

TEST_F(RepairDialogTest, RepairFromEnteredDimensionsThenRestore)
{
    auto dialog = std::make_unique<ProportionRepairDialog>(project, project.views, std::string("front"));
    // The dialog has to be visible and its events processed before the spin boxes can take focus
    // and typed keys.
    dialog->show();
    settle();
    const model::Sizes sizes = dialog->measurements();
    ASSERT_EQ(sizes.at("front"), (model::ContentSize{1800, 1200}));
    ASSERT_EQ(sizes.at("back"), (model::ContentSize{90, 40}));

    dialog->mode->setCurrentIndex(1);
    dialog->direction->setCurrentIndex(1);  // the width
    // The height keeps 1200 / 150 = 8 px per mm, so the width becomes 2400 px and the factor 2400
    // / 1800 = 133.333 %.
    enter(dialog->changed_mm, 300);
    enter(dialog->fixed_mm, 150);  // 1200 px for 150 mm: 300 mm need 2400 px
    QTest::mouseClick(dialog->preview_button, Qt::LeftButton);
    ASSERT_TRUE(dialog->apply_button->isEnabled()) << dialog->status->text().toStdString();
    EXPECT_EQ(dialog->status->text(),
              "仅调整图像宽度，倍率 133.333%；另一方向保持不变。确认后才应用；原图保留，可撤销及恢复。");
    // One scale serves both sides: 2400 px shown as 400 is 1/6, and 1/6 of 1800 x 1200 is 300 x
    // 200.
    EXPECT_EQ(dialog->before_image->pixmap().size(), QSize(300, 200));  // the wider after image sets the scale
    EXPECT_EQ(dialog->after_image->pixmap().size(), QSize(400, 200));
    EXPECT_EQ(dialog->after_image->toolTip(), "2400 × 1200 像素；两侧采用相同显示比例");
    EXPECT_EQ(dialog->constraints->item(2, 1)->text(), "缺少对应关系");

    // Any input change disarms the result until a new preview succeeds.
    dialog->target_swapped->setChecked(true);
    EXPECT_FALSE(dialog->result_preview);
    EXPECT_FALSE(dialog->apply_button->isEnabled());
    // Setting the box back is one more input change and does not revive the old preview, so the
    // button is clicked again before applying.
    dialog->target_swapped->setChecked(false);
    dialog->preview_button->click();
    QTest::mouseClick(dialog->apply_button, Qt::LeftButton);
    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    ASSERT_FALSE(dialog->restore_requested);
    // result_preview holds either a repair or a restore preview. restore_requested tells which,
    // and std::get with the wrong type would throw.
    commit_repair(project, project.views[0], std::get<RepairPreview>(*dialog->result_preview));
    EXPECT_EQ(model::working_pair(project.views[0]).current.size(), cv::Size(2400, 1200));
    // The unticked swap box travels through the preview's details into the view.
    EXPECT_EQ(project.views[0].meta["projection_axes_swapped"], false);

    // A new dialog is needed to see the committed view; its repair step is what enables the
    // restore button.
    dialog = std::make_unique<ProportionRepairDialog>(project, project.views, std::string("front"));
    EXPECT_TRUE(dialog->restore_button->isEnabled());
    // Restoring goes through the same two stages as a repair: this click only prepares the
    // preview, and the apply button accepts it.
    dialog->restore_button->click();
    ASSERT_TRUE(dialog->restore_requested) << dialog->status->text().toStdString();
    EXPECT_EQ(dialog->after_image->toolTip(), "1800 × 1200 像素；两侧采用相同显示比例");
    // The preview's snapshot is the repaired view as it stands now, not the state to return to.
    EXPECT_EQ(std::get<RestorePreview>(*dialog->result_preview).snapshot, project.views[0]);
    dialog->apply_button->click();
    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    restore_repair(project, project.views[0]);
    EXPECT_EQ(model::working_pair(project.views[0]).current.size(), cv::Size(1800, 1200));
    EXPECT_FALSE(project.views[0].meta.contains("edit_steps"));
}

TEST_F(RepairDialogTest, RepairFromATrustedReference)
{
    ProportionRepairDialog dialog(project, project.views, std::string("front"));
    dialog.direction->setCurrentIndex(1);
    dialog.reference->setCurrentIndex(2);
    // Names which side of the reference matches the width being changed; its other side, the
    // height, is the shared kept direction.
    dialog.reference_direction->setCurrentIndex(1);
    dialog.scale_confirm->setChecked(true);
    dialog.preview_button->click();
    // Kept heights align 40 px with 1200 px, so the reference's 90 px width stands for 2700 px.
    ASSERT_TRUE(dialog.result_preview) << dialog.status->text().toStdString();
    const auto& preview = std::get<RepairPreview>(*dialog.result_preview);
    EXPECT_EQ(preview.current.size(), cv::Size(2700, 1200));
    // The evidence entry keeps how the factor was found and from which view.
    EXPECT_EQ(preview.details["evidence"]["mode"], "trusted_reference");
    EXPECT_EQ(preview.details["evidence"]["reference_uid"], "back");
    // Both starting factors are 1, so the group compares raw pixel lengths: 1800 and 2700 against 90.
    EXPECT_EQ(dialog.constraints->item(0, 0)->text(), "宽度");
    // The cells give the deviation from the back view: (1800 - 90) / 90 = 19, or 1900 %, before
    // the repair, and (2700 - 90) / 90 = 29, or 2900 %, after it. The height gives (1200 - 40) /
    // 40 = 29 as well, so both directions now deviate equally.
    EXPECT_EQ(dialog.constraints->item(0, 1)->text(), "1900.00%");
    EXPECT_EQ(dialog.constraints->item(0, 2)->text(), "2900.00%");
    EXPECT_EQ(dialog.constraints->item(1, 2)->text(), "2900.00%");

    // Saves a picture of the dialog only when the environment names a folder; otherwise this test
    // never shows the dialog.
    if (const QString folder = qEnvironmentVariable("KORVEX_SCREENSHOT_DIR"); !folder.isEmpty()) {
        dialog.show();
        settle();
        dialog.grab().save(QDir(folder).filePath("proportion_repair_dialog.png"));
    }
}

}  // namespace
}  // namespace korvex::corrections
