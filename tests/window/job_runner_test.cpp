/*
 * Drives a `JobRunner` with real worker jobs and checks what the GUI thread sees while a job runs
 * and after it ends. Each test starts a job with `run_job`, inspects the dialog and the disabled
 * `root`, then pumps the event loop through `wait_idle` before reading results. Jobs that must be
 * caught mid-run spin on an atomic that the test releases. Message boxes go to a recording hook,
 * so their texts can be compared after the job.
 */
#include "app/window/job_runner.h"
#include "app/shell/progress_ui.h"
#include "platform/errors.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace korvex::window {
namespace {

class JobRunnerTest : public ::testing::Test {
protected:
    // Runs before each test, so counters, texts and the runner start fresh and no test depends on
    // another's job.
    void SetUp() override
    {
        QStandardPaths::setTestModeEnabled(true);
        window.resize(600, 400);
        root = new QWidget(&window);
        status = new QLabel(&window);
        // The callback only counts its calls: the tests expect 0 after a success and 1 after a
        // cancelled or failed job.
        runner = new JobRunner(&window, root, status, [this] { ++syncs; });
        // Copies the texts out instead of opening the box, which would wait for a click. The
        // strings hold the latest box only, while `boxes` adds up over the test.
        runner->show_box = [this](QMessageBox& box) {
            box_text = box.text();
            box_title = box.windowTitle();
            box_details = box.detailedText();
            ++boxes;
        };
    }

    // Runs the event loop until the runner is idle again.
    void wait_idle()
    {
        QElapsedTimer clock;
        clock.start();
        // The loop has to be pumped here, not slept through, because the runner finishes a job on
        // this thread. The 30000 ms limit ends the wait for a job that hangs.
        while (runner->busy && clock.elapsed() < 30000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        // A fatal assertion in a helper leaves only the helper; the calling test carries on with
        // its next line.
        ASSERT_FALSE(runner->busy) << "job did not finish";
    }

    // Pumps events until `pred` holds. It is evaluated repeatedly, and once more after the loop,
    // so it must have no side effects.
    template <class Pred>
    void wait_for(Pred pred)
    {
        QElapsedTimer clock;
        clock.start();
        while (!pred() && clock.elapsed() < 30000)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(pred());
    }

    // Call this only while a job's dialog is open, since `progress` is dereferenced unchecked.
    // `click()` runs the connected slots at once, so the effect can be checked without another
    // event pass.
    void press_cancel()
    {
        const auto buttons = runner->progress->findChildren<QPushButton*>();
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons.front()->text(), "取消");
        buttons.front()->click();
    }

