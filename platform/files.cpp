/*
 * Reads, opens, writes and renames files, holding open ones in a Descriptor so that an exception
 * still closes them. Records are opened without following a link at their own name, while outside
 * files may be reached through links and are judged by what stands at the end. Limited reads of
 * both kinds end in read_all(), which may return one byte too many so that its caller can refuse
 * the file. Writes flush the data before a rename gives it its final name, and flush the folder
 * afterwards.
 */
#include "platform/files.h"

#include "platform/errors.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvex::platform {
namespace fs = std::filesystem;

void Descriptor::close_checked(const fs::path& path)
{
    // The number is forgotten before closing, so the destructor does not close it a second time
    // when this throws; by then it could belong to another file.
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        throw_os_error("写入文件", path, errno);
}

void Descriptor::close_quietly()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void write_all(int fd, std::string_view bytes, const fs::path& path)
{
    // write() may take fewer bytes than offered; what it took is cut off the front and the rest is
    // offered again.
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw_os_error("写入文件", path, errno);
        }
        bytes.remove_prefix(size_t(written));
    }
}

namespace {

void sync_folder(const fs::path& folder)
{
    // A bare file name has an empty parent path, which stands for the current folder.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;  // the rename already happened; a folder we cannot open to flush is no failure of the write
    ::fsync(fd);
    ::close(fd);
}

// At most `limit` + 1 bytes: a file that grows while it is read is still caught by its limit.
std::string read_all(const fs::path& path, const Descriptor& fd, std::uintmax_t limit = UINTMAX_MAX)
{
    std::string bytes;
    char buffer[1 << 16];
    while (bytes.size() <= limit) {
        const std::uintmax_t room = limit - bytes.size();
        // The extra byte exposes an oversized file: with a limit of 10 the first read asks for 11,
        // and getting 11 ends the loop with more than the limit. The + 1 is applied just when
        // `room` is below the buffer size, so a limit of UINTMAX_MAX cannot overflow.
        const std::size_t want = room >= sizeof buffer ? sizeof buffer : std::size_t(room) + 1;
        const ssize_t count = ::read(fd.get(), buffer, want);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throw_os_error("读取文件", path, errno);
        }
        if (count == 0)
            break;
        bytes.append(buffer, size_t(count));
    }
    return bytes;
}

std::string not_a_record(const fs::path& path) { return "记录不是普通文件：" + path.string(); }

// `opened` as just opened without following a link or waiting: kept only when a regular file, its size in `size`.
Descriptor opened_record(int opened, const fs::path& path, std::uintmax_t& size)
{
    // Takes ownership first, so each throw below closes the descriptor.
    Descriptor fd(opened);
    if (fd.get() < 0) {
        // With O_NOFOLLOW, opening a symbolic link fails with ELOOP; that is reported as a record
        // that is not a regular file rather than as a system error.
        if (errno == ELOOP)
            throw UserError(not_a_record(path));
        throw_os_error("读取文件", path, errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        throw_os_error("读取文件", path, errno);
    if (!S_ISREG(info.st_mode))
        throw UserError(not_a_record(path));
    size = std::uintmax_t(info.st_size);
    return fd;
}

// The same, read only when within `limit`.
std::string read_opened_record(int opened, const fs::path& path, std::uintmax_t limit)
{
    const std::string refused = not_a_record(path);
    std::uintmax_t size = 0;
    const Descriptor fd = opened_record(opened, path, size);
    // The size from fstat refuses a large file before any byte is read; the check after reading
    // catches one that grew in the meantime.
    if (size > limit)
        throw UserError(refused);
    std::string bytes = read_all(path, fd, limit);
    if (bytes.size() > limit)
        throw UserError(refused);
    return bytes;
}

// "无法读取“/tmp/a.jpg”：它不是普通文件，而是管道（FIFO）。…": what stands at a path that is not a regular file.
std::string not_a_file(const fs::path& path, mode_t mode)
{
    const char* what = S_ISFIFO(mode)  ? "管道（FIFO）"
                       : S_ISCHR(mode) ? "字符设备"
                       : S_ISBLK(mode) ? "块设备"
                       : S_ISDIR(mode) ? "文件夹"
                       : S_ISSOCK(mode) ? "套接字"
                                        : "特殊文件";
    // `mode` describes the end of a link, so lstat looks at the name itself. A link to a FIFO then
    // reads "而是指向管道（FIFO）的链接", the FIFO itself "而是管道（FIFO）".
    struct stat own {};
    const bool linked = ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
    return "无法读取“" + path.string() + "”：它不是普通文件，而是" + (linked ? "指向" : "") + what +
           (linked ? "的链接" : "") + "。请选择保存在磁盘上的普通文件。";
}

void require_regular(const fs::path& path, const struct stat& info)
{
    if (!S_ISREG(info.st_mode))
        throw UserError(not_a_file(path, info.st_mode));
}

std::string too_large_sentence(const fs::path& path, std::uintmax_t limit)
{
    // Whole units of 1024 * 1024 bytes, rounded down: a limit of 52428800 is shown as 50 MB.
    return "无法读取“" + path.string() + "”：文件超过 " + std::to_string(limit / (1024 * 1024)) +
           " MB 的上限。";
}

}  // namespace

Descriptor open_outside_file(const fs::path& path)
{
    // Judged before the open too: opening some devices has effects of its own, and a FIFO's open may wait.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        throw_os_error("读取文件", path, errno);
    require_regular(path, info);
    // O_NONBLOCK keeps the open from waiting should a FIFO have taken the name since stat(), and
    // O_NOCTTY keeps a terminal from becoming our controlling one.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        throw_os_error("读取文件", path, errno);
    // The name may have been replaced between the two looks: what was opened is what counts.
    if (::fstat(fd.get(), &info) != 0)
        throw_os_error("读取文件", path, errno);
    require_regular(path, info);
    return fd;
}

void check_outside_file(const fs::path& path)
{
    (void)open_outside_file(path);
}

std::string read_outside_file(const fs::path& path, std::uintmax_t limit, const std::string& too_large)
{
    const Descriptor fd = open_outside_file(path);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        throw_os_error("读取文件", path, errno);
    const std::string refused = too_large.empty() ? too_large_sentence(path, limit) : too_large;
    // The cast is fine because the descriptor is known to be a regular file. As with records, the
    // size is tested before reading and the bytes again afterwards.
    if (std::uintmax_t(info.st_size) > limit)
        throw UserError(refused);
    std::string bytes = read_all(path, fd, limit);
    if (bytes.size() > limit)
        throw UserError(refused);
    return bytes;
}

std::string read_file(const fs::path& path)
{
    // This read has no type check and no limit: links are followed, and opening a FIFO waits for a
    // writer.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throw_os_error("读取文件", path, errno);
    return read_all(path, fd);
}

std::string read_regular_file(const fs::path& path, std::uintmax_t limit)
{
    return read_opened_record(
        ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC), path, limit);
}

