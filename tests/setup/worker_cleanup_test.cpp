/*
 * Tests how the uninstall worker's temporary folder is removed once the worker has ended.
 * validate_worker_cleanup accepts the folder and the file list from the configuration,
 * cleanup_plan turns them into full paths in an order fit for deleting, and run_cleanup waits for
 * the worker and deletes what the plan names. Since this deletes files, the tests dwell on what
 * must be refused or left in place.
 */
#include "app/setup/worker_cleanup.h"

#include "app/setup/uninstall_start.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/paths.h"
#include "tests/setup/install_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>

namespace korvex::setup {
namespace {
namespace fs = std::filesystem;
using testing::user_error_of;

// Paths are relative to the staging folder, and the list includes config.json itself.
const model::Json GOOD = {{"worker_files", {"KorvexUninstallWorker", "lib/a.so", "config.json"}}};

TEST(ValidateWorkerCleanup, OnlyAStagingFolderWithAWellFormedList)
{
    testing::IsolatedUser user;
    const fs::path temporary = uninstall_temp_folder();
    const fs::path staged = platform::make_temp_folder(STAGING_PREFIX, temporary);
    EXPECT_EQ(validate_worker_cleanup(staged, GOOD), (std::vector<std::string>{"KorvexUninstallWorker", "lib/a.so",
                                                                               "config.json"}));

    const fs::path deeper = staged / "Orvelline-uninstall-x";
    const fs::path other_case = temporary / "orvelline-uninstall-x";
    const fs::path elsewhere = user.dir / "Orvelline-uninstall-elsewhere";
    fs::create_directories(deeper);
    fs::create_directories(other_case);
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, temporary / "Orvelline-uninstall-link");
    // Each folder breaks one condition: not directly in the temporary folder, wrong case in the
    // prefix, a fitting name in another place, and a link that has the right name and place but
    // leads elsewhere.
    for (const fs::path& folder : {deeper, other_case, elsewhere, temporary / "Orvelline-uninstall-link"})
        EXPECT_EQ(user_error_of([&] { validate_worker_cleanup(folder, GOOD); }), NOT_STAGED) << folder;

    // A valid list is an array of strings that holds config.json exactly once. Bad paths get a
    // message naming the path: "../x" would reach outside the folder, and a backslash is refused
    // too.
    const struct {
        const char* name;
        model::Json list;
        std::string message;
    } LISTS[] = {
        {"empty", model::Json::array(), WORKER_FILES_INVALID},
        {"text", "config.json", WORKER_FILES_INVALID},
        {"no_config", {"a"}, WORKER_FILES_INVALID},
        {"config_twice", {"config.json", "config.json"}, WORKER_FILES_INVALID},
        {"number", {"config.json", 3}, WORKER_FILES_INVALID},
        {"object", {"config.json", model::Json::object()}, WORKER_FILES_INVALID},
        {"climbs_out", {"config.json", "../x"}, "文件清单含无效路径：../x"},
        {"backslash", {"config.json", "a\\b"}, "文件清单含无效路径：a\\b"},
    };
    for (const auto& c : LISTS) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(user_error_of([&] { validate_worker_cleanup(staged, {{"worker_files", c.list}}); }), c.message);
    }
    // A configuration without the key is treated like an invalid list, not like an empty one with
    // nothing to delete.
    EXPECT_EQ(user_error_of([&] { validate_worker_cleanup(staged, model::Json::object()); }), WORKER_FILES_INVALID);
}

TEST(CleanupPlan, FoldersDeepestFirst)
{
    // Every parent folder of a listed file appears, the deepest first, since a folder can only be
    // removed once it is empty: "a/b" before "a". The staging folder is not among them; it is kept
    // apart in plan.folder.
    const CleanupPlan plan = cleanup_plan("/t/s", {"config.json", "KorvexUninstallWorker", "a/b/c.dll"});
    EXPECT_EQ(plan.folders, (std::vector<std::string>{"/t/s/a/b", "/t/s/a"}));
    EXPECT_EQ(plan.files[2], "/t/s/a/b/c.dll");
    EXPECT_EQ(plan.folder, "/t/s");
}

TEST(RunCleanup, WaitsForTheWorkerThenRemovesOnlyWhatIsListed)
{
    testing::IsolatedUser user;
    const fs::path staged = platform::make_temp_folder(STAGING_PREFIX, uninstall_temp_folder());
    for (const char* name : {"config.json", "KorvexUninstallWorker", "a/b/c.so"}) {
        fs::create_directories((staged / name).parent_path());
        testing::write_text(staged / name, "x");
    }
    const CleanupPlan plan = cleanup_plan(staged, {"config.json", "KorvexUninstallWorker", "a/b/c.so"});
    const platform::Descriptor null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    platform::ChildProcess worker({"/bin/sleep", "0.3"}, null.get());
    // The watch is opened while the worker is still running, so that run_cleanup has a descriptor
    // on which to wait for its end.
    const std::optional<platform::ProcessWatch> watch = platform::ProcessWatch::open(worker.pid());
    ASSERT_TRUE(watch);

    // Something not on the list keeps the folder (and the listed folder holding it); the listed files go.
    testing::write_text(staged / "a" / "user-note.txt", "mine");
    // The note keeps "a" and with it the staging folder, so the result is false; "a/b" is empty
    // once c.so is gone and is removed all the same.
    EXPECT_FALSE(run_cleanup(plan, watch->fd(), 10, 2, 10));
    EXPECT_FALSE(worker.running());  // it waited for the worker
    EXPECT_TRUE(fs::exists(staged / "a" / "user-note.txt"));
    EXPECT_FALSE(fs::exists(staged / "a" / "b"));
    EXPECT_FALSE(fs::exists(staged / "config.json"));

    fs::remove(staged / "a" / "user-note.txt");
    // The same plan runs again although its files are already gone and the worker has ended:
    // neither counts as a failure, so a cleanup that was held up can be repeated.
    EXPECT_TRUE(run_cleanup(plan, watch->fd(), 10, 2, 10));
    EXPECT_FALSE(fs::exists(staged));
}

}  // namespace
}  // namespace korvex::setup
