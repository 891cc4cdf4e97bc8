// app/extraction/analysis_cancel.h
// The one cancellation poll of automatic extraction.
#pragma once

#include "platform/job.h"

namespace korvex::extraction {

inline constexpr const char* ANALYSIS_CANCELLED = "已取消自动提取，原视图保持不变";

// Calls `check` once; Interrupted(ANALYSIS_CANCELLED) when it answers true. A failure of `check` passes unchanged.
void cancelled(const Cancel& check);

}  // namespace korvex::extraction
