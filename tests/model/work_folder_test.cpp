#include "app/model/work_folder.h"

#include "app/model/project.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <stdexcept>
#include <string>

#include <dlfcn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// flock(2) as a file system without locks answers it (NFS without its lock service): set, every call fails
// with this number; 0 passes calls on.
static int g_flock_failure = 0;

extern "C" int flock(int fd, int operation)
{
    if (g_flock_failure != 0) {
        errno = g_flock_failure;
        return -1;
    }
    static const auto real = reinterpret_cast<int (*)(int, int)>(::dlsym(RTLD_NEXT, "flock"));
    return real(fd, operation);
}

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

// A child process that makes a work folder under `parent`, reports its path and then waits to be killed.
struct Holder {
    pid_t pid = -1;
    fs::path folder;

    explicit Holder(const fs::path& parent)
    {
        int report[2];
        if (::pipe(report) != 0)
            throw std::runtime_error("pipe");
        pid = ::fork();
        if (pid == 0) {
            ::close(report[0]);
            try {
                const auto held = WorkFolder::create(parent);
                const std::string path = held->path().string() + "\n";
                if (::write(report[1], path.data(), path.size()) < 0)
                    ::_exit(2);
                for (;;)
                    ::pause();
            } catch (...) {
                ::_exit(3);
            }
        }
        ::close(report[1]);
        std::string path;
        char c = 0;
        while (::read(report[0], &c, 1) == 1 && c != '\n')
            path += c;
        ::close(report[0]);
        folder = path;
    }
    // Killed: nothing of the child runs again, so its folder stays behind as after a crash.
    void kill()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~Holder() { kill(); }
};

TEST(WorkFolder, StartUpSweepRemovesOnlyAbandonedFoldersOfOurs)
{
    testing::TempDir tmp;
    const fs::path parent = tmp.path();

    const auto live = WorkFolder::create(parent);  // this program's own, in use
    testing::write_text(live->path() / "view.png", "x");
    Holder running(parent);
    Holder crashed(parent);
    ASSERT_TRUE(fs::is_directory(running.folder) && fs::is_directory(crashed.folder));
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
    struct Failing {
        explicit Failing(int error) { g_flock_failure = error; }
        ~Failing() { g_flock_failure = 0; }
    };
    EXPECT_TRUE(work_folder_lock_warning(tmp.path()).empty());
    for (const int error : {ENOLCK, EOPNOTSUPP, ENOSYS}) {
        SCOPED_TRACE(error);
        std::shared_ptr<const WorkFolder> folder;
        std::string warning;
        std::size_t swept = 0;
        {
            const Failing failing(error);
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

}  // namespace
}  // namespace korvex::model
