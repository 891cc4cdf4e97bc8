#include "app/shell/support_ui.h"

#include "app/shell/about_dialog.h"
#include "app/entry/identity/branding.h"
#include "app/shell/diagnostics.h"
#include "app/shell/support_contacts.h"
#include "platform/errors.h"
#include "tests/shell/log_sandbox.h"
#include "tests/shell/modal_catcher.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korvex::shell {
namespace {
namespace fs = std::filesystem;
using support_ui::ContactDetails;
using testing::LogSandbox;
using testing::ModalCatcher;

class UrlRecorder : public QObject {
    Q_OBJECT
public:
    UrlRecorder()
    {
        for (const char* scheme : {"http", "https", "file"})
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    ~UrlRecorder() override
    {
        for (const char* scheme : {"http", "https", "file"})
            QDesktopServices::unsetUrlHandler(scheme);
    }
    QStringList urls;
public slots:
    void open(const QUrl& url) { urls << url.toString(); }
};

TEST(SupportFactories, NoteAndActionCarryTheirProperties)
{
    std::unique_ptr<QLabel> plain(support_ui::note("<b>x</b>"));
    std::unique_ptr<QLabel> heading(support_ui::note("标题", true));
    EXPECT_EQ(plain->property("role").toString(), "supportNote");
    EXPECT_EQ(heading->property("role").toString(), "sectionTitle");
    EXPECT_EQ(plain->textFormat(), Qt::PlainText);
    EXPECT_TRUE(plain->wordWrap());

    int clicks = 0;
    std::unique_ptr<QPushButton> button(support_ui::action("复制", [&] { ++clicks; }, true));
    EXPECT_TRUE(button->property("primary").toBool());
    button->click();
    EXPECT_EQ(clicks, 1);
}

class ContactFile : public ::testing::Test {
protected:
    ContactDetails read_with(const std::string& bytes)
    {
        korvex::testing::write_text(m_root / "support.json", bytes);
        return support_ui::contact_details(m_root / "assets");
    }
    korvex::testing::TempDir m_root;
};

TEST_F(ContactFile, ReadsAndTrimsTheTwoContacts)
{
    struct Row {
        const char* name;
        std::string bytes;
        std::string qq;
        std::string email;
    };
    const Row rows[] = {
        {"both", R"({"qq": "12345", "email": "help@korvex.example"})", "12345", "help@korvex.example"},
        {"byte_order_mark", "\xEF\xBB\xBF{\"qq\": \"1\"}", "1", ""},
        {"only_qq", R"({"qq": "1", "other": 2})", "1", ""},
        {"surrounding_space_kept_inside", "{\"email\": \" \\t\\n\u3000a b\u3000 \"}", "", "a b"},
        {"only_white_space", "{\"qq\": \" \u3000 \"}", "", ""},
        {"number", R"({"qq": 12345})", "12345", ""},
        {"array", R"([{"qq": "1"}])", "", ""},
        {"empty_file", "", "", ""},
        {"malformed", "{\"qq\": ", "", ""},
        {"invalid_utf8", "{\"qq\": \"\xff\"}", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ContactDetails details = read_with(row.bytes);
        EXPECT_EQ(details.qq, row.qq);
        EXPECT_EQ(details.email, row.email);
    }
}

TEST_F(ContactFile, OnlyBesideTheAssetsFolder)
{
    fs::create_directories(m_root / "assets");
    korvex::testing::write_text(m_root / "assets" / "support.json", R"({"qq": "inside"})");
    EXPECT_EQ(support_ui::contact_details(m_root / "assets").qq, "");
    EXPECT_EQ(support_ui::contact_details(m_root / "missing" / "assets").qq, "");
}

TEST(CopyText, ReadsTheClipboardBack)
{
    support_ui::copy_text("QQ 12345");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "QQ 12345");
    EXPECT_NO_THROW(support_ui::copy_text(""));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
}

TEST(OpenLogs, OpensTheFolderOrExplainsWhy)
{
    {
        LogSandbox sandbox;
        UrlRecorder recorder;
        ModalCatcher catcher;
        support_ui::open_logs();
        EXPECT_EQ(recorder.urls, QStringList{QUrl::fromLocalFile(QString::fromStdString(sandbox.first_candidate().string())).toString()});
        EXPECT_TRUE(catcher.boxes.empty());
    }
    {
        LogSandbox sandbox;
        korvex::testing::write_text(sandbox.data() / "Korvex", "");
        korvex::testing::write_text(sandbox.temp() / ("korvex-" + std::to_string(::getuid())), "");
        UrlRecorder recorder;
        ModalCatcher catcher;
        support_ui::open_logs();
        EXPECT_TRUE(recorder.urls.isEmpty());
        ASSERT_EQ(catcher.boxes.size(), 1u);
        EXPECT_EQ(catcher.boxes[0].title, "错误日志");
        EXPECT_EQ(catcher.boxes[0].text, LOG_FOLDER_MESSAGE);
        EXPECT_EQ(catcher.boxes[0].icon, QMessageBox::Warning);
    }
}

TEST(AboutDialog, ShowsIdentityAndOpensTheWebsite)
{
    AboutDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "关于我们");
    EXPECT_EQ(dialog.objectName(), "kxAboutDialog");
    auto* brand = dialog.findChild<QLabel*>("aboutBrandTitle");
    ASSERT_NE(brand, nullptr);
    EXPECT_EQ(brand->text(), "澜绘通\n外观专利申请助手");
    auto* version = dialog.findChild<QLabel*>("aboutVersion");
    ASSERT_NE(version, nullptr);
    EXPECT_TRUE(version->text().startsWith("V2.1 正式版  ·  "));
    EXPECT_TRUE(version->property("muted").toBool());
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            EXPECT_EQ(label->property("role").toString(), "supportNote") << label->text().toStdString();
        }
    }

    auto* website = dialog.findChild<QPushButton*>("aboutWebsite");
    ASSERT_NE(website, nullptr);
    EXPECT_EQ(website->text(), QStringLiteral("官网：") + entry::DOMAIN);
    EXPECT_EQ(website->accessibleName(), QStringLiteral("访问官网 ") + entry::DOMAIN);
    EXPECT_EQ(website->property("role").toString(), "supportLink");
    UrlRecorder recorder;
    website->click();
    EXPECT_EQ(recorder.urls, QStringList{QUrl(entry::WEBSITE).toString()});

    auto* close = dialog.findChild<QPushButton*>("aboutClose");
    ASSERT_NE(close, nullptr);
    EXPECT_FALSE(close->autoDefault());
    close->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace korvex::shell

#include "support_ui_test.moc"
