// app/setup/uninstall_start.h
// The first step of every uninstall: find the installation, copy the uninstall worker out of it into a fresh
// private staging folder (each file checked against the manifest) with its configuration, start that copy and
// end, so that nothing of the installation is in use when the copy deletes it.
#pragma once

#include <filesystem>

namespace korvex::setup {

inline constexpr const char* STAGING_PREFIX = "Orvelline-uninstall-";
inline constexpr const char* WORKER_CONFIG = "config.json";
inline constexpr const char* STAGED_WORKER = "KorvexUninstallWorker";
inline constexpr const char* START_BOX_TITLE = "卸载提示";

// The folder every uninstall helper (staging, backups, the log) lives in: the user's private folder.
std::filesystem::path uninstall_temp_folder();

// The per-user default install folder: <data>/Korvex-<VERSION>.
std::filesystem::path default_install_root();

// The installation to remove: `source` when it holds the record, else the registered root, else the default
// install folder; the first that has a record is checked with load_installation (its refusal passes on) and
// its root returned. UserError "未找到已安装的…" when none has one.
std::filesystem::path choose_installed_root(const std::filesystem::path& source);

// A new staging folder holding the manifest's "uninstaller/" files (each matching its entry) at their paths
// below "uninstaller/", and config.json {root, token, parent_pid, worker_files}. On failure the folder is
// removed again before the error passes on.
std::filesystem::path stage_worker(const std::filesystem::path& root);

// Chooses the root, stages under the exclusive install lock, then starts the staged worker without arguments
// and returns 0 at once. Any failure removes the staging folder, shows its text in a "卸载提示" box and returns 1.
int launch(const std::filesystem::path& source);

}  // namespace korvex::setup
