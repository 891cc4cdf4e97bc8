// app/entry/run.h
// The gui mode's start-up: hooks, system check, the install root's shared lock and use mutex, then the GUI entry,
// whose event loop is the application's lifetime. Start-up failures are logged and shown in a box, then thrown on.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace korvex::entry {

inline constexpr const char* STARTUP_FAILED = "澜绘通启动失败，请在开始菜单运行诊断，或重新安装。";
inline constexpr const char* STARTUP_FAILED_TITLE = "澜绘通";
inline constexpr const char* SYSTEM_REFUSED_TITLE = "澜绘通 · 系统版本不受支持";

// The neighbours start-up calls, in the order it calls them; tests replace them.
struct GuiStartup {
    std::function<void()> install_hooks;
    std::function<void(const std::string& text, const std::string& context)> record_error;
    std::function<void()> ensure_supported;
    std::function<int()> gui_main;  // the GUI entry: returns the event loop's exit code
};

// The real neighbours; the GUI entry gets the process's arguments.
GuiStartup default_gui_startup(int& argc, char** argv);

// Returns the GUI entry's result. From the system check on, a failure is logged, shown (after the use mutex and
// then the lock are released) and thrown on: a refused system under its own title with its own message, any
// other failure as STARTUP_FAILED with its report in the log under "启动失败".
int run_gui(const std::filesystem::path& install_root, const GuiStartup& startup);

}  // namespace korvex::entry
