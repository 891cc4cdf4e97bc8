/*
 * Takes flock(2) locks on descriptors and ties each to a FileLock, whose destructor closes the
 * descriptor and so frees the lock. Acquiring never waits: a conflict becomes nullopt, while
 * failures such as a missing permission are thrown. The held-checks take a lock for a moment and
 * drop it again. Named mutexes map a name to a file in the private folder and go through the same
 * code.
 */
#include "platform/locks.h"

#include "platform/errors.h"
#include "platform/paths.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvex::platform {
namespace fs = std::filesystem;

namespace {

// A signal can interrupt flock with EINTR; only that failure is retried, others stay in errno for
// the caller.
int flock_retrying(int fd, int operation)
{
    int result = 0;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

}  // namespace

std::optional<FileLock> FileLock::try_acquire(const fs::path& path, LockMode mode)
{
    const int fd = open_no_follow(path, O_RDWR | O_CREAT, 0600);
    if (flock_retrying(fd, (mode == LockMode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
        // Saved first, since close may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return std::nullopt;
        throw_os_error("锁定文件", path, error);
    }
    return FileLock(fd, path);
}

bool locks_unsupported(int error_number)
{
    return error_number == ENOLCK || error_number == EOPNOTSUPP || error_number == ENOSYS || error_number == EINVAL;
}

std::optional<FileLock> FileLock::try_acquire_folder(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw_os_error("锁定文件夹", path, errno);
    }
    // From here on lock owns the descriptor and closes it on each early return or throw below.
    FileLock lock(fd, path);
    if (flock_retrying(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return std::nullopt;
        throw_os_error("锁定文件夹", path, errno);
    }
    // Whoever held the lock before may have removed the folder, and its name may be taken again since.
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) != 0)
        throw_os_error("锁定文件夹", path, errno);
    if (::lstat(path.c_str(), &named) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw_os_error("锁定文件夹", path, errno);
    }
    // The lock sits on the opened folder, not on its name. If the folder was removed and a new one
    // made under that name, the inodes differ, and holding the old one would guard nothing.
    if (opened.st_nlink == 0 || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        return std::nullopt;
    return lock;
}

FileLock::FileLock(FileLock&& other) noexcept : m_fd(other.m_fd), m_path(std::move(other.m_path))
{
    other.m_fd = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    if (this != &other) {
        // The lock held so far is released before the other is taken over; other is left with -1,
        // so its destructor closes nothing.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        other.m_fd = -1;
    }
    return *this;
}

FileLock::~FileLock()
{
    if (m_fd >= 0)
        ::close(m_fd);  // closing the only descriptor of the open file releases the flock
}

namespace {

// Only "no such file" and "lock free" count as not held.
bool probe_lock(const fs::path& path, int probe)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return false;
        throw_os_error("检查锁文件", path, errno);
    }
    // An exclusive probe conflicts with any holder, a shared one only with an exclusive holder. A
    // probe that succeeds holds the lock itself until the close below.
    const int result = flock_retrying(fd, probe | LOCK_NB);
    const int error = errno;
    ::close(fd);
    if (result == 0)
        return false;
    if (error == EWOULDBLOCK)
        return true;
    throw_os_error("检查锁文件", path, error);
}

}  // namespace

bool lock_held(const fs::path& path)
{
    return probe_lock(path, LOCK_EX);
}

bool exclusive_lock_held(const fs::path& path)
{
    return probe_lock(path, LOCK_SH);
}

fs::path named_mutex_path(const std::string& name)
{
    std::string file = "mutex-";
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        // Separators become '_', so the result stays a single file name:
        // "Local\Korvex.Desktop.Setup" gives "mutex-Local_Korvex.Desktop.Setup.lock".
        file += plain ? c : '_';
    }
    return private_folder() / (file + ".lock");
}

std::optional<FileLock> try_acquire_named_mutex(const std::string& name)
{
    return FileLock::try_acquire(named_mutex_path(name), LockMode::Exclusive);
}

bool named_mutex_exists(const std::string& name)
{
    return exclusive_lock_held(named_mutex_path(name));
}

}  // namespace korvex::platform
