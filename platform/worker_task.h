// platform/worker_task.h
// A task run in a worker child process of the program: a private task folder for the files it exchanges with
// us, its output kept in a log there, its memory watched from here, and its end at our request. A child can be
// stopped whatever it is doing, which no flag checked inside our own process can promise.
#pragma once

#include "platform/child_process.h"
#include "platform/locks.h"

#include <cstdint>
#include <filesystem>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvex::platform {

// The runtime program started as a model worker; the running program unless set (the runtime sets itself at
// start, tests point it at the runtime they built). Page workers have their own setting (sources).
std::filesystem::path worker_executable();
void set_worker_executable(const std::filesystem::path& path);

// The names of the task folders of each kind of worker, followed by mkdtemp's six letters and digits.
inline constexpr std::string_view PDF_TASK_PREFIX = "Orvelline-pdf-task-";
inline constexpr std::string_view MODEL_TASK_PREFIX = "Orvelline-model-task-";
inline constexpr std::array<std::string_view, 2> TASK_FOLDER_PREFIXES = {PDF_TASK_PREFIX, MODEL_TASK_PREFIX};
// "Orvelline-pdf-task-aB3xZ9" -> true; "Orvelline-pdf-task-", "Orvelline-pdf-task-ab-cd9" -> false.
bool is_task_folder_name(const std::string& name);

class WorkerTask {
public:
    // Makes the task folder: a new private folder named prefix + a random suffix, locked while the task lives, so
    // that the start-up sweep of another run of the program leaves it (and takes it once this run is gone).
    // Unlocked where the file system cannot lock folders at all: no sweep removes it then.
    explicit WorkerTask(std::string_view prefix);
    WorkerTask(const WorkerTask&) = delete;
    WorkerTask& operator=(const WorkerTask&) = delete;
    // finish() when not done yet.
    ~WorkerTask();

    const std::filesystem::path& folder() const { return m_folder; }
    std::filesystem::path log_path() const { return m_folder / "worker.log"; }

    // Starts `argv` with its output into the log; `passed` as ChildProcess takes it. OsError when it cannot start.
    // The child is started from a thread that lives as long as the program, so that one that asks to end with its
    // parent (end_with_parent) ends with the program, not with the thread that asked for it.
    void start(const std::vector<std::string>& argv, const std::vector<std::pair<int, int>>& passed = {});
    ChildProcess& child() { return *m_child; }
    bool started() const { return m_child.has_value(); }

    // The child's resident memory while it runs past `budget`, else none (also without a budget).
    std::optional<std::uint64_t> over_budget(const std::optional<std::uint64_t>& budget);
    // Kills the child at once (nothing of its work is kept) and reaps it.
    void kill();
    // Ends the child (terminate, 2 s, kill, 3 s), closes the log and removes the folder; false when the child
    // did not end.
    bool finish();

private:
    std::filesystem::path m_folder;
    std::optional<FileLock> m_lock;
    int m_log_fd = -1;
    std::optional<ChildProcess> m_child;
    bool m_finished = false;
};

}  // namespace korvex::platform