Descriptor open_regular_file(const fs::path& path, std::uintmax_t& size)
{
    return opened_record(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC), path, size);
}

std::string read_regular_file_at(int folder, const char* name, const fs::path& shown, std::uintmax_t limit)
{
    // openat resolves `name` against the open folder, so replacing the folder's path meanwhile has
    // no effect. O_NOFOLLOW covers the last component alone, so `name` must be a single entry.
    return read_opened_record(
        ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC), shown, limit);
}

void commit_file(const fs::path& temporary, const fs::path& target)
{
    {
        // The data must reach the disk before the rename; otherwise a crash could leave the
        // target's name on incomplete contents. The block closes the descriptor before the rename.
        Descriptor fd(::open(temporary.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0 || ::fsync(fd.get()) != 0)
            throw_os_error("写入文件", temporary, errno);
    }
    // Both paths must be on the same file system. If this fails, the temporary file stays for the
    // caller to deal with.
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        throw_os_error("替换文件", target, errno);
    sync_folder(target.parent_path());
}

void write_file_atomic(const fs::path& path, std::string_view bytes)
{
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    // The temporary file sits in the target's folder because rename cannot cross file systems. For
    // /a/b.json the pattern is /a/.b.json.tmp-XXXXXX; mkstemp replaces the X's in place, so
    // `pattern` holds the real name afterwards.
    std::string pattern = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    Descriptor fd(::mkstemp(pattern.data()));
    if (fd.get() < 0)
        throw_os_error("写入文件", path, errno);
    const fs::path temporary(pattern);
    try {
        // Other runs read these files: keep the ordinary permissions a new file would get.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd.get(), 0666 & ~mask);
        write_all(fd.get(), bytes, path);
        if (::fsync(fd.get()) != 0)
            throw_os_error("写入文件", path, errno);
        // Some file systems report a write failure at close, so this is checked while the old file
        // is still in place.
        fd.close_checked(path);
        if (::rename(temporary.c_str(), path.c_str()) != 0)
            throw_os_error("替换文件", path, errno);
    } catch (...) {
        ::unlink(temporary.c_str());
        // The error goes on unchanged after the clean-up, and a descriptor still open is closed as
        // the stack unwinds.
        throw;
    }
    // Flushing the folder makes the new name itself durable; it comes after the try block because
    // the temporary name no longer exists.
    sync_folder(folder);
}

bool rename_no_replace(const fs::path& from, const fs::path& to)
{
    // The kernel checks and renames in one step, so a target that appears at the last moment is
    // not overwritten, as it could be with a separate existence test.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    // EINVAL and ENOSYS say that the flag or the call is not supported and lead to the fallback;
    // other errors are real failures.
    if (errno != EINVAL && errno != ENOSYS)
        throw_os_error("移动文件", from, errno);
    // File systems without RENAME_NOREPLACE: link() refuses an existing target just as well (files only).
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST)
            return false;
        throw_os_error("移动文件", from, errno);
    }
    // After link() both names lead to the same file; removing the old one completes the move.
    if (::unlink(from.c_str()) != 0)
        throw_os_error("移动文件", from, errno);
    return true;
}

}  // namespace korvex::platform
