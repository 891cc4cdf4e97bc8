// platform/processes.h
// The running processes of this machine, read from /proc.
#pragma once

#include <filesystem>
#include <vector>

namespace korvex::platform {

struct ProcessInfo {
    int pid = 0;
    std::filesystem::path image;  // the executable; empty when the process is not ours to inspect
};

std::vector<ProcessInfo> list_processes();

}  // namespace korvex::platform
