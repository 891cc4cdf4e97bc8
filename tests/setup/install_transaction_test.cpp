/*
 * Drives install_files over real folders and checks the message a run ends with, the bytes left in
 * the target and the backups it made. The install tests start from an InstallCase, whose package
 * is written at once while the target stays absent until a test fills it or an install creates it.
 * Failures come in through the copy and replace functions of InstallOperations, the progress
 * callback, a running program, held locks or a full file system. Snapshots taken before the call
 * show whether a refused or rolled-back run left the target as it was. The last tests call the
 * target check and the conflict and retired-file checks directly.
 */
#include "app/setup/install_transaction.h"

#include "app/model/ids.h"
#include "app/setup/cache_management.h"
#include "app/setup/install_files.h"
#include "app/setup/install_lock.h"
#include "app/setup/install_state.h"
#include "app/setup/process_checks.h"
#include "platform/child_process.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/locks.h"
#include "platform/paths.h"
#include "tests/setup/install_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <tuple>

namespace korvex::setup {
namespace {
namespace fs = std::filesystem;
using model::Json;
using testing::InstallFiles;
using testing::user_error_of;

// One user, one unpacked package and a target beside it.
struct InstallCase {
    explicit InstallCase(const InstallFiles& files = testing::package_files(), Json doc = nullptr)
    {
        // The members declared below are initialised before this body runs, so the package path is
        // ready. The target is not created, which lets a test begin with a fresh install.
        testing::write_package(package, files, std::move(doc));
    }
    std::vector<fs::path> backups() const
    {
        // Folders come in no defined order, so an index into the result means something only while
        // there is one backup. The check below is needed because directory_iterator throws on a
        // missing folder, and a missing parent simply means no backups.
        std::vector<fs::path> folders;
        if (fs::exists(backup_parent()))
            for (const auto& entry : fs::directory_iterator(backup_parent()))
                folders.push_back(entry.path());
        return folders;
    }
    // Declared first because the two paths below are built from user.dir; members are initialised
    // in declaration order.
    testing::IsolatedUser user;
    fs::path package = user.dir / "package";
    fs::path target = user.dir / "Korvex";
};

// The files an older release installed: one the new release drops, one it changes.
InstallFiles older_files()
{
    InstallFiles files = testing::package_files();
    files.emplace_back("runtime/libold.so", "retired library");
    // Index 3 has to be app/assets/logo.png in the order package_files returns, since tests read
    // "older logo" back from that path. An entry added before it would move the change to another
    // file.
    files[3].second = "older logo";
    return files;
}

TEST(InstallFiles, FreshInstallReportsProgressAndWritesTheRecord)
{
    InstallCase c;
    std::vector<std::tuple<int, int, std::string>> reports;
    // The blanks around the typed path have to be trimmed, or the returned root would not equal
    // c.target.
    const fs::path root = install_files(c.package, "  " + c.target.string() + "  ",
                                        [&](int done, int total, const std::string& text) {
                                            reports.emplace_back(done, total, text);
                                        });
    EXPECT_EQ(root, c.target);
    // Eight files: verification 0, install 9 and 16 (the last), done 24.
    const std::vector<std::tuple<int, int, std::string>> expected = {
        {0, 24, "核对安装文件：1 / 8"}, {9, 24, "安装程序文件：1 / 8"}, {16, 24, "安装程序文件：8 / 8"},
        {24, 24, INSTALL_DONE}};
    // The whole list is compared, so an extra report fails too. The total is three steps a file, 3
    // * 8 = 24; the first install report is 8 + 1 = 9 and the last 8 + 8 = 16. Nothing may be
    // reported for files 2 to 7.
    EXPECT_EQ(reports, expected);
    auto installed = testing::snapshot(c.target);
    auto package = testing::snapshot(c.package);
    // The record exists only in the installed folder, so it is taken out before the comparison.
    // The manifest stays in and has to match the package's copy.
    installed.erase(STATE);
    EXPECT_EQ(installed, package);  // bytes and permission bits, launcher still executable
    const Json state = read_json_object(c.target / STATE);
    EXPECT_EQ(state.at("root"), c.target.string());
    EXPECT_EQ(state.at("shortcuts"), Json::array());
    EXPECT_EQ(state.at("last_backup"), "");
    EXPECT_TRUE(valid_token(state.at("token")));
    EXPECT_NO_THROW(load_installation(c.target));
    EXPECT_TRUE(c.backups().empty());
}

TEST(InstallFiles, RepairRewritesOnlyWhatDiffersAndKeepsTheShortcuts)
{
    InstallCase c;
    install_files(c.package, c.target.string());
    Json state = read_json_object(c.target / STATE);
    // A fresh install writes an empty list, so this entry is put into the record by hand. Finding
    // it again after the repair shows it was carried over from the previous record.
    const Json shortcuts = Json::array({{{"path", "/x/澜绘通-外观专利申请助手.desktop"}, {"sha256", std::string(64, 'a')}}});
    state["shortcuts"] = shortcuts;
    atomic_json(c.target / STATE, state);
    testing::write_text(c.target / "app/assets/logo.png", "damaged");
    // Replacing a file by rename gives its path a new inode. An unchanged inode number therefore
    // shows the intact library was left alone, which a comparison of bytes could not tell.
    struct stat untouched_before {};
    ::stat((c.target / "runtime/libcore.so").c_str(), &untouched_before);

    install_files(c.package, c.target.string());
    const Json repaired = read_json_object(c.target / STATE);
    EXPECT_EQ(repaired.at("shortcuts"), shortcuts);
    // Each install writes a token of its own, even a repair from the same package.
    EXPECT_NE(repaired.at("token"), state.at("token"));
    EXPECT_EQ(platform::read_file(c.target / "app/assets/logo.png"), "logo");
    struct stat untouched_after {};
    ::stat((c.target / "runtime/libcore.so").c_str(), &untouched_after);
    EXPECT_EQ(untouched_after.st_ino, untouched_before.st_ino);

    // The backup holds exactly what was replaced, verified, and the record names it.
    ASSERT_EQ(c.backups().size(), 1u);
    const fs::path backup = c.backups()[0];
    EXPECT_EQ(repaired.at("last_backup"), backup.string());
    const Json record = read_json_object(backup / BACKUP_RECORD);
    // The manifest is saved although the same package brings the same bytes, so it and the record
    // belong to the backup whether or not they differ. The intact files are absent. The arrays are
    // compared in order.
    EXPECT_EQ(record.at("files"), Json::array({"app/assets/logo.png", MANIFEST, STATE}));
    EXPECT_EQ(record.at("retired_files"), Json::array());
    EXPECT_EQ(platform::read_file(backup / "app/assets/logo.png"), "damaged");
}

TEST(InstallFiles, UpgradeRetiresDroppedFilesAndKeepsTheLastBackups)
{
    InstallCase c;
    testing::install_fake(c.target, older_files());
    install_files(c.package, c.target.string());
    EXPECT_FALSE(fs::exists(c.target / "runtime/libold.so"));
    EXPECT_EQ(platform::read_file(c.target / "app/assets/logo.png"), "logo");
    const fs::path backup = c.backups().at(0);
    const Json record = read_json_object(backup / BACKUP_RECORD);
    // A dropped file appears in both lists: here among the files that were saved, and below among
    // those the new package no longer has.
    EXPECT_EQ(record.at("files"), Json::array({"app/assets/logo.png", MANIFEST, STATE, "runtime/libold.so"}));
    EXPECT_EQ(record.at("retired_files"), Json::array({"runtime/libold.so"}));
    EXPECT_EQ(platform::read_file(backup / "runtime/libold.so"), "retired library");

    // Every later install makes one more backup; only the newest few of this root stay, whole.
    testing::write_text(backup / "note.txt", "the user's own");
    // With n for BACKUPS_KEPT, the loop adds n + 1 backups to the first one. The n newest stay,
    // the second goes entirely and the first loses all but the note, which leaves n + 1 folders.
    // If n were 3, five would be made and four would be left.
    for (int i = 0; i < BACKUPS_KEPT + 1; ++i)
        install_files(c.package, c.target.string());
    EXPECT_EQ(c.backups().size(), std::size_t(BACKUPS_KEPT) + 1);  // the oldest kept for the user's note
    EXPECT_EQ(std::distance(fs::directory_iterator(backup), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::exists(backup / "note.txt"));
    for (const fs::path& folder : c.backups())
        if (folder != backup) {
            EXPECT_TRUE(fs::exists(folder / BACKUP_RECORD));
            EXPECT_TRUE(fs::exists(folder / MANIFEST));
        }
}

TEST(InstallFiles, RefusalsChangeNothing)
{
    InstallFiles unlisted_launcher = testing::package_files();
    // The first entry has to be the launcher, as the expected message names Korvex. The file
    // itself stays in the package; just the manifest written from this list lacks it.
    unlisted_launcher.erase(unlisted_launcher.begin());
    const struct {
        const char* label;
        std::function<void(InstallCase&)> prepare;
        std::string message;
    } CASES[] = {
        {"damaged package file",
         [](InstallCase& c) { testing::write_text(c.package / "runtime/libcore.so", "core librarX"); },
         std::string(PACKAGE_DAMAGED) + "runtime/libcore.so"},
        {"launcher not listed",
         [&](InstallCase& c) { atomic_json(c.package / MANIFEST, testing::manifest_for(unlisted_launcher)); },
         std::string(PACKAGE_DAMAGED) + "Korvex"},
        {"unregistered program",
         [](InstallCase& c) {
             // This target has no install record at all, yet unregistered code in a program folder
             // is enough to refuse it. The upper-case extension has to be recognised too.
             fs::create_directories(c.target / "app");
             testing::write_text(c.target / "app/TOOL.EXE", "x");
         },
         std::string(UNREGISTERED_PROGRAM) + "app/TOOL.EXE"},
        {"changed retired file",
         [](InstallCase& c) {
             // The new package drops libold.so, so an upgrade would delete it. Its bytes no longer
             // match what was installed, and the install refuses instead of deleting an edited
             // file.
             testing::install_fake(c.target, older_files());
             testing::write_text(c.target / "runtime/libold.so", "edited");
         },
         std::string(RETIRED_CHANGED) + "runtime/libold.so"},
        {"folder in a file's place",
         [](InstallCase& c) { fs::create_directories(c.target / "app/assets/logo.png"); },
         std::string(PLACE_IS_FOLDER) + "app/assets/logo.png"},
    };
    for (const auto& test : CASES) {
        SCOPED_TRACE(test.label);
        InstallCase c;
        test.prepare(c);
        // Taken after prepare, so the state that provokes the refusal is itself the baseline.
        const auto before = testing::snapshot(c.target);
        const bool existed = fs::exists(c.target);
        // The full text is compared, so a case that is refused for some other reason fails as
        // well.
        EXPECT_EQ(user_error_of([&] { install_files(c.package, c.target.string()); }), test.message);
        EXPECT_EQ(testing::snapshot(c.target), before);
        EXPECT_EQ(fs::exists(c.target), existed);  // a refused package does not even create the folder
        EXPECT_TRUE(c.backups().empty());
    }
}

// A copy of a harmless program running from the target, as a started program would.
struct RunningImage {
    explicit RunningImage(const fs::path& image)
    {
        // The copy has to exist before it can be started, which is why process is an optional
        // filled in this body and not a member built ahead of it.
        fs::create_directories(image.parent_path());
        fs::copy_file("/bin/sleep", image, fs::copy_options::overwrite_existing);
        process.emplace(std::vector<std::string>{image.string(), "30"}, null.get());
        // Until the child has executed the copy, its exe link names another image and a check made
        // that early would miss it. The wait ends once the link matches, or after 200 * 10 ms = 2
        // seconds.
        for (int i = 0; i < 200 && fs::read_symlink("/proc/" + std::to_string(process->pid()) + "/exe") != image; ++i)
            usleep(10'000);
    }
    // Declared before process, so it is open when the program starts and, as members are destroyed
    // in reverse order, closed after the process object is gone.
    platform::Descriptor null{::open("/dev/null", O_WRONLY | O_CLOEXEC)};
    std::optional<platform::ChildProcess> process;
};

TEST(InstallFiles, RunningCopiesAndHeldLocksStopIt)
{
    InstallCase c;
    testing::install_fake(c.target, older_files());
    {
        // Not a listed file: found by its place alone.
        const RunningImage running(c.target / "app" / "helper");
        // The helper is also an executable that no manifest lists. The expected COPY_RUNNING shows
        // that a running copy is reported ahead of an unregistered program.
        const auto before = testing::snapshot(c.target);
        EXPECT_EQ(user_error_of([&] { install_files(c.package, c.target.string()); }), COPY_RUNNING);
        EXPECT_EQ(testing::snapshot(c.target), before);
    }
    // Left in place, the helper would count as an unregistered program, and the last install of
    // this test could not succeed.
    fs::remove(c.target / "app" / "helper");
    const auto before = testing::snapshot(c.target);
    {
        // This lock and the mutex below are held by the test's own process, so both have to
        // conflict between two holders within one process.
        const InstallLock program = use_lock(c.target);  // a running program holds the root's lock shared
        EXPECT_EQ(user_error_of([&] { install_files(c.package, c.target.string()); }), LOCK_IN_USE);
    }
    {
        const auto other_setup = platform::try_acquire_named_mutex(SETUP_MUTEX);
        EXPECT_EQ(user_error_of([&] { install_files(c.package, c.target.string()); }), SETUP_BUSY);
    }
    EXPECT_EQ(testing::snapshot(c.target), before);
    EXPECT_TRUE(c.backups().empty());
    // The holders above were released at the end of their blocks. Success here also shows that the
    // refused attempts kept no lock of their own.
    EXPECT_NO_THROW(install_files(c.package, c.target.string()));
}

// Every copy, every rename and the progress report failing in turn: each run ends as the folder was, byte for
// byte, until no step is left to fail.
TEST(InstallFiles, AFailureAtAnyStepRollsBackExactly)
{
    const struct {
        const char* label;
        // The counter is shared by reference between the loop and the wrapped function, so it has
        // to outlive the returned operations. Everything else the wrappers use is captured by
        // value.
        std::function<InstallOperations(int fail_at, int& calls, const fs::path& target)> operations;
    } INJECTIONS[] = {
        {"copy fails",
         [](int fail_at, int& calls, const fs::path&) {
             InstallOperations ops = default_operations();
             // The original is taken out first, because the new function calls it; calling
             // ops.copy from inside would lead back to the wrapper.
             const auto copy = ops.copy;
             ops.copy = [=, &calls](const fs::path& from, const fs::path& to) {
                 if (++calls == fail_at)
                     throw OsError("复制文件", to, ENOSPC);
                 copy(from, to);
             };
             return ops;
         }},
        {"copy differs",
         [](int fail_at, int& calls, const fs::path&) {
             InstallOperations ops = default_operations();
             const auto copy = ops.copy;
             ops.copy = [=, &calls](const fs::path& from, const fs::path& to) {
                 copy(from, to);
                 // The copy itself reports success here. Only a comparison of the written file
                 // with its expected content can notice the damage.
                 if (++calls == fail_at)
                     testing::write_text(to, "bit rot");
             };
             return ops;
         }},
        {"rename fails",
         [](int fail_at, int& calls, const fs::path&) {
             InstallOperations ops = default_operations();
             const auto replace = ops.replace;
             ops.replace = [=, &calls](const fs::path& from, const fs::path& to) {
                 // The failure comes before the rename, so this file is still the old one while
                 // earlier ones are already new. With fail_at 2 the logo has been replaced and the
                 // retired library deleted when the manifest's rename fails.
                 if (++calls == fail_at)
                     throw OsError("替换文件", to, EBUSY);
                 replace(from, to);
             };
             return ops;
         }},
        {"retired file edited meanwhile",
         [](int fail_at, int& calls, const fs::path& target) {
             InstallOperations ops = default_operations();
             const auto replace = ops.replace;
             ops.replace = [=, &calls](const fs::path& from, const fs::path& to) {
                 replace(from, to);
                 // The edit comes after a rename, when the first check of the retired file has
                 // passed and the backup is made. Noticing it takes another look at the file
                 // before it is deleted.
                 if (++calls == fail_at)
                     testing::write_text(target / "runtime/libold.so", "edited");
             };
             return ops;
         }},
    };
    for (const auto& injection : INJECTIONS) {
        bool finished = false;
        int rolled_back = 0;
        // The failing call moves one step further in each round, with a new user, package and
        // target. Once fail_at exceeds the number of calls nothing fails, the install completes
        // and the loop ends. The limit of 40 keeps an install that fails each time from looping
        // on; finished then stays false.
        for (int fail_at = 1; !finished && fail_at < 40; ++fail_at) {
            SCOPED_TRACE(std::string(injection.label) + " at call " + std::to_string(fail_at));
            InstallCase c;
            testing::install_fake(c.target, older_files());
            // No manifest lists this file and it is no program, so it does not stop the upgrade,
            // and a rollback has to leave it alone.
            testing::write_text(c.target / "app/assets/extra.txt", "the user's own file");
            const auto before = testing::snapshot(c.target);
            int calls = 0;
            const InstallOperations ops = injection.operations(fail_at, calls, c.target);
            // Just UserError is caught, so the OsError thrown by the wrappers has to leave
            // install_files as one. Any other exception fails the test.
            try {
                install_files(c.package, c.target.string(), NO_PROGRESS, ops);
                finished = true;
            } catch (const UserError& error) {
                EXPECT_EQ(testing::snapshot(c.target), before);
                // A run may fail before anything in the target was changed, so the rollback prefix
                // is counted and not demanded each time. At least one run of each kind has to
                // carry it.
                rolled_back += std::string(error.what()).starts_with(ROLLED_BACK) ? 1 : 0;
                for (const auto& entry : fs::recursive_directory_iterator(c.target))
                    EXPECT_FALSE(entry.path().filename().string().starts_with(".korvex-copy-")) << entry.path();
            }
        }
        EXPECT_TRUE(finished) << injection.label;
        EXPECT_GT(rolled_back, 0) << injection.label;
    }

    // The progress report of the last file fails on a fresh install: every created file goes again.
    InstallCase c;
    const std::string message = user_error_of([&] {
        install_files(c.package, c.target.string(), [](int done, int total, const std::string&) {
            // With eight files the total is 24 and 2 * 24 / 3 = 16, the report for the last
            // installed file. All the program files are in place by then.
            if (done == 2 * total / 3)
                throw UserError("进度中断。");
        });
    });
    EXPECT_EQ(message, std::string(ROLLED_BACK) + "进度中断。");
    EXPECT_TRUE(testing::snapshot(c.target).empty());
    for (const char* folder : {"app", "runtime", "uninstaller"})  // the folders made for new files go with them
        EXPECT_FALSE(fs::exists(c.target / folder)) << folder;
}

TEST(InstallFiles, ARollbackThatCannotUndoEverythingSaysWhatIsLeft)
{
    InstallCase c;
    testing::install_fake(c.target, older_files());
    fs::remove(c.target / "uninstaller/lib/libhelper.so");  // the install creates it again
    InstallOperations ops = default_operations();
    int calls = 0;
    // The init-capture copies the original function before the assignment replaces it. Using
    // ops.replace inside, through the reference, would call this lambda again without end.
    ops.replace = [&, replace = ops.replace](const fs::path& from, const fs::path& to) {
        if (++calls == 3) {  // the manifest, after the logo and the helper
            fs::remove(c.target / "uninstaller/lib/libhelper.so");
            // A folder with something in it cannot be deleted by a plain remove, nor replaced by
            // renaming a file over it. Undoing the newly created helper therefore fails, and the
            // message has to name it beside the backup folder.
            fs::create_directories(c.target / "uninstaller/lib/libhelper.so/in-the-way");
            throw OsError("替换文件", to, EBUSY);
        }
        replace(from, to);
    };
    const std::string message = user_error_of([&] { install_files(c.package, c.target.string(), NO_PROGRESS, ops); });
    ASSERT_EQ(c.backups().size(), 1u);
    EXPECT_EQ(message, PARTLY_RESTORED + c.backups()[0].string() + "：uninstaller/lib/libhelper.so");
    EXPECT_EQ(platform::read_file(c.target / "app/assets/logo.png"), "older logo");  // the rest came back
    EXPECT_EQ(platform::read_file(c.target / "runtime/libold.so"), "retired library");
}

TEST(InstallFiles, ARestoreThatMissesOneFileStillRestoresTheRest)
{
    InstallCase c;
    testing::install_fake(c.target, older_files());
    InstallOperations ops = default_operations();
    int calls = 0;
    ops.replace = [&, replace = ops.replace](const fs::path& from, const fs::path& to) {
        if (++calls == 2) {  // the manifest, after the logo; the retired library is deleted by now
            // The backup is complete before the first rename, so its logo can be taken away here.
            // The target already has the new logo, and the old one cannot come back.
            fs::remove(c.backups().at(0) / "app/assets/logo.png");
            throw OsError("替换文件", to, EBUSY);
        }
        replace(from, to);
    };
    const std::string message = user_error_of([&] { install_files(c.package, c.target.string(), NO_PROGRESS, ops); });
    ASSERT_EQ(c.backups().size(), 1u);
    EXPECT_EQ(message, PARTLY_RESTORED + c.backups()[0].string() + "：app/assets/logo.png");
    EXPECT_EQ(platform::read_file(c.target / "runtime/libold.so"), "retired library");  // restored after the miss
    EXPECT_NO_THROW(load_installation(c.target));  // and so were the record and the manifest
}

TEST(InstallFiles, APreviousRecordOfAnotherFormCountsAsNone)
{
    // The five texts are a product of the wrong type in three forms, JSON that is no object, and
    // text that is no JSON. The first also has a shortcuts list, which must not be carried over.
    for (const std::string record : {R"({"product": 5, "shortcuts": [1]})", R"({"product": ["Korvex.Desktop"]})",
                                     R"({"product": null})", "[1, 2]", "{not json"}) {
        SCOPED_TRACE(record);
        InstallCase c;
        fs::create_directories(c.target);
        testing::write_text(c.target / STATE, record);
        ASSERT_NO_THROW(install_files(c.package, c.target.string()));
        EXPECT_EQ(read_json_object(c.target / STATE).at("shortcuts"), Json::array());
    }
}

// A small file system of its own as the target: the program files do not fit.
TEST(InstallFiles, AFullDiskIsRefusedAndLeavesNoFolderBehind)
{
    InstallCase small;
    const fs::path mount_point = small.user.dir / "small";
    fs::create_directories(mount_point);
    // Mounting needs privileges an ordinary user lacks. The skip leaves the test before the guard
    // below exists, so nothing is unmounted that was not mounted.
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a file system here";
    // Locals are destroyed in reverse order, so the file system is detached before small goes.
    // MNT_DETACH works even while something in it is still open.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mount_point};
    InstallFiles files = testing::package_files();
    // 1 << 20 is 1,048,576 bytes against the 262,144 of the mount, so this file alone is four
    // times too large. The package is written outside the mount, where it fits.
    files.emplace_back("app/assets/large.bin", std::string(1 << 20, 'x'));
    const fs::path package = small.user.dir / "large-package";
    testing::write_package(package, files);
    const fs::path target = mount_point / "Korvex";

    const std::string message = user_error_of([&] { install_files(package, target.string()); });
    EXPECT_EQ(message, std::string(ROLLED_BACK) + DISK_FULL);
    EXPECT_TRUE(testing::snapshot(target).empty());
    for (const char* folder : {"app", "runtime", "uninstaller"})
        EXPECT_FALSE(fs::exists(target / folder)) << folder;
}

TEST(ValidateTarget, RefusesWhatIsNoProgramFolder)
{
    testing::IsolatedUser user;
    const fs::path home = user.dir / "home";
    fs::create_directories(home / "Desktop");
    const testing::ScopedEnv home_env("HOME", home.c_str());
    const testing::ScopedEnv variable("KORVEX_TEST_PLACE", user.dir.path().c_str());
    const fs::path package = user.dir / "package";
    fs::create_directories(package);
    fs::create_directories(user.dir / "real");
    // The link leads to an ordinary folder in the same place, so the refusals below are due to the
    // link itself and not to where it leads.
    fs::create_symlink(user.dir / "real", user.dir / "link");
    testing::write_text(user.dir / "file", "x");
    const std::string dir = user.dir.path().string();
    // Directory, slash and filler add up to 239 bytes: a dir of 30 gets 208 letters, 30 + 1 + 208.
    // It must not exceed 238 bytes, as the unsigned subtraction would wrap to a huge length. One
    // more letter makes 240, which is refused.
    const std::string long_239 = dir + "/" + std::string(238 - dir.size(), 'k');
    const struct {
        // The text as a user would type it. Documents is refused although it was not created, and
        // nesting is refused both ways: a target inside the package and one that contains it.
        std::string typed;
        std::string result;  // the folder, or the refusal
    } CASES[] = {
        {" ~/Korvex ", (home / "Korvex").string()},
        {"$KORVEX_TEST_PLACE/a", dir + "/a"},
        {"${KORVEX_TEST_PLACE}/b", dir + "/b"},
        {"%KORVEX_TEST_PLACE%/c", dir + "/c"},
        {dir + "/x/../d", dir + "/d"},
        {"%KORVEX_NOT_SET%/Korvex", TARGET_NOT_ABSOLUTE},
        {"korvex", TARGET_NOT_ABSOLUTE},
        {"/", TARGET_FORBIDDEN},
        {"~", TARGET_FORBIDDEN},
        {"~/Desktop", TARGET_FORBIDDEN},
        {"~/Desktop/Korvex", (home / "Desktop/Korvex").string()},
        {"~/Documents", TARGET_FORBIDDEN},
        {(user.dir / "data").string(), TARGET_FORBIDDEN},  // the per-user data folder itself
        {(user.dir / "data/applications").string(), TARGET_FORBIDDEN},
        {"/opt", TARGET_FORBIDDEN},
        {"/opt/korvex", "/opt/korvex"},
        {"/usr", TARGET_FORBIDDEN},
        {"/usr/local/korvex", TARGET_FORBIDDEN},  // system folders: not even inside (also for root)
        {"/etc/korvex", TARGET_FORBIDDEN},
        {long_239, long_239},
        {long_239 + "k", TARGET_TOO_LONG},
        {package.string(), TARGET_NESTED},
        {(package / "inner").string(), TARGET_NESTED},
        {dir, TARGET_NESTED},
        {dir + "/link/Korvex", TARGET_LINKED},
        {dir + "/link/../Korvex", TARGET_LINKED},  // the system passes through the link before ".."
        {dir + "/file", TARGET_IS_FILE},
        {dir + "/real", dir + "/real"},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.typed);
        std::string result;
        // Folder and refusal end up in the same string, so one comparison catches a wrong
        // acceptance as well as a wrong refusal.
        try {
            result = validate_target(package, c.typed).string();
        } catch (const UserError& error) {
            result = error.what();
        }
        EXPECT_EQ(result, c.result);
    }
}

TEST(ConflictAndRetiredFiles, WhatAnInstallWouldReplaceOrRemove)
{
    InstallCase c;
    const Json doc = load_manifest(c.package);
    EXPECT_EQ(conflict_files(c.package, c.target, doc), std::vector<std::string>{});
    testing::install_fake(c.target, older_files());
    // The retired library is not in this list, which holds what would be replaced. What would be
    // removed comes from retired_native_files.
    EXPECT_EQ(conflict_files(c.package, c.target, doc),
              (std::vector<std::string>{"app/assets/logo.png", MANIFEST, STATE}));
    const auto retired = retired_native_files(c.target, doc);
    ASSERT_EQ(retired.size(), 1u);
    EXPECT_EQ(retired[0].first, "runtime/libold.so");
    // Gone already: still retired (nothing to back up).
    fs::remove(c.target / "runtime/libold.so");
    EXPECT_EQ(retired_native_files(c.target, doc).size(), 1u);

    // Stray files in the program folders: code stops the upgrade, data does not.
    const struct {
        // Upper case must not hide a library, and neither must a version suffix: the extension of
        // libz.so.1 is just ".1". A plain file without an extension passes as long as it cannot be
        // executed.
        const char* name;
        bool refused;
    } STRAYS[] = {{"app/readme.txt", false}, {"app/.zip", false}, {"runtime/lib/x.DLL", true},
                  {"app/mod.py", true},      {"runtime/libz.so.1", true}, {"app/tool", false}};
    for (const auto& stray : STRAYS) {
        SCOPED_TRACE(stray.name);
        fs::create_directories((c.target / stray.name).parent_path());
        testing::write_text(c.target / stray.name, "x");
        const std::string message = user_error_of([&] { retired_native_files(c.target, doc); });
        EXPECT_EQ(message, stray.refused ? UNREGISTERED_PROGRAM + std::string(stray.name) : "ok");
        // Removed again so that each round has just one stray file to judge.
        fs::remove(c.target / stray.name);
    }
    testing::write_text(c.target / "app/tool", "x");
    // The same name and content passed as the last stray above; the execute bit alone turns it
    // into a program.
    fs::permissions(c.target / "app/tool", fs::perms::owner_exec, fs::perm_options::add);
    EXPECT_EQ(user_error_of([&] { retired_native_files(c.target, doc); }), UNREGISTERED_PROGRAM + std::string("app/tool"));
    // The former layout is not checked at all.
    EXPECT_TRUE(retired_native_files(c.target, testing::manifest_for(testing::package_files(), false)).empty());
    // It stayed until here so that the check above had a program to pass over. It goes now so that
    // it cannot be reported in place of the link.
    fs::remove(c.target / "app/tool");

    // The folder behind this link is full of libraries, but the message names the link itself: the
    // search stops there and does not report what lies beyond.
    fs::create_symlink("/usr/lib", c.target / "runtime/linked");
    EXPECT_EQ(user_error_of([&] { retired_native_files(c.target, doc); }), NAME_LINKED + std::string("runtime/linked"));
}

TEST(ConflictAndRetiredFiles, LinkedProgramFolderStopsTheUpgrade)
{
    InstallCase c;
    fs::create_directories(c.user.dir / "elsewhere");
    fs::create_directories(c.target);
    // Here the program folder itself is the link, which has a message of its own, apart from the
    // one for links found inside.
    fs::create_symlink(c.user.dir / "elsewhere", c.target / "app");
    EXPECT_EQ(user_error_of([&] { retired_native_files(c.target, load_manifest(c.package)); }), PROGRAM_FOLDER_LINKED);
}

}  // namespace
}  // namespace korvex::setup
