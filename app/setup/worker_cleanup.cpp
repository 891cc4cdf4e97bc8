/*
 * Proves which files the staged worker owns, fixes them as a deletion plan and lets a forked child
 * carry it out once this process has ended. Everything the child needs, the path strings and the
 * pidfd, is made before the fork, because the child of a threaded process may not rely on the
 * heap. Deletion works by name and is not recursive, so an unlisted file stays and keeps its
 * folders with it.
 */
#include "app/setup/worker_cleanup.h"

#include "app/setup/install_files.h"
#include "app/setup/uninstall_start.h"
#include "platform/errors.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <set>

namespace korvex::setup {
namespace fs = std::filesystem;

std::vector<std::string> validate_worker_cleanup(const fs::path& folder, const model::Json& config)
{
    const fs::path resolved = fs::weakly_canonical(fs::absolute(folder));
    const fs::path temporary = fs::weakly_canonical(fs::absolute(uninstall_temp_folder()));
    // With the prefix met, <temp>/Orvelline-uninstall-x passes, while
    // <temp>/a/Orvelline-uninstall-x fails because its parent is another folder.
    if (resolved.parent_path() != temporary || !resolved.filename().string().starts_with(STAGING_PREFIX) ||
        linked(resolved))
        throw UserError(NOT_STAGED);

    const auto list = config.find("worker_files");
    if (list == config.end() || !list->is_array() || list->empty())
        throw UserError(WORKER_FILES_INVALID);
    std::set<model::Json> seen;
    for (const model::Json& item : *list)
        if (!seen.insert(item).second)
            throw UserError(WORKER_FILES_INVALID);
    if (!seen.contains(model::Json(WORKER_CONFIG)))
        throw UserError(WORKER_FILES_INVALID);
    std::vector<std::string> files;
    for (const model::Json& item : *list) {
        if (!item.is_string())
            throw UserError(WORKER_FILES_INVALID);
        // Called only for its refusal; the name itself goes on the list unchanged.
        safe_file(resolved, item.get<std::string>());
        files.push_back(item.get<std::string>());
    }
    return files;
}

CleanupPlan cleanup_plan(const fs::path& folder, const std::vector<std::string>& files)
{
    CleanupPlan plan;
    plan.folder = folder.string();
    std::set<fs::path> folders;
    for (const std::string& name : files) {
        plan.files.push_back((folder / name).string());
        // a/b/c.so adds a/b, then a, and stops at the empty parent. Names must be relative: the
        // parent of "/" is "/" again, so the loop would not end.
        for (fs::path parent = fs::path(name).parent_path(); !parent.empty(); parent = parent.parent_path())
            folders.insert(parent);
    }
    std::vector<fs::path> ordered(folders.begin(), folders.end());
    // Sorts by number of components, a/b (2) before a (1), since rmdir fails on a folder that
    // still holds a subfolder.
    std::stable_sort(ordered.begin(), ordered.end(), [](const fs::path& a, const fs::path& b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    for (const fs::path& relative : ordered)
        plan.folders.push_back((folder / relative).string());
    return plan;
}

bool run_cleanup(const CleanupPlan& plan, int pidfd, int wait_seconds, int attempts, int pause_ms)
{
    // A pidfd becomes readable when its process ends. A timeout or another poll error also goes on
    // to the deletion.
    pollfd entry{pidfd, POLLIN, 0};
    while (::poll(&entry, 1, wait_seconds * 1000) < 0 && errno == EINTR) {
    }
    for (int attempt = 0; attempt < attempts; ++attempt) {
        for (const std::string& file : plan.files)
            ::unlink(file.c_str());
        for (const std::string& folder : plan.folders)
            ::rmdir(folder.c_str());
        // Success or an already missing folder ends the work; another error, such as a folder that
        // is not empty, leads to the next pass.
        if (::rmdir(plan.folder.c_str()) == 0 || errno == ENOENT)
            return true;
        // Nanoseconds must stay below one second, so 1500 ms becomes 1 s and 500,000,000 ns.
        const timespec pause{pause_ms / 1000, long(pause_ms % 1000) * 1'000'000L};
        ::nanosleep(&pause, nullptr);
    }
    return false;
}

void schedule_worker_cleanup(const fs::path& folder, const std::vector<std::string>& files)
{
    const std::vector<std::string> checked = validate_worker_cleanup(folder, {{"worker_files", files}});
    const CleanupPlan plan = cleanup_plan(folder, checked);
    const std::string parking = uninstall_temp_folder().string();  // not the staging folder: it must go
    // Opened before the fork, so it refers to this very process even if its id is reused later.
    const long pidfd = ::syscall(SYS_pidfd_open, ::getpid(), 0);
    if (pidfd < 0)
        return;
    const pid_t helper = ::fork();
    // The pidfd moves to descriptor 3 and those from 4 up are closed, so the helper keeps none of
    // the worker's other files open. A failed fork skips this block and only closes the pidfd.
    if (helper == 0) {
        // Only system calls from here: the child of a threaded process.
        ::setsid();
        ::dup2(int(pidfd), 3);
        ::syscall(SYS_close_range, 4, ~0U, 0);
        // open takes the lowest free number, so going upwards puts /dev/null on 0, 1 and 2 in
        // turn.
        for (int fd = 0; fd < 3; ++fd) {
            ::close(fd);
            ::open("/dev/null", O_RDWR);
        }
        ::chdir(parking.c_str());
        // The worker ends right after this call; the limit only keeps a stuck worker from pinning us.
        run_cleanup(plan, 3, 600, CLEANUP_ATTEMPTS, 1000);
        ::_exit(0);
    }
    ::close(int(pidfd));
}

}  // namespace korvex::setup
