// platform/locks.h
// Locks shared between processes: share-mode lock files and named mutexes, both as flock(2) on files.
// A second non-blocking acquisition fails, also within one process (flock locks belong to an open file).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace korvex::platform {

enum class LockMode { Shared, Exclusive };

// A held lock; released when destroyed (or when the process ends, however it ends).
class FileLock {
public:
    // nullopt when another holder's lock conflicts; OsError for any other failure. The file is created (0600)
    // when missing and never followed through a link.
    static std::optional<FileLock> try_acquire(const std::filesystem::path& path, LockMode mode);

    // An exclusive lock on the folder itself (no file is made in it), never followed through a link. nullopt when
    // another holder has it, or when `path` no longer names the folder that was locked (removed or replaced
    // meanwhile). Other failures throw: MissingFile for a link or a file in its place, else OsError.
    static std::optional<FileLock> try_acquire_folder(const std::filesystem::path& path);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    const std::filesystem::path& path() const { return m_path; }

private:
    FileLock(int fd, std::filesystem::path path) : m_fd(fd), m_path(std::move(path)) {}
    int m_fd = -1;
    std::filesystem::path m_path;
};

// Whether flock(2) failed with `error_number` because the file system cannot lock at all (NFS without its lock
// service, some FUSE mounts), as against a lock someone holds or a folder that is not there.
bool locks_unsupported(int error_number);

// Whether someone holds a lock on `path`. Only "no such file" and "lock free" count as not held; any other
// failure (a link, no permission) throws OsError, so callers refuse rather than assume nobody is there.
bool lock_held(const std::filesystem::path& path);

// Whether someone holds an exclusive lock on `path`; shared holders do not count. Probes with a shared lock, so
// two processes asking at the same moment never see each other's probe as a holder.
bool exclusive_lock_held(const std::filesystem::path& path);

// Named mutexes ("Local\Korvex.Desktop.Setup") live as lock files in the private per-user folder.
std::filesystem::path named_mutex_path(const std::string& name);
std::optional<FileLock> try_acquire_named_mutex(const std::string& name);
bool named_mutex_exists(const std::string& name);  // held by try_acquire_named_mutex; failures as lock_held

}  // namespace korvex::platform
