/*
 * Tests the progress window of the uninstaller, which is called like a function with a step, a
 * total and a text. The position is kept in thousandths and counts even without a window; the
 * window exists only between enter and leave. The labels and the bar are looked up among the
 * window's children and compared with the position.
 */
#include "app/setup/uninstall_progress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QWidget>

#include <gtest/gtest.h>

namespace korvex::setup {
namespace {

struct Labels {
    std::string stage, detail, count;
};

// Finds the labels by their object names, so renaming one in the window breaks this lookup. Call
// it only between enter and leave, as window() is null after leaving.
Labels labels_of(const UninstallProgress& progress)
{
    const auto text = [&](const char* name) { return progress.window()->findChild<QLabel*>(name)->text().toStdString(); };
    return {text("stage"), text("detail"), text("count")};
}

TEST(UninstallProgress, PositionNeverMovesBack)
{
    // The calls build on each other, because the largest position so far is kept: 3 of 8 gives
    // 375, and 1 of 8, which would be 125, leaves it there. In the last call the total 0 counts as
    // 1, and 2 of 1 is cut to 1000.
    const struct {
        int n, total;
        int value;  // after this call, following the calls before it
        const char* shown;
    } CALLS[] = {
        {0, 0, 0, "0.0%"},       // a total of 0 counts as 1
        {1, 16, 62, "6.2%"},     // 62.5 rounds to the even 62
        {3, 8, 375, "37.5%"},
        {1, 8, 375, "37.5%"},    // smaller: stays
        {-4, 8, 375, "37.5%"},
        {2, 0, 1000, "100.0%"},  // past the end: 100 %
    };
    UninstallProgress progress("正在卸载");
    progress.enter();
    ASSERT_NE(progress.window(), nullptr);
    for (const auto& call : CALLS) {
        SCOPED_TRACE(std::to_string(call.n) + "/" + std::to_string(call.total));
        progress(call.n, call.total, "x");
        EXPECT_EQ(progress.value(), call.value);
        EXPECT_EQ(labels_of(progress).count, call.shown);
        EXPECT_EQ(progress.window()->findChild<QProgressBar*>()->value(), call.value);
    }
}

TEST(UninstallProgress, StageAndDetailSplitAtTheFirstColon)
{
    UninstallProgress progress;
    progress.enter();
    // Before the first report the count has no decimal place; every count after a call has one.
    EXPECT_EQ(labels_of(progress).count, "0%");
    // The split is at the full-width colon. A second one stays in the detail, and a text without
    // any gets the default detail.
    const struct {
        const char* text;
        const char* stage;
        const char* detail;
    } TEXTS[] = {
        {"移除软件文件：3 / 40", "移除软件文件", "3 / 40"},
        {"清理运行临时文件", "清理运行临时文件", PROGRESS_DEFAULT_DETAIL},
        {"检查文件占用：a：b", "检查文件占用", "a：b"},
        {"", "", PROGRESS_DEFAULT_DETAIL},
    };
    for (const auto& t : TEXTS) {
        progress(1, 2, t.text);
        EXPECT_EQ(labels_of(progress).stage, t.stage);
        EXPECT_EQ(labels_of(progress).detail, t.detail);
    }
}

TEST(UninstallProgress, StaysOpenOnCloseAndGoesWhenLeft)
{
    UninstallProgress progress("正在卸载 澜绘通");
    // Without a window the call must not touch any label, yet 5 of 10 is remembered as 500 and is
    // what the bar shows after entering.
    progress(5, 10, "before entering");  // only counts
    EXPECT_EQ(progress.value(), 500);
    progress.enter();
    ASSERT_TRUE(progress.window()->isVisible());
    EXPECT_EQ(progress.window()->windowTitle(), "正在卸载 澜绘通");
    // close() returns false when the window refuses the close event, so the user cannot dismiss it
    // while work goes on.
    EXPECT_FALSE(progress.window()->close());
    EXPECT_TRUE(progress.window()->isVisible());

    // The bar shows the position: its left half is drawn in another colour than its right end.
    const QImage bar = progress.window()->findChild<QProgressBar*>()->grab().toImage();
    // At 500 of 1000 the filled part ends near the middle; samples at one quarter and seven
    // eighths of the width stay well clear of that edge.
    EXPECT_NE(bar.pixelColor(bar.width() / 4, bar.height() / 2), bar.pixelColor(bar.width() * 7 / 8, bar.height() / 2));

    progress.leave();
    EXPECT_EQ(progress.window(), nullptr);
    progress(9, 10, "after leaving");
    EXPECT_EQ(progress.value(), 900);
}

}  // namespace
}  // namespace korvex::setup
