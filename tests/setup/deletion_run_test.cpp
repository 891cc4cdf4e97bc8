#include "app/setup/deletion_run.h"

#include "app/setup/guarded_uninstall.h"
#include "app/setup/install_files.h"
#include "app/setup/install_state.h"
#include "app/setup/shortcut_records.h"
#include "app/setup/uninstall_entry.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/setup/cache_test_support.h"
#include "tests/setup/install_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace korvex::setup {
namespace {
namespace fs = std::filesystem;
using testing::user_error_of;

// An installation with its uninstall entry, a recorded desktop shortcut and a project the user saved inside it.
struct Installed {
    testing::IsolatedUser user;
    fs::path root = user.dir / "root";
    fs::path shortcut;
    fs::path user_file = root / "app" / "my-project.orv";
    explicit Installed(const testing::InstallFiles& files = testing::standard_files())
    {
        testing::install_fake(root, files);
        shortcut = platform::desktop_folder() / "澜绘通-外观专利申请助手.desktop";
        testing::write_text(shortcut, "[Desktop Entry]\n");
        const model::Json state = record_shortcuts(root, {{true, shortcut, ""}});
        register_uninstall(root, state, load_manifest(root));
        testing::write_text(user_file, "mine");
    }
    // Every listed file that is still there.
    std::vector<std::string> present(const testing::InstallFiles& files = testing::standard_files()) const
    {
        std::vector<std::string> names;
        for (const auto& [name, content] : files)
            if (fs::exists(root / name))
                names.push_back(name);
        return names;
    }
};

// Deletes through `unlink`, except that `fail` raises for the name it returns true for.
DeletionSteps failing_on(std::function<bool(const fs::path&)> fail)
{
    DeletionSteps steps = default_deletion_steps();
    steps.remove_file = [fail, remove = steps.remove_file](const fs::path& path) {
        if (fail(path))
            throw OsError("删除文件", path, EBUSY);
        remove(path);
    };
    return steps;
}

TEST(DeletionRun, RemovesWhatIsListedAndKeepsTheUsersFiles)
{
    Installed installed;
    const DeletionResult result = run_deletion(installed.root);
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(result.removed, 10);  // eight listed files and the two records
    EXPECT_TRUE(installed.present().empty());
    EXPECT_FALSE(fs::exists(installed.root / MANIFEST));
    EXPECT_FALSE(fs::exists(installed.root / STATE));
    EXPECT_FALSE(fs::exists(installed.root / "runtime"));  // emptied folders go
    EXPECT_FALSE(fs::exists(installed.shortcut));
    EXPECT_FALSE(fs::exists(uninstall_entry_path()));
    EXPECT_TRUE(fs::exists(installed.user_file));
    EXPECT_EQ(result.remaining_folder, installed.root);
    EXPECT_EQ(result.other_files, std::vector<std::string>{"app/my-project.orv"});
    EXPECT_EQ(result.cache_kept, "");
    EXPECT_EQ(to_json(result)["remaining_folder"], installed.root.string());
    EXPECT_EQ(to_json(result).size(), 5u);  // the log keeps its fields

    fs::remove(installed.user_file);
    testing::install_fake(installed.root);
    const DeletionResult clean = run_deletion(installed.root);
    EXPECT_FALSE(clean.remaining_folder);
    EXPECT_FALSE(fs::exists(installed.root));
    EXPECT_EQ(to_json(clean)["remaining_folder"], nullptr);
}

TEST(DeletionRun, ChangedAndMissingFilesStay)
{
    Installed installed;
    testing::write_text(installed.root / "app/assets/logo.png", "edited by the user");
    fs::remove(installed.root / "runtime/plugins/libimage.so");
    const DeletionResult result = run_deletion(installed.root);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.preserved_changed_files, std::vector<std::string>{"app/assets/logo.png"});
    EXPECT_EQ(installed.present(), std::vector<std::string>{"app/assets/logo.png"});
    EXPECT_EQ(result.removed, 8);  // six listed files and the two records
}

