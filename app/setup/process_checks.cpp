/*
 * Checks made before an installation is changed or deleted, plus the message boxes that go with
 * them. Running copies are detected by a separate checker program whose exit status is the answer,
 * and another process is waited for through a ProcessWatch. The checks return silently when all is
 * well and throw otherwise, so a caller can simply run them in sequence.
 */
#include "app/setup/process_checks.h"

#include "app/setup/install_state.h"
#include "platform/child_process.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/processes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace korvex::setup {
namespace fs = std::filesystem;

void assert_not_running(const fs::path& root, const fs::path& checker)
{
    const fs::path program = checker.empty() ? root / UNINSTALL_LAUNCHER_FILE : checker;
    struct stat info {};
    if (::stat(program.c_str(), &info) != 0)
        throw_os_error("启动进程检查程序", program, errno);
    const platform::Descriptor null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    platform::ChildProcess check({program.string(), "--check-running", root.string(), std::to_string(::getpid())},
                                 null.get());
    // After the kill the child gets up to 5 more seconds to end, so the error can come about 20
    // seconds after the start.
    if (!check.wait_for(CHECK_SECONDS)) {
        check.kill();
        check.wait_for(5.0);
        throw TimedOut(CHECK_TIMED_OUT);
    }
    if (check.exit_status() == 1)
        throw UserError(COPY_RUNNING);
    if (check.exit_status() != 0)
        throw UserError(PROCESS_STATE_UNREADABLE);
}

void wait_bootstrap(int pid, double seconds)
{
    // An empty watch, whether open returned it or the handler did, means there is nothing to wait
    // for, and the function returns at once.
    const std::optional<platform::ProcessWatch> watch = [pid] {
        try {
            return platform::ProcessWatch::open(pid);
        } catch (const OsError&) {
            return std::optional<platform::ProcessWatch>();  // cannot be opened: nothing of ours to wait for
        }
    }();
    if (watch && !watch->wait_for(seconds))
        throw UserError(BOOTSTRAP_RUNNING);
}

void preflight_delete(const std::vector<fs::path>& paths, const Progress& progress)
{
    const int total = int(paths.size());
    for (int i = 0; i < total; ++i) {
        // The report comes before the check, so three paths give (0, 3, "1 / 3") up to (2, 3, "3 /
        // 3"); the count never reaches the total.
        progress(i, total, std::to_string(i + 1) + " / " + std::to_string(total));
        const fs::path& path = paths[std::size_t(i)];
        struct stat info {};
        // A bare file name has an empty parent, which stands for the current folder. The entry
        // itself is looked at with lstat, so a dangling link still counts as existing, and
        // AT_EACCESS tests the effective ids, which are the ones a deletion uses.
        const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
        // Deleting an entry needs write and search rights on its folder (and a writable file system).
        if (::lstat(path.c_str(), &info) != 0 || ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
            throw UserError("文件正在使用或无法删除：" + path.string() + "。请关闭本版本软件后重试。");
    }
}

bool message(const std::string& text, const std::string& title, BoxKind kind)
{
    const std::string shown = title.empty() ? product_title() : title;
    // Only Confirm returns the user's answer; the other kinds fall out of the switch to the common
    // true.
    switch (kind) {
    case BoxKind::Confirm:
        return platform::ask_question(shown, text);
    case BoxKind::Information:
        platform::show_message_box(shown, text, platform::MessageIcon::Information);
        break;
    case BoxKind::Warning:
        platform::show_message_box(shown, text, platform::MessageIcon::Warning);
        break;
    case BoxKind::Error:
        platform::show_message_box(shown, text, platform::MessageIcon::Critical);
        break;
    }
    return true;
}

}  // namespace korvex::setup
