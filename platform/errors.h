// platform/errors.h
// The error kinds of the whole system. A user error's what() is one complete Chinese sentence (UTF-8) that the
// GUI shows unchanged; a programming error names a broken contract between our own modules.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace korvex {

class Error : public std::exception {
public:
    explicit Error(std::string message) : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }
    const std::string& message() const noexcept { return m_message; }

private:
    std::string m_message;
};

// A failure the user must see.
class UserError : public Error {
public:
    using Error::Error;
};

// The user cancelled; the text begins "已取消". Not a UserError, so catching those never swallows a cancel.
class Interrupted : public Error {
public:
    explicit Interrupted(std::string message = "已取消操作。") : Error(std::move(message)) {}
};

// A file that should be there is not.
class MissingFile : public UserError {
public:
    explicit MissingFile(std::filesystem::path path, std::string message = {});
    const std::filesystem::path& path() const noexcept { return m_path; }

private:
    std::filesystem::path m_path;
};

// A wait or a child process ran past its limit.
class TimedOut : public UserError {
public:
    using UserError::UserError;
};

// The operating system refused a file or process operation; carries errno and the path.
class OsError : public UserError {
public:
    OsError(std::string operation, std::filesystem::path path, int error_number);
    // The same kind carrying a complete sentence of its own: "缓存复制校验失败，未切换位置。".
    OsError(std::string sentence, int error_number);
    // This error under another sentence, its path and number kept: a caller that names the file says it its way.
    OsError reworded(std::string sentence) const;
    const std::filesystem::path& path() const noexcept { return m_path; }
    int error_number() const noexcept { return m_errno; }

private:
    std::filesystem::path m_path;
    int m_errno = 0;
};

// A broken contract between our own modules (wrong image type, negative size): not a user sentence.
class ProgrammingError : public Error {
public:
    using Error::Error;
};

// Throws `error` with `cause` nested inside it (std::throw_with_nested): what() stays the user's sentence, the cause
// (which file, what a library said) reaches failure reports. Called while an error is handled, the cause carries
// that error in turn.  throw_with_cause(UserError("STEP文件无法读取"), "模型文件：/a/b.step")
template <class E>
[[noreturn]] void throw_with_cause(E error, const std::string& cause)
{
    try {
        if (std::current_exception())
            std::throw_with_nested(Error(cause));
        throw Error(cause);
    } catch (...) {
        std::throw_with_nested(std::move(error));
    }
}

// The messages of the causes nested in `error`, the nearest first; none for an error without a cause.
std::vector<std::string> error_causes(const std::exception& error);

// The qualified name of an error's kind, also when it was thrown with a cause: "korvex::UserError".
std::string error_kind(const std::exception& error);

// A failure's full report for logs and standard error: a line "原因：..." per cause, the deepest first, then its
// kind and its message, "korvex::UserError: 文件无法读取".
// An exception that is no std::exception reports as "unknown exception".
std::string error_report(std::exception_ptr error);

// Throws MissingFile for ENOENT/ENOTDIR, else OsError. `operation` is a short Chinese verb phrase: "读取文件".
[[noreturn]] void throw_os_error(const std::string& operation, const std::filesystem::path& path, int error_number);

}  // namespace korvex
