/*
 * Checks the order in which desktop_folder() looks: the environment variable, then the
 * user-dirs.dirs file, then Desktop under the home folder. The steps build on one another, since
 * the environment and the file carry over.
 */
#include "platform/paths.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace korvex::platform {
namespace {
namespace fs = std::filesystem;

TEST(DesktopFolder, VariableThenUserDirsThenDefault)
{
    testing::TempDir tmp;
    testing::ScopedEnv home("HOME", tmp.path().c_str());
    // Points the lookup into the temporary folder, so the real user's settings cannot affect the
    // result.
    testing::ScopedEnv config("XDG_CONFIG_HOME", (tmp / "config").c_str());
    testing::ScopedEnv desktop("XDG_DESKTOP_DIR", nullptr);
    EXPECT_EQ(desktop_folder(), tmp / "Desktop");

    fs::create_directories(tmp / "config");
    testing::write_text(tmp / "config/user-dirs.dirs",
                        "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/文档\"\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
    EXPECT_EQ(desktop_folder(), tmp / "桌面");
    // A relative entry is not accepted, so the default returns.
    testing::write_text(tmp / "config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"relative\"\n");
    EXPECT_EQ(desktop_folder(), tmp / "Desktop");

    testing::ScopedEnv chosen("XDG_DESKTOP_DIR", "/srv/desk");
    EXPECT_EQ(desktop_folder(), "/srv/desk");
}

}  // namespace
}  // namespace korvex::platform
