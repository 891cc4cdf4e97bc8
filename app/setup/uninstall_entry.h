// app/setup/uninstall_entry.h
// The per-user uninstall entry that lists the installation among the installed programs: a record file in the
// user's data folder whose "UninstallString" starts the uninstall launcher. "InstallLocation" and
// "ORVInstallToken" bind it to exactly one installation; it is never overwritten or removed for another one.
#pragma once

#include "app/model/strict_json.h"

#include <filesystem>
#include <optional>

namespace korvex::setup {

inline constexpr const char* ENTRY_ELSEWHERE = "已有卸载入口指向其他目录，未覆盖该记录。";
inline constexpr const char* ENTRY_TOKEN_MISSING = "卸载入口的安装标识缺失，请修复安装后重试。";
inline constexpr const char* ENTRY_CHANGED = "卸载入口已改变，未删除其他安装记录。";

// Where the entry lives: <data>/Korvex/Korvex.Desktop_is1.json.
std::filesystem::path uninstall_entry_path();

// The entry's twelve values, in their order, for one installation.
model::Json registry_values(const std::filesystem::path& root, const model::Json& state, const model::Json& doc);

// Writes the entry, keeping values it does not set (except "QuietUninstallString"); refuses ENTRY_ELSEWHERE
// when the entry names another folder, before anything is written.
void register_uninstall(const std::filesystem::path& root, const model::Json& state, const model::Json& doc);

// Removes the entry while it carries this installation's token and root; no entry is no error.
void unregister(const std::filesystem::path& root, const model::Json& state);

// Refuses an install into another folder than the registered one, before anything changes.
void ensure_install_location(const std::filesystem::path& target);

// The registered install root when it is an existing absolute folder; never fails.
std::optional<std::filesystem::path> registered_root();

}  // namespace korvex::setup
