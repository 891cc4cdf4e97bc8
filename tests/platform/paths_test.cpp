#include "platform/paths.h"

#include "tests/support/test_support.h"

#include <QString>

#include <gtest/gtest.h>

namespace korvex::platform {
namespace {
namespace fs = std::filesystem;

TEST(DesktopFolder, VariableThenUserDirsThenDefault)
{
    testing::TempDir tmp;
    testing::ScopedEnv home("HOME", tmp.path().c_str());
    testing::ScopedEnv config("XDG_CONFIG_HOME", (tmp / "config").c_str());
    testing::ScopedEnv desktop("XDG_DESKTOP_DIR", nullptr);
    EXPECT_EQ(desktop_folder(), tmp / "Desktop");

    fs::create_directories(tmp / "config");
    testing::write_text(tmp / "config/user-dirs.dirs",
                        "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/文档\"\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
    EXPECT_EQ(desktop_folder(), tmp / "桌面");
    testing::write_text(tmp / "config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"relative\"\n");
    EXPECT_EQ(desktop_folder(), tmp / "Desktop");

    testing::ScopedEnv chosen("XDG_DESKTOP_DIR", "/srv/desk");
    EXPECT_EQ(desktop_folder(), "/srv/desk");
}

}  // namespace
}  // namespace korvex::platform

namespace korvex::platform {
namespace {

// Names as Linux keeps them, bytes: each becomes valid UTF-8 text that turns back into the same bytes, and a name
// already in UTF-8 stays as it is, so that records saved before read the same.
TEST(PathText, EveryNameRoundTripsAsValidUtf8)
{
    const struct {
        std::string bytes;
        std::string text;      // empty: the name itself
        std::string readable;  // empty: the text
    } cases[] = {
        {"/home/user/产品A_主视图.jpg", "", ""},
        {"plain/ascii name.step", "", ""},
        // GBK "照片" (D5 D5 C6 AC): four undecodable bytes.
        {"/tmp/\xD5\xD5\xC6\xAC.jpg", "/tmp/\uEFD5\uEFD5\uEFC6\uEFAC.jpg", "/tmp/\uFFFD\uFFFD\uFFFD\uFFFD.jpg"},
        {"\xFF", "\uEFFF", "\uFFFD"},
        {"cut\xE4\xB8", "cut\uEFE4\uEFB8", "cut\uFFFD\uFFFD"},               // a sequence cut short
        {"\xC0\x80 \xED\xA0\x80", "\uEFC0\uEF80 \uEFED\uEFA0\uEF80", "\uFFFD\uFFFD \uFFFD\uFFFD\uFFFD"},  // overlong, surrogate
        // A name holding one of the escape characters itself: written byte by byte, so it still round-trips.
        {"a\uEF80b", "a\uEFEE\uEFBE\uEF80b", "a\uFFFD\uFFFD\uFFFDb"},
        {"\uEE80\uF000", "", ""},  // neighbours of the escapes are plain characters
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::string text = path_text(std::filesystem::path(c.bytes));
        EXPECT_EQ(text, c.text.empty() ? c.bytes : c.text);
        EXPECT_EQ(QString::fromUtf8(text.data(), qsizetype(text.size())).toUtf8().toStdString(), text);  // valid
        EXPECT_EQ(text_path(text).native(), c.bytes);
        const std::string readable = c.readable.empty() ? text : c.readable;
        EXPECT_EQ(readable_name(text), readable);
        EXPECT_EQ(readable_name(c.bytes), readable);
    }
}

}  // namespace
}  // namespace korvex::platform
