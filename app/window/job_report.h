// app/window/job_report.h
// What the job runner makes of a job's failure: the report text, the sentence shown to the user, the bar value.
#pragma once

#include <exception>
#include <string>

namespace korvex::window {

// The failure report of an escaped error: a locating line, then the kind line "<Kind>: <message>". Kind names carry
// no colon; a cancel is "InterruptedError".  korvex::UserError("文件损坏") -> "...\nUserError: 文件损坏"
// The causes nested in the error come first, each followed by CAUSE_SEPARATOR, so the error's own line stays last.
std::string failure_report(std::exception_ptr error);
inline constexpr const char* CAUSE_SEPARATOR = "\n\n上述错误引起了下面的错误：\n\n";

// True when the report names the interruption kind ("InterruptedError:").
bool is_interruption(const std::string& report);

// The sentence of the failure box: the part of the report's last line after its first colon when it holds a CJK
// ideograph (U+4E00..U+9FFF), else the fixed sentence FALLBACK_REASON.
std::string failure_box_text(const std::string& report);
inline constexpr const char* FALLBACK_REASON = "本次处理未完成。请检查文件是否完整、保存位置是否可写，再重试。";

// The bar value of a progress report, 0..100 rounded half to even; none (-1) when total is 0 (busy indicator).
// 1 of 8 -> 12, 3 of 8 -> 38.
int progress_percent(int step, int total);

}  // namespace korvex::window
