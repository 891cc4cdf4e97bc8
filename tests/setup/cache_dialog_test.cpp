/*
 * Drives the cache dialog through its buttons over a cache of the test's own and checks the texts,
 * button states and files that result. Opening the dialog starts a count, and plan() holds its
 * result once that succeeds. Cleaning and moving also run as jobs, so a test clicks, waits until
 * busy() is false and only then reads the outcome. Answers to message boxes and folder choosers
 * are arranged before the click that opens them, because a modal dialog holds up the click until
 * it is closed.
 */
#include "app/setup/cache_dialog.h"

#include "platform/path_text.h"
#include "tests/setup/cache_test_support.h"
#include "tests/support/gui_support.h"

#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace korvex::setup {
namespace {

using korvex::testing::on_next_modal;
using korvex::testing::wait_until;

TEST(Readable, OneDecimalAndTheUnitChosenBeforeRounding)
{
    // 1048575 bytes are just under 1 MB, so the unit stays KB and 1023.999 rounds to 1024.0. GB is
    // the largest unit, which leaves 5 * 1024 GB as 5120.0.
    const struct {
        double size;
        const char* text;
    } cases[] = {
        {0, "0.0 B"},          {512, "512.0 B"},          {1023, "1023.0 B"},
        {1024, "1.0 KB"},      {1536, "1.5 KB"},          {1048575, "1024.0 KB"},
        {1073741824, "1.0 GB"}, {5.0 * 1024 * 1024 * 1024 * 1024, "5120.0 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readable(c.size).toStdString(), c.text) << c.size;
}

// A dialog over a cache of the test's own holding one entry of 7 bytes.
struct Opened {
    // Members are built in this order and each uses those above it. The entry must be on disk
    // before the dialog, whose opening count has to find it; the dialog is also destroyed first.
    Managed m;
    fs::path root = m.manager.resolve();
    // The 7 bytes are the 2 of "{}" and the 5 of "12345".
    fs::path entry = make_entry(root / MODEL_FOLDER, 'a', "{}", "12345");
    // A second manager over the same settings and folders as m.manager, so a location saved by the
    // dialog can be read back through m.
    std::shared_ptr<const CacheManager> backend =
        std::make_shared<const CacheManager>(m.settings, m.box / "install", m.box / "user");
    CacheDialog dialog{nullptr, backend};

    // Returns only after the opening count, so tests start with an idle dialog. The check is an
    // EXPECT because gtest's ASSERT macros cannot be used in a constructor.
    Opened()
    {
        dialog.show();
        EXPECT_TRUE(wait_until([&] { return !dialog.busy(); }));
    }
    // Gives null for an unknown object name, so the names must match those the dialog sets.
    QPushButton* button(const char* name) { return dialog.findChild<QPushButton*>(name); }
    QString status() { return dialog.findChild<QLabel*>("cacheStatus")->text(); }
};

// Call before the click that raises the question. A text pointer must stay valid until the box has
// been answered.
void answer_question(QMessageBox::StandardButton answer, QString* text = nullptr)
{
    on_next_modal<QMessageBox>([answer, text](QMessageBox* box) {
        if (text != nullptr)
            *text = box->text();
        // The box must offer this standard button; button() returns null for one it lacks.
        box->button(answer)->click();
    });
}

void choose_folder(const fs::path& folder)
{
    // The folder is captured by value because the handler runs after this function has returned.
    on_next_modal<QFileDialog>([folder](QFileDialog* chooser) {
        chooser->setDirectory(QString::fromStdString(folder.string()));
        // QFileDialog::accept is protected, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(chooser, "accept");
    });
}

TEST(CacheDialog, CountsOnOpeningThenShowsThePlan)
{
    // Opened is not used here because its constructor waits out the busy state this test looks at.
    Managed m;
    make_entry(m.manager.resolve() / MODEL_FOLDER, 'a', "{}", "12345");
    CacheDialog dialog(nullptr, std::make_shared<const CacheManager>(m.settings, m.box / "install", m.box / "user"));
    // Busy before it is even shown: every button off, the count's message up.
    EXPECT_TRUE(dialog.busy());
    for (const char* name : {"cacheChange", "cacheOpen", "cacheClean", "cacheClose"}) {
        auto* button = dialog.findChild<QPushButton*>(name);
        EXPECT_FALSE(button->isEnabled()) << name;
        EXPECT_FALSE(button->autoDefault()) << name;  // Enter presses none of them
    }
    EXPECT_EQ(dialog.findChild<QLabel*>("cacheStatus")->text(), "正在统计缓存…");
    ASSERT_TRUE(wait_until([&] { return !dialog.busy(); }));
    ASSERT_TRUE(dialog.plan());
    EXPECT_EQ(dialog.findChild<QLineEdit*>("cacheLocation")->text().toStdString(), m.manager.resolve().string());
    EXPECT_EQ(dialog.findChild<QLabel*>("cacheReclaimable")->text(), "可清理空间：7.0 B");
    EXPECT_TRUE(dialog.findChild<QPushButton*>("cacheClean")->isEnabled());
    EXPECT_TRUE(dialog.findChild<QPushButton*>("cacheOpen")->isEnabled());
    EXPECT_EQ(dialog.findChild<QLabel*>("cacheStatus")->text(), "未包含旧位置、项目工作文件和未知文件。清理前将再次确认范围。");
}

TEST(CacheDialog, CleanAsksFirstThenReportsWhatItFreed)
{
    Opened o;
    answer_question(QMessageBox::No);
    QTest::mouseClick(o.button("cacheClean"), Qt::LeftButton);
    // A refusal starts no job, so this can be checked right after the click without waiting.
    EXPECT_FALSE(o.dialog.busy());
    EXPECT_TRUE(fs::exists(o.entry));

    QString question;
    answer_question(QMessageBox::Yes, &question);
    QTest::mouseClick(o.button("cacheClean"), Qt::LeftButton);
    // Waiting for the status prefix as well makes sure the clean has reported, not merely that the
    // dialog is idle.
    ASSERT_TRUE(wait_until([&] { return !o.dialog.busy() && o.status().startsWith("清理"); }));
    EXPECT_TRUE(question.contains("预计释放 7.0 B。"));
    EXPECT_EQ(o.status(), "清理完成，实际释放 7.0 B；保留 0 项新增或已变化缓存。");
    EXPECT_FALSE(fs::exists(o.entry));
    EXPECT_FALSE(o.button("cacheClean")->isEnabled());  // nothing left to reclaim
    EXPECT_TRUE(o.button("cacheOpen")->isEnabled());
}

TEST(CacheDialog, ChangingTheLocationMovesIntoKorvexCache)
{
    Opened o;
    // The user picks the parent; the cache goes into a KorvexCache folder inside it.
    fs::create_directories(o.m.box / "parent");
    choose_folder(o.m.box / "parent");
    QTest::mouseClick(o.button("cacheChange"), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return !o.dialog.busy() && o.status().startsWith("已切换"); }));
    EXPECT_TRUE(o.status().startsWith("已切换到新位置；已复制校验 7.0 B。旧位置保留，")) << o.status().toStdString();
    // The dialog shows the resolved path, so the expected one is resolved too, in case the
    // temporary folder is reached through a link.
    const fs::path target = fs::weakly_canonical(o.m.box / "parent" / "KorvexCache");
    EXPECT_EQ(o.dialog.findChild<QLineEdit*>("cacheLocation")->text().toStdString(), target.string());
    // The entry made with 'a' lives in a folder named by 64 of that letter.
    EXPECT_TRUE(fs::exists(target / MODEL_FOLDER / std::string(64, 'a') / "mesh.npz"));
    EXPECT_TRUE(fs::exists(o.entry));  // the old place keeps its files
}

// Qt's folder dialog reads a name that is not UTF-8 (a GBK name) with U+FFFD in place of each byte. The cache
// moves into that very folder, never into a new one named with U+FFFD; the location keeps its bytes in the
// settings, and the user reads the name.
TEST(CacheDialog, AParentNamedInGbkIsFoundAgainAndKeptWhole)
{
    Opened o;
    // Two characters in GBK, four bytes, none of which forms valid UTF-8.
    const fs::path parent = o.m.box / "\xBB\xBA\xB4\xE6";  // "缓存"
    fs::create_directories(parent);
    on_next_modal<QFileDialog>([&o](QFileDialog* chooser) {
        chooser->setDirectory(QString::fromStdString(o.m.box.dir.path().string()));
        chooser->selectFile(QFile::decodeName("\xBB\xBA\xB4\xE6"));
        // Skips the checks in QFileDialog's accept, which would look for a folder by the decoded
        // name and find none. The cast is needed because done is public only in QDialog.
        static_cast<QDialog*>(chooser)->done(QDialog::Accepted);  // as the desktop's dialog answers
    });
    QTest::mouseClick(o.button("cacheChange"), Qt::LeftButton);
    // Waits for any status other than one of work in progress, so a failed move ends the wait too
    // and the next check prints its message.
    ASSERT_TRUE(wait_until([&] { return !o.dialog.busy() && !o.status().startsWith("正在"); }));
    EXPECT_TRUE(o.status().startsWith("已切换到新位置；")) << o.status().toStdString();
    const fs::path target = fs::weakly_canonical(parent / "KorvexCache");
    EXPECT_TRUE(fs::exists(target / MODEL_FOLDER / std::string(64, 'a') / "mesh.npz"));
    // The settings must hold the raw bytes; the text with U+FFFD could not be turned back into the
    // path.
    EXPECT_EQ(o.m.saved(), target.string());
    EXPECT_EQ(o.m.manager.resolve(), target);  // read back from the settings file
    const std::string shown = o.dialog.findChild<QLineEdit*>("cacheLocation")->text().toStdString();
    EXPECT_EQ(shown, platform::readable_name(target.native()));
    // One U+FFFD for each of the four bytes.
    EXPECT_NE(shown.find("/\uFFFD\uFFFD\uFFFD\uFFFD/KorvexCache"), std::string::npos) << shown;
    // A folder created from the decoded name would appear directly beside the real parent.
    for (const fs::directory_entry& entry : fs::directory_iterator(o.m.box.dir.path()))
        EXPECT_EQ(entry.path().filename().string().find("\uFFFD"), std::string::npos) << entry.path();
}

TEST(CacheDialog, UnreachableLocationOffersAnEmptyCacheOnlyWhenAsked)
{
    Managed m;
    // The path is taken before the folder is removed, since the question further down has to name
    // it.
    const fs::path old_root = m.manager.resolve();
    fs::remove_all(old_root);
    CacheDialog dialog(nullptr, std::make_shared<const CacheManager>(m.settings, m.box / "install", m.box / "user"));
    ASSERT_TRUE(wait_until([&] { return !dialog.busy(); }));
    auto* status = dialog.findChild<QLabel*>("cacheStatus");
    EXPECT_TRUE(status->text().startsWith("操作未完成：")) << status->text().toStdString();
    EXPECT_FALSE(dialog.plan());
    EXPECT_FALSE(dialog.findChild<QPushButton*>("cacheOpen")->isEnabled());
    EXPECT_FALSE(dialog.findChild<QPushButton*>("cacheClean")->isEnabled());
    // The failed count leaves this label at its opening text.
    EXPECT_EQ(dialog.findChild<QLabel*>("cacheUsed")->text(), "当前占用：正在统计…");

    fs::create_directories(m.box / "parent");
    const QString before = status->text();
    // Both answers are set up before the one click: first the chooser, then the question that
    // follows because the old cache cannot be reached.
    choose_folder(m.box / "parent");
    answer_question(QMessageBox::No);
    QTest::mouseClick(dialog.findChild<QPushButton*>("cacheChange"), Qt::LeftButton);
    EXPECT_FALSE(dialog.busy());
    EXPECT_EQ(status->text(), before);
    EXPECT_FALSE(fs::exists(m.box / "parent" / "KorvexCache"));

    QString question;
    choose_folder(m.box / "parent");
    answer_question(QMessageBox::Yes, &question);
    QTest::mouseClick(dialog.findChild<QPushButton*>("cacheChange"), Qt::LeftButton);
    // plan() was empty after the failed opening, so its presence shows that the new location has
    // been counted.
    ASSERT_TRUE(wait_until([&] { return !dialog.busy() && dialog.plan(); }));
    EXPECT_TRUE(question.startsWith("原缓存暂不可用：\n" + QString::fromStdString(old_root.string()) + "\n"));
    EXPECT_TRUE(status->text().startsWith("已明确选择新空缓存；原位置未复制、未删除，模型缓存将按需重新生成。"));
    EXPECT_EQ(dialog.plan()->root, fs::weakly_canonical(m.box / "parent" / "KorvexCache").string());
}

TEST(CacheDialog, CloseDuringAJobWaitsForItAndShowsNothingOfIt)
{
    Managed m;
    CacheDialog dialog(nullptr, std::make_shared<const CacheManager>(m.settings, m.box / "install", m.box / "user"));
    dialog.show();
    ASSERT_TRUE(dialog.busy());
    // Rejecting during the count only notes the wish to close; the dialog stays visible and hides
    // itself once the job ends.
    dialog.reject();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.findChild<QLabel*>("cacheStatus")->text(), "正在完成当前文件操作，完成后关闭…");
    ASSERT_TRUE(wait_until([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.plan());  // the count finished, but its result is not shown
    EXPECT_TRUE(dialog.findChild<QLineEdit*>("cacheLocation")->text().isEmpty());
}

}  // namespace
}  // namespace korvex::setup
