/*
 * Checks the rules for the mesh cache folder against real files in a temporary home: which paths
 * are accepted, which folders count as ours, what counts as an entry, and how copies are verified.
 * The later tests run CacheManager on top of those functions, from resolving and saving a location
 * through plan, clear, migrate and recovery to removal at uninstall. Most refusals are pinned by
 * their exact user-facing text through user_error_of, which yields "ok" when nothing is thrown.
 * Manager tests share one pattern: cause a failure, then check that the saved location and the
 * files on disk are still as they were.
 */
#include "app/setup/cache_management.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "tests/setup/cache_test_support.h"
#include "tests/support/hang_guard.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace korvex::setup {
namespace {
using korvex::testing::user_error_of;

TEST(SafePath, Refusals)
{
    Sandbox box;
    // Few of the refused paths below exist, so a refusal has to come from the path itself and not
    // from a failed lookup on disk.
    fs::create_directories(box / "real");
    fs::create_directory_symlink(box / "real", box / "link");
    const std::string root = "请选择独立的应用缓存子目录，不能使用磁盘根目录。";
    const std::string system = "不能使用系统目录作为缓存。";
    const std::string profile = "请选择独立缓存子目录。";
    const std::string link = "缓存路径不能包含链接或目录联接。";
    // The same text covers several causes: relative paths, the disk root and any ".." all give the
    // first message. XDG_CACHE_HOME is box/home/cache in the Sandbox, so that folder is refused as
    // a profile folder just like the home itself.
    const struct {
        fs::path path;
        std::string expected;
    } cases[] = {
        {"relative/cache", root},
        {"/", root},
        {box / "a" / ".." / "b", root},
        {"/usr/share/korvex", system},
        {"/etc", system},
        {"/proc/sys", system},
        {box / "home", profile},
        {"~", profile},
        {box / "home" / "cache", profile},
        {box / "link" / "cache", link},
        {box / "link" / "not" / "yet", link},  // components that do not exist yet are no excuse
    };
    for (const auto& c : cases)
        EXPECT_EQ(user_error_of([&] { safe_path(c.path); }), c.expected) << c.path;
    // Matches one component in any letter case, even deep inside an otherwise acceptable path.
    // Only a refusal is required here; the wording is left open.
    EXPECT_NE(user_error_of([&] { safe_path(box / "d" / "SyStEm32" / "cache"); }), "ok");
}

TEST(SafePath, AcceptsAndResolves)
{
    Sandbox box;
    // A "." is resolved away, whereas ".." is refused above. weakly_canonical gives the expected
    // value because the folder does not exist yet and canonical would fail.
    EXPECT_EQ(safe_path(box / "x" / "." / "y"), fs::weakly_canonical(box / "x" / "y"));
    // "~" follows HOME, which the Sandbox points at box/home.
    EXPECT_EQ(safe_path("~/KorvexCache"), fs::weakly_canonical(box / "home" / "KorvexCache"));
    // One level below the profile's cache folder is fine; only that folder itself is refused.
    EXPECT_EQ(safe_path(box / "home" / "cache" / "Korvex"), fs::weakly_canonical(box / "home" / "cache" / "Korvex"));
}

TEST(Marker, OwnedOnlyWithOurRecord)
{
    Sandbox box;
    const fs::path root = box / "cache";
    fs::create_directories(root);
    // The marker is compared by parsed content, not by bytes: member order, spacing and 1.0 for 1
    // make no difference, while one extra member or another value does. The padded case adds 1024
    // - 70 = 954 spaces to reach exactly the largest accepted size.
    const struct {
        const char* name;
        std::string text;
        bool accepted;
    } cases[] = {
        {"exact", MARKER_TEXT, true},
        {"reordered_and_spaced", "{\n \"schema\":1.0,\"purpose\" : \"regenerable-cache\",\"application\":\"Korvex\"}",
         true},
        {"padded_to_1024", MARKER_TEXT + std::string(1024 - MARKER_TEXT.size(), ' '), true},
        {"extra_member", R"({"application": "Korvex", "purpose": "regenerable-cache", "schema": 1, "x": 0})", false},
        {"other_application", R"({"application": "Other", "purpose": "regenerable-cache", "schema": 1})", false},
        {"schema_2", R"({"application": "Korvex", "purpose": "regenerable-cache", "schema": 2})", false},
    };
    for (const auto& c : cases) {
        write_text(root / MARKER, c.text);
        EXPECT_EQ(user_error_of([&] { owned(root); }), c.accepted ? "ok" : "此目录不是澜绘通管理的缓存。") << c.name;
    }
    // Too large, missing or a link: the location is unusable; not JSON: a value error, no OS error.
    const std::string unusable = "缓存位置不可用或缺少澜绘通缓存标识；原位置保持，请连接原磁盘并恢复目录后再更改位置。";
    // 955 spaces make 1025 bytes, one more than the padded case that was accepted. The JSON is
    // still valid, so size alone decides.
    write_text(root / MARKER, MARKER_TEXT + std::string(1025 - MARKER_TEXT.size(), ' '));
    EXPECT_EQ(user_error_of([&] { owned(root); }), unusable);
    // Three bytes in front of a valid marker give 73, far below the size limit, so this reaches
    // the parser and fails there.
    write_text(root / MARKER, "\xEF\xBB\xBF" + MARKER_TEXT);
    // The exception type matters here, not the text. Handlers are tried in order, so an OsError
    // fails the test in the first one, a UserError is the expected result, and any other type
    // escapes and fails the test as well.
    try {
        owned(root);
        ADD_FAILURE() << "a byte-order mark parsed";
    } catch (const OsError&) {
        ADD_FAILURE() << "parse failure reported as an OS error";
    } catch (const UserError&) {
    }
    fs::remove(root / MARKER);
    EXPECT_EQ(user_error_of([&] { owned(root); }), unusable);
    write_text(box / "elsewhere.json", MARKER_TEXT);
    // The link's target holds a perfectly valid marker, so being a link is the only possible
    // reason for the refusal.
    fs::create_symlink(box / "elsewhere.json", root / MARKER);
    EXPECT_EQ(user_error_of([&] { owned(root); }), unusable);
}

TEST(Initialize, ClaimsAdoptsOrRefuses)
{
    Sandbox box;
    const fs::path empty = box / "empty";
    fs::create_directories(empty);
    EXPECT_EQ(initialize(empty), fs::weakly_canonical(empty));
    EXPECT_EQ(platform::read_file(empty / MARKER), MARKER_TEXT);
    // Pins the length as a plain number, since the comparison above uses the shared constant on
    // its expected side and would follow a change to it.
    EXPECT_EQ(MARKER_TEXT.size(), 70u);

    // Adopted, marker untouched byte for byte.
    const std::string odd = "{\"schema\": 1, \"purpose\": \"regenerable-cache\", \"application\": \"Korvex\"}";
    // The same three members in another order: valid, but different bytes, so a rewrite by
    // initialize would show up in the comparison below.
    write_text(empty / MARKER, odd);
    EXPECT_EQ(initialize(empty), fs::weakly_canonical(empty));
    EXPECT_EQ(platform::read_file(empty / MARKER), odd);

    // Neither folder exists; initialize creates the missing parents too.
    EXPECT_EQ(initialize(box / "new" / "deeper"), fs::weakly_canonical(box / "new" / "deeper"));
    EXPECT_TRUE(fs::exists(box / "new" / "deeper" / MARKER));

    fs::create_directories(box / "leftover");
    // A leftover probe file is content like any other: without a marker the folder is not empty
    // and is not claimed.
    write_text(box / "leftover" / ".korvex-probe-0123", "x");
    EXPECT_EQ(user_error_of([&] { initialize(box / "leftover"); }), "所选目录非空且不是澜绘通缓存，请选择新的独立子目录。");
    write_text(box / "file", "x");
    EXPECT_EQ(user_error_of([&] { initialize(box / "file"); }), "缓存位置必须是目录。");

    // rfind with position 0 can match only at the start, so npos means "does not begin with the
    // prefix". The folders cover both a fresh claim and an adoption; "leftover" is omitted because
    // its probe file was put there on purpose.
    for (const fs::path& folder : {empty, box / "new" / "deeper"})
        for (const auto& child : fs::directory_iterator(folder))
            EXPECT_EQ(child.path().filename().string().rfind(".korvex-probe-", 0), std::string::npos);
}

TEST(Entries, OnlyCompleteEntriesAndUsageCountsEverythingNotBehindALink)
{
    Sandbox box;
    const fs::path root = box / "root";
    const fs::path models = root / MODEL_FOLDER;
    EXPECT_TRUE(entries(root).empty());  // no model folder yet
    const fs::path good = make_entry(models, 'a', "{}", "12345");  // 2 + 5 bytes
    make_entry(models, 'B');                                       // upper-case name
    // 63 characters, one short of an entry name.
    fs::create_directories(models / std::string(63, 'c'));
    // A valid name, but mesh.npz is missing.
    const fs::path only_one = models / std::string(64, 'd');
    fs::create_directories(only_one);
    write_text(only_one / "mesh.json", "{}");
    // Both mesh files are present, yet a third file disqualifies the folder.
    write_text(make_entry(models, 'e') / "extra", "x");
    // File names are case-sensitive too: Mesh.json does not stand in for mesh.json.
    const fs::path capital = make_entry(models, 'f');
    fs::rename(capital / "mesh.json", capital / "Mesh.json");
    const fs::path npz_folder = models / std::string(64, '1');
    // Here mesh.npz exists but is a folder; an entry needs regular files.
    fs::create_directories(npz_folder / "mesh.npz");
    write_text(npz_folder / "mesh.json", "{}");
    const fs::path json_link = models / std::string(64, '2');
    fs::create_directories(json_link);
    write_text(json_link / "mesh.npz", "n");
    write_text(box / "outside.json", "{}");
    fs::create_symlink(box / "outside.json", json_link / "mesh.json");
    // A complete entry outside the root, reached through a link with a valid entry name. Its 20
    // bytes must not show up in the usage either.
    const fs::path behind = make_entry(box / "behind", '3', "0123456789", "0123456789");
    fs::create_directory_symlink(behind, models / std::string(64, '4'));
    // The lock file and migration remains are no entries, but they take up space and so belong in
    // the usage.
    write_text(models / "cache.lock", "0");
    fs::create_directories(models / ".migration-0123");
    write_text(models / ".migration-0123" / "mesh.npz", "abc");

    EXPECT_EQ(entries(root), std::vector<fs::path>{good});
    // Every regular file counts once; the linked entry and the linked file do not.
    std::uintmax_t expected = 0;
    // The iterator does not descend into linked folders by default. The is_symlink check is still
    // needed for linked files, because is_regular_file looks at the link's target.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        if (!it->is_symlink() && it->is_regular_file())
            expected += it->file_size();
    EXPECT_EQ(usage(root), expected);
    EXPECT_EQ(usage(box / "missing"), 0u);
    // A path that is a file counts as 0, not as its own 2 bytes.
    EXPECT_EQ(usage(box / "outside.json"), 0u);

    const Stamps first = stamps(good);
    EXPECT_EQ(first.at("mesh.npz").first, 5);
    EXPECT_EQ(stamps(good), first);
    // Size and content stay the same, so only the modification time can make the stamps differ.
    // clear depends on this to notice entries that changed after the plan.
    fs::last_write_time(good / "mesh.npz", fs::last_write_time(good / "mesh.npz") - std::chrono::seconds(5));
    EXPECT_NE(stamps(good), first);
}

TEST(CopyVerified, NeverOverwritesAndCopiesEmptyFiles)
{
    Sandbox box;
    write_text(box / "source", "payload");
    write_text(box / "taken", "keep me");
    // An existing target raises an error instead of being replaced, and the next check shows that
    // it was not truncated on the way.
    EXPECT_THROW(copy_verified(box / "source", box / "taken"), OsError);
    EXPECT_EQ(platform::read_file(box / "taken"), "keep me");
    write_text(box / "empty", "");
    copy_verified(box / "empty", box / "empty-copy");
    EXPECT_EQ(platform::read_file(box / "empty-copy"), "");
    copy_verified(box / "source", box / "copy");
    EXPECT_EQ(digest(box / "copy"), digest(box / "source"));
    // printf payload | sha256sum
    EXPECT_EQ(digest(box / "source"), "239f59ed55e737c77147cf55ad0c1b030b6d7ee748a7426952f9b852d5a935e5");
}

TEST(CacheManager, ResolvesTheFirstUsableCandidateAndSavesIt)
{
    Managed m;
    EXPECT_EQ(m.manager.resolve(), fs::weakly_canonical(m.box / "install" / "Cache"));
    EXPECT_EQ(m.saved(), fs::weakly_canonical(m.box / "install" / "Cache").string());
    // The second candidate is not even created when the first one works.
    EXPECT_FALSE(fs::exists(m.box / "user" / "Cache"));

    // A fresh manager is needed: the first has a saved location by now, and candidates are tried
    // only while none is saved.
    Managed second;
    fs::create_directories(second.box / "install");
    write_text(second.box / "install" / "Cache", "a file");
    EXPECT_EQ(second.manager.resolve(), fs::weakly_canonical(second.box / "user" / "Cache"));
    EXPECT_EQ(second.saved(), fs::weakly_canonical(second.box / "user" / "Cache").string());
}

TEST(CacheManager, NoUsableCandidateNamesBoth)
{
    Managed m;
    fs::create_directories(m.box / "install");
    fs::create_directories(m.box / "user" / "Cache");
    write_text(m.box / "install" / "Cache", "a file");
    write_text(m.box / "user" / "Cache" / "foreign", "x");
    // Both reasons appear in candidate order: the install path is a file, the user folder holds
    // something foreign.
    EXPECT_EQ(user_error_of([&] { m.manager.resolve(); }),
              "无法使用安装目录或独立用户缓存位置：缓存位置必须是目录。；所选目录非空且不是澜绘通缓存，请选择新的独立子目录。");
    EXPECT_EQ(m.saved(), "");
}

TEST(CacheManager, UnwritableSettingsSwitchNothing)
{
    Managed m;
    // With broken set, the store drops writes and reports failure after the next sync.
    m.settings->broken = true;
    const std::string save = "无法保存缓存位置；未切换，原位置和文件保留。";
    // Both folders would be usable, but each candidate fails when its location is saved, hence the
    // same reason twice.
    EXPECT_EQ(user_error_of([&] { m.manager.resolve(); }), "无法使用安装目录或独立用户缓存位置：" + save + "；" + save);
}

TEST(CacheManager, UnreachableLocationAndEmptyRecovery)
{
    Managed m;
    const fs::path old_root = m.manager.resolve();
    fs::remove_all(old_root);  // the disk is gone
    EXPECT_EQ(user_error_of([&] { m.manager.resolve(); }),
              "缓存位置不可用或缺少澜绘通缓存标识；原位置保持，请连接原磁盘并恢复目录后再更改位置。");
    EXPECT_FALSE(fs::exists(m.box / "user" / "Cache"));  // no candidate replaces a saved location
    // This text is what start_empty takes back as confirmation, so a choice made on outdated
    // information can be detected.
    const std::string stored = m.manager.unavailable_selection();
    EXPECT_EQ(stored, old_root.string());

    EXPECT_EQ(user_error_of([&] { m.manager.start_empty(m.box / "new", ""); }), "原缓存选择已变化，请重新打开缓存管理后确认。");
    // The confirmation must equal the stored text exactly; one extra character is enough for a
    // refusal.
    EXPECT_EQ(user_error_of([&] { m.manager.start_empty(m.box / "new", stored + "x"); }),
              "原缓存选择已变化，请重新打开缓存管理后确认。");
    // Nesting is judged from the paths alone, since the old root no longer exists. The check after
    // it shows that the refusal did not recreate that folder.
    EXPECT_EQ(user_error_of([&] { m.manager.start_empty(old_root / "inner", stored); }),
              "新缓存不能与原缓存相同或互相包含。");
    EXPECT_FALSE(fs::exists(old_root));

    const MoveResult result = m.manager.start_empty(m.box / "new", stored);
    EXPECT_EQ(result.root, fs::weakly_canonical(m.box / "new").string());
    EXPECT_EQ(result.copied, 0u);
    EXPECT_TRUE(result.empty_recovery);
    EXPECT_EQ(m.saved(), result.root);
    EXPECT_EQ(m.manager.unavailable_selection(), "");
    // The confirmation is correct this time, but the saved location is reachable. Starting empty
    // is reserved for a lost cache; a working one has to go through migrate.
    EXPECT_EQ(user_error_of([&] { m.manager.start_empty(m.box / "other", result.root); }),
              "原缓存已可用，请使用正常迁移以复制并校验缓存。");
}

TEST(CacheManager, AccessHoldsTheControlLockAndYieldsTheModelFolder)
{
    Managed m;
    {
        // No resolve() comes first: access() settles the location itself. The inner scope matters,
        // because the lock is held for as long as this object lives.
        const CacheManager::Access access = m.manager.access();
        EXPECT_EQ(access.folder, fs::weakly_canonical(m.box / "install" / "Cache") / MODEL_FOLDER);
        // Only the path is handed out; creating the model folder is left to the caller.
        EXPECT_FALSE(fs::exists(access.folder));
        const auto started = std::chrono::steady_clock::now();
        EXPECT_THROW(m.manager.resolve(), OsError);  // refused at once, even in this thread
        std::thread other([&] { EXPECT_THROW(m.manager.plan(), OsError); });
        other.join();
        // Shows that a held lock is reported at once and not waited for.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::duration<double>(testing::HANG_SECONDS)) << "hang guard";
    }
    EXPECT_NO_THROW(m.manager.resolve());
}

TEST(CacheManager, PlanAndClearTouchOnlyConfirmedUnchangedEntries)
{
    Managed m;
    const fs::path root = m.manager.resolve();
    const fs::path models = root / MODEL_FOLDER;
    const fs::path kept = make_entry(models, 'a', "{}", "12345");
    const fs::path changed = make_entry(models, 'b', "{}", "1");
    const fs::path gone = make_entry(models, 'c', "{}", "1");
    write_text(models / "foreign.txt", "user file");

    const CachePlan plan = m.manager.plan();
    EXPECT_EQ(plan.root, root.string());
    EXPECT_EQ(plan.entries.size(), 3u);
    // Bytes of both files per entry: 2 + 5, 2 + 1 and 2 + 1.
    EXPECT_EQ(plan.reclaimable, 7u + 3u + 3u);
    EXPECT_EQ(plan.used, usage(root));
    EXPECT_GT(plan.used, plan.reclaimable);  // marker, lock and the foreign file

    // From here on the disk departs from the plan: one entry is added, one rewritten from 1 to 9
    // bytes, one removed.
    const fs::path added = make_entry(models, 'd');
    write_text(changed / "mesh.npz", "rewritten");
    fs::remove_all(gone);
    const ClearResult result = m.manager.clear(plan);
    // removed counts bytes, so 7 is the untouched entry alone. The rewritten and the vanished
    // entry are skipped without being errors, and the added one is not counted because the plan
    // never named it.
    EXPECT_EQ(result.removed, 7u);
    EXPECT_EQ(result.skipped, 2);
    EXPECT_TRUE(result.errors.empty());
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_TRUE(fs::exists(changed / "mesh.npz"));
    EXPECT_TRUE(fs::exists(added / "mesh.json"));
    EXPECT_TRUE(fs::exists(models / "foreign.txt"));
    EXPECT_TRUE(fs::exists(root / MARKER));

    CachePlan moved = m.manager.plan();
    // Everything else in this plan is current, so the differing root alone must stop the clearing
    // before any entry goes.
    moved.root = (m.box / "elsewhere").string();
    EXPECT_EQ(user_error_of([&] { m.manager.clear(moved); }), "缓存位置已变化，请重新确认清理范围。");
    EXPECT_TRUE(fs::exists(added / "mesh.json"));
}

TEST(CacheManager, MigrateCopiesVerifiedAndSwitchesLast)
{
    Managed m;
    const fs::path source = m.manager.resolve();
    make_entry(source / MODEL_FOLDER, 'a', "{}", "12345");
    make_entry(source / MODEL_FOLDER, 'b', "{}", "1");

    EXPECT_EQ(m.manager.migrate(source).copied, 0u);  // the same place: nothing to do
    // Nesting is refused both ways: a target inside the source and a target around it.
    EXPECT_EQ(user_error_of([&] { m.manager.migrate(source / "inner"); }), "新旧缓存目录不能互相包含。");
    EXPECT_EQ(user_error_of([&] { m.manager.migrate(source.parent_path()); }), "新旧缓存目录不能互相包含。");

    // The target already holds one identical entry and one of its own.
    const fs::path target = m.box / "target";
    // The marker has to be there before the entries, or the target would be a non-empty foreign
    // folder and be refused.
    initialize(target);
    make_entry(target / MODEL_FOLDER, 'b', "{}", "1");
    make_entry(target / MODEL_FOLDER, 'e');
    const MoveResult result = m.manager.migrate(target);
    EXPECT_EQ(result.root, fs::weakly_canonical(target).string());
    // Bytes again: entry a brings 2 + 5, while the identical b is already there and adds nothing.
    EXPECT_EQ(result.copied, 7u);
    EXPECT_EQ(m.saved(), result.root);
    // Entries a and b from the source plus the target's own e, which migration leaves in place.
    EXPECT_EQ(entries(target).size(), 3u);
    EXPECT_EQ(entries(source).size(), 2u);  // the old location keeps everything
    EXPECT_EQ(platform::read_file(target / MODEL_FOLDER / std::string(64, 'a') / "mesh.npz"), "12345");
    EXPECT_EQ(m.manager.plan().root, result.root);
}

TEST(CacheManager, FailedMigrateRemovesWhatItInstalled)
{
    Managed m;
    const fs::path source = m.manager.resolve();
    for (char fill : {'a', 'b', 'c'})
        make_entry(source / MODEL_FOLDER, fill, "{}", std::string(1, fill));
    const fs::path target = m.box / "target";
    initialize(target);
    // Same name as a source entry but other content: a conflict that may neither be overwritten
    // nor skipped.
    make_entry(target / MODEL_FOLDER, 'b', "{}", "different");
    EXPECT_EQ(user_error_of([&] { m.manager.migrate(target); }), "新位置有不同的同名缓存，未覆盖，未切换。");
    EXPECT_EQ(m.saved(), source.string());
    std::vector<std::string> left;
    // Lists the raw folder instead of calling entries(), which would hide staging folders or
    // partial copies. Sorting is needed because directory_iterator gives no order.
    for (const auto& child : fs::directory_iterator(target / MODEL_FOLDER))
        left.push_back(child.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{std::string(64, 'b'), "cache.lock"}));
    EXPECT_TRUE(fs::exists(target / MARKER));

