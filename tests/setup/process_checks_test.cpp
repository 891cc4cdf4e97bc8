/*
 * Tests the guards of setup and uninstall: the per-root lock with its one setup mutex, the check
 * for running copies, the wait for a bootstrap process, the rehearsal before deleting, and the
 * message boxes. Real processes play the parts: shell scripts whose exit status is the verdict,
 * copies of /bin/sleep started from inside a folder, and the built Uninstall program. Refusals are
 * compared as text through user_error_of, which gives "ok" when nothing was refused. Message boxes
 * go to sinks that record the request.
 */
#include "app/setup/process_checks.h"

#include "app/setup/install_lock.h"
#include "app/setup/install_state.h"
#include "platform/child_process.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/locks.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "tests/setup/install_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace korvex::setup::process_checks_test {
namespace {
namespace fs = std::filesystem;
using testing::user_error_of;

// Looks beside the running test binary, so the named program must have been built into that same
// folder.
fs::path built(const char* program)
{
    return platform::program_path().parent_path() / program;
}

// The first line and the owner's execute bit let the file be started directly, like a compiled
// program. Unless the body calls exit, its last command sets the exit status.
void write_script(const fs::path& path, const std::string& body)
{
    fs::create_directories(path.parent_path());
    testing::write_text(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
}

TEST(UseLockExclusive, RaisesTheSetupMutexAndMeetsOtherHolders)
{
    testing::IsolatedUser user;
    const fs::path root = user.dir / "install";
    {
        const InstallLock shared = use_lock(root);
        EXPECT_EQ(user_error_of([&] { use_lock(root, true); }), LOCK_IN_USE);
        // The refused entry let the setup mutex go again.
        EXPECT_FALSE(platform::named_mutex_exists(SETUP_MUTEX));
    }
    {
        const InstallLock exclusive = use_lock(root, true);
        EXPECT_TRUE(platform::named_mutex_exists(SETUP_MUTEX));
        // The mutex is held here too, yet a shared entry reports LOCK_IN_USE and not SETUP_BUSY:
        // it is this root's lock that stops it.
        EXPECT_EQ(user_error_of([&] { use_lock(root); }), LOCK_IN_USE);
        // Another root meets the one setup mutex before its lock file is touched.
        EXPECT_EQ(user_error_of([&] { use_lock(user.dir / "other", true); }), SETUP_BUSY);
        EXPECT_FALSE(fs::exists(lock_folder() / lock_name(user.dir / "other")));
    }
    EXPECT_FALSE(platform::named_mutex_exists(SETUP_MUTEX));
    // The lock returned here is dropped at the end of the statement. Getting it at all shows that
    // the block above released both the mutex and the root's lock.
    EXPECT_NO_THROW(use_lock(root, true));
}

TEST(AssertNotRunning, VerdictOfTheCheckProgram)
{
    testing::TempDir tmp;
    // Status 0 passes and 1 means a copy runs. The last script kills its own shell, so there is no
    // exit status to read; that counts as unreadable, like status 2, and never as a pass.
    const struct {
        const char* body;
        std::string message;
    } CASES[] = {{"exit 0", "ok"}, {"exit 1", COPY_RUNNING}, {"exit 2", PROCESS_STATE_UNREADABLE},
                 {"kill -9 $$", PROCESS_STATE_UNREADABLE}};
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.body);
        write_script(tmp / "Uninstall", c.body);
        EXPECT_EQ(user_error_of([&] { assert_not_running(tmp.path()); }), c.message);
    }
    // The check program gets the folder and this process's id.
    write_script(tmp / "checker", "[ \"$1 $2 $3\" = \"--check-running " + tmp.path().string() + " " +
                                      std::to_string(getpid()) + "\" ] || exit 7");
    // The script exits with 7 unless its three arguments match, so no error here proves their
    // order as well as their values. It also shows that a program given explicitly is used in
    // place of the folder's Uninstall.
    EXPECT_NO_THROW(assert_not_running(tmp.path(), tmp / "checker"));
    // Without a check program there is no verdict at all, and that ends in an exception of its own
    // type, not in a pass.
    EXPECT_THROW(assert_not_running(tmp / "nothing"), MissingFile);
}

