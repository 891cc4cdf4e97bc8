#include "app/setup/shortcut_records.h"

#include "app/setup/install_files.h"
#include "app/setup/install_state.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "tests/setup/install_fixture.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <thread>

namespace korvex::setup {
namespace {
namespace fs = std::filesystem;

const std::string PROGRAM = "澜绘通-外观专利申请助手.desktop";
const std::string UNINSTALL = "卸载 澜绘通-外观专利申请助手.desktop";

struct Shortcuts {
    testing::IsolatedUser user;
    fs::path root = user.dir / "root";
    fs::path desktop = platform::desktop_folder();
    fs::path menu = platform::applications_folder();
    Shortcuts()
    {
        testing::install_fake(root);
        fs::create_directories(menu);
    }
    fs::path write(const fs::path& folder, const std::string& name, const std::string& content = "[Desktop Entry]\n")
    {
        fs::create_directories(folder);
        testing::write_text(folder / name, content);
        return folder / name;
    }
};

TEST(RecordShortcuts, OnlyWrittenFilesOfOurNamesOnePerPath)
{
    Shortcuts s;
    const fs::path program = s.write(s.desktop, PROGRAM);
    const fs::path other_case = s.write(s.menu, "澜绘通-外观专利申请助手.DESKTOP");
    const fs::path elsewhere = s.write(s.menu, "other.desktop");
    fs::create_symlink(program, s.menu / UNINSTALL);
    const model::Json state = record_shortcuts(
        s.root, {{true, program, ""}, {false, s.write(s.menu, "澜绘通-运行诊断.desktop"), "failed"},
                 {true, other_case, ""}, {true, elsewhere, ""}, {true, s.menu / UNINSTALL, ""},
                 {true, s.menu / "澜绘通-兼容模式.desktop", ""}});
    ASSERT_EQ(state["shortcuts"].size(), 1u);
    EXPECT_EQ(state["shortcuts"][0]["path"], program.string());
    EXPECT_EQ(read_json_object(s.root / STATE), state);

    // Again with a changed file and a new one: the known path keeps its place with the new digest.
    testing::write_text(program, "changed");
    const fs::path diagnose = s.write(s.menu, "澜绘通-运行诊断.desktop");
    const model::Json again = record_shortcuts(s.root, {{true, diagnose, ""}, {true, program, ""}});
    ASSERT_EQ(again["shortcuts"].size(), 2u);
    EXPECT_EQ(again["shortcuts"][0]["path"], program.string());
    EXPECT_EQ(again["shortcuts"][0]["sha256"], digest(program));
    EXPECT_EQ(again["shortcuts"][1]["path"], diagnose.string());
}

TEST(RemoveShortcuts, OnlyUnchangedOnesInTheUsersFolders)
{
    Shortcuts s;
    const fs::path program = s.write(s.desktop, PROGRAM);
    const fs::path uninstall = s.write(s.menu, UNINSTALL);
    const fs::path edited = s.write(s.menu, "澜绘通-运行诊断.desktop");
    const fs::path foreign = s.write(s.user.dir / "elsewhere", PROGRAM);  // a tampered record's entry
    model::Json state = record_shortcuts(s.root, {{true, program, ""}, {true, uninstall, ""}, {true, edited, ""},
                                                  {true, foreign, ""}});
    testing::write_text(edited, "the user's own now");
    remove_shortcuts(state);
    EXPECT_FALSE(fs::exists(program));
    EXPECT_FALSE(fs::exists(uninstall));
    EXPECT_TRUE(fs::exists(edited));
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_NO_THROW(remove_shortcuts(model::Json::object()));  // a record without shortcuts removes nothing
}

TEST(RemoveShortcuts, OnlyEmptyFoldersOfTheShortcutsThatTheRecordSaysWereMade)
{
    Shortcuts s;
    const fs::path home = s.user.dir / "home";
    const testing::ScopedEnv home_env("HOME", home.c_str());
    const testing::ScopedEnv desktop_env("XDG_DESKTOP_DIR", (home / "Desktop").c_str());
    const fs::path elsewhere = s.user.dir / "elsewhere";
    fs::create_directories(home);
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, s.user.dir / "linked");
    // A tampered record: a folder no shortcut lives in, a link, the empty home folder above the desktop.
    const model::Json state = {{"shortcut_folders", {elsewhere.string(), (s.user.dir / "linked").string(),
                                                     s.menu.string(), home.string(), "relative", 7}}};
    remove_shortcuts(state);
    EXPECT_FALSE(fs::exists(s.menu));
    for (const fs::path& kept : {elsewhere, s.user.dir / "linked", home})
        EXPECT_TRUE(fs::exists(kept)) << kept;
}

TEST(RemoveShortcuts, RecordedThroughALinkToTheDesktopStillGoes)
{
    Shortcuts s;
    const fs::path program = s.write(s.desktop, PROGRAM);
    fs::create_directory_symlink(s.desktop, s.user.dir / "desk-link");
    const model::Json state = {{"shortcuts", {{{"path", (s.user.dir / "desk-link" / PROGRAM).string()},
                                                {"sha256", digest(program)}}}}};
    remove_shortcuts(state);
    EXPECT_FALSE(fs::exists(program));
}

TEST(RemoveShortcuts, OneThatVanishesDuringTheCheckCountsAsGone)
{
    Shortcuts s;
    // Large enough that reading it for its digest takes far longer than the watcher needs to delete it.
    const fs::path vanishing = s.write(s.desktop, PROGRAM, std::string(24 << 20, '#'));
    const fs::path uninstall = s.write(s.menu, UNINSTALL);
    const model::Json state = record_shortcuts(s.root, {{true, vanishing, ""}, {true, uninstall, ""}});

    // Deletes the first shortcut as soon as the check opens it: its digest still reads the open file, the
    // deletion that follows finds nothing.
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, vanishing.c_str(), IN_OPEN), 0);
    std::thread deleter([&] {
        pollfd wait{watch, POLLIN, 0};
        if (::poll(&wait, 1, 20000) == 1)
            ::unlink(vanishing.c_str());
    });
    EXPECT_NO_THROW(remove_shortcuts(state));
    deleter.join();
    ::close(watch);
    EXPECT_FALSE(fs::exists(vanishing));
    EXPECT_FALSE(fs::exists(uninstall));  // the one after it is still tried

    // Entries that are not ours in form are passed over, the others still handled.
    const fs::path again = s.write(s.menu, UNINSTALL);
    const model::Json odd = {{"shortcuts", {5, {{"path", 7}}, {{"path", again.string()}}, {{"sha256", "x"}},
                                            {{"path", again.string()}, {"sha256", digest(again)}}}}};
    EXPECT_NO_THROW(remove_shortcuts(odd));
    EXPECT_FALSE(fs::exists(again));
}

TEST(RemoveShortcuts, FailuresAreCollectedAfterTryingEveryOne)
{
    Shortcuts s;
    const fs::path program = s.write(s.desktop, PROGRAM);
    const fs::path uninstall = s.write(s.menu, UNINSTALL);
    model::Json state = record_shortcuts(s.root, {{true, program, ""}, {true, uninstall, ""}});
    // A digest that cannot be read fails that entry (a folder in place of the file is no regular file, so the
    // entry is passed over instead); an unreadable file is the case root cannot be kept from.
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    fs::permissions(program, fs::perms::none);
    try {
        remove_shortcuts(state);
        FAIL() << "an unreadable shortcut went unreported";
    } catch (const OsError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("快捷方式尚未全部移除：")) << e.what();
    }
    EXPECT_FALSE(fs::exists(uninstall));
}

}  // namespace
}  // namespace korvex::setup
