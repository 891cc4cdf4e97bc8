/*
 * Stores mesh records as folders of two files under a root and finds them again by a digest.
 * load() and store() fix the root with open_location() and turn user and file-system errors into a
 * miss or a refusal; load_at() and store_at() do the work under a CacheLock. A stored mesh is
 * copied into a pending folder and then renamed to its final name, so a half-written entry never
 * carries a key's name. The modification time of an entry's folder is its time of last use: hits
 * refresh it, and prune() removes the oldest first.
 */
#include "app/three_d/model_cache.h"

#include "app/model/ids.h"
#include "app/three_d/mesh_files.h"
#include "app/setup/cache_management.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <Standard_Version.hxx>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace korvex::three_d {

// Part of every cache key, so a new word or another linked version makes old entries unreachable;
// they stay on disk until prune() evicts them by age.
const std::string SCHEMA = std::string("mesh-4-g2-patch-seams-occt-") + OCC_VERSION_COMPLETE;

namespace {

namespace fs = std::filesystem;
using setup::CacheLock;
using setup::linked;

const char* const CANCELLED = "已取消模型读取";
// 1 MiB, the amount copied between two looks at the cancel callback.
constexpr std::size_t CHUNK = 1048576;

// Upper-case digits are refused, and the length must match exactly.
bool hex_name(const std::string& name, std::size_t digits)
{
    return name.size() == digits &&
           std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_entry_name(const std::string& name)
{
    return hex_name(name, 64);
}

// store_at() appends model::token() to this prefix, so the token has to be 32 lower-case hex
// digits for prune() to recognise a leftover folder.
bool is_pending_name(const std::string& name)
{
    const std::string prefix = ".pending-";
    return name.rfind(prefix, 0) == 0 && hex_name(name.substr(prefix.size()), 32);
}

void touch(const fs::path& folder)
{
    // Null times set both the access and the modification time to now; prune() sorts by the
    // latter.
    if (::utimensat(AT_FDCWD, folder.c_str(), nullptr, 0) != 0)
        throw OsError("刷新缓存条目", folder, errno);
}

std::int64_t modified_ns(const fs::path& path)
{
    struct stat info {};
    // lstat() reads the time of the path itself and does not follow a link.
    if (::lstat(path.c_str(), &info) != 0)
        throw OsError("读取缓存条目时间", path, errno);
    // Whole nanoseconds keep the order of entries used within the same second: 2 s and 5 ns give
    // 2000000005.
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

void copy_file(const fs::path& from, const fs::path& to, const Cancel& cancel)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        throw_os_error("读取模型网格", from, errno);
    const int out = platform::open_no_follow(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char> block(CHUNK);
    auto finish = [&] {
        ::close(in);
        ::close(out);
    };
    for (;;) {
        // Asked before each block, so at most one more block is copied after the answer turns
        // true.
        if (cancel()) {
            finish();
            throw Interrupted(CANCELLED);
        }
        const ssize_t count = ::read(in, block.data(), block.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            // close() can overwrite errno, so the cause is kept before finish() runs.
            const int error = errno;
            finish();
            throw OsError("读取模型网格", from, error);
        }
        if (count == 0)
            break;
        // write() may take fewer bytes than offered. With 1000 bytes read and 600 written, the
        // next turn writes the remaining 400 from offset 600.
        for (ssize_t done = 0; done < count;) {
            const ssize_t wrote = ::write(out, block.data() + done, static_cast<std::size_t>(count - done));
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote < 0) {
                const int error = errno;
                finish();
                throw OsError("写入模型缓存", to, error);
            }
            done += wrote;
        }
    }
    // A delayed write error may show up only when the file is closed, so the result counts as part
    // of the copy. After a failure `out` is not closed a second time, since its number may already
    // belong to another file.
    if (::close(out) != 0) {
        const int error = errno;
        ::close(in);
        throw OsError("写入模型缓存", to, error);
    }
    ::close(in);
}

// The root of one operation: an explicit or environment root made ready by initialize(), else the managed
// location with its control lock held for as long as this object lives.
struct Location {
    std::optional<setup::CacheManager::Access> access;
    fs::path root;
};

Location open_location(const std::optional<fs::path>& root)
{
    const char* variable = std::getenv("QUORVANE_MODEL_CACHE_DIR");
    // An explicit root wins over the variable, and an empty variable counts as unset.
    if (root || (variable != nullptr && *variable != '\0'))
        return {std::nullopt, setup::initialize(root ? *root : fs::path(variable))};
    Location location;
    location.access = setup::manager().access();
    location.root = location.access->folder;
    return location;
}

// The folders a key's mesh may live in, in lookup order: its own name, then a few beside it for when a damaged
// entry under that name cannot be removed (a foreign file in it, a member that is a folder or a link).
std::vector<fs::path> entry_folders(const fs::path& root, const std::string& key)
{
    // The extra names are SHA-256 digests too, so they have the form of a key and prune() can
    // evict these folders like other entries. For key K the order is K, the digest of
    // "K:beside-1", then that of "K:beside-2".
    std::vector<fs::path> folders = {root / key};
    for (int n = 1; n <= 2; ++n)
        folders.push_back(root / model::sha256_hex(key + ":beside-" + std::to_string(n)));
    return folders;
}

// A real folder holding nothing but the two mesh files, each a regular file and no link.
bool entry_shape(const fs::path& entry)
{
    if (!fs::is_directory(fs::symlink_status(entry)) || linked(entry))
        return false;
    int found = 0;
    for (const fs::directory_entry& child : fs::directory_iterator(entry)) {
        const std::string name = child.path().filename().string();
        if ((name != "mesh.npz" && name != "mesh.json") || !fs::is_regular_file(fs::symlink_status(child.path())))
            return false;
        ++found;
    }
    // Names within a folder are unique, so a count of two means that both files are there; an
    // empty or half-filled folder fails.
    return found == 2;
}

// The key's mesh read from the folder, when its files are readable and hold a valid record of that key.
std::optional<ModelMesh> readable_mesh(const fs::path& entry, const std::string& signature, const std::string& quality,
                                       const Cancel& cancel)
{
    try {
        ModelMesh mesh = read_mesh(entry, cancel);
        // Compared exactly: a record made at 0.35 is not accepted for "fine", which is 0.08. An
        // unknown quality word has no tolerance and matches only a record without one.
        if (mesh.model_signature != signature || mesh.tolerance != quality_tolerance(quality))
            return std::nullopt;
        validate_mesh(mesh);
        return mesh;
    } catch (const UserError&) {  // damaged, foreign or unreadable
        return std::nullopt;
    } catch (const fs::filesystem_error&) {
        return std::nullopt;
    }
}

// Whole: of the entry's shape and readable. Names alone are not enough: damage that cannot be removed would
// count as stored for ever, and every import would read the model again.
bool whole_entry(const fs::path& entry, const std::string& signature, const std::string& quality, const Cancel& cancel)
{
    // The shape is tested first, so a folder with a foreign file is turned down without reading a
    // mesh.
    return entry_shape(entry) && readable_mesh(entry, signature, quality, cancel);
}

// Gives no sign of the outcome: errors are swallowed, and remove_entry() may also decline
// silently. A caller that needs the name free has to look at the disk again.
void try_remove_entry(const fs::path& entry)
{
    try {
        remove_entry(entry);
    } catch (const UserError&) {
    } catch (const fs::filesystem_error&) {
    }
}

std::optional<ModelMesh> load_at(const std::string& signature, const std::string& quality, const Cancel& cancel,
                                 const std::optional<fs::path>& root_in, std::optional<std::uintmax_t> capacity_in)
{
    const fs::path root = root_in ? *root_in : cache_root();
    const std::uintmax_t capacity = capacity_in.value_or(CAPACITY);
    const CacheLock lock(root);
    // A lookup also clears leftovers and trims the root. If the root still exceeds its capacity
    // afterwards, the answer is a miss.
    if (!prune(root, 0, capacity))
        return std::nullopt;
    for (const fs::path& entry : entry_folders(root, cache_key(signature, quality))) {
        if (cancel())
            throw Interrupted(CANCELLED);
        // Links and things that are not folders are passed over and left in place.
        if (!fs::is_directory(fs::symlink_status(entry)) || linked(entry))
            continue;
        if (linked(entry / "mesh.npz") || linked(entry / "mesh.json"))
            continue;
        std::optional<ModelMesh> mesh = readable_mesh(entry, signature, quality, cancel);
        if (!mesh) {  // a miss that removes the entry
            try_remove_entry(entry);
            continue;
        }
        if (cancel())
            throw Interrupted(CANCELLED);
        // A hit becomes the newest entry and so the last candidate for eviction.
        touch(entry);
        return mesh;
    }
    return std::nullopt;
}

bool store_at(const fs::path& folder, const std::string& signature, const std::string& quality, const Cancel& cancel,
              const std::optional<fs::path>& root_in, std::optional<std::uintmax_t> capacity_in)
{
    const fs::path root = root_in ? *root_in : cache_root();
    const std::uintmax_t capacity = capacity_in.value_or(CAPACITY);
    const fs::path sources[] = {folder / "mesh.npz", folder / "mesh.json"};
    std::uintmax_t size = 0;
    // A missing source file throws here, before the lock is taken, and store() then answers false.
    for (const fs::path& source : sources)
        size += fs::file_size(source);
    // The files must stay below the capacity: with a capacity of 100 bytes, 99 pass and 100 are
    // declined.
    if (size + 1 > capacity)
        return false;
    const CacheLock lock(root);
    // The first of the key's folders that holds a whole entry is kept; a damaged one that stays after removal is
    // passed for the next name, so that the fresh mesh is found again instead of being read anew every time.
    std::optional<fs::path> entry;
    for (const fs::path& folder : entry_folders(root, cache_key(signature, quality))) {
        if (whole_entry(folder, signature, quality, cancel)) {
            touch(folder);
            return true;
        }
        if (fs::exists(fs::symlink_status(folder)))
            try_remove_entry(folder);
        // symlink_status() does not follow links, so even a dangling link counts as a taken name.
        if (!fs::exists(fs::symlink_status(folder))) {
            entry = folder;
            break;
        }
    }
    if (!entry)
        return false;  // every name is taken by damage that cannot be removed: nothing stored
    // Makes room before copying, with the size of the new files as the reserve.
    if (!prune(root, size, capacity))
        return false;
    // Lies in the root itself, so the later rename stays within one folder.
    const fs::path pending = root / (".pending-" + model::token());
    if (::mkdir(pending.c_str(), 0700) != 0)
        throw OsError("创建模型缓存", pending, errno);
    try {
        for (const fs::path& source : sources)
            copy_file(source, pending / source.filename(), cancel);
        // The entry becomes visible to lookups at this step, with both files complete.
        if (!platform::rename_no_replace(pending, *entry))
            throw OsError("保存模型缓存", *entry, EEXIST);
    } catch (...) {
        // Runs on a cancel as well as on an error, so the pending folder does not wait for the
        // next prune().
        try_remove_entry(pending);
        throw;
    }
    return true;
}

}  // namespace

std::optional<double> quality_tolerance(const std::string& quality)
{
    // readable_mesh() compares stored records with these numbers. Changing one turns the existing
    // entries of that quality into misses, which load_at() then tries to remove.
    if (quality == "fast")
        return 0.35;
    if (quality == "fine")
        return 0.08;
    return std::nullopt;
}

fs::path cache_root()
{
    // Only names the location; unlike open_location() it neither calls initialize() nor takes the
    // managed access.
    const char* variable = std::getenv("QUORVANE_MODEL_CACHE_DIR");
    if (variable != nullptr && *variable != '\0')
        return fs::path(variable);
    return setup::manager().resolve() / setup::MODEL_FOLDER;
}

std::string source_signature(const fs::path& path, const Cancel& cancel)
{
    return model::fingerprint(path, cancel, CANCELLED);
}

std::string cache_key(const std::string& signature, const std::string& quality)
{
    // The quality is part of the text, so the fast and fine meshes of one model lie side by side.
    return model::sha256_hex(SCHEMA + ":" + quality + ":" + signature);
}

std::optional<ModelMesh> load(const std::string& signature, const std::string& quality, const Cancel& cancel,
                              const std::optional<fs::path>& root, std::optional<std::uintmax_t> capacity)
{
    try {
        // Has to outlive load_at(), because for the managed location it holds the access.
        const Location location = open_location(root);
        return load_at(signature, quality, cancel, location.root, capacity);
    } catch (const UserError&) {  // file-system and value errors: the cache cannot answer, the model is read
        return std::nullopt;
    } catch (const fs::filesystem_error&) {
        return std::nullopt;
    }
}

bool store(const fs::path& folder, const std::string& signature, const std::string& quality, const Cancel& cancel,
           const std::optional<fs::path>& root, std::optional<std::uintmax_t> capacity)
{
    try {
        const Location location = open_location(root);
        return store_at(folder, signature, quality, cancel, location.root, capacity);
    } catch (const UserError&) {
        return false;
    } catch (const fs::filesystem_error&) {
        return false;
    }
}

std::uintmax_t cache_size(const fs::path& root)
{
    return setup::usage(root);
}

void remove_entry(const fs::path& entry)
{
    if (setup::linked_on_the_way(entry) || !fs::is_directory(fs::symlink_status(entry)))
        return;
    std::vector<fs::path> children;
    for (const fs::directory_entry& child : fs::directory_iterator(entry)) {
        const std::string name = child.path().filename().string();
        if ((name != "mesh.npz" && name != "mesh.json") || linked(child.path()) ||
            !fs::is_regular_file(fs::symlink_status(child.path())))
            return;
        children.push_back(child.path());
    }
    // Deletion starts only after every child has passed the test, so one foreign file leaves the
    // folder untouched. The last remove() takes an empty folder only and throws if something was
    // added meanwhile.
    for (const fs::path& child : children)
        fs::remove(child);
    fs::remove(entry);
}

bool prune(const fs::path& root, std::uintmax_t reserve, std::uintmax_t capacity, const std::optional<fs::path>& keep)
{
    // The caller's lock matters here: without it, this could delete the pending folder of a store
    // still in progress. It runs before measuring, so the removed bytes are not counted.
    for (const fs::directory_entry& child : fs::directory_iterator(root))
        if (is_pending_name(child.path().filename().string()))
            remove_entry(child.path());
    std::uintmax_t used = cache_size(root);
    std::vector<std::pair<std::int64_t, fs::path>> entries;
    for (const fs::directory_entry& child : fs::directory_iterator(root)) {
        const fs::path path = child.path();
        if (!is_entry_name(path.filename().string()) || linked(path) || !fs::is_directory(fs::symlink_status(path)))
            continue;
        std::error_code missing;  // a `keep` that is gone protects nothing
        if (keep && fs::equivalent(path, *keep, missing))
            continue;
        entries.emplace_back(modified_ns(path), path);
    }
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [age, path] : entries) {
        // With capacity 100, reserve 30 and 90 used, the total is 120. Removing an entry of 15
        // gives 105, and removing the next one of 25 gives 80, which ends the loop.
        if (used + reserve <= capacity)
            break;
        const std::uintmax_t size = cache_size(path);
        remove_entry(path);
        // remove_entry() can decline, so the size is deducted only when the folder is really gone.
        // The min() keeps the unsigned total from wrapping below zero.
        if (!fs::exists(fs::symlink_status(path)))
            used -= std::min(used, size);
    }
    // False when the entries that could be removed did not free enough.
    return used + reserve <= capacity;
}

}  // namespace korvex::three_d
