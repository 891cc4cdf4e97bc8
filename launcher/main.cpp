// The launcher, built twice: Korvex starts the runtime, Uninstall starts the uninstall worker. Both answer
// "--validate-directory FOLDER" and "--check-running FOLDER [PID]" through their exit status alone.
#include "app/entry/identity/version.h"
#include "app/setup/install_lock.h"
#include "app/setup/install_state.h"
#include "app/shell/look/box_style.h"
#include "platform/child_process.h"
#include "platform/errors.h"
#include "platform/locks.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#ifdef KORVEX_UNINSTALL_LAUNCHER
KORVEX_VERSION_RESOURCE(KORVEX_BRAND " V" KORVEX_DISPLAY_VERSION " 卸载", KORVEX_BRAND " V" KORVEX_DISPLAY_VERSION " 卸载",
                        "Korvex.Desktop", "Uninstall");
#else
KORVEX_VERSION_RESOURCE(KORVEX_BRAND " V" KORVEX_DISPLAY_VERSION, KORVEX_BRAND " V" KORVEX_DISPLAY_VERSION,
                        "Korvex.Desktop", "Korvex");
#endif

namespace {
namespace fs = std::filesystem;
using namespace korvex;

constexpr const char* TITLE = KORVEX_BRAND;
constexpr const char* FILES_INCOMPLETE = "程序文件不完整，请重新安装澜绘通。";
constexpr const char* SETUP_RUNNING = "安装或卸载正在进行，请完成后再启动澜绘通。";
constexpr const char* START_FAILED = "无法启动澜绘通，请检查安装文件和系统兼容性。";
constexpr const char* NOT_LOCATED = "无法定位程序文件。";
constexpr int SETUP_RUNNING_CODE = 170;
constexpr std::size_t PATH_LIMIT = 239;  // code points of a folder the check accepts
constexpr int NESTING_LIMIT = 64;

// Folder check statuses.
constexpr int USABLE = 0;
constexpr int REFUSED_PLACE = 10;
constexpr int THROUGH_LINK = 11;
constexpr int NOT_WRITABLE = 13;

int refuse(const std::string& text, int code)
{
    platform::show_message_box(TITLE, text + "\n\n错误代码：" + std::to_string(unsigned(code)),
                               platform::MessageIcon::Critical);
    return code;
}

// The errno an error carries, 1 when it carries none.
int code_of(const UserError& error)
{
    const auto* os = dynamic_cast<const OsError*>(&error);
    return os != nullptr && os->error_number() != 0 ? os->error_number() : 1;
}

std::size_t code_points(const std::string& text)
{
    return std::size_t(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// 1 when a link lies anywhere below `folder` or the nesting is deeper than NESTING_LIMIT; a folder that cannot
// be listed counts as holding none.
int has_links(const std::string& folder, int depth)
{
    if (depth > NESTING_LIMIT)
        return 1;
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr)
        return 0;
    int result = 0;
    try {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string child = folder + "/" + name;
            struct stat info {};
            if (::lstat(child.c_str(), &info) != 0)
                continue;
            if (S_ISLNK(info.st_mode) || (S_ISDIR(info.st_mode) && has_links(child, depth + 1) == 1)) {
                result = 1;
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        result = 1;  // a tree too large to look at is not proven free of links
    }
    ::closedir(listing);
    return result;
}

// The folders an installation may not be itself; system folders not even inside.
bool refused_place(const fs::path& path)
{
    std::vector<fs::path> personal;
    const auto add = [&](fs::path (*ask)()) {
        try {
            personal.push_back(ask());
        } catch (const std::exception&) {
            // a folder the system cannot tell is passed over
        }
    };
    add(platform::home_folder);
    add(platform::desktop_folder);
    add([] { return platform::home_folder() / "Documents"; });
    add(platform::local_app_data);
    add([] {
        const char* config = std::getenv("XDG_CONFIG_HOME");
        return config != nullptr && *config == '/' ? fs::path(config) : platform::home_folder() / ".config";
    });
    personal.push_back("/opt");
    for (const fs::path& folder : personal) {
        std::string normal = folder.lexically_normal().string();
        while (normal.size() > 1 && normal.back() == '/')
            normal.pop_back();
        if (path == fs::path(normal))
            return true;
    }
    const auto system = platform::system_folders();
    return std::any_of(system.begin(), system.end(), [&](const fs::path& folder) { return platform::within(path, folder); });
}

// 0 the folder can hold the installation, 10 not as a place, 11 it runs through a file or link or holds a link,
// 13 it cannot be created or written. Leaves no folder of its own and no file behind.
int validate_directory(const std::string& argument)
{
    if (argument.empty() || argument[0] != '/')
        return REFUSED_PLACE;
    std::string text = fs::path(argument).lexically_normal().string();
    if (code_points(text) > PATH_LIMIT)
        return REFUSED_PLACE;
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    if (text == "/")
        return REFUSED_PLACE;
    const fs::path folder(text);
    if (refused_place(folder))
        return REFUSED_PLACE;
    for (std::size_t slash = text.find('/', 1);; slash = text.find('/', slash + 1)) {
        const std::string part = text.substr(0, slash);
        struct stat info {};
        if (::lstat(part.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
            return THROUGH_LINK;
        if (slash == std::string::npos)
            break;
    }
    struct stat info {};
    const bool existed = ::lstat(text.c_str(), &info) == 0;
    if (existed && has_links(text, 0) == 1)
        return THROUGH_LINK;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error && error != std::errc::file_exists)
        return NOT_WRITABLE;
    const std::string probe = text + "/.korvex-write-check-" + std::to_string(::getpid()) + ".tmp";
    const int fd = ::open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::close(fd);
        ::unlink(probe.c_str());
    }
    if (!existed)
        ::rmdir(text.c_str());
    return fd >= 0 ? USABLE : NOT_WRITABLE;
}

// 0 no other process runs an image of the installation in `folder`, 1 one does, 2 the state cannot be told.
int check_running(const std::string& folder, const std::string& pid_text)
{
    // The leading digits, as an unsigned number; no number reads as 0.
    long long pid = 0;
    for (const char c : pid_text) {
        if (c < '0' || c > '9' || pid > 1'000'000'000)
            break;
        pid = pid * 10 + (c - '0');
    }
    try {
        const platform::ProgramImages images{{setup::LAUNCHER_FILE}, {"runtime", "app", "uninstaller"}};
        return platform::find_program_process(fs::path(folder), int(pid), images) ? 1 : 0;
    } catch (...) {
        return 2;
    }
}

// Starts the child beside this program with one argument and returns at once.
int start_child(const std::vector<std::string>& args)
{
    fs::path folder;
    try {
        folder = platform::program_path().parent_path();
    } catch (const UserError& error) {
        return refuse(NOT_LOCATED, code_of(error));
    }
    const bool start_mode = args.empty() || (args.size() == 1 && (args[0] == "--diagnose" || args[0] == "--compatible"));
    if (!start_mode)
        return 2;
    const bool preview = !args.empty() && args[0] == "--compatible";
#ifdef KORVEX_UNINSTALL_LAUNCHER
    // Whatever start word was given, the worker stages the uninstall.
    const fs::path child = folder / setup::WORKER_FILE;
    const std::string word = "--launch";
#else
    const fs::path child = folder / setup::RUNTIME_FILE;
    const std::string word = !args.empty() && args[0] == "--diagnose" ? "diagnose" : "gui";
#endif
    struct stat info {};
    if (::stat(child.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
        return refuse(FILES_INCOMPLETE, 2);
    try {
        if (platform::named_mutex_exists(setup::SETUP_MUTEX))
            return refuse(SETUP_RUNNING, SETUP_RUNNING_CODE);
    } catch (const OsError& error) {
        // An unreadable marker is no proof nobody installs; a file system that cannot lock at all is: no install
        // can raise the marker there.
        if (!platform::locks_unsupported(error.error_number()))
            return refuse(SETUP_RUNNING, SETUP_RUNNING_CODE);
    }
    // The model preview draws in software: for machines whose OpenGL fails.
    if (preview)
        ::setenv("QUORVANE_SOFTWARE_PREVIEW", "1", 1);
    try {
        platform::start_detached({child.string(), word}, folder.string());
    } catch (const UserError& error) {
        return refuse(START_FAILED, code_of(error));
    }
    return 0;
}

int launcher_main(const std::vector<std::string>& args)
{
    if (args.size() == 2 && args[0] == "--validate-directory")
        return validate_directory(args[1]);
    if (!args.empty() && args[0] == "--check-running" && (args.size() == 2 || args.size() == 3))
        return check_running(args[1], args.size() == 3 ? args[2] : std::string());
    return start_child(args);
}

}  // namespace

int main(int argc, char** argv)
{
    korvex::shell::style_message_boxes();
    return launcher_main(std::vector<std::string>(argv + 1, argv + argc));
}
