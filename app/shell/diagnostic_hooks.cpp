/*
 * Sends errors nobody handled to the log, shows them to the user where a window is possible, and
 * keeps a crash log for fatal signals. install_hooks() opens that log and puts exception_hook()
 * and on_terminate() in place; format_error() turns an error into text and record_error() stores
 * it. exception_hook() may then show a message box, while thread_hook() only records. Qt's own
 * messages take a separate way, through the handler set by install_qt_logging(). Atomic flags let
 * each installation happen once.
 */
#include "app/shell/diagnostic_hooks.h"

#include "app/entry/identity/identity.h"

#include "app/shell/crash_dump.h"
#include "app/shell/diagnostics.h"
#include "app/shell/redaction.h"
#include "platform/errors.h"
#include "platform/guard.h"
#include "platform/message_box.h"
#include "platform/paths.h"

#include <QApplication>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <typeinfo>
#include <unistd.h>

namespace korvex::shell {
namespace fs = std::filesystem;

namespace {

std::atomic<bool> hooks_installed{false};
std::atomic<bool> qt_logging_installed{false};
std::atomic<int> native_stream{-1};
// The handler in place before install_hooks: it still receives interruptions. Set once, before any thread starts.
UnhandledErrorHandler previous_handler;
constexpr int TRACE_FRAMES = 48;

// Type names such as N6korvex9UserErrorE become korvex::UserError; a name that cannot be demangled
// is returned as it is. The demangler allocates with malloc, hence std::free.
std::string demangled(const char* name)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

// "binary(_ZN6korvex4saveEv+0x1f) [0x55d0]" -> "binary(korvex::save()+0x1f) [0x55d0]"
std::string readable_frame(const std::string& frame)
{
    const auto open = frame.find('(');
    const auto plus = frame.find('+', open == std::string::npos ? 0 : open);
    // A frame without a symbol name, as in "binary(+0x1f)", has nothing to demangle. In the
    // example above the function the bracket is at 6 and the plus at 24, so 17 characters are
    // passed on.
    if (open == std::string::npos || plus == std::string::npos || plus == open + 1)
        return frame;
    return frame.substr(0, open + 1) + demangled(frame.substr(open + 1, plus - open - 1).c_str()) +
           frame.substr(plus);
}

// Once an error is caught, the frames that threw it are gone, so this is the stack of the catching
// side, at most 48 frames.
std::string boundary_stack()
{
    void* frames[TRACE_FRAMES];
    const int count = ::backtrace(frames, TRACE_FRAMES);
    // The strings live in the same block as the array, so one free releases both; if the
    // allocation failed, frames print as "?".
    std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames, count), std::free);
    std::string text = "Traceback (the boundary that caught the error, innermost first):\n";
    for (int i = 0; i < count; ++i)
        text += "  #" + std::to_string(i) + " " + (symbols ? readable_frame(symbols.get()[i]) : "?") + "\n";
    return text;
}

// "korvex::UserError: 无法读取文件" and, for std::throw_with_nested, the errors it carries.
void describe(std::exception_ptr error, std::string& text, int depth)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        if (depth > 0)
            text += "由以下错误引起：\n";
        text += (type != nullptr ? demangled(type->name()) : std::string("std::exception")) + ": " + e.what() + "\n";
        try {
            // Throws only if e carries another error; the recursion runs inside this handler, so e
            // is still alive. An error that is not a std::exception ends the chain.
            std::rethrow_if_nested(e);
        } catch (...) {
            describe(std::current_exception(), text, depth + 1);
        }
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        text += (type != nullptr ? demangled(type->name()) : std::string("unknown")) + ": (no message)\n";
    }
}

// Rethrowing is how the type behind an exception_ptr is found out; the pointer must not be null.
bool is_interruption(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Interrupted&) {
        return true;
    } catch (...) {
        return false;
    }
}

std::string error_message(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return {};
    }
}

// Qt allows widgets on the GUI thread only. The cast also fails without an application or with a
// plain QCoreApplication, which has no windows.
bool on_gui_thread_of_running_application()
{
    QCoreApplication* application = QCoreApplication::instance();
    return qobject_cast<QApplication*>(application) != nullptr &&
           QThread::currentThread() == application->thread();
}

bool on_main_thread()
{
    return ::gettid() == ::getpid();
}

// An error that escapes a thread's entry ends the process through std::terminate: on the main thread it is the
// program's unhandled error, on any other it ended a background thread.
[[noreturn]] void on_terminate()
{
    // If recording the error itself ends in std::terminate, this thread comes here again and goes
    // straight to the abort instead of looping.
    static thread_local bool terminating = false;
    if (!terminating) {
        terminating = true;
        const bool background = !on_main_thread();
        if (std::exception_ptr error = std::current_exception()) {
            if (background)
                thread_hook(error);
            else
                exception_hook(error, UNHANDLED_CONTEXT);
        } else {
            record_error("std::terminate was called without an active exception.\n" + boundary_stack(),
                         background ? BACKGROUND_THREAD_CONTEXT : UNHANDLED_CONTEXT);
        }
    }
    std::abort();  // the crash log gets the stack of the abort as well
}

