// tests/fuzz/fuzz_support.h
// What the fuzz targets share: a scratch folder per process for readers that take paths, and the one rule of
// every target: a reader either answers or refuses with one of our error kinds. Anything else escapes the entry
// point and ends the process, which libFuzzer and the replay driver both report as a failure.
#pragma once

#include "platform/errors.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace korvex::fuzz {

inline const std::filesystem::path& scratch();

inline void remove_scratch()
{
    std::error_code ignored;
    std::filesystem::remove_all(scratch(), ignored);
}

// Made on first use and removed at a normal exit; registered after the path exists, so it is removed first.
inline const std::filesystem::path& scratch()
{
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvex-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        return std::filesystem::path(pattern);
    }();
    static const bool removed_at_exit = std::atexit(remove_scratch) == 0;
    (void)removed_at_exit;
    return folder;
}

inline std::filesystem::path write_bytes(const std::string& name, std::string_view bytes)
{
    const std::filesystem::path path = scratch() / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

// Runs `read`; a user error (the sentence a user would see) or an interruption is a proper answer.
template <typename F>
void answers_or_refuses(F&& read)
{
    try {
        read();
    } catch (const UserError&) {
    } catch (const Interrupted&) {
    }
}

}  // namespace korvex::fuzz
