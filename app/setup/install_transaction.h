// app/setup/install_transaction.h
// Installing the program files of an unpacked package as one transaction: the target checked, the package
// verified, every file that will be overwritten or deleted backed up and verified first, and any failure after
// the first change rolled back to the exact previous state.
#pragma once

#include "app/model/strict_json.h"
#include "platform/job.h"

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace korvex::setup {

inline constexpr const char* TARGET_NOT_ABSOLUTE = "请选择完整安装路径，例如 ~/Korvex。";
inline constexpr const char* TARGET_LINKED = "安装位置不能包含目录链接。";
inline constexpr const char* TARGET_TOO_LONG = "安装路径太长，请选择较短的软件专用目录。";
inline constexpr const char* TARGET_FORBIDDEN = "请选择软件专用文件夹，不能直接安装到磁盘根目录、桌面、文档或系统目录。";
inline constexpr const char* TARGET_NESTED = "安装目录不能与安装临时目录相互包含。";
inline constexpr const char* TARGET_IS_FILE = "安装位置被同名文件占用。";
inline constexpr const char* PLACE_IS_FOLDER = "程序文件位置被同名文件夹占用：";
inline constexpr const char* RETIRED_CHANGED = "旧程序文件已被修改，已停止升级并保留原安装。请先备份并移出该文件：";
inline constexpr const char* PROGRAM_FOLDER_LINKED = "旧程序目录含目录链接，已停止升级。";
inline constexpr const char* UNREGISTERED_PROGRAM = "旧程序目录含未登记的可执行文件，已停止升级并保留原安装。请先备份并移出：";
inline constexpr const char* PACKAGE_DAMAGED = "安装包校验失败，请重新下载安装包：";
inline constexpr const char* BACKUP_MISMATCH = "原文件备份校验未通过，已停止安装。";
inline constexpr const char* WRITE_MISMATCH = "文件写入校验未通过：";
inline constexpr const char* RETIRED_CHANGED_DURING = "旧程序文件在升级期间发生变化，已停止：";
inline constexpr const char* ROLLED_BACK = "安装未完成，已恢复安装前文件：";
inline constexpr const char* DISK_FULL = "安装位置磁盘空间不足，请释放空间后重新安装。";
inline constexpr const char* PARTLY_RESTORED = "安装未完成，部分文件未能自动恢复；备份位于 ";
inline constexpr const char* INSTALL_DONE = "程序文件安装完成";
inline constexpr const char* BACKUP_RECORD = "backup-record.json";
// Backup folders of earlier installs beyond this many (the newest kept) go after a successful install.
inline constexpr int BACKUPS_KEPT = 3;

// The target as typed, made one resolved absolute folder, or refused with one of the TARGET_ sentences. Reads
// only; the folder need not exist. `source` is the package folder.
std::filesystem::path validate_target(const std::filesystem::path& source, const std::string& target);

// The names the install would replace with other content: listed files in `target` that do not match their
// entry, in manifest order, then the manifest and the record when present. `doc` null: read from `source`.
std::vector<std::string> conflict_files(const std::filesystem::path& source, const std::filesystem::path& target,
                                        const model::Json& doc = nullptr);

// For a package of the native layout: the previous installation's files that the new manifest drops (name and
// previous entry, previous order). Refuses a changed one, a link under the program folders, and an executable
// file there that neither manifest lists. Other layouts: empty, no checks. Reads only.
std::vector<std::pair<std::string, model::Json>> retired_native_files(const std::filesystem::path& target,
                                                                       const model::Json& doc);

// "Backups of earlier installs" folder: <local data>/Korvex/InstallBackups.
std::filesystem::path backup_parent();

// The file operations of one install; tests put failures in.
struct InstallOperations {
    // Copies the bytes of `from` over the existing `to`, with its permission bits and times.
    std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)> copy;
    // Renames `from` over `to` in one step.
    std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)> replace;
};
InstallOperations default_operations();

// Installs the package in `source` into `target` and returns the validated install folder. Every refusal and
// failure is a UserError with a complete sentence; a failure after the first change is rolled back
// (ROLLED_BACK + the cause, DISK_FULL for a full disk, or PARTLY_RESTORED naming the backup and the files left
// over): every file is tried, and the folders made for new files go again when empty.
std::filesystem::path install_files(const std::filesystem::path& source, const std::string& target,
                                    const Progress& progress = NO_PROGRESS,
                                    const InstallOperations& operations = default_operations());

}  // namespace korvex::setup
