/*
 * Runs the uninstall worker on the built programs, in process through worker_main and then as real
 * child processes. BuiltInstallation lays down an installation, and testing::Staged supplies a
 * staging folder for it plus the steps that single tests replace to force a failure or redirect
 * the cache. testing::Boxes answers the question and records the boxes shown, so a test compares
 * the exit code, the texts and what is left on disk. Staged is given the installed root, so the
 * installation has to be complete before it is made. The child processes run offscreen where
 * nobody can answer, so a started uninstall ends declined there.
 */
#include "app/setup/worker_run.h"

#include "app/setup/install_files.h"
#include "app/setup/install_lock.h"
#include "app/setup/install_state.h"
#include "app/setup/process_checks.h"
#include "app/setup/shortcut_records.h"
#include "app/setup/uninstall_entry.h"
#include "app/setup/uninstall_start.h"
#include "app/setup/worker_cleanup.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "tests/setup/cache_test_support.h"
#include "tests/setup/install_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

namespace korvex::setup::worker_run_test {
namespace {
namespace fs = std::filesystem;

// The built programs are looked up beside the running test program, so the build has to put them
// all into one folder.
fs::path built(const char* program)
{
    return platform::program_path().parent_path() / program;
}

// The built launcher and worker installed into a temporary folder the way the install lays them out, with the
// uninstall entry, a desktop shortcut and a project the user saved inside the installation.
struct BuiltInstallation {
    // Declared first because root, and through it user_file, is computed from user.dir in
    // declaration order. Members are destroyed in reverse, so user also outlives everything built
    // on its folder.
    testing::IsolatedUser user;
    fs::path root = user.dir / "Korvex";
    fs::path user_file = root / "app" / "my-project.orv";
    fs::path shortcut;
    // Doubles as the list that present() checks, so it has to stay in step with what install_fake
    // is given.
    testing::InstallFiles files = testing::standard_files();
    BuiltInstallation()
    {
        // The real program bytes have to be in the list before install_fake receives it; the other
        // entries keep the contents standard_files gave them.
        for (auto& [name, content] : files) {
            if (name == UNINSTALL_LAUNCHER_FILE)
                content = platform::read_file(built("Uninstall"));
            if (name == WORKER_FILE)
                content = platform::read_file(built("KorvexUninstallWorker"));
        }
        testing::install_fake(root, files);
        // The child-process tests execute these files from the installation, which needs the
        // owner's execute bit. fs::permissions replaces the mode by default, so group and others
        // end up with no access.
        for (const char* program : {UNINSTALL_LAUNCHER_FILE, WORKER_FILE})
            fs::permissions(root / program, fs::perms::owner_all);
        shortcut = platform::desktop_folder() / "澜绘通-外观专利申请助手.desktop";
        testing::write_text(shortcut, "[Desktop Entry]\n");
        // register_uninstall takes the state that record_shortcuts returns, so the shortcut is
        // recorded first and the result is passed on. The shortcut file itself already exists by
        // then.
        const model::Json state = record_shortcuts(root, {{true, shortcut, ""}});
        register_uninstall(root, state, load_manifest(root));
        // Written after the installation and missing from files, so the uninstall has to treat it
        // as the user's own and present() does not count it.
        testing::write_text(user_file, "mine");
    }
    // Counts the listed files still on disk: 0 after a complete uninstall, files.size() when
    // nothing was touched. Comparing with both ends also catches a partial removal.
    std::size_t present() const
    {
        return std::size_t(std::count_if(files.begin(), files.end(),
                                         [&](const auto& file) { return fs::exists(root / file.first); }));
    }
};

TEST(WorkerMain, UninstallsTheBuiltProgram)
{
    BuiltInstallation installed;
    testing::Staged staged(installed.root);
    // The argument is the answer to the question. With yes, the first box recorded is the
    // confirmation and the second the outcome, which is why two are expected below.
    testing::Boxes boxes(true);
    EXPECT_EQ(worker_main(staged.folder, staged.steps), 0);

    EXPECT_EQ(installed.present(), 0u);
    EXPECT_FALSE(fs::exists(installed.root / STATE));
    EXPECT_FALSE(fs::exists(installed.shortcut));
    EXPECT_FALSE(fs::exists(uninstall_entry_path()));
    EXPECT_EQ(platform::read_file(installed.user_file), "mine");
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[0].title, "卸载 澜绘通-外观专利申请助手 2.1 正式版");
    EXPECT_NE(boxes.shown[0].text.find("安装位置：" + installed.root.string()), std::string::npos);
    EXPECT_EQ(boxes.shown[1].title, DONE_TITLE);
    // The user's file keeps the root from being removed, so the text names the folder first and
    // then the file by its path relative to it.
    EXPECT_EQ(boxes.shown[1].text, "2.1 正式版 已卸载。\n\n保留的个人资料或改动文件位于：\n" + installed.root.string() +
                                       "\n你放入的文件（非安装文件，未删除）：app/my-project.orv");
    const model::Json log = read_json_object(uninstall_log_path());
    EXPECT_EQ(log["ok"], true);
    EXPECT_EQ(uninstall_log_path().filename(), "Orvelline-2.1 正式版-uninstall-log.json");
    // The staging folder is handed to the cleanup step exactly once and no other path is.
    EXPECT_EQ(staged.cleanups, std::vector<fs::path>{staged.folder});
    EXPECT_NO_THROW(use_lock(installed.root, true));  // released
}

// The last box names what really stayed in the install folder, and why; the program's own cache is no such thing.
TEST(WorkerMain, TheLastBoxNamesOnlyWhatStayed)
{
    const std::string done = "2.1 正式版 已卸载。";
    // An empty kept means that the text has no section about kept files. The folder itself must
    // then be gone, except in the busy case, which is checked separately.
    const struct {
        const char* what;
        bool user_file;
        bool changed_file;
        bool cache_busy;
        int more_files;
        std::string kept;  // after the folder's path
    } CASES[] = {
        {"only the cache", false, false, false, 0, ""},
        {"a changed file", false, true, false, 0, "\n改动过的软件文件（与安装时不同，未删除）：app/assets/logo.png"},
        {"the user's files", true, false, false, 3,  // and an empty folder of theirs
         "\n你放入的文件（非安装文件，未删除）：app/my-project.orv、empty、notes/1.txt 等 5 项"},
        {"a busy cache", false, false, true, 0, ""},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.what);
        BuiltInstallation installed;
        // The fixture has already written the user's file, so a case without one has to take it
        // away before the worker runs.
        if (!c.user_file)
            fs::remove(installed.user_file);
        if (c.more_files > 0) {
            fs::create_directories(installed.root / "notes");
            fs::create_directories(installed.root / "empty");
        }
        for (int i = 1; i <= c.more_files; ++i)
            testing::write_text(installed.root / "notes" / (std::to_string(i) + ".txt"), "mine");
        // Editing after the installation makes the content differ from what was installed, and
        // that difference is what keeps the file.
        if (c.changed_file)
            testing::write_text(installed.root / "app/assets/logo.png", "edited");
        // The program has loaded a model: its cache in the install folder, located in settings of the test's own.
        const auto settings = std::make_shared<TestStore>(installed.user.dir / "settings.ini");
        const fs::path user_data = installed.user.dir / "user-data";
        fs::path models;
        {
            // The lock must be released at the end of this block, or every case would find the
            // cache busy. The folder is copied to models so that the busy case can lock the same
            // one again.
            const CacheManager::Access access = CacheManager(settings, installed.root, user_data).access();
            const CacheLock lock(access.folder);
            make_entry(access.folder, 'a');
            models = access.folder;
        }
        testing::Staged staged(installed.root);
        // The step runs with the same settings and user data folder as the manager that made the
        // entry, so it looks for the cache where the entry was really put.
        staged.steps.deletion.remove_cache = [&](const fs::path& root) {
            return CacheManager(settings, root, user_data).remove_install_cache();
        };
        // Empty unless the case wants a busy cache. Living outside the if keeps the lock held
        // while worker_main runs.
        std::optional<CacheLock> busy;
        if (c.cache_busy)
            busy.emplace(models);
        testing::Boxes boxes(true);
        EXPECT_EQ(worker_main(staged.folder, staged.steps), 0);
        ASSERT_EQ(boxes.shown.size(), 2u);
        const std::string& text = boxes.shown[1].text;
        // Tested before kept.empty(), because the busy case has an empty kept too and would
        // otherwise be expected to leave no folder.
        if (c.cache_busy) {
            EXPECT_EQ(text, done + "\n\n模型缓存未删除（正被其他窗口或程序使用），位于：\n" +
                                (installed.root / "Cache").string());
        } else if (c.kept.empty()) {
            EXPECT_EQ(text, done);
            EXPECT_FALSE(fs::exists(installed.root));
        } else {
            EXPECT_EQ(text, done + "\n\n保留的个人资料或改动文件位于：\n" + installed.root.string() + c.kept);
            EXPECT_FALSE(fs::exists(installed.root / "Cache"));
        }
    }
}

