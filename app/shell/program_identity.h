// app/shell/program_identity.h
// What the shell reads of the program's identity: the settings organisation, the shown version, the program folder.
#pragma once

#include "app/entry/identity/build_config.h"
#include "app/entry/identity/storage_names.h"

#include <QString>

#include <filesystem>

namespace korvex::shell {

using entry::SETTINGS_ORGANIZATION;

// The version text users see, from the build identity.  -> "2.1 正式版"
QString display_version();

// The program folder (the project core's ROOT), which holds the runtime, its `assets` folder and the manual.
const std::filesystem::path& program_root();

// program_root() / "assets"
std::filesystem::path assets_folder();

}  // namespace korvex::shell
