#include "app/window/job_report.h"
#include "platform/errors.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace korvex::window {
namespace {

std::string report_of(auto error)
{
    return failure_report(std::make_exception_ptr(error));
}

TEST(FailureReport, KindLineEndsTheReportWithoutAQualifiedName)
{
    const std::string user = report_of(UserError("文件损坏"));
    EXPECT_TRUE(user.ends_with("\nUserError: 文件损坏")) << user;
    const std::string cancel = report_of(Interrupted("已取消保存，原项目文件保持不变。"));
    EXPECT_TRUE(is_interruption(cancel));
    // An interruption without a message has no colon after its kind and counts as an ordinary failure.
    EXPECT_FALSE(is_interruption(report_of(Interrupted(""))));
    EXPECT_TRUE(report_of(std::runtime_error("disk full")).ends_with("runtime_error: disk full"));
}

TEST(FailureReport, CausesComeFirstAndTheErrorItselfStaysLast)
{
    std::string report;
    try {
        try {
            throw_with_cause(std::runtime_error("short read"), "读取器：Line 3");
        } catch (...) {
            throw_with_cause(UserError("STEP文件无法读取"), "模型文件：/a/b.step");
        }
    } catch (...) {
        report = failure_report(std::current_exception());
    }
    // Outer error caused by a plain cause that itself carries a cause: the earliest first.
    const std::string expected = std::string("后台任务中的错误：\nError: 读取器：Line 3") + CAUSE_SEPARATOR +
                                 "runtime_error: short read" + CAUSE_SEPARATOR + "Error: 模型文件：/a/b.step" +
                                 CAUSE_SEPARATOR + "UserError: STEP文件无法读取";
    EXPECT_EQ(report, expected);
    EXPECT_FALSE(is_interruption(report));
}

// Ours or not is decided by the error's kind, never by what its words look like.
TEST(FailureBoxText, ShowsOurSentenceWholeAndNoLibraryWords)
{
    struct Row { const char* name; std::string sentence; bool user_error; std::string expected; };
    const Row rows[] = {
        {"our sentence", "本版界面使用300 dpi，请选择300 dpi的项目", true, "本版界面使用300 dpi，请选择300 dpi的项目"},
        {"colons inside", "路径：/tmp/a 无法写入: 只读", true, "路径：/tmp/a 无法写入: 只读"},
        // Lines after the first are part of the sentence, not a report to take the last line of.
        {"two lines", "模型读取失败：\n/data/壳体.step", true, "模型读取失败：\n/data/壳体.step"},
        {"ours without an ideograph", "DWG → DXF: 0/3", true, "DWG → DXF: 0/3"},
        {"trailing white space", "  读取失败\n\n  ", true, "读取失败"},
        {"blank sentence", " \n", true, FALLBACK_REASON},
        {"library words", "disk full", false, FALLBACK_REASON},
        {"library error naming a chinese path",
         "filesystem error: cannot open file: Permission denied [/home/张三/零件图.dxf]", false, FALLBACK_REASON},
        {"chinese words of no user error", "内部错误", false, FALLBACK_REASON},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(failure_box_text(row.sentence, row.user_error), row.expected);
    }
}

TEST(ProgressPercent, RoundsHalfToEven)
{
    EXPECT_EQ(progress_percent(1, 8), 12);  // 12.5
    EXPECT_EQ(progress_percent(3, 8), 38);  // 37.5
    EXPECT_EQ(progress_percent(8, 8), 100);
    EXPECT_EQ(progress_percent(9, 8), 112);  // 112.5, past the range: the dialog keeps its value
    EXPECT_EQ(progress_percent(5, 0), -1);
}

}  // namespace
}  // namespace korvex::window