    // The location cannot be saved after all copies: the copies go again, the target keeps its marker.
    fs::remove_all(target / MODEL_FOLDER / std::string(64, 'b'));
    // With the conflicting entry gone, all three copies can succeed, so the failure comes from the
    // last step, saving the location.
    m.settings->broken = true;
    EXPECT_EQ(user_error_of([&] { m.manager.migrate(target); }), "无法保存缓存位置；未切换，原位置和文件保留。");
    // saved() syncs first, and that sync clears the store's failure flag only once broken is
    // false.
    m.settings->broken = false;
    EXPECT_EQ(m.saved(), source.string());
    EXPECT_TRUE(entries(target).empty());
    EXPECT_TRUE(fs::exists(target / MARKER));
}

// The install folder's cache goes through folders opened without following links: children that are links to
// folders holding mesh files, a model folder that is a link, nothing behind any of them is touched.
// Mesh files outside the cache, in a folder a link may point at.
fs::path files_behind_a_link(const Managed& m)
{
    return make_entry(m.box / "victim", 'v');
}

TEST(CacheManager, InstallCacheRemovalNeverReachesBehindALink)
{
    Managed m;
    const fs::path behind = files_behind_a_link(m);
    const fs::path root = m.manager.resolve();
    const fs::path models = root / MODEL_FOLDER;
    make_entry(models, 'a');
    // Links under both kinds of name the removal handles, an entry and a pending store, so neither
    // name may lead it to follow them.
    fs::create_directory_symlink(behind, models / std::string(64, 'b'));
    fs::create_directory_symlink(behind, models / (".pending-" + std::string(32, 'c')));
    EXPECT_EQ(m.manager.remove_install_cache(), "其中有缓存以外的文件");
    // The real entry is gone although the cache as a whole stayed: foreign content does not stop
    // the removal of what is ours.
    EXPECT_FALSE(fs::exists(models / std::string(64, 'a')));
    EXPECT_TRUE(fs::exists(behind / "mesh.json"));
    EXPECT_TRUE(fs::exists(behind / "mesh.npz"));

    // The model folder itself a link: nothing in its target goes, the cache stays with the link in it.
    fs::remove_all(models);
    // The parent of the victim entry becomes the model folder, so a removal that followed this
    // link would find a complete entry to delete.
    fs::create_directory_symlink(behind.parent_path(), models);
    EXPECT_EQ(m.manager.remove_install_cache(), "其中有缓存以外的文件");
    EXPECT_TRUE(fs::exists(behind / "mesh.json"));
    EXPECT_TRUE(fs::exists(root / MARKER));
}

