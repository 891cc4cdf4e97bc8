#include "app/shell/feedback_dialog.h"

#include "app/shell/diagnostic_bundle.h"
#include "app/shell/diagnostics.h"
#include "tests/shell/log_sandbox.h"
#include "tests/shell/modal_catcher.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zip.h>

namespace korvex::shell {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::LogSandbox;
using testing::ModalCatcher;
using testing::read_all;

template <class Widget>
Widget* child(const QDialog& dialog, const char* name)
{
    auto* widget = dialog.findChild<Widget*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

std::string notice(const FeedbackDialog& dialog)
{
    auto* status = child<QLabel>(dialog, "feedbackStatus");
    return status->isHidden() ? std::string("(hidden)") : status->text().toStdString();
}

bool all_enabled(const FeedbackDialog& dialog)
{
    const auto& buttons = dialog.operation_buttons();
    return std::all_of(buttons.begin(), buttons.end(), [](QPushButton* b) { return b->isEnabled(); });
}

zip_int64_t members_in(const fs::path& path)
{
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (archive == nullptr)
        return -1;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    zip_close(archive);
    return count;
}

TEST(FeedbackDialog, StartsEmptyWithTheContactRows)
{
    FeedbackDialog dialog(nullptr, {"12345", ""});
    EXPECT_EQ(dialog.windowTitle(), "澜绘通 · 联系反馈");
    EXPECT_EQ(dialog.objectName(), "kxFeedbackDialog");
    EXPECT_TRUE(child<QCheckBox>(dialog, "feedbackIncludeLogs")->isChecked());
    EXPECT_EQ(notice(dialog), "(hidden)");
    EXPECT_FALSE(dialog.busy());
    ASSERT_EQ(dialog.operation_buttons().size(), 4);
    EXPECT_EQ(dialog.operation_buttons()[0]->objectName(), "feedbackCopyQq");
    EXPECT_EQ(dialog.operation_buttons()[1]->objectName(), "feedbackCopyEmail");
    EXPECT_EQ(dialog.operation_buttons()[2]->objectName(), "feedbackCopy");
    EXPECT_EQ(dialog.operation_buttons()[3]->objectName(), "feedbackExport");
    EXPECT_TRUE(dialog.operation_buttons()[3]->property("primary").toBool());
    EXPECT_EQ(child<QPushButton>(dialog, "feedbackCopyQq")->accessibleName(), "复制QQ");

    QStringList rows;
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->text().startsWith("QQ：") || label->text().startsWith("邮箱："))
            rows << label->text();
    }
    EXPECT_EQ(rows, (QStringList{"QQ：12345", "邮箱："}));
}

TEST(FeedbackDialog, CopyCommandsReportInTheNoticeLine)
{
    FeedbackDialog dialog(nullptr, {"12345", ""});
    child<QPushButton>(dialog, "feedbackCopyQq")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "12345");
    EXPECT_EQ(notice(dialog), "QQ已复制。");
    child<QPushButton>(dialog, "feedbackCopyEmail")->click();  // an empty contact still copies
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
    EXPECT_EQ(notice(dialog), "邮箱已复制。");

    child<QPushButton>(dialog, "feedbackCopy")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), feedback_text());
    EXPECT_EQ(notice(dialog), "反馈内容已复制，可通过QQ或邮箱发送给我们。");

    child<QTextEdit>(dialog, "feedbackDescription")->setPlainText("  导入失败 token: abc  ");
    child<QLineEdit>(dialog, "feedbackContact")->setText("QQ 1");
    child<QPushButton>(dialog, "feedbackCopy")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), feedback_text("导入失败 token: abc", "QQ 1"));
    EXPECT_THAT(QGuiApplication::clipboard()->text().toStdString(), HasSubstr("[已脱敏：授权或凭据信息]"));
}

class FeedbackExport : public ::testing::Test {
protected:
    FeedbackExport() : dialog(nullptr, {"1", "a@korvex.example"})
    {
        dialog.set_save_path_chooser([this](QWidget*, const QString& proposed) {
            proposals << proposed;
            busy_while_choosing = dialog.busy() && !std::any_of(dialog.operation_buttons().begin(),
                                                                dialog.operation_buttons().end(),
                                                                [](QPushButton* b) { return b->isEnabled(); });
            if (during_choice)
                during_choice();
            return answer;
        });
    }
    std::string at(const char* name) const { return (sandbox.root() / name).string(); }

    LogSandbox sandbox;
    FeedbackDialog dialog;
    QString answer;
    QStringList proposals;
    bool busy_while_choosing = false;
    std::function<void()> during_choice;
};

TEST_F(FeedbackExport, CancelLeavesEverythingAsItWas)
{
    answer.clear();
    child<QPushButton>(dialog, "feedbackExport")->click();
    ASSERT_EQ(proposals.size(), 1);
    EXPECT_TRUE(busy_while_choosing);
    const QString expected_prefix = QDir::home().filePath("澜绘通-诊断报告-");
    EXPECT_TRUE(proposals[0].startsWith(expected_prefix)) << proposals[0].toStdString();
    EXPECT_TRUE(proposals[0].endsWith(".zip"));
    EXPECT_EQ(notice(dialog), "(hidden)");
    EXPECT_TRUE(all_enabled(dialog));
    EXPECT_FALSE(dialog.busy());
}

