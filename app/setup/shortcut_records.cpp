/*
 * Remembers which shortcuts and folders an install made and takes them away again.
 * absent_shortcut_folders is to be asked before create_shortcuts makes the missing folders;
 * record_shortcuts then stores paths and content hashes in the installation's state file, and
 * remove_shortcuts works from that state. A file is deleted only while its name, folder and hash
 * still match, so what the user changed stays.
 */
#include "app/setup/shortcut_records.h"

#include "app/setup/install_files.h"
#include "app/setup/install_state.h"
#include "platform/errors.h"
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace korvex::setup {
namespace fs = std::filesystem;

namespace {

// Looks at the file name alone; remove_shortcuts checks the folder separately.
bool allowed_name(const fs::path& path)
{
    const std::array<std::string, 8> names = shortcut_names();
    return std::find(names.begin(), names.end(), path.filename().string()) != names.end();
}

// Uses stat, which follows links, so a link to a file passes too; callers add linked() to rule
// that out.
bool regular_file(const fs::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Uses lstat, so a dangling link counts as present.
bool present(const fs::path& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// With lstat a link to a folder is not a folder here, which keeps such links from being recorded
// or removed.
bool plain_folder(const fs::path& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The recorded folders the install made, deepest first, each removed when it is a known folder or lies above
// one, is neither the home folder nor above it, and is empty; one the user filled, or a link now, stays.
void remove_made_folders(const model::Json& state, const std::vector<fs::path>& known)
{
    const auto recorded = state.find("shortcut_folders");
    if (recorded == state.end() || !recorded->is_array())
        return;
    std::vector<fs::path> folders;
    for (const model::Json& entry : *recorded)
        if (entry.is_string() && fs::path(entry.get<std::string>()).is_absolute())
            folders.push_back(fs::path(entry.get<std::string>()).lexically_normal());
    // Depth is the number of path components: /home/u/.local/share/applications has 6,
    // /home/u/.local/share 5, /home/u/.local 4. A parent can only be empty once its child is gone,
    // so the order matters.
    std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    const fs::path home = fs::weakly_canonical(fs::absolute(platform::home_folder()));
    for (const fs::path& folder : folders) {
        try {
            if (!plain_folder(folder))
                continue;
            // Links are resolved here as they already are in `known` and `home`; otherwise a
            // folder reached through a linked parent would not compare equal.
            const fs::path real = fs::weakly_canonical(folder);
            const bool ours = std::any_of(known.begin(), known.end(),
                                          [&](const fs::path& place) { return platform::within(place, real); });
            if (ours && real != home && !platform::within(home, real))
                ::rmdir(folder.c_str());  // only when empty; a refusal keeps it
        } catch (const std::exception&) {
            // a folder that cannot be looked at stays
        }
    }
}

}  // namespace

// The names that may be recorded and removed. create_shortcuts writes the first four; the rest are
// accepted so that recorded files with those names can still be removed. A new shortcut name has
// to be added here as well, and the array size with it.
std::array<std::string, 8> shortcut_names()
{
    const std::string name = NAME;
    const std::string versioned_name = product_title();
    return {"澜绘通-运行诊断.desktop",
            "澜绘通-兼容模式.desktop",
            name + ".desktop",
            "卸载 " + name + ".desktop",
            versioned_name + ".desktop",
            "卸载 " + versioned_name + ".desktop",
            name + " 0.59.desktop",
            "卸载 " + name + " 0.59.desktop"};
}

std::vector<fs::path> known_shortcut_folders()
{
    std::vector<fs::path> folders;
    for (const auto& folder : {platform::desktop_folder, platform::applications_folder}) {
        try {
            folders.push_back(folder());
        } catch (const std::exception&) {
            // A folder the system cannot tell is left out.
        }
    }
    return folders;
}

std::vector<fs::path> absent_shortcut_folders()
{
    // Walks up from each folder until something exists or the root is reached. With /home/u
    // present but .local missing, /home/u/.local/share/applications yields three paths:
    // applications, share and .local. Ancestors common to both folders are listed once.
    std::vector<fs::path> absent;
    for (const fs::path& folder : known_shortcut_folders())
        for (fs::path place = fs::absolute(folder).lexically_normal();
             !present(place) && place != place.parent_path(); place = place.parent_path())
            if (std::find(absent.begin(), absent.end(), place) == absent.end())
                absent.push_back(place);
    return absent;
}

model::Json record_shortcuts(const fs::path& root, const std::vector<ShortcutResult>& records,
                             const std::vector<fs::path>& created)
{
    Installation installation = load_installation(root);
    model::Json entries = model::Json::array();
    // Keeps one entry per path: a known path only gets the new hash, so installing again does not
    // lengthen the list.
    const auto place = [&](const std::string& path, const std::string& sha) {
        for (model::Json& entry : entries)
            if (entry.value("path", std::string()) == path) {
                entry["sha256"] = sha;
                return;
            }
        entries.push_back({{"path", path}, {"sha256", sha}});
    };
    // Old entries go in first and so survive when this run did not write them. at() throws on one
    // without a path or hash, before the state file is written.
    if (const auto old = installation.state.find("shortcuts"); old != installation.state.end() && old->is_array())
        for (const model::Json& entry : *old)
            place(entry.at("path").get<std::string>(), entry.at("sha256").get<std::string>());
    // The hash taken now is the one remove_shortcuts compares later, so the file must already have
    // its final content.
    for (const ShortcutResult& record : records)
        if (record.ok && allowed_name(record.path) && regular_file(record.path) && !linked(record.path))
            place(record.path.string(), digest(record.path));
    installation.state["shortcuts"] = entries;
    model::Json folders = installation.state.value("shortcut_folders", model::Json::array());
    // `created` lists what was missing beforehand; only those that are real folders by now were
    // made, and duplicates are dropped.
    for (const fs::path& folder : created)
        if (plain_folder(folder) && std::find(folders.begin(), folders.end(), folder.string()) == folders.end())
            folders.push_back(folder.string());
    if (!folders.empty())
        installation.state["shortcut_folders"] = folders;
    atomic_json(installation.root / STATE, installation.state);
    return installation.state;
}

void remove_shortcuts(const model::Json& state)
{
    // Resolved once, to be compared with each entry's resolved parent folder and passed on to
    // remove_made_folders.
    std::vector<fs::path> folders;
    for (const fs::path& folder : known_shortcut_folders())
        folders.push_back(fs::weakly_canonical(fs::absolute(folder)));
    std::string failures;
    const auto shortcuts = state.find("shortcuts");
    const model::Json none = model::Json::array();
    for (const model::Json& entry : shortcuts != state.end() && shortcuts->is_array() ? *shortcuts : none) {
        // A missing key, a value that is not a string and an entry that is not an object all read
        // as empty text, so a malformed entry is skipped instead of ending the loop.
        const auto text = [&](const char* key) {
            const auto found = entry.is_object() ? entry.find(key) : entry.end();
            return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
        };
        const fs::path path(text("path"));
        const std::string expected = text("sha256");
        if (path.empty() || expected.empty())
            continue;  // no entry of ours
        try {
            // Only the parent is resolved. Resolving the whole path would follow a link at its end
            // and hide it from the linked() test below.
            const fs::path folder = fs::weakly_canonical(fs::absolute(path).parent_path());
            if (!allowed_name(path) || std::find(folders.begin(), folders.end(), folder) == folders.end() ||
                linked(path) || !regular_file(path))
                continue;
            if (digest(path) != expected)
                continue;  // changed by the user: theirs now
            if (::unlink(path.c_str()) != 0 && errno != ENOENT)
                throw_os_error("删除快捷方式", path, errno);
        } catch (const MissingFile&) {
            // gone meanwhile: what the uninstall wanted anyway
        } catch (const UserError& e) {
            // Collected rather than thrown, so one file that cannot be deleted does not keep the
            // others from being tried.
            failures += (failures.empty() ? "" : "；") + std::string(e.what());
        }
    }
    // Comes after the files because rmdir takes only empty folders, and before the throw so that
    // it also runs when some files failed.
    remove_made_folders(state, folders);
    if (!failures.empty())
        throw OsError("快捷方式尚未全部移除：" + failures, 0);
}

}  // namespace korvex::setup
