/*
 * Exercises the way from the output-size controls to finished files through a real main window.
 * Each test starts with a fresh window, puts views straight into its project, and then drives
 * widgets or calls window methods. The early tests cover how linked sizes, the size hint, the
 * gathered settings and the caption follow the controls; the later ones run the export command
 * through its refusals, its dialog and its background job. A ModalAnswers object has to exist
 * before a command that opens boxes or dialogs, since it records and answers them. Tests that
 * start a job wait first for the window to go idle and then for a message box before they look at
 * the results.
 */
#include "app/model/photo_import.h"
#include "app/model/project.h"
#include "app/model/unified_canvas.h"
#include "app/model/view_pixels.h"
#include "app/output/canvas_panel.h"
#include "app/output/export_dialog.h"
#include "app/output/export_naming_panel.h"
#include "app/output/export_project.h"
#include "app/window/main_window.h"
#include "app/output/view_list.h"
#include "platform/errors.h"
#include "tests/support/private_settings.h"
#include "tests/support/gui_support.h"
#include "tests/support/test_support.h"
#include "tests/window/window_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <filesystem>
#include <functional>
#include <set>

namespace korvex::window {
namespace {

namespace fs = std::filesystem;

using testing::PrivateSettings;

// A transparent canvas with one opaque block, so the picture has both a clear subject and empty
// surroundings.
cv::Mat product_image()
{
    // cv::Mat takes rows before columns, so this is 80 wide and 60 high, while cv::Rect takes x,
    // y, width, height. The block covers x 10 to 69 and y 10 to 49, which leaves a transparent
    // border of 10 pixels on all four sides.
    cv::Mat image(60, 80, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    image(cv::Rect(10, 10, 60, 40)).setTo(cv::Scalar(40, 80, 120, 255));
    return image;
}

// Owns one window per test. `settings` is a member, so it is in place before SetUp builds the
// window, and TearDown destroys the window while it still exists.
class ExportCommandTest : public ::testing::Test {
protected:
    // Has to run before the first window is built: test mode sends Qt's standard locations to
    // separate test directories instead of the user's own.
    static void SetUpTestSuite() { QStandardPaths::setTestModeEnabled(true); }
    void SetUp() override { window = std::make_unique<MainWindow>(); }
    void TearDown() override { window.reset(); }
    PrivateSettings settings;

    // The returned reference points into project->views, and the next push_back may invalidate it.
    // Finish with it before adding another view.
    model::View& add_view(const std::string& name, bool selected = true)
    {
        // One stored PNG serves as both the working image and the source, so deleting that file
        // takes away both.
        const std::string path = window->project->png(product_image());
        window->project->views.push_back(model::View{.image = path, .source = path, .name = name});
        window->project->views.back().selected = selected;
        return window->project->views.back();
    }
    // Sets only the uid and leaves the list's selection alone.
    void make_current(const model::View& view) { window->current_uid = QString::fromStdString(view.uid); }

    // Types into a spin box without confirming, as a user does before pressing Enter.
    static void type_into(QSpinBox* box, const QString& text)
    {
        // Writing to the inner line edit leaves the box's value() behind, which setValue would
        // not. A failed ASSERT here returns from this helper only; the calling test goes on.
        auto* edit = box->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        edit->setText(text);
    }

    // Keeps the event loop turning so that the job's result can reach the window, and gives up
    // after HANG_MS instead of blocking the whole run.
    void wait_idle()
    {
        QElapsedTimer clock;
        clock.start();
        while (window->busy() && clock.elapsed() < korvex::testing::HANG_MS)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        // Ends only this helper on failure, so the caller's later checks still run.
        ASSERT_FALSE(window->busy()) << "export job did not finish in time";
        QApplication::processEvents();
    }

    std::unique_ptr<MainWindow> window;
};

// ---- output size linking and the hint ---------------------------------------------------------------------

struct LinkCase {
    const char* name;
    // Width divided by height: 0.75 means 3 wide to 4 high.
    double ratio;
    // The box that receives `value`, "width" or "height"; the other one has to follow.
    const char* axis;
    int value;
    int width, height;  // worked by hand from the linking rule
    // Whether the value had to be cut back, which the hint then announces at its start.
    bool limited;
};
// Widths run from 100 to 1500 and heights from 100 to 2000, and the ratio narrows both ranges
// further. The two half cases tell rounding to even from rounding up: 150.5 gives 150 rather than
// 151, and 252.5 gives 252 rather than 253.
const LinkCase LINK_CASES[] = {
    // height 2000 at 1:1: the height range is 100..min(2000, 1500/1) = 1500.
    {"square_height_cut_back", 1.0, "height", 2000, 1500, 1500, true},
    // width 1200 at 0.75: height 1600, inside 134..2000.
    {"portrait_width", 0.75, "width", 1200, 1200, 1600, false},
    // height 301 at 0.5: width 150.5 goes to the even neighbour 150.
    {"half_to_even", 0.5, "height", 301, 150, 301, false},
    // width 1500 at 0.5: height 3000 is cut to 2000, so the width follows to 1000.
    {"width_cut_back_by_height", 0.5, "width", 1500, 1000, 2000, true},
    // height 101 at 2.5: width 252.5 rounds to 252.
    {"wide_small", 2.5, "height", 101, 252, 101, false},
};

TEST_F(ExportCommandTest, LockedSizesFollowTheRatio)
{
    for (const LinkCase& c : LINK_CASES) {
        SCOPED_TRACE(c.name);
        // The cases share one window, so the lock left on by the previous case is released first;
        // otherwise its ratio would still link the sizes.
        window->lock_dimensions->setChecked(false);
        {
            // The blockers keep the reset to 700 × 700 from running the size handlers. No case
            // uses 700, so the setValue below is a real change and emits its signal.
            const QSignalBlocker bw(window->maxw), bh(window->maxh);
            window->maxw->setValue(700);
            window->maxh->setValue(700);
        }
        window->lock_dimensions->setChecked(true);
        // Must come after the locking, which has just stored the quotient 700 / 700 = 1 and would
        // overwrite a ratio set earlier.
        window->_size_ratio = c.ratio;
        (QString(c.axis) == "width" ? window->maxw : window->maxh)->setValue(c.value);
        EXPECT_EQ(window->maxw->value(), c.width);
        EXPECT_EQ(window->maxh->value(), c.height);
        EXPECT_EQ(window->size_hint->text().startsWith("已按锁定比例限制尺寸。比例 "), c.limited)
            << window->size_hint->text().toStdString();
    }
}

// Locking stores width / height as they stand at that moment: 1200 / 1600 = 0.75 reads 3∶4. After
// the height moves to 1500 unlocked, locking again gives 1200 / 1500 = 0.8, which reads 4∶5.
TEST_F(ExportCommandTest, UnlockedSizesAreIndependentAndLockingTakesTheQuotient)
{
    window->lock_dimensions->setChecked(false);
    window->maxw->setValue(1200);
    window->maxh->setValue(1600);
    EXPECT_EQ(window->maxw->value(), 1200);
    EXPECT_EQ(window->size_hint->text(), "宽100～1500 px · 高100～2000 px");

    window->lock_dimensions->setChecked(true);
    EXPECT_DOUBLE_EQ(window->_size_ratio, 0.75);
    EXPECT_EQ(window->size_hint->text(), "比例 3∶4 · 宽≤1500 px · 高≤2000 px");

    window->lock_dimensions->setChecked(false);
    EXPECT_DOUBLE_EQ(window->_size_ratio, 0.75);  // unlocking keeps the last ratio
    window->maxh->setValue(1500);
    window->lock_dimensions->setChecked(true);
    EXPECT_EQ(window->size_hint->text(), "比例 4∶5 · 宽≤1500 px · 高≤2000 px");

    // The argument puts the limiting notice in front of whichever hint applies, the ratio form
    // when locked and the plain ranges when not.
    window->show_size_hint(true);
    EXPECT_EQ(window->size_hint->text(), "已按锁定比例限制尺寸。比例 4∶5 · 宽≤1500 px · 高≤2000 px");
    window->lock_dimensions->setChecked(false);
    window->show_size_hint(true);
    EXPECT_EQ(window->size_hint->text(), "已按锁定比例限制尺寸。宽100～1500 px · 高100～2000 px");
}

// 0.05 is 100 / 2000 and 15 is 1500 / 100, the narrowest and widest shapes the size ranges allow.
// 1500 / 1125 has to be reduced by 375 to reach 4∶3. Denominators as large as 1499 must be
// admitted, because any width and height in range may form the ratio.
TEST_F(ExportCommandTest, HintShowsTheNearestFractionInLowestTerms)
{
    const struct {
        double ratio;
        const char* shown;
    } cases[] = {
        {1.0, "1∶1"},
        {1500.0 / 1125.0, "4∶3"},
        {0.05, "1∶20"},
        {15.0, "15∶1"},
        {1000.0 / 1499.0, "1000∶1499"},  // 1499 is prime: already the nearest
        {1.0 / 3.0, "1∶3"},              // the double is not a third, but a third is nearest
        {3.14159265358979, "355∶113"},   // the classic bound: the next better one needs 33102
    };
    window->lock_dimensions->setChecked(true);
    for (const auto& c : cases) {
        // The ratio is written to the field directly, so no size box changes and only the hint
        // text is under test. The limits in that text stay at 1500 and 2000 for every ratio here.
        window->_size_ratio = c.ratio;
        window->show_size_hint();
        EXPECT_EQ(window->size_hint->text(), QString("比例 ") + c.shown + " · 宽≤1500 px · 高≤2000 px") << c.ratio;
    }
}

// ---- settings read from and written into the panel ---------------------------------------------------------

TEST_F(ExportCommandTest, CurrentSettingsCountTypedValuesAndKeepOrReplaceOutputs)
{
    // Outputs and quality are set on the project, not in the panel, to show that they pass through
    // into the gathered settings.
    window->project->settings.outputs = {"jpg", "zip"};
    window->project->settings.quality = 90;
    // Fixes the link at 1:1, so the expected height of 1200 does not depend on the window's
    // initial sizes.
    window->_size_ratio = 1.0;
    type_into(window->maxw, "1200");  // not confirmed: no value change yet
    // Shows that the 1200 checked below comes from current_settings reading the pending text, not
    // from an earlier value change.
    EXPECT_EQ(window->maxw->value(), 1500);

    model::Settings settings = window->current_settings();
    EXPECT_EQ(settings.width, 1200);
    EXPECT_EQ(settings.height, 1200);  // linked at 1:1 although never confirmed
    EXPECT_EQ(settings.aspect_ratio, 1.0);
    EXPECT_EQ(settings.outputs, (std::vector<std::string>{"jpg", "zip"}));
    EXPECT_EQ(settings.quality, 90);
    EXPECT_EQ(settings.dpi, 300);

    window->lock_dimensions->setChecked(false);
    // The width is still 1200 from the typed text, so the sizes are now 1200 × 1600 and the
    // quotient is 0.75.
    window->maxh->setValue(1600);
    // The argument replaces the outputs in the returned settings only.
    settings = window->current_settings(std::vector<std::string>{"brief"});
    EXPECT_EQ(settings.outputs, (std::vector<std::string>{"brief"}));
    EXPECT_FALSE(settings.lock_aspect);
    EXPECT_DOUBLE_EQ(*settings.aspect_ratio, 0.75);  // unlocked: the quotient of the two sizes
    EXPECT_EQ(window->project->settings.outputs, (std::vector<std::string>{"jpg", "zip"}));  // never assigned
}

TEST_F(ExportCommandTest, UnifiedCanvasDisablesTheSizeControlsButTheirValuesStillCount)
{
    window->margin->setValue(9);
    window->canvas_options->enabled->setChecked(true);
    // The element type is spelled out because the controls are of different widget classes, from
    // which a braced list could not deduce one.
    for (QWidget* control : std::initializer_list<QWidget*>{window->margin, window->maxw, window->maxh,
                                                            window->lock_dimensions})
        EXPECT_FALSE(control->isEnabled());
    // Reads the margin from its disabled control: being greyed out must not lose the user's 9 px,
    // which counts again once the canvas is turned off.
    const model::Settings settings = window->current_settings();
    EXPECT_EQ(settings.margin_px, 9);
    EXPECT_EQ(settings.canvas["enabled"], true);

    window->canvas_options->enabled->setChecked(false);
    EXPECT_TRUE(window->maxw->isEnabled());
}

TEST_F(ExportCommandTest, ApplySettingsKeepsTheStoredRatioAndThePanelsCanvas)
{
    // The values contradict each other on purpose. The stored ratio 0.6 is not 1200 / 1000 = 1.2,
    // and linking at 0.6 would push the height to 1200 / 0.6 = 2000, so a recomputed ratio or a
    // linked height would show at once. The canvas likewise differs from the panel's.
    model::Settings loaded = model::Settings::create(model::Json{
        {"width", 1200}, {"height", 1000}, {"margin_px", 7}, {"aspect_ratio", 0.6}, {"lock_aspect", true},
        {"canvas", model::Json{{"enabled", true}}}});
    // Starts unlocked, so that applying the settings has to switch the lock on, the very step that
    // normally recomputes the ratio.
    window->lock_dimensions->setChecked(false);
    window->apply_settings(loaded);
    EXPECT_EQ(window->maxw->value(), 1200);
    EXPECT_EQ(window->maxh->value(), 1000);  // no linking ran while the values were set
    EXPECT_EQ(window->margin->value(), 7);
    EXPECT_TRUE(window->lock_dimensions->isChecked());
    EXPECT_DOUBLE_EQ(window->_size_ratio, 0.6);  // not the quotient 1.2: locking did not recompute it
    EXPECT_EQ(window->project->settings.canvas["enabled"], false);  // the panel's own canvas wins
    EXPECT_EQ(window->project->settings.width, 1200);

    model::Settings other = model::Settings::create(model::Json{{"dpi", 600}});
    // The resolution has to be refused before any control or setting is written; the two checks
    // below find the earlier width and dpi still in place.
    EXPECT_EQ(testing::user_error_of([&] { window->apply_settings(other); }), "本版界面使用300 dpi，请选择300 dpi的项目");
    EXPECT_EQ(window->maxw->value(), 1200);
    EXPECT_EQ(window->project->settings.dpi, 300);
}

// ---- the caption under the canvas --------------------------------------------------------------------------

TEST_F(ExportCommandTest, CaptionStatesSizeAndExportScope)
{
    model::View& view = add_view("主视图");
    view.source = "/photos/chair.jpg";
    make_current(view);
    // The size of the picture being edited appears only in the tooltip: 600 px at 300 dpi is 2
    // inches or 50.80 mm, and 300 px is 25.40 mm.
    window->_current_image_size = QSize(600, 300);
    const model::Settings settings = window->preview_settings();

    // At 300 dpi, 1500 px is 5 inches or 127.00 mm, and 1200 px is 4 inches or 101.60 mm.
    window->show_output_size(QSize(1500, 1200), settings);
    EXPECT_EQ(window->caption->text(), "预计出图：1500 × 1200 像素  |  127.00 × 101.60 mm（300 DPI，含留白）");
    EXPECT_EQ(window->caption->toolTip(),
              "当前视图：主视图\n预计出图包含比例校准、输出上限和四边留白，与相同设置下的实际导出一致。\n"
              "编辑图片：600 × 300 像素  |  50.80 × 25.40 mm\n来源：/photos/chair.jpg");

    // An unticked view still gets its size, with a note that it takes no part in the export.
    window->project->views.back().selected = false;
    window->show_output_size(QSize(1500, 1200), settings);
    EXPECT_TRUE(window->caption->text().endsWith("含留白；未参与导出）"));

    window->display_original = true;  // a late size for the imported image is dropped
    window->caption->setText("原图");
    window->show_output_size(QSize(100, 100), settings);
    // A size change would normally put the computing notice into the caption; while the original
    // is displayed, it has to leave the text alone.
    window->maxw->setValue(1400);
    EXPECT_EQ(window->caption->text(), "原图");
}

TEST_F(ExportCommandTest, SettingChangesShowComputingAndDebounce)
{
    window->current_uid.reset();
    // Started by hand, so that the change below has a running timer to stop.
    window->_output_caption_timer->start();
    window->margin->setValue(6);
    EXPECT_FALSE(window->_output_caption_timer->isActive());  // no current view: only the timer stops

    make_current(add_view("主视图"));
    window->caption->setText("");
    for (int width : {1400, 1300, 1200})
        window->maxw->setValue(width);
    // No events are processed between the three changes, so the timer cannot fire and the notice
    // stays up. A burst of changes thus leads to one pending calculation, 180 ms after the last of
    // them.
    EXPECT_EQ(window->caption->text(), "预计出图：正在计算…");
    EXPECT_TRUE(window->_output_caption_timer->isActive());
    EXPECT_EQ(window->_output_caption_timer->interval(), 180);

    // A size already known for these settings is shown at once.
    const model::Settings settings = window->preview_settings();
    // The key is built from the same project, view and settings that the request will use, and the
    // settings are read after the last width change. With any of them different the lookup would
    // miss and the caption would stay at the computing notice.
    window->_main_preview->ensure_project();
    window->_main_preview->cache->remember_caption(
        three_d::caption_key(*window->project, window->project->views.back(), settings), cv::Size(1000, 500));
    window->request_output_caption();
    // 1000 px at 300 dpi is 84.67 mm and 500 px is 42.33 mm.
    EXPECT_EQ(window->caption->text(), "预计出图：1000 × 500 像素  |  84.67 × 42.33 mm（300 DPI，含留白）");
}

// ---- the export command ------------------------------------------------------------------------------------

TEST_F(ExportCommandTest, RefusalsComeInOrderAndChangeNothing)
{
    // Copied before the first attempt and compared after the last, so a change left behind by any
    // attempt below is caught.
    const model::Settings before = window->project->settings;
    {
        SCOPED_TRACE("nothing to export");
        // Declared anew in each block, so that the recorded boxes and the dialog count belong to
        // one attempt. A box is recorded as its title, a bar and its text.
        ModalAnswers answers;
        window->export_command();
        EXPECT_EQ(answers.boxes, QStringList{"导出|请先选择至少一张视图。"});
        EXPECT_EQ(answers.dialogs, 0);
    }
    {
        SCOPED_TRACE("refused canvas comes first");
        // The project still has no views, so both refusals apply here; seeing only the canvas box
        // proves which check runs first.
        window->canvas_options->enabled->setChecked(true);
        window->canvas_options->width_cm->setValue(1);
        window->canvas_options->height_cm->setValue(1);
        window->canvas_options->margin_mm->setValue(5);  // twice 5 mm fills a 1 cm canvas
        ASSERT_FALSE(window->canvas_options->message->text().isEmpty());
        ModalAnswers answers;
        window->export_command();
        EXPECT_EQ(answers.boxes, QStringList{"统一画布设置|" + window->canvas_options->message->text()});
        window->canvas_options->enabled->setChecked(false);
    }
    // Two views of one name: a validation error. The first shows a whole source page.
    add_view("主视图").meta["source_only"] = true;
    // Both views are ticked and share a name, so validation would fail if it were reached.
    // Answering No has to leave the question as the only box.
    add_view("主视图");
    {
        SCOPED_TRACE("source page question answered No ends before validation");
        ModalAnswers answers;
        answers.box_answer = QMessageBox::No;
        window->export_command();
        ASSERT_EQ(answers.boxes.size(), 1);
        EXPECT_EQ(answers.boxes[0],
                  "源图预览已选中|所选内容包含源图预览，可能有多张视图或标注。仍作为核对稿导出？");
    }
    {
        SCOPED_TRACE("a source page not checked for export asks nothing; errors come all at once");
        // Unticking the source page removes the question and also the repeated name, since only
        // one 主视图 is left to export. The remaining errors come from the mode set below without any
        // members.
        window->project->views[0].selected = false;
        window->project->design_state["mode"] = "similar";  // views without a member are errors here
        ModalAnswers answers;
        window->export_command();
        EXPECT_EQ(answers.boxes, QStringList{"视图与说明需要核对|“主视图”尚未指定所属分组。\n"
                                             "基本设计未包含在本次导出中，请勾选其图片或重新指定基本设计。"});
        EXPECT_EQ(answers.dialogs, 0);
        // Back to single mode, or the attempts below would stop at these errors again.
        window->project->design_state["mode"] = "single";
    }
    // A distinct name lets validation pass, so the next attempt gets as far as the file name
    // templates.
    window->project->views[1].name = "后视图";
    window->project->views[0].selected = true;
    {
        SCOPED_TRACE("an invalid name template shows the export settings");
        // Starts on another tab, so that index 2 afterwards shows the command itself brought the
        // export settings forward.
        window->inspector->setCurrentIndex(0);
        window->export_naming->templates[0].second->setText("");
        ModalAnswers answers;
        answers.box_answer = QMessageBox::Yes;
        window->export_command();
        EXPECT_EQ(answers.boxes.size(), 1);  // only the source-page question
        EXPECT_EQ(answers.dialogs, 0);
        EXPECT_EQ(window->inspector->currentIndex(), 2);
        EXPECT_EQ(window->export_naming->message->text(), "文件名不能为空。");
        // A valid template again, without which the next attempt would never reach the dialog.
        window->export_naming->templates[0].second->setText("外观专利申请图-{product_name}");
    }
    {
        SCOPED_TRACE("cancelling the dialog leaves the settings");
        // No `dialog` callback is set, so the export dialog is opened and dismissed: it is
        // counted, but no job starts.
        ModalAnswers answers;
        answers.box_answer = QMessageBox::Yes;
        window->export_command();
        EXPECT_EQ(answers.dialogs, 1);
        EXPECT_FALSE(window->busy());
    }
    EXPECT_EQ(window->project->settings, before);
    EXPECT_TRUE(window->project->history.empty());  // no refusal leaves an undo step
}

TEST_F(ExportCommandTest, ExportRunsThroughTheJobAndReportsWhereItWrote)
{
    testing::TempDir destination;
    window->project->brief["product_name"] = "椅子";
    // The name goes into both the brief and its field, so the two agree when the command runs.
    window->product_name->setText("椅子");
    add_view("主视图");
    add_view("后视图");
    window->refresh();

    ModalAnswers answers;
    // Runs while export_command is still inside the dialog's modal loop, so all choices have to be
    // made here and not after the call.
    answers.dialog = [&](output::ExportDialog* dialog) {
        // Sets every box, not just the wanted ones, because the dialog may open with earlier
        // outputs already ticked.
        for (const auto& [key, box] : dialog->checks)
            box->setChecked(key == "jpg" || key == "zip");
        dialog->path->setText(QString::fromStdString(destination.path().string()));
        dialog->remember->setChecked(false);
        // The count is already 1 on the first call. If the callback comes round again because the
        // dialog did not close, it rejects, so the test fails on the count instead of hanging.
        if (answers.dialogs == 1)
            dialog->accept();
        else
            dialog->reject();  // refused: the message line says why
    };
    window->export_command();
    wait_idle();
    QElapsedTimer clock;
    clock.start();
    // An idle window does not yet mean that the completion box has been recorded, so that is
    // waited for separately.
    while (answers.boxes.isEmpty() && clock.elapsed() < korvex::testing::HANG_MS)
        QApplication::processEvents(QEventLoop::AllEvents, 20);

    EXPECT_EQ(answers.dialogs, 1);
    EXPECT_EQ(window->project->settings.outputs, (std::vector<std::string>{"jpg", "zip"}));
    std::vector<fs::path> made;
    for (const fs::directory_entry& entry : fs::directory_iterator(destination.path()))
        made.push_back(entry.path());
    // Directory iteration has no fixed order; the indexes below rely on the folder sorting before
    // the archive.
    std::sort(made.begin(), made.end());
    ASSERT_EQ(made.size(), 2u);
    const fs::path folder = made[0], archive = made[1];
    EXPECT_EQ(archive.extension(), ".zip");
    EXPECT_TRUE(fs::exists(folder / "01-主视图.jpg"));
    EXPECT_TRUE(fs::exists(folder / "02-后视图.jpg"));
    // With both outputs made, the status line names the archive while the completion box names the
    // folder.
    EXPECT_EQ(window->status->text(), "已导出：" + QString::fromStdString(archive.string()));
    ASSERT_EQ(answers.boxes.size(), 1);
    EXPECT_EQ(answers.boxes[0],
              "导出完成|已生成所选文件，图片保存为JPEG。\n\n" + QString::fromStdString(folder.string()) +
                  "\n\n以下分组的共同尺度尚未核对：产品1。可使用“自动比例校正”。");  // two views, no scale
    EXPECT_TRUE(window->project->history.empty());
}

// A destination whose name is not UTF-8 (a GBK name), as Qt's folder dialog reads it with U+FFFD in place of each
// byte: the files land in that very folder, never in a new one named with U+FFFD.
TEST_F(ExportCommandTest, ExportWritesIntoAFolderNamedInGbk)
{
    testing::TempDir destination;
    const fs::path gbk = destination / "\xB5\xBC\xB3\xF6";  // "导出"
    // Created in advance, so that an export into a wrongly decoded name would show up as a second
    // entry in `destination`.
    fs::create_directory(gbk);
    window->project->brief["product_name"] = "椅子";
    window->product_name->setText("椅子");
    add_view("主视图");
    window->refresh();

    ModalAnswers answers;
    answers.dialog = [&](output::ExportDialog* dialog) {
        for (const auto& [key, box] : dialog->checks)
            box->setChecked(key == "jpg");
        dialog->remember->setChecked(false);
        // Registered before choose_destination is called, because that call does not return until
        // the chooser is closed.
        testing::on_next_modal<QFileDialog>([&](QFileDialog* chooser) {
            chooser->setDirectory(QString::fromStdString(destination.path().string()));
            chooser->selectFile(QFile::decodeName("\xB5\xBC\xB3\xF6"));
            // done is protected in QFileDialog but public in QDialog, hence the cast. Calling it
            // goes round accept and its checks on the selected name.
            static_cast<QDialog*>(chooser)->done(QDialog::Accepted);  // as the desktop's dialog answers
        });
        // If no destination is taken, accept is skipped and the dialog stays open; the visibility
        // check below then closes it so the command can return.
        if (answers.dialogs == 1 && dialog->choose_destination())
            dialog->accept();
        if (dialog->isVisible())
            dialog->reject();
    };
    window->export_command();
    wait_idle();
    testing::wait_until([&] { return !answers.boxes.isEmpty(); });

    ASSERT_EQ(answers.dialogs, 1);
    ASSERT_EQ(answers.boxes.size(), 1);
    EXPECT_TRUE(answers.boxes[0].startsWith("导出完成|")) << answers.boxes[0].toStdString();
    std::vector<std::string> made;
    for (const fs::directory_entry& entry : fs::directory_iterator(destination.path()))
        made.push_back(entry.path().filename().string());
    // Compared as the file system's own bytes, since a trip through QString would turn the real
    // name and a wrongly created one into the same text.
    EXPECT_EQ(made, std::vector<std::string>{gbk.filename().string()});
    EXPECT_TRUE(fs::exists(gbk / "外观专利申请图-椅子" / "01-主视图.jpg"));
}

TEST_F(ExportCommandTest, NamingTemplatesMergeAndTheUnifiedCanvasReachTheFiles)
{
    testing::TempDir destination;
    window->project->brief["product_name"] = "椅子";
    window->product_name->setText("椅子");
    for (const char* photo : {"Landscape_1.jpg", "Portrait_5.jpg"}) {
        // One landscape and one portrait photo, so that the equal image sizes checked at the end
        // can only come from the common canvas.
        window->project->views.push_back(
            model::import_photo(*window->project, testing::fixtures_dir() / "photos" / photo));
        window->project->views.back().name = photo[0] == 'L' ? "主视图" : "后视图";
    }
    window->refresh();
    // The first template names the folder of images and the second the document inside it, as the
    // expected paths below show.
    window->export_naming->templates[0].second->setText("{product_name}-附图");
    window->export_naming->templates[1].second->setText("{product_name}-说明");
    window->canvas_options->enabled->setChecked(true);
    window->canvas_options->background->setCurrentIndex(2);  // a custom colour: photos keep their background
    ASSERT_EQ(window->canvas_options->message->text(), "");

    ModalAnswers answers;
    answers.box_answer = QMessageBox::Yes;
    answers.dialog = [&](output::ExportDialog* dialog) {
        // Ticks everything except the archive, so that merging has more than one document to
        // combine.
        for (const auto& [key, box] : dialog->checks)
            box->setChecked(key != "zip");
        dialog->merge->setChecked(true);
        dialog->path->setText(QString::fromStdString(destination.path().string()));
        dialog->remember->setChecked(false);
        // Clicks the real confirm button, so the button's connection is tested as well as the
        // acceptance.
        if (answers.dialogs == 1)
            QTest::mouseClick(dialog->confirm_button, Qt::LeftButton);
        if (dialog->isVisible())
            dialog->reject();  // refused: the message line says why
    };
    window->export_command();
    wait_idle();
    testing::wait_until([&] { return !answers.boxes.isEmpty(); });  // the job may take long on a busy machine

    ASSERT_EQ(answers.dialogs, 1);
    const fs::path folder = destination / "椅子-附图";
    ASSERT_TRUE(fs::is_directory(folder)) << answers.boxes.join("\n").toStdString();
    std::vector<std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    // One merged document under the brief's name; every image on the 10 × 10 cm canvas.
    EXPECT_EQ(files, (std::vector<std::string>{"01-主视图.jpg", "02-后视图.jpg", "椅子-说明.docx"}));
    // The canvas is 10 cm square: 10 / 2.54 × 300 = 1181.1, which gives 1181 pixels a side.
    for (const char* image : {"01-主视图.jpg", "02-后视图.jpg"})
        EXPECT_EQ(model::read_image(folder / image).first.size(), cv::Size(1181, 1181));
    EXPECT_EQ(window->project->settings.canvas["enabled"], true);
}

TEST_F(ExportCommandTest, AFailedJobKeepsTheChosenOutputsAndWritesNothing)
{
    testing::TempDir destination;
    // Only the file goes; the view still names its path, so the export passes its checks and fails
    // inside the job.
    fs::remove(add_view("主视图").image);  // the driver cannot read it
    // Differs from the choice made in the dialog, so that finding only "jpg" afterwards proves the
    // choice was stored although the job failed.
    window->project->settings.outputs = {"jpg", "docx", "zip"};

    ModalAnswers answers;
    answers.dialog = [&](output::ExportDialog* dialog) {
        for (const auto& [key, box] : dialog->checks)
            box->setChecked(key == "jpg");
        dialog->path->setText(QString::fromStdString(destination.path().string()));
        if (answers.dialogs == 1)
            dialog->accept();
        else
            dialog->reject();
    };
    window->export_command();
    wait_idle();
    QElapsedTimer clock;
    clock.start();
    while (answers.boxes.isEmpty() && clock.elapsed() < korvex::testing::HANG_MS)
        QApplication::processEvents(QEventLoop::AllEvents, 20);

    ASSERT_EQ(answers.boxes.size(), 1);
    EXPECT_TRUE(answers.boxes[0].startsWith("处理提醒|")) << answers.boxes[0].toStdString();  // not "导出完成"
    EXPECT_FALSE(window->status->text().startsWith("已导出"));
    EXPECT_EQ(window->project->settings.outputs, std::vector<std::string>{"jpg"});  // pre-selected next time
    // Not even an empty or half-filled folder may remain after the failure.
    EXPECT_TRUE(fs::is_empty(destination.path()));
}

TEST_F(ExportCommandTest, CompletionNamesGroupsWithoutAVerifiedScale)
{
    for (const char* group : {"桌子", "椅子"})
        for (const char* name : {"主视图", "后视图"}) {
            model::View& view = add_view(name);
            view.group = group;
        }
    // Only one of the two 桌子 views gets a scale. Its group is still listed below, because a single
    // scaled view does not settle the scale for the whole group.
    window->project->views[0].px_per_unit = 2.0;
    window->project->views[0].scale_key = "a";
    ModalAnswers answers;
    // Hands over the result as the job would, without running one. Only the folder is filled in,
    // so the status line names the folder rather than an archive.
    window->export_done(std::any(output::ExportResult{.folder = "/out/外观专利申请图-椅子"}));
    EXPECT_EQ(window->status->text(), "已导出：/out/外观专利申请图-椅子");
    ASSERT_EQ(answers.boxes.size(), 1);
    EXPECT_EQ(answers.boxes[0], "导出完成|已生成所选文件，图片保存为JPEG。\n\n/out/外观专利申请图-椅子"
                                "\n\n以下分组的共同尺度尚未核对：桌子、椅子。可使用“自动比例校正”。");
}

TEST_F(ExportCommandTest, ExportChecksFollowTheViewsWithoutTogglingThem)
{
    add_view("主视图");
    add_view("后视图", false);
    window->refresh();
    // Constructing the item with the list as parent adds it as a third row, with a uid that
    // matches no view.
    auto* stray = new QListWidgetItem("外来", window->list);
    stray->setData(Qt::UserRole, "no-such-uid");
    stray->setCheckState(Qt::Checked);
    // The flags are now the reverse of what the rows display, so both boxes have to change during
    // the sync.
    window->project->views[0].selected = false;
    window->project->views[1].selected = true;

    // Setting a check box normally runs the handler that writes the box back to its view. The sync
    // has to keep that handler quiet and leave `loading` false afterwards, or later clicks by the
    // user would be ignored.
    window->sync_export_checks();
    EXPECT_EQ(window->list->item(0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(window->list->item(1)->checkState(), Qt::Checked);
    // A row without a view is passed over, and the count below leaves it out too: two views, one
    // of them exported.
    EXPECT_EQ(stray->checkState(), Qt::Checked);
    EXPECT_FALSE(window->loading);
    EXPECT_FALSE(window->project->views[0].selected);  // the item-change handler left the flags alone
    EXPECT_TRUE(window->project->views[1].selected);
    EXPECT_EQ(window->count->text(), "2 张视图 · 导出 1");
}

}  // namespace
}  // namespace korvex::window
