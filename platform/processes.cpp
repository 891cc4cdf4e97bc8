/*
 * Gathers facts about processes and memory from /proc and turns to system calls for what needs a
 * handle or a signal. The search for a running program works on a fresh snapshot from
 * list_processes, so a process it returns may already have ended when the caller looks at it.
 * ProcessWatch owns its pidfd: open obtains it, a move hands it over and the destructor closes it.
 * Process listing and watching throw OsError on unexpected failures, while the memory readers
 * answer nullopt.
 */
#include "platform/processes.h"

#include "platform/errors.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace korvex::platform {
namespace fs = std::filesystem;

std::vector<ProcessInfo> list_processes()
{
    std::vector<ProcessInfo> processes;
    // An unreadable process list must not read as "nobody runs": callers would overwrite running programs.
    std::error_code error;
    fs::directory_iterator listing("/proc", error);
    if (error)
        throw OsError("读取进程列表", "/proc", error.value());
    for (const fs::directory_entry& entry : listing) {
        const std::string name = entry.path().filename().string();
        // Processes are the entries named by digits alone; "self" or "meminfo" is skipped, so stoi
        // below never meets a name without a number.
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); }))
            continue;
        ProcessInfo info;
        info.pid = std::stoi(name);
        char buffer[PATH_MAX + 1];
        // readlink writes no terminating zero, so the returned length bounds the string. On
        // failure the length is -1 and the process is still listed, with an empty image.
        const ssize_t length = ::readlink((entry.path() / "exe").c_str(), buffer, PATH_MAX);
        if (length > 0)
            info.image = fs::path(std::string(buffer, size_t(length)));
        processes.push_back(std::move(info));
    }
    return processes;
}

namespace {

bool begins_with_unins(const std::string& name)
{
    static const std::string PREFIX = "unins";
    if (name.size() < PREFIX.size())
        return false;
    for (std::size_t i = 0; i < PREFIX.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != PREFIX[i])
            return false;
    return true;
}

}  // namespace

std::optional<ProcessInfo> find_program_process(const fs::path& folder, int ignore_pid, const ProgramImages& images)
{
    std::string prefix = fs::absolute(folder).lexically_normal().string();
    // lexically_normal keeps a trailing slash, so "/opt/app/" and "/opt/app" are brought to the
    // same form before one slash is added.
    while (prefix.size() > 1 && prefix.back() == '/')
        prefix.pop_back();
    prefix += '/';
    const int own = int(::getpid());
    for (ProcessInfo& process : list_processes()) {
        if (process.pid == own || process.pid == ignore_pid || process.image.empty() ||
            begins_with_unins(process.image.filename().string()))
            continue;
        const std::string image = process.image.string();
        if (!image.starts_with(prefix))
            continue;
        // With folder "/opt/app", the image "/opt/app/bin/tool" leaves "bin/tool", which counts
        // through the sub folder "bin"; a top file has to equal the whole rest.
        const std::string rest = image.substr(prefix.size());
        const bool counts =
            std::find(images.top_files.begin(), images.top_files.end(), rest) != images.top_files.end() ||
            std::any_of(images.sub_folders.begin(), images.sub_folders.end(),
                        [&](const std::string& sub) { return rest.starts_with(sub + "/"); });
        if (counts)
            return std::move(process);
    }
    return std::nullopt;
}

std::optional<ProcessWatch> ProcessWatch::open(int pid)
{
    if (pid <= 0)
        return std::nullopt;
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd < 0) {
        if (errno == ESRCH)
            return std::nullopt;
        throw OsError("监视进程", "/proc/" + std::to_string(pid), errno);
    }
    return ProcessWatch(int(fd));
}

ProcessWatch::ProcessWatch(ProcessWatch&& other) noexcept : m_fd(other.m_fd)
{
    // The moved-from object gives up the descriptor, or its destructor would close the one now
    // held here.
    other.m_fd = -1;
}

ProcessWatch::~ProcessWatch()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ProcessWatch::wait_for(double seconds) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // The time left is worked out anew each round, so a poll interrupted by a signal does not
        // restart the full wait. Past the deadline it is clamped to 0, which still checks once
        // without blocking; a negative timeout would block forever.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{m_fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, int(std::max<long long>(0, left.count())));
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        if (errno != EINTR)
            throw OsError("等待进程", "pidfd", errno);
    }
}

bool offer_to_out_of_memory_killer()
{
    // Raising one's own score needs no privilege; 1000 is the kernel's highest.
    std::ofstream score("/proc/self/oom_score_adj");
    // The flush hands the text to the kernel now, so a refusal shows in the stream's state before
    // that is returned.
    score << "1000" << std::flush;
    return static_cast<bool>(score);
}

std::optional<std::uint64_t> resident_memory(int pid)
{
    // "size resident shared text lib data dt", in pages: one short read, cheap enough to poll.
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    std::uint64_t size = 0, resident = 0;
    if (!(statm >> size >> resident))
        return std::nullopt;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::optional<std::uint64_t> out_of_memory_kills()
{
    std::ifstream vmstat("/proc/vmstat");
    std::string key;
    std::uint64_t value = 0;
    while (vmstat >> key >> value)
        if (key == "oom_kill")
            return value;
    return std::nullopt;
}

void end_with_parent(int parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before the call left us to another: the signal will never come.
    if (::getppid() != parent)
        std::_Exit(0);
}

std::optional<std::uint64_t> available_memory()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string key, unit;
    std::uint64_t value = 0;
    while (meminfo >> key >> value) {
        // Takes the rest of the line, so that the next key starts a new one. Reading the unit as a
        // word would swallow the next key after a line without a unit.
        std::getline(meminfo, unit);
        if (key == "MemAvailable:")
            return value * 1024;  // the kernel writes kB
    }
    return std::nullopt;
}

}  // namespace korvex::platform
