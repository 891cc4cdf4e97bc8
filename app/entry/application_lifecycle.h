// app/entry/application_lifecycle.h
// The markers of a running GUI, scoped to the install root it runs from: it refuses to start while an install or
// uninstall runs, and otherwise holds the root's use mutex for as long as it runs.
#pragma once

#include "app/setup/install_lock.h"
#include "platform/locks.h"

#include <filesystem>
#include <memory>
#include <string>

namespace korvex::entry {

// Exists while an install or uninstall changes an installation.
using setup::SETUP_MUTEX;
inline constexpr const char* INSTALL_RUNNING = "安装或卸载正在进行，请完成后再打开澜绘通。";

// "Local\Korvex.Use." and the MD5 of the root made absolute and normalised (not resolved through links), with
// trailing separators removed, as UTF-16LE. Touches nothing.
//   "/opt/korvex/", "/opt//korvex/./" -> the same name as "/opt/korvex"
std::string mutex_name(const std::filesystem::path& root);

// Held for the GUI's lifetime. Every GUI of one root shares the one use mutex (a shared lock): only its existence
// counts, and it goes when the last holder leaves.
class ApplicationMutex {
public:
    explicit ApplicationMutex(platform::FileLock use_mutex)
        : m_use_mutex(std::make_unique<platform::FileLock>(std::move(use_mutex)))
    {
    }
    ApplicationMutex() = default;  // where the file system cannot lock: nothing held
    bool held() const { return m_use_mutex != nullptr; }

private:
    std::unique_ptr<platform::FileLock> m_use_mutex;
};

// Refuses with a UserError INSTALL_RUNNING while the setup mutex exists; any failure to tell whether it exists
// refuses too (an OsError), since an unreadable marker is no proof that nothing is installing. Otherwise takes
// the use mutex; a second GUI of the same root is no failure. Where the temporary folder cannot lock at all (some
// NFS and FUSE mounts) the start goes on holding nothing.
ApplicationMutex application_mutex(const std::filesystem::path& root);

}  // namespace korvex::entry
