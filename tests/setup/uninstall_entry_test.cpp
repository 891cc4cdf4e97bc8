/*
 * Tests the uninstall entry, a JSON file for each user that names the one registered installation.
 * registry_values builds its values from root, install record and manifest; register_uninstall
 * merges them into the file, and unregister removes it only for the matching root and token.
 * registered_root and ensure_install_location read the same file, so the main test goes through
 * writing, refusals and removal in sequence, each step relying on the state left by the one
 * before. Each test that touches the file first sets up an IsolatedUser.
 */
#include "app/setup/uninstall_entry.h"

#include "app/setup/install_files.h"
#include "app/setup/install_state.h"
#include "tests/setup/install_fixture.h"

#include <gtest/gtest.h>

namespace korvex::setup {
namespace {
namespace fs = std::filesystem;
using testing::user_error_of;

// The token ties an entry to one installation; unregister compares it with the one stored in the
// entry.
const model::Json STATE_RECORD = {{"token", std::string(32, 'a')}};

// Names the files f0, f1 and so on. With a null flavor the key build_flavor is left out
// altogether, not stored as null.
model::Json manifest_of_sizes(const std::vector<int>& sizes, const char* flavor = nullptr)
{
    model::Json doc = {{"files", model::Json::object()}};
    for (std::size_t i = 0; i < sizes.size(); ++i)
        doc["files"]["f" + std::to_string(i)] = {{"size", sizes[i]}};
    if (flavor != nullptr)
        doc["build_flavor"] = flavor;
    return doc;
}

TEST(RegistryValues, SizeNameAndCommand)
{
    // The sizes are added up and divided by 1024, rounding down, with 1 as the least result: 2000
    // + 47 = 2047 bytes give 1, 2048 give 2, and no files at all still give 1.
    const struct {
        const char* name;
        std::vector<int> sizes;
        int kib;
    } SIZES[] = {{"nothing", {}, 1}, {"just_under_two", {2000, 47}, 1}, {"two", {2048}, 2}, {"mebibyte", {1048576}, 1024}};
    for (const auto& c : SIZES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(registry_values("/opt/k", STATE_RECORD, manifest_of_sizes(c.sizes))["EstimatedSize"], c.kib);
    }
    const model::Json plain = registry_values("/opt/k", STATE_RECORD, manifest_of_sizes({}));
    EXPECT_EQ(plain["DisplayName"], "澜绘通-外观专利申请助手 2.1 正式版");
    EXPECT_EQ(plain["UninstallString"], "/opt/k/Uninstall");
    EXPECT_EQ(plain["ORVInstallToken"], std::string(32, 'a'));
    EXPECT_EQ(plain.size(), 12u);
    EXPECT_EQ(plain.begin().key(), "DisplayName");
    // Quotes are added only when the path holds a space; without them the command would split at
    // "/opt/my".
    EXPECT_EQ(registry_values("/opt/my k", STATE_RECORD, manifest_of_sizes({}))["UninstallString"], "\"/opt/my k/Uninstall\"");
    EXPECT_EQ(registry_values("/opt/k", STATE_RECORD, manifest_of_sizes({}, "internal-test"))["DisplayName"],
              "澜绘通-外观专利申请助手 2.1 正式版 内部测试版");
    // The flavor is compared with exact case, so this spelling adds no suffix to the name.
    EXPECT_EQ(registry_values("/opt/k", STATE_RECORD, manifest_of_sizes({}, "Internal-Test"))["DisplayName"],
              "澜绘通-外观专利申请助手 2.1 正式版");
}

TEST(UninstallEntry, WrittenCheckedAndRemovedForOneInstallationOnly)
{
    testing::IsolatedUser user;
    const fs::path root = user.dir / "root";
    fs::create_directories(root);
    const model::Json doc = manifest_of_sizes({10});

    EXPECT_FALSE(registered_root());
    EXPECT_NO_THROW(unregister(root, STATE_RECORD));  // nothing registered: nothing to do
    EXPECT_NO_THROW(ensure_install_location(user.dir / "anywhere"));

    // Values it does not set survive a rewrite, except the quiet command.
    fs::create_directories(uninstall_entry_path().parent_path());
    atomic_json(uninstall_entry_path(), {{"Comments", "kept"}, {"QuietUninstallString", "gone"}});
    register_uninstall(root, STATE_RECORD, doc);
    model::Json entry = read_json_object(uninstall_entry_path());
    EXPECT_EQ(entry["Comments"], "kept");
    EXPECT_FALSE(entry.contains("QuietUninstallString"));
    EXPECT_EQ(entry["InstallLocation"], root.string());
    EXPECT_EQ(registered_root(), root);

    // Registering compares folders, not their spelling: "app/.." leads back to the root and is
    // accepted as a rewrite of the same entry.
    EXPECT_NO_THROW(register_uninstall(root / "app" / "..", STATE_RECORD, doc));  // the same folder
    register_uninstall(root, STATE_RECORD, doc);
    // An entry that belongs to another root is refused, not overwritten; otherwise the first
    // installation would lose its way to be uninstalled.
    EXPECT_EQ(user_error_of([&] { register_uninstall(user.dir / "other", STATE_RECORD, doc); }), ENTRY_ELSEWHERE);
    EXPECT_EQ(user_error_of([&] { ensure_install_location(root / "."); }), "ok");
    EXPECT_EQ(user_error_of([&] { ensure_install_location(user.dir / "other"); }),
              "请使用现有安装目录覆盖升级：" + root.string() + "。如需更换目录，请先卸载原安装。");

    // The root matches but the token does not: a different installation in the same folder must
    // not have its entry removed.
    EXPECT_EQ(user_error_of([&] { unregister(root, {{"token", std::string(32, 'b')}}); }), ENTRY_CHANGED);
    // Stricter than registering: appending an empty part adds a separator at the end, and that
    // difference in spelling is already enough to refuse the removal.
    EXPECT_EQ(user_error_of([&] { unregister(root / "", STATE_RECORD); }), ENTRY_CHANGED);  // trailing separator
    EXPECT_TRUE(fs::exists(uninstall_entry_path()));
    unregister(root, STATE_RECORD);
    EXPECT_FALSE(fs::exists(uninstall_entry_path()));
    EXPECT_FALSE(fs::exists(uninstall_entry_path().parent_path()));  // no empty per-user folder left

    // The folder holds the program's logs too: those keep it.
    register_uninstall(root, STATE_RECORD, doc);
    fs::create_directories(uninstall_entry_path().parent_path() / "logs");
    testing::write_text(uninstall_entry_path().parent_path() / "logs" / "korvex.log", "a line");
    unregister(root, STATE_RECORD);
    EXPECT_FALSE(fs::exists(uninstall_entry_path()));
    EXPECT_TRUE(fs::exists(uninstall_entry_path().parent_path() / "logs" / "korvex.log"));

    // An entry with the right location but no token gets an error of its own, apart from the one
    // for a token that differs.
    atomic_json(uninstall_entry_path(), {{"InstallLocation", root.string()}});
    EXPECT_EQ(user_error_of([&] { unregister(root, STATE_RECORD); }), ENTRY_TOKEN_MISSING);
}

TEST(RegisteredRoot, OnlyAnExistingAbsoluteFolder)
{
    testing::IsolatedUser user;
    fs::create_directories(uninstall_entry_path().parent_path());
    testing::write_text(user.dir / "file", "x");
    // Each value fails for another reason: not absolute, a file instead of a folder, nothing
    // there, and not a string. All of them read as "nothing registered" and raise no error.
    for (const model::Json& location : {model::Json("relative/root"), model::Json((user.dir / "file").string()),
                                        model::Json((user.dir / "missing").string()), model::Json(7)}) {
        atomic_json(uninstall_entry_path(), {{"InstallLocation", location}});
        EXPECT_FALSE(registered_root()) << location;
    }
    // Even a file that is no JSON counts as no registration, so a damaged entry does not make
    // registered_root throw.
    testing::write_text(uninstall_entry_path(), "not json");
    EXPECT_FALSE(registered_root());
}

}  // namespace
}  // namespace korvex::setup