// The same with the swap racing the removal: an entry folder turned into a link to the victim and back, again
// and again, while the cache is removed. Whenever the swap lands, the victim's files stay.
TEST(CacheManager, InstallCacheRemovalSurvivesAFolderSwappedForALink)
{
    Managed m;
    const fs::path behind = files_behind_a_link(m);
    // Whichever comes first ends the loop, 400 runs or two seconds, so slow disks do not stretch
    // the test.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (int run = 0; run < 400 && std::chrono::steady_clock::now() < until; ++run) {
        const fs::path root = m.manager.resolve();
        const fs::path models = root / MODEL_FOLDER;
        const fs::path entry = make_entry(models, 'a');
        // In the same folder as the entry, so both renames stay on one file system and swap the
        // name in a single step.
        const fs::path aside = models / "aside";
        std::atomic<bool> stop = false;
        std::thread swapper([&] {
            while (!stop) {
                // Fails once the removal has taken the entry; the thread then just spins until
                // told to stop.
                if (::rename(entry.c_str(), aside.c_str()) == 0) {
                    ::symlink(behind.c_str(), entry.c_str());
                    // Gives the removal a chance to run while the link is in place.
                    std::this_thread::yield();
                    ::unlink(entry.c_str());
                    ::rename(aside.c_str(), entry.c_str());
                }
                std::this_thread::yield();
            }
        });
        // The returned reason is ignored because it depends on where the swaps land.
        m.manager.remove_install_cache();
        stop = true;
        // Joined before the checks: a failing ASSERT returns from the test, and destroying a
        // running std::thread would end the process. The swapper must also be finished before the
        // root is removed.
        swapper.join();
        ASSERT_TRUE(fs::exists(behind / "mesh.json")) << "run " << run;
        ASSERT_TRUE(fs::exists(behind / "mesh.npz")) << "run " << run;
        fs::remove_all(root);
        // Without this, the next resolve() could find a saved location whose folder is gone and
        // refuse it instead of claiming a new one.
        m.settings->remove("location");
        m.settings->sync();
    }
}

