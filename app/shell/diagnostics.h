// app/shell/diagnostics.h
// The per-user log: its folder, the application logger with its rotating file, and record_error, the one call
// through which the program records a failure.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::shell {

inline constexpr const char* LOGGER_NAME = "Korvex";
inline constexpr const char* LOG_FILE_NAME = "korvex.log";
inline constexpr std::uintmax_t LOG_MAX_BYTES = 2097152;
inline constexpr int LOG_BACKUP_COUNT = 3;
inline constexpr const char* DEFAULT_ERROR_CONTEXT = "处理失败";
inline constexpr const char* LOG_FOLDER_MESSAGE = "无法创建错误日志目录，请检查磁盘空间与权限。";

enum class LogLevel { Info, Warning, Error };

struct LogRecord {
    LogLevel level = LogLevel::Info;
    std::string message;
    std::chrono::system_clock::time_point time;
    std::string thread_name;
};

// "2025-03-01 14:05:09,123 ERROR [MainThread] message" (no line break added).
std::string format_log_line(const LogRecord& record);

class LogHandler {
public:
    virtual ~LogHandler() = default;
    virtual void handle(const LogRecord& record) = 0;
    virtual void flush() {}
    bool korvex_owned = false;  // the one handler `logger()` attaches is marked, so it is attached only once
};

// Drops every line: the process runs without a log when no log folder can be used.
class NullLogHandler : public LogHandler {
public:
    void handle(const LogRecord&) override {}
};

// Appends to `path`, opened on the first line (never through a link) and rotated before a line would bring it
// to `max_bytes`: path.2 -> path.3, path.1 -> path.2, path -> path.1. A line that cannot be written is dropped
// with a report on stderr; the caller never sees the failure.
class RotatingFileHandler : public LogHandler {
public:
    RotatingFileHandler(std::filesystem::path path, std::uintmax_t max_bytes, int backup_count);
    ~RotatingFileHandler() override;
    void handle(const LogRecord& record) override;
    void flush() override;

private:
    void rotate();
    std::filesystem::path m_path;
    std::uintmax_t m_max_bytes;
    int m_backup_count;
    int m_fd = -1;
    std::mutex m_mutex;
};

class Logger {
public:
    void log(LogLevel level, std::string_view message);
    void info(std::string_view message) { log(LogLevel::Info, message); }
    void warning(std::string_view message) { log(LogLevel::Warning, message); }
    void error(std::string_view message) { log(LogLevel::Error, message); }
    std::vector<std::shared_ptr<LogHandler>> handlers() const;
    void add_handler(std::shared_ptr<LogHandler> handler);
    void clear_handlers();

private:
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<LogHandler>> m_handlers;
};

// The log folder: Korvex/logs under the per-user data folder, else under the private temporary folder; found
// and probed once per process. Throws UserError(LOG_FOLDER_MESSAGE) when neither can be made and written.
std::filesystem::path log_directory();

// The application logger, with its one own handler attached on the first call (a null handler when no log
// folder works). Never fails.
Logger& logger();

// Flushes the handlers attached so far; attaches none (so it never creates the log folder).
void flush_log_handlers();

// One ERROR entry: the redacted context, a line break, the redacted text.
void record_error(std::string_view text, std::string_view context = DEFAULT_ERROR_CONTEXT);

// The name shown in a log line's brackets: the Qt thread's object name, "MainThread", or "Thread-" + its id.
std::string current_thread_name();

// Forgets the log folder and the logger's handlers, so a test can start from a fresh process's state.
void reset_log_state_for_tests();

}  // namespace korvex::shell
