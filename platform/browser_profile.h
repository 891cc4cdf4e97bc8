// platform/browser_profile.h
// Which browser profile the user has running, so a web page opens in that profile rather than a new one.
#pragma once

#include <optional>
#include <string>

namespace korvex::platform {

// The query's answer as compact JSON: {"exe": path, "profiles": [{"directory", "profile"}...], "shortcuts": [...]},
// or nullopt when nothing can be told (the address then goes to the desktop's own URL handler).
//
// On this desktop the running browser's profile is not queried: no profile is found, so every address goes to
// the desktop's own URL handler.
std::optional<std::string> query_default_browser_profile(const std::string& scheme);

}  // namespace korvex::platform
