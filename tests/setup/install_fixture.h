// tests/setup/install_fixture.h
// An installation made the way the install writes one: the listed files, their manifest and the record.
#pragma once

#include "app/model/strict_json.h"
#include "tests/support/test_support.h"

#include <filesystem>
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

}  // namespace korvex::testing
