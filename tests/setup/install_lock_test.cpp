/*
 * Checks how an installation folder maps to a lock file and how use_lock behaves beside other
 * holders. The file name comes from the resolved root, and the file lives in lock_folder(), which
 * follows TMPDIR; tests that take locks therefore create IsolatedLocks first. An exclusive
 * FileLock plays the part of a running install.
 */
#include "app/setup/install_lock.h"

#include "platform/errors.h"
#include "platform/locks.h"
#include "platform/paths.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <unistd.h>

namespace korvex::setup {
namespace {
namespace fs = std::filesystem;

// Lock files of this test only.
struct IsolatedLocks {
    // Must be declared before env, which takes its path from here; destruction in reverse order
    // ends the override before the folder object goes.
    testing::TempDir tmp;
    testing::ScopedEnv env{"TMPDIR", tmp.path().c_str()};
};

TEST(LockName, IsSha256OfTheResolvedRoot)
{
    // printf '%s' /korvex-no-such-root/app | sha256sum (no such folder: resolved as written)
    EXPECT_EQ(lock_name("/korvex-no-such-root/app"), "a8a990d9007df723cc66b0459718a751c7a07bdcb1ee1ae6848a4ea7aef63ec3.lock");
}

TEST(LockName, SameFolderReachedDifferentlyGivesOneName)
{
    testing::TempDir tmp;
    fs::create_directories(tmp / "root/app");
    fs::create_directory_symlink(tmp / "root", tmp / "link");
    const std::string name = lock_name(tmp / "root");
    // Trailing slash, parent step, symbolic link and dot step are four spellings of one folder. If
    // they gave different names, two processes could lock the same installation without noticing
    // each other.
    for (const fs::path& same : {tmp / "root/", tmp / "root/app/..", tmp / "link", tmp / "./root"})
        EXPECT_EQ(lock_name(same), name) << same;
    EXPECT_NE(lock_name(tmp / "root/app"), name);
}

TEST(UseLock, SharedHoldersAdmitEachOtherAndShutOutAnExclusiveOne)
{
    IsolatedLocks isolated;
    const fs::path root = isolated.tmp / "install";
    {
        const InstallLock first = use_lock(root);
        const InstallLock second = use_lock(root);
        EXPECT_EQ(first.path(), lock_folder() / lock_name(root));
        EXPECT_EQ(lock_folder(), platform::private_folder() / "Orvelline-locks");
        // This attempt comes from the same process as the shared holders, so the lock has to
        // conflict between separate handles and not merely between processes.
        EXPECT_FALSE(platform::FileLock::try_acquire(first.path(), platform::LockMode::Exclusive).has_value());
    }
    // Both gone: an install can have it now, and the file stays for the next holder.
    EXPECT_TRUE(platform::FileLock::try_acquire(lock_folder() / lock_name(root), platform::LockMode::Exclusive));
    EXPECT_TRUE(fs::exists(lock_folder() / lock_name(root)));
}

TEST(UseLock, RefusedWhileAnInstallHoldsItExclusively)
{
    IsolatedLocks isolated;
    const fs::path root = isolated.tmp / "install";
    std::optional<platform::FileLock> installer =
        platform::FileLock::try_acquire(lock_folder() / lock_name(root), platform::LockMode::Exclusive);
    ASSERT_TRUE(installer);
    try {
        use_lock(root);
        FAIL() << "shared lock granted beside an install";
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(), "此安装目录中的软件尚未退出。请保存并关闭软件，稍候数秒后重试。");
    }
    // Releasing the exclusive lock is enough for use_lock to succeed, which shows that the earlier
    // refusal left nothing behind.
    installer.reset();
    EXPECT_NO_THROW(use_lock(root));
}

TEST(UseLock, UnopenableLockFileNamesTheSystemError)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    IsolatedLocks isolated;
    const fs::path root = isolated.tmp / "install";
    // Fetched before the permissions change, as fs::permissions needs an existing folder and
    // use_lock then has to fail on creating the file, not the folder.
    const fs::path folder = lock_folder();
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);  // no new files
    try {
        use_lock(root);
        FAIL() << "lock file created in a read-only folder";
    } catch (const UserError& e) {
        EXPECT_EQ(std::string(e.what()), "无法访问软件状态文件，请检查临时目录权限。系统错误代码：13");  // EACCES
    }
    // Gives write access back before the temporary folder goes out of scope.
    fs::permissions(folder, fs::perms::owner_all);
}

TEST(UseLock, LinkInPlaceOfTheLockFileIsRefused)
{
    // Works for root too, where permissions would not: a link is never followed.
    IsolatedLocks isolated;
    const fs::path root = isolated.tmp / "install";
    // The target does not exist, so an open that followed the link could create a file at a place
    // chosen by the link.
    fs::create_symlink(isolated.tmp / "elsewhere", lock_folder() / lock_name(root));
    try {
        use_lock(root);
        FAIL() << "lock file followed through a link";
    } catch (const UserError& e) {
        EXPECT_EQ(std::string(e.what()), "无法访问软件状态文件，请检查临时目录权限。系统错误代码：40");  // ELOOP
    }
}

}  // namespace
}  // namespace korvex::setup
