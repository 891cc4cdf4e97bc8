// app/shell/identity.h
// The product's names, version and data-folder names as the support services read them.
//
// Stand-in until the build identity of the program entry is built: the entry library sits above this one
// (it links korvex_shell), so these values must move below both before the shell can read the real ones.
#pragma once

#include <filesystem>
#include <string>

namespace korvex::shell {

inline constexpr const char* APP_NAME = "澜绘通";
inline constexpr const char* BRAND = "澜绘通-外观专利申请助手";
inline constexpr const char* SUBTITLE = "dovorerorodez";
// A reserved name (RFC 2606): until the maker's real site is configured nothing here reaches a real host.
inline constexpr const char* DOMAIN = "korvex.example";
inline constexpr const char* WEBSITE = "https://korvex.example/";
inline constexpr const char* DISPLAY_VERSION = "2.1 正式版";
// The same version as a dotted number: what the update check compares ("2.1 正式版" is no version number).
inline constexpr const char* VERSION_NUMBER = "2.1.0.0";
inline constexpr const char* USER_DATA_DIRECTORY = "Korvex";
inline constexpr const char* SETTINGS_ORGANIZATION = "Korvex";

inline std::string display_version() { return DISPLAY_VERSION; }

// The folder `assets` beside the running program, links resolved.
std::filesystem::path assets_folder();

}  // namespace korvex::shell
