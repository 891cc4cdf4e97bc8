/*
 * Works out per-user folders from the environment with fallbacks, and wraps the system calls that
 * create or open things. An environment folder counts only when it is absolute; otherwise most
 * lookups fall back to a place under the home folder, which itself falls back to the password
 * database. private_folder builds on temp_folder and checks what it finds there on each call.
 */
#include "platform/paths.h"

#include "platform/errors.h"

#include <cerrno>
#include <climits>
#include <fstream>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace korvex::platform {
namespace fs = std::filesystem;

namespace {

fs::path env_folder(const char* name)
{
    // Unset, empty and relative values all give an empty path, which callers take as "use the
    // fallback"; a relative one would depend on the working directory.
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return {};
    fs::path path(value);
    return path.is_absolute() ? path : fs::path();
}

}  // namespace

fs::path home_folder()
{
    if (fs::path home = env_folder("HOME"); !home.empty())
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    throw ProgrammingError("home_folder: no home folder for uid " + std::to_string(getuid()));
}

fs::path desktop_folder()
{
    if (fs::path desktop = env_folder("XDG_DESKTOP_DIR"); !desktop.empty())
        return desktop;
    fs::path config = env_folder("XDG_CONFIG_HOME");
    if (config.empty())
        config = home_folder() / ".config";
    // Lines like: XDG_DESKTOP_DIR="$HOME/Desktop"
    std::ifstream dirs(config / "user-dirs.dirs");
    for (std::string line; std::getline(dirs, line);) {
        const std::string key = "XDG_DESKTOP_DIR=\"";
        // The key ends in the opening quote, so the length test stops that quote from also passing
        // as the closing one.
        if (!line.starts_with(key) || line.size() < key.size() + 1 || line.back() != '"')
            continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        // With home /home/u, "$HOME/Desktop" becomes "/home/u" + "/Desktop"; 5 is the length of
        // "$HOME".
        if (value.starts_with("$HOME"))
            value = home_folder().string() + value.substr(5);
        if (fs::path(value).is_absolute())
            return value;
    }
    return home_folder() / "Desktop";
}

fs::path applications_folder()
{
    return local_app_data() / "applications";
}

fs::path program_path()
{
    std::vector<char> buffer(PATH_MAX + 1);
    // readlink cuts a long result without an error and adds no terminator. With PATH_MAX 4096 it
    // may write 4096 bytes: a length of 4095 passes, 4096 is refused.
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length < 0)
        throw_os_error("读取程序路径", "/proc/self/exe", errno);
    if (size_t(length) >= buffer.size() - 1)  // filled the buffer: possibly cut, never returned
        throw OsError("读取程序路径", "/proc/self/exe", ENAMETOOLONG);
    return fs::path(std::string(buffer.data(), size_t(length)));
}

fs::path temp_folder()
{
    fs::path path = env_folder("TMPDIR");
    std::error_code error;
    if (!path.empty() && fs::is_directory(path, error))
        return path;
    return "/tmp";
}

fs::path local_app_data()
{
    if (fs::path data = env_folder("XDG_DATA_HOME"); !data.empty())
        return data;
    return home_folder() / ".local" / "share";
}

fs::path cache_home()
{
    if (fs::path cache = env_folder("XDG_CACHE_HOME"); !cache.empty())
        return cache;
    return home_folder() / ".cache";
}

fs::path private_folder()
{
    const fs::path path = temp_folder() / ("korvex-" + std::to_string(getuid()));
    // EEXIST is the usual case after the first call; the checks below then decide whether the
    // folder may be used.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw_os_error("创建私有临时文件夹", path, errno);
    struct stat info {};
    // lstat describes a link itself, so even a link to a suitable folder fails the S_ISDIR test.
    if (lstat(path.c_str(), &info) != 0)
        throw_os_error("检查私有临时文件夹", path, errno);
    // Someone else may have made the name first in a shared /tmp: never use it then.
    if (!S_ISDIR(info.st_mode) || info.st_uid != getuid() || (info.st_mode & 077) != 0)
        throw OsError("使用私有临时文件夹", path, EPERM);
    return path;
}

fs::path make_temp_folder(const std::string& prefix, const fs::path& parent)
{
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    // mkdtemp replaces the six X in place, so pattern holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr)
        throw_os_error("创建临时文件夹", parent, errno);
    return fs::path(pattern);
}

int open_no_follow(const fs::path& path, int flags, int mode)
{
    // O_CLOEXEC keeps the descriptor out of programs started later; an inherited copy would keep a
    // flock alive after its owner closed the file.
    const int fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        throw_os_error("打开文件", path, errno);
    return fd;
}

std::vector<fs::path> system_folders()
{
    return {"/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/libx32", "/proc", "/run",
            "/sbin", "/sys", "/usr", "/var"};
}

bool within(const fs::path& path, const fs::path& folder)
{
    // Each non-empty component of folder must match in turn. "/opt/korvex/" ends in an empty one,
    // which is skipped, so "/opt/korvex/bin" is inside it. An empty folder contains every path.
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f) {
        if (f->empty())  // a trailing separator
            continue;
        if (p == path.end() || *p != *f)
            return false;
        ++p;
    }
    return true;
}

}  // namespace korvex::platform
