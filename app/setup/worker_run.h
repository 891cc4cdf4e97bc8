// app/setup/worker_run.h
// The staged uninstall worker's whole run: proves it runs from a staging folder, waits for the process that
// staged it, checks the installation and its token again, asks, uninstalls under the exclusive install lock
// with the progress window, writes its log, tells the outcome and has its folder removed once it has ended.
#pragma once

#include "app/setup/deletion_run.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace korvex::setup {

inline constexpr const char* TOKEN_CHANGED = "安装状态已改变，请重新启动卸载。";
inline constexpr const char* DONE_TITLE = "卸载完成";
inline constexpr const char* FAILED_TITLE = "卸载未完成";

// "Orvelline-<VERSION>-uninstall-log.json" in the uninstall temporary folder; each run overwrites it.
std::filesystem::path uninstall_log_path();

struct WorkerSteps {
    DeletionSteps deletion = default_deletion_steps();
    std::function<void(const std::filesystem::path&, const std::vector<std::string>&)> schedule_cleanup;
};
WorkerSteps default_worker_steps();

// The run from staging folder `folder`; 0 when the uninstall finished or the user declined, 1 after a failure
// shown in the "卸载未完成" box. The folder's removal is scheduled on every way out once its list was proven.
int worker_main(const std::filesystem::path& folder, const WorkerSteps& steps = default_worker_steps());

}  // namespace korvex::setup
