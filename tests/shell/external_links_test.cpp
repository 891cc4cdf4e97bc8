#include "app/shell/external_links.h"

#include "tests/support/test_support.h"

#include <QDesktopServices>
#include <QObject>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korvex::shell {
namespace {
namespace fs = std::filesystem;
using model::Json;

TEST(ExternalUrl, AcceptsOnlyPlainWebAddresses)
{
    struct Row {
        const char* url;
        bool accepted;
    };
    const Row rows[] = {
        {"https://korvex.example/updates", true},
        {"http://example.com", true},
        {"HTTPS://Example.COM/a", true},
        {"https://example.com/a b", true},  // a space is no control character
        {"https://example.com/\x7f", true},
        {"mailto:someone@example.com", false},
        {"file:///tmp/x", false},
        {"ftp://example.com/x", false},
        {"https:///path-only", false},
        {"https:example.com", false},
        {"https://user:secret@example.com/", false},
        {"https://@example.com/", false},
        {"https://example.com/a\tb", false},
        {"https://example.com/a\r", false},
        {"https://example.com/a\nb", false},
        {"https://[::1/x", false},
        {"https://example.com:99999/", false},
        {"no scheme at all", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(acceptable_external_url(row.url), row.accepted);
    }
}

class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QStringList urls;
public slots:
    void open(const QUrl& url) { urls << url.toString(); }
};

TEST(ExternalUrl, DesktopServicesGetAcceptedAddressesOnly)
{
    // The profile query finds nothing on this system, so every accepted address goes to the desktop services;
    // the recorder stands in for them, so no browser starts.
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler("http", &recorder, "open");
    QDesktopServices::setUrlHandler("https", &recorder, "open");
    EXPECT_TRUE(open_external_url(QStringLiteral("https://korvex.example/a b")));
    EXPECT_TRUE(open_external_url(QUrl(QStringLiteral("http://korvex.example/x"))));
    EXPECT_FALSE(open_external_url(QUrl(QStringLiteral("mailto:a@korvex.example"))));
    EXPECT_FALSE(open_external_url(QStringLiteral("https://user@korvex.example/")));
    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("https");
    EXPECT_EQ(recorder.urls.join(" | ").toStdString(), "https://korvex.example/a b | http://korvex.example/x");
}

class ProfileCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(m_root / "bin");
        fs::create_directories(m_root / "profile-a");
        fs::create_directories(m_root / "profile-b");
        korvex::testing::write_text(chrome(), "");
        korvex::testing::write_text(m_root / "bin" / "firefox", "");
    }
    std::string chrome() const { return (m_root / "bin" / "chrome").string(); }
    std::string folder(const char* name) const { return (m_root / name).string(); }
    static Json entry(const std::string& directory, const std::string& profile = "")
    {
        return Json{{"directory", directory}, {"profile", profile}};
    }
    Json query(const std::string& exe, Json profiles) const { return Json{{"exe", exe}, {"profiles", profiles}}; }
    korvex::testing::TempDir m_root;
};

TEST_F(ProfileCommand, OneUnambiguousProfileOnly)
{
    using Command = std::optional<BrowserCommand>;
    const std::string a = folder("profile-a");
    const std::string b = folder("profile-b");
    struct Row {
        const char* name;
        Json data;
        Command expected;
    };
    const Row rows[] = {
        {"folder_only", query(chrome(), {entry(a)}), BrowserCommand{chrome(), "--user-data-dir=" + a}},
        {"folder_and_profile", query(chrome(), {entry(a, "Profile 1")}),
         BrowserCommand{chrome(), "--user-data-dir=" + a, "--profile-directory=Profile 1"}},
        {"same_pair_twice", query(chrome(), {entry(a, "P"), entry(a, "P")}),
         BrowserCommand{chrome(), "--user-data-dir=" + a, "--profile-directory=P"}},
        {"two_folders", query(chrome(), {entry(a), entry(b)}), std::nullopt},
        {"one_without_folder", query(chrome(), {entry(a), entry("")}), std::nullopt},
        {"no_profiles", query(chrome(), Json::array()), std::nullopt},
        {"not_chrome", query(folder("bin/firefox"), {entry(a)}), std::nullopt},
        {"missing_program", query(folder("bin/google-chrome"), {entry(a)}), std::nullopt},
        {"relative_folder", query(chrome(), {entry("profile-a")}), std::nullopt},
        {"missing_folder", query(chrome(), {entry(folder("gone"))}), std::nullopt},
        {"line_break_in_profile", query(chrome(), {entry(a, "P\n--incognito")}), std::nullopt},
        {"element_not_object", query(chrome(), {entry(a), "text"}), std::nullopt},
        {"directory_not_text", query(chrome(), {Json{{"directory", 3}}}), std::nullopt},
        {"exe_not_text", Json{{"exe", 1}, {"profiles", {entry(a)}}}, std::nullopt},
        {"profiles_not_list", Json{{"exe", chrome()}, {"profiles", "x"}}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(profile_command(row.data), row.expected);
    }
}

TEST_F(ProfileCommand, RunningInstancesBeforeShortcuts)
{
    const std::string a = folder("profile-a");
    const std::string b = folder("profile-b");
    Json data = query(chrome(), {entry(a)});
    data["shortcuts"] = Json{entry(b)};
    EXPECT_EQ(default_profile_command(data), (BrowserCommand{chrome(), "--user-data-dir=" + a}));

    data["profiles"] = Json::array();
    EXPECT_EQ(default_profile_command(data), (BrowserCommand{chrome(), "--user-data-dir=" + b}));
    data["shortcuts"].push_back(entry(""));  // a second shortcut without the switch makes it ambiguous
    EXPECT_EQ(default_profile_command(data), std::nullopt);

    EXPECT_EQ(default_profile_command(Json{{"exe", chrome()}}), std::nullopt);
    EXPECT_EQ(default_profile_command(Json::array()), std::nullopt);
}

}  // namespace
}  // namespace korvex::shell

#include "external_links_test.moc"
