/*
 * Runs the install file helpers against real temporary folders: the name and link checks of
 * safe_file, then digest, matches and atomic_json. Refusals are compared as complete messages,
 * which user_error_of hands back, or "ok" when the call goes through, so rewording a message fails
 * these tests. Each test makes its own TempDir and so depends on no files left by another.
 */
#include "app/setup/install_files.h"

#include "app/model/ids.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace korvex::setup {
namespace {
namespace fs = std::filesystem;
using testing::user_error_of;

TEST(SafeFile, NameRules)
{
    testing::TempDir tmp;
    // The lone dot is refused with the link message, while "./x" and "..." get the invalid-path
    // message. "not/yet/there.so" is accepted although nothing by that name exists, so a name can
    // be checked before its file is written.
    const struct {
        const char* name;
        const char* message;  // "ok" when accepted
    } CASES[] = {
        {"", "文件清单含无效路径："},
        {"/etc/passwd", "文件清单含无效路径：/etc/passwd"},
        {"../x", "文件清单含无效路径：../x"},
        {"app/../../x", "文件清单含无效路径：app/../../x"},
        {"app\\x.so", "文件清单含无效路径：app\\x.so"},
        {"C:x", "文件清单含无效路径：C:x"},
        {"app//x.so", "文件清单含无效路径：app//x.so"},
        {"./x", "文件清单含无效路径：./x"},
        {"app/./x", "文件清单含无效路径：app/./x"},
        {"app/", "文件清单含无效路径：app/"},
        {"dir./x", "文件清单含无效路径：dir./x"},
        {"dir /x", "文件清单含无效路径：dir /x"},
        {"...", "文件清单含无效路径：..."},
        {".", "跳过符号链接或目录联接：."},
        {".orv-installed.json", "ok"},
        {"uninstaller/KorvexUninstallWorker", "ok"},
        {"not/yet/there.so", "ok"},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(user_error_of([&] { safe_file(tmp.path(), c.name); }), c.message);
    }
    EXPECT_EQ(safe_file(tmp.path(), "a/b.so"), tmp.path() / "a" / "b.so");
    // Appending an empty path leaves a separator at the end of the root; the result must equal the
    // one from the plain root.
    EXPECT_EQ(safe_file(tmp.path() / "", "a/b.so"), tmp.path() / "a" / "b.so");
}

TEST(SafeFile, LinksOnTheWayAreRefused)
{
    testing::TempDir tmp;
    const fs::path root = tmp / "root";
    fs::create_directories(root / "app");
    fs::create_directories(tmp / "outside");
    testing::write_text(tmp / "outside/secret", "x");
    fs::create_directory_symlink(tmp / "outside", root / "linked-folder");
    fs::create_symlink(tmp / "outside/secret", root / "app/linked-file");
    fs::create_directory_symlink(root, tmp / "root-link");
    fs::create_directory_symlink(tmp.path(), tmp / "above-link");

    // The link sits in the middle of the path and the last part is an ordinary file, so checking
    // the final component alone would miss it.
    EXPECT_EQ(user_error_of([&] { safe_file(root, "linked-folder/secret"); }), "跳过符号链接或目录联接：linked-folder/secret");
    EXPECT_EQ(user_error_of([&] { safe_file(root, "app/linked-file"); }), "跳过符号链接或目录联接：app/linked-file");
    // No app/x exists, so this refusal comes from the root itself being a link.
    EXPECT_EQ(user_error_of([&] { safe_file(tmp / "root-link", "app/x"); }), "跳过符号链接或目录联接：app/x");
    // A link above the root is no concern: both sides resolve through it.
    EXPECT_EQ(user_error_of([&] { safe_file(tmp / "above-link" / "root", "app/x"); }), "ok");
}

TEST(Digest, OfBytesAndMissingFile)
{
    testing::TempDir tmp;
    testing::write_text(tmp / "empty", "");
    // printf '' | sha256sum
    EXPECT_EQ(digest(tmp / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_THROW(digest(tmp / "missing"), MissingFile);
}

TEST(Matches, SizeThenDigest)
{
    testing::TempDir tmp;
    testing::write_text(tmp / "f", "abc");
    const model::Json entry = {{"sha256", model::sha256_hex("abc")}, {"size", 3}};
    EXPECT_TRUE(matches(tmp / "f", entry));
    EXPECT_FALSE(matches(tmp / "missing", entry));
    EXPECT_FALSE(matches(tmp.path(), entry));  // a folder
    // Keeps the size at 3, so the digest alone has to tell the files apart.
    testing::write_text(tmp / "f", "abd");
    EXPECT_FALSE(matches(tmp / "f", entry));  // one byte changed, same size
    testing::write_text(tmp / "f", "abcd");
    EXPECT_FALSE(matches(tmp / "f", entry));
    model::Json upper = entry;
    upper["sha256"] = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
    // Puts "abc" back, leaving letter case as the sole difference between the entry and the real
    // digest.
    testing::write_text(tmp / "f", "abc");
    EXPECT_FALSE(matches(tmp / "f", upper));  // digests compare as text
}

TEST(AtomicJson, ReplacesInOrderWithoutEscapesAndLeavesNothingOnFailure)
{
    testing::TempDir tmp;
    const fs::path target = tmp / "record.json";
    testing::write_text(target, "old");
    model::Json record = model::Json::object();
    // "zeta" goes in before "alpha" so that sorted keys would show up in the expected text, as
    // would escaped Chinese characters or a final newline.
    record["zeta"] = "卸载";
    record["alpha"] = model::Json::array();
    atomic_json(target, record);
    EXPECT_EQ(platform::read_file(target), "{\n  \"zeta\": \"卸载\",\n  \"alpha\": []\n}");

    // JSON cannot hold NaN: the old file stays and no temporary file is left behind.
    model::Json broken = {{"x", std::nan("")}};
    EXPECT_THROW(atomic_json(target, broken), UserError);
    EXPECT_EQ(platform::read_file(target), "{\n  \"zeta\": \"卸载\",\n  \"alpha\": []\n}");
    // Counts the folder's entries: 1 means record.json stands alone.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace korvex::setup
