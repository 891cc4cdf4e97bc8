// app/entry/native_entry.h
// The runtime program's entry: one fixed sub-command chooses the process mode, nothing else gets in.
//   KorvexRuntime gui | diagnose | uninstall | model-worker FOLDER | pdf-worker FOLDER
//                 | install --target DIR --report FILE [--no-desktop] [--isolated-test]
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace korvex::entry {

// In declaration order, which is also the usage text's order.
inline constexpr std::array<const char*, 6> MODES = {"gui",        "diagnose",   "uninstall",
                                                    "model-worker", "pdf-worker", "install"};

// The parsed command line; only the chosen mode's fields are filled.
struct CommandLine {
    std::string mode;
    std::string folder;  // model-worker, pdf-worker: as given, not made absolute
    std::string target;  // install
    std::string report;  // install
    bool no_desktop = false;
    bool isolated_test = false;
    bool operator==(const CommandLine&) const = default;
};

// How the process ends instead of running a mode: help (status 0, text for standard output) or a mismatch
// (status 2, usage and error for standard error).
struct ParseExit {
    int status = 2;
    std::string out;
    std::string err;
};

// `args` are the arguments after the program name. Words and options are compared exactly, never abbreviated;
// an option's value is the next argument or joined with "="; a repeated option keeps its last value.
std::variant<CommandLine, ParseExit> parse_args(const std::vector<std::string>& args);

// The running program's file, as the system reports it; OsError when it cannot be had whole.
std::filesystem::path native_executable();

// Fixed from the program's own path before any mode runs.
struct RuntimePaths {
    std::filesystem::path program;             // every later start of the runtime by itself uses this
    std::filesystem::path application_folder;  // the program's folder, links resolved ("app" of an installation)
    std::filesystem::path install_root;        // its parent
};
RuntimePaths runtime_paths(const std::filesystem::path& program);

// The process entry: parses, fixes the paths and runs the chosen mode; returns the exit status. A mismatch ends
// with 2 before anything is touched; a failure no mode handles ends with 1, its report on standard error, or in
// gui mode through the unhandled-error hook.
int runtime_main(int argc, char** argv);

}  // namespace korvex::entry
