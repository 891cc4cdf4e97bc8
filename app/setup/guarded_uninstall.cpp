/*
 * Wraps the deletion run so that a failed uninstall can be started again. For the native layout it
 * first copies the uninstaller's own files to a temporary folder and proves each copy against the
 * manifest. After a failure, returned or thrown, the copies and records that are missing go back
 * into the installation. Other layouts go straight to the run.
 */
#include "app/setup/guarded_uninstall.h"

#include "app/setup/install_files.h"
#include "app/setup/install_state.h"
#include "platform/errors.h"
#include "platform/paths.h"

#include <cerrno>
#include <exception>
#include <string>
#include <vector>

namespace korvex::setup {
namespace fs = std::filesystem;

namespace {

constexpr const char* RESTORE_FAILED = "恢复卸载入口失败，请用安装包修复：";

// Removed with everything in it when the call ends, whatever the outcome.
class BackupFolder {
public:
    BackupFolder() : m_path(platform::make_temp_folder("Orvelline-uninstall-retry-", platform::private_folder())) {}
    ~BackupFolder()
    {
        std::error_code error;
        fs::remove_all(m_path, error);  // a leftover in the private folder harms nobody
    }
    // A copy would delete the same folder a second time, while the first owner may still need it.
    BackupFolder(const BackupFolder&) = delete;
    BackupFolder& operator=(const BackupFolder&) = delete;
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// The time is set last because writing the content changes it. Failures are thrown as
// filesystem_error, which both callers turn into their own texts.
void copy_with_times(const fs::path& from, const fs::path& to)
{
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::status(from).permissions());
    fs::last_write_time(to, fs::last_write_time(from));
}

// Each missing name copied back; the texts of the copies that failed.
std::vector<std::string> restore(const Installation& installation, const fs::path& backup,
                                 const std::vector<std::string>& saved)
{
    // Each name is tried by itself, so one failed copy does not keep the others from coming back.
    std::vector<std::string> failures;
    for (const std::string& name : saved) {
        try {
            const fs::path target = safe_file(installation.root, name);
            // The link itself is looked at, so even a dangling one counts as present and is not
            // written over.
            if (fs::exists(fs::symlink_status(target)))
                continue;  // still there: left as it is
            copy_with_times(safe_file(backup, name), target);
        } catch (const fs::filesystem_error& e) {
            failures.push_back(RESTORE_FAILED + name + "：" + e.code().message());
        } catch (const UserError& e) {
            failures.push_back(RESTORE_FAILED + std::string(e.what()));
        }
    }
    try {
        // The run may have written its records back already; only a missing one is filled in from
        // memory.
        if (!fs::exists(fs::symlink_status(installation.root / MANIFEST)))
            atomic_json(installation.root / MANIFEST, installation.doc);
        if (!fs::exists(fs::symlink_status(installation.root / STATE)))
            atomic_json(installation.root / STATE, installation.state);
    } catch (const std::exception& e) {
        failures.push_back(RESTORE_FAILED + std::string(e.what()));
    }
    return failures;
}

}  // namespace

DeletionResult delete_program_files(const fs::path& given, const DeletionSteps& steps, const Progress& progress)
{
    const Installation installation = load_installation(given);
    if (!native_layout(installation.doc))
        return run_deletion(installation.root, steps, progress);

    const BackupFolder backup;
    std::vector<std::string> saved;
    for (const auto& [name, entry] : installation.doc["files"].items()) {
        if (!is_bootstrap(name))
            continue;
        const fs::path source = safe_file(installation.root, name);
        if (!fs::exists(fs::symlink_status(source)))
            continue;
        // A changed file here refuses the whole uninstall before anything is deleted, unlike a
        // changed ordinary file, which is merely kept: the copy could not be proven against the
        // manifest.
        if (!matches(source, entry))
            throw UserError("卸载入口已改变，请先修复安装：" + name);
        const fs::path copy = safe_file(backup.path(), name);
        try {
            copy_with_times(source, copy);
        } catch (const fs::filesystem_error& e) {
            throw OsError(BACKUP_FAILED, e.code().value());
        }
        if (!matches(copy, entry))
            throw OsError(BACKUP_FAILED, EIO);
        saved.push_back(name);
    }

    DeletionResult result;
    try {
        result = run_deletion(installation.root, steps, progress);
    } catch (const std::exception& e) {
        // Put everything back first, then the run's own error, with whatever could not be put back.
        const std::vector<std::string> failures = restore(installation, backup.path(), saved);
        // With everything back in place the original exception goes on with its own type;
        // otherwise its text and the failures are joined in a new OsError.
        if (failures.empty())
            throw;
        std::string text = e.what();
        for (const std::string& failure : failures)
            text += "\n" + failure;
        throw OsError(text, 0);
    }
    // The result is already marked as failed, so the restore failures only lengthen its error
    // list.
    if (!result.ok) {
        const std::vector<std::string> failures = restore(installation, backup.path(), saved);
        result.errors.insert(result.errors.end(), failures.begin(), failures.end());
    }
    return result;
}

}  // namespace korvex::setup