TEST_F(FeedbackExport, SavesWithTheSuffixAddedWhenMissing)
{
    answer = QString::fromStdString(at("报告"));
    child<QPushButton>(dialog, "feedbackExport")->click();
    EXPECT_EQ(notice(dialog), "已保存：" + at("报告.zip") + "\n请检查后通过QQ或邮箱发送。");
    EXPECT_EQ(members_in(at("报告.zip")), 2);  // no log has been written in this sandbox yet
    EXPECT_TRUE(all_enabled(dialog));

    answer = QString::fromStdString(at("大写.ZIP"));
    child<QPushButton>(dialog, "feedbackExport")->click();
    EXPECT_EQ(notice(dialog), "已保存：" + at("大写.ZIP") + "\n请检查后通过QQ或邮箱发送。");
    EXPECT_TRUE(fs::exists(at("大写.ZIP")));
}

// The save dialog reads a folder whose name is not UTF-8 (a GBK name) with U+FFFD in place of each byte: the
// package goes into that very folder, and the notice names it as the user reads it.
TEST_F(FeedbackExport, AFolderNamedInGbkIsFoundAgain)
{
    const fs::path folder = sandbox.root() / "\xB1\xA8\xB8\xE6";  // "报告"
    fs::create_directory(folder);
    const std::string root = sandbox.root().string();
    answer = QString::fromStdString(root) + "/" + QFile::decodeName("\xB1\xA8\xB8\xE6") + "/诊断";
    ModalCatcher catcher;
    child<QPushButton>(dialog, "feedbackExport")->click();
    EXPECT_TRUE(catcher.boxes.empty());
    EXPECT_EQ(notice(dialog), "已保存：" + root + "/\uFFFD\uFFFD\uFFFD\uFFFD/诊断.zip\n请检查后通过QQ或邮箱发送。");
    EXPECT_EQ(members_in(folder / "诊断.zip"), 2);
    for (const fs::directory_entry& entry : fs::directory_iterator(sandbox.root()))
        EXPECT_EQ(entry.path().filename().string().find("\uFFFD"), std::string::npos) << entry.path();
}

TEST_F(FeedbackExport, ExistingLengthenedNameNeedsAYes)
{
    korvex::testing::write_text(at("旧.zip"), "old");
    answer = QString::fromStdString(at("旧"));
    int chooser_calls_during_box = 0;
    ModalCatcher catcher(QMessageBox::No, [&] {
        dialog.export_report();  // a second trigger while the question is open does nothing
        dialog.copy_contact("x", "QQ");
        chooser_calls_during_box = int(proposals.size());
    });
    child<QPushButton>(dialog, "feedbackExport")->click();
    ASSERT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(catcher.boxes[0].title, "替换文件");
    EXPECT_EQ(catcher.boxes[0].text, "目标文件已存在，是否替换？");
    EXPECT_EQ(chooser_calls_during_box, 1);
    EXPECT_EQ(read_all(at("旧.zip")), "old");
    EXPECT_EQ(notice(dialog), "(hidden)");
    EXPECT_TRUE(all_enabled(dialog));
}

TEST_F(FeedbackExport, LogFolderDestinationFailsOnlyWithLogs)
{
    record_error("一条记录");
    const fs::path logs = log_directory();
    answer = QString::fromStdString((logs / "诊断.zip").string());
    ModalCatcher catcher;
    child<QPushButton>(dialog, "feedbackExport")->click();
    EXPECT_EQ(notice(dialog), "导出失败，未生成新的诊断包。");
    ASSERT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(catcher.boxes[0].title, "导出失败");
    EXPECT_EQ(catcher.boxes[0].text, BUNDLE_IN_LOG_FOLDER_MESSAGE);
    EXPECT_FALSE(fs::exists(logs / "诊断.zip"));
    EXPECT_THAT(read_all(logs / LOG_FILE_NAME), HasSubstr("] 诊断包导出失败\n" + std::string(BUNDLE_IN_LOG_FOLDER_MESSAGE)));
    EXPECT_TRUE(all_enabled(dialog));

    child<QCheckBox>(dialog, "feedbackIncludeLogs")->setChecked(false);
    child<QPushButton>(dialog, "feedbackExport")->click();
    EXPECT_EQ(members_in(logs / "诊断.zip"), 2);
    EXPECT_EQ(catcher.boxes.size(), 1u);
}

TEST(FeedbackDialogSize, ShrinksOntoTheScreen)
{
    FeedbackDialog dialog(nullptr, {});
    dialog.resize(900, 900);
    dialog.show();
    const QRect available = dialog.screen()->availableGeometry();
    if (available.size() != QSize(800, 800))
        GTEST_SKIP() << "worked out for the offscreen screen of 800 x 800, not " << available.width() << " x "
                     << available.height();
    // It keeps 40 px of width and 60 px of height free: 800 - 40 = 760, 800 - 60 = 740.
    EXPECT_EQ(dialog.size(), QSize(760, 740));
}

TEST(ProposedBundleName, DateAndTime)
{
    EXPECT_EQ(proposed_bundle_name(QDateTime(QDate(2025, 3, 1), QTime(14, 5, 9))), "澜绘通-诊断报告-20250301-140509.zip");
}

}  // namespace
}  // namespace korvex::shell
