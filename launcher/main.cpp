// The launcher, built twice: Korvex starts the runtime, Uninstall starts the uninstall worker. Both answer
// "--check-running FOLDER [PID]" through their exit status alone.
#include "app/setup/install_lock.h"
#include "app/setup/install_state.h"
#include "platform/child_process.h"
#include "platform/errors.h"
#include "platform/locks.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/processes.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {
namespace fs = std::filesystem;
using namespace korvex;

constexpr const char* TITLE = "澜绘通-外观专利申请助手";
constexpr const char* FILES_INCOMPLETE = "程序文件不完整，请重新安装澜绘通。";
constexpr const char* SETUP_RUNNING = "安装或卸载正在进行，请完成后再启动澜绘通。";
constexpr const char* START_FAILED = "无法启动澜绘通，请检查安装文件和系统兼容性。";
constexpr int SETUP_RUNNING_CODE = 170;

int refuse(const std::string& text, int code)
{
    platform::show_message_box(TITLE, text + "\n\n错误代码：" + std::to_string(code), platform::MessageIcon::Critical);
    return code;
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

// Starts the child beside this program and returns at once.
int start_child(const std::string& child_name, const std::vector<std::string>& child_args)
{
    fs::path folder;
    try {
        folder = platform::program_path().parent_path();
    } catch (const OsError& e) {
        return refuse(START_FAILED, e.error_number() != 0 ? e.error_number() : 1);
    }
    const fs::path child = folder / child_name;
    struct stat info {};
    if (::stat(child.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
        return refuse(FILES_INCOMPLETE, 2);
    try {
        if (platform::named_mutex_exists(setup::SETUP_MUTEX))
            return refuse(SETUP_RUNNING, SETUP_RUNNING_CODE);
    } catch (const OsError&) {
        return refuse(SETUP_RUNNING, SETUP_RUNNING_CODE);  // an unreadable marker is no proof nobody installs
    }
    std::vector<std::string> argv{child.string()};
    argv.insert(argv.end(), child_args.begin(), child_args.end());
    try {
        platform::start_detached(argv, folder.string());
    } catch (const OsError& e) {
        return refuse(START_FAILED, e.error_number() != 0 ? e.error_number() : 1);
    }
    return 0;
}

int launcher_main(const std::vector<std::string>& args)
{
    if (!args.empty() && args[0] == "--check-running" && (args.size() == 2 || args.size() == 3))
        return check_running(args[1], args.size() == 3 ? args[2] : std::string());
    const bool start_mode = args.empty() || (args.size() == 1 && (args[0] == "--diagnose" || args[0] == "--compatible"));
    if (!start_mode)
        return 2;
#ifdef KORVEX_UNINSTALL_LAUNCHER
    // Whatever start word was given, the worker stages the uninstall.
    return start_child(setup::WORKER_FILE, {"--launch"});
#else
    // Stand-in until the program launcher's start modes are built.
    std::fputs("Korvex: the program launcher's start modes are not built yet.\n", stderr);
    return 1;
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    return launcher_main(std::vector<std::string>(argv + 1, argv + argc));
}
