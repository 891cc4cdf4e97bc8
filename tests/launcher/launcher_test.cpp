// The built launchers, run as the desktop and the installers run them.
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/locks.h"
#include "platform/paths.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace korvex {
namespace {
namespace fs = std::filesystem;

// The status stays -1 until run() fills it in, a value that no row in the tables expects.
struct LaunchResult {
    int status = -1;
    std::string output;
};

// Runs `program` with `args` in a clean box: no display, its own TMPDIR (mutexes) and HOME.
LaunchResult run(const fs::path& program, const std::vector<std::string>& args)
{
    // Holds the log until the function returns; the return expression has read the file by the
    // time this folder is destroyed.
    testing::TempDir out_dir;
    const fs::path log = out_dir / "out";
    platform::Descriptor out(::open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::ChildProcess child(argv, out.get(), "/", {"DISPLAY", "WAYLAND_DISPLAY"});
    // The wait comes before the status and the log are read, since a launcher that is still
    // running has no final status and may still be writing.
    child.wait_for(30);
    return {child.exit_status(), platform::read_file(log)};
}

// Finds a launcher beside the running test binary, so the launchers have to be built into the same
// folder as the tests.
fs::path built(const char* name)
{
    return platform::program_path().parent_path() / name;
}

// An installation with both launchers and children that write down how they were started.
struct Installation {
    // The members declared at the end of the struct are initialised before this body runs, so root
    // and home are set and the environment is already changed when the files are laid out.
    Installation()
    {
        fs::create_directories(root / "app");
        fs::create_directories(root / "uninstaller");
        fs::copy_file(built("Korvex"), root / "Korvex");
        fs::copy_file(built("Uninstall"), root / "Uninstall");
        for (const char* child : {"app/KorvexRuntime", "uninstaller/KorvexUninstallWorker"}) {
            // The script appends one line per start, so a second start would show up as a second
            // line. `$*` joins the arguments with spaces, and `${...-unset}` without a colon
            // prints "unset" only when the variable is absent; an empty variable would print as
            // nothing.
            testing::write_text(root / child, "#!/bin/sh\necho \"$0|$*|$PWD|${QUORVANE_SOFTWARE_PREVIEW-unset}\" >> \"" +
                                                  (home / "started").string() + "\"\n");
            // The script is started as a program, so it needs the execute bit that a plain text
            // file lacks.
            fs::permissions(root / child, fs::perms::owner_all);
        }
    }
    // The lines the children wrote, once `count` of them are there.
    std::string started(int count = 1) const
    {
        // The launcher returns without waiting for its child, so the file is polled up to 500
        // times with 10 ms pauses, about five seconds. On a timeout the text read so far is
        // returned, and the caller's comparison reports the failure.
        std::string text;
        for (int i = 0; i < 500; ++i) {
            text = fs::exists(home / "started") ? platform::read_file(home / "started") : "";
            // Counts line ends and not just the file's existence, because the shell creates the
            // file before the line is complete.
            if (std::count(text.begin(), text.end(), '\n') >= count)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return text;
    }
    // Has to be declared first: root, home and TMPDIR are all derived from it. Destruction runs in
    // reverse, so both environment guards go before the folder does.
    testing::TempDir box;
    // The space in the name makes each launch deal with a path that breaks if it is split into
    // words.
    fs::path root = box / "install dir";
    // The box itself and not the installation, so the "started" file lies outside the folder the
    // launchers work on.
    fs::path home = box.path();
    testing::ScopedEnv tmp{"TMPDIR", box.path().c_str()};
    testing::ScopedEnv preview{"QUORVANE_SOFTWARE_PREVIEW", nullptr};
};

TEST(LauncherStart, ModesStartTheirChildAndReturnAtOnce)
{
    // The two launchers treat the modes differently: Korvex turns --diagnose into the argument
    // "diagnose", while Uninstall passes --launch in each mode. --compatible shows up only as the
    // variable set to 1. The third field is empty because the working folder is the installation
    // root, which is cut out before the comparison.
    const struct {
        const char* program;
        std::vector<std::string> args;
        std::string child_line;  // what the child wrote, without the folder
    } CASES[] = {
        {"Korvex", {}, "app/KorvexRuntime|gui||unset"},
        {"Korvex", {"--diagnose"}, "app/KorvexRuntime|diagnose||unset"},
        {"Korvex", {"--compatible"}, "app/KorvexRuntime|gui||1"},
        {"Uninstall", {}, "uninstaller/KorvexUninstallWorker|--launch||unset"},
        {"Uninstall", {"--diagnose"}, "uninstaller/KorvexUninstallWorker|--launch||unset"},
        {"Uninstall", {"--compatible"}, "uninstaller/KorvexUninstallWorker|--launch||1"},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(std::string(c.program) + (c.args.empty() ? "" : " " + c.args[0]));
        // A new installation for each case, so the "started" file holds this case's line alone.
        Installation installed;
        const LaunchResult result = run(installed.root / c.program, c.args);
        EXPECT_EQ(result.status, 0) << result.output;
        std::string line = installed.started();
        // "<root>/child|args|<root>|preview": the working folder is the installation.
        const std::string root = installed.root.string();
        // Cuts out each occurrence of the root, along with a slash that follows it.
        // "<root>/app/KorvexRuntime|gui|<root>|unset" first becomes
        // "app/KorvexRuntime|gui|<root>|unset" and then "app/KorvexRuntime|gui||unset". Each pass
        // shortens the line, so the loop ends.
        for (std::size_t at; (at = line.find(root)) != std::string::npos;)
            line.erase(at, root.size() + (line.compare(at + root.size(), 1, "/") == 0 ? 1 : 0));
        EXPECT_EQ(line, c.child_line + "\n");
    }
}

TEST(LauncherStart, RefusalsAndTheirStatuses)
{
    // Bad arguments give status 2 in silence, while an incomplete installation gives 2 with a
    // message. A child that is present but cannot be run gives the system's own error number,
    // which the message repeats as 13.
    const struct {
        const char* label;
        std::vector<std::string> args;
        std::function<void(Installation&)> prepare;
        int status;
        const char* message;  // nullptr: silent
    } CASES[] = {
        {"another case", {"--Diagnose"}, {}, 2, nullptr},
        {"two modes", {"--diagnose", "--compatible"}, {}, 2, nullptr},
        {"check without folder", {"--validate-directory"}, {}, 2, nullptr},
        {"check with two folders", {"--validate-directory", "/a", "/b"}, {}, 2, nullptr},
        {"running check alone", {"--check-running"}, {}, 2, nullptr},
        {"child missing", {}, [](Installation& i) { fs::remove(i.root / "app/KorvexRuntime"); }, 2,
         "程序文件不完整，请重新安装澜绘通。\n\n错误代码：2"},
        {"child is a folder", {"--diagnose"},
         [](Installation& i) {
             // A folder under the child's name exists as a path, so a launcher that tested
             // existence alone would not refuse with status 2.
             fs::remove(i.root / "app/KorvexRuntime");
             fs::create_directories(i.root / "app/KorvexRuntime");
         },
         2, "程序文件不完整，请重新安装澜绘通。\n\n错误代码：2"},
        {"child not runnable", {},
         [](Installation& i) { fs::permissions(i.root / "app/KorvexRuntime", fs::perms::owner_read); },
         EACCES, "无法启动澜绘通，请检查安装文件和系统兼容性。\n\n错误代码：13"},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.label);
        Installation installed;
        // Rows with {} hold an empty std::function; calling one would throw
        // std::bad_function_call.
        if (c.prepare)
            c.prepare(installed);
        if (std::string(c.label) == "child not runnable" && ::geteuid() == 0)
            continue;  // root runs what it likes
        const LaunchResult result = run(installed.root / "Korvex", c.args);
        EXPECT_EQ(result.status, c.status);
        if (c.message == nullptr)
            EXPECT_EQ(result.output, "");
        else
            EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
        EXPECT_FALSE(fs::exists(installed.home / "started"));
    }

    // While an install or uninstall runs, neither launcher starts anything; the checks still answer.
    Installation installed;
    // Taken after the installation is set up, because that points TMPDIR at the box: this process
    // and the launchers it starts then look for the mutex in the same folder. The handle keeps it
    // held to the end of the test.
    const auto setup = platform::try_acquire_named_mutex("Local\\Korvex.Desktop.Setup");
    ASSERT_TRUE(setup.has_value());
    for (const char* program : {"Korvex", "Uninstall"}) {
        const LaunchResult result = run(installed.root / program, {});
        EXPECT_EQ(result.status, 170);
        EXPECT_NE(result.output.find("安装或卸载正在进行，请完成后再启动澜绘通。\n\n错误代码：170"), std::string::npos);
    }
    EXPECT_EQ(run(installed.root / "Korvex", {"--check-running", installed.root.string()}).status, 0);
    EXPECT_FALSE(fs::exists(installed.home / "started"));
}

// Where the temporary folder cannot lock at all (some NFS and FUSE mounts), the setup marker left by an earlier
// install cannot be probed: no install can raise it there either, so the program starts.
TEST(LauncherStart, StartsWhereTheTemporaryFolderCannotLock)
{
    Installation installed;
    // The returned handle is a temporary, so the mutex is released at the end of this statement,
    // before the launcher runs.
    ASSERT_TRUE(platform::try_acquire_named_mutex("Local\\Korvex.Desktop.Setup").has_value());  // left, free
    LaunchResult result;
    {
        // The dynamic loader reads LD_PRELOAD when a program starts, so the launcher is affected
        // but this running test process is not. The block ends the setting as soon as the launcher
        // has returned.
        const testing::ScopedEnv preload("LD_PRELOAD", KORVEX_FLOCK_PRELOAD);
        result = run(installed.root / "Korvex", {});
    }
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(installed.started().find("app/KorvexRuntime|gui|"), std::string::npos);
}

TEST(ValidateDirectory, StatusesOfCandidateFolders)
{
    testing::TempDir box;
    const fs::path home = box / "home";
    fs::create_directories(home / "Documents");
    const testing::ScopedEnv home_env("HOME", home.c_str());
    const testing::ScopedEnv data("XDG_DATA_HOME", (box / "data").c_str());
    testing::write_text(box / "file", "x");
    fs::create_directories(box / "real");
    fs::create_symlink(box / "real", box / "link");
    fs::create_directories(box / "holds/deep/er");
    // The link sits three levels below "holds", so the 11 expected for that folder depends on the
    // check descending into the tree.
    fs::create_symlink("/usr", box / "holds/deep/er/usr");
    // After the loop this names the innermost of 64 nested folders, while box / "deep" is still
    // the top one that gets checked.
    fs::path deep = box / "deep";
    for (int i = 0; i < 64; ++i)
        deep /= "d";
    fs::create_directories(deep);
    const std::string dir = box.path().string();
    // Exactly 239 bytes: with a dir of 20 bytes, 20 + 1 slash + 218 letters. One more letter makes
    // 240, which is refused with 10. The box path must not be longer than 238 bytes, or the
    // unsigned subtraction wraps round.
    const std::string long_239 = dir + "/" + std::string(238 - dir.size(), 'k');
    // 10 stands for a path refused for its form, length or place, 11 for one refused for what lies
    // on the disk, and 0 for an accepted one. The home, Documents and data folders are themselves
    // refused, but a new folder inside Documents is accepted.
    const struct {
        std::string folder;
        int status;
    } CASES[] = {
        {"relative/path", 10},
        {"/", 10},
        {"//", 10},
        {home.string(), 10},
        {home.string() + "/", 10},
        {(home / "Documents").string(), 10},
        {(box / "data").string(), 10},
        {"/usr", 10},
        {"/usr/share/korvex", 10},
        {"/etc/korvex", 10},
        {long_239 + "k", 10},
        {long_239, 0},
        {(home / "Documents/Korvex").string(), 0},
        {dir + "/file/inside", 11},
        {dir + "/file", 11},
        {dir + "/link/Korvex", 11},
        {dir + "/holds", 11},
        {(box / "deep").string(), 0},  // 64 levels below: still read
        {dir + "/new/parents/Korvex", 0},
        {dir + "/real", 0},
    };
    // All rows share one box, and the checks after the loop look at what the "new/parents/Korvex"
    // and "real" rows left behind.
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(run(built("Korvex"), {"--validate-directory", c.folder}).status, c.status);
    }
    // A folder the check made is gone again, its parents stay; an existing one stays, without the probe.
    EXPECT_FALSE(fs::exists(box / "new/parents/Korvex"));
    EXPECT_TRUE(fs::is_directory(box / "new/parents"));
    EXPECT_TRUE(fs::is_empty(box / "real"));
    // Adds a 65th level, one more than the depth accepted in the table, so the same top folder now
    // gives 11.
    fs::create_directories(deep / "d");
    EXPECT_EQ(run(built("Uninstall"), {"--validate-directory", (box / "deep").string()}).status, 11);

    // Root is not held back by permission bits, so status 13 can be expected only for an ordinary
    // user. The folder can be listed and entered but not written to, which rules out both using it
    // and creating "sub" in it.
    if (::geteuid() != 0) {
        fs::create_directories(box / "locked");
        fs::permissions(box / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(run(built("Korvex"), {"--validate-directory", dir + "/locked"}).status, 13);
        EXPECT_EQ(run(built("Korvex"), {"--validate-directory", dir + "/locked/sub"}).status, 13);
        fs::permissions(box / "locked", fs::perms::owner_all);
    }
}

}  // namespace
}  // namespace korvex
