/*
 * Checks the desktop entries that create_shortcuts writes, from the quoting of a single Exec
 * argument to the files in an isolated user's desktop and menu folders. The entries are read back
 * and also passed to desktop-file-validate, so both the exact text and its general validity count.
 * Results are compared by position, desktop entry first, which makes their order part of what is
 * tested. The remaining cases cover a declined desktop, a user without a home and a menu folder
 * that cannot be made.
 */
#include "app/setup/installer.h"

#include "app/setup/install_state.h"
#include "app/setup/shortcut_records.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/setup/install_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace korvex::setup {
namespace {
namespace fs = std::filesystem;

// desktop-file-validate's verdict and what it said.
std::pair<int, std::string> validated(const fs::path& file)
{
    testing::TempDir tmp;
    const fs::path log = tmp / "out";
    platform::Descriptor out(::open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    platform::ChildProcess check({"/usr/bin/desktop-file-validate", file.string()}, out.get());
    check.wait_for(30);
    // Read only after the wait, when the validator has written its output. The text is copied into
    // the result before tmp is destroyed.
    return {check.exit_status(), platform::read_file(log)};
}

TEST(ExecArgument, QuotedByTheDesktopEntryRules)
{
    // Two layers of escaping add up. Quoting puts a backslash before a quote, backtick, dollar or
    // backslash, and the entry's string rules then double each backslash: a quote becomes \\" and
    // one backslash becomes four. A percent sign is doubled because it would begin a field code.
    const struct {
        const char* text;
        const char* quoted;
    } CASES[] = {
        {"/opt/korvex/Korvex", R"("/opt/korvex/Korvex")"},
        {"/a b/c", R"("/a b/c")"},
        {R"(/a"b)", R"("/a\\"b")"},
        {"/$HOME/`x`", R"("/\\$HOME/\\`x\\`")"},
        {R"(/a\b)", R"("/a\\\\b")"},
        {"/50%/x", R"("/50%%/x")"},
        {"/路径/澜绘通", R"("/路径/澜绘通")"},
    };
    for (const auto& c : CASES)
        EXPECT_EQ(exec_argument(c.text), c.quoted) << c.text;
}

TEST(CreateShortcuts, WritesValidEntriesForAwkwardInstallFolders)
{
    testing::IsolatedUser user;
    // One name gathers the characters that need escaping. The folder is not created, so the
    // entries are written without the program being there.
    const fs::path root = user.dir / "My \"Korvex\" $HOME `id` 50% 澜绘通";
    const std::vector<ShortcutResult> results = create_shortcuts(root);
    ASSERT_EQ(results.size(), 5u);
    const std::array<std::string, 8> ours = shortcut_names();
    const std::vector<fs::path> expected = {
        user.dir / "Desktop" / (std::string(NAME) + ".desktop"),
        user.dir / "data/applications" / (std::string(NAME) + ".desktop"),
        user.dir / "data/applications" / ("卸载 " + std::string(NAME) + ".desktop"),
        user.dir / "data/applications/澜绘通-运行诊断.desktop",
        user.dir / "data/applications/澜绘通-兼容模式.desktop",
    };
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(expected[i]);
        EXPECT_TRUE(results[i].ok) << results[i].error;
        EXPECT_EQ(results[i].path, expected[i]);
        // Each file written has to bear one of the names in shortcut_names, which holds eight
        // although five are made here.
        EXPECT_NE(std::find(ours.begin(), ours.end(), expected[i].filename().string()), ours.end());
        const auto [status, said] = validated(expected[i]);
        EXPECT_EQ(status, 0) << said;
    }
    const std::string diagnose = platform::read_file(expected[3]);
    EXPECT_NE(diagnose.find("Exec=\"" + user.dir.path().string() +
                            "/My \\\\\"Korvex\\\\\" \\\\$HOME \\\\`id\\\\` 50%% 澜绘通/Korvex\" \"--diagnose\"\n"),
              std::string::npos)
        << diagnose;
    EXPECT_NE(platform::read_file(expected[2]).find("/Uninstall\"\n"), std::string::npos);
    // Unlike Exec, the Icon path stands as it is, without quotes or doubled percent signs.
    EXPECT_NE(diagnose.find("Icon=" + (root / ICON_FILE).string() + "\n"), std::string::npos);

    // Again, without the desktop entry: the menu entries are replaced in place, the desktop is not attempted.
    fs::remove(expected[0]);
    const std::vector<ShortcutResult> again = create_shortcuts(root, false);
    ASSERT_EQ(again.size(), 4u);
    EXPECT_FALSE(fs::exists(expected[0]));
    EXPECT_EQ(std::distance(fs::directory_iterator(user.dir / "data/applications"), fs::directory_iterator()), 4);
}

// Without a home folder there is no desktop to ask for: a declined desktop entry is then not attempted either.
// Only a user the password database does not know has no home, so the check runs in a child as such a user (the
// real one; files are still reached as root).
TEST(CreateShortcuts, DeclinedDesktopIsSkippedWhereNoDesktopCanBeFound)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to become a user without a home";
    testing::IsolatedUser user;
    const testing::ScopedEnv no_desktop("XDG_DESKTOP_DIR", nullptr);
    const testing::ScopedEnv no_home("HOME", nullptr);
    const fs::path root = user.dir / "Korvex";
    const auto declined = [&] {
        // Just the real user changes; the effective one stays root. Status 3 keeps a failed switch
        // apart from a wrong result, which gives 1.
        if (::setresuid(54321, 0, 0) != 0)
            std::_Exit(3);
        const std::vector<ShortcutResult> results = create_shortcuts(root, false);
        const bool menu_only = results.size() == 4 && std::all_of(results.begin(), results.end(), [](const auto& r) {
                                   return r.ok && r.path.parent_path().filename() == "applications";
                               });
        // _Exit runs no destructors, so the child does not clean up objects that still belong to
        // the parent.
        std::_Exit(menu_only ? 0 : 1);
    };
    EXPECT_EXIT(declined(), ::testing::ExitedWithCode(0), "");
}

TEST(CreateShortcuts, AFolderThatCannotBeMadeFailsOnlyItsEntries)
{
    testing::IsolatedUser user;
    testing::write_text(user.dir / "data/applications", "a file where the menu folder belongs");
    const std::vector<ShortcutResult> results = create_shortcuts(user.dir / "Korvex");
    ASSERT_EQ(results.size(), 5u);
    EXPECT_TRUE(results[0].ok);
    for (std::size_t i = 1; i < results.size(); ++i) {
        EXPECT_FALSE(results[i].ok);
        // The result names the folder that could not be made, not the entry meant for it, and all
        // four menu entries report it.
        EXPECT_EQ(results[i].path, user.dir / "data/applications");
        EXPECT_FALSE(results[i].error.empty());
    }
}

}  // namespace
}  // namespace korvex::setup
