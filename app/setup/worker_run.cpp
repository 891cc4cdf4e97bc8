/*
 * Carries the staged worker from its configuration to the result box. worker_main reads and proves
 * the configuration, then uninstall() waits for the starter, asks the user, deletes under the
 * exclusive lock, writes the log and reports. Failures reach worker_main as exceptions, where they
 * are shown and give status 1. The staging folder's cleanup is scheduled last, after success,
 * refusal or failure alike, provided the file list was proven.
 */
#include "app/setup/worker_run.h"

#include "app/setup/cache_management.h"
#include "app/setup/guarded_uninstall.h"
#include "app/setup/install_files.h"
#include "app/setup/install_lock.h"
#include "app/setup/install_state.h"
#include "app/setup/process_checks.h"
#include "app/setup/uninstall_progress.h"
#include "app/setup/uninstall_start.h"
#include "app/setup/worker_cleanup.h"
#include "platform/errors.h"

#include <cstdio>
#include <optional>

namespace korvex::setup {
namespace fs = std::filesystem;

namespace {

std::string failure_text(const DeletionResult& result)
{
    std::string text = "卸载尚未完成。";
    // Quotes at most the first three errors.
    for (std::size_t i = 0; i < result.errors.size() && i < 3; ++i)
        text += (i == 0 ? "" : "\n") + result.errors[i];
    return text + versioned("\n可关闭占用程序后重试；必要时重新运行", "安装包修复安装。\n日志：") +
           uninstall_log_path().string();
}

// "a、b、c 等 5 项": the first names and how many there are ("等 20000 多项" when only a lower bound is known).
std::string listed(const std::vector<std::string>& names, std::size_t count, bool exact = true)
{
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < 3; ++i)
        text += (i == 0 ? "" : "、") + names[i];
    if (!exact)
        return text + " 等 " + std::to_string(count) + " 多项";
    // Three names or fewer stand alone, "a、b"; with five the suffix gives the total, "a、b、c 等 5
    // 项".
    return count > 3 ? text + " 等 " + std::to_string(count) + " 项" : text;
}

// What stayed in the install folder and why; empty when the folder went.
std::string kept_text(const DeletionResult& result)
{
    if (!result.remaining_folder || result.remaining_folder->empty())
        return {};
    const fs::path& folder = *result.remaining_folder;
    std::string text;
    if (!result.other_files.empty())
        text += "\n你放入的文件（非安装文件，未删除）：" +
                listed(result.other_files, result.other_count, result.other_count_exact);
    if (!result.preserved_changed_files.empty())
        text += "\n改动过的软件文件（与安装时不同，未删除）：" +
                listed(result.preserved_changed_files, result.preserved_changed_files.size());
    // The heading goes in front only when files were listed, so this must run before the cache
    // paragraph is added.
    if (!text.empty())
        text = "\n\n保留的个人资料或改动文件位于：\n" + folder.string() + text;
    if (!result.cache_kept.empty())
        text += "\n\n模型缓存未删除（" + result.cache_kept + "），位于：\n" + (folder / CANDIDATE_FOLDER).string();
    // Empty here means that the folder stayed although neither files nor a kept cache explain it.
    return text.empty() ? "\n\n安装文件夹已清空，但未能删除：\n" + folder.string() : text;
}

std::string question(const fs::path& root)
{
    return "确定卸载 " + product_title() + "？\n\n安装位置：" + root.string() +
           "\n\n将移除软件文件、快捷方式和卸载入口。\n你另外保存的项目、导出图片及改动过的文件会保留在原位置。"
           "\n\n请先保存工作并关闭本版本软件。";
}

// Steps up to the result box; 0 declined or done, otherwise an error is raised.
int uninstall(const model::Json& config, const WorkerSteps& steps)
{
    wait_bootstrap(config.at("parent_pid").get<int>());
    const Installation installation = load_installation(fs::path(config.at("root").get<std::string>()));
    // stage_worker's lock was released before this process started, so another installation may
    // have taken the same root since. A different token stops the run before the user is asked.
    if (installation.state.at("token") != config.at("token"))
        throw UserError(TOKEN_CHANGED);
    // Declining is no failure: the status is 0 and worker_main still schedules the cleanup.
    if (!message(question(installation.root), "卸载 " + product_title(), BoxKind::Confirm))
        return 0;

    assert_not_running(installation.root);
    DeletionResult result;
    {
        // Lock and window last to the end of this block, the window going first, so the result box
        // opens with neither in place.
        const InstallLock lock = use_lock(installation.root, true);
        assert_not_running(installation.root);  // a copy started between the first check and the lock
        UninstallProgress window("正在卸载 " + product_title(), installation.root);
        window.enter();
        // The lambda holds the window by reference because UninstallProgress cannot be copied; the
        // window outlives the call.
        result = delete_program_files(installation.root, steps.deletion,
                                      [&window](int n, int total, const std::string& text) { window(n, total, text); });
    }
    // Written before the result is tested, so that the log named in failure_text exists after a
    // failed run too.
    atomic_json(uninstall_log_path(), to_json(result));
    if (!result.ok)
        throw OsError(failure_text(result), 0);
    message(versioned("", " 已卸载。") + kept_text(result), DONE_TITLE, BoxKind::Information);
    return 0;
}

}  // namespace

fs::path uninstall_log_path()
{
    return uninstall_temp_folder() / versioned("Orvelline-", "-uninstall-log.json");
}

WorkerSteps default_worker_steps()
{
    // The real steps; worker_main takes them as a parameter, so a caller can pass others.
    return {default_deletion_steps(), schedule_worker_cleanup};
}

int worker_main(const fs::path& folder, const WorkerSteps& steps)
{
    // Stays empty until validation succeeds, so a folder that was not proven to be a staging
    // folder is never handed to the cleanup.
    std::optional<std::vector<std::string>> owned;
    int status = 1;
    try {
        const model::Json config = read_json_object(folder / WORKER_CONFIG);
        owned = validate_worker_cleanup(folder, config);
        status = uninstall(config, steps);
    } catch (const std::exception& e) {
        message(e.what(), FAILED_TITLE, BoxKind::Error);
        status = 1;
    }
    if (owned) {
        try {
            // The helper waits for this process to end, so the worker's own files may still be in
            // use now. An exception here leaves the status as it was.
            steps.schedule_cleanup(folder, *owned);
        } catch (...) {
            // The outcome was told already; a folder left behind must not turn it into a crash.
            std::fprintf(stderr, "%s\n", error_report(std::current_exception()).c_str());
        }
    }
    return status;
}

}  // namespace korvex::setup
