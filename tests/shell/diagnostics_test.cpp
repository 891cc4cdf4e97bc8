/*
 * Checks where the log goes, what a line looks like and how the files rotate. log_directory
 * chooses a folder, logger attaches one handler for it, and record_error writes redacted entries
 * through that logger. The process keeps its chosen folder and handler, so tests that use them
 * begin with a LogSandbox. The rotation tests leave the shared logger out and drive a
 * RotatingFileHandler in a temporary folder of their own.
 */
#include "app/shell/diagnostics.h"

#include "platform/errors.h"
#include "tests/shell/log_sandbox.h"

#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace korvex::shell {
namespace {
namespace fs = std::filesystem;
using testing::LogSandbox;
using testing::read_all;

// Sorted because a directory iterator has no defined order; the backup test compares the whole
// list.
std::vector<std::string> folder_entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The user id in the name gives each user a folder of their own below the shared temporary one.
fs::path private_candidate(const LogSandbox& sandbox)
{
    return sandbox.temp() / ("korvex-" + std::to_string(::getuid())) / "Korvex" / "logs";
}

TEST(LogFolder, FirstCandidateUnderUserDataLeavesNoProbe)
{
    LogSandbox sandbox;
    EXPECT_EQ(log_directory(), sandbox.first_candidate());
    EXPECT_TRUE(fs::is_directory(sandbox.first_candidate()));
    EXPECT_THAT(folder_entries(sandbox.first_candidate()), ::testing::IsEmpty());
}

TEST(LogFolder, FallsBackToPrivateTemporaryFolderAndKeepsIt)
{
    LogSandbox sandbox;
    // A plain file under the folder's name makes creating it fail whatever rights the test runs
    // with, which removing write permission would not do for root.
    korvex::testing::write_text(sandbox.data() / "Korvex", "a file where the folder should be");
    const fs::path expected = private_candidate(sandbox);
    EXPECT_EQ(log_directory(), expected);
    struct stat info {};
    // Two steps up from korvex-<uid>/Korvex/logs lead to the per-user folder. Its mode 0700 shuts
    // other users out of everything below it.
    ASSERT_EQ(::stat(expected.parent_path().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "the shared temporary folder must not expose the logs";

    fs::remove(sandbox.data() / "Korvex");  // the first candidate works now, but the process keeps its folder
    EXPECT_EQ(log_directory(), expected);
}

TEST(LogFolder, NoCandidateGivesNullHandlerAndIsAskedAgain)
{
    LogSandbox sandbox;
    korvex::testing::write_text(sandbox.data() / "Korvex", "");
    // Blocks the second candidate the same way, so none is left.
    korvex::testing::write_text(sandbox.temp() / ("korvex-" + std::to_string(::getuid())), "");

    try {
        log_directory();
        FAIL() << "no candidate should work";
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(), LOG_FOLDER_MESSAGE);
    }
    Logger& log = logger();
    ASSERT_EQ(log.handlers().size(), 1u);
    EXPECT_NE(dynamic_cast<NullLogHandler*>(log.handlers().front().get()), nullptr);
    EXPECT_NO_THROW(record_error("丢弃的记录"));
    EXPECT_EQ(logger().handlers().size(), 1u) << "a null handler counts as the own handler too";
    EXPECT_THROW(log_directory(), UserError);

    fs::remove(sandbox.data() / "Korvex");  // a failure is not remembered by the folder search...
    EXPECT_EQ(log_directory(), sandbox.first_candidate());
    // ...but the logger keeps its null handler for the rest of the process.
    EXPECT_NE(dynamic_cast<NullLogHandler*>(logger().handlers().front().get()), nullptr);
}

TEST(Logger, AttachesOneHandlerAndCreatesNoFileUntilALineIsWritten)
{
    LogSandbox sandbox;
    // Repeated calls must find the handler already attached; a second one would write every line
    // twice.
    logger();
    logger();
    ASSERT_EQ(logger().handlers().size(), 1u);
    EXPECT_TRUE(logger().handlers().front()->korvex_owned);
    EXPECT_FALSE(fs::exists(sandbox.first_candidate() / LOG_FILE_NAME));
}

TEST(RecordError, WritesOneRedactedErrorEntry)
{
    LogSandbox sandbox;
    record_error("第一行\n第二行");
    // Context and message are redacted separately. The context is replaced in the heading, then
    // the password line in the body, and the ordinary line after it survives. The first call has
    // no context and gets the default heading.
    record_error("password=1\n普通行", "上下文 token: x");
    logger().info("信息");
    logger().warning("警告");

    const std::string text = read_all(sandbox.first_candidate() / LOG_FILE_NAME);
    // The short form of the time stamp counts 23 characters: 10 for the date, a space, 8 for the
    // time, a comma and 3 for the milliseconds.
    const std::regex expected(
        "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2},\\d{3} ERROR \\[MainThread\\] 处理失败\n第一行\n第二行\n"
        "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2},\\d{3} ERROR \\[MainThread\\] \\[已脱敏：授权或凭据信息\\]\n"
        "\\[已脱敏：授权或凭据信息\\]\n普通行\n"
        "[-0-9 :,]{23} INFO \\[MainThread\\] 信息\n"
        "[-0-9 :,]{23} WARNING \\[MainThread\\] 警告\n");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST(LogLine, NamesTheQtThread)
{
    LogSandbox sandbox;
    QThread thread;
    thread.setObjectName("Worker");
    // Connected without a receiver object, the lambda runs in the thread that emits started, which
    // is the new one. The line therefore carries that thread's object name.
    QObject::connect(&thread, &QThread::started, [&] {
        logger().info("来自线程");
        thread.quit();
    });
    thread.start();
    const bool ended = thread.wait(30'000);
    if (!ended)
        thread.wait();  // a QThread destroyed while it runs would abort every test after this one
    ASSERT_TRUE(ended) << "the thread did not end";
    EXPECT_THAT(read_all(sandbox.first_candidate() / LOG_FILE_NAME), ::testing::HasSubstr(" INFO [Worker] 来自线程\n"));
}

LogRecord record_of(std::string message)
{
    // The fixed thread name keeps the length of a line dependent on its message alone.
    return {LogLevel::Info, std::move(message), std::chrono::system_clock::now(), "T"};
}

// Size of a record in the file; the one byte added is the line break that format_log_line leaves
// out.
std::size_t line_bytes(const std::string& message)
{
    return format_log_line(record_of(message)).size() + 1;
}

TEST(LogLine, KeepsAChildsWordsWithoutItsTerminalColours)
{
    // The colour sequences at both ends vanish completely, while the asterisks and words between
    // them stay.
    EXPECT_TRUE(format_log_line(record_of("\x1b[31;1m**** ERR StepFile : Incorrect Syntax\x1b[0m"))
                    .ends_with(" INFO [T] **** ERR StepFile : Incorrect Syntax"));
}

TEST(LogRotation, RotatesBeforeALineWouldReachTheLimit)
{
    korvex::testing::TempDir folder;
    const fs::path log = folder / LOG_FILE_NAME;
    RotatingFileHandler handler(log, LOG_MAX_BYTES, LOG_BACKUP_COUNT);

    const std::string first(1'000'000, 'a');
    handler.handle(record_of(first));
    const std::uintmax_t size = fs::file_size(log);
    // A line that ends one byte below the limit still fits...
    const std::size_t fits = LOG_MAX_BYTES - 1 - size;
    handler.handle(record_of(std::string(fits - line_bytes(""), 'b')));
    EXPECT_EQ(fs::file_size(log), LOG_MAX_BYTES - 1);
    EXPECT_FALSE(fs::exists(folder / "korvex.log.1"));
    // ...and the next one, of any length, would reach it: it opens a fresh file.
    handler.handle(record_of("c"));
    EXPECT_EQ(fs::file_size(folder / "korvex.log.1"), LOG_MAX_BYTES - 1);
    EXPECT_EQ(fs::file_size(log), line_bytes("c"));
}

TEST(LogRotation, KeepsThreeBackupsNewestFirst)
{
    korvex::testing::TempDir folder;
    RotatingFileHandler handler(folder / LOG_FILE_NAME, LOG_MAX_BYTES, LOG_BACKUP_COUNT);
    // Each line is over half the limit, so every line after the first rotates.
    for (const char mark : std::string("ABCDE"))
        handler.handle(record_of(std::string(1'200'000, mark)));
    EXPECT_THAT(folder_entries(folder.path()),
                ::testing::ElementsAre("korvex.log", "korvex.log.1", "korvex.log.2", "korvex.log.3"));
    const auto mark_of = [&](const char* name) {
        const std::string text = read_all(folder / name);
        // The length is checked first because size() - 2 would wrap around on an empty file.
        return text.size() >= 2 ? text[text.size() - 2] : '?';  // the last character before the line break
    };
    EXPECT_EQ(mark_of("korvex.log"), 'E');
    EXPECT_EQ(mark_of("korvex.log.1"), 'D');
    EXPECT_EQ(mark_of("korvex.log.2"), 'C');
    EXPECT_EQ(mark_of("korvex.log.3"), 'B');  // A was the oldest and is gone
}

TEST(LogRotation, LinesOfManyThreadsNeverInterleave)
{
    korvex::testing::TempDir folder;
    RotatingFileHandler handler(folder / LOG_FILE_NAME, LOG_MAX_BYTES, LOG_BACKUP_COUNT);
    std::vector<std::thread> threads;
    // 4 × 300 lines of about 240 bytes stay far below the limit, so nothing rotates and all 1200
    // can be counted in one file.
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, since the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i)
                handler.handle(record_of(std::string(200, char('k' + t))));
        });
    }
    for (auto& thread : threads)
        thread.join();
    const std::string text = read_all(folder / LOG_FILE_NAME);
    const std::regex line("[-0-9 :,]{23} INFO \\[T\\] (k{200}|l{200}|m{200}|n{200})");
    std::size_t count = 0;
    // Steps from one line break to the next, so a last piece without a break would be missing from
    // the count. Each line must consist of a single thread's letter.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1, ++count)
        ASSERT_TRUE(std::regex_match(text.substr(start, end - start), line)) << "line " << count;
    EXPECT_EQ(count, 1200u);
}

TEST(LogRotation, UnwritableLineIsDroppedQuietly)
{
    korvex::testing::TempDir folder;
    // Opening the log fails because the name is taken by a folder. Neither making the handler nor
    // writing through it may throw, so a broken log cannot stop the caller.
    fs::create_directory(folder / LOG_FILE_NAME);  // a folder where the file should be
    RotatingFileHandler handler(folder / LOG_FILE_NAME, LOG_MAX_BYTES, LOG_BACKUP_COUNT);
    EXPECT_NO_THROW(handler.handle(record_of("lost")));
}

}  // namespace
}  // namespace korvex::shell
