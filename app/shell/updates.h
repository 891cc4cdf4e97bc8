// app/shell/updates.h
// The rules that judge the maker's version manifest: version numbers, official download addresses, and the
// manifest itself compared with the running version. No network, no state.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::shell {

inline constexpr std::size_t MAX_MANIFEST_BYTES = 65536;
inline constexpr std::size_t MAX_URL_CHARACTERS = 2048;
inline constexpr int MAX_NOTES = 30;
inline constexpr std::size_t MAX_NOTES_CHARACTERS = 12000;

using VersionTuple = std::array<long, 4>;

// The running version as a dotted number, "2.1.0.0": what the check compares (the display text "2.1 正式版" is
// no version number, so comparing it would fail every check and blame the server).
std::string running_version();

// The official website's two host names, lower case: the product's domain and "www." + the domain.
std::vector<std::string> official_hosts();

// Where the manifest is fetched: https://<domain>/updates/korvex.json, unless the update service's setting
// names another address that official_url accepts.
std::string manifest_url();

struct UpdateManifest {
    std::string version;
    std::string date;
    std::string notes;  // an array of notes arrives joined as "• " lines
    std::string download_url;
    bool newer = false;  // strictly above the running version
};

// "2.1" -> {2, 1, 0, 0}: one to four groups of one to six ASCII digits; else UserError "版本号格式无效".
VersionTuple version_tuple(std::string_view value);

// Returns `value` unchanged when it is an https address on an official host (port 443 or none, no user
// information); UserError "下载地址无效" or "仅允许官方 HTTPS 下载页面" otherwise.
std::string official_url(std::string_view value);

// Checks a downloaded manifest and compares its version with `current` (the running version when omitted).
// UserError "版本清单过大" above MAX_MANIFEST_BYTES, else "官方版本清单格式无效，请稍后重试。" for any defect.
UpdateManifest parse_manifest(std::string_view raw, std::optional<std::string_view> current = std::nullopt);

}  // namespace korvex::shell
