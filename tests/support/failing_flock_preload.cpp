// Loaded into a program with LD_PRELOAD: every flock(2) fails as on a file system that cannot lock at all.
#include "tests/support/failing_flock.h"

#include <cerrno>

namespace {

[[gnu::constructor]] void fail_from_the_start()
{
    g_flock_failure = ENOLCK;
}

}  // namespace
