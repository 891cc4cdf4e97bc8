// app/window/job_report.h
// What the job runner makes of a job's failure: the report text, the sentence shown to the user, the bar value.
#pragma once

#include "app/shell/job_thread.h"

#include <string>

namespace korvex::window {

// The report and its interruption test belong to the job thread, which logs failures the same way.
using shell::CAUSE_SEPARATOR;
using shell::failure_report;
using shell::is_interruption;

// The sentence of the failure box: the error's own `sentence`, trimmed, for a failure of the UserError family
// (`user_error`); else, or when it is blank, the fixed sentence FALLBACK_REASON. Any other failure's words are a
// library's, even when they are Chinese or name a Chinese path: they stay in the details.
std::string failure_box_text(const std::string& sentence, bool user_error);
inline constexpr const char* FALLBACK_REASON = "本次处理未完成。请检查文件是否完整、保存位置是否可写，再重试。";

// The bar value of a progress report, 0..100 rounded half to even; none (-1) when total is 0 (busy indicator).
// 1 of 8 -> 12, 3 of 8 -> 38.
int progress_percent(int step, int total);

}  // namespace korvex::window
