// app/shell/external_links.h
// Hands web addresses to the user's browser: only plain http and https, in the running profile when exactly one
// is known, else through the desktop services.
#pragma once

#include "app/model/strict_json.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::shell {

// The browser program and its profile switches; the address follows as the last argument.
using BrowserCommand = std::vector<std::string>;

// True once a browser process started or the desktop services took the address; false for a refused address
// or a failed hand-off. Never throws.
bool open_external_url(const QUrl& url);
bool open_external_url(const QString& url);

// http or https, a non-empty host, no user information (not even an empty one), no character below U+0020.
bool acceptable_external_url(std::string_view text);

// The running instances' profiles when there are any, else the shortcuts'; a command only for one
// unambiguous profile of an existing Chrome program.
std::optional<BrowserCommand> default_profile_command(const model::Json& data);

// {"exe": path, "profiles": [{"directory": absolute folder, "profile": name}...]} -> command, or nullopt when
// the program is not Chrome, any element is unusable, or the elements name no or several distinct profiles.
std::optional<BrowserCommand> profile_command(const model::Json& data);

}  // namespace korvex::shell
