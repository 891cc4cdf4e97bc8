/*
 * Collects what a support request carries and packs it into a ZIP. export_feedback() first refuses
 * a destination in the log folder and flushes the logs, then builds the archive in a temporary
 * file from feedback_text(), system_info_json() and one log_tail() per known log, and finally
 * commits that file to the destination. Archive holds the member contents in memory until it
 * closes, since libzip reads them only then. An error while building or committing removes the
 * temporary file and is passed on.
 */
#include "app/shell/diagnostic_bundle.h"

#include "app/entry/identity/identity.h"

#include "app/model/strict_json.h"
#include "app/model/text.h"
#include "app/shell/diagnostics.h"
#include "app/shell/redaction.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <QString>
#include <QtGlobal>

#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <list>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace korvex::shell {
namespace fs = std::filesystem;

namespace {

// The current log, its backups and the crash log with its rolled copy, in ascending order of name.
constexpr std::array<const char*, 6> LOG_NAMES = {"korvex.log",       "korvex.log.1", "korvex.log.2",
                                                  "korvex.log.3",     "native-crash.log",
                                                  "native-crash.log.1"};

// Compares whole path components, not text: with folder /a/log, /a/log/x.zip is inside because the
// folder is used up and x.zip remains. /a/log2 differs in its second name, and /a/log itself does
// not count as inside.
bool is_inside(const fs::path& folder, const fs::path& path)
{
    auto [folder_end, path_at] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return folder_end == folder.end() && path_at != path.end();
}

// Follows symbolic links in the part of the path that exists, so a link leading into the log
// folder is recognised although the destination file need not exist yet. If that fails, the path
// is only tidied as text.
fs::path resolved(const fs::path& path)
{
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error)
        absolute = path;
    fs::path result = fs::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : result;
}

// Closes the archive on every path out; an archive never closed successfully is discarded, not written.
class Archive {
public:
    explicit Archive(const fs::path& path) : m_path(path)
    {
        int code = 0;
        // mkstemps has already created the file; ZIP_TRUNCATE makes libzip ignore its present
        // content.
        m_zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        if (m_zip == nullptr) {
            zip_error_t error;
            zip_error_init_with_code(&error, code);
            const std::string text = zip_error_strerror(&error);
            zip_error_fini(&error);
            fail(text);
        }
    }
    ~Archive()
    {
        if (m_zip != nullptr)
            zip_discard(m_zip);
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    void add(const std::string& name, std::string content)
    {
        // A list never moves its elements, so pointers handed to libzip for earlier members stay
        // valid as more are added. The last argument 0 below leaves the memory ours.
        const std::string& kept = m_contents.emplace_back(std::move(content));  // libzip reads it at close
        zip_source_t* source = zip_source_buffer(m_zip, kept.data(), kept.size(), 0);
        if (source == nullptr)
            fail(zip_strerror(m_zip));
        const zip_int64_t index = zip_file_add(m_zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // The archive takes over the source only when the add succeeds; after a failure it is
            // still ours to free.
            zip_source_free(source);
            fail(zip_strerror(m_zip));
        }
        if (zip_set_file_compression(m_zip, zip_uint64_t(index), ZIP_CM_DEFLATE, 0) != 0 ||
            zip_file_set_mtime(m_zip, zip_uint64_t(index), std::time(nullptr), 0) != 0)
            fail(zip_strerror(m_zip));
    }

    void close()
    {
        if (zip_close(m_zip) != 0)
            fail(zip_strerror(m_zip));
        // A successful close frees the handle, so the destructor must not discard it again. After
        // a failed close it is still set and gets discarded.
        m_zip = nullptr;
    }

private:
    [[noreturn]] void fail(const std::string& reason)
    {
        throw UserError("无法写入诊断包：" + m_path.string() + "（" + reason + "）");
    }
    fs::path m_path;
    zip_t* m_zip = nullptr;
    std::list<std::string> m_contents;
};

}  // namespace

SystemRecord system_info()
{
    // Zeroed, so the fields read as empty text if uname fails.
    utsname system{};
    ::uname(&system);
    return {
        {"软件", entry::BRAND},
        {"版本", entry::display_version()},
        {"系统", system.sysname},
        {"系统版本", system.release},
        {"架构", system.machine},
        {"C++", std::string("GCC ") + __VERSION__},
        {"Qt", qVersion()},
    };
}

