/*
 * Gives the entry tests control over things outside the code under test: message boxes, locks held
 * by another process, and a real run of KorvexRuntime. The recorder and the lock holder work by
 * scope, with the constructor setting up and the destructor undoing it.
 */
#include "tests/entry/entry_fixtures.h"

#include "platform/paths.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvex::testing {

// The sink captures this, so the recorder must stay at its address while installed, and nested
// recorders must end in reverse order to restore the right sink. A box is stored before on_show
// runs, so the callback can already find it in boxes.
BoxRecorder::BoxRecorder(std::function<void()> on_show) : m_on_show(std::move(on_show))
{
    m_previous = platform::set_message_box_sink([this](const platform::MessageBoxRequest& request) {
        boxes.push_back(request);
        if (m_on_show)
            m_on_show();
    });
}

BoxRecorder::~BoxRecorder()
{
    platform::set_message_box_sink(m_previous);
}

LockInOtherProcess::LockInOtherProcess(const std::filesystem::path& path, bool exclusive)
{
    int ready[2];
    int release[2];
    if (pipe(ready) != 0 || pipe(release) != 0)
        throw std::runtime_error("pipe failed");
    // Built before the fork, so the child need not allocate memory.
    const std::string file = path.string();
    m_pid = fork();
    if (m_pid == 0) {
        // Only system calls here: the parent may have other threads.
        close(ready[0]);
        // While the child held its own copy of this write end, its read below would never see the
        // end of the pipe.
        close(release[1]);
        const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
        const char ok = fd >= 0 && flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0 ? '1' : '0';
        (void)!write(ready[1], &ok, 1);
        char ignored;
        (void)!read(release[0], &ignored, 1);  // returns when the parent closes its end
        // Skips the exit handlers and stream buffers copied from the parent; ending the process
        // also drops the flock.
        _exit(0);
    }
    // With this end closed, a child that dies early makes the read below return 0 instead of
    // blocking.
    close(ready[1]);
    close(release[0]);
    m_release_fd = release[1];
    char ok = '0';
    const ssize_t got = read(ready[0], &ok, 1);
    close(ready[0]);
    if (got != 1 || ok != '1')
        throw std::runtime_error("the other process could not take the lock on " + file);
}

LockInOtherProcess::~LockInOtherProcess()
{
    // Must come before waitpid, as it is what ends the child. After the wait the lock is surely
    // free.
    close(m_release_fd);
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
}

std::filesystem::path runtime_program()
{
    return platform::program_path().parent_path() / "KorvexRuntime";
}

RunResult run_runtime(const std::vector<std::string>& args, int timeout_ms)
{
    QProcess process;
    QStringList arguments;
    for (const std::string& arg : args)
        arguments << QString::fromStdString(arg);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(environment);
    process.start(QString::fromStdString(runtime_program().string()), arguments);
    RunResult result;
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "KorvexRuntime did not end in time";
        return result;
    }
    // The exit code means something only after a normal exit; a crash gives -1, the same value a
    // timeout leaves.
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput().toStdString();
    result.err = process.readAllStandardError().toStdString();
    return result;
}

}  // namespace korvex::testing
