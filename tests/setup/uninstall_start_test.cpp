/*
 * Tests the start of an uninstall. choose_installed_root picks the installation, and launch enters
 * the setup lock, has stage_worker copy the uninstaller's files into a fresh temporary folder, and
 * starts the copy from there. The staged configuration hands the root, the token and the launching
 * process's id over to the worker. Failures are checked for what they leave behind: no staging
 * folder and no held lock.
 */
#include "app/setup/uninstall_start.h"

#include "app/setup/install_files.h"
#include "app/setup/install_lock.h"
#include "app/setup/install_state.h"
#include "app/setup/uninstall_entry.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "tests/setup/install_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace korvex::setup {
namespace {
namespace fs = std::filesystem;
using testing::user_error_of;

// Folders with the retry prefix are left out, so an empty result speaks only of staged workers.
// The iterator throws if the temporary folder itself does not exist.
std::vector<fs::path> staging_folders()
{
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(uninstall_temp_folder()))
        if (entry.path().filename().string().starts_with(STAGING_PREFIX) &&
            !entry.path().filename().string().starts_with("Orvelline-uninstall-retry-"))
            found.push_back(entry.path());
    return found;
}

TEST(StageWorker, CopiesTheUninstallerFilesAndWritesItsConfiguration)
{
    testing::IsolatedUser user;
    const fs::path root = user.dir / "root";
    const model::Json state = testing::install_fake(root);
    // The owner's execute bit is set on the installed worker because the staged copy is expected
    // to have it below; without it the copy could not be started.
    fs::permissions(root / WORKER_FILE, fs::perms::owner_all);
    const fs::path folder = stage_worker(root);
    EXPECT_EQ(folder.parent_path(), uninstall_temp_folder());
    EXPECT_TRUE(folder.filename().string().starts_with(STAGING_PREFIX));
    EXPECT_EQ(platform::read_file(folder / STAGED_WORKER), "worker");
    EXPECT_EQ(fs::status(folder / STAGED_WORKER).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(platform::read_file(folder / "lib/libhelper.so"), "worker helper");
    EXPECT_FALSE(fs::exists(folder / "Korvex"));  // nothing outside uninstaller/

    const model::Json config = read_json_object(folder / WORKER_CONFIG);
    EXPECT_EQ(config["root"], root.string());
    EXPECT_EQ(config["token"], state["token"]);
    // The id is that of the process doing the staging, here the test itself.
    EXPECT_EQ(config["parent_pid"], int(getpid()));
    std::vector<std::string> listed = config["worker_files"];
    // Checked before the sort below, which would lose the position: the configuration is the last
    // file listed.
    EXPECT_EQ(listed.back(), WORKER_CONFIG);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{STAGED_WORKER, WORKER_CONFIG, "lib/libhelper.so"}));
    // Exactly four keys: root, token, parent_pid and worker_files. A new key in the configuration
    // has to be added to this test as well.
    EXPECT_EQ(std::distance(config.begin(), config.end()), 4);
}

TEST(StageWorker, RefusalsLeaveNoStagingFolder)
{
    testing::IsolatedUser user;
    const fs::path root = user.dir / "root";
    testing::install_fake(root);
    // Changes one uninstaller file after the installation was recorded. The staging must refuse to
    // run it and leave no half-filled folder.
    testing::write_text(root / "uninstaller/lib/libhelper.so", "changed");
    EXPECT_EQ(user_error_of([&] { stage_worker(root); }), "卸载运行文件不完整，请重新安装修复后重试。");
    EXPECT_TRUE(staging_folders().empty());

    testing::InstallFiles files;
    // An installation made of the core files alone has no uninstaller to stage; it is refused with
    // a message of its own, not as an incomplete one.
    for (const char* name : CORE_FILES)
        files.emplace_back(name, name);
    testing::install_fake(user.dir / "script", files, testing::manifest_for(files, false));
    EXPECT_EQ(user_error_of([&] { stage_worker(user.dir / "script"); }), "请通过对应版本的卸载入口卸载。");
    EXPECT_TRUE(staging_folders().empty());
}

TEST(ChooseInstalledRoot, SourceThenEntryThenDefaultFolder)
{
    testing::IsolatedUser user;
    const fs::path source = user.dir / "source";
    const fs::path registered = user.dir / "registered";
    const std::string not_found =
        "未找到已安装的2.1 正式版。若你仅通过Start.cmd使用免安装版，关闭软件后删除解压文件夹即可；请先移出自己保存的项目和图片。";
    fs::create_directories(source);
    // The source folder exists but holds no installation, which is not enough for it to be chosen.
    EXPECT_EQ(user_error_of([&] { choose_installed_root(source); }), not_found);

    // The candidates are set up from the last choice to the first, so each new one must win over
    // those already there: the default folder, then the registered root, then the source.
    testing::install_fake(default_install_root());
    EXPECT_EQ(choose_installed_root(source), default_install_root());
    const model::Json state = testing::install_fake(registered);
    register_uninstall(registered, state, load_manifest(registered));
    EXPECT_EQ(choose_installed_root(source), registered);
    testing::install_fake(source);
    // The result is the cleaned path, without the "app/.." it was given.
    EXPECT_EQ(choose_installed_root(source / "app" / ".."), source);

    // The first that qualifies is final: a damaged record is reported, the others are not tried.
    testing::write_text(source / STATE, "{}");
    EXPECT_EQ(user_error_of([&] { choose_installed_root(source); }), RECORD_MISMATCH);
}

TEST(Launch, AFailureIsShownAndLeavesNothingBehind)
{
    testing::IsolatedUser user;
    std::vector<platform::MessageBoxRequest> boxes;
    const auto previous = platform::set_message_box_sink([&](const auto& r) { boxes.push_back(r); });
    const fs::path root = user.dir / "root";
    testing::install_fake(root);
    {
        // Held for a different root on purpose: the refusal then comes from the one setup mutex,
        // not from the lock of the root being uninstalled. The block's end frees it, so the second
        // launch gets as far as staging.
        const InstallLock other = use_lock(user.dir / "another", true);  // another uninstall runs
        EXPECT_EQ(launch(root), 1);
    }
    // Staged, but the staged copy is no program: it cannot be started.
    EXPECT_EQ(launch(root), 1);
    platform::set_message_box_sink(previous);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].title, START_BOX_TITLE);
    EXPECT_EQ(boxes[0].text, SETUP_BUSY);
    EXPECT_EQ(boxes[0].icon, platform::MessageIcon::Warning);
    // The second message names the staged worker, which shows that this launch failed at starting
    // it and not at an earlier step.
    EXPECT_NE(boxes[1].text.find(STAGED_WORKER), std::string::npos) << boxes[1].text;
    // The second launch did create a folder, so an empty list means that it was removed again
    // after the failed start.
    EXPECT_TRUE(staging_folders().empty());
    EXPECT_NO_THROW(use_lock(root, true));  // released on the way out
}

}  // namespace
}  // namespace korvex::setup
