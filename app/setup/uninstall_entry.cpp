/*
 * Keeps one JSON record per user that names the installed root and its token, and answers
 * questions from it. The functions that need the record read it afresh through read_entry, so
 * nothing is cached between calls. Writing, removing and the location check compare the stored
 * "InstallLocation" with the caller's root before they change or allow anything, and a mismatch is
 * a UserError. registered_root instead turns a std::exception into "no installation".
 */
#include "app/setup/uninstall_entry.h"

#include "app/entry/identity/branding.h"
#include "app/entry/identity/storage_names.h"
#include "app/setup/install_files.h"
#include "app/setup/install_state.h"
#include "platform/errors.h"
#include "platform/paths.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace korvex::setup {
namespace fs = std::filesystem;

namespace {

std::optional<model::Json> read_entry()
{
    const fs::path path = uninstall_entry_path();
    // The name itself is tested, not what a link points to, so a dangling link counts as an
    // existing entry and goes on to read_json_object. nullopt therefore means that nothing has
    // this name.
    if (!fs::exists(fs::symlink_status(path)))
        return std::nullopt;
    return read_json_object(path);
}

// A missing key and a value that is no string both give "", so callers have one case to test.
std::string text_value(const model::Json& entry, const char* key)
{
    const auto found = entry.find(key);
    return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Normalised, without a trailing separator: "/opt/k/./" -> "/opt/k".
std::string folded(const fs::path& path)
{
    std::string text = path.lexically_normal().string();
    // The size check keeps "/" from shrinking to an empty string.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// The argument as a shell word: quoted when it holds a blank or a tab (a path in an entry never holds a quote).
std::string command_word(const std::string& text)
{
    return text.find_first_of(" \t") == std::string::npos ? text : "\"" + text + "\"";
}

}  // namespace

fs::path uninstall_entry_path()
{
    return platform::local_app_data() / entry::USER_DATA_DIRECTORY / "Korvex.Desktop_is1.json";
}

model::Json registry_values(const fs::path& root, const model::Json& state, const model::Json& doc)
{
    const auto flavor = doc.find("build_flavor");
    const bool internal = flavor != doc.end() && flavor->is_string() && *flavor == "internal-test";
    std::int64_t bytes = 0;
    for (const auto& [name, entry] : doc.at("files").items())
        bytes += entry.at("size").get<std::int64_t>();
    char date[16] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%Y%m%d", &local);
    // EstimatedSize counts whole KiB and is at least 1: 5,000,000 bytes give 4882, 300 bytes give
    // 1 instead of 0.
    return {{"DisplayName", product_title() + (internal ? " 内部测试版" : "")},
            {"DisplayVersion", VERSION},
            {"URLInfoAbout", entry::WEBSITE},
            {"InstallLocation", root.string()},
            {"DisplayIcon", (root / LAUNCHER_FILE).string()},
            {"UninstallString", command_word((root / UNINSTALL_LAUNCHER_FILE).string())},
            {"Publisher", "korvex"},
            {"NoModify", 1},
            {"NoRepair", 1},
            {"EstimatedSize", std::max<std::int64_t>(1, bytes / 1024)},
            {"InstallDate", date},
            {"ORVInstallToken", state.at("token")}};
}

void register_uninstall(const fs::path& root, const model::Json& state, const model::Json& doc)
{
    model::Json entry = read_entry().value_or(model::Json::object());
    const std::string existing = text_value(entry, "InstallLocation");
    // Must come before the merge below, which replaces "InstallLocation". An entry without a
    // location is taken over. The comparison is textual after folding, so "/opt/k/" and "/opt/k"
    // agree, but links are not resolved as they are in ensure_install_location.
    if (!existing.empty() && folded(fs::absolute(existing)) != folded(root))
        throw UserError(ENTRY_ELSEWHERE);
    const model::Json values = registry_values(root, state, doc);
    for (const auto& [name, value] : values.items())
        entry[name] = value;
    // registry_values does not set this key, so an older entry's value would survive the merge.
    entry.erase("QuietUninstallString");
    fs::create_directories(uninstall_entry_path().parent_path());
    atomic_json(uninstall_entry_path(), entry);
}

void unregister(const fs::path& root, const model::Json& state)
{
    const std::optional<model::Json> entry = read_entry();
    if (!entry)
        return;
    if (!entry->contains("ORVInstallToken") || !entry->contains("InstallLocation"))
        throw UserError(ENTRY_TOKEN_MISSING);
    // Compared exactly with root.string(), the form registry_values stores, without folding:
    // "/opt/k/" does not match "/opt/k" here.
    if (text_value(*entry, "ORVInstallToken") != state.value("token", std::string()) ||
        text_value(*entry, "InstallLocation") != root.string())
        throw UserError(ENTRY_CHANGED);
    // ENOENT means the entry vanished after it was read, which is the wanted result.
    if (::unlink(uninstall_entry_path().c_str()) != 0 && errno != ENOENT)
        throw_os_error("删除卸载入口", uninstall_entry_path(), errno);
    // The per-user data folder goes with its last file; logs or install backups in it keep it.
    ::rmdir(uninstall_entry_path().parent_path().c_str());
}

void ensure_install_location(const fs::path& target)
{
    const std::optional<model::Json> entry = read_entry();
    const std::string existing = entry ? text_value(*entry, "InstallLocation") : std::string();
    if (existing.empty())
        return;
    // Links are resolved for the part of each path that exists, so a target that is still to be
    // created can be compared too, and a link to the registered folder counts as that folder.
    if (folded(fs::weakly_canonical(fs::absolute(existing))) != folded(fs::weakly_canonical(fs::absolute(target))))
        throw UserError("请使用现有安装目录覆盖升级：" + existing + "。如需更换目录，请先卸载原安装。");
}

std::optional<fs::path> registered_root()
{
    try {
        const std::optional<model::Json> entry = read_entry();
        // A missing entry or location gives an empty path, which is not absolute and so ends in
        // nullopt.
        const fs::path path = entry ? fs::path(text_value(*entry, "InstallLocation")) : fs::path();
        std::error_code error;
        if (path.is_absolute() && fs::is_directory(path, error))
            return path.lexically_normal();
    } catch (const std::exception&) {
        // An unreadable entry names no installation.
    }
    return std::nullopt;
}

}  // namespace korvex::setup
