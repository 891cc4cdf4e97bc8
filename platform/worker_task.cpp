#include "platform/worker_task.h"

#include "platform/paths.h"
#include "platform/processes.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

namespace korvex::platform {
namespace fs = std::filesystem;

namespace {

std::mutex EXECUTABLE_MUTEX;
fs::path EXECUTABLE;

}  // namespace

fs::path worker_executable()
{
    const std::lock_guard<std::mutex> hold(EXECUTABLE_MUTEX);
    return EXECUTABLE.empty() ? program_path() : EXECUTABLE;
}

void set_worker_executable(const fs::path& path)
{
    const std::lock_guard<std::mutex> hold(EXECUTABLE_MUTEX);
    EXECUTABLE = path;
}

bool worker_executable_set()
{
    const std::lock_guard<std::mutex> hold(EXECUTABLE_MUTEX);
    return !EXECUTABLE.empty();
}

WorkerTask::WorkerTask(const std::string& prefix) : m_folder(make_temp_folder(prefix)) {}

WorkerTask::~WorkerTask()
{
    if (!m_finished)
        finish();
}

void WorkerTask::start(const std::vector<std::string>& argv, const std::vector<std::pair<int, int>>& passed)
{
    if (m_log_fd < 0)
        m_log_fd = open_no_follow(log_path(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    m_child.emplace(argv, m_log_fd, std::string(), std::vector<std::string>{}, passed);
}

std::optional<std::uint64_t> WorkerTask::over_budget(const std::optional<std::uint64_t>& budget)
{
    if (!budget || !m_child)
        return std::nullopt;
    // The child has not been reaped yet, so its process id cannot belong to another process.
    const std::optional<std::uint64_t> resident = resident_memory(m_child->pid());
    if (resident && *resident > *budget)
        return resident;
    return std::nullopt;
}

void WorkerTask::kill()
{
    if (m_child && m_child->running()) {
        m_child->kill();
        m_child->wait_for(3.0);
    }
}

bool WorkerTask::finish()
{
    m_finished = true;
    bool ended = true;
    if (m_child && m_child->running()) {
        m_child->terminate();
        if (!m_child->wait_for(2.0)) {
            m_child->kill();
            ended = m_child->wait_for(3.0);
        }
    }
    if (m_log_fd >= 0) {
        ::close(m_log_fd);
        m_log_fd = -1;
    }
    std::error_code ignored;
    fs::remove_all(m_folder, ignored);
    return ended;
}

}  // namespace korvex::platform
