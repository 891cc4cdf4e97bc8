/*
 * Turns log calls into lines of a size-limited file in a per-user folder. Logger::log() stamps a
 * message with time and thread and hands it to each attached handler; the file handler formats it,
 * rotates the file if needed and writes it. logger() attaches the program's own handler on demand,
 * and that is when the log folder is chosen and probed. The folder cache, the handler set-up, the
 * handler list and each file handler's descriptor have a mutex of their own.
 */
#include "app/shell/diagnostics.h"

#include "app/entry/identity/identity.h"

#include "app/model/text.h"
#include "app/shell/redaction.h"
#include "platform/errors.h"
#include "platform/paths.h"

#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace korvex::shell {
namespace fs = std::filesystem;

namespace {

// Guards found_directory, which is set only once a folder has passed the probe. A failed search is
// not cached, so a later log_directory() call tries again.
std::mutex directory_mutex;
std::optional<fs::path> found_directory;

Logger& application_logger()
{
    static Logger instance;
    return instance;
}

const char* level_name(LogLevel level)
{
    switch (level) {
    case LogLevel::Info:
        return "INFO";
    case LogLevel::Warning:
        return "WARNING";
    case LogLevel::Error:
        return "ERROR";
    }
    return "INFO";
}

// Creates the folder and proves a new file can be made in it; nothing stays behind.
bool usable_folder(const fs::path& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error || !fs::is_directory(folder, error))
        return false;
    // mkstemp() replaces the X's in place, so the template has to be a writable string. Making a
    // real file also shows a read-only disk or missing permission, which is_directory() would not.
    std::string probe = (folder / ".korvex-probe-XXXXXX").string();
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        return false;
    ::unlink(probe.c_str());
    ::close(fd);
    return true;
}

// Listed in order of preference: log_directory() takes the first folder that passes
// usable_folder().
std::vector<fs::path> candidate_folders()
{
    std::vector<fs::path> folders;
    // The temporary folder is shared on this system: the fallback lives in our private per-user folder.
    for (const auto& base : {+[] { return platform::local_app_data(); }, +[] { return platform::private_folder(); }}) {
        try {
            folders.push_back(base() / entry::USER_DATA_DIRECTORY / "logs");
        } catch (const Error&) {
            // no such base folder for this user: that candidate cannot be used
        }
    }
    return folders;
}

void report_write_failure(const fs::path& path, const char* what)
{
    std::fprintf(stderr, "--- 日志写入失败 --- %s: %s\n", path.c_str(), what);
}

// write() may take only part of the bytes, so the loop drops what was taken and goes on with the
// rest. On false, errno still belongs to the failed write, and handle() puts it into its error.
bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(size_t(written));
    }
    return true;
}

}  // namespace

std::string format_log_line(const LogRecord& record)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(record.time);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(record.time.time_since_epoch()).count() %
                        1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    char millis_text[8];
    // The remainder keeps the sign of the count, so a time before 1970 gives a negative one: -250
    // is printed as ",750", which keeps the field at three digits.
    std::snprintf(millis_text, sizeof millis_text, ",%03d", int(millis < 0 ? millis + 1000 : millis));
    std::string line = stamp;
    line += millis_text;
    line += ' ';
    line += level_name(record.level);
    line += " [";
    line += record.thread_name;
    line += "] ";
    // Child processes' messages arrive coloured for a terminal; the log keeps their words only.
    line += model::without_terminal_codes(record.message);
    return line;
}

RotatingFileHandler::RotatingFileHandler(fs::path path, std::uintmax_t max_bytes, int backup_count)
    : m_path(std::move(path)), m_max_bytes(max_bytes), m_backup_count(backup_count)
{
}

RotatingFileHandler::~RotatingFileHandler()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Runs with m_mutex held by handle(). It leaves m_fd at -1, which makes handle() open a new file
// under the old name.
void RotatingFileHandler::rotate()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    const std::string base = m_path.string();
    // The highest number moves first, so that each target is free or is the oldest backup, which
    // rename() replaces. Going upwards would overwrite .2 with .1 before .2 had moved. A missing
    // backup (ENOENT) is normal while the log is young.
    for (int i = m_backup_count - 1; i >= 1; --i) {
        const std::string from = base + "." + std::to_string(i);
        const std::string to = base + "." + std::to_string(i + 1);
        if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT)
            throw OsError("轮换日志文件", from, errno);
    }
    if (::rename(base.c_str(), (base + ".1").c_str()) != 0 && errno != ENOENT)
        throw OsError("轮换日志文件", base, errno);
}

