#include "app/entry/native_entry.h"

#include "app/three_d/model_loading.h"
#include "platform/errors.h"
#include "tests/entry/entry_fixtures.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace korvex::entry {
namespace {
namespace fs = std::filesystem;

CommandLine mode(const char* word)
{
    CommandLine command;
    command.mode = word;
    return command;
}

CommandLine install(const char* target, const char* report, bool no_desktop = false, bool isolated = false)
{
    CommandLine command = mode("install");
    command.target = target;
    command.report = report;
    command.no_desktop = no_desktop;
    command.isolated_test = isolated;
    return command;
}

CommandLine worker(const char* folder, const char* kind = "model-worker")
{
    CommandLine command = mode(kind);
    command.folder = folder;
    return command;
}

struct AcceptedCase {
    const char* name;
    std::vector<std::string> args;
    CommandLine expected;
};

TEST(ParseArgs, AcceptsTheSixModesAndTheirArguments)
{
    const AcceptedCase CASES[] = {
        {"gui", {"gui"}, mode("gui")},
        {"diagnose", {"diagnose"}, mode("diagnose")},
        {"uninstall", {"uninstall"}, mode("uninstall")},
        // Handed on as written: the worker's folder is not made absolute.
        {"worker_relative_folder", {"model-worker", "tasks/t1"}, worker("tasks/t1")},
        {"worker_after_double_dash", {"model-worker", "--", "-odd"}, worker("-odd")},
        {"page_worker_folder", {"pdf-worker", "tasks/p1"}, worker("tasks/p1", "pdf-worker")},
        {"install_separate_values", {"install", "--target", "/opt/k", "--report", "/tmp/r.txt"},
         install("/opt/k", "/tmp/r.txt")},
        {"install_joined_values_and_flag", {"install", "--target=/opt/k", "--report=r.txt", "--no-desktop"},
         install("/opt/k", "r.txt", true, false)},
        {"install_any_order_both_flags",
         {"install", "--isolated-test", "--report", "r", "--no-desktop", "--target", "t"},
         install("t", "r", true, true)},
        {"install_repeated_option_keeps_last", {"install", "--target", "a", "--report", "r", "--target=b"},
         install("b", "r")},
        {"install_joined_value_with_equals", {"install", "--target=a=b", "--report", "r"}, install("a=b", "r")},
    };
    for (const AcceptedCase& c : CASES) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_args(c.args);
        ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed)) << std::get<ParseExit>(parsed).err;
        EXPECT_EQ(std::get<CommandLine>(parsed), c.expected);
    }
}

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    const char* error_holds;  // a word of the error line that names the fault
};

TEST(ParseArgs, RefusesEveryOtherCommandLineWithStatus2)
{
    const RefusedCase CASES[] = {
        {"no_arguments", {}, "缺少子命令"},
        {"upper_case_word", {"GUI"}, "GUI"},
        {"abbreviated_word", {"diag"}, "diag"},
        {"unknown_word", {"run"}, "run"},
        {"option_before_word", {"--target", "x", "install"}, "--target"},
        {"gui_with_argument", {"gui", "x"}, "多余的参数：x"},
        {"gui_with_option", {"gui", "--no-desktop"}, "--no-desktop"},
        {"diagnose_with_argument", {"diagnose", "now"}, "now"},
        {"uninstall_with_argument", {"uninstall", "/opt"}, "/opt"},
        {"worker_without_folder", {"model-worker"}, "folder"},
        {"worker_two_folders", {"model-worker", "a", "b"}, "多余的参数：b"},
        {"page_worker_without_folder", {"pdf-worker"}, "folder"},
        {"install_abbreviated_option", {"install", "--tar", "x", "--report", "r"}, "--tar"},
        {"install_undeclared_option", {"install", "--target", "x", "--report", "r", "--quiet"}, "--quiet"},
        {"install_without_report", {"install", "--target", "x"}, "--report"},
        {"install_without_target", {"install", "--report", "r"}, "--target"},
        {"install_without_both", {"install"}, "--target、--report"},
        {"install_valueless_target_at_end", {"install", "--report", "r", "--target"}, "--target"},
        {"install_target_followed_by_option", {"install", "--target", "--report", "r"}, "--target"},
        {"install_flag_with_value", {"install", "--target", "t", "--report", "r", "--no-desktop=1"}, "--no-desktop"},
        {"install_surplus_positional", {"install", "--target", "t", "--report", "r", "extra"}, "extra"},
        {"help_abbreviated", {"--he"}, "--he"},
    };
    for (const RefusedCase& c : CASES) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_args(c.args);
        ASSERT_TRUE(std::holds_alternative<ParseExit>(parsed));
        const ParseExit& exit = std::get<ParseExit>(parsed);
        EXPECT_EQ(exit.status, 2);
        EXPECT_TRUE(exit.out.empty());
        EXPECT_NE(exit.err.find("用法："), std::string::npos) << exit.err;
        EXPECT_NE(exit.err.find(c.error_holds), std::string::npos) << exit.err;
    }
}