TEST(DeletionRun, StageReports)
{
    testing::InstallFiles files = {{"Uninstall", "u"}, {"uninstaller/KorvexUninstallWorker", "w"}};
    for (int i = 0; i < 8; ++i)
        files.emplace_back(i == 0 ? std::string(RUNTIME_FILE) : "app/f" + std::to_string(i), "x" + std::to_string(i));
    Installed installed(files);
    std::vector<std::pair<int, std::string>> reports;
    run_deletion(installed.root, default_deletion_steps(),
                 [&](int n, int total, const std::string& text) {
                     EXPECT_EQ(total, 1000);
                     reports.emplace_back(n, text);
                 });
    std::vector<int> removal;
    std::vector<std::string> stages;
    for (const auto& [n, text] : reports) {
        if (text.starts_with("移除软件文件："))
            removal.push_back(n);
        if (text.find("：") == std::string::npos)
            stages.push_back(std::to_string(n) + " " + text);
    }
    // 250 + 580 * i / 8 with halves to even: 72.5 -> 72, 507.5 -> 508
    EXPECT_EQ(removal, (std::vector<int>{250, 322, 395, 468, 540, 612, 685, 758}));
    EXPECT_EQ(stages, (std::vector<std::string>{"0 核对安装记录", "200 检查文件占用", "830 清理运行临时文件",
                                                 "850 移除快捷方式与卸载记录", "900 移除程序运行库",
                                                 "970 核对卸载结果", "1000 卸载完成"}));
    // Preflight over 10 files and 2 records: its first report is 200, then 200 + 50 * i / 12.
    const auto first_check = std::find_if(reports.begin(), reports.end(),
                                          [](const auto& r) { return r.second.starts_with("检查文件占用："); });
    ASSERT_NE(first_check, reports.end());
    EXPECT_EQ(first_check->second, "检查文件占用：1 / 12");
    EXPECT_EQ(std::next(first_check)->first, 204);
}

// The model cache as the program leaves it in the install folder after some work: the marker, the lock file,
// two entries and a store that was cut short, with the location saved in settings of the test's own.
struct CachedWork {
    Installed installed;
    std::shared_ptr<TestStore> settings = std::make_shared<TestStore>(installed.user.dir / "settings.ini");
    CacheManager cache{settings, installed.root, installed.user.dir / "user-data"};
    fs::path folder;
    DeletionSteps steps = default_deletion_steps();
    CachedWork()
    {
        fs::remove(installed.user_file);
        {
            const CacheManager::Access access = cache.access();
            const CacheLock models(access.folder);
            make_entry(access.folder, 'a');
            make_entry(access.folder, 'b');
            const fs::path pending = access.folder / (".pending-" + std::string(32, 'c'));
            fs::create_directories(pending);
            testing::write_text(pending / "mesh.npz", "cut short");
            folder = access.folder.parent_path();
        }
        steps.remove_cache = [this](const fs::path& root) {
            return CacheManager(settings, root, installed.user.dir / "user-data").remove_install_cache();
        };
    }
    std::string saved() const
    {
        settings->sync();
        return settings->value("location");
    }
};

TEST(DeletionRun, TheProgramsCacheGoesWithTheInstallFolder)
{
    CachedWork work;
    ASSERT_EQ(work.saved(), work.folder.string());
    const DeletionResult result = run_deletion(work.installed.root, work.steps);
    EXPECT_TRUE(result.ok);
    EXPECT_FALSE(fs::exists(work.installed.root));
    EXPECT_FALSE(result.remaining_folder);
    EXPECT_EQ(work.saved(), "");
    EXPECT_EQ(work.cache.resolve(), work.folder);  // reinstalled here, it claims a new cache, not a missing one
}

