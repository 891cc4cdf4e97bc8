/*
 * Drives a real MainWindow in the test process and checks what a user would meet: texts, the
 * narrow and wide layouts, the questions asked on closing, undo and redo, and the status line
 * after a project opens. Each test builds its own window and reads its members directly. A modal
 * box blocks the call that opens it, so the closing tests queue an answer first and the box's own
 * event loop then delivers it. Resizes and shows need a few passes of the event loop before the
 * layout is read.
 */
#include "app/window/main_window.h"
#include "app/shell/appearance_theme.h"
#include "app/shell/theme_widgets.h"
#include "app/output/view_list.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace korvex::window {
namespace {

// Answers the next modal box with the button whose role is `role` and records its text.
void answer_next_box(QMessageBox::StandardButton answer, QString* seen)
{
    // Nothing happens until an event loop runs, which is the one inside the box the caller is
    // about to open. `seen` is kept as a pointer and must outlive that box.
    QTimer::singleShot(0, [answer, seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            // No message box is up yet, or the modal widget is of another kind: queue the same
            // look again for a later pass.
            answer_next_box(answer, seen);
            return;
        }
        *seen = box->windowTitle() + "|" + box->text();
        // The text is recorded above because either branch closes the box. A box without the
        // wanted button is rejected, so the call blocked on it still returns.
        if (QAbstractButton* b = box->button(answer))
            b->click();
        else
            box->reject();
    });
}

class MainWindowTest : public ::testing::Test {
protected:
    // Runs once before the suite's first window exists and points QStandardPaths at test locations
    // instead of the user's own.
    static void SetUpTestSuite() { QStandardPaths::setTestModeEnabled(true); }
};

TEST_F(MainWindowTest, StartsReadyWithTheThemeMenuInStep)
{
    MainWindow window;
    EXPECT_EQ(window.windowTitle(), "澜绘通-外观专利申请助手 V2.1 正式版");
    EXPECT_EQ(window.status->text(), "就绪。全部处理均在本机完成，源文件保持不变。");
    EXPECT_EQ(window.export_button->iconSize(), QSize(20, 20));
    ASSERT_EQ(window.import_cards.size(), 4u);
    EXPECT_EQ(window.import_cards[1].second->toolTip(), "STP / IGS 三维模型：导入三维模型");
    EXPECT_EQ(window.split->count(), 3);

    const QString current = shell::theme_manager()->current.value_or("style2");
    int checked = 0;
    // The sum is 1 only when the current theme's action alone is checked: a stray second tick
    // makes it 101, a wrong single tick 100, and no tick 0.
    for (const auto& [id, action] : window.theme_actions)
        checked += action->isChecked() ? (id == current ? 1 : 100) : 0;
    EXPECT_EQ(checked, 1);
    EXPECT_TRUE(window.theme_action->toolTip().startsWith("当前："));
    EXPECT_TRUE(window.theme_action->toolTip().endsWith("；切换后自动记住。"));
}

