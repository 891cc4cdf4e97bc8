// platform/job.h
// The two callbacks every long job takes: progress (step, total, text; total 0 = unknown length) and cancel.
#pragma once

#include <functional>
#include <string>

namespace korvex {

using Progress = std::function<void(int step, int total, const std::string& text)>;
using Cancel = std::function<bool()>;

// Do-nothing callbacks for tests and quiet callers.
inline const Progress NO_PROGRESS = [](int, int, const std::string&) {};
inline const Cancel NEVER_CANCEL = [] { return false; };

}  // namespace korvex
