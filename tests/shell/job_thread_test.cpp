// The one-job thread: results and progress reach the caller, and every failure kind gets its sentence, its report
// and its log entry (or none, for a cancel).
#include "app/shell/job_thread.h"
#include "platform/errors.h"
#include "tests/shell/log_sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace korvex::shell {
namespace {

using testing::LogSandbox;
using testing::read_all;

// The result and the message are optional, so that a signal that was not sent differs from one
// that carried an empty value. A thrown int, for example, gives an empty message that still has to
// arrive.
struct Outcome {
    std::optional<std::any> result;
    std::optional<QString> message;
    std::vector<QString> progress;
    QString report;
};

// Runs `fn` to its end; the signals are caught on the job thread so nothing needs an event loop.
Outcome run(JobFunction fn, bool cancel_first = false)
{
    Outcome outcome;
    JobThread thread(std::move(fn));
    // Set before start, so the job sees the cancel from its very first question.
    thread.cancelled = cancel_first;
    QObject::connect(
        &thread, &JobThread::done, &thread, [&](std::any value) { outcome.result = std::move(value); },
        Qt::DirectConnection);
    QObject::connect(
        &thread, &JobThread::failed, &thread, [&](const QString& message) { outcome.message = message; },
        Qt::DirectConnection);
    QObject::connect(
        &thread, &JobThread::progress, &thread,
        [&](int step, int total, const QString& text) {
            outcome.progress.push_back(QString("%1/%2 %3").arg(step).arg(total).arg(text));
        },
        Qt::DirectConnection);
    thread.start();
    // Waiting for the thread to end makes it safe to read what the handlers stored through their
    // references, as well as the report, without a lock.
    thread.wait();
    outcome.report = thread.report;
    return outcome;
}

TEST(JobThread, HandsOverTheResultAndTheProgressAndAsksTheCancelFlag)
{
    LogSandbox sandbox;
    const Outcome ok = run([](const Progress& progress, const Cancel& cancel) {
        progress(1, 2, "读取");
        progress(2, 2, "完成");
        return std::any(cancel() ? -1 : 42);
    });
    ASSERT_TRUE(ok.result.has_value());
    EXPECT_EQ(std::any_cast<int>(*ok.result), 42);
    EXPECT_FALSE(ok.message.has_value());
    EXPECT_EQ(ok.progress, (std::vector<QString>{"1/2 读取", "2/2 完成"}));
    EXPECT_TRUE(ok.report.isEmpty());

    // The flag only informs the job. Its return value is still delivered as an ordinary result, so
    // the thread neither stops the job nor discards what it returns.
    const Outcome cancelled =
        run([](const Progress&, const Cancel& cancel) { return std::any(cancel() ? -1 : 42); }, true);
    EXPECT_EQ(std::any_cast<int>(*cancelled.result), -1);
    EXPECT_EQ(read_all(sandbox.first_candidate() / LOG_FILE_NAME), "") << "success logs nothing";
}

TEST(JobThread, FailuresGiveTheOwnSentenceAndLogOnlyWhatIsNoCancel)
{
    // `message` must match exactly, while `last_line` is the end of the report, and `logged` tells
    // whether an entry is expected.
    struct Case {
        const char* name;
        std::function<void()> raise;
        bool cancel_first;
        QString message;
        std::string last_line;
        bool logged;
    };
    // The first row shows that the message is trimmed while the report keeps the text as thrown,
    // blanks and line break included. In the nested row the report still ends with the outer
    // error, so the cause stands before it. An ordinary exception after a cancel keeps its own
    // sentence but is not logged, just like an interruption.
    const std::vector<Case> cases = {
        {"user error", [] { throw UserError("  文件损坏\n"); }, false, "文件损坏", "UserError:   文件损坏\n", true},
        {"nested", [] { throw_with_cause(UserError("无法导入"), "磁盘已满"); }, false, "无法导入",
         "UserError: 无法导入", true},
        {"interrupted", [] { throw Interrupted(); }, false, "已取消操作。", "InterruptedError: 已取消操作。", false},
        {"failed after cancel", [] { throw std::runtime_error("stopped"); }, true, "stopped",
         "runtime_error: stopped", false},
        {"no std::exception", [] { throw 7; }, false, "", "UnknownError", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh sandbox, so an entry from an earlier case can neither satisfy nor
        // spoil the log check.
        LogSandbox sandbox;
        const Outcome outcome = run(
            [&c](const Progress&, const Cancel&) -> std::any {
                // Every case throws here, so the empty return serves only to give the lambda its
                // result type.
                c.raise();
                return {};
            },
            c.cancel_first);
        EXPECT_FALSE(outcome.result.has_value());
        ASSERT_TRUE(outcome.message.has_value());
        EXPECT_EQ(*outcome.message, c.message);
        const std::string report = outcome.report.toStdString();
        EXPECT_TRUE(report.starts_with("后台任务中的错误：\n")) << report;
        EXPECT_TRUE(report.ends_with(c.last_line)) << report;
        const std::string log = read_all(sandbox.first_candidate() / LOG_FILE_NAME);
        // The log entry repeats the complete report below its own headline, so the two can be
        // matched word for word. For a cancel the log must stay entirely empty.
        if (c.logged)
            EXPECT_THAT(log, ::testing::HasSubstr("后台任务失败\n" + report));
        else
            EXPECT_EQ(log, "");
    }
}

}  // namespace
}  // namespace korvex::shell