TEST(WorkerMain, DeclinedChangesNothing)
{
    BuiltInstallation installed;
    testing::Staged staged(installed.root);
    testing::Boxes boxes(false);
    // Declining counts as a normal end: exit code 0, no second box and no log.
    EXPECT_EQ(worker_main(staged.folder, staged.steps), 0);
    EXPECT_EQ(installed.present(), installed.files.size());
    EXPECT_EQ(boxes.shown.size(), 1u);
    EXPECT_FALSE(fs::exists(uninstall_log_path()));
    EXPECT_EQ(staged.cleanups.size(), 1u);  // the folder still goes
}

TEST(WorkerMain, RefusalsAreShownAndTouchNothing)
{
    BuiltInstallation installed;
    {
        // Reinstalled after staging: a new token.
        testing::Staged staged(installed.root);
        // The state is changed after staging, so the staged copy was made for another token. The
        // old state is kept and written back because the blocks below use the same installation.
        model::Json state = read_json_object(installed.root / STATE);
        const model::Json before = state;
        state["token"] = std::string(32, 'f');
        atomic_json(installed.root / STATE, state);
        testing::Boxes boxes(true);
        EXPECT_EQ(worker_main(staged.folder, staged.steps), 1);
        // The token is compared before the user is asked, so the refusal is the single box; the
        // staging folder is still handed to cleanup.
        EXPECT_EQ(boxes.questions, 0);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].title, FAILED_TITLE);
        EXPECT_EQ(boxes.shown[0].text, TOKEN_CHANGED);
        EXPECT_EQ(staged.cleanups.size(), 1u);
        atomic_json(installed.root / STATE, before);
    }
    {
        // A copy of the program still runs from the installation.
        testing::Staged staged(installed.root);
        // The copied program makes the process's executable lie inside the installation. It sleeps
        // for 30 seconds, long enough to be running while the worker looks.
        fs::copy_file("/bin/sleep", installed.root / "app" / "KorvexViewer");
        const platform::Descriptor null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        platform::ChildProcess running({(installed.root / "app" / "KorvexViewer").string(), "30"}, null.get());
        // Gives the child time to replace itself with the copied program; before that its
        // executable is not yet the one in the installation.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        testing::Boxes boxes(true);
        EXPECT_EQ(worker_main(staged.folder, staged.steps), 1);
        // This refusal comes after the question was answered, so it is the second box, unlike the
        // token refusal above.
        ASSERT_EQ(boxes.shown.size(), 2u);
        EXPECT_EQ(boxes.shown[1].text, COPY_RUNNING);
    }
    {
        // Not in a staging folder: nothing is scheduled for removal there.
        testing::Staged staged(installed.root);
        // The copy has the same contents as the staging folder, so its location is all that can
        // cause the refusal. An empty cleanups list shows that a folder from elsewhere is not
        // given up for deletion.
        const fs::path elsewhere = installed.user.dir / "copied";
        fs::copy(staged.folder, elsewhere, fs::copy_options::recursive);
        testing::Boxes boxes(true);
        EXPECT_EQ(worker_main(elsewhere, staged.steps), 1);
        EXPECT_EQ(boxes.shown.at(0).text, NOT_STAGED);
        EXPECT_TRUE(staged.cleanups.empty());
    }
    EXPECT_EQ(installed.present(), installed.files.size());
}

