/*
 * Exercises the mesh cache against real folders: content signatures, keys, the lock, lookup and
 * storing, eviction, and the choice of the cache folder. The MeshCache tests write a one-triangle
 * mesh to a task folder through task_with, hand that folder to store, and ask load for it under
 * the same signature, quality and root. In between they damage, link, pin or lock the entry
 * folder, which they can find because its name is the cache_key of signature and quality. The
 * Prune tests depend on folder times, so they set these explicitly with age instead of waiting.
 * Tests that touch the disk build their own TempDir, so no entry passes from one to another.
 */
#include "app/model/ids.h"
#include "app/setup/cache_management.h"
#include "app/three_d/mesh_files.h"
#include "app/three_d/model_cache.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "tests/support/test_support.h"
#include "tests/support/hang_guard.h"
#include "tests/three_d/hostile_npz.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

namespace korvex::three_d {
namespace {

namespace fs = std::filesystem;
using korvex::testing::TempDir;

// Has 64 characters, the length of a SHA-256 in hex, so it can stand where source_signature's
// result would. Tests that need a second model use the same length with another letter.
const std::string SIGNATURE(64, 'c');

// Builds the smallest mesh that store accepts and load returns: three vertices, one triangle and
// one part. The tolerance has to suit the quality it is stored under: these tests pair 0.35 with
// "fast", and an entry holding 0.08 under that key counts as damaged. The signature has to be the
// one the key was made from.
ModelMesh cacheable_mesh(double tolerance, const std::string& signature = SIGNATURE)
{
    ModelMesh m;
    m.vertices = (cv::Mat_<double>(3, 3) << 0, 0, 0, 1, 0, 0, 0, 1, 0);
    m.normals = (cv::Mat_<double>(3, 3) << 0, 0, 1, 0, 0, 1, 0, 0, 1);
    m.triangles = (cv::Mat_<int>(1, 3) << 0, 1, 2);
    // One id per triangle, each an index into the parts. With a single part only 0 is valid, which
    // is why the invalid_mesh case below breaks the mesh by writing 5 here.
    m.part_ids = cv::Mat_<int>(1, 1, 0);
    m.part_keys = {"1"};
    // The edge and contour matrices have no rows but still carry their column count and element
    // type, so the mesh is complete in shape without having any edges.
    m.edge_part_ids = cv::Mat(0, 1, CV_32S);
    m.edges = cv::Mat(0, 2, CV_32FC3);
    m.contours = Contours{cv::Mat(0, 2, CV_32FC3), cv::Mat(0, 3, CV_32F), cv::Mat(0, 3, CV_32F)};
    m.colors = cv::Mat(1, 3, CV_64F, cv::Scalar(0.5));
    m.parts = {"件"};
    m.tolerance = tolerance;
    m.model_signature = signature;
    return m;
}

// Leaves mesh.npz and mesh.json in the folder, the pair of files store takes from a task. Calling
// it again on an existing folder is fine and writes the mesh anew; returning the folder lets the
// call sit directly inside a store call.
fs::path task_with(const fs::path& folder, const ModelMesh& mesh)
{
    fs::create_directories(folder);
    write_mesh(folder, mesh);
    return folder;
}

// Sets access and modification time to the given number of seconds before now. Call it after the
// last write into a folder, because creating a file there moves the folder's own modification time
// back to the present. The ASSERT inside needs a void function and leaves only this helper, not
// the calling test.
void age(const fs::path& path, int seconds_ago)
{
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds_ago;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(CacheKey, SchemaQualityAndSignature)
{
    // The key is a hash over schema, quality and signature joined by colons, so a change to any of
    // the three leads to another folder name, and changing SCHEMA makes all earlier entries
    // unreachable.
    EXPECT_EQ(cache_key(SIGNATURE, "fine"), model::sha256_hex(SCHEMA + ":fine:" + SIGNATURE));
    EXPECT_NE(cache_key(SIGNATURE, "fine"), cache_key(SIGNATURE, "fast"));
    // The length matters beyond this test: entry folders are recognised by names of 64 characters,
    // as the Prune tests show.
    EXPECT_EQ(cache_key(SIGNATURE, "fast").size(), 64u);
    EXPECT_NE(SCHEMA.find("occt-7.6"), std::string::npos);  // names the version linked
}

TEST(SourceSignature, ContentOnlyAndCancelPolledPerBlock)
{
    TempDir dir;
    korvex::testing::write_text(dir / "a.step", "same bytes");
    korvex::testing::write_text(dir / "b.igs", "same bytes");
    // Equal bytes under different names and extensions give one signature, so a renamed or copied
    // model still hits the cache.
    EXPECT_EQ(source_signature(dir / "a.step"), source_signature(dir / "b.igs"));
    korvex::testing::write_text(dir / "empty", "");
    // The cancel callback is asked before each read, including the one that finds the end of the
    // file. An empty file therefore polls once, and its signature is the hash of no bytes.
    int polls = 0;
    EXPECT_EQ(source_signature(dir / "empty", [&] { ++polls; return false; }), model::sha256_hex(""));
    EXPECT_EQ(polls, 1);
    // Two full blocks of 1048576 bytes give 2 polls, and the read that meets the end gives the
    // third.
    korvex::testing::write_text(dir / "two_blocks", std::string(2 * 1048576, 'x'));
    polls = 0;
    source_signature(dir / "two_blocks", [&] { ++polls; return false; });
    EXPECT_EQ(polls, 3);
    EXPECT_THROW(source_signature(dir / "a.step", [] { return true; }), Interrupted);
}

TEST(CacheLock, NeverWaitsAndReleasesOnError)
{
    TempDir dir;
    const fs::path root = dir / "cache";
    {
        const setup::CacheLock first(root);
        // Read while the lock is held: the lock file exists inside the root, which the lock
        // created on the way, and contains the single character 0.
        EXPECT_EQ(korvex::platform::read_file(root / "cache.lock"), "0");
        EXPECT_THROW(setup::CacheLock second(root), OsError);  // another acquisition in this process
    }
    // Succeeds only if the first lock was released at the end of its scope and the failed second
    // attempt left nothing held.
    EXPECT_NO_THROW(setup::CacheLock again(root));
    fs::create_directories(dir / "real");
    // The link is a parent of the requested root, not the root itself. It must still be refused,
    // and before any folder is created, or the cache would appear behind the link in the real
    // folder.
    fs::create_directory_symlink(dir / "real", dir / "link");
    EXPECT_THROW(setup::CacheLock linked_root(dir / "link" / "cache"), OsError);
    EXPECT_FALSE(fs::exists(dir / "real" / "cache"));
}

TEST(MeshCache, StoreThenHitThenMissForOtherQuality)
{
    TempDir dir;
    const fs::path root = dir / "root";
    const fs::path task = task_with(dir / "task", cacheable_mesh(0.35));
    // The root does not exist yet, and that is an ordinary miss rather than an error.
    EXPECT_FALSE(load(SIGNATURE, "fast", NEVER_CANCEL, root));
    EXPECT_TRUE(store(task, SIGNATURE, "fast", NEVER_CANCEL, root));
    EXPECT_TRUE(fs::exists(root / setup::MARKER));
    const auto hit = load(SIGNATURE, "fast", NEVER_CANCEL, root);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->parts, std::vector<std::string>{"件"});
    // The same signature under another quality has another key, so a fast mesh is never handed out
    // for a fine request.
    EXPECT_FALSE(load(SIGNATURE, "fine", NEVER_CANCEL, root));
    // Storing again only refreshes.
    EXPECT_TRUE(store(task, SIGNATURE, "fast", NEVER_CANCEL, root));
}

TEST(MeshCache, BusyLockIsAMissAtOnce)
{
    TempDir dir;
    const fs::path root = dir / "root";
    const fs::path task = task_with(dir / "task", cacheable_mesh(0.35));
    ASSERT_TRUE(store(task, SIGNATURE, "fast", NEVER_CANCEL, root));
    // Taken only after the first store, so the entry asked for below does exist and the miss can
    // come only from the lock.
    const setup::CacheLock held(root);
    // A steady clock is not moved by changes to the system time. The bound is a generous hang
    // limit, not a measure of speed; it fails when load or store waits for the lock.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(load(SIGNATURE, "fast", NEVER_CANCEL, root));
    EXPECT_FALSE(store(task, std::string(64, 'd'), "fast", NEVER_CANCEL, root));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::duration<double>(korvex::testing::HANG_SECONDS))
        << "hang guard";
}

TEST(MeshCache, DamagedOrForeignEntriesAreRemovedOnLookup)
{
    TempDir dir;
    const fs::path root = dir / "root";
    // Each case changes a stored entry in place. The first three spoil the archive, the next two
    // leave readable files that belong to another signature or tolerance, then come a broken
    // record, and last meshes that read but break the rules: a part id of 5 with one part, and
    // triangles stored as floating point.
    const struct {
        const char* name;
        std::function<void(const fs::path& entry)> damage;
    } cases[] = {
        {"no_npz", [](const fs::path& e) { fs::remove(e / "mesh.npz"); }},
        {"garbage_npz", [](const fs::path& e) { korvex::testing::write_text(e / "mesh.npz", "PK garbage"); }},
        {"terabyte_member", [](const fs::path& e) { korvex::testing::write_text(e / "mesh.npz", testing::terabyte_vertices_npz()); }},
        {"other_signature", [](const fs::path& e) { write_mesh(e, cacheable_mesh(0.35, std::string(64, 'e'))); }},
        {"other_tolerance", [](const fs::path& e) { write_mesh(e, cacheable_mesh(0.08)); }},
        // Numbers out of range and nesting beyond the reader's bound are damage like any other broken record.
        {"number_overflow", [](const fs::path& e) { korvex::testing::write_text(e / "mesh.json", "{\"tolerance\": 1e309}"); }},
        {"deep_nesting", [](const fs::path& e) { korvex::testing::write_text(e / "mesh.json", std::string(100000, '[')); }},
        {"invalid_mesh", [](const fs::path& e) { ModelMesh m = cacheable_mesh(0.35); m.part_ids = cv::Mat_<int>(1, 1, 5); write_mesh(e, m); }},
        {"real_triangles", [](const fs::path& e) { ModelMesh m = cacheable_mesh(0.35); m.triangles.convertTo(m.triangles, CV_64F); write_mesh(e, m); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every round stores afresh. This works because the lookup at the end of the previous
        // round removed the damaged entry, so all cases can share one root and one key.
        const fs::path task = task_with(dir / "task", cacheable_mesh(0.35));
        ASSERT_TRUE(store(task, SIGNATURE, "fast", NEVER_CANCEL, root));
        const fs::path entry = root / cache_key(SIGNATURE, "fast");
        c.damage(entry);
        EXPECT_FALSE(load(SIGNATURE, "fast", NEVER_CANCEL, root));
        // Removal is part of the lookup: a damaged entry left in place would miss again on each
        // import and still use up space.
        EXPECT_FALSE(fs::exists(entry));
    }
}

TEST(MeshCache, NarrowIntegerEntriesHitInTheRecordTypes)
{
    TempDir dir;
    const fs::path root = dir / "root";
    // The values stay the same and only the element types shrink, so this entry is valid and not
    // damage like real_triangles above. load has to widen it, since callers read elements with
    // at<int> and at<double>, which require exactly CV_32S and CV_64F.
    ModelMesh narrow = cacheable_mesh(0.35);
    narrow.triangles.convertTo(narrow.triangles, CV_16U);
    narrow.part_ids.convertTo(narrow.part_ids, CV_8U);
    narrow.vertices.convertTo(narrow.vertices, CV_32F);
    ASSERT_TRUE(store(task_with(dir / "task", narrow), SIGNATURE, "fast", NEVER_CANCEL, root));
    const auto hit = load(SIGNATURE, "fast", NEVER_CANCEL, root);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->triangles.type(), CV_32S);
    EXPECT_EQ(hit->part_ids.type(), CV_32S);
    EXPECT_EQ(hit->vertices.type(), CV_64F);
    // The last index of the triangle is still 2, so the widening converted the values and did not
    // reinterpret the bytes.
    EXPECT_EQ(hit->triangles.at<int>(0, 2), 2);
}

TEST(MeshCache, LinkedEntryFilesMissButStay)
{
    TempDir dir;
    const fs::path root = dir / "root";
    ASSERT_TRUE(store(task_with(dir / "task", cacheable_mesh(0.35)), SIGNATURE, "fast", NEVER_CANCEL, root));
    const fs::path entry = root / cache_key(SIGNATURE, "fast");
    // The content stays valid and is merely reached through a symbolic link. load refuses to
    // follow it, yet does not delete the folder, since a link was not put there by the cache.
    fs::rename(entry / "mesh.json", dir / "elsewhere.json");
    fs::create_symlink(dir / "elsewhere.json", entry / "mesh.json");
    EXPECT_FALSE(load(SIGNATURE, "fast", NEVER_CANCEL, root));
    EXPECT_TRUE(fs::exists(entry / "mesh.npz"));
}

// Damage that remove_entry leaves alone keeps its folder: the fresh mesh goes beside it and is found again, so the
// next import is a hit instead of another worker run; when every name is taken, store says it stored nothing.
TEST(MeshCache, DamageThatCannotBeRemovedIsStoredBeside)
{
    TempDir dir;
    const struct {
        const char* name;
        std::function<void(const fs::path& entry)> damage;
    } cases[] = {
        {"foreign_file", [](const fs::path& e) {
             korvex::testing::write_text(e / "mesh.npz", "PK garbage");
             korvex::testing::write_text(e / "notes.txt", "the user's");
         }},
        {"npz_folder", [](const fs::path& e) { fs::remove(e / "mesh.npz"); fs::create_directory(e / "mesh.npz"); }},
        {"linked_member", [&dir](const fs::path& e) {
             fs::rename(e / "mesh.json", dir / "elsewhere.json");
             fs::create_symlink(dir / "elsewhere.json", e / "mesh.json");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own root, because the damaged folder survives by design and would
        // otherwise take up a name of the same key in the next case.
        const fs::path root = dir / c.name;
        const fs::path task = task_with(dir / "task", cacheable_mesh(0.35));
        ASSERT_TRUE(store(task, SIGNATURE, "fast", NEVER_CANCEL, root));
        const fs::path entry = root / cache_key(SIGNATURE, "fast");
        c.damage(entry);
        EXPECT_FALSE(load(SIGNATURE, "fast", NEVER_CANCEL, root));
        ASSERT_TRUE(fs::exists(entry));  // not ours to delete
        EXPECT_TRUE(store(task, SIGNATURE, "fast", NEVER_CANCEL, root));
        const auto hit = load(SIGNATURE, "fast", NEVER_CANCEL, root);
        ASSERT_TRUE(hit);
        EXPECT_EQ(hit->model_signature, SIGNATURE);
        EXPECT_TRUE(fs::exists(entry));
        // Stored once: the next store finds the mesh beside and only refreshes it.
        const auto folders = [&root] {
            // Counts everything directly under the root, marker and lock file included. That is
            // enough here because only the difference between two counts matters.
            return std::distance(fs::directory_iterator(root), fs::directory_iterator());
        };
        const auto before = folders();
        EXPECT_TRUE(store(task, SIGNATURE, "fast", NEVER_CANCEL, root));
        EXPECT_EQ(folders(), before);
        // Only linked_member creates this file; for the other cases remove finds nothing and
        // returns false without an error.
        fs::remove(dir / "elsewhere.json");
    }

    // Every name of the key damaged: nothing is stored, and store says so.
    const fs::path root = dir / "all";
    const fs::path task = task_with(dir / "task", cacheable_mesh(0.35));
    // A key has three names in all. Each round stores under the next free one and then spoils
    // every entry present, the note making it unremovable. After rounds 0, 1 and 2 all three are
    // taken, so the fourth store has nowhere left to go.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(store(task, SIGNATURE, "fast", NEVER_CANCEL, root));
        for (const auto& child : fs::directory_iterator(root))
            if (child.path().filename().string().size() == 64) {
                korvex::testing::write_text(child.path() / "mesh.npz", "PK garbage");
                korvex::testing::write_text(child.path() / "notes.txt", "the user's");
            }
    }
    EXPECT_FALSE(store(task, SIGNATURE, "fast", NEVER_CANCEL, root));
    EXPECT_FALSE(load(SIGNATURE, "fast", NEVER_CANCEL, root));
}

// Makes `folder` unremovable with everything in it (immutable, or read-only to a user who is not root); false
// when this file system or this user can do neither.
bool pin(const fs::path& folder, bool on)
{
    // Without the write bit (0500) an ordinary user can neither add nor remove names in the
    // folder. Root passes over permission bits, so it needs the immutable flag set further down.
    if (::geteuid() != 0)
        return ::chmod(folder.c_str(), on ? 0500 : 0700) == 0;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // The present flags are read first so that only the immutable bit changes. If reading fails,
    // the && below keeps the zeroed value from being written over the real flags.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

// An entry with both files of the right names is whole only when they read as the key's valid mesh: store said
// "stored" over damage it never replaced, and over damage it could not remove, so every import read the model
// again.
TEST(MeshCache, AnEntryIsStoredOnlyWhenItsFilesRead)
{
    TempDir dir;
    const fs::path task = task_with(dir / "task", cacheable_mesh(0.35));
    // Runs the same damage twice: once where store can delete the bad entry and reuse its name,
    // and once where it cannot and has to store beside it.
    for (const bool removable : {true, false}) {
        SCOPED_TRACE(removable ? "removable" : "pinned");
        const fs::path root = dir / (removable ? "removable" : "pinned");
        ASSERT_TRUE(store(task, SIGNATURE, "fast", NEVER_CANCEL, root));
        const fs::path entry = root / cache_key(SIGNATURE, "fast");
        korvex::testing::write_text(entry / "mesh.npz", "PK garbage");
        if (::geteuid() != 0) {
            ASSERT_EQ(::chmod((entry / "mesh.json").c_str(), 0), 0);  // unreadable as well
        }
        if (!removable && !pin(entry, true)) {
            ADD_FAILURE() << "cannot make an entry unremovable here";
            continue;
        }
        // Both results are kept and checked only after the folder is unpinned.
        const bool stored = store(task, SIGNATURE, "fast", NEVER_CANCEL, root);
        const std::optional<ModelMesh> hit = load(SIGNATURE, "fast", NEVER_CANCEL, root);
        // Must come before the assertions: a failing ASSERT returns from the test at once, and a
        // folder still pinned could not be deleted during cleanup.
        if (!removable)
            pin(entry, false);
        EXPECT_TRUE(stored);
        ASSERT_TRUE(hit) << "store claimed an entry it had not stored";
        EXPECT_EQ(hit->model_signature, SIGNATURE);
        // Replaced under its own name, or, pinned, kept with the mesh beside it.
        std::size_t entries = 0;
        // Only names of 64 characters count as entries, each adding 1; the lock file and the
        // marker add 0.
        for (const auto& child : fs::directory_iterator(root))
            entries += child.path().filename().string().size() == 64;
        EXPECT_EQ(entries, removable ? 1u : 2u);
    }
}

TEST(MeshCache, CancelledLookupKeepsTheEntry)
{
    TempDir dir;
    const fs::path root = dir / "root";
    ASSERT_TRUE(store(task_with(dir / "task", cacheable_mesh(0.35)), SIGNATURE, "fast", NEVER_CANCEL, root));
    // A cancelled lookup throws instead of answering with a miss, and must not be mistaken for
    // damage, which would delete a good entry.
    EXPECT_THROW(load(SIGNATURE, "fast", [] { return true; }, root), Interrupted);
    EXPECT_TRUE(fs::exists(root / cache_key(SIGNATURE, "fast") / "mesh.npz"));
    EXPECT_THROW(store(task_with(dir / "t2", cacheable_mesh(0.08)), SIGNATURE, "fine", [] { return true; }, root),
                 Interrupted);
    // A store in progress works in a folder whose name starts with .pending-. After cancelling,
    // neither that folder nor the final entry may remain. rfind with position 0 returns 0 exactly
    // when the name starts with the prefix.
    for (const auto& child : fs::directory_iterator(root))
        EXPECT_NE(child.path().filename().string().rfind(".pending-", 0), 0u);
    EXPECT_FALSE(fs::exists(root / cache_key(SIGNATURE, "fine")));
}

TEST(MeshCache, CapacityDeclinesBeforeTheLock)
{
    TempDir dir;
    const fs::path task = task_with(dir / "task", cacheable_mesh(0.35));
    // The capacity passed first equals the bytes of the two files. That already counts as too
    // small, so store declines without creating even the lock file.
    const std::uintmax_t size = fs::file_size(task / "mesh.npz") + fs::file_size(task / "mesh.json");
    EXPECT_FALSE(store(task, SIGNATURE, "fast", NEVER_CANCEL, dir / "a", size));
    EXPECT_FALSE(fs::exists(dir / "a" / "cache.lock"));
    // One byte more leaves room for the files, but the marker and lock take some: eviction decides.
    EXPECT_TRUE(store(task, SIGNATURE, "fast", NEVER_CANCEL, dir / "b", size + 4096));
}

TEST(Prune, RemovesPendingThenOldestUntilItFits)
{
    TempDir dir;
    const fs::path root = dir / "root";
    fs::create_directories(root);
    // Makes a folder that counts as an entry by its 64-character name alone; prune goes by name,
    // size and time and does not need a readable mesh. The ageing comes last because writing the
    // file would renew the folder's time.
    auto entry = [&](char digit, int seconds_ago, std::uintmax_t bytes) {
        const fs::path folder = root / std::string(64, digit);
        fs::create_directories(folder);
        korvex::testing::write_text(folder / "mesh.npz", std::string(bytes, 'x'));
        age(folder, seconds_ago);
        return folder;
    };
    const fs::path oldest = entry('1', 300, 1000), middle = entry('2', 200, 1000), newest = entry('3', 100, 1000);
    const fs::path pending = root / (".pending-" + std::string(32, 'a'));
    fs::create_directories(pending);
    korvex::testing::write_text(pending / "mesh.npz", std::string(500, 'x'));
    // One character short of the 32 that a pending name carries, so it must survive although the
    // prefix matches.
    const fs::path not_pending = root / (".pending-" + std::string(31, 'a'));
    fs::create_directories(not_pending);
    const fs::path upper = root / std::string(64, 'A');  // not an entry name: counted, never evicted
    fs::create_directories(upper);
    korvex::testing::write_text(upper / "mesh.npz", std::string(100, 'x'));

    // With 3600 bytes used and a limit of 1000000 nothing has to go for space. The pending folder
    // is removed all the same, which leaves 3100.
    EXPECT_TRUE(prune(root, 0, 1000000));
    EXPECT_FALSE(fs::exists(pending));
    EXPECT_TRUE(fs::exists(not_pending));
    EXPECT_TRUE(fs::exists(oldest));

    // 3100 used; room for 1200 more within 3299 means two entries go, oldest first.
    EXPECT_TRUE(prune(root, 1200, 3299));
    EXPECT_FALSE(fs::exists(oldest));
    EXPECT_FALSE(fs::exists(middle));
    EXPECT_TRUE(fs::exists(newest));
    EXPECT_TRUE(fs::exists(upper));

    // A note left in an entry protects it; keep protects another; more than can ever fit answers false.
    korvex::testing::write_text(newest / "note.txt", "mine");
    // Aged 400 seconds, it is the oldest entry and would be the first to go if keep did not
    // protect it.
    const fs::path kept = entry('4', 400, 10);
    EXPECT_FALSE(prune(root, 100000, 1000, kept));
    EXPECT_TRUE(fs::exists(newest / "note.txt"));
    EXPECT_TRUE(fs::exists(kept));

    // A `keep` that does not exist protects nothing and is no error.
    EXPECT_FALSE(prune(root, 100000, 1000, root / std::string(64, '9')));
    EXPECT_FALSE(fs::exists(kept));
}

TEST(Prune, AHitMakesTheEntryNewest)
{
    TempDir dir;
    const fs::path root = dir / "root";
    const std::string other(64, 'f');
    ASSERT_TRUE(store(task_with(dir / "t1", cacheable_mesh(0.35)), SIGNATURE, "fast", NEVER_CANCEL, root));
    ASSERT_TRUE(store(task_with(dir / "t2", cacheable_mesh(0.35, other)), other, "fast", NEVER_CANCEL, root));
    // Makes the first entry clearly older, so without the refresh by load it would be the one
    // evicted.
    age(root / cache_key(SIGNATURE, "fast"), 500);
    age(root / cache_key(other, "fast"), 100);
    ASSERT_TRUE(load(SIGNATURE, "fast", NEVER_CANCEL, root));  // refreshed: now the newest
    const std::uintmax_t one_entry = cache_size(root / cache_key(other, "fast"));
    // The limit is the present total less one entry, so exactly one has to go, and a total equal
    // to the limit counts as fitting.
    EXPECT_TRUE(prune(root, 0, cache_size(root) - one_entry));
    EXPECT_TRUE(fs::exists(root / cache_key(SIGNATURE, "fast")));
    EXPECT_FALSE(fs::exists(root / cache_key(other, "fast")));
}

TEST(CacheLocation, BusyControlLockIsAMissAndASkippedStore)
{
    // A second window moving the cache holds the control lock: this window reads the model itself, at once.
    TempDir dir;
    // With the override cleared, the cache folder follows XDG_CACHE_HOME, which is pointed into
    // the temporary folder so that the test never touches the user's real cache.
    const korvex::testing::ScopedEnv no_override("QUORVANE_MODEL_CACHE_DIR", nullptr);
    const korvex::testing::ScopedEnv cache_home("XDG_CACHE_HOME", (dir / "cache-home").c_str());
    const setup::CacheManager other(nullptr, dir / "install", dir / "cache-home" / "Korvex");
    const setup::CacheLock held = other.guard();
    const auto started = std::chrono::steady_clock::now();
    // No root is passed here, so load and store work out the location themselves and meet the
    // control lock held above.
    EXPECT_FALSE(load(SIGNATURE, "fast"));
    EXPECT_FALSE(store(task_with(dir / "task", cacheable_mesh(0.35)), SIGNATURE, "fast"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::duration<double>(korvex::testing::HANG_SECONDS))
        << "hang guard";
}

TEST(CacheLocation, EnvironmentRootIsUsedItself)
{
    TempDir dir;
    const korvex::testing::ScopedEnv env("QUORVANE_MODEL_CACHE_DIR", (dir / "env").c_str());
    EXPECT_EQ(cache_root(), dir / "env");
    ASSERT_TRUE(store(task_with(dir / "task", cacheable_mesh(0.35)), SIGNATURE, "fast"));
    // The entry lies directly in the folder named by the variable, with no subfolder added as
    // under the cache home.
    EXPECT_TRUE(fs::exists(dir / "env" / cache_key(SIGNATURE, "fast")));
    EXPECT_TRUE(load(SIGNATURE, "fast"));
    // A folder that is neither empty nor ours is refused: a miss, nothing written there.
    fs::create_directories(dir / "foreign");
    korvex::testing::write_text(dir / "foreign" / "x", "user data");
    // Declared after env and so destroyed before it, which makes the two settings of the same
    // variable unwind in the right order.
    const korvex::testing::ScopedEnv foreign("QUORVANE_MODEL_CACHE_DIR", (dir / "foreign").c_str());
    EXPECT_FALSE(store(dir / "task", SIGNATURE, "fast"));
    EXPECT_FALSE(fs::exists(dir / "foreign" / "cache.lock"));
}

}  // namespace
}  // namespace korvex::three_d
