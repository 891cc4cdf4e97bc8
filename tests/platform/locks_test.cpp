#include "platform/locks.h"

#include "platform/errors.h"
#include "platform/paths.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <optional>

namespace korvex::platform {
namespace {
namespace fs = std::filesystem;

TEST(LockProbes, WhoCountsAsHolder)
{
    testing::TempDir tmp;
    const fs::path path = tmp / "probe.lock";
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
        std::optional<FileLock> holder;
        if (c.holder)
            holder = FileLock::try_acquire(path, *c.holder);
        EXPECT_EQ(lock_held(path), c.any_held);
        EXPECT_EQ(exclusive_lock_held(path), c.exclusive_held);
    }
    EXPECT_FALSE(exclusive_lock_held(tmp / "no-such.lock"));
    fs::create_symlink(path, tmp / "link.lock");
    EXPECT_THROW(exclusive_lock_held(tmp / "link.lock"), OsError);
}

TEST(NamedMutex, ExistsOnlyWhileHeld)
{
    testing::TempDir tmp;
    const testing::ScopedEnv isolated("TMPDIR", tmp.path().c_str());
    const std::string name = "Local\\Korvex.Test";
    EXPECT_FALSE(named_mutex_exists(name));
    {
        std::optional<FileLock> held = try_acquire_named_mutex(name);
        ASSERT_TRUE(held);
        EXPECT_TRUE(named_mutex_exists(name));
        EXPECT_FALSE(try_acquire_named_mutex(name));
    }
    EXPECT_FALSE(named_mutex_exists(name));
    EXPECT_EQ(named_mutex_path(name).parent_path(), private_folder());
}

TEST(ProgramPath, IsTheRunningTestProgram)
{
    const fs::path path = program_path();
    EXPECT_TRUE(path.is_absolute());
    EXPECT_EQ(path.filename(), "platform_tests");
}

}  // namespace
}  // namespace korvex::platform
