// app/setup/shortcut_records.h
// Which shortcut files belong to the installation, with the digest of each as it was written, so that the
// uninstall removes exactly those still unchanged, still named as ours and still in the user's shortcut folders.
#pragma once

#include "app/model/strict_json.h"

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace korvex::setup {

// What the shortcut creation reports for each shortcut it attempted.
struct ShortcutResult {
    bool ok = false;
    std::filesystem::path path;  // the written file when ok, else the folder that was to hold it
    std::string error;
};

// The eight names a shortcut of ours may have.
std::array<std::string, 8> shortcut_names();

// The user's desktop and application menu folders, desktop first.
std::vector<std::filesystem::path> known_shortcut_folders();

// The known shortcut folders and the folders above them that do not exist yet, asked before the install makes
// them: ~/.local/share/applications and ~/.local/share on a fresh account.
std::vector<std::filesystem::path> absent_shortcut_folders();

// Merges the written shortcuts (ok, one of our names, an existing regular file, no link) into the installation's
// record by path, a known path keeping its place with the new digest, and of `created` (absent_shortcut_folders
// asked before) the folders that now exist as "shortcut_folders"; writes and returns the record.
model::Json record_shortcuts(const std::filesystem::path& root, const std::vector<ShortcutResult>& records,
                             const std::vector<std::filesystem::path>& created = {});

// Deletes each recorded shortcut that is named as ours, lies directly in a known folder (links resolved), is a
// regular file and not a link, and still has its recorded digest; then each recorded folder that the install
// made, is a known folder or one above it (never the home folder or above) and is empty now, deepest first.
// Tries every entry, then fails with OsError "快捷方式尚未全部移除：" + the failures joined by "；". Never
// writes the record.
void remove_shortcuts(const model::Json& state);

}  // namespace korvex::setup
