// app/entry/stand_ins.h
// Neighbours the process modes call that are not built yet, each behind the interface it will have.
// Stand-in until the install mode and the uninstall start are built: each then replaces its function here.
// The diagnostics' two are passed through to the shell already.
#pragma once

#include <filesystem>
#include <string>

namespace korvex::entry {

struct CommandLine;

// The diagnostics' start-up hooks (log banner, crash log, unhandled-error handler); later calls do nothing.
void install_hooks();

// The diagnostics' record_error: one redacted ERROR entry in the log.
void record_error(const std::string& text, const std::string& context);

// Stand-ins until the install mode and the uninstall start are built: each says on
// standard error that its mode is not there yet and returns 1.
int run_install_mode(const CommandLine& command);
int launch_uninstall(const std::filesystem::path& install_root);

}  // namespace korvex::entry
