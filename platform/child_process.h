// platform/child_process.h
// A child process started from an argument vector (no shell), its output sent into a file, ended on request.
#pragma once

#include "platform/processes.h"

#include <optional>
#include <string>
#include <utility>
#include <sys/types.h>
#include <vector>

namespace korvex::platform {

class ChildProcess {
public:
    // Starts argv[0] with the whole vector as its arguments; standard output and error go to `output_fd`,
    // standard input, working folder and environment stay the parent's. OsError when it cannot be started.
    ChildProcess(const std::vector<std::string>& argv, int output_fd);
    // The same in `folder` as working folder, with the variables named in `unset` left out of its environment.
    ChildProcess(const std::vector<std::string>& argv, int output_fd, const std::string& folder,
                 const std::vector<std::string>& unset);
    // The same with further descriptors handed down: each (ours, theirs) is the child's descriptor `theirs`.
    ChildProcess(const std::vector<std::string>& argv, int output_fd, const std::string& folder,
                 const std::vector<std::string>& unset, const std::vector<std::pair<int, int>>& passed);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A child still running is killed and reaped: no orphan outlives its owner.
    ~ChildProcess();

    // False once the child has ended (it is reaped then).
    bool running();
    // Waits up to `seconds`; true when the child has ended.
    bool wait_for(double seconds);
    // The exit status once ended: the code of a normal exit, 128 + the signal number for a death by signal.
    int exit_status() const { return m_status; }
    void terminate();  // SIGTERM
    void kill();       // SIGKILL
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    std::optional<ProcessWatch> m_exit;  // readable once the child has ended
    bool m_ended = false;
    int m_status = -1;
};

// Starts argv[0] in `folder` with this environment and does not wait for it: its standard streams go to
// /dev/null and it gets a session of its own. Returns its process id; OsError when it cannot be started.
pid_t start_detached(const std::vector<std::string>& argv, const std::string& folder);

}  // namespace korvex::platform
