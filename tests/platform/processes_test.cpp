#include "platform/processes.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace korvex::platform {
namespace {

// In a child of its own: the score cannot be lowered again without privilege.
TEST(OutOfMemoryKiller, AWorkerOffersItselfFirst)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool offered = offer_to_out_of_memory_killer();
        std::string score;
        std::ifstream("/proc/self/oom_score_adj") >> score;
        ::_exit(offered && score == "1000" ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace korvex::platform
