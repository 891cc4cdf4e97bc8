/*
 * Pins the names, version texts, icon and logo by which users and the desktop know the program,
 * and the version records inside the built programs. The expected strings are written out here, so
 * a changed constant shows up as a failure. The icon and logo tests need a running QApplication
 * and the assets folder beside the test program; the version test needs the built programs there
 * too.
 */
#include "app/entry/identity/identity.h"

#include "platform/files.h"
#include "platform/paths.h"
#include "tests/entry/entry_fixtures.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPixmap>

#include <gtest/gtest.h>

namespace korvex::entry {
namespace {
namespace fs = std::filesystem;

TEST(Identity, NamesAndTitle)
{
    EXPECT_EQ(window_title(), "澜绘通-外观专利申请助手 V2.1 正式版");
    EXPECT_EQ(display_version(), "2.1 正式版");
    EXPECT_STREQ(DISPLAY_VERSION, "2.1 正式版");
    EXPECT_STREQ(APP_ID, "Korvex.Desktop");
    // rfind with position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(std::string(WEBSITE).rfind("https://", 0), 0u);
    EXPECT_NE(std::string(WEBSITE).find(DOMAIN), std::string::npos);
    // Storage names stand on their own: not the product name, not the version.
    EXPECT_STREQ(SETTINGS_ORGANIZATION, "Korvex");
    EXPECT_STREQ(USER_DATA_DIRECTORY, "Korvex");
    EXPECT_STREQ(CACHE_APPLICATION, "Korvex");
}

TEST(Identity, AssetsAreFoundBesideTheProgramNotInTheWorkingFolder)
{
    // The working folder belongs to the whole process. It is put back before the first check and
    // before the temporary folder is removed, so later tests do not start from a folder that is
    // gone.
    const fs::path before = fs::current_path();
    testing::TempDir elsewhere;
    fs::current_path(elsewhere.path());
    const fs::path assets = assets_folder();
    fs::current_path(before);
    // canonical resolves links and throws when the folder is missing, so assets_folder must return
    // the resolved path.
    EXPECT_EQ(assets, fs::canonical(platform::program_path().parent_path() / "assets"));
    EXPECT_TRUE(fs::is_regular_file(assets / "app.ico"));
    EXPECT_TRUE(fs::is_regular_file(assets / "korvex-logo.png"));
}

TEST(ApplyAppIcon, GivesTheApplicationItsIdentity)
{
    // Null when the test program made no application or only a QCoreApplication; the ASSERT stops
    // before the dereference.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    apply_app_icon(*app);
    EXPECT_EQ(QGuiApplication::applicationDisplayName().toStdString(), window_title());
    EXPECT_EQ(QCoreApplication::applicationVersion().toStdString(), "2.1 正式版");
    EXPECT_EQ(QGuiApplication::desktopFileName(), "Korvex.Desktop");
    const QIcon icon = QApplication::windowIcon();
    ASSERT_FALSE(icon.isNull());
    // Every size of the icon group is there, so no size is scaled from another.
    for (const int side : {16, 20, 24, 32, 40, 48, 64, 96, 128, 256})
        EXPECT_TRUE(icon.availableSizes().contains(QSize(side, side))) << side;
}

TEST(LogoLabel, FitsTheLogoIntoItsSquare)
{
    const QPixmap logo(QString::fromStdString((assets_folder() / "korvex-logo.png").string()));
    ASSERT_FALSE(logo.isNull());
    for (const int side : {64, 32, 96}) {
        // 64 goes through the call without an argument, which pins the default side as well.
        std::unique_ptr<QLabel> label(side == 64 ? logo_label() : logo_label(side));
        EXPECT_EQ(label->size(), QSize(side, side));
        // Equal minimum and maximum mean a fixed size, which no layout can stretch.
        EXPECT_EQ(label->minimumSize(), label->maximumSize());
        EXPECT_EQ(label->alignment(), Qt::AlignCenter);
        EXPECT_EQ(label->accessibleName().toStdString(), "澜绘通-外观专利申请助手 LOGO");
        const QPixmap shown = label->pixmap();
        // The longer side fills the square and the other follows: a logo of 200 x 100 would be
        // shown as 64 x 32 at side 64.
        const QSize expected = logo.size().scaled(side, side, Qt::KeepAspectRatio);
        EXPECT_EQ(shown.size(), expected) << side;
    }
}

// The "Key=value" texts of a program's version record, in their order.
std::vector<std::string> version_record(const fs::path& program)
{
    // The record is searched for in the program's raw bytes as a row of NUL-terminated texts,
    // beginning at the first "FileVersion=". A program without one gives an empty list, which then
    // fails the comparison.
    const std::string bytes = platform::read_file(program);
    const std::string first = "FileVersion=";
    const std::size_t start = bytes.find(first);
    if (start == std::string::npos)
        return {};
    std::vector<std::string> entries;
    for (std::size_t at = start; at < bytes.size();) {
        const std::string entry(bytes.c_str() + at);
        // The first text without "=" ends the record, and so does an empty one, as found where two
        // NULs follow each other.
        if (entry.find('=') == std::string::npos)
            break;
        entries.push_back(entry);
        at += entry.size() + 1;
    }
    return entries;
}

TEST(VersionResource, EveryProgramCarriesItsOwn)
{
    const fs::path folder = platform::program_path().parent_path();
    // These four open the record, followed by the program's own. The vectors are compared whole,
    // so order and number of entries count too.
    const std::vector<std::string> common = {"FileVersion=2.1.0.0", "ProductVersion=2.1.0.0", "CompanyName=korvex",
                                             "FileType=application"};
    const struct {
        const char* program;
        std::vector<std::string> own;
    } CASES[] = {
        {"KorvexRuntime",
         {"FileDescription=KorvexRuntime", "ProductName=Korvex V2.1 正式版", "InternalName=KorvexRuntime",
          "OriginalFilename=KorvexRuntime"}},
        {"KorvexUninstallWorker",
         {"FileDescription=KorvexUninstallWorker", "ProductName=Korvex V2.1 正式版",
          "InternalName=KorvexUninstallWorker", "OriginalFilename=KorvexUninstallWorker"}},
        {"Korvex",
         {"FileDescription=澜绘通-外观专利申请助手 V2.1 正式版", "ProductName=澜绘通-外观专利申请助手 V2.1 正式版",
          "InternalName=Korvex.Desktop", "OriginalFilename=Korvex"}},
        {"Uninstall",
         {"FileDescription=澜绘通-外观专利申请助手 V2.1 正式版 卸载",
          "ProductName=澜绘通-外观专利申请助手 V2.1 正式版 卸载", "InternalName=Korvex.Desktop",
          "OriginalFilename=Uninstall"}},
    };
    for (const auto& c : CASES) {
        std::vector<std::string> expected = common;
        expected.insert(expected.end(), c.own.begin(), c.own.end());
        EXPECT_EQ(version_record(folder / c.program), expected) << c.program;
    }
}

}  // namespace
}  // namespace korvex::entry
