// Loaded into a program with LD_PRELOAD by the thread-overflow tests. Once the program's fault dumper is in place
// (its SIGSEGV handler runs on an alternate stack), it starts a thread through whatever pthread_create the program
// has, as Qt and OpenCV do, and that thread's recursion overflows its stack.
#include "tests/support/deep_recursion.h"

#include <pthread.h>

#include <csignal>
#include <ctime>

namespace {

bool dumper_installed()
{
    struct sigaction current {};
    return ::sigaction(SIGSEGV, nullptr, &current) == 0 && (current.sa_flags & SA_ONSTACK) != 0;
}

void* overflow(void*)
{
    korvex_deep_recursion(0);
    return nullptr;
}

void* wait_for_dumper(void*)
{
    for (int waited_ms = 0; !dumper_installed(); ++waited_ms) {
        if (waited_ms > 30'000)
            return nullptr;  // the program never installed one: it ends as it would anyway
        timespec pause{0, 1'000'000};
        ::nanosleep(&pause, nullptr);
    }
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, overflow, nullptr) == 0)
        ::pthread_join(thread, nullptr);
    return nullptr;
}

[[gnu::constructor]] void start_waiting()
{
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, wait_for_dumper, nullptr) == 0)
        ::pthread_detach(thread);
}

}  // namespace
