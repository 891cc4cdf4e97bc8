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
    EXPECT_EQ(failure_box_text(report, true), "STEP文件无法读取");
    EXPECT_FALSE(is_interruption(report));
}

TEST(FailureBoxText, ShowsTheChineseReasonElseTheFixedSentence)
{
    struct Row { const char* name; std::string report; std::string expected; bool user_error = true; };
    const Row rows[] = {
        {"chinese message", "trace\nUserError: 本版界面使用300 dpi，请选择300 dpi的项目",
         "本版界面使用300 dpi，请选择300 dpi的项目"},
        {"english message", "trace\nruntime_error: disk full", FALLBACK_REASON},
        {"only chinese punctuation", "trace\nUserError: 。，；", FALLBACK_REASON},
        {"colon inside the message", "trace\nUserError: 路径：/tmp/a 无法写入", "路径：/tmp/a 无法写入"},
        {"ascii colon inside the message", "UserError: 文件 a:b 损坏", "文件 a:b 损坏"},
        {"several lines, last one considered", "trace\nUserError: 第一行\n第二行: 无法读取", "无法读取"},
        {"last line without colon", "trace\nUserError: first\n第二行没有冒号", "第二行没有冒号"},
        {"kind without message", "trace\nInterruptedError", FALLBACK_REASON},
        {"trailing white space", "trace\nUserError: 读取失败\n\n  ", "读取失败"},
        // Not of our family: a library's words, even when they name a Chinese path.
        {"library error naming a chinese path",
         "trace\nfilesystem_error: filesystem error: cannot open file: Permission denied [/home/张三/零件图.dxf]",
         FALLBACK_REASON, false},
        {"programming error in chinese", "trace\nProgrammingError: 内部错误", FALLBACK_REASON, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(failure_box_text(row.report, row.user_error), row.expected);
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
