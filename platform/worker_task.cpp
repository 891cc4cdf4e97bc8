#include "platform/worker_task.h"

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/processes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace korvex::platform {
namespace fs = std::filesystem;

namespace {

std::mutex EXECUTABLE_MUTEX;
fs::path EXECUTABLE;

// Starts every worker child from one thread that lives as long as the program: a child asks the kernel to end it
// with the thread that started it, and a job's thread may end long before the child it started (a kept worker).
// Never destroyed, so that no child starting at exit meets a destroyed queue.
class Launcher {
public:
    static Launcher& get()
    {
        static Launcher* launcher = new Launcher;
        return *launcher;
    }

    void run(const std::function<void()>& start)
    {
        std::exception_ptr failure;
        bool done = false;
        {
            const std::lock_guard hold(m_mutex);
            m_queue.push_back([&] {
                try {
                    start();
                } catch (...) {
                    failure = std::current_exception();
                }
                const std::lock_guard finished(m_mutex);
                done = true;
                m_done.notify_all();
            });
        }
        m_wake.notify_one();
        std::unique_lock hold(m_mutex);
        m_done.wait(hold, [&] { return done; });
        if (failure)
            std::rethrow_exception(failure);
    }

private:
    Launcher() { std::thread([this] { serve(); }).detach(); }

    void serve()
    {
        for (;;) {
            std::function<void()> next;
            {
                std::unique_lock hold(m_mutex);
                m_wake.wait(hold, [&] { return !m_queue.empty(); });
                next = std::move(m_queue.front());
                m_queue.pop_front();
            }
            next();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    std::deque<std::function<void()>> m_queue;
};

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

bool is_task_folder_name(const std::string& name)
{
    constexpr std::size_t SUFFIX = 6;  // mkdtemp's XXXXXX
    for (const std::string_view prefix : TASK_FOLDER_PREFIXES)
        if (name.size() == prefix.size() + SUFFIX && name.compare(0, prefix.size(), prefix) == 0)
            return std::all_of(name.begin() + std::ptrdiff_t(prefix.size()), name.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            });
    return false;
}

WorkerTask::WorkerTask(std::string_view prefix)
{
    // Another run's sweep may find the new folder before it is locked and remove it; the lock notices, and a
    // fresh one is made.
    for (int attempt = 0; attempt < 8; ++attempt) {
        m_folder = make_temp_folder(std::string(prefix));
        try {
            m_lock = FileLock::try_acquire_folder(m_folder);
        } catch (const OsError& error) {
            // A temporary folder that cannot lock at all: the task runs unlocked (no sweep can take such a folder
            // either), as the project's work folder does there.
            if (!locks_unsupported(error.error_number())) {
                std::error_code ignored;
                fs::remove(m_folder, ignored);
                throw;
            }
            return;
        }
        if (m_lock)
            return;
    }
    throw OsError("创建临时文件夹", m_folder.parent_path(), EAGAIN);
}

WorkerTask::~WorkerTask()
{
    if (!m_finished)
        finish();
}

void WorkerTask::start(const std::vector<std::string>& argv, const std::vector<std::pair<int, int>>& passed)
{
    if (m_log_fd < 0)
        m_log_fd = open_no_follow(log_path(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Launcher::get().run([&] { m_child.emplace(argv, m_log_fd, std::string(), std::vector<std::string>{}, passed); });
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
    fs::remove_all(m_folder, ignored);  // still locked: no sweep touches it meanwhile
    m_lock.reset();
    return ended;
}

}  // namespace korvex::platform
