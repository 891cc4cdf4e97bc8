// app/setup/worker_cleanup.h
// The staged worker's folder removes itself: once proven to be a staging folder with a well-formed file list,
// a detached helper waits for the worker to end and deletes exactly the listed files, their folders when
// empty, and the staging folder when empty.
#pragma once

#include "app/model/strict_json.h"

#include <filesystem>
#include <string>
#include <vector>

namespace korvex::setup {

inline constexpr const char* NOT_STAGED = "卸载辅助程序必须由卸载入口在专用临时目录中启动。";
inline constexpr const char* WORKER_FILES_INVALID = "卸载临时文件清单无效。";
inline constexpr int CLEANUP_ATTEMPTS = 20;

// `config`'s "worker_files" once proven: `folder` (links resolved) lies directly in the uninstall temporary
// folder, is named STAGING_PREFIX…, is no link; the list is a non-empty array of distinct strings holding
// "config.json", each accepted by safe_file in `folder`. UserError otherwise.
std::vector<std::string> validate_worker_cleanup(const std::filesystem::path& folder, const model::Json& config);

// What the helper removes, as absolute paths: the files, then the folders between them and `folder` (deepest
// first, `folder` itself never), then `folder`.  files config.json, a/b/c.so -> folders a/b, a
struct CleanupPlan {
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::string folder;
};
CleanupPlan cleanup_plan(const std::filesystem::path& folder, const std::vector<std::string>& files);

// The helper's work: waits for the process behind `pidfd` to end (at most `wait_seconds`), then makes up to
// `attempts` passes `pause_ms` apart, deleting the files (errors ignored), the folders and `folder` when empty;
// true once `folder` is gone. Uses system calls only, so it can run in a forked child.
bool run_cleanup(const CleanupPlan& plan, int pidfd, int wait_seconds, int attempts, int pause_ms);

// Validates again, then forks a helper in a session of its own that runs run_cleanup on this process and
// returns at once. A helper that cannot be started leaves the folder in place and is not reported.
void schedule_worker_cleanup(const std::filesystem::path& folder, const std::vector<std::string>& files);

}  // namespace korvex::setup
