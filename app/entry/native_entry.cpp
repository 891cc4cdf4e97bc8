/*
 * Turns the process arguments into one runtime mode and runs it. parse_args yields either a filled
 * CommandLine or a ParseExit holding the texts and status to end with. runtime_main prints the
 * latter, or resolves the program's paths, registers them for worker processes and dispatches on
 * the mode word. That order matters: the modes run only after the paths are known. The two worker
 * modes end the process on the spot, while the others return their status.
 */
#include "app/entry/native_entry.h"

#include "app/entry/model_worker.h"

#include "app/entry/install_mode.h"
#include "app/entry/release_probe.h"
#include "app/entry/run.h"
#include "app/setup/uninstall_start.h"
#include "app/shell/look/box_style.h"
#include "app/sources/page_worker.h"
#include "platform/errors.h"
#include "platform/guard.h"
#include "platform/paths.h"
#include "platform/worker_task.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace korvex::entry {
namespace fs = std::filesystem;

namespace {

const char* const PROGRAM = "KorvexRuntime";

struct OptionSpec {
    const char* name;
    const char* metavar;  // nullptr for a flag
};

constexpr OptionSpec INSTALL_OPTIONS[] = {
    {"--target", "TARGET"}, {"--report", "REPORT"}, {"--no-desktop", nullptr}, {"--isolated-test", nullptr}};

std::string top_usage()
{
    return std::string("用法：") + PROGRAM + " [-h] {gui,diagnose,uninstall,model-worker,pdf-worker,install} ...\n";
}

std::string mode_usage(const std::string& mode)
{
    std::string usage = std::string("用法：") + PROGRAM + " " + mode + " [-h]";
    if (mode == "model-worker" || mode == "pdf-worker")
        usage += " folder";
    if (mode == "install")
        usage += " --target TARGET --report REPORT [--no-desktop] [--isolated-test]";
    return usage + "\n";
}

std::string top_help()
{
    return top_usage() +
           "\n澜绘通运行程序。\n\n子命令：\n"
           "  gui             启动澜绘通\n"
           "  diagnose        检查系统与运行库\n"
           "  uninstall       卸载本安装\n"
           "  model-worker    读取一个三维模型（由程序自身启动）\n"
           "  pdf-worker      处理一个PDF文件的页面（由程序自身启动）\n"
           "  install         安装程序文件（由安装向导调用）\n"
           "\n选项：\n  -h, --help      显示本帮助并退出\n";
}

std::string mode_help(const std::string& mode)
{
    std::string help = mode_usage(mode);
    if (mode == "model-worker" || mode == "pdf-worker")
        help += "\n参数：\n  folder             任务文件夹\n";
    help += "\n选项：\n  -h, --help         显示本帮助并退出\n";
    if (mode == "install")
        help += "  --target TARGET    安装目录\n"
                "  --report REPORT    结果报告文件\n"
                "  --no-desktop       不创建桌面快捷方式\n"
                "  --isolated-test    隔离验证安装\n";
    return help;
}

// Status 2 with the usage line and the reason in the error text. The output text stays empty, so
// standard output carries only help that was asked for.
ParseExit mismatch(const std::string& usage, const std::string& message)
{
    return {2, {}, usage + PROGRAM + "：错误：" + message + "\n"};
}

bool is_help(const std::string& arg)
{
    return arg == "-h" || arg == "--help";
}

// A lone "-" is an ordinary value, while anything longer that starts with a dash, even "-5",
// counts as an option.
bool looks_like_option(const std::string& arg)
{
    return arg.size() > 1 && arg[0] == '-';
}

// Names must match whole: "--tar" is not accepted as short for "--target".
const OptionSpec* find_option(const std::string& name)
{
    for (const OptionSpec& option : INSTALL_OPTIONS)
        if (name == option.name)
            return &option;
    return nullptr;
}

}  // namespace

