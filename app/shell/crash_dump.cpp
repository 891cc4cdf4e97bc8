#include "app/shell/crash_dump.h"

#include "platform/errors.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

// The handlers below run inside signal handlers: no allocation, no locks, no stdio; only write(2) and other
// async-signal-safe system calls, and backtrace(), made safe by calling it once before any fault.

namespace korvex::shell {
namespace {

constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};
constexpr int MAX_FRAMES = 64;
constexpr long ANSWER_WAIT_NS = 500'000'000;  // how long one other thread gets to write its stack
constexpr long POLL_NS = 1'000'000;  // 1 ms
constexpr std::size_t ALT_STACK_BYTES = 64 * 1024;

std::atomic<int> crash_fd{-1};
std::atomic<long> dumping_thread{0};
std::atomic<long> dump_target{0};
std::atomic<bool> dump_answered{false};
alignas(16) char main_alt_stack[ALT_STACK_BYTES];

int dump_signal()
{
    return SIGRTMIN + 2;  // a real-time signal of our own for asking other threads for their stacks
}

long thread_id()
{
    return ::syscall(SYS_gettid);
}

void put(int fd, const char* text)
{
    std::size_t length = std::strlen(text);
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        if (written <= 0) {
            if (written < 0 && errno == EINTR)
                continue;
            return;
        }
        text += written;
        length -= std::size_t(written);
    }
}

void put_number(int fd, unsigned long value, unsigned base = 10)
{
    char digits[32];
    int at = int(sizeof digits) - 1;
    digits[at] = '\0';
    do {
        digits[--at] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0 && at > 0);
    put(fd, digits + at);
}

const char* signal_name(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGABRT:
        return "SIGABRT";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    }
    return "signal";
}

void put_thread_heading(int fd, const char* role, long tid)
{
    char name[17] = {};
    ::prctl(PR_GET_NAME, name, 0, 0, 0);
    put(fd, role);
    put(fd, " ");
    put_number(fd, static_cast<unsigned long>(tid));
    put(fd, " (");
    put(fd, name);
    put(fd, "):\n");
}

void put_own_stack(int fd)
{
    void* frames[MAX_FRAMES];
    const int count = ::backtrace(frames, MAX_FRAMES);
    ::backtrace_symbols_fd(frames, count, fd);
}

// Runs on another thread that the dumping thread asked for its stack.
void answer_dump_request(int, siginfo_t*, void*)
{
    const int saved_errno = errno;
    const int fd = crash_fd.load();
    if (fd >= 0 && dump_target.load() == thread_id()) {
        put_thread_heading(fd, "Thread", thread_id());
        put_own_stack(fd);
        put(fd, "\n");
        dump_answered.store(true);
    }
    errno = saved_errno;
}

void wait_for_answer()
{
    for (long waited = 0; waited < ANSWER_WAIT_NS && !dump_answered.load(); waited += POLL_NS) {
        timespec pause{0, POLL_NS};
        ::nanosleep(&pause, nullptr);
    }
}

// Asks every other thread of the process, one after the other, to write its own stack.
void dump_other_threads(int fd, long self)
{
    const int folder = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        put(fd, "(other threads: /proc/self/task cannot be read)\n");
        return;
    }
    alignas(8) char buffer[4096];
    for (;;) {
        const long read = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
        if (read <= 0)
            break;
        for (long offset = 0; offset < read;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            long tid = 0;
            for (const char* c = entry->d_name; *c >= '0' && *c <= '9'; ++c)
                tid = tid * 10 + (*c - '0');
            if (tid == 0 || tid == self)
                continue;
            dump_answered.store(false);
            dump_target.store(tid);
            if (::syscall(SYS_tgkill, ::getpid(), tid, dump_signal()) == 0)
                wait_for_answer();
            if (!dump_answered.load()) {
                put(fd, "Thread ");
                put_number(fd, static_cast<unsigned long>(tid));
                put(fd, ": no stack (the thread did not answer)\n\n");
            }
            dump_target.store(0);
        }
    }
    ::close(folder);
}

