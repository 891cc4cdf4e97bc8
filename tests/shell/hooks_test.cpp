/*
 * Checks where errors, Qt messages and fatal signals end up: in the log, in a message box or in
 * the crash dump. Handlers that can run harmlessly are called in this process, with the log
 * redirected to a sandbox and the boxes recorded. Hook installation, crashes and escaping
 * exceptions run in a child process: run_child starts this same program with only the disabled
 * HooksChild test selected, names the scenario in an environment variable and collects the exit
 * status, the output and both logs. The child resets its log state before it installs the hooks,
 * so that it writes into the parent's sandbox.
 */
#include "app/shell/diagnostic_hooks.h"

#include "app/shell/diagnostics.h"
#include "platform/errors.h"
#include "platform/guard.h"
#include "platform/message_box.h"
#include "tests/shell/log_sandbox.h"
#include "tests/support/deep_recursion.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include <pthread.h>

// A named, exported function, so the crash dump of the other thread can be recognised.
extern "C" [[gnu::noinline]] void korvex_test_sleeping_thread(std::atomic<bool>* started)
{
    // The flag is set from inside this function, so whoever sees it knows that the frame is
    // already on the thread's stack.
    started->store(true);
    for (;;) {
        timespec pause{1, 0};
        ::nanosleep(&pause, nullptr);
    }
}

// The faulting frames of the crash scenarios, named so that the dump of the faulting thread can be recognised.
// Code follows each fault, so the compiler keeps it in the named function (a call it knows cannot return would
// go to an unnamed cold part) and a return address stays inside it.
volatile int korvex_test_after_fault = 0;
// The volatile access keeps the store from being dropped, so it really happens at address zero and
// raises SIGSEGV.
extern "C" [[gnu::noinline]] void korvex_test_null_write()
{
    *static_cast<volatile int*>(nullptr) = 1;
    korvex_test_after_fault = 1;
}
extern "C" [[gnu::noinline]] void korvex_test_abort()
{
    // The pointer is volatile and has to be read at run time, which hides from the compiler that
    // the call goes to abort and cannot return.
    void (*volatile stop)() = std::abort;
    stop();
    korvex_test_after_fault = 2;
}

// Looks at this thread's alternate signal stack: "guarded" when the page below it is mapped without access.
extern "C" void korvex_test_report_signal_stack()
{
    // A null new stack makes sigaltstack only report the current setting.
    stack_t current{};
    ::sigaltstack(nullptr, &current);
    // ss_sp is the lowest address of the stack, so a guard page below it must end exactly here.
    const auto start = reinterpret_cast<std::uintptr_t>(current.ss_sp);
    bool guarded = false;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::uintptr_t low = 0, high = 0;
        char perms[5] = {};
        // The end address in a maps line is exclusive. For a stack starting at 0x7f20, a line
        // "7f10-7f20 ---p" is therefore the region directly beneath it. The %4s limit leaves room
        // for the terminator in the five-byte buffer.
        if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %4s", &low, &high, perms) == 3 && high == start)
            guarded = std::string(perms).starts_with("---");
    }
    std::printf("signal stack %s, %s\n", (current.ss_flags & SS_DISABLE) ? "off" : "on",
                guarded ? "guarded" : "unguarded");
    // In the child stdout is a pipe and is buffered, so the line is flushed at once and a later
    // crash could not swallow it.
    std::fflush(stdout);
}

