/*
 * Prepares an uninstall and hands it to a separate process. launch() picks the root, takes the
 * exclusive lock, has stage_worker copy the verified worker files and write their configuration,
 * releases the lock and starts the copy. The configuration is all the worker is given: the root,
 * the token to compare, the id of this process to wait for, and the files it may later delete.
 * Errors travel as exceptions to launch(), which turns them into a message box and exit status 1.
 */
#include "app/setup/uninstall_start.h"

#include "app/setup/install_files.h"
#include "app/setup/install_lock.h"
#include "app/setup/install_state.h"
#include "app/setup/process_checks.h"
#include "app/setup/uninstall_entry.h"
#include "platform/child_process.h"
#include "platform/errors.h"
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace korvex::setup {
namespace fs = std::filesystem;

namespace {

bool has_record(const fs::path& folder)
{
    // A link counts as a record even when it dangles; load_installation then judges it.
    return fs::exists(fs::symlink_status(folder / STATE));
}

void remove_folder_quietly(const fs::path& folder)
{
    // The error is dropped because launch() still has the original failure to show.
    std::error_code error;
    fs::remove_all(folder, error);
}

}  // namespace

fs::path uninstall_temp_folder()
{
    return platform::private_folder();
}

fs::path default_install_root()
{
    return platform::local_app_data() / versioned("Korvex-");
}

fs::path choose_installed_root(const fs::path& source)
{
    const fs::path resolved = fs::weakly_canonical(fs::absolute(source));
    if (has_record(resolved))
        return load_installation(resolved).root;
    // registered_root proves only that the folder exists. If it holds no valid record,
    // load_installation's refusal ends the search and the default folder is not tried.
    if (const std::optional<fs::path> registered = registered_root())
        return load_installation(*registered).root;
    if (const fs::path target = default_install_root(); has_record(target))
        return load_installation(target).root;
    throw UserError(versioned("未找到已安装的", "。若你仅通过Start.cmd使用免安装版，关闭软件后删除解压文件夹即可；请先移出自己保存的项目和图片。"));
}

fs::path stage_worker(const fs::path& given)
{
    const Installation installation = load_installation(given);
    const fs::path folder = platform::make_temp_folder(STAGING_PREFIX, uninstall_temp_folder());
    try {
        if (!native_layout(installation.doc))
            throw UserError("请通过对应版本的卸载入口卸载。");
        for (const auto& [name, entry] : installation.doc["files"].items()) {
            if (!name.starts_with("uninstaller/"))
                continue;
            const fs::path source = safe_file(installation.root, name);
            // Checked before the copy, so a changed or damaged uninstaller file never gets started
            // from the staging folder.
            if (!matches(source, entry))
                throw UserError("卸载运行文件不完整，请重新安装修复后重试。");
            // "uninstaller/lib/a.so" lands at <folder>/lib/a.so.
            const fs::path destination = folder / fs::path(name.substr(std::string("uninstaller/").size()));
            fs::create_directories(destination.parent_path());
            fs::copy_file(source, destination, fs::copy_options::overwrite_existing);
            fs::permissions(destination, fs::status(source).permissions());  // the programs stay runnable
        }
        struct stat info {};
        // The loop proves only the files the manifest lists, so the worker itself may still be
        // absent. lstat also refuses a link in its place.
        if (::lstat((folder / STAGED_WORKER).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            throw UserError("缺少原生卸载程序。");
        model::Json owned = model::Json::array();
        // The list is taken from the disk before the configuration exists, so that name is
        // appended by hand. validate_worker_cleanup requires it and refuses duplicates, so it must
        // appear exactly once.
        for (const fs::directory_entry& item : fs::recursive_directory_iterator(folder))
            if (item.symlink_status().type() == fs::file_type::regular)
                owned.push_back(item.path().lexically_relative(folder).generic_string());
        owned.push_back(WORKER_CONFIG);
        atomic_json(folder / WORKER_CONFIG, {{"root", installation.root.string()},
                                             {"token", installation.state.at("token")},
                                             {"parent_pid", int(::getpid())},
                                             {"worker_files", owned}});
        return folder;
    } catch (...) {
        // The caller has not received the folder yet and cannot remove it. If the removal fails as
        // well, that error, which names the leftover folder, replaces the first one.
        std::error_code error;
        fs::remove_all(folder, error);
        if (error)
            throw OsError("删除临时文件夹", folder, error.value());
        throw;
    }
}

int launch(const fs::path& source)
{
    std::optional<fs::path> folder;
    try {
        const fs::path root = choose_installed_root(source);
        {
            // The inner block ends the lock before the worker starts, because the worker takes the
            // exclusive lock on the same root itself.
            const InstallLock lock = use_lock(root, true);
            folder = stage_worker(root);
        }
        platform::start_detached({(*folder / STAGED_WORKER).string()}, folder->string());
        return 0;
    } catch (const std::exception& e) {
        // Set only when staging succeeded and something later failed; stage_worker clears up after
        // its own failures.
        if (folder)
            remove_folder_quietly(*folder);
        message(e.what(), START_BOX_TITLE, BoxKind::Warning);
        return 1;
    }
}

}  // namespace korvex::setup
