// app/shell/diagnostic_hooks.h
// Start-up hooks of the GUI process: the start banner, the native crash log with its fatal-signal dump, the
// handler of errors nothing else caught, and Qt's own messages routed into the log.
#pragma once

#include <QtGlobal>
#include <QString>

#include <exception>
#include <filesystem>
#include <string>

class QMessageLogContext;

namespace korvex::shell {

inline constexpr const char* CRASH_LOG_NAME = "native-crash.log";
inline constexpr std::uintmax_t CRASH_LOG_ROLL_BYTES = 2097152;
inline constexpr const char* CRASH_LOG_WARNING = "本次未能启用原生崩溃日志。";
inline constexpr const char* UNHANDLED_CONTEXT = "未处理异常";
inline constexpr const char* BACKGROUND_THREAD_CONTEXT = "后台线程异常";
inline constexpr const char* FAILURE_BOX_TITLE = "澜绘通 · 处理失败";
inline constexpr const char* FAILURE_BOX_HINT = "可从“联系 / 反馈”打开错误日志或导出诊断包。";

// Once per process, early in the GUI process: banner, crash log, fatal-signal dump, std::terminate handler
// and the toolbox's unhandled-error handler. Later calls do nothing.
void install_hooks();

// Once, right after the Qt application exists: Qt's messages go to the log (debug messages are dropped).
void install_qt_logging();

// "澜绘通-外观专利申请助手 2.1 正式版; C++ GCC 12.2.0; Linux 6.1.0-18-amd64"
std::string start_banner();

// Rolls a crash log above CRASH_LOG_ROLL_BYTES to ".1" and opens `folder`/native-crash.log for appending
// (never through a link). Returns the descriptor; throws OsError.
int open_native_crash_log(const std::filesystem::path& folder);

// The error's trace for the log: the stack of the boundary that caught it, then "type: message" for it and
// every error nested in it.
std::string format_error(std::exception_ptr error);

// The handler install_hooks gives the toolbox's guards: records the error under `context`; on the GUI thread
// of a running QApplication, unless the context is BACKGROUND_THREAD_CONTEXT, also shows the critical box.
// An interruption (the user stopped something) is no failure: it goes on to the handler that was in place
// before install_hooks, and is neither recorded nor shown.
void exception_hook(std::exception_ptr error, const char* context) noexcept;

// An error that ended a background thread (one escaping a thread's entry): recorded under
// BACKGROUND_THREAD_CONTEXT, nothing else.
void thread_hook(std::exception_ptr error) noexcept;

// The Qt message handler: QtDebugMsg dropped, critical and fatal as ERROR, the rest as WARNING, "Qt: " + text.
void qt_message_handler(QtMsgType kind, const QMessageLogContext& context, const QString& message);

}  // namespace korvex::shell
