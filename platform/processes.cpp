#include "platform/processes.h"

#include <cctype>
#include <climits>
#include <system_error>
#include <unistd.h>

namespace korvex::platform {
namespace fs = std::filesystem;

std::vector<ProcessInfo> list_processes()
{
    std::vector<ProcessInfo> processes;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); }))
            continue;
        ProcessInfo info;
        info.pid = std::stoi(name);
        char buffer[PATH_MAX + 1];
        const ssize_t length = ::readlink((entry.path() / "exe").c_str(), buffer, PATH_MAX);
        if (length > 0)
            info.image = fs::path(std::string(buffer, size_t(length)));
        processes.push_back(std::move(info));
    }
    return processes;
}

}  // namespace korvex::platform