namespace korvex::shell {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::LogSandbox;
using testing::read_all;

// Takes the place of the message box sink for its own lifetime, so no real box opens and blocks
// the test. The sink captures `this`, so the recorder must stay at its address until the
// destructor puts the previous sink back.
class MessageBoxRecorder {
public:
    MessageBoxRecorder()
        : m_previous(platform::set_message_box_sink([this](const platform::MessageBoxRequest& r) { boxes.push_back(r); }))
    {
    }
    ~MessageBoxRecorder() { platform::set_message_box_sink(m_previous); }
    // Declared before m_previous, because the initialiser of m_previous installs the sink and the
    // vector must already exist by then.
    std::vector<platform::MessageBoxRequest> boxes;

private:
    platform::MessageBoxSink m_previous;
};

std::string log_text(const LogSandbox& sandbox)
{
    return read_all(sandbox.first_candidate() / LOG_FILE_NAME);
}

TEST(ExceptionHook, GuiThreadErrorIsLoggedAndShown)
{
    LogSandbox sandbox;
    MessageBoxRecorder recorder;
    // The hook is called on the main thread with the general context, the combination that both
    // logs and opens a box.
    exception_hook(std::make_exception_ptr(UserError("无法读取文件 token: x")), UNHANDLED_CONTEXT);

    const std::string log = log_text(sandbox);
    EXPECT_THAT(log, HasSubstr(" ERROR [MainThread] 未处理异常\nTraceback"));
    EXPECT_THAT(log, HasSubstr("[已脱敏：授权或凭据信息]"));
    EXPECT_THAT(log, Not(HasSubstr("token: x")));
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].title, FAILURE_BOX_TITLE);
    // The box shows the error as it is; only the log is redacted.
    EXPECT_EQ(recorder.boxes[0].text, std::string("无法读取文件 token: x\n\n") + FAILURE_BOX_HINT);
    EXPECT_EQ(recorder.boxes[0].icon, platform::MessageIcon::Critical);
}

TEST(ExceptionHook, EmptyMessageStartsTheBoxWithTheLineBreaks)
{
    LogSandbox sandbox;
    MessageBoxRecorder recorder;
    exception_hook(std::make_exception_ptr(std::runtime_error("")), UNHANDLED_CONTEXT);
    ASSERT_EQ(recorder.boxes.size(), 1u);
    // The box text is the message, a blank line and the hint. An empty message is not replaced by
    // other wording, so the line breaks come first.
    EXPECT_EQ(recorder.boxes[0].text, std::string("\n\n") + FAILURE_BOX_HINT);
}

TEST(ExceptionHook, OtherThreadsAndBackgroundThreadsOnlyLog)
{
    LogSandbox sandbox;
    MessageBoxRecorder recorder;
    // The handler applies to the whole process, so the previous one is kept and put back after the
    // three errors. Otherwise later tests would report through this hook.
    const auto previous = set_unhandled_error_handler(exception_hook);
    // guarded catches the exception inside the thread and passes it to the handler. Without it the
    // exception would leave the thread function and end the test program.
    std::thread worker([] { guarded([] { throw std::logic_error("线程里坏了"); }); });
    worker.join();
    std::thread background([] { guarded([] { throw std::logic_error("后台坏了"); }, BACKGROUND_THREAD_CONTEXT); });
    background.join();
    // This one runs on the main thread and still opens no box, because the background context
    // alone is enough to suppress it. The context also chooses the headline of the log entry.
    guarded([] { throw std::logic_error("主线程的后台任务"); }, BACKGROUND_THREAD_CONTEXT);
    set_unhandled_error_handler(previous);

    EXPECT_TRUE(recorder.boxes.empty());
    const std::string log = log_text(sandbox);
    EXPECT_THAT(log, HasSubstr("] 未处理异常\n"));
    EXPECT_THAT(log, HasSubstr("std::logic_error: 线程里坏了"));
    EXPECT_THAT(log, HasSubstr("] 后台线程异常\n"));
    EXPECT_THAT(log, HasSubstr("std::logic_error: 后台坏了"));
    EXPECT_THAT(log, HasSubstr("std::logic_error: 主线程的后台任务"));
}

TEST(FormatError, NamesTypeMessageAndNestedCauses)
{
    std::exception_ptr error;
    try {
        try {
            throw OsError("读取文件", "/tmp/a", ENOENT);
        } catch (...) {
            // throw_with_nested attaches the exception being handled at that moment, so it has to
            // be called inside the catch block.
            std::throw_with_nested(UserError("导入失败。"));
        }
    } catch (...) {
        error = std::current_exception();
    }
    const std::string text = format_error(error);
    EXPECT_THAT(text, HasSubstr("Traceback"));
    // The outer error comes first and its cause follows after a linking line. The ">" after
    // UserError belongs to the wrapper type that throw_with_nested creates, whose full name is
    // printed.
    EXPECT_THAT(text, HasSubstr("korvex::UserError>: 导入失败。\n由以下错误引起：\nkorvex::OsError: 无法读取文件：/tmp/a"));
}