// A copy of a harmless program running from inside an installation, as the program would.
struct RunningCopy {
    // Returns once /proc names the image as the child's executable, so a check made right
    // afterwards can find it. Before that the link still leads to the test program, and the copy
    // would be missed.
    explicit RunningCopy(const fs::path& image)
    {
        fs::create_directories(image.parent_path());
        fs::copy_file("/bin/sleep", image);
        process.emplace(std::vector<std::string>{image.string(), "30"}, null.get());
        // 200 tries with pauses of 10 ms make about two seconds at most; after that the
        // constructor goes on without reporting an error.
        for (int i = 0; i < 200 && fs::read_symlink("/proc/" + std::to_string(process->pid()) + "/exe") != image; ++i)
            usleep(10'000);  // until the child runs the image, not the test program any more
    }
    // Declared before the process because members are initialised in this order and destroyed in
    // reverse: the descriptor is open when the child starts and is closed only after the process
    // object is gone.
    platform::Descriptor null{::open("/dev/null", O_WRONLY | O_CLOEXEC)};
    std::optional<platform::ChildProcess> process;
};

TEST(CheckRunning, LauncherFindsCopiesOfTheInstallation)
{
    testing::TempDir tmp;
    const fs::path root = tmp / "root";
    fs::create_directories(root);
    // The real check program is used here, and assert_not_running starts it from the folder it is
    // asked about, so it has to be inside the root.
    fs::copy_file(built("Uninstall"), root / "Uninstall");
    EXPECT_NO_THROW(assert_not_running(root));
    {
        // A sibling whose name merely begins with the root's does not count.
        const RunningCopy sibling(tmp / "root2" / "app" / "KorvexRuntime");
        EXPECT_NO_THROW(assert_not_running(root));
    }
    {
        const RunningCopy unlisted(root / "tools" / "helper");
        const RunningCopy named_unins(root / "app" / "uninstall-helper");
        // Running from inside the root is not enough to count. Neither "helper" nor
        // "uninstall-helper" is taken for a copy of the program, although both images lie below
        // the root.
        EXPECT_NO_THROW(assert_not_running(root));
    }
    const RunningCopy runtime(root / "app" / "KorvexRuntime");
    EXPECT_EQ(user_error_of([&] { assert_not_running(root); }), COPY_RUNNING);
    // The same folder spelled with "..": a plain text comparison with the image's path would find
    // no match and let the running copy through.
    EXPECT_EQ(user_error_of([&] { assert_not_running(root / "app" / ".."); }), COPY_RUNNING);

    // The process named by its id is passed over; a bad argument list is refused with 2.
    platform::Descriptor null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    // Runs the root's own Uninstall with the given arguments and returns its raw exit status,
    // which assert_not_running would turn into a message.
    const auto status = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv{(root / "Uninstall").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        platform::ChildProcess check(argv, null.get());
        check.wait_for(60);
        return check.exit_status();
    };
    // The runtime is the one copy that counts, so passing over its id leaves nothing to report.
    EXPECT_EQ(status({"--check-running", root.string(), std::to_string(runtime.process->pid())}), 0);
    // Text that is no process id excludes nobody: the runtime is still found, and the status is 1,
    // not the 2 of a bad argument list.
    EXPECT_EQ(status({"--check-running", root.string(), "junk"}), 1);
    EXPECT_EQ(status({"--check-running"}), 2);
    EXPECT_EQ(status({"--Check-Running", root.string()}), 2);
}

TEST(WaitBootstrap, EndedGoneOrStillRunning)
{
    // An id of 0 means that there is no process to wait for.
    EXPECT_NO_THROW(wait_bootstrap(0));
    platform::Descriptor null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    platform::ChildProcess quick({"/bin/sleep", "0.2"}, null.get());
    EXPECT_NO_THROW(wait_bootstrap(quick.pid(), 10));
    platform::ChildProcess slow({"/bin/sleep", "30"}, null.get());
    // The child sleeps far longer than the limit of 0.2, so the wait has to give up with an error
    // instead of blocking until the child ends.
    EXPECT_EQ(user_error_of([&] { wait_bootstrap(slow.pid(), 0.2); }), BOOTSTRAP_RUNNING);
}

TEST(PreflightDelete, ReportsBeforeEachAndStopsAtTheFirstRefusal)
{
    testing::TempDir tmp;
    for (const char* name : {"a", "b", "c"})
        testing::write_text(tmp / name, name);
    std::vector<std::string> reports;
    const Progress record = [&](int n, int total, const std::string& text) {
        reports.push_back(std::to_string(n) + "," + std::to_string(total) + "," + text);
    };
    preflight_delete({tmp / "a", tmp / "b", tmp / "c"}, record);
    // The number counts the files already done, the text the one in hand: the first of three is
    // reported as 0 with "1 / 3", the last as 2 with "3 / 3".
    EXPECT_EQ(reports, (std::vector<std::string>{"0,3,1 / 3", "1,3,2 / 3", "2,3,3 / 3"}));
    // The three results add up as 0 or 1 each, so 3 means that the rehearsal deleted nothing.
    EXPECT_EQ(fs::exists(tmp / "a") + fs::exists(tmp / "b") + fs::exists(tmp / "c"), 3);

    reports.clear();
    preflight_delete({}, record);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(user_error_of([&] { preflight_delete({tmp / "a", tmp / "gone", tmp / "c"}, record); }),
              "文件正在使用或无法删除：" + (tmp / "gone").string() + "。请关闭本版本软件后重试。");
    // One report for "a" and one for "gone", made before its refusal; "c" is never reached.
    EXPECT_EQ(reports.size(), 2u);
}

TEST(Message, DefaultTitleAndTheAnswer)
{
    std::vector<platform::MessageBoxRequest> shown;
    // The sinks stand in for real windows, which would wait for a user. Both capture the local
    // vector by reference, so the previous ones are put back before the test ends.
    const auto previous_box = platform::set_message_box_sink([&](const auto& r) { shown.push_back(r); });
    const auto previous_question = platform::set_question_sink([&](const auto& r) {
        shown.push_back(r);
        return r.text == "yes?";
    });
    // A plain message asks nothing and returns true; with BoxKind::Confirm the result is the
    // answer of the question sink.
    EXPECT_TRUE(message("done"));
    EXPECT_TRUE(message("yes?", "卸载", BoxKind::Confirm));
    EXPECT_FALSE(message("no?", "卸载", BoxKind::Confirm));
    platform::set_message_box_sink(previous_box);
    platform::set_question_sink(previous_question);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].title, "澜绘通-外观专利申请助手 2.1 正式版");
    EXPECT_EQ(shown[1].title, "卸载");
}

}  // namespace
}  // namespace korvex::setup::process_checks_test
