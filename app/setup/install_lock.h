// app/setup/install_lock.h
// The install root's lock: a running program holds it shared for its whole run, so an install or uninstall
// (which needs it exclusively) cannot change the installation under it. An exclusive holder also raises the
// setup mutex, whose mere existence tells the launchers and the program's start-up to wait.
#pragma once

#include "platform/locks.h"

#include <filesystem>
#include <optional>
#include <string>

namespace korvex::setup {

// One name for every install root: one install or uninstall at a time.
inline constexpr const char* SETUP_MUTEX = "Local\\Korvex.Desktop.Setup";
inline constexpr const char* SETUP_BUSY = "另一个安装或卸载窗口正在操作，请关闭后重试。";
inline constexpr const char* LOCK_IN_USE = "此安装目录中的软件尚未退出。请保存并关闭软件，稍候数秒后重试。";
inline constexpr const char* LOCK_UNREADABLE = "无法访问软件状态文件，请检查临时目录权限。系统错误代码：";

// "Orvelline-locks" in the user's private temporary folder; created when missing (an OsError when it cannot be).
std::filesystem::path lock_folder();

// SHA-256 of the root made absolute with links resolved as far as it exists, 64 hex digits, then ".lock".
// No case folding: file names here are case-sensitive.
std::string lock_name(const std::filesystem::path& root);

// Held until destroyed, also when the scope is left by a failure; the lock file goes before the setup mutex.
class InstallLock {
public:
    explicit InstallLock(platform::FileLock lock, std::optional<platform::FileLock> setup_mutex = std::nullopt)
        : m_setup_mutex(std::move(setup_mutex)), m_path(lock.path()), m_lock(std::move(lock))
    {
    }
    // A shared use where the file system cannot lock at all: nothing is held.
    static InstallLock unlocked(std::filesystem::path path) { return InstallLock(std::move(path)); }
    const std::filesystem::path& path() const { return m_path; }
    bool locked() const { return m_lock.has_value(); }

private:
    explicit InstallLock(std::filesystem::path path) : m_path(std::move(path)) {}
    std::optional<platform::FileLock> m_setup_mutex;  // declared first: released last
    std::filesystem::path m_path;
    std::optional<platform::FileLock> m_lock;
};

// Takes the root's lock, shared or exclusive. Refuses with UserError LOCK_IN_USE while a holder of the other
// kind (or another exclusive one) has the lock file, and with LOCK_UNREADABLE followed by the errno on any other
// failure to open or lock the file. Exclusive first raises the setup mutex and refuses with SETUP_BUSY while
// someone else has it, before the lock file is touched; a failed entry leaves nothing held. Where the temporary
// folder cannot lock at all (some NFS and FUSE mounts), a shared use goes on unlocked, so that the program still
// starts: no install can run beside it there, since the setup mutex cannot be raised either.
InstallLock use_lock(const std::filesystem::path& root, bool exclusive = false);

}  // namespace korvex::setup
