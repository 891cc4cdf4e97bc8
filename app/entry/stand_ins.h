// app/entry/stand_ins.h
// Neighbours the process modes call that are not built yet, each behind the interface it will have.
// Stand-in until the diagnostics (log, error recording, unhandled-error hooks), the
// install mode, the model worker mode and the uninstall start are built: each then replaces its function here.
#pragma once

#include <filesystem>
#include <string>

namespace korvex::entry {

struct CommandLine;

// Stand-in until the diagnostics' hooks are built: routes unhandled errors to record_error with their context
// and, on the thread of a running QApplication, to a critical box "澜绘通 · 处理失败". Later calls do nothing.
void install_hooks();

// Stand-in until the diagnostics' logger is built: writes the context and the text to standard error.
void record_error(const std::string& text, const std::string& context);

// Stand-ins until the install mode, the model worker mode and the uninstall start are built: each says on
// standard error that its mode is not there yet and returns 1.
int run_install_mode(const CommandLine& command);
int run_model_worker(const std::filesystem::path& folder);
int launch_uninstall(const std::filesystem::path& install_root);

}  // namespace korvex::entry
