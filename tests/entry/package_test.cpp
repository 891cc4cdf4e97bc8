// The package a user installs from: made by scripts/package from this test's own build (CMake's install tree
// and CPack's archive of it, nothing built), its programs started from it, installed, started and uninstalled in
// temporary folders, touching nothing else.
#include "app/setup/install_files.h"
#include "app/setup/install_state.h"
#include "app/setup/installer.h"
#include "app/setup/uninstall_entry.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/setup/install_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <set>

namespace korvex::entry {
namespace {
namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string said;
};

// `args` with this process's environment; standard output and error together.
Outcome run(const std::vector<std::string>& args, const fs::path& log, double seconds = 120)
{
    Outcome result;
    {
        const platform::Descriptor out(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        platform::ChildProcess child(args, out.get());
        if (!child.wait_for(seconds)) {
            child.kill();
            child.wait_for(5);
            result.said = "did not end in time";
            return result;
        }
        result.status = child.exit_status();
    }
    result.said += platform::read_file(log);
    return result;
}

// The lines of `text`, in order.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

// The data list the build's copy and the package share: what git tracks now, so that a file never added is as
// missing from bin/ as from the package; outside git every file but hidden ones and editor backups. A copy into
// bin/ follows each change of the list, removing what it laid there before.
TEST(Package, DataFilesFollowGitForTheBuildAndThePackageAlike)
{
    testing::TempDir tmp;
    const fs::path source = tmp / "source";
    const fs::path log = tmp / "out.txt";
    for (const char* name : {"assets/logo.png", "assets/logo.png~", "assets/.logo.png.swp", "assets/icons/a.svg",
                             "assets/#notes#", "manual/guide.md", "manual/guide.md.orig", "manual/pictures/1.png"}) {
        fs::create_directories((source / name).parent_path());
        testing::write_text(source / name, name);
    }
    const std::string script = KORVEX_SOURCE_DIR "/cmake/data_files.py";
    const auto listed = [&] {
        const Outcome out = run({"/usr/bin/python3", script, "list", source.string()}, log);
        EXPECT_EQ(out.status, 0) << out.said;
        return lines_of(out.said);
    };
    const auto copied = [&](const fs::path& bin) {
        const Outcome out = run({"/usr/bin/python3", script, "copy", source.string(), bin.string(),
                                 (tmp / "data-files.txt").string()}, log);
        EXPECT_EQ(out.status, 0) << out.said;
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(bin))
            if (entry.is_regular_file())
                names.insert(entry.path().lexically_relative(bin).generic_string());
        return names;
    };
    const auto git = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/git", "-C", source.string()});
        const Outcome out = run(args, log);
        ASSERT_EQ(out.status, 0) << out.said;
    };

    // Outside git: no backups, nothing hidden.
    EXPECT_EQ(listed(), (std::vector<std::string>{"assets/icons/a.svg", "assets/logo.png", "manual/guide.md",
                                                  "manual/pictures/1.png"}));
    const fs::path bin = tmp / "bin";
    EXPECT_EQ(copied(bin), (std::set<std::string>{"assets/icons/a.svg", "assets/logo.png", "guide.md",
                                                  "pictures/1.png"}));

    // In git: only what is added, in the build's copy too; what leaves the list leaves bin/.
    git({"init", "-q"});
    git({"add", "assets/logo.png", "manual/guide.md"});
    EXPECT_EQ(listed(), (std::vector<std::string>{"assets/logo.png", "manual/guide.md"}));
    EXPECT_EQ(copied(bin), (std::set<std::string>{"assets/logo.png", "guide.md"}));
    git({"add", "assets/icons/a.svg"});
    EXPECT_EQ(copied(bin), (std::set<std::string>{"assets/icons/a.svg", "assets/logo.png", "guide.md"}));

    // The package's install takes the same list at that moment, not one from when CMake configured.
    const Outcome installed = run({"/usr/bin/python3", script, "install", source.string(), (tmp / "app").string()}, log);
    ASSERT_EQ(installed.status, 0) << installed.said;
    EXPECT_EQ(lines_of(installed.said), (std::vector<std::string>{(tmp / "app/assets/icons/a.svg").string(),
                                                                  (tmp / "app/assets/logo.png").string(),
                                                                  (tmp / "app/guide.md").string()}));
}

