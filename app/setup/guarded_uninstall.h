// app/setup/guarded_uninstall.h
// The uninstall the staged worker runs: the deletion run, guarded for this build's layout by a backup of the
// files the uninstaller needs to start again, put back (with the two records) when the run fails.
#pragma once

#include "app/setup/deletion_run.h"

#include <filesystem>

namespace korvex::setup {

inline constexpr const char* BACKUP_FAILED = "无法备份卸载入口，未开始卸载。";

// Loads the installation; for the older script layout runs the deletion alone. Otherwise copies every
// existing bootstrap file (each must match its entry: "卸载入口已改变，请先修复安装：" + name) into a fresh
// private folder, runs the deletion, and after a failed or raising run puts back every missing bootstrap file,
// then a missing manifest and record. Restore failures are added to the result's errors; when the run raised,
// its error comes back after the restore, with every restore failure added to its text. The backup folder
// goes in every case.
DeletionResult delete_program_files(const std::filesystem::path& root,
                                    const DeletionSteps& steps = default_deletion_steps(),
                                    const Progress& progress = NO_PROGRESS);

}  // namespace korvex::setup
