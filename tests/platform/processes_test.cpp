#include "platform/processes.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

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

TEST(ProcessMemory, ResidentMemoryFollowsWhatAProcessTouches)
{
    const std::optional<std::uint64_t> before = resident_memory(::getpid());
    ASSERT_TRUE(before);
    std::vector<char> block(std::size_t(64) << 20, 1);  // written, so every page is resident
    const std::optional<std::uint64_t> after = resident_memory(::getpid());
    ASSERT_TRUE(after);
    EXPECT_GE(*after, *before + (std::uint64_t(60) << 20));
    EXPECT_EQ(block[block.size() / 2], 1);

    // A process that has ended and been reaped has no memory to read.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(resident_memory(child));

    const std::optional<std::uint64_t> available = available_memory();
    ASSERT_TRUE(available);
    EXPECT_GT(*available, std::uint64_t(0));
    EXPECT_LT(*available, std::uint64_t(::sysconf(_SC_PHYS_PAGES)) * std::uint64_t(::sysconf(_SC_PAGESIZE)));
}

}  // namespace
}  // namespace korvex::platform