TEST(Package, InstallsStartsAndUninstallsInTemporaryFolders)
{
    testing::TempDir tmp;
    const fs::path package = tmp / "korvex-package";
    const fs::path log = tmp / "out.txt";
    {
        // The build this test belongs to, as it stands.
        const testing::ScopedEnv build("KORVEX_BUILD_DIR", platform::program_path().parent_path().parent_path().c_str());
        const Outcome made = run({KORVEX_SOURCE_DIR "/scripts/package", "--no-build", package.string()}, log, 300);
        ASSERT_EQ(made.status, 0) << made.said;
    }

    // The manifest lists exactly the package's files, each as it is, and what the program reads at run time.
    const model::Json manifest = setup::load_manifest(package);
    ASSERT_TRUE(setup::native_layout(manifest));
    const model::Json& files = manifest.at("files");
    std::size_t present = 0;
    for (const auto& entry : fs::recursive_directory_iterator(package))
        if (entry.is_regular_file() && entry.path().filename() != setup::MANIFEST) {
            const std::string name = entry.path().lexically_relative(package).generic_string();
            ASSERT_TRUE(files.contains(name)) << name;
            EXPECT_TRUE(setup::matches(entry.path(), files.at(name))) << name;
            ++present;
        }
    EXPECT_EQ(present, files.size());
    // Installed in manifest order: the runtime first, the launcher last.
    EXPECT_EQ(files.begin().key(), setup::RUNTIME_FILE);
    EXPECT_EQ((--files.end()).key(), setup::LAUNCHER_FILE);

    // Its data files are the ones the build laid out in bin/ for the tests: one list for both.
    std::set<std::string> shipped_data;
    for (const auto& [name, entry] : files.items())
        if (name.starts_with("app/") && name != setup::RUNTIME_FILE && name != "app/_korvex_render_native.so")
            shipped_data.insert(name.substr(4));
    const std::vector<std::string> built = lines_of(platform::read_file(
        platform::program_path().parent_path().parent_path() / "data-files.txt"));
    EXPECT_EQ(shipped_data, std::set<std::string>(built.begin(), built.end()));

    // The archive holds the package under its folder name, every file and nothing else.
    const Outcome listed = run({"/usr/bin/tar", "-tzf", (tmp / "korvex-package.tar.gz").string()}, log);
    ASSERT_EQ(listed.status, 0) << listed.said;
    std::set<std::string> archived;
    for (std::size_t at = 0, end; (end = listed.said.find('\n', at)) != std::string::npos; at = end + 1)
        if (const std::string name = listed.said.substr(at, end - at); !name.empty() && name.back() != '/')
            archived.insert(name);
    std::set<std::string> packaged{"korvex-package/" + std::string(setup::MANIFEST)};
    for (const auto& [name, entry] : files.items())
        packaged.insert("korvex-package/" + name);
    EXPECT_EQ(archived, packaged);

    // The packaged programs start from the package, whatever the build beside them holds: the launchers answer
    // their checks, the worker refuses a word it does not know.
    struct Probe {
        std::string program;
        std::vector<std::string> args;
        int status;
    };
    for (const Probe& probe : {Probe{setup::LAUNCHER_FILE, {"--validate-directory", (tmp / "new").string()}, 0},
                               Probe{setup::LAUNCHER_FILE, {"--validate-directory", "relative"}, 10},
                               Probe{setup::UNINSTALL_LAUNCHER_FILE, {"--check-running", package.string()}, 0},
                               Probe{setup::WORKER_FILE, {"--unknown"}, 2}}) {
        std::vector<std::string> args{(package / probe.program).string()};
        args.insert(args.end(), probe.args.begin(), probe.args.end());
        const Outcome started = run(args, log, 30);
        EXPECT_EQ(started.status, probe.status) << probe.program << " " << probe.args[0] << "\n" << started.said;
    }
    EXPECT_FALSE(fs::exists(tmp / "new"));
    for (const std::string name : {setup::LAUNCHER_FILE, setup::UNINSTALL_LAUNCHER_FILE, setup::WORKER_FILE,
                                   setup::RUNTIME_FILE, "app/_korvex_render_native.so", "app/使用说明.md",
                                   "app/assets/app.ico", "app/assets/korvex-logo.png", "app/assets/models/u2netp.onnx",
                                   "app/assets/templates/design_brief.docx", "app/assets/manual/import-cards.png",
                                   setup::ICON_FILE})
        EXPECT_TRUE(files.contains(name)) << name;

    // A user of their own: home, data, configuration, cache, desktop and temporary folders all in here.
    testing::IsolatedUser user;
    const testing::ScopedEnv home("HOME", (user.dir / "home").c_str());
    const testing::ScopedEnv cache("XDG_CACHE_HOME", (user.dir / "cache").c_str());
    fs::create_directories(user.dir / "home");
    const fs::path decoy = user.dir / "home" / "projects";
    testing::write_text(decoy / "a.orv", "a project");
    testing::write_text(decoy / "out/1.jpg", "an export");
    const auto decoy_before = testing::snapshot(decoy);
    const fs::path target = user.dir / "home" / "Korvex";
    const fs::path report = user.dir / "report.txt";

    const Outcome installed = run({(package / setup::RUNTIME_FILE).string(), "install", "--target", "~/Korvex",
                               "--report", report.string()},
                              log);
    ASSERT_EQ(installed.status, 0) << installed.said << platform::read_file(report);
    EXPECT_EQ(platform::read_file(report), "\xEF\xBB\xBF");
    EXPECT_NO_THROW(setup::load_installation(target));
    EXPECT_TRUE(fs::exists(platform::desktop_folder() / (std::string(setup::NAME) + ".desktop")));

    const Outcome diagnosed = run({(target / setup::RUNTIME_FILE).string(), "diagnose"}, log);
    EXPECT_EQ(diagnosed.status, 0) << diagnosed.said;
    EXPECT_NE(diagnosed.said.find("基本运行库检查通过"), std::string::npos) << diagnosed.said;

    {
        testing::Staged staged(target);
        testing::Boxes boxes(true);
        EXPECT_EQ(setup::worker_main(staged.folder, staged.steps), 0);
        ASSERT_FALSE(boxes.shown.empty());
        EXPECT_EQ(boxes.shown.back().text, setup::versioned("", " 已卸载。")) << boxes.shown.back().text;
        fs::remove_all(staged.folder);
    }
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(setup::uninstall_entry_path()));
    for (const fs::path& folder : setup::known_shortcut_folders()) {
        if (fs::exists(folder)) {
            EXPECT_TRUE(fs::is_empty(folder)) << folder;
        }
    }
    EXPECT_EQ(testing::snapshot(decoy), decoy_before);
}

}  // namespace
}  // namespace korvex::entry