std::string system_info_json(const SystemRecord& record)
{
    model::Json object = model::Json::object();
    for (const auto& [key, value] : record)
        object[key] = value;
    return model::json_dumps(object, 2);
}

std::string feedback_text(std::string_view description, std::string_view contact)
{
    std::string text;
    for (const auto& [key, value] : system_info())
        text += key + "：" + value + "\n";
    text += "\n问题描述与复现步骤：\n";
    text += redact_sensitive(model::trim_text(description));
    text += "\n\n回复联系方式（选填）：";
    text += redact_sensitive(model::trim_text(contact));
    text += "\n";
    return text;
}

std::string log_tail(const fs::path& path)
{
    const int fd = platform::open_no_follow(path, O_RDONLY);
    struct stat info {};
    std::string bytes;
    try {
        // Asked of the open descriptor, so size and content belong to the same file even if the
        // log is renamed meanwhile.
        if (::fstat(fd, &info) != 0)
            throw_os_error("读取日志文件", path, errno);
        const std::uintmax_t size = std::uintmax_t(info.st_size);
        // A log of 3000000 bytes is read from offset 902848 on, one of 1000 bytes from 0. What is
        // appended after this point is not read.
        off_t offset = off_t(size > LOG_TAIL_BYTES ? size - LOG_TAIL_BYTES : 0);
        bytes.resize(size_t(std::min(size, LOG_TAIL_BYTES)));
        size_t filled = 0;
        while (filled < bytes.size()) {
            const ssize_t count = ::pread(fd, bytes.data() + filled, bytes.size() - filled, offset);
            if (count < 0) {
                if (errno == EINTR)
                    continue;
                throw_os_error("读取日志文件", path, errno);
            }
            if (count == 0)
                break;  // the file shrank meanwhile: keep what was there
            filled += size_t(count);
            offset += count;
        }
        bytes.resize(filled);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    // Invalid or cut UTF-8 (the tail may start inside a character) becomes U+FFFD.
    return redact_sensitive(QString::fromUtf8(bytes.data(), qsizetype(bytes.size()))).toStdString();
}

fs::path export_feedback(const fs::path& destination, std::string_view description, std::string_view contact,
                         bool include_logs)
{
    fs::path folder;
    if (include_logs) {
        folder = log_directory();
        if (is_inside(resolved(folder), resolved(destination)))
            throw UserError(BUNDLE_IN_LOG_FOLDER_MESSAGE);
    }
    flush_log_handlers();

    const fs::path parent = destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
    std::string pattern = (parent / "korvex-feedback-XXXXXX.zip").string();
    // The 4 is the length of ".zip": mkstemps replaces the six X before that suffix and leaves the
    // chosen name in pattern.
    const int fd = ::mkstemps(pattern.data(), 4);
    if (fd < 0)
        throw_os_error("创建诊断包", parent, errno);
    ::close(fd);
    const fs::path temporary(pattern);
    try {
        Archive archive(temporary);
        archive.add(FEEDBACK_MEMBER, feedback_text(description, contact));
        archive.add(SYSTEM_MEMBER, system_info_json(system_info()));
        if (include_logs) {
            std::vector<std::string> names;
            std::error_code error;
            for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
                const std::string name = it->path().filename().string();
                const bool known = std::find_if(LOG_NAMES.begin(), LOG_NAMES.end(),
                                                [&](const char* n) { return name == n; }) != LOG_NAMES.end();
                // symlink_status does not follow links, so a link bearing a log's name is left
                // out, as is an entry whose status cannot be read.
                std::error_code status_error;
                if (known && fs::symlink_status(it->path(), status_error).type() == fs::file_type::regular)
                    names.push_back(name);
            }
            if (error)
                throw_os_error("读取日志目录", folder, error.value());
            std::sort(names.begin(), names.end());
            for (const std::string& name : names)
                archive.add(LOG_MEMBER_PREFIX + name, log_tail(folder / name));
        }
        // Must come before the commit: until the close, the temporary file does not yet hold the
        // archive.
        archive.close();
        platform::commit_file(temporary, destination);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    return destination;
}

}  // namespace korvex::shell
