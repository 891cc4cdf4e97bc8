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
        if (!line.starts_with(key) || line.size() < key.size() + 1 || line.back() != '"')
            continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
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
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw_os_error("创建私有临时文件夹", path, errno);
    struct stat info {};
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
    if (mkdtemp(pattern.data()) == nullptr)
        throw_os_error("创建临时文件夹", parent, errno);
    return fs::path(pattern);
}

int open_no_follow(const fs::path& path, int flags, int mode)
{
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

namespace {

// U+EF80..U+EFFF, the characters that stand for single bytes: EE BE 80 .. EE BF BF.
bool is_escape(std::string_view text, std::size_t at)
{
    return text.size() - at >= 3 && static_cast<unsigned char>(text[at]) == 0xEE &&
           (static_cast<unsigned char>(text[at + 1]) & 0xFE) == 0xBE &&
           (static_cast<unsigned char>(text[at + 2]) & 0xC0) == 0x80;
}

}  // namespace

std::size_t utf8_sequence(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() - at < length || byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if ((byte(at + k) & 0xC0) != 0x80)
            return 0;
    return length;
}

std::string path_text(const fs::path& path)
{
    const std::string& bytes = path.native();
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = utf8_sequence(bytes, i);
        if (length > 0 && !is_escape(bytes, i)) {
            out.append(bytes, i, length);
            i += length;
            continue;
        }
        // Every byte of an undecodable stretch, or of a name's own escape character, escaped alone.
        const std::size_t count = length > 0 ? length : 1;
        for (std::size_t k = 0; k < count; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            out += char(0xEE);
            out += char(0xBE | ((b >> 6) & 1));
            out += char(0x80 | (b & 0x3F));
        }
        i += count;
    }
    return out;
}

fs::path text_path(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (is_escape(text, i)) {
            bytes += char(0x80 | ((static_cast<unsigned char>(text[i + 1]) & 1) << 6) |
                          (static_cast<unsigned char>(text[i + 2]) & 0x3F));
            i += 3;
        } else {
            bytes += text[i++];
        }
    }
    return fs::path(std::move(bytes));
}

std::string readable_name(std::string_view bytes_or_text)
{
    const std::string bytes = text_path(bytes_or_text).native();
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = utf8_sequence(bytes, i);
        if (length > 0) {
            out.append(bytes, i, length);
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

}  // namespace korvex::platform
