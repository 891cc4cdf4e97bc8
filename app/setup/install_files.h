// app/setup/install_files.h
// The integrity rules every step that touches installed files rests on: install-relative names mapped safely
// into a folder, file digests against manifest entries, and JSON records replaced in one step.
// The install and the uninstall both use these; the link test `linked` and the file `digest` are the cache
// rules' own.
#pragma once

#include "app/model/strict_json.h"
#include "app/setup/cache_management.h"

#include <filesystem>
#include <string>

namespace korvex::setup {

inline constexpr const char* NAME_INVALID = "文件清单含无效路径：";
inline constexpr const char* NAME_LINKED = "跳过符号链接或目录联接：";
inline constexpr const char* NAME_OUTSIDE = "文件路径超出安装目录：";

// The name rule alone: non-empty, relative, "/"-separated, no empty, "." or ".." part, no backslash or colon,
// no part ending in a blank or a dot.  "app/x.so" ok   "app//x.so", "./x", "a/b.", "C:x" refused
bool acceptable_name(const std::string& name);

// `root` / `name`, refused with a UserError naming `name` when the name breaks the name rule, when the root or
// any entry from the result up to the root is a link, or when the result (links resolved) does not lie below
// the resolved root. The file need not exist. An entry that cannot be inspected throws OsError.
std::filesystem::path safe_file(const std::filesystem::path& root, const std::string& name);

// True when `path` is a regular file (links followed) whose size and digest are the entry's `size` and `sha256`.
// False, without reading, for a missing file, a folder or another size; OsError when it cannot be read.
bool matches(const std::filesystem::path& path, const model::Json& entry);

// Writes `data` as JSON indented by two blanks, members in their own order and non-ASCII as itself, into a
// temporary file beside `path`, flushed, then renamed over it. A failure leaves the target and no temporary file.
void atomic_json(const std::filesystem::path& path, const model::Json& data);

// The record at `path`, read as UTF-8 JSON; MissingFile when absent, UserError when it is no regular file (a
// link, a FIFO, a folder: refused without waiting), not JSON or not an object.
model::Json read_json_object(const std::filesystem::path& path);

}  // namespace korvex::setup
