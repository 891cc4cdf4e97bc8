// app/shell/diagnostic_bundle.h
// What a support request carries: the system record, the feedback text and the diagnostic bundle (a ZIP the
// user saves and sends by hand; nothing is uploaded).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvex::shell {

// Key and value, in this order: 软件, 版本, 系统, 系统版本, 架构, C++, Qt.
using SystemRecord = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::uintmax_t LOG_TAIL_BYTES = 2097152;
inline constexpr const char* FEEDBACK_MEMBER = "反馈说明.txt";
inline constexpr const char* SYSTEM_MEMBER = "系统信息.json";
inline constexpr const char* LOG_MEMBER_PREFIX = "日志/";
inline constexpr const char* BUNDLE_IN_LOG_FOLDER_MESSAGE =
    "请把诊断包保存到桌面或其他文件夹，不要保存到日志目录。";

SystemRecord system_info();

// The JSON text of the record: one entry per line, indented by two, non-ASCII as itself, no final line break.
std::string system_info_json(const SystemRecord& record);

// The record's lines, then the trimmed and redacted description and contact under their headings.
std::string feedback_text(std::string_view description = {}, std::string_view contact = {});

// The last `LOG_TAIL_BYTES` of a log file, decoded leniently and redacted.
std::string log_tail(const std::filesystem::path& path);

// Writes the bundle to `destination` through a temporary file beside it, so that either the whole new bundle
// stands there or the old file (or nothing) does. With logs, a destination inside the log folder is refused.
std::filesystem::path export_feedback(const std::filesystem::path& destination, std::string_view description = {},
                                      std::string_view contact = {}, bool include_logs = true);

}  // namespace korvex::shell
