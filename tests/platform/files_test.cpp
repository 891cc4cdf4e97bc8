#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

namespace korvex::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

TEST(WriteFileAtomic, ReplacesTargetAndLeavesNoTemporaryFile)
{
    TempDir dir;
    const fs::path target = dir / "project.json";
    write_text(target, "old");
    write_file_atomic(target, "new contents");
    EXPECT_EQ(read_file(target), "new contents");
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(WriteFileAtomic, FailedReplaceKeepsOldTargetAndRemovesTemporary)
{
    TempDir dir;
    // A non-empty folder at the target name makes the final rename fail, even for root.
    const fs::path target = dir / "project.orv";
    fs::create_directory(target);
    write_text(target / "keep", "old");
    EXPECT_THROW(write_file_atomic(target, "new"), OsError);
    EXPECT_EQ(read_file(target / "keep"), "old");
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(WriteFileAtomic, NewFileGetsOrdinaryPermissions)
{
    TempDir dir;
    const mode_t mask = ::umask(022);
    write_file_atomic(dir / "a.txt", "x");
    ::umask(mask);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "a.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);  // mkstemp alone would leave 0600
}

TEST(RenameNoReplace, RefusesExistingTarget)
{
    TempDir dir;
    write_text(dir / "a", "a");
    write_text(dir / "b", "b");
    EXPECT_FALSE(rename_no_replace(dir / "a", dir / "b"));
    EXPECT_EQ(read_file(dir / "a"), "a");
    EXPECT_EQ(read_file(dir / "b"), "b");

    EXPECT_TRUE(rename_no_replace(dir / "a", dir / "c"));
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(read_file(dir / "c"), "a");
}

TEST(RenameNoReplace, MovesFoldersAndRefusesExistingFolder)
{
    TempDir dir;
    fs::create_directory(dir / "export-tmp");
    fs::create_directory(dir / "taken");
    EXPECT_FALSE(rename_no_replace(dir / "export-tmp", dir / "taken"));
    EXPECT_TRUE(rename_no_replace(dir / "export-tmp", dir / "done"));
    EXPECT_TRUE(fs::is_directory(dir / "done"));
}

TEST(ReadFile, MissingFileIsMissingFile)
{
    TempDir dir;
    EXPECT_THROW(read_file(dir / "nothing"), MissingFile);
    EXPECT_THROW(rename_no_replace(dir / "nothing", dir / "x"), MissingFile);
}

// Records are read only from regular files: whatever else stands in their place is refused at once, a FIFO
// without a writer included (an open() that waits for one would hang the install or the uninstall for ever).
TEST(ReadRegularFile, RefusesAnythingButARegularFileWithoutWaiting)
{
    TempDir dir;
    write_text(dir / "record.json", "{}");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "record.json", dir / "link");
    EXPECT_EQ(read_regular_file(dir / "record.json"), "{}");
    EXPECT_THROW(read_regular_file(dir / "nothing"), MissingFile);
    for (const fs::path& path : {dir / "fifo", dir / "folder", dir / "link", fs::path("/dev/null")}) {
        SCOPED_TRACE(path);
        auto read = std::async(std::launch::async, [&path] { return read_regular_file(path); });
        if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // A writer lets the blocked open() go, so that the test ends and says why.
            const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            read.wait();
            ::close(writer);
            FAIL() << "the open waited for a writer";
        }
        try {
            read.get();
            ADD_FAILURE() << "read";
        } catch (const UserError& error) {
            EXPECT_EQ(std::string(error.what()), "记录不是普通文件：" + path.string());
        }
    }
}

// A file the user chose may be a link (a photo kept elsewhere), so links are followed; whatever stands at its
// end must still be a regular file, judged before a byte is read: a FIFO named .jpg hung the import for ever
// and a link to /dev/zero read until memory ran out.
TEST(ReadOutsideFile, ReadsRegularFilesThroughLinksAndRefusesTheRestAtOnce)
{
    TempDir dir;
    write_text(dir / "photo.jpg", "pixels");
    write_text(dir / "large.jpg", std::string(2 * 1024 * 1024 + 1, 'x'));
    ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.jpg");
    fs::create_symlink(dir / "photo.jpg", dir / "link.jpg");
    fs::create_symlink(dir / "fifo.jpg", dir / "fifo-link.orv");
    fs::create_symlink("/dev/zero", dir / "zero.jpg");
    fs::create_symlink("/dev/urandom", dir / "random.jpg");
    fs::create_symlink(dir / "gone.jpg", dir / "dangling.jpg");
    EXPECT_EQ(read_outside_file(dir / "photo.jpg"), "pixels");
    EXPECT_EQ(read_outside_file(dir / "link.jpg", 6), "pixels");
    EXPECT_THROW(read_outside_file(dir / "nothing.jpg"), MissingFile);
    EXPECT_THROW(read_outside_file(dir / "dangling.jpg"), MissingFile);
    const struct {
        const char* name;
        const char* what;  // in the sentence
    } refused[] = {
        {"fifo.jpg", "管道"},   {"fifo-link.orv", "管道"}, {"folder.jpg", "文件夹"},
        {"zero.jpg", "字符设备"}, {"random.jpg", "字符设备"}, {"large.jpg", "超过 2 MB 的上限"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.name;
        const std::string text = testing::refusal_without_waiting(path, [&path] { read_outside_file(path, 2 * 1024 * 1024); });
        EXPECT_TRUE(text.starts_with("无法读取“" + path.string() + "”：")) << text;
        EXPECT_NE(text.find(c.what), std::string::npos) << text;
    }
    try {
        read_outside_file(dir / "large.jpg", 1024, "DXF文件超过上限。");
        ADD_FAILURE() << "read";
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), "DXF文件超过上限。");  // a reader with its own sentence for the limit
    }
}

TEST(TempFolders, PrivateAndFresh)
{
    const fs::path a = make_temp_folder("quorvane_");
    const fs::path b = make_temp_folder("quorvane_");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.filename().string().rfind("quorvane_", 0), 0u);
    struct stat info {};
    ASSERT_EQ(::stat(a.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    fs::remove(a);
    fs::remove(b);
}

TEST(PrivateFolder, OwnedAndClosedToOthers)
{
    const fs::path folder = private_folder();
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::getuid());
    EXPECT_EQ(info.st_mode & 077, 0u);
}

TEST(PrivateFolder, RefusesALinkPlantedAtItsName)
{
    TempDir tmp;
    const fs::path elsewhere = tmp / "elsewhere";
    fs::create_directory(elsewhere);
    fs::create_directory_symlink(elsewhere, tmp / ("korvex-" + std::to_string(::getuid())));
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    EXPECT_THROW(private_folder(), OsError);
    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

TEST(ProgramPath, IsThisExecutable)
{
    const fs::path path = program_path();
    EXPECT_TRUE(path.is_absolute());
    EXPECT_EQ(path.filename(), "platform_tests");
}

}  // namespace
}  // namespace korvex::platform
