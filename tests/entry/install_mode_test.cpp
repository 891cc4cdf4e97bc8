/*
 * Drives the install command from the command line's values to what it leaves on disk: files,
 * desktop entries, the registration, the report and the details log. Most tests go through
 * InstallRun, which calls run_install_mode inside the test process on a small made-up package; two
 * start the built runtime as a child, one of them with a package of the built programs. Results
 * are read in two ways: an exit status of 0 or 1, and a report that holds a byte order mark alone
 * on success or the mark and a reason otherwise. An isolated user's folders stand in for the real
 * ones throughout.
 */
#include "app/entry/install_mode.h"

#include "app/entry/native_entry.h"
#include "app/model/ids.h"
#include "app/setup/install_files.h"
#include "app/setup/install_state.h"
#include "app/setup/deletion_run.h"
#include "app/setup/install_transaction.h"
#include "app/setup/uninstall_entry.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/setup/install_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <future>

namespace korvex::entry {
namespace {
namespace fs = std::filesystem;
using model::Json;
using testing::user_error_of;

// The UTF-8 byte order mark. The report starts with it even when there is nothing to say, so an
// "empty" report is these three bytes.
constexpr const char* BOM = "\xEF\xBB\xBF";

fs::path built(const char* name)
{
    return platform::program_path().parent_path() / name;
}

// A user, a package and the paths of one install, ready to be run more than once. The member order
// matters: user comes first because the paths after it are built from user.dir, and being first it
// is also destroyed last.
struct InstallRun {
    testing::IsolatedUser user;
    fs::path package = user.dir / "package";
    fs::path target = user.dir / "Korvex";
    fs::path report = user.dir / "wizard" / "report.txt";
    InstallRun(Json doc = nullptr)
    {
        fs::create_directories(report.parent_path());
        testing::write_package(package, testing::package_files(), std::move(doc));
    }
    // Returns the exit status. It is 1 for a refusal and also for an install whose files are in
    // place but whose entries are partly missing, so tests tell these apart by the report and the
    // disk.
    int run(const std::string& target_text, bool isolated = false, bool no_desktop = false) const
    {
        CommandLine command;
        command.mode = "install";
        command.target = target_text;
        command.report = report.string();
        command.isolated_test = isolated;
        command.no_desktop = no_desktop;
        return run_install_mode(command, package);
    }
    std::string report_text() const { return platform::read_file(report); }
    fs::path details() const { return report.parent_path() / DETAILS_LOG; }
};

TEST(InstallMode, IsolatedTargetsMustBeEmptyFoldersInTheTemporaryFolder)
{
    testing::IsolatedUser user;  // TMPDIR is user.dir/tmp
    const fs::path temp = user.dir / "tmp";
    fs::create_directories(temp / "full");
    testing::write_text(temp / "full/entry", "x");
    testing::write_text(temp / "file", "x");
    fs::create_directories(temp / "real");
    fs::create_symlink(temp / "real", temp / "link");
    // result holds either the accepted path or the refusal's text, so one comparison serves both
    // outcomes. The trailing space of the first row is trimmed. "link/../x" is refused although it
    // reads as a plain "x" once shortened, so links count before ".." is resolved. "sub/.." is the
    // temporary folder itself, which is not allowed either: the target must lie below it.
    const struct {
        std::string target;
        std::string result;
    } CASES[] = {
        {(temp / "new").string() + " ", (temp / "new").string()},
        {(temp / "real").string(), (temp / "real").string()},
        {"relative/dir", ISOLATED_NOT_ABSOLUTE},
        {(temp / "%TMP%").string(), ISOLATED_NOT_ABSOLUTE},
        {"~/x", ISOLATED_NOT_ABSOLUTE},
        {(temp / "$HOME").string(), ISOLATED_NOT_ABSOLUTE},
        {(temp / "link/x").string(), ISOLATED_LINKED},
        {(temp / "link/../x").string(), ISOLATED_LINKED},
        {temp.string(), ISOLATED_OUTSIDE_TEMP},
        {(user.dir / "elsewhere").string(), ISOLATED_OUTSIDE_TEMP},
        {(temp / "sub/..").string(), ISOLATED_OUTSIDE_TEMP},
        {(temp / "file").string(), ISOLATED_NOT_EMPTY},
        {(temp / "full").string(), ISOLATED_NOT_EMPTY},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.target);
        std::string result;
        try {
            result = validate_isolated_target(c.target).string();
        } catch (const UserError& error) {
            result = error.what();
        }
        EXPECT_EQ(result, c.result);
    }
}

TEST(InstallMode, IsolatedInstallWritesFilesOnlyAndAnEmptyReport)
{
    InstallRun run;
    const fs::path target = run.user.dir / "tmp" / "check";
    // The target lies below the isolated TMPDIR and does not exist yet, which the isolated rules
    // accept.
    EXPECT_EQ(run.run(target.string(), true), 0);
    EXPECT_EQ(run.report_text(), BOM);
    EXPECT_FALSE(fs::exists(run.details()));
    // Loading throws when there is no valid installation, so this shows that the files and their
    // state were written.
    EXPECT_NO_THROW(setup::load_installation(target));
    // An isolated install leaves the user's desktop alone: no menu folder and no uninstall entry.
    EXPECT_FALSE(fs::exists(run.user.dir / "data/applications"));
    EXPECT_FALSE(fs::exists(setup::uninstall_entry_path()));
}

TEST(InstallMode, FailuresGoIntoTheReportAndTheDetailsLog)
{
    Json doc = testing::manifest_for(testing::package_files());
    doc["distribution_channel"] = "candidate";  // always isolated, whatever the command line says
    InstallRun run(doc);
    // The isolated flag is off here; the manifest's channel alone brings in the isolated rules,
    // and user.dir/Korvex lies outside user.dir/tmp.
    EXPECT_EQ(run.run(run.target.string()), 1);
    EXPECT_EQ(run.report_text(), std::string(BOM) + ISOLATED_OUTSIDE_TEMP);
    const std::string details = platform::read_file(run.details());
    // The log adds the error's type to the message the report carries and ends the line with CR
    // LF.
    EXPECT_NE(details.find(std::string("korvex::UserError: ") + ISOLATED_OUTSIDE_TEMP + "\r\n"), std::string::npos)
        << details;
    EXPECT_FALSE(fs::exists(run.target));

    // A later success empties the report and leaves the old details.
    EXPECT_EQ(run.run((run.user.dir / "tmp/check").string()), 0);
    EXPECT_EQ(run.report_text(), BOM);
    // Compared with the text read after the failure, so the successful run may neither clear the
    // log nor add to it.
    EXPECT_EQ(platform::read_file(run.details()), details);
}

// A folder that is no package (the runtime started from a build folder) says what installing needs; a manifest
// that is a FIFO is refused at once instead of waiting for a writer. Nothing is installed either way.
TEST(InstallMode, WithoutAManifestFileTheFolderIsNoPackage)
{
    InstallRun run;
    fs::remove(run.package / setup::MANIFEST);
    EXPECT_EQ(run.run(run.target.string()), 1);
    EXPECT_EQ(run.report_text(), std::string(BOM) + NOT_A_PACKAGE + run.package.string());

    // Opening a FIFO for reading normally blocks until a writer opens it, so an install that
    // opened the manifest without looking at its type would hang here.
    ASSERT_EQ(::mkfifo((run.package / setup::MANIFEST).c_str(), 0600), 0);
    // Runs on its own thread so that the test can stop waiting. The lambda uses run by reference;
    // status is declared later and so is destroyed first, and its destructor waits for the thread.
    auto status = std::async(std::launch::async, [&run] { return run.run(run.target.string()); });
    if (status.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Opening for writing with O_NONBLOCK succeeds only while a reader has the FIFO open or is
        // waiting to; otherwise it fails at once instead of blocking the test as well.
        const int writer = ::open((run.package / setup::MANIFEST).c_str(), O_WRONLY | O_NONBLOCK);  // let it go
        status.wait();
        ::close(writer);
        FAIL() << "the install waited on the FIFO";
    }
    EXPECT_EQ(status.get(), 1);
    EXPECT_EQ(run.report_text(), std::string(BOM) + "记录不是普通文件：" + (run.package / setup::MANIFEST).string());
    EXPECT_FALSE(fs::exists(run.target));
}

// Run by hand from the build's folder, which is no package: the terminal shows the reason the report holds.
TEST(InstallMode, ARefusalRunFromATerminalSaysWhyThere)
{
    testing::IsolatedUser user;
    const fs::path report = user.dir / "report.txt";
    const fs::path log = user.dir / "out";
    platform::Descriptor out(::open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    platform::ChildProcess install({built("KorvexRuntime").string(), "install", "--target",
                                    (user.dir / "Korvex").string(), "--report", report.string()},
                                   out.get(), "/", {"DISPLAY", "WAYLAND_DISPLAY"});
    ASSERT_TRUE(install.wait_for(120));
    EXPECT_EQ(install.exit_status(), 1);
    // The mark belongs to the file only. It is cut off here because the terminal is expected to
    // show the bare reason and a newline.
    const std::string reason = platform::read_file(report).substr(std::string(BOM).size());
    ASSERT_EQ(reason.rfind(NOT_A_PACKAGE, 0), 0u) << reason;
    EXPECT_EQ(platform::read_file(log), reason + "\n");
    EXPECT_FALSE(fs::exists(user.dir / "Korvex"));
}

TEST(InstallMode, InstallsRecordsEntriesAndReportsMissingOnes)
{
    InstallRun run;
    // The menu folder cannot be made: four entries fail, the desktop one is made and recorded.
    testing::write_text(run.user.dir / "data/applications", "in the way");
    // Missing entries make the status 1 but do not undo the install: the checks below still find
    // the installation, its one recorded entry and the registered root.
    EXPECT_EQ(run.run(run.target.string()), 1);
    const std::string report = run.report_text();
    EXPECT_TRUE(report.starts_with(std::string(BOM) + ENTRIES_MISSING)) << report;
    // The report must stay a single line, with the failures joined by a separator instead of line
    // breaks.
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 0);
    std::size_t separators = 0;
    // Moving on by one byte is enough although the separator is three bytes long in UTF-8, since a
    // match cannot begin inside a character. Four failed entries have three separators between
    // them.
    for (std::size_t at = 0; (at = report.find("；", at)) != std::string::npos; at += 1)
        ++separators;
    EXPECT_EQ(separators, 3u);
    const setup::Installation installed = setup::load_installation(run.target);
    // Only entries that were really made are recorded. The ASSERT guards the index into the list
    // below.
    ASSERT_EQ(installed.state.at("shortcuts").size(), 1u);
    EXPECT_EQ(installed.state.at("shortcuts")[0].at("path"),
              (run.user.dir / "Desktop" / (std::string(setup::NAME) + ".desktop")).string());
    EXPECT_EQ(setup::registered_root(), run.target);

    // Repaired: the menu folder is free again, no desktop entry wanted.
    fs::remove(run.user.dir / "data/applications");
    // The last argument declines a desktop entry, but the one already recorded is kept: four new
    // menu entries and that one make the five counted below.
    EXPECT_EQ(run.run(run.target.string(), false, true), 0);
    EXPECT_EQ(run.report_text(), BOM);
    EXPECT_EQ(setup::load_installation(run.target).state.at("shortcuts").size(), 5u);  // the desktop one kept

    // The registered folder typed the way users type it.
    {
        // With HOME set to user.dir, " ~/Korvex " means run.target once trimmed and expanded. A
        // normal install accepts the tilde that an isolated one refuses.
        const testing::ScopedEnv home("HOME", run.user.dir.path().c_str());
        EXPECT_EQ(run.run(" ~/Korvex "), 0) << run.report_text();
    }

    // Registered here: another folder is refused before anything is written.
    const fs::path other = run.user.dir / "Other";
    EXPECT_EQ(run.run(other.string()), 1);
    EXPECT_NE(run.report_text().find("请使用现有安装目录覆盖升级："), std::string::npos) << run.report_text();
    // The refusal must come before the folder is created, or a rejected attempt would leave an
    // empty one behind.
    EXPECT_FALSE(fs::exists(other));
}

// The entry folders the install had to make go with the uninstall when empty; the user's things keep them.
TEST(InstallMode, TheUninstallRemovesTheEntryFoldersTheInstallMade)
{
    for (const bool filled : {false, true}) {
        SCOPED_TRACE(filled);
        // Made anew in each round, so the second starts without the first one's folders,
        // registration or state.
        InstallRun run;
        const fs::path desktop = run.user.dir / "Desktop";
        const fs::path menu = run.user.dir / "data/applications";
        // Takes away the user's desktop folder so that the install has to make it and thereby
        // becomes answerable for it.
        fs::remove(desktop);
        fs::create_directories(run.user.dir / "Documents");  // there before: never the install's
        EXPECT_EQ(run.run(run.target.string()), 0) << run.report_text();
        // The second run finds the folders already there. If it recorded them as the user's own,
        // the uninstall would leave them behind.
        EXPECT_EQ(run.run(run.target.string()), 0) << run.report_text();  // a repair keeps what the first made
        if (filled)
            testing::write_text(desktop / "todo.txt", "mine");
        EXPECT_TRUE(setup::run_deletion(run.target).ok);
        EXPECT_FALSE(fs::exists(run.target));
        EXPECT_FALSE(fs::exists(menu));
        EXPECT_EQ(fs::exists(desktop), filled);
        EXPECT_TRUE(fs::exists(run.user.dir / "data"));
        EXPECT_TRUE(fs::exists(run.user.dir / "Documents"));
    }
}

// The built programs as a package: the wizard runs its runtime, which installs it with the real launcher's
// running-copy check; the installed launcher then answers its checks.
TEST(InstallMode, TheBuiltRuntimeInstallsTheBuiltPrograms)
{
    testing::IsolatedUser user;
    const fs::path package = user.dir / "package";
    testing::InstallFiles files;
    // Path in the package first, file name in the build folder second. The build keeps the
    // programs side by side, while the package spreads them over its root, app and uninstaller.
    const std::pair<const char*, const char*> PROGRAMS[] = {
        {"Korvex", "Korvex"},
        {"Uninstall", "Uninstall"},
        {"app/KorvexRuntime", "KorvexRuntime"},
        {"uninstaller/KorvexUninstallWorker", "KorvexUninstallWorker"},
        {"app/_korvex_render_native.so", "_korvex_render_native.so"}};
    for (const auto& [name, program] : PROGRAMS)
        files.emplace_back(name, platform::read_file(built(program)));
    testing::write_package(package, files);
    // A space, Chinese characters and a parent folder that does not exist yet, so that quoting,
    // encoding and folder creation are exercised together.
    const fs::path target = user.dir / "我的 软件" / "Korvex";
    const fs::path report = user.dir / "report.txt";

    const fs::path log = user.dir / "out";
    platform::Descriptor out(::open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    // The packaged copy of the runtime is started, not the one in the build folder. No argument
    // names the package, so the runtime has to find it by itself.
    platform::ChildProcess install({(package / "app/KorvexRuntime").string(), "install", "--target", target.string(),
                                    "--report", report.string()},
                                   out.get(), "/", {"DISPLAY", "WAYLAND_DISPLAY"});
    ASSERT_TRUE(install.wait_for(120));
    // On failure both the child's output and the report are printed, since either may hold the
    // reason.
    EXPECT_EQ(install.exit_status(), 0) << platform::read_file(log) << platform::read_file(report);
    EXPECT_EQ(platform::read_file(report), BOM);
    const setup::Installation installed = setup::load_installation(target);
    EXPECT_EQ(installed.state.at("shortcuts").size(), 5u);
    EXPECT_EQ(setup::registered_root(), target);
    // Compares the whole contents, so a shortened or altered copy fails.
    EXPECT_EQ(platform::read_file(target / "app/KorvexRuntime"), platform::read_file(built("KorvexRuntime")));

    // Starts the launcher from its final place, which also shows that the installed copy can be
    // executed from a path with a space and Chinese characters.
    platform::ChildProcess check({(target / "Korvex").string(), "--check-running", target.string()}, out.get());
    ASSERT_TRUE(check.wait_for(60));
    EXPECT_EQ(check.exit_status(), 0);
}

}  // namespace
}  // namespace korvex::entry