TEST(DeletionRun, ACacheInUseOrHoldingOtherFilesStaysAndIsNamed)
{
    const std::string model = "model-cache-v1/";
    {
        // Another installation of this user works in it right now.
        CachedWork work;
        const CacheLock busy(work.folder / "model-cache-v1");
        const DeletionResult result = run_deletion(work.installed.root, work.steps);
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.cache_kept, "正被其他窗口或程序使用");
        EXPECT_TRUE(result.other_files.empty());  // named as the cache, not as the user's files
        EXPECT_EQ(entries(work.folder).size(), 2u);
        EXPECT_EQ(work.saved(), work.folder.string());
    }
    {
        // The user keeps a note among the entries: the entries go, the note and the marker stay.
        CachedWork work;
        testing::write_text(work.folder / (model + "note.txt"), "mine");
        const DeletionResult result = run_deletion(work.installed.root, work.steps);
        EXPECT_EQ(result.cache_kept, "其中有缓存以外的文件");
        EXPECT_TRUE(entries(work.folder).empty());
        EXPECT_EQ(platform::read_file(work.folder / (model + "note.txt")), "mine");
        EXPECT_NO_THROW(owned(work.folder));
        EXPECT_EQ(work.saved(), work.folder.string());
    }
    {
        // A folder named like the cache without our marker is the user's own.
        Installed installed;
        fs::create_directories(installed.root / "Cache");
        testing::write_text(installed.root / "Cache" / "photo.jpg", "mine");
        const DeletionResult result = run_deletion(installed.root);
        EXPECT_EQ(result.cache_kept, "");
        EXPECT_EQ(result.other_files, (std::vector<std::string>{"Cache/photo.jpg", "app/my-project.orv"}));
        EXPECT_TRUE(fs::exists(installed.root / "Cache" / "photo.jpg"));
    }
}

// The cache step runs after the program files went: whatever it raises is the reason the cache stayed, the run
// goes on, and a later failure still writes the records back.
TEST(DeletionRun, TheCacheStepNeverStopsTheUninstall)
{
    for (const bool later_failure : {false, true}) {
        SCOPED_TRACE(later_failure);
        Installed installed;
        DeletionSteps steps = default_deletion_steps();
        steps.remove_cache = [](const fs::path& root) -> std::string {
            throw OsError("检查路径", root / "Cache", ELOOP);
        };
        if (later_failure)
            steps.cleanup_shortcuts = [](const model::Json&) { throw UserError("快捷方式无法删除"); };
        DeletionResult result;
        ASSERT_NO_THROW(result = run_deletion(installed.root, steps));
        EXPECT_EQ(result.ok, !later_failure);
        EXPECT_EQ(result.cache_kept, OsError("检查路径", installed.root / "Cache", ELOOP).what());
        if (later_failure)
            EXPECT_NO_THROW(load_installation(installed.root));  // repairable: both records back
        else
            EXPECT_FALSE(fs::exists(installed.root / MANIFEST));
    }
}

// A cache whose marker cannot be read stays, named as the cache: its files are not listed as the user's.
TEST(DeletionRun, ACacheWithAnUnreadableMarkerIsNotTheUsersFiles)
{
    CachedWork work;
    write_text(work.folder / MARKER, "\xEF\xBB\xBF{}");
    const DeletionResult result = run_deletion(work.installed.root, work.steps);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.cache_kept, "缓存标识无法确认");
    EXPECT_TRUE(result.other_files.empty());
    EXPECT_EQ(result.other_count, 0u);
}

// Thousands of the user's files in the install folder: the walk that names them is bounded, the first three
// names in order and a lower bound of how many.
TEST(DeletionRun, TheLeftoverListingIsBounded)
{
    Installed installed;
    fs::create_directories(installed.root / "photos");
    for (int i = 0; i < 10100; ++i)
        write_text(installed.root / "photos" / (std::to_string(100000 + i) + ".jpg"), "");
    const DeletionResult result = run_deletion(installed.root);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.other_files.size(), 3u);
    EXPECT_FALSE(result.other_count_exact);
    EXPECT_GE(result.other_count, 9000u);
    EXPECT_LE(result.other_count, 10000u);
}

