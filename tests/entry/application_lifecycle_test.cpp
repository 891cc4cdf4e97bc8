#include "app/entry/application_lifecycle.h"

#include "app/model/ids.h"
#include "platform/errors.h"
#include "platform/locks.h"
#include "tests/entry/entry_fixtures.h"
#include "tests/support/failing_flock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace korvex::entry {
namespace {
namespace fs = std::filesystem;

bool use_mutex_exists(const fs::path& root)
{
    return platform::lock_held(platform::named_mutex_path(mutex_name(root)));
}

TEST(MutexName, IsMd5OfTheNormalisedRootAsUtf16)
{
    // "/opt/k" as UTF-16LE is 2f 00 6f 00 70 00 74 00 2f 00 6b 00; its MD5 worked out with md5sum.
    EXPECT_EQ(mutex_name("/opt/k"), "Local\\Korvex.Use.30546c167ec9b8267616896e9bf33eb0");
    EXPECT_EQ(mutex_name("/opt/k").size(), 17u + 32u);
}

TEST(MutexName, SameRootWrittenDifferentlyGivesOneName)
{
    const std::string name = mutex_name("/opt/korvex");
    for (const char* same : {"/opt/korvex/", "/opt//korvex", "/opt/./korvex", "/opt/x/../korvex/", "/opt/korvex//"})
        EXPECT_EQ(mutex_name(same), name) << same;
    for (const char* other : {"/opt/Korvex", "/opt/korvex2", "/opt", "/srv/korvex"})
        EXPECT_NE(mutex_name(other), name) << other;
    // Relative roots are taken from the working folder.
    EXPECT_EQ(mutex_name("korvex"), mutex_name(fs::current_path() / "korvex"));
}

TEST(MutexName, LinkGivesTheLinksNameNotTheTargets)
{
    testing::TempDir tmp;
    fs::create_directory(tmp / "real");
    fs::create_directory_symlink(tmp / "real", tmp / "link");
    EXPECT_NE(mutex_name(tmp / "link"), mutex_name(tmp / "real"));
}

TEST(ApplicationMutex, TwoGuisOfOneRootShareItUntilBothLeave)
{
    testing::IsolatedTemp isolated;
    const fs::path root = isolated.path() / "install";
    EXPECT_FALSE(use_mutex_exists(root));
    {
        std::optional<ApplicationMutex> first = application_mutex(root);
        {
            const ApplicationMutex second = application_mutex(root);  // a second GUI is no failure
            EXPECT_TRUE(use_mutex_exists(root));
        }
        EXPECT_TRUE(use_mutex_exists(root));  // the first still runs
        first.reset();
    }
    EXPECT_FALSE(use_mutex_exists(root));
}

TEST(ApplicationMutex, RefusedWhileAnInstallRunsAndHoldsNothing)
{
    testing::IsolatedTemp isolated;
    const fs::path root = isolated.path() / "install";
    {
        const testing::LockInOtherProcess installer(platform::named_mutex_path(SETUP_MUTEX), true);
        try {
            application_mutex(root);
            FAIL() << "started while an install runs";
        } catch (const UserError& e) {
            EXPECT_STREQ(e.what(), INSTALL_RUNNING);
        }
        EXPECT_FALSE(use_mutex_exists(root));
    }
    EXPECT_NO_THROW(application_mutex(root));  // the install has ended
}

TEST(ApplicationMutex, AnotherStartProbingAtTheSameMomentIsNoInstall)
{
    // A start (or the launcher) that is itself probing the setup mutex holds it shared for an instant; that
    // must not read as an install running.
    testing::IsolatedTemp isolated;
    const testing::LockInOtherProcess prober(platform::named_mutex_path(SETUP_MUTEX), false);
    EXPECT_NO_THROW(application_mutex(isolated.path() / "install"));
}

TEST(ApplicationMutex, UnreadableSetupMarkerRefusesTheStart)
{
    // Only "no such marker" and "marker free" count as no install running; a marker we cannot look at is no
    // proof, so the start is refused rather than let through.
    testing::IsolatedTemp isolated;
    const fs::path marker = platform::named_mutex_path(SETUP_MUTEX);
    fs::create_directory_symlink(isolated.path(), marker);  // a link where the marker file should be
    EXPECT_THROW(application_mutex(isolated.path() / "install"), OsError);
}

// Where the temporary folder cannot lock at all (some NFS and FUSE mounts) the program still starts, holding
// nothing: the setup marker an earlier install left cannot be probed, and no install can raise it there either,
// since its own take fails. Any other failure still refuses.
TEST(ApplicationMutex, WhereTheTemporaryFolderCannotLockTheStartHoldsNothing)
{
    testing::IsolatedTemp isolated;
    const fs::path root = isolated.path() / "install";
    ASSERT_TRUE(platform::try_acquire_named_mutex(SETUP_MUTEX).has_value());  // left behind, free
    for (const int error : {ENOLCK, EOPNOTSUPP}) {
        SCOPED_TRACE(error);
        const testing::FailingFlock failing(error);
        std::optional<setup::InstallLock> lock;
        ASSERT_NO_THROW(lock.emplace(setup::use_lock(root)));
        EXPECT_FALSE(lock->locked());
        std::optional<ApplicationMutex> mutex;
        ASSERT_NO_THROW(mutex.emplace(application_mutex(root)));
        EXPECT_FALSE(mutex->held());
        EXPECT_THROW(setup::use_lock(root, true), OsError) << "an install there refuses";
    }
    {
        const testing::FailingFlock failing(EIO);
        EXPECT_THROW(application_mutex(root), OsError);
        EXPECT_THROW(setup::use_lock(root), UserError);
    }
    // Where locks work, both are held as before.
    const setup::InstallLock lock = setup::use_lock(root);
    EXPECT_TRUE(lock.locked());
    EXPECT_TRUE(application_mutex(root).held());
}

}  // namespace
}  // namespace korvex::entry