std::variant<CommandLine, ParseExit> parse_args(const std::vector<std::string>& args)
{
    if (args.empty())
        return mismatch(top_usage(), "缺少子命令（gui、diagnose、uninstall、model-worker、pdf-worker 或 install）");
    const std::string& word = args[0];
    if (is_help(word))
        return ParseExit{0, top_help(), {}};
    if (looks_like_option(word))
        return mismatch(top_usage(), "无法识别的选项：" + word);
    // word is a std::string, so this compares texts, not pointers.
    if (std::find_if(MODES.begin(), MODES.end(), [&](const char* mode) { return word == mode; }) == MODES.end())
        return mismatch(top_usage(), "无效的子命令：" + word);

    CommandLine command;
    command.mode = word;
    const std::string usage = mode_usage(word);
    std::vector<std::string> positionals;
    // Presence is tracked apart from the value, because "--target=" gives an empty text and still
    // counts as given.
    bool has_target = false;
    bool has_report = false;
    bool options_ended = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // After the first "--" everything is positional, so a folder starting with a dash can be
        // named: "model-worker -- -job" yields the folder "-job". A second "--" is itself a
        // positional.
        if (!options_ended && arg == "--") {
            options_ended = true;
            continue;
        }
        if (options_ended || !looks_like_option(arg)) {
            positionals.push_back(arg);
            continue;
        }
        // Arguments are judged from left to right: "install -h --bad" prints help with status 0,
        // while "install --bad -h" is refused first.
        if (is_help(arg))
            return ParseExit{0, mode_help(word), {}};
        // Splits at the first "=" only: "--target=/opt/a=b" gives the name "--target" and the
        // value "/opt/a=b". Without "=", find returns npos and substr keeps the whole argument.
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        // Only install has options of its own; in any other mode a dashed word that is not help is
        // refused.
        const OptionSpec* option = word == "install" ? find_option(name) : nullptr;
        if (option == nullptr)
            return mismatch(usage, "无法识别的选项：" + arg);
        if (option->metavar == nullptr) {
            // Even an empty value, as in "--no-desktop=", is refused for a flag.
            if (equals != std::string::npos)
                return mismatch(usage, std::string("选项 ") + option->name + " 不接受值");
            (name == "--no-desktop" ? command.no_desktop : command.isolated_test) = true;
            continue;
        }
        // The "=" form takes any text, even empty or starting with a dash. The separate form
        // refuses a following word that looks like an option, so "--target --report r" reports a
        // missing value instead of swallowing "--report". When an option is repeated, the last
        // value wins.
        std::string value;
        if (equals != std::string::npos)
            value = arg.substr(equals + 1);
        else if (i + 1 < args.size() && !looks_like_option(args[i + 1]))
            value = args[++i];
        else
            return mismatch(usage, std::string("选项 ") + option->name + " 需要一个值");
        if (name == "--target") {
            command.target = value;
            has_target = true;
        } else {
            // Reached for "--report" alone, as the table holds just two options with values; a
            // third would need a branch here or it would overwrite the report.
            command.report = value;
            has_report = true;
        }
    }

    const std::size_t wanted = word == "model-worker" || word == "pdf-worker" ? 1 : 0;
    if (positionals.size() < wanted)
        return mismatch(usage, "缺少参数：folder");
    if (positionals.size() > wanted) {
        std::string surplus;
        // Lists just the words beyond the expected ones: "pdf-worker a b c" reports "b c".
        for (std::size_t i = wanted; i < positionals.size(); ++i)
            surplus += (surplus.empty() ? "" : " ") + positionals[i];
        return mismatch(usage, "多余的参数：" + surplus);
    }
    if (wanted == 1)
        command.folder = positionals[0];
    if (word == "install" && !(has_target && has_report)) {
        // At least one of the two is missing here, so the last case means both.
        std::string missing = has_target ? "--report" : has_report ? "--target" : "--target、--report";
        return mismatch(usage, "缺少必需的选项：" + missing);
    }
    return command;
}

fs::path native_executable()
{
    return platform::program_path();
}

RuntimePaths runtime_paths(const fs::path& program)
{
    // With no links involved, "/opt/korvex/app/KorvexRuntime" gives "/opt/korvex/app" and then its
    // parent "/opt/korvex". Links in the folder part are resolved before the parent is taken; the
    // program path itself is passed on as given.
    const fs::path application_folder = fs::weakly_canonical(fs::absolute(program).parent_path());
    return {program, application_folder, application_folder.parent_path()};
}

int runtime_main(int argc, char** argv)
{
    // Nothing happens before the command line is known to be good: a mismatch touches no file, lock or window.
    std::variant<CommandLine, ParseExit> parsed = parse_args(std::vector<std::string>(argv + 1, argv + argc));
    // Help and refusals share this way out; the text that does not apply is empty and prints
    // nothing.
    if (const ParseExit* exit = std::get_if<ParseExit>(&parsed)) {
        std::fputs(exit->out.c_str(), stdout);
        std::fputs(exit->err.c_str(), stderr);
        return exit->status;
    }
    // Refers into parsed, which must stay alive and unchanged while a mode runs.
    const CommandLine& command = std::get<CommandLine>(parsed);
    shell::style_message_boxes();

    RuntimePaths paths;
    // A failure here goes to standard error in every mode, gui included, because no mode has
    // started yet.
    try {
        paths = runtime_paths(native_executable());
        // Read once: a later look at the link names a deleted file once the installation is replaced under us.
        platform::set_worker_executable(paths.program);
        if (command.mode != "pdf-worker")
            sources::set_page_worker_program(paths.program);
    } catch (...) {
        std::fprintf(stderr, "%s\n", error_report(std::current_exception()).c_str());
        return 1;
    }

    try {
        if (command.mode == "gui")
            return run_gui(paths.install_root, default_gui_startup(argc, argv));
        if (command.mode == "diagnose")
            return run_diagnose(default_diagnose_checks());
        if (command.mode == "uninstall")
            return setup::launch(paths.install_root);
        if (command.mode == "model-worker") {
            // Its files are written and closed when it returns: the worker ends at once, without the teardown of
            // the libraries it loaded (caches freed one by one, thread pools joined), which only keeps the window
            // waiting.
            const int status = run_model_worker(fs::path(command.folder));
            // _Exit runs no destructors or exit handlers and does not flush stdio, so buffered
            // output would be lost without this call.
            std::fflush(nullptr);
            std::_Exit(status);
        }
        if (command.mode == "pdf-worker") {
            // The same: the parent closing the channel ends it, nothing of MuPDF's caches needs freeing.
            const int status = sources::run_page_worker(fs::path(command.folder));
            std::fflush(nullptr);
            std::_Exit(status);
        }
        // parse_args lets through only words from MODES, so what no branch above took is install.
        // A mode added there without its own branch would run an install.
        return run_install_mode(command, paths.install_root);
    } catch (...) {
        // In gui mode the hook installed at start-up logs it (and shows its box while a QApplication lives).
        if (command.mode == "gui")
            report_unhandled(std::current_exception(), "未处理异常");
        else
            std::fprintf(stderr, "%s\n", error_report(std::current_exception()).c_str());
        return 1;
    }
}

}  // namespace korvex::entry