TEST(DeletionRun, AFailedDeletionStopsAndLeavesARepairableInstallation)
{
    Installed installed;
    const DeletionResult result = run_deletion(
        installed.root, failing_on([](const fs::path& path) { return path.filename() == "logo.png"; }));
    EXPECT_FALSE(result.ok);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_NE(result.errors[0].find("logo.png"), std::string::npos) << result.errors[0];
    // Listed order: the launcher and the runtime went before the failure; nothing after it, no bootstrap file,
    // no shortcut.
    EXPECT_EQ(installed.present(), (std::vector<std::string>{"Uninstall", "app/assets/logo.png",
                                                             "runtime/libcore.so", "runtime/plugins/libimage.so",
                                                             "uninstaller/KorvexUninstallWorker",
                                                             "uninstaller/lib/libhelper.so"}));
    EXPECT_TRUE(fs::exists(installed.shortcut));
    EXPECT_TRUE(fs::exists(uninstall_entry_path()));
    // The records are whole again: the next uninstall can start.
    EXPECT_NO_THROW(load_installation(installed.root));
    EXPECT_EQ(result.remaining_folder, installed.root);
}

TEST(DeletionRun, FailedCleanupKeepsEntryAndBootstrapFiles)
{
    Installed installed;
    DeletionSteps steps = default_deletion_steps();
    bool registry_called = false;
    steps.cleanup_shortcuts = [](const model::Json&) { throw OsError("快捷方式尚未全部移除：x", 0); };
    steps.cleanup_registry = [&](const fs::path&, const model::Json&) { registry_called = true; };
    steps.reregister = [](const fs::path&, const model::Json&, const model::Json&) {
        throw UserError(ENTRY_ELSEWHERE);
    };
    const DeletionResult result = run_deletion(installed.root, steps);
    EXPECT_FALSE(registry_called);
    EXPECT_EQ(result.errors, (std::vector<std::string>{"快捷方式尚未全部移除：x",
                                                        std::string("请用原安装包修复后重试：") + ENTRY_ELSEWHERE}));
    EXPECT_TRUE(fs::exists(installed.root / "Uninstall"));
    EXPECT_TRUE(fs::exists(installed.root / WORKER_FILE));
}

TEST(DeletionRun, AFileThatKeepsComingBackIsReported)
{
    Installed installed;
    DeletionSteps steps = default_deletion_steps();
    int attempts = 0;
    steps.remove_file = [&, remove = steps.remove_file](const fs::path& path) {
        if (path.filename() == "logo.png")
            ++attempts;  // "deleted", but it stays
        else
            remove(path);
    };
    const DeletionResult result = run_deletion(installed.root, steps);
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(result.errors, std::vector<std::string>{"仍有软件文件未移除：app/assets/logo.png"});
    EXPECT_NO_THROW(load_installation(installed.root));
}

TEST(DeletionRun, RefusedBeforeAnythingIsTouched)
{
    Installed installed;
    DeletionSteps steps = default_deletion_steps();
    steps.preflight = [](const std::vector<fs::path>&) { throw UserError("文件正在使用或无法删除：x。"); };
    EXPECT_EQ(user_error_of([&] { run_deletion(installed.root, steps); }), "文件正在使用或无法删除：x。");
    EXPECT_EQ(installed.present().size(), testing::standard_files().size());
    testing::write_text(installed.root / MANIFEST, platform::read_file(installed.root / MANIFEST) + "\n");
    EXPECT_EQ(user_error_of([&] { run_deletion(installed.root); }), manifest_changed());
    EXPECT_EQ(installed.present().size(), testing::standard_files().size());
}

TEST(GuardedUninstall, ChangedBootstrapFileStopsBeforeAnyDeletion)
{
    Installed installed;
    testing::write_text(installed.root / "uninstaller/lib/libhelper.so", "patched");
    EXPECT_EQ(user_error_of([&] { delete_program_files(installed.root); }),
              "卸载入口已改变，请先修复安装：uninstaller/lib/libhelper.so");
    EXPECT_EQ(installed.present().size(), testing::standard_files().size());
}

