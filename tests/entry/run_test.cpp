/*
 * Exercises the GUI start-up in two ways: in process, through run_gui with recording callbacks,
 * and through the real runtime started as a child process. In process, run_gui calls back into a
 * Recorded, which notes the steps and the log, while a BoxRecorder collects the message boxes, so
 * a test can compare the order of steps, the log and what the user sees. The probes for the
 * install lock and the use mutex are called from inside callbacks and again after the run, which
 * shows when both are held and when they are given back.
 */
#include "app/entry/run.h"
#include "tests/support/hang_guard.h"

#include "app/entry/application_lifecycle.h"
#include "app/entry/startup_checks.h"
#include "app/setup/install_lock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/locks.h"
#include "tests/entry/entry_fixtures.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace korvex::entry::run_test {
namespace {
namespace fs = std::filesystem;

struct LogRecord {
    std::string text;
    std::string context;
};

// Start-up with recording neighbours; `gui` stands for the main window's event loop.
struct Recorded {
    std::vector<std::string> calls;
    std::vector<LogRecord> log;
    // The callbacks keep `this`, so the Recorded must stay in place until run_gui has returned.
    GuiStartup startup(std::function<int()> gui, std::function<void()> ensure = [] {})
    {
        return {
            [this] { calls.push_back("hooks"); },
            [this](const std::string& text, const std::string& context) { log.push_back({text, context}); },
            [this, ensure] {
                // Noted before ensure() runs, so a check that throws still leaves its entry.
                calls.push_back("check");
                ensure();
            },
            [this, gui] {
                calls.push_back("gui");
                return gui();
            },
        };
    }
};

bool install_lock_held(const fs::path& root)
{
    // Only the file name is derived from root; the folder is not.
    return platform::lock_held(setup::lock_folder() / setup::lock_name(root));
}

bool use_mutex_held(const fs::path& root)
{
    return platform::lock_held(platform::named_mutex_path(mutex_name(root)));
}

TEST(RunGui, HoldsLockAndMutexWhileTheGuiRunsAndReturnsItsCode)
{
    testing::IsolatedTemp isolated;
    const fs::path root = isolated.path() / "install";
    Recorded recorded;
    testing::BoxRecorder boxes;
    const int code = run_gui(root, recorded.startup([&] {
        EXPECT_TRUE(install_lock_held(root));
        EXPECT_TRUE(use_mutex_held(root));
        // Not 0, so a default return value could not pass for the callback's own.
        return 7;
    }));
    EXPECT_EQ(code, 7);
    EXPECT_EQ(recorded.calls, (std::vector<std::string>{"hooks", "check", "gui"}));
    EXPECT_FALSE(install_lock_held(root));
    EXPECT_FALSE(use_mutex_held(root));
    EXPECT_TRUE(recorded.log.empty());
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST(RunGui, SecondStartOfTheSameInstallationRunsBesideTheFirst)
{
    testing::IsolatedTemp isolated;
    const fs::path root = isolated.path() / "install";
    Recorded first;
    Recorded second;
    testing::BoxRecorder boxes;
    // Stays -1 if the inner start never returns a code, which the check for 0 below then catches.
    int inner = -1;
    const int outer = run_gui(root, first.startup([&] {
        // Nested in the first start's event loop, so the first still holds the lock and the mutex
        // when the second asks for them.
        inner = run_gui(root, second.startup([] { return 0; }));
        return 0;
    }));
    EXPECT_EQ(outer, 0);
    EXPECT_EQ(inner, 0);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST(RunGui, InstallRunningShowsTheFixedTextAfterReleasingEverything)
{
    testing::IsolatedTemp isolated;
    const fs::path root = isolated.path() / "install";
    const testing::LockInOtherProcess installer(platform::named_mutex_path(SETUP_MUTEX), true);
    Recorded recorded;
    // Starts as true so that the test also fails if the box callback never runs.
    bool held_while_shown = true;
    testing::BoxRecorder boxes([&] { held_while_shown = install_lock_held(root) || use_mutex_held(root); });

    EXPECT_THROW(run_gui(root, recorded.startup([] { return 0; })), UserError);

    // No "gui": the refusal comes after the system check but before the window is built.
    EXPECT_EQ(recorded.calls, (std::vector<std::string>{"hooks", "check"}));
    // An ASSERT, because the lines below index the first box and must not run on an empty list.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "澜绘通");
    // Spelled out to pin the wording itself; later tests compare with STARTUP_FAILED.
    EXPECT_EQ(boxes.boxes[0].text, "澜绘通启动失败，请在开始菜单运行诊断，或重新安装。");
    EXPECT_EQ(boxes.boxes[0].icon, platform::MessageIcon::Critical);
    EXPECT_FALSE(held_while_shown);
    // The refusal's own words reach only the log.
    ASSERT_EQ(recorded.log.size(), 1u);
    EXPECT_EQ(recorded.log[0].context, "启动失败");
    EXPECT_NE(recorded.log[0].text.find(INSTALL_RUNNING), std::string::npos) << recorded.log[0].text;
    EXPECT_NE(recorded.log[0].text.find("UserError"), std::string::npos) << recorded.log[0].text;
}

TEST(RunGui, InstallHoldingTheLockRefusesTheStart)
{
    testing::IsolatedTemp isolated;
    const fs::path root = isolated.path() / "install";
    // Here the other process holds this root's own install lock, not the set-up mutex, so the
    // logged reason is LOCK_IN_USE instead of INSTALL_RUNNING.
    const testing::LockInOtherProcess installer(setup::lock_folder() / setup::lock_name(root), true);
    Recorded recorded;
    testing::BoxRecorder boxes;

    EXPECT_THROW(run_gui(root, recorded.startup([] { return 0; })), UserError);

    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, STARTUP_FAILED);
    ASSERT_EQ(recorded.log.size(), 1u);
    EXPECT_NE(recorded.log[0].text.find(setup::LOCK_IN_USE), std::string::npos);
    EXPECT_FALSE(use_mutex_held(root));
}

TEST(RunGui, RefusedSystemShowsItsOwnMessageAndNeverTakesTheLock)
{
    testing::IsolatedTemp isolated;
    const fs::path root = isolated.path() / "install";
    // Qt 6.2.0 against an oldest of 6.4.2 is refused on the minor number, 2 < 4. The result is
    // dereferenced unchecked, so these facts must stay ones that are refused.
    const std::string refusal = *compatibility_refusal({{6, 2, 0}, 64}, {6, 4, 2});
    Recorded recorded;
    testing::BoxRecorder boxes;

    EXPECT_THROW(run_gui(root, recorded.startup([] { return 0; }, [&] { throw RuntimeCompatibilityError(refusal); })),
                 RuntimeCompatibilityError);

    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "澜绘通 · 系统版本不受支持");
    EXPECT_EQ(boxes.boxes[0].text, refusal);
    ASSERT_EQ(recorded.log.size(), 1u);
    EXPECT_EQ(recorded.log[0].context, "系统版本不受支持");
    EXPECT_EQ(recorded.log[0].text, refusal);  // the message alone, no report around it
    // Looks for the file, since asking whether it is held would miss a lock taken and let go
    // again.
    EXPECT_FALSE(fs::exists(setup::lock_folder() / setup::lock_name(root)));
}

TEST(RunGui, FailureWhileBuildingTheWindowIsShownAndThrownOn)
{
    testing::IsolatedTemp isolated;
    const fs::path root = isolated.path() / "install";
    Recorded recorded;
    bool held_while_shown = true;
    testing::BoxRecorder boxes([&] { held_while_shown = install_lock_held(root) || use_mutex_held(root); });

    // The explicit int is needed: a body that only throws would be deduced as void, which does not
    // convert to std::function<int()>.
    EXPECT_THROW(run_gui(root, recorded.startup([]() -> int { throw ProgrammingError("window: no canvas"); })),
                 ProgrammingError);

    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, STARTUP_FAILED);
    // This failure starts inside the gui step, where lock and mutex are already held, so both must
    // be released on the way out before the box appears.
    EXPECT_FALSE(held_while_shown);
    ASSERT_EQ(recorded.log.size(), 1u);
    EXPECT_EQ(recorded.log[0].context, "启动失败");
    EXPECT_EQ(recorded.log[0].text, "korvex::ProgrammingError: window: no canvas");
}

