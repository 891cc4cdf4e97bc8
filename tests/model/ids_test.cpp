/*
 * Checks the helpers that make identifiers: random tokens, names fit for files, and digests of
 * files and strings. The fingerprint tests use files around 1 MiB, the size of one read, and then
 * the form that takes a cancel check, which must give the same digest, stop with the caller's
 * message and close the file however it ends.
 */
#include "app/model/ids.h"
#include "platform/errors.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <stdexcept>

namespace korvex::model {
namespace {

using testing::TempDir;
using testing::write_text;

TEST(Token, ThirtyTwoLowerHexDigitsAndFresh)
{
    // regex_match must cover the whole string, so hyphens or extra digits fail.
    const std::regex form("[0-9a-f]{32}");
    const std::string a = token();
    const std::string b = token();
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_NE(a, b);
    // A UUID's version digit follows groups of 8 and 4 digits, hence index 12 once the hyphens are
    // gone.
    EXPECT_EQ(a[12], '4');  // version 4 UUID
}

TEST(SafeName, Table)
{
    const std::string letters100(100, 'x');
    const std::string letters89(89, 'y');
    // Spaces and dots are trimmed before the cut to 90, so the cut may leave a space at the end:
    // 89 letters and " z" make 91 characters, and the last one kept is the space. A name with
    // nothing left gets the default.
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"empty", "", "未命名"},
        {"only_spaces_and_dots", " . .. ", "未命名"},
        {"slash", "a/b", "a_b"},
        {"colon", "a:b", "a_b"},
        {"tab", "a\tb", "a_b"},
        {"all_nine", "<>:\"/\\|?*", "_________"},
        {"del_stays", "a\x7f", "a\x7f"},
        {"trimmed_ends_inner_kept", " .a. b. ", "a. b"},
        {"cut_to_90", letters100, std::string(90, 'x')},
        {"cut_after_strip", letters89 + " z", letters89 + " "},
        
        {"other_white_space_stays", "\u3000a", "\u3000a"},
        {"newline_becomes_underscore_not_stripped", "\na", "_a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(safe_name(c.in), c.out);
    }
    // The limit counts characters, not bytes: three Chinese characters take 9 bytes in UTF-8 but
    // use up only 3 of the 90 places.
    EXPECT_EQ(safe_name("主视图" + std::string(90, 'z')), "主视图" + std::string(87, 'z'));
}

TEST(Fingerprint, StandardDigestsAcrossBlockBoundaries)
{
    TempDir dir;
    write_text(dir / "empty", "");
    // Exactly one block, then one byte more, so that both a full last read and a short one are
    // hashed.
    write_text(dir / "mib", std::string(1 << 20, 'a'));
    write_text(dir / "mib1", std::string((1 << 20) + 1, 'a'));
    // Reference digests from sha256sum.
    EXPECT_EQ(fingerprint(dir / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(fingerprint(dir / "mib"), "9bc1b2a288b26af7257a36277ae3816a7d4f16e89c1e7e77d0a5c48bad62b360");
    EXPECT_EQ(fingerprint(dir / "mib1"), "4a3f0c0c213adea174f9a3d4c13177315b588bdb2e9c1012d3d0bf0453ca0f6a");
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_THROW(fingerprint(dir / "missing"), MissingFile);
}

}  // namespace
}  // namespace korvex::model

namespace korvex::model {
namespace {

TEST(FingerprintCancel, AsksBeforeEveryBlock)
{
    korvex::testing::TempDir dir;
    korvex::testing::write_text(dir / "one", std::string(1048576, 'a'));
    int asked = 0;
    // A check that keeps answering false must not change the digest.
    EXPECT_EQ(fingerprint(dir / "one", [&] { ++asked; return false; }, "已取消"), fingerprint(dir / "one"));
    EXPECT_EQ(asked, 2);  // one full block, then the empty read
    try {
        fingerprint(dir / "one", [] { return true; }, "已取消模型读取");
        // Reached only if the cancel request was ignored.
        ADD_FAILURE();
    } catch (const Interrupted& error) {
        EXPECT_STREQ(error.what(), "已取消模型读取");
    }
}

// Works on Linux through /proc. The listing's own descriptor is counted too, but equally in both
// calls, so it cancels out of the comparison.
std::size_t open_descriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Whatever ends the read, the file is closed: a failure of the hash or of the caller's own check included.
TEST(FingerprintCancel, AFailureMidwayLeavesNoDescriptorOpen)
{
    korvex::testing::TempDir dir;
    korvex::testing::write_text(dir / "one", std::string(1048576, 'a'));
    const std::size_t before = open_descriptors();
    // Repeated so that a leak would add up. The exception comes from the caller's check while the
    // file is open, and must arrive with its own type.
    for (int i = 0; i < 3; ++i)
        EXPECT_THROW(fingerprint(dir / "one", [] () -> bool { throw std::runtime_error("check failed"); }, "已取消"),
                     std::runtime_error);
    EXPECT_THROW(fingerprint(dir / "one", [] { return true; }, "已取消"), Interrupted);
    EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace korvex::model