TEST(GuardedUninstall, FailedRunPutsTheUninstallerBack)
{
    Installed installed;
    // Fails in the bootstrap stage: the launcher before it is gone, the worker after it goes too.
    const DeletionResult result = delete_program_files(
        installed.root, failing_on([](const fs::path& path) { return path.filename() == "libcore.so"; }));
    EXPECT_FALSE(result.ok);
    for (const char* name : {"Uninstall", "uninstaller/KorvexUninstallWorker", "uninstaller/lib/libhelper.so"})
        EXPECT_TRUE(fs::exists(installed.root / name)) << name;
    EXPECT_TRUE(fs::is_regular_file(installed.root / "runtime/libcore.so"));
    EXPECT_NO_THROW(load_installation(installed.root));
    for (const fs::directory_entry& entry : fs::directory_iterator(platform::private_folder()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("Orvelline-uninstall-retry-")) << entry.path();
}

// Turns the uninstaller folder into a file, so that nothing can be put back below it.
void block_uninstaller_folder(const fs::path& root)
{
    fs::remove_all(root / "uninstaller");
    testing::write_text(root / "uninstaller", "in the way");
}

TEST(GuardedUninstall, RestoreFailuresAreReportedAfterEverythingElseWentBack)
{
    Installed installed;
    const DeletionResult result =
        delete_program_files(installed.root, failing_on([&](const fs::path& path) {
                                 if (path.filename() != "libcore.so")
                                     return false;
                                 block_uninstaller_folder(installed.root);
                                 return true;
                             }));
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(fs::exists(installed.root / "Uninstall"));
    int restore_failures = 0;
    for (const std::string& error : result.errors)
        restore_failures += error.starts_with("恢复卸载入口失败，请用安装包修复：");
    EXPECT_EQ(restore_failures, 2);
    EXPECT_TRUE(fs::exists(installed.root / MANIFEST));
    EXPECT_TRUE(fs::exists(installed.root / STATE));
}

TEST(GuardedUninstall, RaisingRunStillRestoresEveryNameAndKeepsItsError)
{
    Installed installed;
    DeletionSteps steps = default_deletion_steps();
    steps.remove_file = [&, remove = steps.remove_file](const fs::path& path) {
        if (path.filename() == "libcore.so") {
            block_uninstaller_folder(installed.root);
            throw std::runtime_error("磁盘已断开");
        }
        remove(path);
    };
    try {
        delete_program_files(installed.root, steps);
        FAIL() << "the run's error was lost";
    } catch (const std::exception& e) {
        const std::string text = e.what();
        EXPECT_TRUE(text.starts_with("磁盘已断开\n恢复卸载入口失败，请用安装包修复：")) << text;
    }
    // The launcher before the failing name is back although the names after it could not be.
    EXPECT_TRUE(fs::exists(installed.root / "Uninstall"));
    EXPECT_TRUE(fs::exists(installed.root / STATE));
}

TEST(GuardedUninstall, ScriptLayoutGoesStraightToTheRun)
{
    testing::InstallFiles files;
    for (const char* name : CORE_FILES)
        files.emplace_back(name, name);
    files.emplace_back("app/tool.py", "tool");
    testing::IsolatedUser user;
    const fs::path root = user.dir / "root";
    testing::install_fake(root, files, testing::manifest_for(files, false));
    fs::create_directories(root / "app/__pycache__");
    for (const char* cache : {"tool.cpython-311.pyc", "tool.cpython-311.opt-1.pyc", "tools.cpython-311.pyc"})
        testing::write_text(root / "app/__pycache__" / cache, "c");
    testing::write_text(root / "app/tool.py", "changed by the user");  // its caches still go
    DeletionSteps steps = default_deletion_steps();
    std::vector<std::string> order;
    steps.remove_file = [&, remove = steps.remove_file](const fs::path& path) {
        order.push_back(path.lexically_relative(root).generic_string());
        remove(path);
    };
    const DeletionResult result = delete_program_files(root, steps);
    EXPECT_TRUE(result.ok) << (result.errors.empty() ? "" : result.errors[0]);
    EXPECT_EQ(result.preserved_changed_files, std::vector<std::string>{"app/tool.py"});
    EXPECT_FALSE(fs::exists(root / "app/__pycache__/tool.cpython-311.pyc"));
    EXPECT_FALSE(fs::exists(root / "app/__pycache__/tool.cpython-311.opt-1.pyc"));
    EXPECT_TRUE(fs::exists(root / "app/__pycache__/tools.cpython-311.pyc"));
    // The script layout's uninstaller goes last of the uninstaller's files, just before the records.
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[order.size() - 3], LEGACY_UNINSTALL_SCRIPT);
}

}  // namespace
}  // namespace korvex::setup
