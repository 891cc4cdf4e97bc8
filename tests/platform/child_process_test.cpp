#include "platform/child_process.h"

#include "tests/support/hang_guard.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace korvex::platform {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int null_output()
{
    return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

TEST(ChildProcess, ExitStatusOfANormalEndAndOfASignal)
{
    const int out = null_output();
    struct Case {
        const char* script;
        int status;
    };
    for (const Case& c : {Case{"exit 0", 0}, Case{"exit 3", 3}, Case{"kill -9 $$", 128 + SIGKILL}}) {
        SCOPED_TRACE(c.script);
        ChildProcess child({"/bin/sh", "-c", c.script}, out);
        ASSERT_TRUE(child.wait_for(30.0));
        EXPECT_FALSE(child.running());
        EXPECT_EQ(child.exit_status(), c.status);
    }
    ::close(out);
}

// A wait ends when the child does, well before its limit, and gives up at its limit while the child runs on.
TEST(ChildProcess, WaitEndsAtTheChildsExitOrAtItsLimit)
{
    const int out = null_output();
    ChildProcess child({"/bin/sh", "-c", "sleep 0.3"}, out);
    Clock::time_point start = Clock::now();
    EXPECT_FALSE(child.wait_for(0.05));
    EXPECT_GE(seconds_since(start), 0.05);
    EXPECT_TRUE(child.running());
    start = Clock::now();
    EXPECT_TRUE(child.wait_for(60.0));
    EXPECT_LT(seconds_since(start), testing::HANG_SECONDS) << "hang guard";
    EXPECT_EQ(child.exit_status(), 0);
    // Ended already: answered at once.
    EXPECT_TRUE(child.wait_for(0.0));
    ::close(out);
}

long voluntary_switches()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// The wait sleeps until the child's exit wakes it, rather than looking every few milliseconds: over half a
// second a look every 10 ms would put this thread to sleep some fifty times.
TEST(ChildProcess, AWaitSleepsUntilTheExitWakesIt)
{
    const int out = null_output();
    ChildProcess child({"/bin/sh", "-c", "sleep 0.5"}, out);
    const long before = voluntary_switches();
    EXPECT_TRUE(child.wait_for(60.0));
    EXPECT_LE(voluntary_switches() - before, 5);
    ::close(out);
}

// Ending the owner ends the child: nothing is left running or unreaped.
TEST(ChildProcess, DestructorKillsAndReapsARunningChild)
{
    const int out = null_output();
    pid_t pid = -1;
    {
        ChildProcess child({"/bin/sh", "-c", "sleep 30"}, out);
        pid = child.pid();
        EXPECT_FALSE(child.wait_for(0.01));
    }
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    ::close(out);
}

}  // namespace
}  // namespace korvex::platform