// The real program, two processes: the installer here, the runtime started from the build folder. Its install
// root is the build folder (the parent of bin/).
TEST(RuntimeProgram, GuiRefusesToStartWhileAnInstallRuns)
{
    testing::IsolatedTemp isolated;
    const testing::LockInOtherProcess installer(platform::named_mutex_path(SETUP_MUTEX), true);

    const testing::RunResult result = testing::run_runtime({"gui"});

    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("澜绘通: 澜绘通启动失败，请在开始菜单运行诊断，或重新安装。"), std::string::npos)
        << result.err;
    // The refusal reaches only the log: first as the start-up failure, then once more from the unhandled-error hook.
    const std::string log = platform::read_file(isolated.log_file());
    const std::size_t startup = log.find("] 启动失败\nkorvex::UserError: " + std::string(INSTALL_RUNNING));
    const std::size_t unhandled = log.find("] 未处理异常\n");
    EXPECT_NE(startup, std::string::npos) << log;
    // Must stop here: npos is the largest size_t, so a missing entry would pass the order check
    // below and spoil the search after it.
    ASSERT_NE(unhandled, std::string::npos) << log;
    EXPECT_LT(startup, unhandled);
    // Searching from `unhandled` onwards keeps the first entry's copy of the text from satisfying
    // this check.
    EXPECT_NE(log.find("korvex::UserError: " + std::string(INSTALL_RUNNING), unhandled), std::string::npos) << log;
}

