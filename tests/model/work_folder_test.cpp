#include "app/model/work_folder.h"

#include "app/model/project.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/locks.h"
#include "platform/paths.h"
#include "platform/worker_task.h"
#include "tests/support/failing_flock.h"
#include "tests/support/hang_guard.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvex::model {
namespace {

namespace fs = std::filesystem;

TEST(WorkFolder, NamesOfWorkFolders)
{
    const std::pair<const char*, bool> cases[] = {
        {"quorvane_aB3xZ9", true}, {"quorvane_000000", true},  {"quorvane_", false},
        {"quorvane_abc", false},   {"quorvane_abcdefg", false}, {"quorvane_ab-cd9", false},
        {"quorvane_ab.cd9", false}, {"korvex_abcdef", false},   {"Quorvane_abcdef", false},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(is_work_folder_name(name), expected) << name;
}

// The folder lives exactly as long as the last project object that shares it, whichever way that one goes.
TEST(WorkFolder, GoesWithTheLastProjectThatSharesIt)
{
    fs::path first;
    {
        const Project project;
        first = project.work;
        testing::write_text(project.work / "a.png", "x");
        const Project copy = Project::without_history(project);
        EXPECT_EQ(copy.work, first);
    }
    EXPECT_FALSE(fs::exists(first)) << "destroyed project";

    auto kept = std::make_unique<Project>();
    const fs::path shared = kept->work;
    std::optional<Project> draft = Project::without_history(*kept);
    kept.reset();
    EXPECT_TRUE(fs::is_directory(shared)) << "a copy still uses it";
    Project moved = std::move(*draft);
    draft.reset();
    EXPECT_TRUE(fs::is_directory(shared)) << "moved, not ended";
    moved = Project();  // replaced by another project
    EXPECT_FALSE(fs::exists(shared));
    EXPECT_TRUE(fs::is_directory(moved.work));
}

// Another process holding a work folder's lock as a running program does, until it is killed: a shell locks the
// folder it is handed and becomes `cat`, which keeps the lock and reads from this test until it is killed or this
// test ends. Spawned rather than forked, so nothing of this many-threaded process runs in the child.
struct Holder {
    fs::path folder;
    std::optional<platform::ChildProcess> process;

    Holder(const fs::path& parent, const std::string& name) : folder(parent / name)
    {
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        const int locked = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (locked < 0 || quiet < 0 || ::pipe2(m_input, O_CLOEXEC) != 0)
            throw std::runtime_error("holder");
        process.emplace(std::vector<std::string>{"/bin/sh", "-c", "flock -x 3 && exec cat"}, quiet, "",
                        std::vector<std::string>{}, std::vector<std::pair<int, int>>{{m_input[0], 0}, {locked, 3}});
        ::close(locked);
        ::close(quiet);
        ::close(m_input[0]);
    }
    // Once the child holds the lock; false when it never came.
    bool holding() const
    {
        for (const auto until = std::chrono::steady_clock::now() + testing::HANG_TIME;
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(10)))
            if (platform::exclusive_lock_held(folder))
                return true;
        return false;
    }
    // Killed: nothing of the child runs again, so its folder stays behind as after a crash.
    void kill()
    {
        if (process && process->running()) {
            process->kill();
            EXPECT_TRUE(process->wait_for(testing::HANG_SECONDS)) << "hang guard";
        }
    }
    ~Holder()
    {
        kill();
        ::close(m_input[1]);
    }

private:
    int m_input[2] = {-1, -1};
};

TEST(WorkFolder, StartUpSweepRemovesOnlyAbandonedFoldersOfOurs)
{
    testing::TempDir tmp;
    const fs::path parent = tmp.path();

    const auto live = WorkFolder::create(parent);  // this program's own, in use
    testing::write_text(live->path() / "view.png", "x");
    Holder running(parent, "quorvane_run001");
    Holder crashed(parent, "quorvane_end001");
    ASSERT_TRUE(running.holding() && crashed.holding());
    testing::write_text(crashed.folder / "copy.step", "x");
    crashed.kill();

    // Look-alikes that are not ours to remove.
    fs::create_directory(parent / "elsewhere");
    testing::write_text(parent / "elsewhere" / "keep.txt", "x");
    fs::create_directory_symlink(parent / "elsewhere", parent / "quorvane_link01");
    testing::write_text(parent / "quorvane_file01", "x");
    fs::create_directory(parent / "quorvane_x");
    fs::create_directory(parent / "other_abcdef");
    const bool root = ::getuid() == 0;
    if (root) {
        fs::create_directory(parent / "quorvane_other1");
        ASSERT_EQ(::chown((parent / "quorvane_other1").c_str(), 12345, 12345), 0);
    }

    EXPECT_EQ(remove_abandoned_work_folders(parent), 1u);
    EXPECT_FALSE(fs::exists(crashed.folder));
    EXPECT_TRUE(fs::exists(live->path() / "view.png"));
    EXPECT_TRUE(fs::is_directory(running.folder));
    EXPECT_TRUE(fs::is_symlink(parent / "quorvane_link01"));
    EXPECT_TRUE(fs::exists(parent / "elsewhere" / "keep.txt"));
    EXPECT_TRUE(fs::is_regular_file(parent / "quorvane_file01"));
    EXPECT_TRUE(fs::is_directory(parent / "quorvane_x"));
    EXPECT_TRUE(fs::is_directory(parent / "other_abcdef"));
    if (root) {
        EXPECT_TRUE(fs::is_directory(parent / "quorvane_other1"));
    }

    // The lock goes with the process, however it ends: the next sweep takes the folder whatever its pid became.
    running.kill();
    EXPECT_EQ(remove_abandoned_work_folders(parent), 1u);
    EXPECT_FALSE(fs::exists(running.folder));
    EXPECT_TRUE(fs::exists(live->path() / "view.png"));
    EXPECT_EQ(remove_abandoned_work_folders(parent / "missing"), 0u);
}

// Workers' task folders are swept as work folders are: a killed run's go, a running task's stays; the sweep
// stops between folders when asked.
TEST(WorkFolder, StartUpSweepTakesTheTaskFoldersOfEndedRuns)
{
    testing::TempDir tmp;
    const testing::ScopedEnv isolated("TMPDIR", tmp.path().c_str());
    const fs::path parent = platform::temp_folder();
    const platform::WorkerTask running(platform::PDF_TASK_PREFIX);
    std::vector<fs::path> ended;
    for (const std::string name : {"Orvelline-pdf-task-aB3xZ9", "Orvelline-model-task-Qq7Rr0"}) {
        fs::create_directory(parent / name);
        testing::write_text(parent / name / "worker.log", "x");
        ended.push_back(parent / name);
    }
    fs::create_directory(parent / "Orvelline-pdf-task-toolong");
    testing::write_text(parent / "Orvelline-model-task-file01", "x");

    const std::vector<fs::path> left = left_folders(parent);
    EXPECT_EQ(left.size(), 3u);
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_EQ(remove_abandoned(left, stopped.get_token()), 0u);
    EXPECT_EQ(remove_abandoned(left), 2u);
    for (const fs::path& folder : ended)
        EXPECT_FALSE(fs::exists(folder)) << folder;
    EXPECT_TRUE(fs::is_directory(running.folder()));
    EXPECT_TRUE(fs::is_directory(parent / "Orvelline-pdf-task-toolong"));
    EXPECT_TRUE(fs::is_regular_file(parent / "Orvelline-model-task-file01"));
}

TEST(WorkFolder, LockFollowsTheFolderItNames)
{
    testing::TempDir tmp;
    const auto held = WorkFolder::create(tmp.path());
    EXPECT_FALSE(platform::FileLock::try_acquire_folder(held->path()).has_value()) << "held by its project";
    fs::create_directory(tmp / "free");
    EXPECT_TRUE(platform::FileLock::try_acquire_folder(tmp / "free").has_value());
    EXPECT_FALSE(platform::FileLock::try_acquire_folder(tmp / "gone").has_value());
    fs::create_directory_symlink(tmp / "free", tmp / "link");
    EXPECT_THROW(platform::FileLock::try_acquire_folder(tmp / "link"), UserError);
}

// Where folders cannot be locked the program must still start: its work folder is made unlocked, the start-up
// sweep (which cannot take that lock either) leaves it, and the log says why.
TEST(WorkFolder, FileSystemsWithoutLocksGetUnlockedFolders)
{
    testing::TempDir tmp;
    EXPECT_TRUE(work_folder_lock_warning(tmp.path()).empty());
    for (const int error : {ENOLCK, EOPNOTSUPP, ENOSYS}) {
        SCOPED_TRACE(error);
        std::shared_ptr<const WorkFolder> folder;
        std::string warning;
        std::size_t swept = 0;
        {
            const testing::FailingFlock failing(error);
            ASSERT_NO_THROW(folder = WorkFolder::create(tmp.path()));
            swept = remove_abandoned_work_folders(tmp.path());
            warning = work_folder_lock_warning(tmp.path());
        }
        EXPECT_FALSE(folder->locked());
        EXPECT_TRUE(fs::is_directory(folder->path()));
        EXPECT_EQ(swept, 0u);
        EXPECT_NE(warning.find("不支持文件夹锁"), std::string::npos) << warning;
        const fs::path path = folder->path();
        folder.reset();
        EXPECT_FALSE(fs::exists(path)) << "removed with its project all the same";
    }
    // Where locks work, folders are locked as before.
    EXPECT_TRUE(WorkFolder::create(tmp.path())->locked());
}

// A worker's task folder there too: a model import or a PDF page in a worker must not fail for want of locks.
TEST(WorkFolder, WorkerTasksRunWhereFoldersCannotBeLocked)
{
    testing::TempDir tmp;
    const testing::ScopedEnv isolated("TMPDIR", tmp.path().c_str());
    for (const int error : {ENOLCK, EOPNOTSUPP}) {
        SCOPED_TRACE(error);
        std::optional<platform::WorkerTask> task;
        {
            const testing::FailingFlock failing(error);
            EXPECT_NO_THROW(task.emplace(platform::MODEL_TASK_PREFIX));
        }
        ASSERT_TRUE(task);
        const fs::path folder = task->folder();
        EXPECT_TRUE(fs::is_directory(folder));
        task->start({"/bin/sh", "-c", "echo ran > \"$0/out\"", folder.string()});
        EXPECT_TRUE(task->child().wait_for(testing::HANG_SECONDS)) << "hang guard";
        EXPECT_EQ(task->child().exit_status(), 0);
        EXPECT_EQ(platform::read_file(folder / "out"), "ran\n");
        EXPECT_TRUE(task->finish());
        EXPECT_FALSE(fs::exists(folder));
    }
    // Any other failure of the lock still refuses, and leaves no folder behind.
    {
        const testing::FailingFlock failing(EIO);
        EXPECT_THROW(platform::WorkerTask(platform::PDF_TASK_PREFIX), OsError);
    }
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace
}  // namespace korvex::model
