// app/setup/process_checks.h
// Who may touch an install root right now: no copy of the program running from it, the process that staged
// the uninstaller gone, every file about to be deleted deletable; and the boxes the uninstaller asks and tells in.
#pragma once

#include "platform/job.h"

#include <filesystem>
#include <string>
#include <vector>

namespace korvex::setup {

inline constexpr const char* COPY_RUNNING = "此目录中的澜绘通进程仍未退出。请保存并关闭软件；若窗口已关闭，请稍候数秒后重试。";
inline constexpr const char* PROCESS_STATE_UNREADABLE = "无法读取软件进程状态，请重新运行安装或卸载。";
inline constexpr const char* CHECK_TIMED_OUT = "检查软件进程超时，请重新运行安装或卸载。";
inline constexpr const char* BOOTSTRAP_RUNNING = "卸载准备程序未退出，请关闭后重试。";
inline constexpr double CHECK_SECONDS = 15.0;
inline constexpr double BOOTSTRAP_SECONDS = 30.0;

// Starts `checker` (default: the uninstall launcher in `root`) with "--check-running", `root` and this process's
// id and turns its exit status into a verdict: 0 returns, 1 is COPY_RUNNING, anything else
// PROCESS_STATE_UNREADABLE. Killed and TimedOut after CHECK_SECONDS; MissingFile when the checker is not there.
void assert_not_running(const std::filesystem::path& root, const std::filesystem::path& checker = {});

// Returns once process `pid` has ended (at once for 0 or a process that is gone); UserError BOOTSTRAP_RUNNING
// when it still runs after `seconds`.
void wait_bootstrap(int pid, double seconds = BOOTSTRAP_SECONDS);

// Proves, in order, that each path names an entry that can be deleted now (it exists and its folder lets us
// remove it); reports (i, count, "i+1 / count") before each. The first that cannot fails with
// "文件正在使用或无法删除：" + path + "。请关闭本版本软件后重试。". Deletes nothing.
void preflight_delete(const std::vector<std::filesystem::path>& paths, const Progress& progress = NO_PROGRESS);

enum class BoxKind { Confirm, Information, Error, Warning };

// The uninstaller's boxes; an empty title is NAME + " " + VERSION. True for Yes of a Confirm box (No is
// preselected) and for every other box once it is closed.
bool message(const std::string& text, const std::string& title = {}, BoxKind kind = BoxKind::Information);

}  // namespace korvex::setup
