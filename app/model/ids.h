// app/model/ids.h
// Fresh identifiers, file-name-safe text and file digests.
#pragma once

#include "platform/job.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace korvex::model {

// 32 lower-case hex digits of a new random (version 4) UUID: view uids and work-folder file names.
std::string token();

// Text made usable as a file or folder name on Windows too (exports are shared with Windows users), never empty.
//   "A/B: c" -> "A_B_ c"     " .. " -> "未命名"     cut to 90 code points after trimming
std::string safe_name(std::string_view s);

// SHA-256 of the file's bytes, 64 lower-case hex digits, read in 1 MiB blocks. A missing file throws MissingFile,
// an unreadable one OsError.
std::string fingerprint(const std::filesystem::path& path);

// The same, asking `cancel` before every block (the last, empty read included: n full blocks ask n + 1 times)
// and throwing Interrupted(cancelled_message) when it answers true.
std::string fingerprint(const std::filesystem::path& path, const Cancel& cancel, const std::string& cancelled_message);

// Digests of bytes in memory, lower-case hex.
std::string sha256_hex(std::string_view bytes);
std::string md5_hex(std::string_view bytes);

}  // namespace korvex::model
