// app/setup/installer.h
// The installation's entry points: application menu entries (the program, its uninstaller, the diagnostic run
// and the compatible start) and, when wanted, a desktop entry, written as freedesktop .desktop files.
#pragma once

#include "app/setup/shortcut_records.h"

#include <filesystem>
#include <string>
#include <vector>

namespace korvex::setup {

inline constexpr const char* FOLDER_UNAVAILABLE = "Shortcut folder is unavailable";
// The program's icon inside an installation, one size of its hicolor theme tree.
inline constexpr const char* ICON_FILE = "app/assets/icons/hicolor/256x256/apps/Korvex.Desktop.png";

// `text` as one argument of an Exec line, quoted by the desktop-entry rules and escaped as a string value:
//   /opt/my app/Korvex -> "/opt/my app/Korvex"      a$b"c -> "a\\$b\\"c"      50% -> "50%%"
std::string exec_argument(const std::string& text);

// The .desktop file text of one entry.
std::string desktop_entry(const std::string& name, const std::vector<std::string>& command,
                          const std::filesystem::path& root, const std::filesystem::path& icon);

// Writes the entries for the installation in `target` (desktop first, when `desktop`), each replacing one of
// the same name; one result per entry attempted. A failed entry is reported in its result, never thrown.
std::vector<ShortcutResult> create_shortcuts(const std::filesystem::path& target, bool desktop = true);

}  // namespace korvex::setup