    QWidget window;
    QWidget* root = nullptr;
    QLabel* status = nullptr;
    JobRunner* runner = nullptr;
    int syncs = 0;
    int boxes = 0;
    QString box_text, box_title, box_details;
};

TEST_F(JobRunnerTest, SuccessReachesTheCallbackWhenIdleAgain)
{
    bool idle_in_callback = false;
    int result = 0;
    runner->run_job("测试", [](const Progress&, const Cancel&) -> std::any { return 42; },
                    [&](std::any value) {
                        // Sampled inside the callback, because checks made after `wait_idle` could
                        // not tell whether the runner was already idle when it called back.
                        idle_in_callback = !runner->busy && root->isEnabled() && runner->progress == nullptr;
                        result = std::any_cast<int>(value);
                    });
    EXPECT_TRUE(runner->busy);
    EXPECT_FALSE(root->isEnabled());
    ASSERT_NE(runner->progress, nullptr);
    EXPECT_EQ(runner->progress->windowTitle(), "测试");
    wait_idle();
    EXPECT_EQ(result, 42);
    EXPECT_TRUE(idle_in_callback);  // so a callback may chain the next job
    EXPECT_EQ(boxes, 0);
    EXPECT_EQ(syncs, 0);
}

TEST_F(JobRunnerTest, OneJobAtATime)
{
    std::atomic<bool> release{false};
    int first = 0, second = 0;
    runner->run_job("一", [&](const Progress&, const Cancel&) -> std::any {
        // Holds the first job open so the second `run_job` surely meets a busy runner. The job
        // reads `release` by reference, so it must end before the test returns.
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return 1;
    }, [&](std::any) { ++first; });
    auto* dialog = runner->progress.data();
    runner->run_job("二", [](const Progress&, const Cancel&) -> std::any { return 2; }, [&](std::any) { ++second; });
    EXPECT_EQ(runner->progress.data(), dialog);  // no second dialog
    EXPECT_EQ(window.findChildren<shell::JobThread*>().size(), 1);
    release = true;
    wait_idle();
    EXPECT_EQ(first, 1);
    // Still 0 once the runner is idle: the second request was dropped, not queued behind the
    // first.
    EXPECT_EQ(second, 0);
}

TEST_F(JobRunnerTest, ProgressSetsPercentAndBusyIndicator)
{
    // `stage` counts reports sent by the job and `seen` those checked by the test. The job blocks
    // after each report until `seen` catches up, so a later report can't overwrite the dialog
    // before it is inspected.
    std::atomic<int> stage{0};
    std::atomic<int> seen{0};
    runner->run_job("进度", [&](const Progress& progress, const Cancel&) -> std::any {
        const auto step = [&](int n, int total, const char* text) {
            progress(n, total, text);
            const int mine = ++stage;
            while (seen < mine)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
        step(1, 8, "第一步");
        step(3, 8, "第三步");
        step(0, 0, "等待中");
        step(9, 8, "超出");
        return {};
    }, [](std::any) {});
    auto* dialog = runner->progress.data();
    const auto next = [&] {
        // With `seen` at 0 this waits for `stage` to reach 1, which happens only after the first
        // report was made; the event passes then let it reach the dialog.
        const int wanted = seen + 1;
        wait_for([&] { return stage >= wanted; });
        QApplication::processEvents();
        QApplication::processEvents();
    };
    next();
    // 1 of 8 is 12.5 percent, rounded half to even to 12; 3 of 8 is 37.5 and gives 38 below.
    EXPECT_EQ(dialog->value(), 12);
    EXPECT_EQ(dialog->full_text, "第一步");
    ++seen;
    next();
    EXPECT_EQ(dialog->value(), 38);
    ++seen;
    next();
    EXPECT_EQ(dialog->maximum(), 0);  // busy indicator
    ++seen;
    next();
    // The report of 9 of 8 ends the busy indicator and restores the 0 to 100 range, but its 112
    // percent is not taken as the value.
    EXPECT_EQ(dialog->maximum(), 100);
    EXPECT_NE(dialog->value(), 112);
    ++seen;
    wait_idle();
}

TEST_F(JobRunnerTest, CancelThenInterruptionIsQuiet)
{
    bool done = false;
    runner->run_job("取消", [](const Progress& progress, const Cancel& cancel) -> std::any {
        while (!cancel())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // A report sent after the cancel must not upset the quiet ending.
        progress(5, 10, "取消后的报告");
        throw Interrupted("已取消保存，原项目文件保持不变。");
    }, [&](std::any) { done = true; });
    press_cancel();
    EXPECT_TRUE(runner->worker->cancelled);
    EXPECT_FALSE(root->isEnabled());  // stays inert until the job returns
    wait_idle();
    EXPECT_FALSE(done);
    EXPECT_EQ(boxes, 0);
    EXPECT_EQ(syncs, 1);
    // The status line shows the runner's own sentence, not the message carried by the exception.
    EXPECT_EQ(status->text(), "已取消操作，原项目保持不变。");
    // The error is kept even though no box was shown.
    EXPECT_TRUE(runner->error.has_value());
}

// Cancelling is a request: this job never polls its `Cancel`, returns 7 normally, and its result
// is still delivered.
TEST_F(JobRunnerTest, SuccessAfterCancelStillCompletes)
{
    std::atomic<bool> release{false};
    bool done = false;
    runner->run_job("取消", [&](const Progress&, const Cancel&) -> std::any {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return 7;
    }, [&](std::any) { done = true; });
    press_cancel();
    release = true;
    wait_idle();
    EXPECT_TRUE(done);
}

TEST_F(JobRunnerTest, FailureShowsTheBoxAndKeepsTheReport)
{
    bool done = false;
    runner->run_job("失败", [](const Progress&, const Cancel&) -> std::any {
        throw UserError("本版界面使用300 dpi，请选择300 dpi的项目");
    }, [&](std::any) { done = true; });
    wait_idle();
    EXPECT_FALSE(done);
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(box_title, "处理提醒");
    EXPECT_EQ(box_text, "本版界面使用300 dpi，请选择300 dpi的项目");
    EXPECT_TRUE(box_details.endsWith("UserError: 本版界面使用300 dpi，请选择300 dpi的项目"));
    EXPECT_EQ(status->text(), "任务未完成，详情已保留。");
    EXPECT_EQ(syncs, 1);
    EXPECT_FALSE(runner->result.has_value());
    EXPECT_TRUE(root->isEnabled());

    runner->run_job("英文", [](const Progress&, const Cancel&) -> std::any {
        throw std::runtime_error("permission denied");
    }, [](std::any) {});
    wait_idle();
    // A plain `runtime_error` gets the general sentence in place of its own words.
    EXPECT_EQ(box_text, "本次处理未完成。请检查文件是否完整、保存位置是否可写，再重试。");

    // A library's error naming a Chinese path is no sentence of ours: its words go to the details only.
    runner->run_job("库错误", [](const Progress&, const Cancel&) -> std::any {
        throw std::filesystem::filesystem_error("cannot open file", "/home/张三/零件图.dxf",
                                                std::make_error_code(std::errc::permission_denied));
    }, [](std::any) {});
    wait_idle();
    EXPECT_EQ(box_text, "本次处理未完成。请检查文件是否完整、保存位置是否可写，再重试。");
    EXPECT_TRUE(box_details.contains("/home/张三/零件图.dxf")) << box_details.toStdString();

    // A failure with a cause: the box keeps the sentence, the details name the file and what the reader said.
    runner->run_job("读取三维模型", [](const Progress&, const Cancel&) -> std::any {
        throw_with_cause(UserError("STEP文件无法读取"), "模型文件：/data/壳体.step\n读取器：Line 3: Incorrect syntax");
    }, [](std::any) {});
    wait_idle();
    EXPECT_EQ(box_text, "STEP文件无法读取");
    EXPECT_TRUE(box_details.contains("模型文件：/data/壳体.step")) << box_details.toStdString();
    EXPECT_TRUE(box_details.contains("读取器：Line 3: Incorrect syntax")) << box_details.toStdString();
    EXPECT_TRUE(box_details.endsWith("\nUserError: STEP文件无法读取")) << box_details.toStdString();
}

TEST_F(JobRunnerTest, AJobThatCannotStopOffersNoCancel)
{
    std::atomic<bool> release{false};
    runner->run_job("打开项目", [&](const Progress&, const Cancel&) -> std::any {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return {};
    }, [](std::any) {}, false);
    // The `false` passed last to `run_job` removes the button. The job is held open so that its
    // dialog still exists here.
    EXPECT_TRUE(runner->progress->findChildren<QPushButton*>().isEmpty());
    release = true;
    wait_idle();
}

}  // namespace
}  // namespace korvex::window
