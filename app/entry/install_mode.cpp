#include "app/entry/install_mode.h"

#include "app/entry/native_entry.h"
#include "app/model/text.h"
#include "app/setup/cache_management.h"
#include "app/setup/install_files.h"
#include "app/setup/install_state.h"
#include "app/setup/install_transaction.h"
#include "app/setup/installer.h"
#include "app/setup/shortcut_records.h"
#include "app/setup/uninstall_entry.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <cstdio>

namespace korvex::entry {
namespace fs = std::filesystem;

namespace {

constexpr const char* BOM = "\xEF\xBB\xBF";

// Text files the wizard reads: every line feed as CR LF.
std::string crlf(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

int install(const CommandLine& command, const fs::path& package_root)
{
    if (!setup::status_of(package_root / setup::MANIFEST))
        throw MissingFile(package_root / setup::MANIFEST, NOT_A_PACKAGE + package_root.string());
    const model::Json doc = setup::read_json_object(package_root / setup::MANIFEST);
    const bool isolated = command.isolated_test || doc.value("distribution_channel", std::string()) == "candidate";
    std::string target = command.target;
    if (isolated)
        target = validate_isolated_target(target).string();
    else
        // Compared as the folder the text names: "~/Korvex" is the registered folder, not a new one.
        setup::ensure_install_location(setup::validate_target(package_root, target));
    const fs::path root = setup::install_files(package_root, target);
    if (isolated)
        return 0;
    const std::vector<fs::path> absent = setup::absent_shortcut_folders();  // what the shortcuts make is ours
    const std::vector<setup::ShortcutResult> shortcuts = setup::create_shortcuts(root, !command.no_desktop);
    const model::Json state = setup::record_shortcuts(root, shortcuts, absent);
    setup::register_uninstall(root, state, setup::load_manifest(root));
    std::string failures;
    for (const setup::ShortcutResult& shortcut : shortcuts)
        if (!shortcut.ok)
            failures += (failures.empty() ? "" : "；") + (shortcut.error.empty() ? ENTRY_UNFINISHED : shortcut.error);
    if (!failures.empty())
        throw UserError(ENTRIES_MISSING + failures);
    return 0;
}

}  // namespace

fs::path validate_isolated_target(const std::string& target)
{
    const std::string text = model::trim_text(target);
    const fs::path path(text);
    if (!path.is_absolute() || text.find_first_of("%$~") != std::string::npos)
        throw UserError(ISOLATED_NOT_ABSOLUTE);
    if (setup::linked_on_the_way(path))
        throw UserError(ISOLATED_LINKED);
    const fs::path folder = setup::resolved(path);
    const fs::path temp = setup::resolved(platform::temp_folder());
    if (folder == temp || !platform::within(folder, temp))
        throw UserError(ISOLATED_OUTSIDE_TEMP);
    std::error_code error;
    if (fs::exists(folder, error) && (!fs::is_directory(folder, error) || !fs::is_empty(folder, error)))
        throw UserError(ISOLATED_NOT_EMPTY);
    return folder;
}

int run_install_mode(const CommandLine& command, const fs::path& package_root)
{
    const fs::path report(command.report);
    int status = 0;
    std::string message;
    std::string details;
    try {
        status = install(command, package_root);
    } catch (const std::exception& error) {
        status = 1;
        message = error.what();
        details = error_report(std::current_exception());
    }
    // The report first: it is what the wizard reads; the details log only helps the one who looks further.
    platform::write_file_atomic(report, BOM + crlf(message));
    if (status != 0) {
        platform::write_file_atomic(report.parent_path() / DETAILS_LOG, crlf(details + "\n"));
        // Run by hand from a terminal, the reason shows where it was asked, not only in a file the wizard reads.
        std::fprintf(stderr, "%s\n", message.c_str());
        std::fflush(stderr);
    }
    return status;
}

}  // namespace korvex::entry
