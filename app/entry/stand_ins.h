// app/entry/stand_ins.h
// Neighbours the process modes call that are not built yet, each behind the interface it will have.
// The diagnostics' two are passed through to the shell already.
#pragma once

#include <string>

namespace korvex::entry {

// The diagnostics' start-up hooks (log banner, crash log, unhandled-error handler); later calls do nothing.
void install_hooks();

// The diagnostics' record_error: one redacted ERROR entry in the log.
void record_error(const std::string& text, const std::string& context);

}  // namespace korvex::entry
