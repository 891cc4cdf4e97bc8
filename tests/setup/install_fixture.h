// tests/setup/install_fixture.h
// An installation made the way the install writes one: the listed files, their manifest and the record.
#pragma once

#include "app/model/strict_json.h"
#include "app/setup/worker_run.h"
#include "platform/message_box.h"
#include "tests/support/test_support.h"

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace korvex::testing {

using InstallFiles = std::vector<std::pair<std::string, std::string>>;  // name, content

// The native layout's core programs, a runtime library, a data file and a deeper uninstaller file.
InstallFiles standard_files();

// The manifest for `files` (digests of the given contents), of this build's version, native layout.
model::Json manifest_for(const InstallFiles& files, bool native = true);

// Writes `files`, the manifest (`doc`, default manifest_for(files)) and a fresh record into `root`.
// Returns the record.
model::Json install_fake(const std::filesystem::path& root, const InstallFiles& files = standard_files(),
                         model::Json doc = nullptr);

// A package as the setup wizard unpacks it: standard_files() with the built launcher as "Korvex", so the
// install's running-copy check really runs.
InstallFiles package_files();

// Writes `files` and their manifest (`doc`, default manifest_for(files)) into `folder`.
void write_package(const std::filesystem::path& folder, const InstallFiles& files = package_files(),
                   model::Json doc = nullptr);

// Every regular file below `root` with its bytes and permission bits: a whole folder compared at once.
std::map<std::string, std::pair<std::string, int>> snapshot(const std::filesystem::path& root);

// Isolated per-user folders for one test: TMPDIR (locks, staging, logs), XDG_DATA_HOME (uninstall entry,
// application menu) and a desktop of its own.
struct IsolatedUser {
    TempDir dir;
    ScopedEnv tmp{"TMPDIR", (dir.path() / "tmp").c_str()};
    ScopedEnv data{"XDG_DATA_HOME", (dir.path() / "data").c_str()};
    ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").c_str()};
    ScopedEnv desktop{"XDG_DESKTOP_DIR", (dir.path() / "Desktop").c_str()};
    IsolatedUser();
};

// Answers the uninstall's question and records every box, until it goes.
struct Boxes {
    explicit Boxes(bool yes);
    ~Boxes();
    Boxes(const Boxes&) = delete;
    Boxes& operator=(const Boxes&) = delete;
    std::vector<platform::MessageBoxRequest> shown;
    int questions = 0;
    platform::MessageBoxSink previous_box;
    platform::QuestionSink previous_question;
};

// The uninstall worker staged for the installation in `root`, as if its parent process had already gone; the
// cleanups the run asks for are recorded instead of done.
struct Staged {
    explicit Staged(const std::filesystem::path& root);
    std::filesystem::path folder;
    std::vector<std::filesystem::path> cleanups;
    setup::WorkerSteps steps = setup::default_worker_steps();
};

}  // namespace korvex::testing
