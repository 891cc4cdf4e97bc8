// app/setup/install_state.h
// What an installation is on disk: the manifest "program-files.json" listing every distributed file with its
// digest and size, and the record ".orv-installed.json" binding an install root to its version, a random token
// and the manifest's exact bytes. Nothing is installed, trusted or deleted on a record that fails these checks.
#pragma once

#include "app/entry/identity/version.h"
#include "app/model/strict_json.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvex::setup {

inline constexpr const char* PRODUCT = KORVEX_PRODUCT;
inline constexpr const char* LEGACY_PRODUCT = "Orvelline";
inline constexpr const char* VERSION = KORVEX_DISPLAY_VERSION;
inline constexpr const char* NAME = KORVEX_BRAND;
inline constexpr const char* MANIFEST = "program-files.json";
inline constexpr const char* STATE = ".orv-installed.json";
inline constexpr const char* NATIVE_FORMAT = KORVEX_EXECUTION_FORMAT;

// Program names of this build's layout, relative to the install root (set in cmake/identity.cmake, where the
// package is laid out by them too).
inline constexpr const char* LAUNCHER_FILE = KORVEX_LAUNCHER_FILE;
inline constexpr const char* UNINSTALL_LAUNCHER_FILE = KORVEX_UNINSTALL_LAUNCHER_FILE;
inline constexpr const char* WORKER_FILE = KORVEX_WORKER_FILE;
inline constexpr const char* RUNTIME_FILE = KORVEX_RUNTIME_FILE;

// What a manifest of this build's (native) layout must list.
inline constexpr std::array<const char*, 3> NATIVE_CORE_FILES = {UNINSTALL_LAUNCHER_FILE, WORKER_FILE, RUNTIME_FILE};
// What a manifest of the older script layout must list (only recognised, never written); its members are the
// uninstaller's own files in every layout.
inline constexpr std::array<const char*, 6> CORE_FILES = {
    UNINSTALL_LAUNCHER_FILE, "Uninstall.cmd",
    "app/uninstall.py",      "app/quorvane/__init__.py",
    "app/quorvane/install_state.py", "app/quorvane/uninstall_progress.py"};
// The script layout's own uninstaller entry: the last of the uninstaller's files to go.
inline constexpr const char* LEGACY_UNINSTALL_SCRIPT = "app/uninstall.py";

inline constexpr const char* INSTALL_ROOT_INVALID = "安装目录无效。";
inline constexpr const char* RECORD_MISMATCH = "安装记录与此目录不一致，停止卸载。";
inline constexpr const char* MANIFEST_INCOMPLETE = "软件文件清单不完整。";
inline constexpr const char* MANIFEST_BAD_PATH = "软件文件清单包含无效或重复路径。";
inline constexpr const char* MANIFEST_BAD_ENTRY = "软件文件校验信息无效。";
// Texts that name this build's version: versioned("请重新安装", "修复。") -> "请重新安装2.1 正式版修复。"
std::string versioned(std::string_view before, std::string_view after = {});
// NAME + " " + VERSION, the uninstaller's titles.
std::string product_title();
std::string manifest_foreign();  // "文件清单不属于本版本，请重新完整解压" + VERSION + "安装包。"
std::string manifest_changed();  // "安装文件清单已改变，请重新安装" + VERSION + "修复后再卸载。"

// One checked installation: the root made absolute and normalised (links not resolved), its record and its
// manifest, both as parsed.
struct Installation {
    std::filesystem::path root;
    model::Json state;
    model::Json doc;
};

// 32 lower-case hex digits.
bool valid_token(const model::Json& token);

// The manifest in `root`, checked: product, `version` and schema 1; the layout's required names; every key an
// acceptable, not case-folded duplicate name other than the two record files; every entry {sha256, size >= 0}.
// UserError with the fixed sentences above; MissingFile when there is none.
model::Json load_manifest(const std::filesystem::path& root, const std::string& version = VERSION);

// The installation in `root`. Refuses "/" , the home folder and a linked root, a record of another product,
// version (earlier ones only with `allow_previous`), folder or with a bad token, a manifest of another version,
// and a manifest whose bytes are not the recorded digest. Changes nothing.
Installation load_installation(const std::filesystem::path& root, bool allow_previous = false);

// A file the uninstaller needs to start again: a member of CORE_FILES (the uninstall launcher among them), anything under "uninstaller/", or a file
// directly in "runtime/". Exact, case-sensitive.
bool is_bootstrap(const std::string& name);

// Whether a manifest describes this build's layout.
bool native_layout(const model::Json& doc);

}  // namespace korvex::setup
