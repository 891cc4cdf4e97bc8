#include "app/entry/application_lifecycle.h"

#include "app/model/ids.h"
#include "platform/errors.h"

#include <QString>

#include <cerrno>

namespace korvex::entry {
namespace fs = std::filesystem;

std::string mutex_name(const fs::path& root)
{
    std::string text = fs::absolute(root).lexically_normal().string();
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    // File names here are case-sensitive: two roots that differ in case are two installations, so no case folding.
    const std::u16string units = QString::fromStdString(text).toStdU16String();
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (const char16_t unit : units) {
        bytes += char(unit & 0xFF);
        bytes += char(unit >> 8);
    }
    return "Local\\Korvex.Use." + model::md5_hex(bytes);
}

ApplicationMutex application_mutex(const fs::path& root)
{
    // Where the temporary folder cannot lock at all, nobody holds the setup mutex (an install cannot raise it
    // there either) and the program runs without its use mutex: it still starts.
    bool installing = false;
    try {
        installing = platform::named_mutex_exists(SETUP_MUTEX);
    } catch (const OsError& error) {
        if (!platform::locks_unsupported(error.error_number()))
            throw;
    }
    if (installing)
        throw UserError(INSTALL_RUNNING);
    const fs::path use_path = platform::named_mutex_path(mutex_name(root));
    std::optional<platform::FileLock> use_mutex;
    try {
        use_mutex = platform::FileLock::try_acquire(use_path, platform::LockMode::Shared);
    } catch (const OsError& error) {
        if (!platform::locks_unsupported(error.error_number()))
            throw;
        return ApplicationMutex();
    }
    if (!use_mutex)  // nothing of ours takes it exclusively; someone else holds the name
        throw OsError("创建程序运行标记", use_path, EWOULDBLOCK);
    return ApplicationMutex(std::move(*use_mutex));
}

}  // namespace korvex::entry
