// app/entry/identity/build_config.h
// The version users see. The programs' version resources come from the generated "app/entry/identity/version.h".
#pragma once

#include <string>

namespace korvex::entry {

// "2.1 正式版": the one source of every version text shown to users.
extern const char* const DISPLAY_VERSION;
std::string display_version();

}  // namespace korvex::entry
