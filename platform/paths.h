// platform/paths.h
// Where things live on this system: the program image, per-user folders and fresh temporary folders.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace korvex::platform {

// Absolute path of the running executable, links resolved.
std::filesystem::path program_path();

// The temporary folder: $TMPDIR when it names a folder, else /tmp.
std::filesystem::path temp_folder();

// Per-user application data: $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path local_app_data();

// Per-user regenerable data: $XDG_CACHE_HOME, else ~/.cache.
std::filesystem::path cache_home();

// The user's desktop folder: $XDG_DESKTOP_DIR, else XDG_DESKTOP_DIR of user-dirs.dirs in the configuration
// folder ($XDG_CONFIG_HOME, else ~/.config), else ~/Desktop.
std::filesystem::path desktop_folder();

// Where the user's application menu entries (.desktop files) live: local_app_data() / "applications".
std::filesystem::path applications_folder();

// The user's home folder: $HOME, else the password database's entry.
std::filesystem::path home_folder();

// A folder only this user can enter, for names that would otherwise sit fixed in the shared temporary folder
// (lock files, the log fallback). Created with mode 0700; refused with an OsError when it is a link, belongs
// to someone else or is open to others.
std::filesystem::path private_folder();

// A new folder with a random suffix and mode 0700: parent / (prefix + "XXXXXX").
std::filesystem::path make_temp_folder(const std::string& prefix,
                                       const std::filesystem::path& parent = temp_folder());

// The system's own folders: neither per-user data nor an installation may be one of them or lie inside one.
// "/" itself is not among them (everything lies inside it); callers refuse it separately.
std::vector<std::filesystem::path> system_folders();

// True when `path` is `folder` or lies inside it, compared by whole components of both paths as given:
// "/opt/korvex-2" is not inside "/opt/korvex".
bool within(const std::filesystem::path& path, const std::filesystem::path& folder);

// Opens a file without following a link in its last component. flags as for open(2); returns the descriptor.
int open_no_follow(const std::filesystem::path& path, int flags, int mode = 0600);

}  // namespace korvex::platform
