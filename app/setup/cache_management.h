// app/setup/cache_management.h
// The regenerable model cache's administration: which folders are ours (marker), where the cache lives (saved
// location, candidates, control lock), and measuring, cleaning and moving it. Nothing is touched that is not
// proven to be the cache's own, and nothing is deleted recursively.
#pragma once

#include "platform/locks.h"

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QSettings;

namespace korvex::setup {

inline constexpr const char* MARKER = ".korvex-cache-v1.json";
inline constexpr const char* MODEL_FOLDER = "model-cache-v1";
inline constexpr const char* CONTROL_FOLDER = "cache-control-v1";
inline constexpr const char* CANDIDATE_FOLDER = "Cache";  // the default cache in the installation and per user
inline constexpr const char* ENTRY = "^[0-9a-f]{64}$";
inline constexpr std::array<const char*, 2> FILES = {"mesh.json", "mesh.npz"};
inline constexpr std::uintmax_t MARKER_LIMIT = 1024;

// Refusals are UserError (a path or choice that breaks a rule); failed file, lock and settings operations and
// failed folder checks are OsError. Callers treat both alike.

// The entry's own status (a link not followed); nullopt when nothing is there, OsError on any other failure.
std::optional<struct stat> status_of(const std::filesystem::path& path);
// `path` made absolute, the links of its existing part resolved, the rest appended; OsError when it cannot be.
std::filesystem::path resolved(const std::filesystem::path& path);

// True when the entry itself (not followed) is a symbolic link; false when nothing is there.
bool linked(const std::filesystem::path& path);
// True when the path or any folder on the way to it, every component as written (before "..", too), is a link.
bool linked_on_the_way(const std::filesystem::path& path);

// The location rules every cache folder passes before anything in it is read, created or deleted; returns the
// path resolved ("~" expanded, links of the existing part resolved, the rest appended).
std::filesystem::path safe_path(const std::filesystem::path& path);

// Creates, writes, syncs, reads back and removes a random probe file in `root`.
void write_probe(const std::filesystem::path& root);

// `root` proven ours by its marker; returns its safe path. Writes nothing.
std::filesystem::path owned(const std::filesystem::path& root);

// An owned cache at `path`: adopted when it carries our marker, claimed when missing or empty, else refused.
std::filesystem::path initialize(const std::filesystem::path& path);

// (size in bytes, modification time in ns since the epoch) of every item directly inside an entry folder.
using Stamps = std::map<std::string, std::pair<std::int64_t, std::int64_t>>;

// SHA-256 of a file, 64 lower-case hex digits.
std::string digest(const std::filesystem::path& path);
// Copies into a new file (never over one), syncs it, then proves size and digest equal.
void copy_verified(const std::filesystem::path& source, const std::filesystem::path& destination);
// The complete entry folders of root's "model-cache-v1", in listing order.
std::vector<std::filesystem::path> entries(const std::filesystem::path& root);
Stamps stamps(const std::filesystem::path& entry);
// Bytes of the regular files under root; links are neither followed nor counted, unlistable folders skipped.
std::uintmax_t usage(const std::filesystem::path& root);

// The exclusive, never-waiting lock on root's "cache.lock" (created holding "0"), held while the object lives.
// OsError at once when held elsewhere (another process, or another acquisition in this one), or when the root,
// a folder above it or the lock file is a link.
class CacheLock {
public:
    explicit CacheLock(const std::filesystem::path& root);

private:
    std::optional<platform::FileLock> m_lock;
};

struct CachePlan {
    std::string root;
    std::uintmax_t used = 0;
    std::uintmax_t reclaimable = 0;
    std::map<std::string, Stamps> entries;  // entry folder name -> stamps
};

struct ClearResult {
    std::uintmax_t removed = 0;
    int skipped = 0;
    std::vector<std::string> errors;  // empty, or the failure that ended the clearing
};

struct MoveResult {
    std::string root;
    std::uintmax_t copied = 0;
    bool empty_recovery = false;
};

// The five operations the manager needs of a settings store; the real one is Qt's settings store.
class LocationStore {
public:
    virtual ~LocationStore() = default;
    virtual void sync() = 0;  // flush and reload, so another process's value is seen
    virtual std::string value(const std::string& key) = 0;  // empty when absent
    virtual void set_value(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;
    virtual bool failed() = 0;  // the last sync did not succeed
};

// A store over a Qt settings object, which keeps the paths as path texts (platform/qpath_text.h).
std::shared_ptr<LocationStore> settings_store(std::shared_ptr<QSettings> settings);

// Decides where the cache lives and keeps that consistent between all processes of the user. Holds no state
// besides its settings store and two roots: every operation re-reads the store.
class CacheManager {
public:
    // Absent arguments take the defaults: Qt's settings store (SETTINGS_ORGANIZATION/"Cache"), the folder above the
    // program's own, and USER_DATA_DIRECTORY in the per-user cache folder ($XDG_CACHE_HOME, else ~/.cache).
    explicit CacheManager(std::shared_ptr<LocationStore> settings = {}, std::filesystem::path install_root = {},
                          std::filesystem::path user_root = {});

    const std::filesystem::path& install_root() const { return m_install_root; }
    const std::filesystem::path& user_root() const { return m_user_root; }

    // The control lock, held while the result lives.
    CacheLock guard() const;
    // The cache root, under the control lock.
    std::filesystem::path resolve() const;

    struct Access {
        CacheLock control;
        std::filesystem::path folder;  // the root's "model-cache-v1", not created here
    };
    // The control lock held for as long as the result lives, with the model folder of the resolved root.
    Access access() const;

    // The saved location when one is saved and cannot be used now, else empty.
    std::string unavailable_selection() const;
    // A new empty cache in place of the unreachable saved location `expected`; nothing is copied or deleted.
    MoveResult start_empty(const std::filesystem::path& destination, const std::string& expected) const;

    CachePlan plan() const;
    ClearResult clear(const CachePlan& plan) const;
    MoveResult migrate(const std::filesystem::path& destination) const;

    // For the uninstall: deletes the owned cache in the installation's own "Cache" folder (entries, leftover
    // stores and moves, the lock file, then the marker and the emptied folders) and forgets it as the saved
    // location. Only the cache's own files go. Returns why an owned cache stayed: in use, or holding other
    // files; empty when it went or when there was none of ours.
    std::string remove_install_cache() const;

private:
    // Both run only under the control lock.
    void save_location(const std::filesystem::path& path) const;
    std::filesystem::path resolve_locked() const;

    std::shared_ptr<LocationStore> m_settings;
    std::filesystem::path m_install_root;
    std::filesystem::path m_user_root;
};

// A new manager with every default; nobody keeps one.
CacheManager manager();

}  // namespace korvex::setup