TEST(WorkerMain, AnUnfinishedUninstallNamesItsFirstThreeErrorsAndTheLog)
{
    BuiltInstallation installed;
    testing::Staged staged(installed.root);
    // Two steps fail independently, and both errors must arrive in the box and the log: a failed
    // shortcut cleanup does not stop the attempt to register again. The second message gets a
    // prefix asking for a repair, the first is shown as thrown.
    staged.steps.deletion.cleanup_shortcuts = [](const model::Json&) { throw OsError("快捷方式尚未全部移除：a", 0); };
    staged.steps.deletion.reregister = [](const fs::path&, const model::Json&, const model::Json&) {
        throw UserError("写入失败");
    };
    testing::Boxes boxes(true);
    EXPECT_EQ(worker_main(staged.folder, staged.steps), 1);
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].title, FAILED_TITLE);
    EXPECT_EQ(boxes.shown[1].text, "卸载尚未完成。快捷方式尚未全部移除：a\n请用原安装包修复后重试：写入失败"
                                   "\n可关闭占用程序后重试；必要时重新运行2.1 正式版安装包修复安装。\n日志：" +
                                       uninstall_log_path().string());
    EXPECT_EQ(read_json_object(uninstall_log_path())["errors"].size(), 2u);
    // Loading without an exception shows that the failed attempt left the installation's records
    // readable.
    EXPECT_NO_THROW(load_installation(installed.root));  // still repairable
}