TEST(QtMessages, LevelsAndRedaction)
{
    LogSandbox sandbox;
    const QMessageLogContext context;
    // Debug messages are dropped, information is raised to WARNING and critical messages become
    // ERROR. A message with a credential is replaced as a whole, so the harmless word before
    // "password=1" disappears from the log too.
    qt_message_handler(QtDebugMsg, context, "调试");
    qt_message_handler(QtInfoMsg, context, "信息");
    qt_message_handler(QtWarningMsg, context, "警告 password=1");
    qt_message_handler(QtCriticalMsg, context, "严重");
    const std::string log = log_text(sandbox);
    EXPECT_THAT(log, Not(HasSubstr("调试")));
    EXPECT_THAT(log, HasSubstr(" WARNING [MainThread] Qt: 信息\n"));
    EXPECT_THAT(log, HasSubstr(" WARNING [MainThread] Qt: [已脱敏：授权或凭据信息]\n"));
    EXPECT_THAT(log, HasSubstr(" ERROR [MainThread] Qt: 严重\n"));
}

TEST(CrashLog, RolledOnlyAboveTwoMebibytes)
{
    struct Row {
        std::uintmax_t size;
        bool rolled;
    };
    // A file of exactly the limit is kept, and one more byte makes it roll.
    for (const Row row : {Row{CRASH_LOG_ROLL_BYTES, false}, Row{CRASH_LOG_ROLL_BYTES + 1, true}}) {
        SCOPED_TRACE(row.size);
        korvex::testing::TempDir folder;
        korvex::testing::write_text(folder / "native-crash.log", std::string(row.size, 'x'));
        korvex::testing::write_text(folder / "native-crash.log.1", "older");
        const int fd = open_native_crash_log(folder.path());
        ASSERT_EQ(::write(fd, "new", 3), 3);
        ::close(fd);
        // After a roll the new file holds just the 3 bytes written here and the backup has the old
        // contents, replacing "older". Without a roll the 3 bytes are appended and the backup
        // keeps its 5 bytes.
        EXPECT_EQ(fs::file_size(folder / "native-crash.log"), row.rolled ? 3 : row.size + 3);
        EXPECT_EQ(fs::file_size(folder / "native-crash.log.1"), row.rolled ? row.size : 5);
    }
}

// ---- Whole-process behaviour, in a child process of this test program ----

struct ChildRun {
    // CrashExit means that a signal ended the child. A child whose checks fail still exits
    // normally.
    QProcess::ExitStatus status = QProcess::NormalExit;
    std::string log;
    std::string crash_log;
    std::string output;
};

// The logs are read before the function returns, while the sandbox that holds them still exists.
// The path of the program comes from QCoreApplication, so the application object must have been
// created.
ChildRun run_child(const std::string& scenario)
{
    LogSandbox sandbox;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("KORVEX_HOOKS_SCENARIO", QString::fromStdString(scenario));
    // Both folders point into the sandbox, so the child's logs land where this function reads
    // them. The offscreen platform lets the child run without a display.
    environment.insert("XDG_DATA_HOME", QString::fromStdString(sandbox.data().string()));
    environment.insert("TMPDIR", QString::fromStdString(sandbox.temp().string()));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // A normal run passes over the disabled test. The extra flag enables it and the filter keeps
    // every other test out of the child.
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=HooksChild.DISABLED_Run"});
    // An ASSERT would not compile here because the function returns a value, so a timeout is
    // recorded and whatever was produced is still collected.
    EXPECT_TRUE(child.waitForFinished(30000));
    ChildRun run;
    run.status = child.exitStatus();
    run.output = child.readAll().toStdString();
    run.log = read_all(sandbox.first_candidate() / LOG_FILE_NAME);
    run.crash_log = read_all(sandbox.first_candidate() / CRASH_LOG_NAME);
    return run;
}

