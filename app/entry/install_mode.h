// app/entry/install_mode.h
// The headless install the setup wizard runs from an unpacked package: program files, menu entries, their
// record and the uninstall entry; the outcome goes into a report file and the exit status only.
#pragma once

#include <filesystem>
#include <string>

namespace korvex::entry {

struct CommandLine;

inline constexpr const char* DETAILS_LOG = "Korvex-install-details.log";
inline constexpr const char* ISOLATED_NOT_ABSOLUTE = "隔离安装请使用不含环境变量或用户目录缩写的完整绝对路径。";
inline constexpr const char* ISOLATED_LINKED = "隔离安装路径不能包含目录链接。";
inline constexpr const char* ISOLATED_OUTSIDE_TEMP = "隔离验证必须使用系统临时目录内的专用空文件夹。";
inline constexpr const char* ISOLATED_NOT_EMPTY = "隔离验证目录须为空；不覆盖现有程序或数据。";
inline constexpr const char* ENTRIES_MISSING = "程序文件已安装，但部分入口未创建。请重新运行安装包修复：";
inline constexpr const char* ENTRY_UNFINISHED = "快捷方式创建未完成";
// The runtime started from a build folder, or a package unpacked in part: no manifest beside it.
inline constexpr const char* NOT_A_PACKAGE =
    "此文件夹不是完整的安装包，缺少文件清单 program-files.json。安装需要用 scripts/package 制作的安装包：";

// An isolated test install's folder: absolute, no "%", "$" or "~", no link on the way, inside the temporary
// folder (not that folder itself) and empty or missing. Returns it resolved; UserError with the sentences above.
std::filesystem::path validate_isolated_target(const std::string& target);

// Installs the package in `package_root` as `command` says; 0 after success (the report then holds only the
// byte-order mark), 1 after a handled failure (the report holds its sentence, the details log beside it the
// whole failure). A report that cannot be written throws.
int run_install_mode(const CommandLine& command, const std::filesystem::path& package_root);

}  // namespace korvex::entry