// Whatever the cache's folders cannot show (a folder of the install that cannot even be looked at) becomes the
// reason the cache stayed, never an error out of the uninstall; a marker that cannot be read keeps the cache too.
TEST(CacheManager, InstallCacheRemovalTellsWhyInsteadOfFailing)
{
    Sandbox box;
    fs::create_directory_symlink(box / "loop", box / "loop");  // lstat of loop/Cache: ELOOP
    // Built by hand because Managed fixes the install folder, and here that folder has to be the
    // looping link.
    const auto settings = std::make_shared<TestStore>(box / "settings.ini");
    std::string kept;
    EXPECT_NO_THROW(kept = CacheManager(settings, box / "loop", box / "user").remove_install_cache());
    // Only the presence of a reason is checked, since its text comes from the failed lookup.
    EXPECT_NE(kept, "");

    Managed m;
    const fs::path root = m.manager.resolve();
    make_entry(root / MODEL_FOLDER, 'a');
    // A marker that is present but unreadable leaves ownership open: the cache stays with a
    // reason, unlike the case below where no marker exists.
    write_text(root / MARKER, "not a marker");
    EXPECT_EQ(m.manager.remove_install_cache(), "缓存标识无法确认");
    EXPECT_TRUE(fs::exists(root / MODEL_FOLDER / std::string(64, 'a') / "mesh.json"));
    fs::remove(root / MARKER);
    EXPECT_EQ(m.manager.remove_install_cache(), "");  // without a marker: the user's folder, left alone
    EXPECT_TRUE(fs::exists(root / MODEL_FOLDER / std::string(64, 'a') / "mesh.json"));
}

}  // namespace
}  // namespace korvex::setup
