// tests/support/failing_flock.h
// flock(2) as a file system without locks answers it (NFS without its lock service, some FUSE mounts), for the
// tests of one executable: include it in exactly one of its sources. While g_flock_failure is set, every call
// fails with that number; 0 passes calls on.
#pragma once

#include <dlfcn.h>
#include <sys/file.h>

#include <cerrno>

inline int g_flock_failure = 0;

extern "C" int flock(int fd, int operation)
{
    if (g_flock_failure != 0) {
        errno = g_flock_failure;
        return -1;
    }
    static const auto real = reinterpret_cast<int (*)(int, int)>(::dlsym(RTLD_NEXT, "flock"));
    return real(fd, operation);
}

namespace korvex::testing {

// Every flock fails with `error` while this lives.
struct FailingFlock {
    explicit FailingFlock(int error) { g_flock_failure = error; }
    ~FailingFlock() { g_flock_failure = 0; }
    FailingFlock(const FailingFlock&) = delete;
    FailingFlock& operator=(const FailingFlock&) = delete;
};

}  // namespace korvex::testing