void on_fatal_signal(int signal, siginfo_t* info, void*)
{
    const long self = thread_id();
    long expected = 0;
    if (dumping_thread.compare_exchange_strong(expected, self)) {
        const int fd = crash_fd.load();
        if (fd >= 0) {
            put(fd, "\nFatal signal ");
            put(fd, signal_name(signal));
            put(fd, " (");
            put_number(fd, static_cast<unsigned long>(signal));
            put(fd, ") at address 0x");
            put_number(fd, reinterpret_cast<unsigned long>(info != nullptr ? info->si_addr : nullptr), 16);
            put(fd, ", process ");
            put_number(fd, static_cast<unsigned long>(::getpid()));
            put(fd, ", time ");
            put_number(fd, static_cast<unsigned long>(::time(nullptr)));
            put(fd, " (seconds since 1970)\n\n");
            put_thread_heading(fd, "Current thread", self);
            put_own_stack(fd);
            put(fd, "\n");
            dump_other_threads(fd, self);
            put(fd, "End of report.\n");
        }
    } else if (expected != self) {
        // Another thread is writing its report and will end the process; let it finish (it may ask us for
        // our stack meanwhile).
        for (int i = 0; i < 5000; ++i) {
            timespec pause{0, POLL_NS};
            ::nanosleep(&pause, nullptr);
        }
    }
    // A second fault (in another thread, or inside this dump) just dies of its own signal, as does this one
    // once the handler returns: the default action is back and the signal is pending for this thread.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigemptyset(&default_action.sa_mask);
    ::sigaction(signal, &default_action, nullptr);
    ::syscall(SYS_tgkill, ::getpid(), self, signal);
}

// The alternate signal stack of a thread the program starts, for the life of the thread's start routine. A
// guard page below it turns a handler that overruns it into a fault instead of a write into whatever lies there.
class ThreadSignalStack {
public:
    ThreadSignalStack()
    {
        if (crash_fd.load() < 0)
            return;  // no dumper, nothing to run on it
        const std::size_t guard = std::size_t(::sysconf(_SC_PAGESIZE));
        void* memory = ::mmap(nullptr, guard + ALT_STACK_BYTES, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (memory == MAP_FAILED)
            return;  // the thread runs as before: an overflow on it then leaves no report
        stack_t stack{};
        stack.ss_sp = static_cast<char*>(memory) + guard;
        stack.ss_size = ALT_STACK_BYTES;
        if (::mprotect(memory, guard, PROT_NONE) != 0 || ::sigaltstack(&stack, nullptr) != 0) {
            ::munmap(memory, guard + ALT_STACK_BYTES);
            return;
        }
        m_memory = memory;
        m_bytes = guard + ALT_STACK_BYTES;
    }
    ~ThreadSignalStack()
    {
        if (m_memory == nullptr)
            return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        // Refused while the thread runs on that stack (it leaves through a handler): the mapping then stays, as
        // unmapping the stack under the running code would fault.
        if (::sigaltstack(&off, nullptr) == 0)
            ::munmap(m_memory, m_bytes);
    }
    ThreadSignalStack(const ThreadSignalStack&) = delete;
    ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

private:
    void* m_memory = nullptr;
    std::size_t m_bytes = 0;
};

}  // namespace

void* run_with_signal_stack(void* (*routine)(void*), void* argument)
{
    const ThreadSignalStack stack;  // also released when the thread ends by pthread_exit or cancellation
    return routine(argument);
}

void enable_fault_dumper(int fd)
{
    // backtrace() loads its unwinder on first use; do that now, outside any handler.
    void* warm[1];
    ::backtrace(warm, 1);

    stack_t stack{};
    stack.ss_sp = main_alt_stack;
    stack.ss_size = sizeof main_alt_stack;
    ::sigaltstack(&stack, nullptr);  // this thread can still dump after overflowing its own stack; the threads
                                     // started from now on get theirs through run_with_signal_stack

    crash_fd.store(fd);

    struct sigaction answer {};
    answer.sa_sigaction = answer_dump_request;
    answer.sa_flags = SA_SIGINFO | SA_RESTART;
    ::sigemptyset(&answer.sa_mask);
    if (::sigaction(dump_signal(), &answer, nullptr) != 0)
        throw OsError("设置崩溃日志", "native-crash.log", errno);

    struct sigaction fatal {};
    fatal.sa_sigaction = on_fatal_signal;
    fatal.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigemptyset(&fatal.sa_mask);
    for (const int signal : FATAL_SIGNALS) {
        if (::sigaction(signal, &fatal, nullptr) != 0)
            throw OsError("设置崩溃日志", "native-crash.log", errno);
    }
}

}  // namespace korvex::shell