void RotatingFileHandler::handle(const LogRecord& record)
{
    // Held over the size check, the rotation and the write, so lines from two threads cannot mix
    // and no thread writes to a descriptor another is closing.
    std::lock_guard lock(m_mutex);
    try {
        const std::string line = format_log_line(record) + "\n";
        struct stat info {};
        std::uintmax_t size = 0;
        // Before the first line there is no descriptor, so the path is measured and a log left by
        // an earlier run counts too. If the call fails, the size stays 0 and nothing is rotated.
        // With a limit of 2097152 and 2097100 bytes in the file, a line of 51 bytes still fits,
        // while one of 52 rotates first.
        if (m_fd >= 0 ? ::fstat(m_fd, &info) == 0 : ::lstat(m_path.c_str(), &info) == 0)
            size = std::uintmax_t(info.st_size);
        // An empty file is never rotated: that would only push a backup out for nothing.
        if (size > 0 && size + line.size() >= m_max_bytes)
            rotate();
        if (m_fd < 0)
            m_fd = platform::open_no_follow(m_path, O_WRONLY | O_APPEND | O_CREAT, 0600);
        if (!write_all(m_fd, line))
            throw OsError("写入日志文件", m_path, errno);
    } catch (const std::exception& e) {
        // Goes to stderr and not to the logger: a logged report would come back to this handler,
        // whose mutex is still held here.
        report_write_failure(m_path, e.what());
    }
}

void RotatingFileHandler::flush()
{
    // Every line goes straight to the operating system with write(2): nothing is held back here.
}

void Logger::log(LogLevel level, std::string_view message)
{
    const LogRecord record{level, std::string(message), std::chrono::system_clock::now(), current_thread_name()};
    // handlers() returns a copy, so the handlers run without the logger's mutex, and the shared
    // pointers keep them alive even if clear_handlers() runs meanwhile.
    for (const auto& handler : handlers())
        handler->handle(record);
}

std::vector<std::shared_ptr<LogHandler>> Logger::handlers() const
{
    std::lock_guard lock(m_mutex);
    return m_handlers;
}

void Logger::add_handler(std::shared_ptr<LogHandler> handler)
{
    std::lock_guard lock(m_mutex);
    m_handlers.push_back(std::move(handler));
}

void Logger::clear_handlers()
{
    std::lock_guard lock(m_mutex);
    m_handlers.clear();
}

fs::path log_directory()
{
    std::lock_guard lock(directory_mutex);
    if (found_directory)
        return *found_directory;
    for (const fs::path& folder : candidate_folders()) {
        if (usable_folder(folder)) {
            found_directory = folder;
            return folder;
        }
    }
    throw UserError(LOG_FOLDER_MESSAGE);
}

Logger& logger()
{
    // Makes the search and the attaching one step. Otherwise two first callers could both attach a
    // file handler, and each line would be written twice.
    static std::mutex setup_mutex;
    std::lock_guard lock(setup_mutex);
    Logger& application = application_logger();
    for (const auto& handler : application.handlers()) {
        if (handler->korvex_owned)
            return application;
    }
    std::shared_ptr<LogHandler> handler;
    try {
        handler = std::make_shared<RotatingFileHandler>(log_directory() / LOG_FILE_NAME, LOG_MAX_BYTES,
                                                        LOG_BACKUP_COUNT);
    } catch (const UserError&) {
        handler = std::make_shared<NullLogHandler>();
    }
    // The null handler is marked too, so after a failed folder search later calls find it and do
    // not probe the disk again.
    handler->korvex_owned = true;
    application.add_handler(std::move(handler));
    return application;
}

void flush_log_handlers()
{
    for (const auto& handler : application_logger().handlers())
        handler->flush();
}

void record_error(std::string_view text, std::string_view context)
{
    Logger& log = logger();
    log.error(redact_sensitive(context) + "\n" + redact_sensitive(text));
}

std::string current_thread_name()
{
    if (QThread* thread = QThread::currentThread(); thread != nullptr && !thread->objectName().isEmpty())
        return thread->objectName().toStdString();
    // On Linux the main thread's id equals the process id, which is how it is recognised. A Qt
    // object name, if set, has already won.
    const long id = ::syscall(SYS_gettid);
    if (id == long(::getpid()))
        return "MainThread";
    return "Thread-" + std::to_string(id);
}

void reset_log_state_for_tests()
{
    {
        // This scope releases the folder lock before the handlers are cleared. The next logger()
        // call then probes again and attaches a new handler.
        std::lock_guard lock(directory_mutex);
        found_directory.reset();
    }
    application_logger().clear_handlers();
}

}  // namespace korvex::shell