TEST(WorkerMain, AFailedCleanupKeepsTheOutcome)
{
    BuiltInstallation installed;
    testing::Staged staged(installed.root);
    // The step throws after the user has declined. The exit code must remain the 0 of the declined
    // run, and the exception must not leave worker_main.
    staged.steps.schedule_cleanup = [](const fs::path&, const std::vector<std::string>&) {
        throw OsError("删除临时文件夹", "/x", EIO);
    };
    testing::Boxes boxes(false);
    EXPECT_EQ(worker_main(staged.folder, staged.steps), 0);
}

// Everything through the programs themselves: the uninstall launcher starts the worker with --launch, which
// stages and starts its copy; with no one to say yes (offscreen) the copy ends declined and its folder goes.
TEST(UninstallPrograms, StagedWorkerRemovesItsOwnFolder)
{
    BuiltInstallation installed;
    // Set before the launcher starts, because a child process takes over the environment it is
    // started with, and so do the worker and its copy in turn.
    testing::ScopedEnv offscreen("QT_QPA_PLATFORM", "offscreen");
    const platform::Descriptor null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    platform::ChildProcess launcher({(installed.root / UNINSTALL_LAUNCHER_FILE).string()}, null.get());
    // The exit status speaks for the launcher alone. The staged copy goes on in a process of its
    // own, so its effects are found by polling the disk.
    ASSERT_TRUE(launcher.wait_for(60));
    EXPECT_EQ(launcher.exit_status(), 0);

    // Passing the error code makes a missing temporary folder an empty listing instead of an
    // exception. Other entries in that folder are ignored by the prefix.
    const auto staging_left = [] {
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(uninstall_temp_folder(), error))
            if (entry.path().filename().string().starts_with(STAGING_PREFIX))
                return true;
        return false;
    };
    // Staged under the root's exclusive lock: its lock file is there.
    const fs::path lock_file = lock_folder() / lock_name(installed.root);
    // Waits up to 10 s (200 × 50 ms). Without this the next loop could succeed merely because the
    // worker had not started yet and no staging folder existed.
    for (int i = 0; i < 200 && !fs::exists(lock_file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::exists(lock_file));
    bool gone = false;
    // Allows up to 20 s (400 × 50 ms) and leaves as soon as no staging folder is found.
    for (int i = 0; i < 400 && !gone; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gone = fs::exists(lock_file) && !staging_left();
    }
    EXPECT_TRUE(gone);
    EXPECT_EQ(installed.present(), installed.files.size());

    // The worker accepts exactly --launch or nothing.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--Launch"},
                                                 std::vector<std::string>{"--launch", "x"}}) {
        std::vector<std::string> argv{(installed.root / WORKER_FILE).string()};
        argv.insert(argv.end(), args.begin(), args.end());
        platform::ChildProcess worker(argv, null.get());
        ASSERT_TRUE(worker.wait_for(60));
        EXPECT_EQ(worker.exit_status(), 2);
    }
    // Outside an installation --launch refuses with 1 and says why in its box (here on standard error).
    fs::create_directories(installed.user.dir / "loose" / "uninstaller");
    fs::copy_file(installed.root / WORKER_FILE, installed.user.dir / "loose" / WORKER_FILE);
    const fs::path said = installed.user.dir / "said.txt";
    const platform::Descriptor output(::open(said.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    platform::ChildProcess loose({(installed.user.dir / "loose" / WORKER_FILE).string(), "--launch"}, output.get());
    ASSERT_TRUE(loose.wait_for(60));
    EXPECT_EQ(loose.exit_status(), 1);
    EXPECT_TRUE(platform::read_file(said).starts_with("卸载提示: ")) << platform::read_file(said);
}

// The staged copy itself: it asks (here nobody can answer, so it ends declined) and its folder goes after it.
TEST(UninstallPrograms, StagedCopyAsksThenItsFolderGoes)
{
    BuiltInstallation installed;
    testing::ScopedEnv offscreen("QT_QPA_PLATFORM", "offscreen");
    testing::Staged staged(installed.root);
    const fs::path said = installed.user.dir / "said.txt";
    {
        const platform::Descriptor output(::open(said.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        // The child cannot see the steps held by staged, so the removal awaited below is done by
        // the program's own cleanup.
        platform::ChildProcess worker({(staged.folder / STAGED_WORKER).string()}, output.get(),
                                      staged.folder.string(), {});
        ASSERT_TRUE(worker.wait_for(60));
        EXPECT_EQ(worker.exit_status(), 0);
    }
    EXPECT_NE(platform::read_file(said).find("卸载 澜绘通-外观专利申请助手 2.1 正式版: 确定卸载"), std::string::npos)
        << platform::read_file(said);
    // The folder may still be there when the worker has exited, so its removal gets up to 10 s.
    for (int i = 0; i < 200 && fs::exists(staged.folder); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fs::exists(staged.folder));
    EXPECT_EQ(installed.present(), installed.files.size());
}

// Builds the folder up step by step: launcher alone, a folder in the worker's place, the real
// worker with a lock held, and the worker with an unknown argument. The order matters, since each
// run must reach a later check than a missing worker would allow.
TEST(UninstallPrograms, LauncherRefusesAnIncompleteInstallationOrARunningSetup)
{
    testing::IsolatedUser user;
    testing::ScopedEnv offscreen("QT_QPA_PLATFORM", "offscreen");
    const fs::path launcher = user.dir / "root" / UNINSTALL_LAUNCHER_FILE;
    fs::create_directories(launcher.parent_path());
    fs::copy_file(built("Uninstall"), launcher);
    // Returns the exit code and the output of one run. O_TRUNC keeps an earlier, longer message
    // out of the comparison, and EXPECT_TRUE is used because a fatal assertion cannot stand in a
    // lambda that returns a value.
    const auto run = [&](const std::vector<std::string>& args) {
        const fs::path said = user.dir / "said.txt";
        const platform::Descriptor output(::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        std::vector<std::string> argv{launcher.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        platform::ChildProcess child(argv, output.get());
        EXPECT_TRUE(child.wait_for(60));
        return std::make_pair(child.exit_status(), platform::read_file(said));
    };
    EXPECT_EQ(run({}), std::make_pair(2, std::string("澜绘通-外观专利申请助手: 程序文件不完整，请重新安装澜绘通。\n\n错误代码：2\n")));
    // A name that merely exists is not enough for the launcher: a folder there still counts as an
    // incomplete installation.
    fs::create_directories(launcher.parent_path() / WORKER_FILE);  // a folder in its place
    EXPECT_EQ(run({"--diagnose"}).first, 2);
    fs::remove(launcher.parent_path() / WORKER_FILE);
    fs::copy_file(built("KorvexUninstallWorker"), launcher.parent_path() / WORKER_FILE);
    {
        // The lock belongs to a different root, so a setup running anywhere for this user stops
        // the launcher. It must end with the block, or the last run would give 170 instead of 2.
        const InstallLock setup_running = use_lock(user.dir / "elsewhere", true);
        EXPECT_EQ(run({}), std::make_pair(170, std::string("澜绘通-外观专利申请助手: 安装或卸载正在进行，请完成后再启动澜绘通。\n\n错误代码：170\n")));
    }
    EXPECT_EQ(run({"--launch"}).first, 2);  // no start or check mode
}

}  // namespace
}  // namespace korvex::setup::worker_run_test
