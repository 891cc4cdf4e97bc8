// The thread-start hook: pthread_create defined over the C library's, so that every thread the program starts
// (Qt's, the standard library's and OpenCV's alike; this is the one place that sees each of them) first gets an
// alternate signal stack of its own, and a stack overflow on a job or preview thread is reported like one on the
// main thread. Linked on purpose, as an object file, into the programs that install the fault dumper.
//
// Sanitizers define pthread_create themselves to follow the program's threads; a statically linked runtime would
// lose them to this one, so sanitized builds leave it out (their own reports cover overflows).
#include "app/shell/crash_dump.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__SANITIZE_HWADDRESS__)
#define KORVEX_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(hwaddress_sanitizer)
#define KORVEX_SANITIZED 1
#endif
#endif

#ifndef KORVEX_SANITIZED

#include <cerrno>
#include <dlfcn.h>
#include <new>
#include <pthread.h>

namespace {

struct ThreadStart {
    void* (*routine)(void*);
    void* argument;
};

void* start_thread(void* raw)
{
    const ThreadStart start = *static_cast<ThreadStart*>(raw);
    delete static_cast<ThreadStart*>(raw);
    return korvex::shell::run_with_signal_stack(start.routine, start.argument);
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                              void* argument) noexcept
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create create = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    if (create == nullptr)
        return EAGAIN;
    auto* start = new (std::nothrow) ThreadStart{routine, argument};
    if (start == nullptr)
        return EAGAIN;
    const int result = create(thread, attributes, start_thread, start);
    if (result != 0)
        delete start;
    return result;
}

#endif
