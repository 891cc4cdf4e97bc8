// app/shell/program_identity.h
// What the shell reads of the program's identity: the settings organisation, the shown version, the program folder.
#pragma once

#include <QString>

#include <filesystem>

namespace korvex::shell {

// Stand-in until the build identity (branding and build_config of the program entry) is built below the shell.
inline constexpr const char* SETTINGS_ORGANIZATION = "Korvex";

// Stand-in until the build identity is built: the version text users see.  -> "2.1 正式版"
QString display_version();

// The program folder (the project core's ROOT), which holds the runtime, its `assets` folder and the manual.
const std::filesystem::path& program_root();

// program_root() / "assets"
std::filesystem::path assets_folder();

}  // namespace korvex::shell
