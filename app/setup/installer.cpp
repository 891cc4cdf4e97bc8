/*
 * Turns an installed folder into .desktop files that start it. create_shortcuts asks the platform
 * for the desktop and menu folders, builds a table of entries and writes each with text from
 * desktop_entry, which quotes the command through exec_argument. A failure stays in that entry's
 * own ShortcutResult and the loop goes on. record_shortcuts takes these results to remember the
 * files for a later uninstall.
 */
#include "app/setup/installer.h"

#include "app/setup/install_state.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <optional>

namespace korvex::setup {
namespace fs = std::filesystem;

namespace {

// A string value of a desktop entry: backslash and control characters escaped.
std::string string_value(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// An exception and an empty path both come back as nullopt, so the caller has one condition to
// test.
std::optional<fs::path> folder_of(const std::function<fs::path()>& ask)
{
    try {
        fs::path folder = ask();
        if (!folder.empty())
            return folder;
    } catch (const std::exception&) {
        // the system cannot tell this folder
    }
    return std::nullopt;
}

}  // namespace

std::string exec_argument(const std::string& text)
{
    // Quoting comes first and string_value second, because a reader undoes them in the opposite
    // order. One backslash becomes two here and four after string_value. A percent sign is doubled
    // since a lone one starts a field code in Exec.
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c == '%' ? std::string("%%") : std::string(1, c);
    }
    return string_value(quoted + "\"");
}

std::string desktop_entry(const std::string& name, const std::vector<std::string>& command, const fs::path& root,
                          const fs::path& icon)
{
    std::string exec;
    // Arguments are quoted one by one, so /opt/k/run and --diagnose give "/opt/k/run"
    // "--diagnose", with a space between them and none in front.
    for (const std::string& argument : command)
        exec += (exec.empty() ? "" : " ") + exec_argument(argument);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=" + string_value(name) + "\n"
           "Exec=" + exec + "\n"
           "Path=" + string_value(root.string()) + "\n"
           "Icon=" + string_value(icon.string()) + "\n"
           "Terminal=false\n"
           "Categories=Graphics;\n";
}

std::vector<ShortcutResult> create_shortcuts(const fs::path& target, bool desktop)
{
    // The entries are started from elsewhere, so a relative target must be absolute before it goes
    // into Exec, Path and Icon.
    const fs::path root = fs::absolute(target).lexically_normal();
    const std::string launcher = (root / LAUNCHER_FILE).string();
    const std::optional<fs::path> desktop_folder = folder_of(platform::desktop_folder);
    const std::optional<fs::path> menu_folder = folder_of(platform::applications_folder);
    struct Entry {
        std::optional<fs::path> folder;
        std::string name;
        std::vector<std::string> command;
        bool on_desktop = false;
    };
    // One desktop row and four menu rows: five results with the desktop wanted, four without. Each
    // name plus .desktop must be listed in shortcut_names(), or record_shortcuts skips the file
    // and remove_shortcuts leaves it in place.
    std::vector<Entry> entries;
    entries.push_back({desktop_folder, NAME, {launcher}, true});
    entries.push_back({menu_folder, NAME, {launcher}});
    entries.push_back({menu_folder, "卸载 " + std::string(NAME), {(root / UNINSTALL_LAUNCHER_FILE).string()}});
    entries.push_back({menu_folder, "澜绘通-运行诊断", {launcher, "--diagnose"}});
    entries.push_back({menu_folder, "澜绘通-兼容模式", {launcher, "--compatible"}});
    std::vector<ShortcutResult> results;
    for (const auto& entry : entries) {
        // Declined is declined, also where no desktop folder can be found.
        if (!desktop && entry.on_desktop)
            continue;
        ShortcutResult result;
        // Until the entry succeeds, the path names only its folder, or nothing when there is none.
        result.path = entry.folder.value_or(fs::path());
        try {
            if (!entry.folder)
                throw OsError(FOLDER_UNAVAILABLE, 0);
            std::error_code error;
            fs::create_directories(*entry.folder, error);
            if (error)
                throw_os_error("创建快捷方式文件夹", *entry.folder, error.value());
            const fs::path file = *entry.folder / (entry.name + ".desktop");
            platform::write_file_atomic(file, desktop_entry(entry.name, entry.command, root, root / ICON_FILE));
            // Desktops start only entries marked executable.
            if (::chmod(file.c_str(), 0755) != 0)
                throw_os_error("设置快捷方式权限", file, errno);
            // Reached only when both the write and the chmod went through; record_shortcuts
            // ignores results without it.
            result.ok = true;
            result.path = file;
        } catch (const std::exception& error) {
            result.error = error.what();
        }
        results.push_back(std::move(result));
    }
    return results;
}

}  // namespace korvex::setup