// A GUI process started without a terminal may have no stderr or stdout: stray output then lands in the crash
// log instead of nowhere.
void adopt_missing_standard_streams(int fd)
{
    // F_GETFD failing with EBADF means the descriptor is closed; one that is open, even to
    // /dev/null, is left alone.
    if (::fcntl(STDERR_FILENO, F_GETFD) == -1 && errno == EBADF) {
        ::dup2(fd, STDERR_FILENO);
        if (::fcntl(STDOUT_FILENO, F_GETFD) == -1 && errno == EBADF)
            ::dup2(fd, STDOUT_FILENO);
    }
}

void set_up_crash_log()
{
    try {
        const int fd = open_native_crash_log(log_directory());
        // Nothing here closes the descriptor, because the fault dumper may write to it until the
        // process ends.
        native_stream.store(fd);
        enable_fault_dumper(fd);
        adopt_missing_standard_streams(fd);
    } catch (const UserError&) {
        logger().warning(CRASH_LOG_WARNING);
    }
}

}  // namespace

std::string start_banner()
{
    utsname system{};
    ::uname(&system);
    std::string banner = entry::BRAND;
    banner.append(" ").append(entry::display_version());
    banner.append("; C++ GCC ").append(__VERSION__);
    banner.append("; ").append(system.sysname).append(" ").append(system.release);
    return banner;
}

int open_native_crash_log(const fs::path& folder)
{
    const fs::path path = folder / CRASH_LOG_NAME;
    struct stat info {};
    // lstat keeps a symbolic link from being rolled. The rename replaces an earlier ".1", so one
    // old copy remains; a missing file skips this and is created below.
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        std::uintmax_t(info.st_size) > CRASH_LOG_ROLL_BYTES) {
        fs::path rolled = path;
        rolled += ".1";
        if (::rename(path.c_str(), rolled.c_str()) != 0)
            throw OsError("轮换原生崩溃日志", path, errno);
    }
    return platform::open_no_follow(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
}

std::string format_error(std::exception_ptr error)
{
    std::string text = boundary_stack();
    describe(error, text, 0);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// noexcept turns an escaping error into std::terminate, so recording and showing each have their
// own try, and a box can still appear when the log could not be written.
void exception_hook(std::exception_ptr error, const char* context) noexcept
{
    if (is_interruption(error)) {  // the user stopped something: no failure to record or show
        try {
            if (previous_handler)
                previous_handler(error, context);
        } catch (...) {
        }
        return;
    }
    const std::string label = context != nullptr ? context : UNHANDLED_CONTEXT;
    try {
        record_error(format_error(error), label);
    } catch (...) {
        std::fputs("未能记录未处理异常。\n", stderr);
    }
    // label is a std::string, so this compares the text and not the pointer.
    if (label == BACKGROUND_THREAD_CONTEXT)
        return;
    try {
        if (!on_gui_thread_of_running_application())
            return;
        // The box shows the message as the error carries it; only the log is redacted.
        platform::show_message_box(FAILURE_BOX_TITLE, error_message(error) + "\n\n" + FAILURE_BOX_HINT,
                                   platform::MessageIcon::Critical);
    } catch (...) {
        // the error is in the log already
    }
}

void thread_hook(std::exception_ptr error) noexcept
{
    try {
        record_error(format_error(error), BACKGROUND_THREAD_CONTEXT);
    } catch (...) {
        std::fputs("未能记录后台线程异常。\n", stderr);
    }
}

void install_hooks()
{
    if (hooks_installed.exchange(true))
        return;
    logger().info(start_banner());
    set_up_crash_log();
    previous_handler = set_unhandled_error_handler(exception_hook);
    std::set_terminate(on_terminate);
}

void qt_message_handler(QtMsgType kind, const QMessageLogContext&, const QString& message)
{
    if (kind == QtDebugMsg)
        return;
    // Information and warnings both become Warning. After a fatal message Qt aborts the process
    // once this handler returns.
    const LogLevel level = kind == QtCriticalMsg || kind == QtFatalMsg ? LogLevel::Error : LogLevel::Warning;
    logger().log(level, "Qt: " + redact_sensitive(message).toStdString());
}

void install_qt_logging()
{
    if (qt_logging_installed.exchange(true))
        return;
    qInstallMessageHandler(qt_message_handler);
}

}  // namespace korvex::shell