TEST(ParseArgs, HelpWritesThatLevelsUsageAndEndsWith0)
{
    const struct {
        std::vector<std::string> args;
        const char* usage_holds;
    } CASES[] = {
        {{"-h"}, "{gui,diagnose,uninstall,model-worker,pdf-worker,install}"},
        {{"--help"}, "{gui,diagnose,uninstall,model-worker,pdf-worker,install}"},
        {{"install", "-h"}, "--target TARGET --report REPORT"},  // help needs no --target
        {{"install", "--target", "t", "--help"}, "--target TARGET"},
        {{"model-worker", "--help"}, "model-worker [-h] folder"},
        {{"pdf-worker", "--help"}, "pdf-worker [-h] folder"},
        {{"gui", "-h"}, "gui [-h]"},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.args.back());
        const auto parsed = parse_args(c.args);
        ASSERT_TRUE(std::holds_alternative<ParseExit>(parsed));
        const ParseExit& exit = std::get<ParseExit>(parsed);
        EXPECT_EQ(exit.status, 0);
        EXPECT_TRUE(exit.err.empty());
        EXPECT_NE(exit.out.find(c.usage_holds), std::string::npos) << exit.out;
    }
}

TEST(ParseArgs, UsageListsTheModesInDeclarationOrder)
{
    const std::string help = std::get<ParseExit>(parse_args({"-h"})).out;
    std::size_t last = 0;
    for (const char* word : MODES) {
        const std::size_t at = help.find(std::string("\n  ") + word + " ");
        ASSERT_NE(at, std::string::npos) << word;
        EXPECT_GT(at, last) << word;
        last = at;
    }
}

TEST(RuntimePaths, InstallRootIsTheParentOfTheResolvedProgramFolder)
{
    testing::TempDir tmp;
    fs::create_directories(tmp / "root/app");
    testing::write_text(tmp / "root/app/KorvexRuntime", "");
    fs::create_directory_symlink(tmp / "root/app", tmp / "link");  // started through a link to "app"

    const RuntimePaths paths = runtime_paths(tmp / "link/KorvexRuntime");
    EXPECT_EQ(paths.application_folder, fs::canonical(tmp / "root/app"));
    EXPECT_EQ(paths.install_root, fs::canonical(tmp / "root"));
    EXPECT_EQ(paths.program, tmp / "link/KorvexRuntime");
}

// The model reads start the runtime by the path read at entry, not by a fresh look at the running image, which
// names a deleted file once the installation has been replaced under a running window.
TEST(RuntimeMain, TheProgramPathReadAtEntryStartsTheModelWorkers)
{
    testing::IsolatedTemp temp;
    testing::BoxRecorder boxes;  // no installation above the build folder: the uninstall refuses in a box
    three_d::set_worker_executable("/nonexistent/KorvexRuntime");
    char program[] = "KorvexRuntime";
    char mode[] = "uninstall";
    char* argv[] = {program, mode, nullptr};
    EXPECT_EQ(runtime_main(2, argv), 1);
    EXPECT_EQ(three_d::worker_executable(), native_executable());
    three_d::set_worker_executable({});
}

TEST(NativeExecutable, IsThisProgramWhole)
{
    const fs::path program = native_executable();
    EXPECT_TRUE(program.is_absolute());
    EXPECT_EQ(program.filename(), "entry_tests");
    EXPECT_TRUE(fs::equivalent(program, "/proc/self/exe"));
}

}  // namespace
}  // namespace korvex::entry

namespace korvex::entry {
namespace {

// The real program: what each command line ends with, and that a refused one touches nothing.
TEST(RuntimeProgram, ExitStatuses)
{
    const struct {
        std::vector<std::string> args;
        int status;
        const char* stdout_holds;  // nullptr: nothing on standard output
    } CASES[] = {
        {{}, 2, nullptr},
        {{"gui", "x"}, 2, nullptr},
        {{"GUI"}, 2, nullptr},
        {{"install", "--tar", "x", "--report", "r"}, 2, nullptr},
        {{"install", "--target", "x"}, 2, nullptr},
        {{"install", "-h"}, 0, "--target TARGET"},
        {{"--help"}, 0, "model-worker"},
        // Modes not built yet end as handled failures.
        {{"model-worker", "tasks/t1"}, 1, nullptr},
        // An install whose report cannot be written has no other way to tell.
        {{"install", "--target=t", "--report=/proc/korvex-no-report", "--no-desktop"}, 1, nullptr},
        // No installation above the build folder: refused in its box.
        {{"uninstall"}, 1, nullptr},
    };
    for (const auto& c : CASES) {
        const std::string line = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        SCOPED_TRACE(line);
        testing::IsolatedTemp isolated;
        const testing::RunResult result = testing::run_runtime(c.args);
        EXPECT_EQ(result.exit_code, c.status);
        if (c.stdout_holds == nullptr)
            EXPECT_EQ(result.out, "");
        else
            EXPECT_NE(result.out.find(c.stdout_holds), std::string::npos) << result.out;
        if (c.status == 2) {  // no lock folder, no log, nothing at all
            EXPECT_TRUE(std::filesystem::is_empty(isolated.path()));
        }
    }
}

}  // namespace
}  // namespace korvex::entry