// Runs one scenario as the body of the child process. Started without the environment variable it
// fails at once, before a null pointer could reach std::string.
TEST(HooksChild, DISABLED_Run)
{
    const char* scenario = std::getenv("KORVEX_HOOKS_SCENARIO");
    ASSERT_NE(scenario, nullptr);
    const std::string which = scenario;
    reset_log_state_for_tests();  // take the folders from this process's environment
    // This handler has to be in place before install_hooks, so that the hooks find it as the
    // previous one and can hand interruptions to it.
    if (which == "interrupt")
        set_unhandled_error_handler([](std::exception_ptr error, const char*) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                std::printf("previous handler: %s\n", e.what());
                std::fflush(stdout);
            }
        });
    // Both installers are called twice on purpose: the second call must change nothing, which the
    // parent checks by counting the banners in the log.
    install_hooks();
    install_hooks();
    install_qt_logging();
    install_qt_logging();
    if (which == "quiet") {
        qWarning("Qt 警告 secret=1");
        return;
    }
    // Static, because the detached thread runs on past this function and would otherwise hold a
    // pointer into a dead frame.
    static std::atomic<bool> started{false};
    std::thread(korvex_test_sleeping_thread, &started).detach();
    // Waits until the thread is inside its named function; a crash before that could produce a
    // dump without the frame the parent looks for.
    while (!started.load())
        std::this_thread::yield();
    if (which == "segv")
        korvex_test_null_write();
    if (which == "abort")
        korvex_test_abort();
    // Asked on a new thread, because the question is whether threads other than the main one get a
    // guarded signal stack.
    if (which == "thread-signal-stack")
        std::thread(korvex_test_report_signal_stack).join();
    if (which == "leave-through-handler") {
        // A thread that ends inside a handler running on its signal stack: the stack's owner, unwound from
        // there, cannot switch it off, and must not unmap it from under the code still running on it.
        struct sigaction leave {};
        leave.sa_handler = [](int) { ::pthread_exit(nullptr); };
        // SA_ONSTACK moves the handler onto the alternate stack. Without it the handler would use
        // the ordinary stack and the case would not arise.
        leave.sa_flags = SA_ONSTACK;
        ::sigemptyset(&leave.sa_mask);
        ::sigaction(SIGUSR2, &leave, nullptr);
        // raise signals the calling thread, so the worker itself runs the handler and leaves from
        // there. The line below is printed only if the process survives that.
        std::thread([] { ::raise(SIGUSR2); }).join();
        std::printf("left through a handler\n");
        std::fflush(stdout);
    }
    if (which == "escape") {
        // Deliberately not wrapped in guarded: the exception leaves the thread function, which
        // makes the runtime call std::terminate.
        std::thread([] { throw std::length_error("没有人接住的错误"); }).join();
    }
    if (which == "thread-overflow")
        std::thread([] { korvex_deep_recursion(0); }).join();
    if (which == "interrupt")
        report_unhandled(std::make_exception_ptr(Interrupted("已取消测试任务")), UNHANDLED_CONTEXT);
}

TEST(Hooks, InstalledOnceWithBannerAndQtMessages)
{
    const ChildRun run = run_child("quiet");
    EXPECT_EQ(run.status, QProcess::NormalExit) << run.output;
    std::size_t banners = 0;
    // The search resumes one character past each hit, since starting at the same offset would find
    // the same banner for ever.
    for (std::size_t at = 0; (at = run.log.find("澜绘通-外观专利申请助手 2.1 正式版; C++ GCC ", at)) != std::string::npos; ++at)
        ++banners;
    EXPECT_EQ(banners, 1u) << run.log;
    EXPECT_THAT(run.log, HasSubstr(" INFO [MainThread] 澜绘通-外观专利申请助手 2.1 正式版; C++ GCC "));
    EXPECT_THAT(run.log, HasSubstr(" WARNING [MainThread] Qt: [已脱敏：授权或凭据信息]\n"));
    EXPECT_EQ(run.crash_log, "") << "the crash log is opened at start and stays empty without a fault";
}