TEST(RuntimeProgram, SecondGuiOfTheSameInstallationRuns)
{
    testing::IsolatedTemp isolated;
    // Drops the file name, then bin/. This has to match the root the program works out for itself,
    // or the probes below would look at another installation's lock.
    const fs::path root = testing::runtime_program().parent_path().parent_path();
    std::vector<std::unique_ptr<QProcess>> guis;
    for (int i = 0; i < 2; ++i) {
        auto gui = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Lets the windows run without a display server.
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        gui->setProcessEnvironment(environment);
        gui->start(QString::fromStdString(testing::runtime_program().string()), {"gui"});
        ASSERT_TRUE(gui->waitForStarted());
        guis.push_back(std::move(gui));
    }
    // Both get past the lock and the mutex and stay in their event loops: neither start was refused. A slow
    // machine may take a while to load the libraries, so wait for the mutex rather than a fixed time.
    QElapsedTimer waited;
    waited.start();
    // One runtime holding the mutex ends the wait; the time limit turns a start that never takes
    // it into a failure below instead of a hang.
    while (!use_mutex_held(root) && waited.elapsed() < korvex::testing::HANG_MS)
        QThread::msleep(50);
    EXPECT_TRUE(use_mutex_held(root));
    EXPECT_TRUE(install_lock_held(root));
    // waitForFinished gives false when its time runs out, so a process still in its event loop
    // passes, while one that exits during the wait fails.
    EXPECT_FALSE(guis[0]->waitForFinished(1000));
    EXPECT_FALSE(guis[1]->waitForFinished(1000));
    for (auto& gui : guis) {
        gui->kill();
        // kill() only sends the signal. Without waiting for the end, the last probe could still
        // find the mutex held by a dying process.
        gui->waitForFinished();
    }
    EXPECT_FALSE(use_mutex_held(root));
}

}  // namespace
}  // namespace korvex::entry::run_test
