/*
 * Starts programs with posix_spawn, either owned by a ChildProcess or detached in a session of
 * their own. The two shorter constructors delegate to the longest one, which builds the argument
 * and environment vectors, starts the child and tries to open a watch on its exit. From then on
 * running() is the one place that reaps the child and records its status; wait_for() and the
 * destructor go through it, and terminate() and kill() rely on the m_ended flag it sets.
 */
#include "platform/child_process.h"

#include "platform/errors.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <chrono>
#include <thread>

extern char** environ;

namespace korvex::platform {
namespace {

// The null-terminated vector posix_spawn takes; it points into `argv`.
std::vector<char*> argument_vector(const std::vector<std::string>& argv, const char* caller)
{
    // Without an element, args[0] would be the null terminator and there would be no program to
    // start.
    if (argv.empty())
        throw ProgrammingError(std::string(caller) + ": empty argument vector");
    std::vector<char*> args;
    // The strings are not copied, so `argv` must outlive the spawn call; the cast is there because
    // posix_spawn takes char* although it leaves the text alone.
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    return args;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, int output_fd)
    : ChildProcess(argv, output_fd, {}, {})
{
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, int output_fd, const std::string& folder,
                           const std::vector<std::string>& unset)
    : ChildProcess(argv, output_fd, folder, unset, {})
{
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, int output_fd, const std::string& folder,
                           const std::vector<std::string>& unset, const std::vector<std::pair<int, int>>& passed)
{
    std::vector<char*> args = argument_vector(argv, "ChildProcess");
    std::vector<char*> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const bool dropped = std::any_of(unset.begin(), unset.end(), [&](const std::string& name) {
            // The '=' check keeps longer names apart: with "HOME" in `unset`, "HOME=/root" is
            // dropped, but "HOMEPAGE=x" stays because its character 4 is 'P'.
            return text.size() > name.size() && text.compare(0, name.size(), name) == 0 && text[name.size()] == '=';
        });
        if (!dropped)
            env.push_back(*entry);
    }
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output_fd, STDERR_FILENO);
    // The child carries these out in order, after its output has been redirected, so each pair
    // sees the descriptors as the earlier ones left them: {5, 6} followed by {6, 7} makes the
    // child's 7 a copy of our 5. A copy made by dup2 onto another number does not inherit
    // close-on-exec, so it survives into the new program.
    for (const auto& [ours, theirs] : passed)
        posix_spawn_file_actions_adddup2(&actions, ours, theirs);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // argv[0] is taken as a path and not searched for in PATH; a relative one is resolved after
    // the change to `folder`. The error comes back as the return value, not in errno.
    const int error = ::posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // Throwing from this constructor means the destructor does not run, so no signal or wait is
    // tried with a process id that was not set.
    if (error != 0)
        throw OsError("启动子进程", argv[0], error);
    // Readable once the child ends, so a wait wakes at its exit rather than at its next look; without one (an old
    // kernel) waits look every 10 ms.
    try {
        if (std::optional<ProcessWatch> watch = ProcessWatch::open(m_pid))
            m_exit.emplace(std::move(*watch));
    } catch (const OsError&) {
    }
}

pid_t start_detached(const std::vector<std::string>& argv, const std::string& folder)
{
    std::vector<char*> args = argument_vector(argv, "start_detached");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // In a session of its own the child has no controlling terminal, so a Ctrl+C or hangup of ours
    // does not reach it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw OsError("启动子进程", argv[0], error);
    return pid;
}

ChildProcess::~ChildProcess()
{
    // Asking running() first refreshes m_ended, so an exited child is reaped here and not
    // signalled. After SIGKILL the wait does the reaping, bounded so that destruction cannot block
    // for long.
    if (running()) {
        kill();
        wait_for(5.0);
    }
}

bool ChildProcess::running()
{
    // Once reaped, the process id may be given to another process, so it must not be waited on
    // again.
    if (m_ended)
        return false;
    int status = 0;
    pid_t done = 0;
    do {
        done = ::waitpid(m_pid, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == 0)
        return true;
    // Reached when the child was reaped or waitpid failed. A failure, for instance because the
    // child was already collected elsewhere, counts as ended with status -1; exit(3) gives 3 and
    // death by SIGKILL (9) gives 128 + 9 = 137.
    m_ended = true;
    if (done < 0)
        m_status = -1;
    else if (WIFEXITED(status))
        m_status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        m_status = 128 + WTERMSIG(status);
    return false;
}

bool ChildProcess::wait_for(double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The child is checked before the deadline, so wait_for(0) works as a poll and still returns
    // true for a child that has ended.
    while (running()) {
        const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        // One wait is capped at 1.0, so running() is asked again even if the watch does not wake:
        // with 3.5 s left it waits up to 1.0, with 0.4 s left up to 0.4.
        if (m_exit)
            m_exit->wait_for(std::min(left, 1.0));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void ChildProcess::terminate()
{
    if (!m_ended)
        ::kill(m_pid, SIGTERM);
}

void ChildProcess::kill()
{
    if (!m_ended)
        ::kill(m_pid, SIGKILL);
}

}  // namespace korvex::platform
