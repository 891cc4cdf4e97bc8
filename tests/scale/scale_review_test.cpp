// The scale review at work: fine adjustment, the automatic correction, names and comparison modes, snapshots, the
// background preview round trip, the stretch repair and the commit into the project.
#include "app/scale/scale_dialog.h"

#include "app/model/edit_history.h"
#include "app/model/export_selection.h"
#include "app/model/image_codec.h"
#include "app/model/project.h"
#include "app/model/view_pixels.h"
#include "app/output/export_naming.h"
#include "app/output/export_project.h"
#include "app/output/jpeg_file.h"
#include "app/output/output_render.h"
#include "app/scale/scale_dialog_state.h"
#include "app/scale/scale_preview.h"
#include "app/scale/scale_repair_flow.h"
#include "app/scale/view_grid.h"
#include "tests/support/gui_support.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <filesystem>
#include <set>

namespace korvex::scale {
namespace {

using model::Json;
using model::View;
namespace fs = std::filesystem;

// The window reaches from a quarter of the value to four times the value, but covers at least 10
// to 1000 and stays within 0.01 to 1000000. So 2 starts at 0.5 and 300 ends at 1200. Positions 0
// to 2000 are spread logarithmically: for 40, log(40 / 10) / log(1000 / 10) x 2000 is about 602.
TEST(FineSlider, WindowPositionAndLabelFollowTheValue)
{
    struct Case {
        double percent;
        double low;
        double high;
        int position;
        const char* label;
    };
    const std::vector<Case> cases{
        {0.01, 0.01, 1000, 0, "滑块 0.01%–1000% · 数值可精确输入"},
        {2, 0.5, 1000, 365, "滑块 0.5%–1000% · 数值可精确输入"},
        {40, 10, 1000, 602, "滑块 10%–1000% · 数值可精确输入"},
        {100, 10, 1000, 1000, "滑块 10%–1000% · 数值可精确输入"},
        {250, 10, 1000, 1398, "滑块 10%–1000% · 数值可精确输入"},
        {300, 10, 1200, 1421, "滑块 10%–1200% · 数值可精确输入"},
        {1234.567, 10, 4938.268, 1553, "滑块 10%–4938.27% · 数值可精确输入"},
        {5000, 10, 20000, 1635, "滑块 10%–20000% · 数值可精确输入"},
        {250000, 10, 1000000, 1759, "滑块 10%–1e+06% · 数值可精确输入"},
        {1000000, 10, 1000000, 2000, "滑块 10%–1e+06% · 数值可精确输入"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        const SliderRange range = slider_range(c.percent);
        EXPECT_DOUBLE_EQ(range.low, c.low);
        EXPECT_DOUBLE_EQ(range.high, c.high);
        EXPECT_EQ(slider_position(c.percent, range), c.position);
        EXPECT_EQ(range_text(range), QString(c.label));
    }
    // One step on the 10..1000 window multiplies by the same ratio: 1001 is 100.231 at three decimals.
    EXPECT_NEAR(slider_value(1001, {10, 1000}), 100.231, 0.0005);
    // The two ends must give the limits exactly, without a rounding remainder from the logarithm.
    EXPECT_DOUBLE_EQ(slider_value(0, {10, 1000}), 10);
    EXPECT_DOUBLE_EQ(slider_value(2000, {10, 1000}), 1000);
}

// The stored note has two decimals and the notice one: 0.012345 reads 1.23% in the first and 1.2%
// in the second. A whole number keeps its zero, as in 2.0%. The flag adds the sentence about
// directions that are nearly as good.
TEST(ProposalTexts, ErrorsToTwoAndOneDecimals)
{
    EXPECT_EQ(proposal_note(0.012345), "用户采用等比比例候选；拟合最大偏差1.23%；对应关系和来源仍需核对");
    EXPECT_EQ(proposal_notice(0.012345, false), "等比预览已更新，最大偏差 1.2%；应用后保存，仍需核对。");
    EXPECT_EQ(proposal_notice(0.02, false), "等比预览已更新，最大偏差 2.0%；应用后保存，仍需核对。");
    EXPECT_EQ(proposal_notice(0.0205, true),
              "等比预览已更新，最大偏差 2.1%；应用后保存，仍需核对。 方向候选接近，方向未验证。");
}

// The checks run in a fixed order: not taking part, perspective or reference view, model view, no
// comparison record, and at last the figures. The record is passed in the early cases too, to show
// that it does not override them.
TEST(DeviationCell, FirstCaseThatAppliesWins)
{
    model::ViewComparison record;
    record.details = {
        {.image_dimension = "宽度", .axis = 0, .product_dimension = "宽度", .observed_pixels = 506.15,
         .expected_pixels = 500, .signed_error = 0.0123, .anchor_name = "主视图"},
        {.image_dimension = "高度", .image_direction = 1, .axis = 1, .product_dimension = "高度",
         .observed_pixels = 382.2, .expected_pixels = 400, .signed_error = -0.0456, .anchor_name = "主视图"},
    };
    // An index into `details`, not a deviation. 1 selects the height, so the cell shows -4.6%
    // while the tooltip lists both dimensions with two decimals.
    record.worst = 1;
    const View front{.name = "主视图", .kind = "pdf"};
    const View iso{.name = "立体图"};
    const View model_view{.name = "左视图", .kind = "step"};

    EXPECT_EQ(deviation_cell(front, false, &record, std::nullopt).text, "—");
    EXPECT_EQ(deviation_cell(front, false, &record, std::nullopt).tooltip, "未参与本次比例校正。");
    EXPECT_EQ(deviation_cell(iso, true, &record, std::nullopt).text, "手动调整");
    EXPECT_EQ(deviation_cell(model_view, true, &record, std::nullopt).tooltip, "不参与投影视图自动比较。");
    EXPECT_EQ(deviation_cell(front, true, nullptr, std::nullopt).text, "未验证");
    EXPECT_EQ(deviation_cell(front, true, nullptr, std::nullopt).tooltip, "缺少有效对应尺寸，尚未验证。");

    // The tooltip has a fixed opening line, one line per compared dimension with observed and
    // expected pixels, and the source remark at the end.
    const DeviationCell cell = deviation_cell(front, true, &record, "PDF 来源尚未检查（旧项目或缺少记录）");
    EXPECT_EQ(cell.text, "高 -4.6%");
    EXPECT_EQ(cell.tooltip.split('\n'),
              (QStringList{"按当前比例比较对应轮廓；比较对象不代表绝对正确。",
                           "产品宽度：对比主视图，偏差+1.23%；506.15 / 500.00。",
                           "产品高度：对比主视图，偏差-4.56%；382.20 / 400.00。",
                           "PDF 来源尚未检查（旧项目或缺少记录）"}));
    // Set together with the shortened list below, since index 1 would lie past its end.
    record.worst = 0;
    record.details.resize(1);
    // A zero deviation is written with a plus sign.
    record.details[0].signed_error = 0;
    EXPECT_EQ(deviation_cell(front, true, &record, std::nullopt).text, "宽 +0.0%");
}

TEST(DiagnosisText, SpreadsStateAndSourceCounts)
{
    model::ScaleDiagnosis diagnosis;
    // Index 0 is width, 1 height and 2 depth. Height is left without a spread and has to read as
    // unverified, not as 0%.
    diagnosis.axis_spreads[0].spread = 0.035;
    diagnosis.axis_spreads[2].spread = 0.012;
    diagnosis.status = "compatible";
    EXPECT_EQ(diagnosis_text(diagnosis, 0),
              "整组当前差异：宽 3.5% / 高 未验证 / 深 1.2%\n当前方向下可用等比缩放协调；不代表真实比例已验证");
    // The number in the text counts views, not kinds of risk: two uids with one risk each give 2.
    // Views whose source was not checked are passed separately and follow after it.
    diagnosis.source_risks.set("a", {"shear"});
    diagnosis.source_risks.set("b", {"anisotropic"});
    EXPECT_TRUE(diagnosis_text(diagnosis, 0).endsWith("不代表真实比例已验证；2 张有 PDF 来源风险"));
    EXPECT_TRUE(diagnosis_text(diagnosis, 3).endsWith("；2 张有 PDF 来源风险；3 张 PDF 来源尚未检查"));

    model::ScaleDiagnosis empty;
    empty.status = "unverified";
    EXPECT_EQ(diagnosis_text(empty, 2),
              "整组当前差异：宽 未验证 / 高 未验证 / 深 未验证\n约束不足或尺寸未就绪，尚未验证；2 张 PDF 来源尚未检查");
    // An existing fit adds a remark about conflicts to the unverified state. Once the status
    // itself is a conflict, that remark is gone and the line ends with the request to check.
    empty.model = model::MappingFit{};
    EXPECT_TRUE(diagnosis_text(empty, 0).endsWith("尚未验证；已有对应关系也存在冲突"));
    empty.status = "conflict";
    EXPECT_TRUE(diagnosis_text(empty, 0).endsWith("\n当前方向对应存在约束冲突，请核对"));
}

// A group of fixture photos in a real project.
class ScaleReviewTest : public ::testing::Test {
protected:
    ~ScaleReviewTest() override { fs::remove_all(work); }

    // Writes a copy of the photo into the project's work folder, so that later edits and deletions
    // act on the copy and not on the fixture.
    void add(const char* photo, const std::string& name, Json meta = Json::object())
    {
        const cv::Mat im = model::read_rgba(testing::fixtures_dir() / "photos" / photo);
        project.views.push_back(View{.image = project.png(im), .source = photo, .name = name, .group = "A",
                                     .px_per_unit = 1.0, .meta = std::move(meta)});
    }

    // 主视图, 左视图 and 俯视图 of one product, and a perspective view that only takes part by hand.
    void add_group()
    {
        // The order matters: the tests address these views by row, 0 for 主视图, 1 for 左视图, 2 for 俯视图
        // and 3 for 立体图.
        add("Landscape_1.jpg", "主视图");
        add("Landscape_3.jpg", "左视图");
        add("Portrait_5.jpg", "俯视图");
        add("Landscape_6.jpg", "立体图");
    }

    // Opens the dialog with motion off, so that a new suggestion starts its preview round at once
    // and no transition has to be waited for.
    std::unique_ptr<ScaleDialog> open_ready()
    {
        auto dialog = std::make_unique<ScaleDialog>(project.views, nullptr, &project, project.settings);
        dialog->motion_check->setChecked(false);
        wait_ready(*dialog);
        return dialog;
    }

    // Waits for both the finished state and the release of the worker. Returns void because ASSERT
    // needs that; a failure ends this helper but not the calling test, and prints the dialog's own
    // summary as the reason.
    static void wait_ready(ScaleDialog& dialog)
    {
        ASSERT_TRUE(testing::wait_until([&] { return dialog._ready && dialog._worker == nullptr; }))
            << dialog.output_summary->text().toStdString();
    }

    std::set<fs::path> files() const
    {
        std::set<fs::path> found;
        for (const auto& entry : fs::directory_iterator(work))
            found.insert(entry.path());
        return found;
    }

    model::Project project;
    // Copied from `project`, which must be declared before it, so that the destructor can remove
    // the folder.
    fs::path work = project.work;
};

TEST_F(ScaleReviewTest, PreviewRoundFillsSizesTableAndReadiness)
{
    add_group();
    // Built directly instead of through `open_ready`, because the buttons have to be seen while
    // the first round is still running.
    auto dialog = std::make_unique<ScaleDialog>(project.views, nullptr, &project, project.settings);
    QPushButton* ok = dialog->bb->button(QDialogButtonBox::Ok);
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_FALSE(dialog->auto_button->isEnabled());
    wait_ready(*dialog);
    // The perspective view is measured as well, although it does not take part in the comparison.
    EXPECT_EQ(dialog->sizes.size(), 4u);
    EXPECT_EQ(dialog->cache.size(), 4u);
    for (ViewCard* card : dialog->grid->cards)
        EXPECT_TRUE(card->loaded);
    EXPECT_EQ(dialog->output_summary->text(), "尺寸已更新；点行选择视图。");
    EXPECT_TRUE(dialog->table->item(0, 4)->text().endsWith(" 像素"));
    EXPECT_EQ(dialog->table->item(0, 4)->data(Qt::UserRole).toList().size(), 3);
    for (QPushButton* button : {ok, dialog->auto_button, dialog->repair_button, dialog->compare_button})
        EXPECT_TRUE(button->isEnabled());
    // The front view is compared with itself; the perspective view is left to the user.
    EXPECT_EQ(dialog->table->item(0, 5)->text(), "高 +0.0%");
    // The perspective view is not ticked, so its cell has a dash instead of a deviation.
    EXPECT_EQ(dialog->table->item(3, 5)->text(), "—");
    EXPECT_TRUE(dialog->diagnosis_note->text().startsWith("整组当前差异："));

    // Results of an older revision are dropped; a change blanks the sizes until the new round is in.
    const int old = dialog->_revision;
    // Changing a factor opens a new revision immediately. No events are processed between here and
    // the last wait, so the reports made by hand below do not mix with those of the real worker.
    dialog->spins[1]->setValue(150);
    EXPECT_EQ(dialog->_revision, old + 1);
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_EQ(dialog->table->item(0, 3)->text(), "—");
    const std::string uid = dialog->views[0].uid;
    // Carries the old revision, so neither the table nor `sizes` may take it over.
    dialog->receive_dimensions(old, QString::fromStdString(uid), {10, 10}, {20, 20});
    dialog->receive_thumbnail(old, QString::fromStdString(uid), cv::Mat(2, 2, CV_8UC4), {2, 2});
    EXPECT_EQ(dialog->table->item(0, 3)->text(), "—");
    EXPECT_NE(dialog->sizes.at(uid), (model::ContentSize{2, 2}));

    // Progress counts uids, not reports; the tooltip gives millimetres at the dpi.
    dialog->receive_dimensions(dialog->_revision, QString::fromStdString(uid), {1000, 800}, {1500, 1200});
    dialog->receive_dimensions(dialog->_revision, QString::fromStdString(uid), {1000, 800}, {1500, 1200});
    EXPECT_EQ(dialog->output_summary->text(), "已更新 1 / 4 张尺寸…");
    EXPECT_EQ(dialog->table->item(0, 4)->text(), "1500 × 1200 像素");
    EXPECT_EQ(dialog->table->item(0, 4)->toolTip(), "1500 × 1200 像素\n127.00 × 101.60 mm（含四边留白）");
    EXPECT_EQ(dialog->table->item(0, 4)->data(Qt::UserRole).toList(), (QVariantList{1500, 1200, 300}));
    dialog->preview_failed(dialog->_revision, "读不到图片");
    EXPECT_EQ(dialog->output_summary->text(), "尺寸未更新：读不到图片。调整设置后可重试。");
    EXPECT_FALSE(ok->isEnabled());
    // The round requested by the new value is still outstanding and brings the dialog back to
    // ready after the reported failure.
    wait_ready(*dialog);
}

TEST_F(ScaleReviewTest, FineControlsSpinBoxAndSlider)
{
    add_group();
    auto dialog = open_ready();
    dialog->select_view(1);
    // 100% lies in the middle of the 10 to 1000 window on the logarithmic scale, hence position
    // 1000 of 2000.
    EXPECT_EQ(dialog->fine_slider->value(), 1000);
    EXPECT_EQ(dialog->fine_range->text(), "滑块 10%–1000% · 数值可精确输入");
    EXPECT_EQ(dialog->fine_spin->toolTip(), "相对原图基准的等比缩放；100%不代表已校正。");

    // A drag moves along the window it started on.
    dialog->fine_slider->setSliderDown(true);
    // One step past the middle multiplies by 100^(1/2000), which gives 100.231 at the three
    // decimals of the box.
    dialog->fine_slider->setValue(1001);
    EXPECT_DOUBLE_EQ(dialog->spins[1]->value(), 100.231);
    // The right end gives 1000%, the top of the window at the start of the drag. The window must
    // not grow under a held slider, or the same position would suddenly stand for another value.
    dialog->fine_slider->setValue(2000);
    EXPECT_DOUBLE_EQ(dialog->spins[1]->value(), 1000);
    EXPECT_EQ(dialog->fine_range->text(), "滑块 10%–1000% · 数值可精确输入");
    dialog->fine_slider->setSliderDown(false);
    // After the release the new round starts without the usual delay.
    EXPECT_EQ(dialog->output_timer->interval(), 0);
    // With the slider free, the window is computed anew for 1000% and now reaches four times as
    // far, to 4000%.
    dialog->sync_fine_controls(1);
    EXPECT_EQ(dialog->fine_range->text(), "滑块 10%–4000% · 数值可精确输入");

    // A typed value counts once confirmed.
    dialog->fine_spin->setFocus();
    dialog->fine_spin->selectAll();
    // Typing alone must not change the factor, or intermediate values such as 2 and 25 would be
    // applied on the way to 250.
    QTest::keyClicks(dialog->fine_spin, "250");
    EXPECT_DOUBLE_EQ(dialog->spins[1]->value(), 1000);
    QTest::keyClick(dialog->fine_spin, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(dialog->spins[1]->value(), 250);

    // The perspective view is adjusted by hand, and only while it takes part.
    dialog->select_view(3);
    EXPECT_EQ(dialog->fine_spin->toolTip(), "立体图/参考图：手动等比调整，不参与自动计算及偏差统计。");
    EXPECT_FALSE(dialog->fine_spin->isEnabled());
    EXPECT_FALSE(dialog->fine_slider->isEnabled());
    // Ticking the view unlocks the controls at once, before the new previews have arrived.
    dialog->checks[3]->setChecked(true);
    EXPECT_TRUE(dialog->fine_slider->isEnabled());
    wait_ready(*dialog);
}

TEST_F(ScaleReviewTest, SuggestionAdoptsTheProposalAndCanBeTakenBack)
{
    add_group();
    auto dialog = open_ready();
    // The opening state is the yardstick for both ways back, `restore_before_round` and `reset`.
    const Json opening = dialog->capture_state();
    EXPECT_FALSE(dialog->restore_round->isEnabled());
    dialog->restore_before_round();  // nothing to go back to yet
    EXPECT_EQ(dialog->capture_state()["factors"], opening["factors"]);

    // Not ticked, so the suggestion has to leave this factor as it is.
    const double perspective = dialog->spins[3]->value();
    QTest::mouseClick(dialog->auto_button, Qt::LeftButton);
    EXPECT_TRUE(dialog->note.rfind("用户采用等比比例候选；拟合最大偏差", 0) == 0) << dialog->note;
    EXPECT_TRUE(dialog->message->text().startsWith("等比预览已更新，最大偏差 "));
    EXPECT_TRUE(dialog->restore_round->isEnabled());
    EXPECT_DOUBLE_EQ(dialog->spins[3]->value(), perspective);  // unchecked: kept
    // The new factors make the shown sizes stale, so the dialog has to wait for another preview
    // round.
    EXPECT_FALSE(dialog->_ready);
    const Json suggested = dialog->capture_state();
    EXPECT_NE(suggested["factors"], opening["factors"]);
    wait_ready(*dialog);
    // Saves a picture of the dialog if the environment variable names a folder. It has no bearing
    // on the result of the test.
    if (const char* out = std::getenv("KORVEX_SCALE_DIALOG_SHOTS")) {
        dialog->show();
        dialog->resize(1360, 960);
        QApplication::processEvents();
        dialog->grab().save(QString("%1/scale_review_suggested.png").arg(out));
    }

    dialog->restore_before_round();
    EXPECT_EQ(dialog->capture_state()["factors"], opening["factors"]);
    EXPECT_EQ(dialog->note, opening["note"]);
    dialog->restore_before_round();  // the snapshot stays: twice gives the same
    EXPECT_EQ(dialog->capture_state()["factors"], opening["factors"]);
    EXPECT_TRUE(dialog->restore_round->isEnabled());
    EXPECT_TRUE(dialog->sizes.empty());  // the restored views wait for new previews
    wait_ready(*dialog);

    // Too few projection views: the proposal's message, nothing else changes.
    dialog->checks[1]->setChecked(false);
    // Leaves the front view alone among the ticked projection views, which is too few for a
    // proposal.
    dialog->checks[2]->setChecked(false);
    wait_ready(*dialog);
    const Json before = dialog->capture_state();
    dialog->suggest();
    EXPECT_EQ(dialog->message->text(), "请先给至少两张有效视图设置投影视图名称。");
    EXPECT_EQ(dialog->capture_state()["factors"], before["factors"]);

    // Goes further back than the round: the boxes unticked above return as well.
    dialog->reset();
    EXPECT_EQ(dialog->capture_state()["factors"], opening["factors"]);
    EXPECT_EQ(dialog->capture_state()["checks"], opening["checks"]);
    wait_ready(*dialog);
}

TEST_F(ScaleReviewTest, SmoothPreviewHoldsTheRoundUntilTheTransitionEnds)
{
    add_group();
    auto dialog = open_ready();
    // `open_ready` switched motion off, so this test has to switch it on again.
    dialog->motion_check->setChecked(true);
    dialog->spins[1]->setValue(300);  // far from the proposal, so the grid has to move
    wait_ready(*dialog);
    dialog->suggest();
    // An ASSERT, as the expectations below make sense only while the cards are moving. The round
    // is then marked as pending, its timer stands still and the revision has not yet moved on.
    ASSERT_TRUE(dialog->grid->animating);
    EXPECT_TRUE(dialog->_pending);
    EXPECT_FALSE(dialog->output_timer->isActive());
    EXPECT_FALSE(dialog->auto_button->isEnabled());
    const int revision = dialog->_revision;

    // Attached before motion is switched off, to show that this way of ending a transition sends
    // no signal. The dialog must therefore start the pending round itself, seen in the raised
    // revision and the running timer.
    QSignalSpy finished(dialog->grid, &ViewGrid::transitionFinished);
    dialog->motion_check->setChecked(false);  // ends the transition at once
    EXPECT_FALSE(dialog->grid->animating);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(dialog->_revision, revision + 1);
    EXPECT_TRUE(dialog->output_timer->isActive());
    wait_ready(*dialog);
}

TEST_F(ScaleReviewTest, RenamesComparisonModesAndWarnings)
{
    add_group();
    auto dialog = open_ready();
    // 立体图 becomes a projection view and takes part; its name shows everywhere.
    dialog->select_view(3);
    // Set by hand to show that a rename drops it: swaps were determined for the earlier assignment
    // of names.
    dialog->_axis_swaps = {dialog->views[0].uid};
    QTest::mouseClick(dialog->name_buttons.at("右视图"), Qt::LeftButton);
    EXPECT_EQ(dialog->views[3].name, "右视图");
    EXPECT_TRUE(dialog->checks[3]->isChecked());
    // The name appears in the table, the reference list and the accessible text of the spin box,
    // and the three have to change together.
    EXPECT_EQ(dialog->table->item(3, 1)->text(), "右视图");
    EXPECT_EQ(dialog->reference->itemText(3), "右视图");
    EXPECT_EQ(dialog->spins[3]->accessibleName(), "右视图相对大小");
    EXPECT_TRUE(dialog->_axis_swaps.empty());
    EXPECT_EQ(dialog->current_name_label->toolTip(), "当前选中：右视图");
    // Between projection views the box keeps the user's choice.
    dialog->checks[3]->setChecked(false);
    QTest::mouseClick(dialog->name_buttons.at("左视图"), Qt::LeftButton);
    EXPECT_FALSE(dialog->checks[3]->isChecked());
    // Leaving the projection views does not tick the box either.
    QTest::mouseClick(dialog->name_buttons.at("参考图"), Qt::LeftButton);
    EXPECT_FALSE(dialog->checks[3]->isChecked());
    // An unchanged revision proves that no new preview round was requested.
    const int revision = dialog->_revision;
    QTest::mouseClick(dialog->name_buttons.at("参考图"), Qt::LeftButton);  // its own name: nothing
    EXPECT_EQ(dialog->_revision, revision);

    // Focusing depth moves the reference off the front view to the first checked view showing depth.
    dialog->reference->setCurrentIndex(0);
    // The front view shows width and height but no depth, so it can neither serve as the reference
    // here nor stay visible.
    dialog->compare_axis->setCurrentIndex(dialog->compare_axis->findData("2"));
    EXPECT_EQ(dialog->reference->currentData().toString().toStdString(), dialog->views[1].uid);
    EXPECT_TRUE(dialog->grid->cards[0]->isHidden());
    dialog->compare_axis->setCurrentIndex(dialog->compare_axis->findData("overview"));
    // Returning to the overview keeps the new reference and does not bring the front view back.
    EXPECT_EQ(dialog->reference->currentData().toString().toStdString(), dialog->views[1].uid);
    // Selecting a view hidden by the focus switches to one that shows it.
    dialog->compare_axis->setCurrentIndex(dialog->compare_axis->findData("2"));
    dialog->select_view(0);
    // The front view has no depth, so the focus moves to height, which it does show.
    EXPECT_EQ(dialog->compare_axis->currentData().toString(), "1");

    // The notice's view is found again.
    dialog->show_notice("最大偏差", dialog->views[2].uid);
    QTest::mouseClick(dialog->notice_action, Qt::LeftButton);
    EXPECT_EQ(dialog->table->currentRow(), 2);
    wait_ready(*dialog);
}

TEST_F(ScaleReviewTest, SizeComparisonShowsWhatTheExportOfTheGroupWrites)
{
    // A large and a small view that share the group's pixel scale, both within the output limit; the large one
    // is a raster source that may be written at 0.6 of its size at most. Kept at their original size, the group
    // takes that reduction, so the small view comes out smaller than it would alone; fitted to the limit, the
    // group is enlarged until the large one fills it.
    const cv::Mat landscape = model::read_rgba(testing::fixtures_dir() / "photos" / "Landscape_1.jpg");
    // The crop is cloned because a region of a `cv::Mat` shares the pixels of the large photo.
    project.views.push_back(View{.image = project.png(landscape(cv::Rect(0, 0, 1200, 800)).clone()),
                                 .source = "Landscape_1.jpg", .name = "主视图", .group = "A", .px_per_unit = 1.0,
                                 .meta = Json{{"raster_scale_limit", 0.6}}});
    const cv::Mat photo = model::read_rgba(testing::fixtures_dir() / "photos" / "Portrait_5.jpg");
    project.views.push_back(View{.image = project.png(photo(cv::Rect(600, 400, 360, 240)).clone()),
                                 .source = "Portrait_5.jpg", .name = "左视图", .group = "A", .px_per_unit = 1.0});
    // One output format, so that the exported size can be read from the JPEG header.
    project.settings.outputs = {"jpg"};
    auto dialog = open_ready();
    dialog->checks[1]->setChecked(false);  // one view alone takes part: no trial scale evidence
    wait_ready(*dialog);
    // `output_pair` takes the view of the current row, here the small one.
    dialog->table->setCurrentCell(1, 1);

    // Applies the dialog to a copy of the project and exports that, so the fixture's project and
    // the other mode are not affected. The result is the size really written for `uid`, and an
    // empty size with a recorded failure if the view was not exported.
    const auto exported = [&](const std::string& uid) {
        model::Project target = project;
        dialog->apply_to_project(target);
        const fs::path destination = work / "export";
        // Clears the export of the previous mode, which went to the same folder.
        fs::remove_all(destination);
        const output::ExportResult result = output::export_project(target, destination, NO_PROGRESS, NEVER_CANCEL);
        const std::vector<const View*> chosen = model::export_views(target);
        const std::vector<std::string> names = output::image_names(target, chosen);
        // `chosen` and `names` run in parallel, so one index gives both a view and its file.
        for (std::size_t i = 0; i < chosen.size(); ++i)
            if (chosen[i]->uid == uid) {
                const output::JpegHeader header = output::read_jpeg_header(result.folder / names[i]);
                return cv::Size(header.width, header.height);
            }
        ADD_FAILURE() << "view not exported";
        return cv::Size();
    };
    for (const char* mode : {"original", "fit"}) {
        dialog->output_controls->choose_mode(mode);
        wait_ready(*dialog);
        const ScaleDialog::OutputPair pair = dialog->output_pair();
        EXPECT_EQ(pair.view.uid, dialog->views[1].uid);
        EXPECT_EQ(pair.after.size(), exported(pair.view.uid)) << mode;
        const QVariantList cell = dialog->table->item(1, 4)->data(Qt::UserRole).toList();
        ASSERT_EQ(cell.size(), 3);
        EXPECT_EQ(cv::Size(cell[0].toInt(), cell[1].toInt()), pair.after.size()) << mode << ": the table agrees";
        // The two modes give opposite pictures: at original size before and after are equal, while
        // fitting to the limit enlarges the group and so the small view with it.
        if (std::string(mode) == "original") {
            EXPECT_EQ(pair.before.size(), pair.after.size()) << "the group's default size is its original one";
        } else {
            EXPECT_GT(pair.after.cols, pair.before.cols) << "fitted to the limit, the group is enlarged";
        }
    }
    // Laid out alone at its original size, the small view would have looked larger than the export writes it.
    dialog->output_controls->choose_mode("original");
    wait_ready(*dialog);
    // Lays out the small view without its group. Margins aside, the shared factor 0.6 turns 360 x
    // 240 into 216 x 144, whereas alone nothing forces the reduction on it.
    const ScaleDialog::OutputDraft draft = dialog->output_draft();
    const output::OutputLayout alone =
        output::prepare_output(*draft.project, std::vector<const View*>{draft.view}, dialog->settings);
    EXPECT_LT(dialog->output_pair().after.cols,
              output::render_output(*draft.view, dialog->settings, output::entry_of(alone, draft.view->uid)).cols);

    // Without a current row the first view is compared.
    dialog->table->setCurrentCell(-1, -1);
    // Clearing the current cell leaves row -1, which must fall back to the first view and not be
    // used as an index.
    EXPECT_EQ(dialog->output_pair().view.uid, dialog->views[0].uid);
    EXPECT_EQ(dialog->names(), (Json{{dialog->views[0].uid, "主视图"}, {dialog->views[1].uid, "左视图"}}));
}

TEST_F(ScaleReviewTest, SizeComparisonIsOffOnTheUnifiedCanvas)
{
    // Line drawings on white, which the canvas placement takes without a background question.
    for (const char* name : {"主视图", "左视图"}) {
        cv::Mat drawing(400, 600, CV_8UC4, cv::Scalar(255, 255, 255, 255));
        cv::rectangle(drawing, cv::Rect(100, 80, 400, 240), cv::Scalar(0, 0, 0, 255), 3);
        project.views.push_back(
            View{.image = project.png(drawing), .name = name, .group = "A", .px_per_unit = 1.0});
    }
    // Has to be set before the dialog opens, as the dialog receives the settings at construction.
    project.settings.canvas["enabled"] = true;
    auto dialog = open_ready();
    // OK being enabled shows that the round is complete, so the comparison is off because of the
    // canvas and not because previews are still missing.
    EXPECT_TRUE(dialog->bb->button(QDialogButtonBox::Ok)->isEnabled());
    EXPECT_FALSE(dialog->compare_button->isEnabled());
    // A click on the disabled button opens nothing and leaves the dialog open.
    QTest::mouseClick(dialog->compare_button, Qt::LeftButton);
    // No modal window means that the comparison was not opened.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(dialog->result(), 0);
}

TEST_F(ScaleReviewTest, StretchRepairAcceptApplyAndUndo)
{
    add_group();
    // A second group without views in the dialog. Applying must leave its output size alone, and
    // undoing must bring back the sizes as a whole.
    project.output_sizes["B"] = Json{{"mode", "fit"}, {"factor", 1.0}};
    const std::vector<View> before = project.views;
    const Json sizes_before = project.output_sizes;
    auto dialog = open_ready();

    QTest::mouseClick(dialog->repair_button, Qt::LeftButton);
    const QString done = dialog->message->toolTip();
    EXPECT_TRUE(done.startsWith("比例拉伸修复完成：按主视图宽高和")) << done.toStdString();
    EXPECT_TRUE(dialog->note.find("深度基准的强制分轴拉伸；未验证真实几何") != std::string::npos);
    // An ASSERT, because the stamp is dereferenced further down.
    ASSERT_TRUE(dialog->_stretch_stamp.has_value());
    EXPECT_TRUE(dialog->restore_round->isEnabled());
    for (const View& view : dialog->views)
        EXPECT_TRUE(view.meta.contains(std::string(RESTORE))) << view.name;
    // The top view is stretched to the front view's width and the side view's depth.
    EXPECT_FALSE(model::has_edits(dialog->views[0]));
    // The edits are in the dialog's copies of the views; the copy taken before the repair stays
    // without any.
    EXPECT_FALSE(model::has_edits(before[2]));
    EXPECT_TRUE(model::has_edits(dialog->views[2]));
    wait_ready(*dialog);
    // The stamp has to survive the preview round that the stretch itself started.
    EXPECT_TRUE(dialog->stretch_unchanged());

    // Again without a change: refused, both commands.
    QTest::mouseClick(dialog->repair_button, Qt::LeftButton);
    // Both buttons are refused, with different texts. Stretching again would add nothing, and a
    // new suggestion would discard factors that belong to the stretched pixels.
    EXPECT_EQ(dialog->message->text(), "整组已按当前设置拉伸，无需重复拉伸。");
    QTest::mouseClick(dialog->auto_button, Qt::LeftButton);
    EXPECT_EQ(dialog->message->text(),
              "当前拉伸结果与相关设置未变，保持本次结果；修改图片、参与视图或比例后可重新自动校正。");

    // Any change of the signed state lifts the refusal.
    const double factor = dialog->spins[2]->value();
    // The comparison goes by values and not by whether something was touched, so putting the old
    // factor back makes the stretch current again. The output mode below behaves the same way.
    dialog->spins[2]->setValue(factor + 1);
    EXPECT_FALSE(dialog->stretch_unchanged());
    dialog->spins[2]->setValue(factor);
    EXPECT_TRUE(dialog->stretch_unchanged());
    dialog->output_controls->choose_mode("fit");
    EXPECT_FALSE(dialog->stretch_unchanged());
    dialog->output_controls->choose_mode("original");
    wait_ready(*dialog);

    QTest::mouseClick(dialog->bb->button(QDialogButtonBox::Ok), Qt::LeftButton);
    // Accepting does not finish within the click, so the test waits for both the closed window and
    // the result.
    ASSERT_TRUE(testing::wait_until([&] { return !dialog->isVisible() && dialog->result() == QDialog::Accepted; }));
    // Cuts off as many bytes as the expected ending has, so the check covers the end of the note
    // whatever stands before it.
    EXPECT_EQ(dialog->note.substr(dialog->note.size() - std::string("；用户确认应用").size()), "；用户确认应用");

    const std::size_t history = project.history.size();
    dialog->apply_to_project(project);
    // Exactly one history entry, so that a single undo takes back views and output sizes together.
    EXPECT_EQ(project.history.size(), history + 1);
    for (std::size_t i = 0; i < project.views.size(); ++i) {
        const View& view = project.views[i];
        EXPECT_TRUE(view.meta.contains(std::string(RESTORE)));
        EXPECT_EQ(view.meta.at(std::string(STAMP)), *dialog->_stretch_stamp);
        // Rows 0 to 2 took part and carry review evidence with the front view as reference. Row 3
        // has a restore record and the stamp but took no part.
        if (i < 3) {
            EXPECT_EQ(view.meta.at("scale_review").at("ui_scale_review"), true);
            EXPECT_EQ(view.meta.at("scale_review").at("reference_uid"), project.views[0].uid);
        }
    }
    EXPECT_EQ(project.output_sizes["A"], (Json{{"mode", "original"}, {"factor", 1.0}}));
    EXPECT_EQ(project.output_sizes["B"], sizes_before["B"]);
    // The stretched pixels are what the project now shows.
    const cv::Mat stretched = model::processed(project.views[2]);
    // The source is processed from the copy made before the repair, since the project now holds
    // the stretched view.
    const cv::Mat source = model::processed(before[2]);
    EXPECT_NE(stretched.size(), source.size());

    project.undo();
    // Full equality, so the metadata added by the apply must be gone as well, not just the pixels.
    EXPECT_EQ(project.views, before);
    EXPECT_EQ(project.output_sizes, sizes_before);
}

TEST_F(ScaleReviewTest, RefusedStretchLeavesNoFileAndNoChange)
{
    // A rear view in place of the front view. The group has enough projection views, but the one
    // that fixes width and height is missing.
    add("Landscape_1.jpg", "后视图");
    add("Landscape_3.jpg", "左视图");
    add("Portrait_5.jpg", "俯视图");
    auto dialog = open_ready();
    // Listed after the previews are ready, so that files appearing from here on could come only
    // from the refused stretch.
    const std::set<fs::path> written = files();
    const Json state = dialog->capture_state();
    dialog->repair_selected();
    EXPECT_EQ(dialog->message->text(), "缺少主视图，不能确定宽高基准；整组未修改。");
    EXPECT_EQ(files(), written);
    EXPECT_EQ(dialog->capture_state()["view_states"], state["view_states"]);
    EXPECT_FALSE(dialog->_stretch_stamp.has_value());
    // A refused stretch is not a round, so there is nothing to go back to.
    EXPECT_FALSE(dialog->restore_round->isEnabled());
}

TEST_F(ScaleReviewTest, AcceptRefusesASingleTickedViewAndAppliesNamesWithoutAny)
{
    add_group();
    auto dialog = open_ready();
    // Shown so that `isVisible` can tell whether `accept` closed the dialog.
    dialog->show();
    // Leaves the front view as the single ticked one, which has nothing to be compared with.
    dialog->checks[1]->setChecked(false);
    dialog->checks[2]->setChecked(false);
    wait_ready(*dialog);
    QString seen;
    // Has to be arranged before `accept`, because the modal box blocks until it is answered. The
    // text is captured as title and message, joined by a bar.
    testing::answer_next_box(&seen);
    dialog->accept();
    EXPECT_EQ(seen, "自动比例校正|请勾选至少两张视图核对比例，或取消勾选，仅保存名称与出图大小。");
    EXPECT_TRUE(dialog->isVisible());

    // Nothing ticked: names and the output size are saved without new scales.
    dialog->checks[0]->setChecked(false);
    // The perspective view is not ticked either, so from here on no view takes part.
    dialog->select_view(3);
    QTest::mouseClick(dialog->name_buttons.at("参考图"), Qt::LeftButton);
    dialog->accept();  // not ready yet: stays open
    EXPECT_TRUE(dialog->isVisible());
    wait_ready(*dialog);
    dialog->accept();
    ASSERT_TRUE(testing::wait_until([&] { return !dialog->isVisible(); }));
    const std::vector<View> before = project.views;
    dialog->apply_to_project(project);
    // Looked up by uid, so the check does not depend on the order of the project's views.
    const auto renamed = std::find_if(project.views.begin(), project.views.end(),
                                      [&](const View& v) { return v.uid == dialog->views[3].uid; });
    EXPECT_EQ(renamed->name, "参考图");
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(project.views[i].px_per_unit, before[i].px_per_unit);
        EXPECT_FALSE(project.views[i].meta.contains("scale_review"));
        // That the view did not take part is recorded too, even though its scale is untouched.
        EXPECT_EQ(project.views[i].meta.at("scale_ui_state").at("participates"), false);
    }
}

TEST_F(ScaleReviewTest, ReopeningAfterAStretchOffersTheRoundBefore)
{
    add_group();
    {
        // Confined to this block, so the first dialog is gone before the second opens and the
        // state can pass only through the project.
        auto dialog = open_ready();
        dialog->repair_selected();
        wait_ready(*dialog);
        dialog->accept();
        ASSERT_TRUE(testing::wait_until([&] { return dialog->result() == QDialog::Accepted; }));
        dialog->apply_to_project(project);
    }
    // Built directly, because the restore button and the stamp must be there before any preview
    // has arrived: they come from the views' metadata.
    auto again = std::make_unique<ScaleDialog>(project.views, nullptr, &project, project.settings);
    EXPECT_TRUE(again->restore_round->isEnabled());
    EXPECT_TRUE(again->_stretch_stamp.has_value());
    wait_ready(*again);
    EXPECT_TRUE(again->stretch_unchanged());
    EXPECT_TRUE(model::has_edits(again->views[2]));
    // This dialog has made no round of its own; the state it returns to was read from the restore
    // records in the project.
    again->restore_before_round();
    EXPECT_FALSE(model::has_edits(again->views[2]));
    EXPECT_FALSE(again->_stretch_stamp.has_value());
    wait_ready(*again);

    // A view's file gone: the stretch no longer counts as current, and nothing fails.
    again->_stretch_stamp = Json(state_signature(again->views, again->factors(), again->views[0].uid,
                                                 again->_axis_swaps, again->stretch_context()));
    // The stamp set above was made by hand from the current state, so it has to match before the
    // file is removed.
    EXPECT_TRUE(again->stretch_unchanged());
    fs::remove(again->views[1].image);
    // A signature cannot be formed without the file. The dialog takes that as a changed state and
    // returns false where `state_signature` itself would throw.
    EXPECT_FALSE(again->stretch_unchanged());
}

}  // namespace
}  // namespace korvex::scale
