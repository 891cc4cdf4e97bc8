// platform/files.h
// File operations other runs depend on: whole-file reads, atomic replacement and renames that never overwrite.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace korvex::platform {

// An open file descriptor, closed when the object goes (errors of that close are not news: the data was
// flushed or the operation failed already). close_checked for a close whose failure is.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() { close_quietly(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : m_fd(other.release()) {}
    int get() const { return m_fd; }
    // Hands the descriptor to a new owner (a library that closes it itself).
    int release() { return std::exchange(m_fd, -1); }
    void close_checked(const std::filesystem::path& path);
    void close_quietly();

private:
    int m_fd;
};

// Writes every byte, retrying interrupted and partial writes; OsError naming `path` on failure.
void write_all(int fd, std::string_view bytes, const std::filesystem::path& path);

std::string read_file(const std::filesystem::path& path);

// A record another run wrote: read only when it is a regular file, itself and not through a link, of at most
// `limit` bytes. The open never waits (a FIFO or a device in its place is refused at once, before a byte is
// read): UserError naming the path.
std::string read_regular_file(const std::filesystem::path& path, std::uintmax_t limit = UINTMAX_MAX);

// Such a record opened, not read, its size in `size`: for a reader that takes the descriptor or reads only part.
Descriptor open_regular_file(const std::filesystem::path& path, std::uintmax_t& size);

// The same for the entry `name` of the folder open as `folder`, so that a name swapped for a link after the
// folder was checked reads nothing outside it; `shown` names it in messages.
std::string read_regular_file_at(int folder, const char* name, const std::filesystem::path& shown,
                                 std::uintmax_t limit = UINTMAX_MAX);

// A file the user chose (a photo, a project, a drawing): opened without waiting, links followed, and only when
// it is a regular file; a FIFO, a device or a folder in its place (or at the end of a link) is refused at once
// with a sentence naming what it is, before a byte is read. MissingFile when nothing is there.
Descriptor open_outside_file(const std::filesystem::path& path);
void check_outside_file(const std::filesystem::path& path);

// Its bytes, at most `limit` of them; a larger file is refused with `too_large`, or a sentence of our own when
// that is empty.
std::string read_outside_file(const std::filesystem::path& path, std::uintmax_t limit = UINTMAX_MAX,
                              const std::string& too_large = {});

// Writes `bytes` to a temporary file beside `path`, flushes it to disk and renames it over `path`; readers see
// the old file or the new one, never a part. On failure the old file stays and no temporary file remains.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Flushes a finished temporary file and renames it over `target` (the folder entry is flushed too).
void commit_file(const std::filesystem::path& temporary, const std::filesystem::path& target);

// Renames `from` to `to` only when `to` does not exist; returns false, changing nothing, when it does.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace korvex::platform
