// app/three_d/cache_location.h
// Where the model cache lives and the path tests it relies on.
// Stand-in until the cache administration is built: the least the mesh cache needs of it (the saved location
// with its ownership marker, the control lock, the two candidate folders, link tests and space used), without
// its dialog, clearing or moving.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace korvex::three_d {

class CacheLock;

// The ownership marker written into every folder the program uses as a cache.
inline constexpr const char* CACHE_MARKER = ".korvex-cache-v1.json";
inline constexpr const char* MANAGED_CACHE_FOLDER = "model-cache-v1";

// True when the path itself (not followed) is a symbolic link; false when it does not exist. Other file-system
// failures throw OsError.
bool linked(const std::filesystem::path& path);

// Bytes of the regular files under root, neither following nor counting links; a missing or unlistable root is 0.
std::uintmax_t usage(const std::filesystem::path& root);

// Makes or adopts a folder as a cache the program owns and returns it: an existing folder must carry our marker
// or be empty; a missing one is created and marked. UserError for an unsuitable path, OsError for I/O failures
// and a foreign marker.
std::filesystem::path initialize(const std::filesystem::path& path);

class CacheManager {
public:
    // Defaults: the saved setting ("Cache"/"location"), the program folder and the per-user data folder.
    CacheManager();
    CacheManager(std::filesystem::path install_folder, std::filesystem::path user_folder);

    // The control lock ("cache-control-v1" in the per-user folder), held while the returned object lives; an
    // OsError at once when someone else holds it.
    std::unique_ptr<CacheLock> guard() const;

    // The current cache location (to be called under guard()): the saved one, which must be ours, else the first
    // of "<install>/Cache" and "<user>/Cache" that initialize() accepts, which is then saved.
    std::filesystem::path resolve() const;

    // guard() held for the life of the result, with the "model-cache-v1" folder of the location.
    struct Access {
        std::unique_ptr<CacheLock> control;
        std::filesystem::path folder;
    };
    Access access() const;

private:
    std::filesystem::path m_install_folder;
    std::filesystem::path m_user_folder;
};

CacheManager manager();

}  // namespace korvex::three_d