TEST(Hooks, FatalSignalDumpsEveryThread)
{
    struct Row {
        const char* scenario;
        const char* signal;
        const char* frame;  // a named frame of the faulting thread, when there is one
    };
    // A stack overflow on a thread other than the main one is reported too: that thread has a signal stack of
    // its own.
    for (const Row row : {Row{"segv", "Fatal signal SIGSEGV (11)", "korvex_test_null_write"},
                          Row{"abort", "Fatal signal SIGABRT (6)", "korvex_test_abort"},
                          Row{"thread-overflow", "Fatal signal SIGSEGV (11)", "korvex_deep_recursion"}}) {
        SCOPED_TRACE(row.scenario);
        const ChildRun run = run_child(row.scenario);
        EXPECT_EQ(run.status, QProcess::CrashExit) << run.output;
        EXPECT_THAT(run.crash_log, HasSubstr(row.signal));
        EXPECT_THAT(run.crash_log, HasSubstr(row.frame));
        EXPECT_THAT(run.crash_log, HasSubstr("Current thread "));
        // The sleeping thread was asked for its own stack and answered with it.
        const auto other = run.crash_log.find("\nThread ");
        // Other threads are headed "Thread" at the start of a line, which "Current thread" cannot
        // match. The sleeping frame is searched only from there on, so it has to belong to another
        // thread's part.
        ASSERT_NE(other, std::string::npos) << run.crash_log;
        EXPECT_THAT(run.crash_log.substr(other), HasSubstr("korvex_test_sleeping_thread"));
        // The closing line shows that the dump ran to its end and was not cut short by a second
        // fault.
        EXPECT_THAT(run.crash_log, HasSubstr("End of report.\n"));
    }
}

// Each thread's signal stack has a guard page below it: a handler that overruns it faults there.
TEST(Hooks, ThreadSignalStacksAreGuarded)
{
    const ChildRun run = run_child("thread-signal-stack");
    EXPECT_EQ(run.status, QProcess::NormalExit) << run.output << run.crash_log;
    EXPECT_THAT(run.output, HasSubstr("signal stack on, guarded\n"));
}

TEST(Hooks, AThreadLeavingThroughAHandlerKeepsItsSignalStackMapped)
{
    const ChildRun run = run_child("leave-through-handler");
    // If the stack were unmapped while the handler's code was still unwinding on it, the child
    // would fault and the status would be CrashExit.
    EXPECT_EQ(run.status, QProcess::NormalExit) << run.output << run.crash_log;
    EXPECT_THAT(run.output, HasSubstr("left through a handler\n")) << run.crash_log;
}

TEST(Hooks, InterruptionGoesToThePreviousHandlerOnly)
{
    const ChildRun run = run_child("interrupt");
    EXPECT_EQ(run.status, QProcess::NormalExit) << run.output;
    EXPECT_THAT(run.output, HasSubstr("previous handler: 已取消测试任务"));
    // An interruption is a cancel and not a failure, so it bypasses the log and reaches only the
    // handler that was there before.
    EXPECT_THAT(run.log, Not(HasSubstr("已取消测试任务")));
}

TEST(Hooks, ErrorEscapingAThreadIsLoggedBeforeTheProcessEnds)
{
    const ChildRun run = run_child("escape");
    EXPECT_EQ(run.status, QProcess::CrashExit) << run.output;
    // Both records must exist: the log names the error and its text, and the crash log shows the
    // SIGABRT that ended the process afterwards.
    EXPECT_THAT(run.log, HasSubstr("] 后台线程异常\nTraceback"));
    EXPECT_THAT(run.log, HasSubstr("std::length_error: 没有人接住的错误"));
    EXPECT_THAT(run.crash_log, HasSubstr("Fatal signal SIGABRT"));
}

}  // namespace
}  // namespace korvex::shell
