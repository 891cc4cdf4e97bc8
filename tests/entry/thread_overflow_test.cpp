// The runtime's modes that install the fault dumper report a stack overflow on a thread the program starts, not
// only on the main thread: the program is linked with the thread-start hook that gives each thread a signal stack.
#include "platform/files.h"
#include "tests/entry/entry_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace korvex::entry {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;

TEST(ThreadOverflow, LeavesTheRuntimesReport)
{
    struct Row {
        const char* mode;
        bool report_in_crash_log;  // else on standard error
    };
    for (const Row row : {Row{"model-worker", false}, Row{"gui", true}}) {
        SCOPED_TRACE(row.mode);
        testing::IsolatedTemp temp;
        const testing::ScopedEnv preload("LD_PRELOAD", KORVEX_OVERFLOW_PRELOAD);
        std::vector<std::string> args{row.mode};
        if (std::string(row.mode) == "model-worker") {
            // The worker waits on its request, which never comes, until the thread's fault ends it.
            const fs::path job = temp.path() / "job";
            fs::create_directories(job);
            ASSERT_EQ(::mkfifo((job / "request.json").c_str(), 0600), 0);
            args.push_back(job.string());
        }
        const testing::RunResult run = testing::run_runtime(args, 60000);
        EXPECT_EQ(run.exit_code, -1) << "it ends by its signal\n" << run.err;
        const fs::path crash_log = temp.log_file().parent_path() / "native-crash.log";
        const std::string report = row.report_in_crash_log ? platform::read_file(crash_log) : run.err;
        EXPECT_THAT(report, HasSubstr("Fatal signal SIGSEGV (11)"));
        EXPECT_THAT(report, HasSubstr("korvex_deep_recursion"));
        EXPECT_THAT(report, HasSubstr("End of report.\n"));
    }
}

}  // namespace
}  // namespace korvex::entry
