// app/three_d/model_cache.h
// The bounded, best-effort disk cache of mesh records, keyed by the source file's digest, the quality and the
// schema word. A busy, unavailable or damaged cache is a miss or a declined store, never a wait or a failure.
#pragma once

#include "app/three_d/mesh_record.h"
#include "platform/job.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace korvex::three_d {

// Schema word: the edge rule and the OpenCASCADE version linked (triangulations differ between versions).
extern const std::string SCHEMA;
inline constexpr std::uintmax_t CAPACITY = 4294967296ull;
inline constexpr const char* ENTRY_PATTERN = "^[0-9a-f]{64}$";

// The tessellation tolerance of a quality word, or none: "fast" 0.35, "fine" 0.08.
std::optional<double> quality_tolerance(const std::string& quality);

// $QUORVANE_MODEL_CACHE_DIR when set and not empty, else the managed location's "model-cache-v1" folder.
std::filesystem::path cache_root();

// SHA-256 of the file's content; Interrupted("已取消模型读取") when cancel answers true before a block.
std::string source_signature(const std::filesystem::path& path, const Cancel& cancel = NEVER_CANCEL);

// SHA-256 of "<SCHEMA>:<quality>:<signature>".
std::string cache_key(const std::string& signature, const std::string& quality);

// A cached record, or none on a miss, an unreadable entry (which is removed) or a busy cache. A key's mesh is
// looked for under its own name first, then under the names store() puts it beside a damaged entry it could not
// remove.
std::optional<ModelMesh> load(const std::string& signature, const std::string& quality,
                              const Cancel& cancel = NEVER_CANCEL,
                              const std::optional<std::filesystem::path>& root = std::nullopt,
                              std::optional<std::uintmax_t> capacity = std::nullopt);

// Copies the task folder's two mesh files in as an entry; true when a whole entry is there afterwards. A damaged
// entry that cannot be removed keeps its name, and the mesh goes beside it under the key's next name; false when
// every such name is taken by damage.
bool store(const std::filesystem::path& folder, const std::string& signature, const std::string& quality,
           const Cancel& cancel = NEVER_CANCEL, const std::optional<std::filesystem::path>& root = std::nullopt,
           std::optional<std::uintmax_t> capacity = std::nullopt);

// Pruning and removal, exposed for the cache administration and tests; the caller holds the root's lock.
std::uintmax_t cache_size(const std::filesystem::path& root);
// Deletes the folder only when it holds nothing but regular "mesh.npz"/"mesh.json" files and no link is involved.
void remove_entry(const std::filesystem::path& entry);
// Removes leftover pending folders, then least recently used entries until used + reserve fits the capacity.
bool prune(const std::filesystem::path& root, std::uintmax_t reserve, std::uintmax_t capacity,
           const std::optional<std::filesystem::path>& keep = std::nullopt);

}  // namespace korvex::three_d
