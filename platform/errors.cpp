/*
 * Builds the error sentences and turns caught exceptions into text for reports. error_report()
 * puts the chain from error_causes() in front of the kind from error_kind() and the message.
 * throw_os_error() is where an errno value becomes either a MissingFile or an OsError.
 */
#include "platform/errors.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace korvex {

// The base is initialised before m_path, so the sentence reads `path` before it is moved away.
MissingFile::MissingFile(std::filesystem::path path, std::string message)
    : UserError(message.empty() ? "找不到文件：" + path.string() : std::move(message)), m_path(std::move(path))
{
}

// With "读取文件", /tmp/a and EACCES the sentence reads "无法读取文件：/tmp/a（Permission denied）".
OsError::OsError(std::string operation, std::filesystem::path path, int error_number)
    : UserError("无法" + operation + "：" + path.string() + "（" + std::strerror(error_number) + "）"),
      m_path(std::move(path)), m_errno(error_number)
{
}

OsError::OsError(std::string sentence, int error_number) : UserError(std::move(sentence)), m_errno(error_number) {}

OsError OsError::reworded(std::string sentence) const
{
    // The sentence constructor leaves the path empty, so it is copied over separately.
    OsError copy(std::move(sentence), m_errno);
    copy.m_path = m_path;
    return copy;
}

namespace {

std::string demangled(const char* name)
{
    int status = 0;
    // __cxa_demangle returns memory from malloc, hence std::free as the deleter; when it fails the
    // raw name is used.
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

}  // namespace

std::string error_kind(const std::exception& error)
{
    // An error thrown with a cause is a library wrapper around the thrown kind: name the kind.
    static const std::string wrapper = "std::_Nested_exception<";
    // typeid on a reference to a polymorphic type gives the thrown type, not std::exception.
    std::string name = demangled(typeid(error).name());
    // "std::_Nested_exception<korvex::UserError>" has 41 characters and the wrapper 23, so 41 - 23
    // - 1 = 17 remain: "korvex::UserError".
    if (name.starts_with(wrapper) && name.ends_with('>'))
        name = name.substr(wrapper.size(), name.size() - wrapper.size() - 1);
    return name;
}

std::string error_report(std::exception_ptr error)
{
    try {
        // Rethrowing is the way to reach the object behind an exception_ptr; `error` must not be
        // null.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // Causes first, the deepest at the top, and the failure itself last: a report cut from the front (the
        // diagnose box shows its end) keeps the kind and the message.
        std::string report;
        const std::vector<std::string> causes = error_causes(e);
        for (auto cause = causes.rbegin(); cause != causes.rend(); ++cause)
            report.append("原因：").append(*cause).append("\n");
        report.append(error_kind(e)).append(": ").append(e.what());
        return report;
    } catch (...) {
        return "unknown exception";
    }
}

std::vector<std::string> error_causes(const std::exception& error)
{
    std::vector<std::string> causes;
    try {
        // Does nothing for an error without a cause. Otherwise the nearest cause lands in the
        // handler, which adds it and recurses for the deeper ones: A caused by B caused by C gives
        // {B, C}. A cause that is no std::exception ends the chain.
        std::rethrow_if_nested(error);
    } catch (const std::exception& cause) {
        causes.push_back(cause.what());
        for (std::string& further : error_causes(cause))
            causes.push_back(std::move(further));
    } catch (...) {
        causes.push_back("unknown exception");
    }
    return causes;
}

void throw_os_error(const std::string& operation, const std::filesystem::path& path, int error_number)
{
    // ENOTDIR means that a part of the path is not a folder, so the file cannot be there either.
    if (error_number == ENOENT || error_number == ENOTDIR)
        throw MissingFile(path);
    throw OsError(operation, path, error_number);
}

}  // namespace korvex
