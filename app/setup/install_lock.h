// app/setup/install_lock.h
// The install root's lock: a running program holds it shared for its whole run, so an install or uninstall
// (which needs it exclusively) cannot change the installation under it.
// Only the shared side is built yet; the exclusive side, which also raises the setup mutex, comes with the
// install transaction.
#pragma once

#include "platform/locks.h"

#include <filesystem>
#include <string>

namespace korvex::setup {

inline constexpr const char* LOCK_IN_USE = "此安装目录中的软件尚未退出。请保存并关闭软件，稍候数秒后重试。";
inline constexpr const char* LOCK_UNREADABLE = "无法访问软件状态文件，请检查临时目录权限。系统错误代码：";

// "Orvelline-locks" in the user's private temporary folder; created when missing (an OsError when it cannot be).
std::filesystem::path lock_folder();

// SHA-256 of the root made absolute with links resolved as far as it exists, 64 hex digits, then ".lock".
// No case folding: file names here are case-sensitive.
std::string lock_name(const std::filesystem::path& root);

// Held until destroyed, also when the scope is left by a failure.
class InstallLock {
public:
    explicit InstallLock(platform::FileLock lock) : m_lock(std::move(lock)) {}
    const std::filesystem::path& path() const { return m_lock.path(); }

private:
    platform::FileLock m_lock;
};

// Takes the root's lock shared. Refuses with UserError LOCK_IN_USE while an install or uninstall holds it
// exclusively, and with LOCK_UNREADABLE followed by the errno on any other failure to open or lock the file.
InstallLock use_lock(const std::filesystem::path& root);

}  // namespace korvex::setup
