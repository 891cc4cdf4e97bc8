// tests/entry/entry_fixtures.h
// What the entry tests share: a private temporary folder for lock files, a recorder in place of the message box,
// and a second process that holds a lock.
#pragma once

#include "platform/message_box.h"
#include "tests/support/test_support.h"

#include <filesystem>
#include <string>
#include <vector>

namespace korvex::testing {

// Lock files and named mutexes of this test only: TMPDIR points into a fresh folder while it lives, so a
// Korvex running on this machine, or another test, never meets them.
class IsolatedTemp {
public:
    IsolatedTemp()
        : m_env("TMPDIR", m_dir.path().c_str()), m_data("XDG_DATA_HOME", (m_dir.path() / "data").c_str())
    {
    }
    const std::filesystem::path& path() const { return m_dir.path(); }
    // Where a runtime started inside this object writes its log.
    std::filesystem::path log_file() const { return m_dir.path() / "data" / "Korvex" / "logs" / "korvex.log"; }

private:
    TempDir m_dir;
    ScopedEnv m_env;
    ScopedEnv m_data;  // the runtime's log goes here, not into the user's own data folder
};

// Records the boxes that would have been shown; `on_show` runs inside the box, as the user would see the world.
class BoxRecorder {
public:
    explicit BoxRecorder(std::function<void()> on_show = {});
    ~BoxRecorder();
    std::vector<platform::MessageBoxRequest> boxes;

private:
    std::function<void()> m_on_show;
    platform::MessageBoxSink m_previous;
};

// A child process that takes a flock on `path` (exclusive or shared) and keeps it until the object goes.
class LockInOtherProcess {
public:
    LockInOtherProcess(const std::filesystem::path& path, bool exclusive);
    ~LockInOtherProcess();

private:
    int m_pid = -1;
    int m_release_fd = -1;
};

struct RunResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs the built KorvexRuntime beside this test program offscreen, waiting at most `timeout_ms`.
RunResult run_runtime(const std::vector<std::string>& args, int timeout_ms = 20000);
std::filesystem::path runtime_program();

}  // namespace korvex::testing
