/*
 * Guards an install root with a lock file in a per-user folder, named by a digest of the resolved
 * root. An exclusive caller takes the setup mutex first and the lock file second. Failures on the
 * lock file come out as user-facing errors, except that a shared caller may go on unlocked.
 */
#include "app/setup/install_lock.h"

#include "app/model/ids.h"
#include "platform/errors.h"
#include "platform/paths.h"

#include <cerrno>
#include <sys/stat.h>

namespace korvex::setup {
namespace fs = std::filesystem;

fs::path lock_folder()
{
    const fs::path folder = platform::private_folder() / "Orvelline-locks";
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw_os_error("创建锁文件夹", folder, errno);
    return folder;
}

std::string lock_name(const fs::path& root)
{
    return model::sha256_hex(fs::weakly_canonical(fs::absolute(root)).string()) + ".lock";
}

InstallLock use_lock(const fs::path& root, bool exclusive)
{
    const fs::path path = lock_folder() / lock_name(root);
    std::optional<platform::FileLock> setup_mutex;
    if (exclusive) {
        // Outside the `try`, so an error raised here is not reworded as a lock file failure. If a
        // later step throws, this local releases the mutex.
        setup_mutex = platform::try_acquire_named_mutex(SETUP_MUTEX);
        if (!setup_mutex)
            throw UserError(SETUP_BUSY);
    }
    try {
        std::optional<platform::FileLock> lock = platform::FileLock::try_acquire(
            path, exclusive ? platform::LockMode::Exclusive : platform::LockMode::Shared);
        if (!lock)
            throw UserError(LOCK_IN_USE);
        return InstallLock(std::move(*lock), std::move(setup_mutex));
    } catch (const OsError& e) {
        if (!exclusive && platform::locks_unsupported(e.error_number()))
            return InstallLock::unlocked(path);
        throw UserError(LOCK_UNREADABLE + std::to_string(e.error_number()));
    } catch (const MissingFile&) {
        throw UserError(LOCK_UNREADABLE + std::to_string(ENOENT));
    }
}

}  // namespace korvex::setup
