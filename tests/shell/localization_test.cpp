#include "app/shell/look/localization.h"

#include "app/shell/look/box_style.h"
#include "platform/message_box.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace korvex::shell {
namespace {

TEST(LocalizationTest, ButtonTextsAreNormalisedThenLookedUpExactly)
{
    struct Case { const char* text; const char* label; };
    const Case cases[] = {
        {"OK", "确认"}, {"ok", "确认"}, {"&OK", "确认"}, {"O&K", "确认"}, {" OK ", "确认"},
        {"Yes to &All", "全部选是"}, {"N&o to All", "全部选否"}, {"&Yes", "是"}, {"&Discard", "不保存"},
        {"Restore Defaults", "恢复默认"}, {"Restore Defaults...", "恢复默认"},
        {"OK!", nullptr}, {"Okay", nullptr}, {"Restore Defaults\u2026", nullptr}, {"Save  All", nullptr},
        {"Show Details...", nullptr}, {"确认", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto label = chinese(QString::fromUtf8(c.text));
        if (c.label == nullptr)
            EXPECT_FALSE(label.has_value());
        else
            EXPECT_EQ(label.value_or(QString()), QString::fromUtf8(c.label));
    }
    ChineseButtons translator;
    EXPECT_FALSE(translator.isEmpty());
    EXPECT_EQ(translator.translate("QPlatformTheme", "&Cancel"), QStringLiteral("取消"));
    EXPECT_TRUE(translator.translate("QPlatformTheme", "Details").isNull());
}

TEST(LocalizationTest, InstalledOnceAndRenamesStandardButtonsOnShow)
{
    install_chinese();
    install_chinese();
    QObject* app = QCoreApplication::instance();
    EXPECT_EQ(app->findChildren<ChineseButtons*>().size(), 1);
    EXPECT_EQ(app->findChildren<DialogButtons*>().size(), 1);
    EXPECT_EQ(QLocale().language(), QLocale::Chinese);

    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Discard);
    box.button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancel"));
    QPushButton* own = box.addButton(QStringLiteral("应用到全部"), QDialogButtonBox::ActionRole);
    box.show();
    EXPECT_EQ(box.button(QDialogButtonBox::Ok)->text(), QStringLiteral("确认"));
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
    EXPECT_EQ(box.button(QDialogButtonBox::Discard)->text(), QStringLiteral("不保存"));
    EXPECT_EQ(own->text(), QStringLiteral("应用到全部"));

    // A plain dialog with its own English button is left alone by the filter.
    QDialog plain;
    auto* ok = new QPushButton(QStringLiteral("OK"), &plain);
    plain.show();
    EXPECT_EQ(ok->text(), QStringLiteral("OK"));
    plain.hide();
}

// Every message box with details is widened to its longest line when it is shown, whoever made it: the hook
// does for each what fit_details does for one.
TEST(LocalizationTest, EveryBoxShownGetsItsDetailsWidth)
{
    install_chinese();
    const QString details = QStringLiteral("后台任务中的错误：\n模型文件：/home/someone/projects/客户资料/2024/assembly.step");
    QMessageBox shown(QMessageBox::Warning, "处理提醒", "模型读取进程未完成");
    shown.setDetailedText(details);
    QMessageBox fitted(QMessageBox::Warning, "处理提醒", "模型读取进程未完成");
    fitted.setDetailedText(details);
    fit_details(&fitted);
    ASSERT_GE(fitted.findChild<QTextEdit*>()->minimumWidth(), 420);
    shown.show();
    EXPECT_EQ(shown.findChild<QTextEdit*>()->minimumWidth(), fitted.findChild<QTextEdit*>()->minimumWidth());
    shown.hide();
}

// The launchers and the uninstaller have no main window to set them up: their boxes take the same texts and font.
TEST(LocalizationTest, BoxesOfTheSmallProgramsSpeakAndLookLikeTheMainOne)
{
    style_message_boxes();
    const auto question = platform::make_box({"卸载", "确定卸载？", platform::MessageIcon::Warning}, true);
    question->show();
    EXPECT_EQ(question->button(QMessageBox::Yes)->text(), QStringLiteral("是"));
    EXPECT_EQ(question->button(QMessageBox::No)->text(), QStringLiteral("否"));
    EXPECT_EQ(question->defaultButton(), question->button(QMessageBox::No));
    EXPECT_EQ(question->font().family(), load_ui_font());
    const auto note = platform::make_box({"澜绘通", "程序文件不完整。", platform::MessageIcon::Critical}, false);
    note->show();
    EXPECT_EQ(note->button(QMessageBox::Ok)->text(), QStringLiteral("确认"));
    EXPECT_EQ(note->icon(), QMessageBox::Critical);
    platform::set_box_style({});
}

}  // namespace
}  // namespace korvex::shell
