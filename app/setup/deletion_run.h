// app/setup/deletion_run.h
// Removes one installation in stages: the listed files that still match the manifest, the older script
// layout's compiled caches, the model cache the program keeps in its own folder, the shortcuts and the
// uninstall entry, the uninstaller's own files, the two records, and every folder that became empty. Never
// outside the install root, never through a link, never a changed file. A failed run stops deleting and leaves
// a repairable installation: both records and the entry go back.
#pragma once

#include "app/model/strict_json.h"
#include "platform/job.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvex::setup {

struct DeletionResult {
    bool ok = true;
    int removed = 0;                                     // distinct names deleted
    std::vector<std::string> preserved_changed_files;    // distinct, sorted
    std::vector<std::string> errors;                     // in the order they happened
    std::optional<std::filesystem::path> remaining_folder;  // the install root while it still exists
    // What is left in the remaining folder besides the changed files, for the last box only (the log keeps its
    // five fields): what the user put there (the first three install-relative names in order, and how many;
    // a count that is not exact is a lower bound, the walk being bounded) and why the program's cache stayed.
    std::vector<std::string> other_files;
    std::size_t other_count = 0;
    bool other_count_exact = true;
    std::string cache_kept;  // empty when the cache went or there was none
};

// The log's form, the first five fields in the order above; remaining_folder null when the root went.
model::Json to_json(const DeletionResult& result);

// What the run reaches outside the installation with; each can be replaced.
struct DeletionSteps {
    std::function<void(const model::Json& state)> cleanup_shortcuts;                     // remove_shortcuts
    std::function<void(const std::filesystem::path& root, const model::Json& state)> cleanup_registry;  // unregister
    // Proves the files deletable; empty: preflight_delete, whose reports fill 200..250.
    std::function<void(const std::vector<std::filesystem::path>&)> preflight;
    // Writes the uninstall entry again after a failed run: register_uninstall.
    std::function<void(const std::filesystem::path&, const model::Json&, const model::Json&)> reregister;
    // Deletes one file (never a folder): unlink.
    std::function<void(const std::filesystem::path&)> remove_file;
    // Deletes the program's own model cache in the install root; returns why it stayed, empty when it went or
    // there was none: CacheManager::remove_install_cache over the user's settings.
    std::function<std::string(const std::filesystem::path& root)> remove_cache;
};
DeletionSteps default_deletion_steps();

// The run over the installation in `root` (checked with load_installation first, whose errors pass on before
// anything is touched). Reports on a scale of 1000. Errors of single files are collected in the result; a
// failure to read a file while scanning, of the preflight, or of writing the records back is raised.
DeletionResult run_deletion(const std::filesystem::path& root, const DeletionSteps& steps = default_deletion_steps(),
                            const Progress& progress = NO_PROGRESS);

// base + nearest(span * i / max(1, count)), halves to even: the stage reports.  (250, 580, 1, 8) -> 322
int stage_position(int base, int span, int i, int count);

}  // namespace korvex::setup
