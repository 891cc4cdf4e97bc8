/*
 * Tests file locks, the named mutexes built on them, and the lookups of running processes and of
 * the program's own path. Where a lock must belong to another process, a forked child takes it and
 * reports back through a pipe, then keeps it until told to end. The other lock tests take both
 * sides within this process.
 */
#include "platform/errors.h"
#include "platform/locks.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace korvex::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Runs `hold` in a child process that keeps its lock until the parent writes to the pipe.
class ChildHolder {
public:
    // Forks, runs hold in the child and blocks until the child has answered with one byte. When
    // the constructor returns, the child's attempt is therefore decided and tests need no sleep.
    // The child then waits on the release pipe, which keeps its lock alive.
    template <class F>
    explicit ChildHolder(F hold)
    {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            throw std::runtime_error("pipe");
        m_pid = ::fork();
        if (m_pid == 0) {
            char byte = hold() ? 'y' : 'n';
            (void)!::write(ready[1], &byte, 1);
            (void)!::read(release[0], &byte, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        // Stays 0 if the child ends without answering, which then counts as not acquired.
        char byte = 0;
        (void)!::read(ready[0], &byte, 1);
        ::close(ready[0]);
        m_acquired = byte == 'y';
        m_release = release[1];
    }
    ~ChildHolder() { finish(); }
    bool acquired() const { return m_acquired; }
    // Wakes the child and reaps it. Because it waits for the exit, the child's lock is gone when
    // this returns, and a test may probe the path at once.
    void finish()
    {
        // True after an earlier finish(), so the destructor may follow an explicit call without
        // writing to a closed pipe or waiting twice.
        if (m_pid <= 0)
            return;
        char byte = 'x';
        (void)!::write(m_release, &byte, 1);
        ::close(m_release);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_acquired = false;
};

TEST(FileLock, ExclusiveAcrossProcesses)
{
    TempDir dir;
    const fs::path path = dir / "root.lock";
    ChildHolder holder([&] {
        // Static, so the lock outlives the lambda's return and lasts until the child exits; a
        // local would release it before the parent could look. The lambda runs only in the child,
        // so the parent's copy stays unset.
        static std::optional<FileLock> kept;
        kept = FileLock::try_acquire(path, LockMode::Exclusive);
        return kept.has_value();
    });
    ASSERT_TRUE(holder.acquired());
    EXPECT_TRUE(lock_held(path));
    EXPECT_FALSE(FileLock::try_acquire(path, LockMode::Exclusive).has_value());
    EXPECT_FALSE(FileLock::try_acquire(path, LockMode::Shared).has_value());
    holder.finish();
    EXPECT_FALSE(lock_held(path));
    EXPECT_TRUE(FileLock::try_acquire(path, LockMode::Exclusive).has_value());
}

TEST(FileLock, SharedHoldersExcludeOnlyExclusive)
{
    TempDir dir;
    const fs::path path = dir / "root.lock";
    ChildHolder holder([&] {
        static std::optional<FileLock> kept;
        kept = FileLock::try_acquire(path, LockMode::Shared);
        return kept.has_value();
    });
    ASSERT_TRUE(holder.acquired());
    // This temporary lock ends with the statement, so the refusal below is owed to the child's
    // lock alone.
    EXPECT_TRUE(FileLock::try_acquire(path, LockMode::Shared).has_value());
    EXPECT_FALSE(FileLock::try_acquire(path, LockMode::Exclusive).has_value());
}

// A lock belongs to the acquisition, not to the process: a second attempt is refused even here,
// and the lock_held() probe sees a lock its own process holds.
TEST(FileLock, SecondAcquisitionInSameProcessFails)
{
    TempDir dir;
    const fs::path path = dir / "a.lock";
    std::optional<FileLock> first = FileLock::try_acquire(path, LockMode::Exclusive);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(FileLock::try_acquire(path, LockMode::Exclusive).has_value());
    EXPECT_TRUE(lock_held(path));
    FileLock moved = std::move(*first);
    // Destroys the moved-from object, which must not release the lock that moved now owns.
    first.reset();
    EXPECT_TRUE(lock_held(path));  // moving keeps the lock
}

TEST(LockHeld, OnlyMissingOrFreeCountsAsAbsent)
{
    TempDir dir;
    EXPECT_FALSE(lock_held(dir / "never-made.lock"));
    { auto lock = FileLock::try_acquire(dir / "free.lock", LockMode::Exclusive); }
    EXPECT_FALSE(lock_held(dir / "free.lock"));
    // A link where the lock file should be is no evidence that nobody is there.
    fs::create_symlink(dir / "free.lock", dir / "link.lock");
    EXPECT_THROW(lock_held(dir / "link.lock"), OsError);
    EXPECT_THROW(FileLock::try_acquire(dir / "link.lock", LockMode::Shared), OsError);
}

TEST(NamedMutex, ExistsWhileHeldByAnotherProcess)
{
    // The process id keeps test runs going on at the same time from sharing a mutex.
    const std::string name = "Local\\Korvex.Test." + std::to_string(::getpid());
    EXPECT_FALSE(named_mutex_exists(name));
    {
        // The inner scope ends the child through the destructor, so the mutex is free again for
        // the check after it.
        ChildHolder holder([&] {
            static std::optional<FileLock> kept;
            kept = try_acquire_named_mutex(name);
            return kept.has_value();
        });
        ASSERT_TRUE(holder.acquired());
        EXPECT_TRUE(named_mutex_exists(name));
        EXPECT_FALSE(try_acquire_named_mutex(name).has_value());
    }
    EXPECT_FALSE(named_mutex_exists(name));
    // The backslash becomes an underscore in the file name: with process id 4242,
    // Local\Korvex.Test.4242 maps to mutex-Local_Korvex.Test.4242.lock.
    EXPECT_EQ(named_mutex_path(name).filename(), "mutex-Local_Korvex.Test." + std::to_string(::getpid()) + ".lock");
    // The file stays behind when the lock is released, so the test removes it.
    fs::remove(named_mutex_path(name));
}

TEST(Processes, ListsThisProcessWithItsImage)
{
    bool found = false;
    for (const ProcessInfo& process : list_processes()) {
        if (process.pid == ::getpid()) {
            found = true;
            // Ties the test to the name of its executable; renaming the test binary breaks this
            // and the program path test.
            EXPECT_EQ(process.image.filename(), "platform_tests");
        }
    }
    EXPECT_TRUE(found);
}

TEST(LockProbes, WhoCountsAsHolder)
{
    TempDir dir;
    const fs::path path = dir / "probe.lock";
    const struct {
        const char* name;
        std::optional<LockMode> holder;
        bool any_held;
        bool exclusive_held;
    } CASES[] = {
        {"nobody", std::nullopt, false, false},
        // A shared holder is what a second prober looks like: it must not read as an exclusive holder.
        {"shared_holder", LockMode::Shared, true, false},
        {"exclusive_holder", LockMode::Exclusive, true, true},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so that each row's lock is released before the next row starts
        // on the same path.
        std::optional<FileLock> holder;
        if (c.holder)
            holder = FileLock::try_acquire(path, *c.holder);
        EXPECT_EQ(lock_held(path), c.any_held);
        EXPECT_EQ(exclusive_lock_held(path), c.exclusive_held);
    }
    EXPECT_FALSE(exclusive_lock_held(dir / "no-such.lock"));
    fs::create_symlink(path, dir / "link.lock");
    EXPECT_THROW(exclusive_lock_held(dir / "link.lock"), OsError);
}

TEST(NamedMutex, AnotherProberIsNoHolder)
{
    // Two starts asking at the same moment: one's probe must not read as the mutex existing to the other.
    const std::string name = "Local\\Korvex.Probe." + std::to_string(::getpid());
    {
        // A shared lock on the mutex's file stands in for a probe in progress; only an exclusive
        // holder may count as the mutex existing.
        std::optional<FileLock> prober = FileLock::try_acquire(named_mutex_path(name), LockMode::Shared);
        ASSERT_TRUE(prober.has_value());
        EXPECT_FALSE(named_mutex_exists(name));
    }
    fs::remove(named_mutex_path(name));
}

TEST(ProgramPath, IsTheRunningProgramWhole)
{
    const fs::path path = program_path();
    EXPECT_TRUE(path.is_absolute());
    EXPECT_EQ(path.filename(), "platform_tests");
}

}  // namespace
}  // namespace korvex::platform