TEST_F(MainWindowTest, NarrowAndWideLayouts)
{
    MainWindow window;
    window.setMinimumSize(0, 0);
    // 959 is one pixel under the 960 at which GrabsAtTwoSizes expects the narrow layout to end.
    // The minimum size is dropped first, as it could stop the window from becoming this small.
    window.resize(959, 700);
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(window._small_workspace, true);
    EXPECT_EQ(card_heading(window.import_cards[0].second)->text(), "DXF / DWG");
    EXPECT_EQ(window.header_actions[0].second->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_EQ(window.header_actions[0].second->toolTip(), "打开项目");
    EXPECT_EQ(window.undo_button->text(), "");

    // The same window grows again, which shows that the short captions and icon-only buttons are
    // undone and not just chosen once at the start.
    window.resize(1400, 900);
    QApplication::processEvents();
    EXPECT_EQ(window._small_workspace, false);
    EXPECT_EQ(card_heading(window.import_cards[0].second)->text(), "DXF / DWG 二维图纸");
    EXPECT_EQ(window.header_actions[0].second->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_EQ(window.undo_button->text(), "撤销");
    window.hide();
}

TEST_F(MainWindowTest, ClosingRefusedWhileAJobRuns)
{
    MainWindow window;
    window.show();
    // Keeps the job running for as long as the test needs. It is atomic because the job's loop
    // polls it while the GUI thread is inside close().
    std::atomic<bool> release{false};
    window.run_job("长任务", [&](const Progress&, const Cancel&) -> std::any {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return {};
    }, [](std::any) {});
    QString seen;
    answer_next_box(QMessageBox::Ok, &seen);
    EXPECT_FALSE(window.close());
    EXPECT_EQ(seen, "任务进行中|请先取消任务或等待完成。");
    EXPECT_TRUE(window.isVisible());
    // The job holds `release` by reference, so it has to end before the test returns. The loop
    // below keeps events flowing until the window is idle, for 30 seconds at most.
    release = true;
    QElapsedTimer clock;
    clock.start();
    while (window.busy() && clock.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(window.busy());
    window.hide();
}

TEST_F(MainWindowTest, ClosingWithViewsAsksFirst)
{
    MainWindow window;
    window.show();
    // One default view, never saved, is enough to bring up the question.
    window.project->views.emplace_back();
    QString seen;
    answer_next_box(QMessageBox::No, &seen);
    EXPECT_FALSE(window.close());
    EXPECT_EQ(seen, "退出|未保存的调整会丢失。确认退出？");
    EXPECT_TRUE(window.isVisible());

    answer_next_box(QMessageBox::Yes, &seen);
    EXPECT_TRUE(window.close());
    QApplication::processEvents();  // the queued quit has no loop to end here
}

TEST_F(MainWindowTest, UndoRestoresAndRefreshes)
{
    MainWindow window;
    // The checkpoint comes before the change, so undo has the empty list to go back to. The view
    // is added behind the window's back, hence the explicit refresh() before the button and the
    // count are read.
    window.project->checkpoint();
    window.project->views.emplace_back();
    window.refresh();
    EXPECT_TRUE(window.undo_button->isEnabled());
    EXPECT_EQ(window.count->text(), "1 张视图 · 导出 1");
    // No refresh() follows here: undo has to update the count and the redo button by itself.
    window.undo();
    EXPECT_TRUE(window.project->views.empty());
    EXPECT_EQ(window.count->text(), "0 张视图 · 导出 0");
    EXPECT_TRUE(window.redo_button->isEnabled());
    window.redo();
    EXPECT_EQ(window.project->views.size(), 1u);
}

// Grabs the window at a wide and a narrow size; KORVEX_SCREENSHOT_DIR keeps the pictures for a look.
TEST_F(MainWindowTest, GrabsAtTwoSizes)
{
    MainWindow window;
    window.setMinimumSize(0, 0);
    const QString folder = qEnvironmentVariable("KORVEX_SCREENSHOT_DIR");
    // One size on each side of the 960 limit: 1488 expects the wide layout, 900 the narrow one.
    for (const QSize size : {QSize(1488, 980), QSize(900, 640)}) {
        window.resize(size);
        window.show();
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        const QPixmap shot = window.grab();
        EXPECT_FALSE(shot.isNull());
        EXPECT_EQ(window._small_workspace, size.width() < 960);
        if (!folder.isEmpty())
            shot.save(QDir(folder).filePath(QString("main_window_%1x%2.png").arg(size.width()).arg(size.height())));
    }
    window.hide();
}

}  // namespace
}  // namespace korvex::window

namespace korvex::window {
namespace {

// A plain TEST has no fixture to switch on the test locations, so the body does it before building
// the window.
TEST(MainWindowOpen, OpenedProjectReplacesTheOpenOneAndReportsItsSize)
{
    QStandardPaths::setTestModeEnabled(true);
    MainWindow window;
    // Stands for a selection in the project being replaced; open_done must clear it, since the
    // loaded project has no such view.
    window.current_uid = "old";
    model::Project loaded;
    loaded.title = "打开的项目";
    window.open_done(std::move(loaded));
    EXPECT_EQ(window.project->title, "打开的项目");
    EXPECT_FALSE(window.current_uid.has_value());
    EXPECT_EQ(window.status->text(), "已打开项目：1500 × 1500 px（宽上限1500 px，高上限2000 px）。");

    model::Project reduced;
    // Only the width differs from the default 1500 × 1500, so the status reads 1200 × 1500. The
    // flag is what adds the second sentence about sizes adjusted in memory.
    reduced.settings.width = 1200;
    reduced.settings.dimensions_adjusted = true;
    window.open_done(std::move(reduced));
    EXPECT_EQ(window.maxw->value(), 1200);
    EXPECT_EQ(window.status->text(), "已打开项目：1200 × 1500 px（宽上限1500 px，高上限2000 px）。 "
                                     "超限尺寸仅在内存调整，原文件未改动；如需保留请另行保存。");
}

}  // namespace
}  // namespace korvex::window
