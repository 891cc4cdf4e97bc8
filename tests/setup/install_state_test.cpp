/*
 * Covers reading an installation back: load_manifest's checks on the manifest, load_installation's
 * checks on the root, the state record and the manifest's digest, and the is_bootstrap name rule.
 * The tests start from a good manifest or a fake installation, spoil one thing and compare the
 * message, so each refusal can be traced to a single cause. Changes to a shared installation are
 * undone before the next check, except for the last one, which replaces the record for good.
 */
#include "app/setup/install_state.h"

#include "app/model/ids.h"
#include "app/setup/install_files.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "tests/setup/install_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

namespace korvex::setup {
namespace {
namespace fs = std::filesystem;
using testing::user_error_of;

// Well formed but tied to no real file: 64 lower-case hex digits and a size of zero, the smallest
// size allowed.
const model::Json GOOD_ENTRY = {{"sha256", std::string(64, 'a')}, {"size", 0}};

// Writes nothing but the manifest into a new folder, so an "ok" also shows that load_manifest does
// not require the listed files to exist.
std::string manifest_error(const model::Json& doc)
{
    testing::TempDir tmp;
    atomic_json(tmp / MANIFEST, doc);
    return user_error_of([&] { load_manifest(tmp.path()); });
}

// Takes doc by value, so the shared good manifest stays unchanged and calls can be nested to add
// two entries.
model::Json with_file(model::Json doc, const std::string& name, const model::Json& entry)
{
    doc["files"][name] = entry;
    return doc;
}

TEST(LoadManifest, Refusals)
{
    const model::Json good = testing::manifest_for(testing::standard_files());
    model::Json text_schema = good;
    text_schema["schema"] = "1";
    model::Json other_version = good;
    other_version["version"] = "2.0";
    model::Json no_runtime = good;
    no_runtime["files"].erase(RUNTIME_FILE);
    model::Json later_format = good;
    later_format["execution_format"] = "native-v2";  // another word: the script layout's names are required
    // Two listed names that differ only in case clash, as "App/Run" and "app/run" do. The ban on
    // the manifest listing itself compares exactly, so "Program-Files.json" passes. Digests need
    // 64 lower-case hex digits: 63 digits or capitals are refused. Sizes must be whole and not
    // negative, so -1 and 1.5 both fail.
    const struct {
        const char* name;
        model::Json doc;
        std::string message;
    } CASES[] = {
        {"good", good, "ok"},
        {"schema_as_text", text_schema, manifest_foreign()},
        {"other_version", other_version, manifest_foreign()},
        {"core_file_missing", no_runtime, MANIFEST_INCOMPLETE},
        {"later_format", later_format, MANIFEST_INCOMPLETE},
        {"case_duplicate", with_file(with_file(good, "App/Run", GOOD_ENTRY), "app/run", GOOD_ENTRY), MANIFEST_BAD_PATH},
        {"lists_itself", with_file(good, "program-files.json", GOOD_ENTRY), MANIFEST_BAD_PATH},
        {"record_name_in_other_case", with_file(good, "Program-Files.json", GOOD_ENTRY), "ok"},
        {"doubled_slash", with_file(good, "app//x.so", GOOD_ENTRY), MANIFEST_BAD_PATH},
        {"part_ends_in_blank", with_file(good, "dir /x", GOOD_ENTRY), MANIFEST_BAD_PATH},
        {"upper_case_digest", with_file(good, "x", {{"sha256", std::string(64, 'A')}, {"size", 1}}), MANIFEST_BAD_ENTRY},
        {"short_digest", with_file(good, "x", {{"sha256", std::string(63, 'a')}, {"size", 1}}), MANIFEST_BAD_ENTRY},
        {"negative_size", with_file(good, "x", {{"sha256", std::string(64, 'a')}, {"size", -1}}), MANIFEST_BAD_ENTRY},
        {"real_size", with_file(good, "x", {{"sha256", std::string(64, 'a')}, {"size", 1.5}}), MANIFEST_BAD_ENTRY},
        {"no_size", with_file(good, "x", {{"sha256", std::string(64, 'a')}}), MANIFEST_BAD_ENTRY},
        {"entry_not_object", with_file(good, "x", "abc"), MANIFEST_BAD_ENTRY},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(manifest_error(c.doc), c.message);
    }
}

TEST(LoadManifest, ByteOrderMarkIsNotJson)
{
    testing::TempDir tmp;
    // The text after the three mark bytes is a good manifest, so the mark alone causes the
    // refusal.
    testing::write_text(tmp / MANIFEST, "\xEF\xBB\xBF" + model::json_dumps(testing::manifest_for(testing::standard_files())));
    EXPECT_THROW(load_manifest(tmp.path()), UserError);
}

TEST(LoadInstallation, AcceptsWhatTheInstallWrote)
{
    testing::TempDir tmp;
    const model::Json state = testing::install_fake(tmp / "root");
    // The detour through app/.. must come out as the plain root, which the next line compares.
    const Installation installation = load_installation(tmp / "root" / "app" / "..");
    EXPECT_EQ(installation.root, tmp / "root");
    EXPECT_EQ(installation.state, state);
    EXPECT_TRUE(installation.doc["files"].contains(WORKER_FILE));
}

TEST(LoadInstallation, Refusals)
{
    testing::TempDir tmp;
    const fs::path root = tmp / "root";
    const model::Json state = testing::install_fake(root);
    // Tries one changed record and then writes the good one back, so the calls below do not depend
    // on their order. previous is passed on to load_installation and lets a record of another
    // version through.
    const auto refusal = [&](const std::function<void(model::Json&)>& change, bool previous = false) {
        model::Json changed = state;
        change(changed);
        atomic_json(root / STATE, changed);
        const std::string message = user_error_of([&] { load_installation(root, previous); });
        atomic_json(root / STATE, state);
        return message;
    };
    EXPECT_EQ(refusal([](model::Json& s) { s["product"] = "Other"; }), RECORD_MISMATCH);
    EXPECT_EQ(refusal([](model::Json& s) { s["version"] = "2.0"; }), RECORD_MISMATCH);
    // An earlier version passes the record check when allowed, then needs a manifest of that version.
    EXPECT_EQ(refusal([](model::Json& s) { s["version"] = "2.0"; }, true), manifest_foreign());
    // A token is 32 characters long; one fewer is refused, and the next line shows that 32
    // capitals are refused too.
    EXPECT_EQ(refusal([](model::Json& s) { s["token"] = std::string(31, 'a'); }), RECORD_MISMATCH);
    EXPECT_EQ(refusal([](model::Json& s) { s["token"] = std::string(32, 'A'); }), RECORD_MISMATCH);
    EXPECT_EQ(refusal([](model::Json& s) { s["root"] = "/elsewhere"; }), RECORD_MISMATCH);
    // A trailing slash in the recorded root is tolerated, so the comparison cannot be one of raw
    // text.
    EXPECT_EQ(refusal([](model::Json& s) { s["root"] = s["root"].get<std::string>() + "/"; }), "ok");

    // One changed byte of the manifest, still a valid manifest: the recorded digest no longer holds.
    const std::string manifest = platform::read_file(root / MANIFEST);
    testing::write_text(root / MANIFEST, manifest + " ");
    EXPECT_EQ(user_error_of([&] { load_installation(root); }), manifest_changed());
    // The copy made next must carry a matching manifest, or it could be refused for its digest
    // instead of its root.
    testing::write_text(root / MANIFEST, manifest);

    // Copied elsewhere with its records: the record names the old folder.
    fs::copy(root, tmp / "copy", fs::copy_options::recursive);
    EXPECT_EQ(user_error_of([&] { load_installation(tmp / "copy"); }), RECORD_MISMATCH);

    // Unlike the app/.. detour, a link that leads to the genuine root is refused, even though the
    // record names the folder behind it.
    fs::create_directory_symlink(root, tmp / "link");
    EXPECT_EQ(user_error_of([&] { load_installation(tmp / "link"); }), INSTALL_ROOT_INVALID);
    EXPECT_EQ(user_error_of([&] { load_installation("/"); }), INSTALL_ROOT_INVALID);
    {
        // Makes the installation folder the user's home for this block; the same root was accepted
        // before, so HOME alone changes the outcome.
        testing::ScopedEnv home("HOME", root.c_str());
        EXPECT_EQ(user_error_of([&] { load_installation(root); }), INSTALL_ROOT_INVALID);
    }
    EXPECT_THROW(load_installation(tmp / "nothing"), MissingFile);

    // The installed state record replaced by a FIFO: refused at once, as the uninstall reads it first.
    fs::remove(root / STATE);
    ASSERT_EQ(::mkfifo((root / STATE).c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer appears. Running the call on
    // another thread lets the test give up after 20 seconds instead of hanging.
    auto refused = std::async(std::launch::async, [&] { return user_error_of([&] { load_installation(root); }); });
    if (refused.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        const int writer = ::open((root / STATE).c_str(), O_WRONLY | O_NONBLOCK);  // lets the waiting open go
        // Waits while the writer is still open, so the blocked reader can finish. Leaving without
        // this would hang anyway, because the destructor of a future from std::async waits for its
        // task.
        refused.wait();
        ::close(writer);
        FAIL() << "the uninstall's record read waited on a FIFO";
    }
    EXPECT_EQ(refused.get(), "记录不是普通文件：" + (root / STATE).string());
}

TEST(IsBootstrap, Names)
{
    // Names below uninstaller/ count at any depth, as "uninstaller/a/b/c.so" shows, while runtime/
    // counts for files directly inside it.
    for (const char* name : {"Uninstall", "Uninstall.cmd", "uninstaller/KorvexUninstallWorker", "uninstaller/a/b/c.so",
                             "runtime/libcore.so", "app/uninstall.py"})
        EXPECT_TRUE(is_bootstrap(name)) << name;
    // Near misses: a runtime file one folder deeper, a capital R, and "runtimes", which merely
    // begins with the same letters. A match that ignored case or the slash would let some of these
    // through.
    for (const char* name : {"runtime/plugins/libimage.so", "Runtime/libcore.so", "runtimes/libcore.so",
                             "app/KorvexRuntime", "Uninstall.exe", "Korvex"})
        EXPECT_FALSE(is_bootstrap(name)) << name;
}

}  // namespace
}  // namespace korvex::setup
