// app/entry/release_probe.h
// The diagnose mode: checks the system and that the run-time libraries load, and tells the user in a box.
// No Qt application, no lock, no hooks; the log is written only when something failed.
#pragma once

#include <functional>
#include <string>

namespace korvex::entry {

inline constexpr const char* DIAGNOSE_FAILED = "运行检查未通过，请查看用户日志。";
inline constexpr const char* DIAGNOSE_FAILED_TITLE = "运行诊断";
inline constexpr std::size_t DIAGNOSE_REPORT_TAIL = 1500;  // code points of the report the failure box shows

struct DiagnoseChecks {
    std::function<void()> ensure_supported;
    std::function<std::string()> check_runtime;  // returns the loaded Qt version
    std::function<void(const std::string& text, const std::string& context)> record_error;
};

DiagnoseChecks default_diagnose_checks();

// 0 after the success box, 1 after the failure box (its report logged under "运行诊断失败").
int run_diagnose(const DiagnoseChecks& checks);

// The last `count` code points of UTF-8 text, the whole text when it is shorter.
std::string last_code_points(const std::string& text, std::size_t count);

}  // namespace korvex::entry
