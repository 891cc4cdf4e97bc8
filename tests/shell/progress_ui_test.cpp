#include "app/shell/progress_ui.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>

#include <gtest/gtest.h>

namespace korvex::shell {
namespace {

TEST(ProgressDialogTest, WidthFollowsTheWorkArea)
{
    EXPECT_EQ(progress_dialog_width(1000), 480);
    EXPECT_EQ(progress_dialog_width(400), 360);
    EXPECT_EQ(progress_dialog_width(250), 280);
    EXPECT_EQ(progress_dialog_width(std::nullopt), 480);
}

TEST(ProgressDialogTest, ShowsAtMostTwoLinesAndKeepsTheFullText)
{
    StableProgressDialog dialog(QStringLiteral("正在读取模型"), QStringLiteral("取消"), 0, 100);
    EXPECT_EQ(dialog.objectName(), "kxProgressDialog");
    EXPECT_EQ(dialog.bar->format(), "%p%");
    EXPECT_EQ(dialog.bar->accessibleName(), QStringLiteral("处理进度百分比"));
    EXPECT_EQ(dialog.message->text(), QStringLiteral("正在读取模型"));
    EXPECT_EQ(dialog.height(), 132);
    const QSize size = dialog.size();
    const QPoint position = dialog.pos();

    struct Case { const char* text; const char* shown; };
    const Case cases[] = {
        {"", ""},
        {"一行\n", "一行"},
        {"第一行\n第二行", "第一行\n第二行"},
        {"第一行\r\n第二行\n第三行", "第一行\n… 第二行"},
        {"第一行\n\n第三行", "第一行\n… "},
        {"a\u2028b\u2029c", "a\n… b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        dialog.setLabelText(QString::fromUtf8(c.text));
        EXPECT_EQ(dialog.message->text(), QString::fromUtf8(c.shown));
        EXPECT_EQ(dialog.message->toolTip(), QString::fromUtf8(c.text));
        EXPECT_EQ(dialog.message->accessibleDescription(), QString::fromUtf8(c.text));
        EXPECT_EQ(dialog.full_text, QString::fromUtf8(c.text));
    }
    const QString long_line = QStringLiteral("开头") + QString(400, QLatin1Char('x')) + QStringLiteral("结尾");
    dialog.setLabelText(long_line);
    const QString shown = dialog.message->text();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("开头")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("结尾")));
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_LE(QFontMetrics(dialog.message->font()).horizontalAdvance(shown), dialog.width() - 56);
    EXPECT_EQ(dialog.size(), size);
    EXPECT_EQ(dialog.pos(), position);
}

TEST(ProgressDialogTest, BusyIndicatorAndBaseOperationsStay)
{
    StableProgressDialog dialog(QStringLiteral("正在切换预览质量"), QStringLiteral("取消"), 0, 0);
    EXPECT_EQ(dialog.bar->minimum(), 0);
    EXPECT_EQ(dialog.bar->maximum(), 0);
    dialog.setRange(0, 100);
    dialog.setValue(40);
    EXPECT_EQ(dialog.bar->value(), 40);
    EXPECT_FALSE(dialog.wasCanceled());
}

}  // namespace
}  // namespace korvex::shell
