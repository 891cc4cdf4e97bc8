// app/model/project_file.h
// The project file (.orv): a ZIP of "project.json" and numbered copies of every file the views point to.
// Project::save writes it (project_file.cpp), Project::load reads it (project_loading.cpp).
#pragma once

#include "app/model/strict_json.h"
#include "platform/job.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct zip_source;
struct zip_error;

namespace korvex::model {

inline constexpr int PROJECT_FILE_VERSION = 1;

// Unpacked content a project file may hold, counted both on the sizes its directory declares and on the bytes
// actually written: 8 GiB, exactly that much is accepted.
inline constexpr std::uint64_t MAX_UNPACKED_BYTES = 8ull << 30;

// More members than any real project has; a directory with more is refused before anything is read.
inline constexpr std::uint64_t MAX_MEMBERS = 100'000;

// The project record is read whole into memory and parsed there, at several times its size: far above any real
// record (views, steps and scale records are small), far below what would exhaust memory.
inline constexpr std::uint64_t MAX_RECORD_BYTES = 128ull << 20;

// `meta` entries holding the path of a file in the work folder, in the order they are converted.
inline constexpr std::array<std::string_view, 5> META_PATH_KEYS{
    "native", "native_dxf", "native_dwg", "cad_base_image", "cad_base_native"};

// A file whose bytes are compressed already (PNG, JPEG, ...) as a libzip source of deflate data made of stored
// blocks, so saving does not compress it a second time. `cancel` is asked between blocks and must outlive the
// source. None, with `error` set, when libzip cannot make the source.
zip_source* packed_file_source(const std::filesystem::path& file, const Cancel& cancel, zip_error* error);

// The file's last suffix with its dot and letter case, or nothing:
//   "a/Scan.PNG" -> ".PNG"   "x.tar.gz" -> ".gz"   "README", ".bashrc", "x." -> ""
std::string asset_suffix(const std::filesystem::path& path);

// True when `meta` holds a stretch-restore record whose steps carry work-folder paths (a mapping of schema 1).
bool stretch_record_has_paths(const Json& meta);

// Where a member is unpacked, relative to the work folder, or nothing when its name is refused:
//   "assets/0.png" -> "assets/0.png"   "/a.png" -> "a.png"   "C:a.png" -> "a.png"
//   refused: "", "../a", "a/../b", "a\\b", "C:/a", "//server/share/a"
std::optional<std::string> member_path(std::string_view name);

// A path stored in project.json that may be joined to the work folder: no drive letter, no leading
// separator and no ".." component ("/" and "\\" both separate).
bool is_safe_stored_path(std::string_view path);

}  // namespace korvex::model
