/*
 * Checks the feedback archive from its texts up to the finished file. feedback_text and
 * system_info_json make the two fixed members, log_tail shortens each log, and export_feedback
 * packs them into a zip, which read_zip opens again with libzip. Tests that export use a
 * LogSandbox, so the logs come from a folder of the test's own. The refused and failed exports
 * also check that no temporary file or new folder is left.
 */
#include "app/shell/diagnostic_bundle.h"

#include "app/shell/diagnostics.h"
#include "platform/errors.h"
#include "tests/shell/log_sandbox.h"

#include <QtGlobal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zip.h>

namespace korvex::shell {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::LogSandbox;
using testing::read_all;

struct Member {
    std::string name;
    std::string content;
    bool deflated = false;
};

// Returns an empty list when the archive cannot be opened, so a bad file shows up as a wrong
// member count. Each content is sized from the entry's uncompressed size and filled by one read;
// the name is copied because libzip owns it until the archive is closed.
std::vector<Member> read_zip(const fs::path& path)
{
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (archive == nullptr)
        return {};
    std::vector<Member> members;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, zip_uint64_t(i), 0, &stat);
        Member member{stat.name, std::string(stat.size, '\0'), stat.comp_method == ZIP_CM_DEFLATE};
        zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(i), 0);
        zip_fread(file, member.content.data(), member.content.size());
        zip_fclose(file);
        members.push_back(std::move(member));
    }
    zip_close(archive);
    return members;
}

std::vector<std::string> names_of(const std::vector<Member>& members)
{
    std::vector<std::string> names;
    for (const Member& m : members)
        names.push_back(m.name);
    return names;
}

// Lists one level, hidden names included. Sorting is needed because a directory iterator has no
// defined order.
std::vector<std::string> entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Rebuilds the opening lines of the feedback text from the same record, with the full-width colon,
// so the tests hold on every machine.
std::string system_lines()
{
    std::string lines;
    for (const auto& [key, value] : system_info())
        lines += key + "：" + value + "\n";
    return lines;
}

TEST(SystemInfo, SevenEntriesInOrder)
{
    const SystemRecord record = system_info();
    ASSERT_EQ(record.size(), 7u);
    std::vector<std::string> keys;
    for (const auto& entry : record)
        keys.push_back(entry.first);
    EXPECT_THAT(keys, ElementsAre("软件", "版本", "系统", "系统版本", "架构", "C++", "Qt"));
    EXPECT_EQ(record[0].second, "澜绘通-外观专利申请助手");
    EXPECT_EQ(record[1].second, "2.1 正式版");
    EXPECT_EQ(record[2].second, "Linux");
    EXPECT_EQ(record[6].second, qVersion());
}

TEST(SystemInfo, JsonOneEntryPerLine)
{
    // The expected text keeps the record's order, leaves non-ASCII characters unescaped and ends
    // without a line break.
    const SystemRecord record = {{"软件", "澜绘通"}, {"Qt", "6.4.2"}};
    EXPECT_EQ(system_info_json(record), "{\n  \"软件\": \"澜绘通\",\n  \"Qt\": \"6.4.2\"\n}");
}

TEST(FeedbackText, EmptyInputsKeepBothHeadings)
{
    EXPECT_EQ(feedback_text(), system_lines() + "\n问题描述与复现步骤：\n\n\n回复联系方式（选填）：\n");
}

TEST(FeedbackText, TrimsAndRedactsOnlyTheUserTexts)
{
    // Trimming takes the ideographic space U+3000 as well as ASCII blanks at both ends. The line
    // with the password is replaced as a whole, while the line before it stays.
    EXPECT_EQ(feedback_text(" \n\u3000步骤一\n密码=1\n\n", "  QQ 123  "),
              system_lines() + "\n问题描述与复现步骤：\n步骤一\n[已脱敏：授权或凭据信息]\n\n回复联系方式（选填）：QQ 123\n");
}

TEST(ExportFeedback, WithoutLogsTwoMembersAndNoLogFolder)
{
    LogSandbox sandbox;
    const fs::path destination = sandbox.root() / "out" / "诊断.zip";
    // The export does not create missing folders, so the test has to make this one.
    fs::create_directories(destination.parent_path());
    EXPECT_EQ(export_feedback(destination, "描述", "联系", false), destination);

    const std::vector<Member> members = read_zip(destination);
    ASSERT_THAT(names_of(members), ElementsAre(FEEDBACK_MEMBER, SYSTEM_MEMBER));
    EXPECT_EQ(members[0].content, feedback_text("描述", "联系"));
    EXPECT_EQ(members[1].content, system_info_json(system_info()));
    EXPECT_TRUE(members[0].deflated && members[1].deflated);
    // An export without logs must not even create the log folder.
    EXPECT_FALSE(fs::exists(sandbox.first_candidate()));
    EXPECT_THAT(entries(destination.parent_path()), ElementsAre("诊断.zip"));  // no temporary file remains

    // Chinese member names are marked as UTF-8 (general-purpose bit 11 of the first local header).
    const std::string bytes = read_all(destination);
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("PK\x03\x04", 4));
    // The flags are a little-endian 16-bit field at offset 6, so byte 7 holds bits 8 to 15 and bit
    // 11 is 1 << (11 - 8) = 0x08 in it.
    EXPECT_TRUE((static_cast<unsigned char>(bytes[7]) & 0x08) != 0);
}

TEST(ExportFeedback, TakesOnlyTheSixLogNamesInOrder)
{
    LogSandbox sandbox;
    const fs::path logs = sandbox.first_candidate();
    fs::create_directories(logs);
    // Written out of order, so the order of the members cannot come from the order of creation.
    // The fourth backup, the upper-case name and the notes are there to be left out.
    korvex::testing::write_text(logs / "native-crash.log", "crash");
    korvex::testing::write_text(logs / "korvex.log.1", "password=1\n");
    korvex::testing::write_text(logs / "korvex.log", "newest");
    korvex::testing::write_text(logs / "korvex.log.4", "a fourth backup");
    korvex::testing::write_text(logs / "KORVEX.LOG", "other case");
    korvex::testing::write_text(logs / "notes.txt", "other file");
    // A folder and a symbolic link under backup names are skipped as well, although the link leads
    // to a readable log.
    fs::create_directory(logs / "korvex.log.2");
    fs::create_symlink(logs / "korvex.log", logs / "korvex.log.3");

    const fs::path destination = sandbox.root() / "bundle.zip";
    export_feedback(destination);
    const std::vector<Member> members = read_zip(destination);
    ASSERT_THAT(names_of(members), ElementsAre(FEEDBACK_MEMBER, SYSTEM_MEMBER, "日志/korvex.log", "日志/korvex.log.1",
                                               "日志/native-crash.log"));
    EXPECT_EQ(members[2].content, "newest");
    EXPECT_EQ(members[3].content, "[已脱敏：授权或凭据信息]\n");
    EXPECT_EQ(members[4].content, "crash");
}

TEST(LogTail, LastTwoMebibytesDecodedLeniently)
{
    korvex::testing::TempDir folder;
    // Dots are no token characters, so the long-run mask leaves the content readable.
    korvex::testing::write_text(folder / "exact", "F" + std::string(LOG_TAIL_BYTES - 1, '.'));
    korvex::testing::write_text(folder / "one_more", "F" + std::string(LOG_TAIL_BYTES, '.'));
    // 3 + (limit - 2) is one byte over the limit, so the cut takes the first byte of the character
    // and leaves two that cannot be decoded by themselves.
    korvex::testing::write_text(folder / "cut", "中" + std::string(LOG_TAIL_BYTES - 2, '.'));  // 3-byte character

    const std::string exact = log_tail(folder / "exact");
    EXPECT_EQ(exact.size(), LOG_TAIL_BYTES);
    EXPECT_EQ(exact.front(), 'F');
    const std::string one_more = log_tail(folder / "one_more");
    EXPECT_EQ(one_more, std::string(LOG_TAIL_BYTES, '.'));
    EXPECT_EQ(log_tail(folder / "cut").substr(0, 3), "\xEF\xBF\xBD");  // U+FFFD where the cut fell
}

TEST(ExportFeedback, RefusesTheLogFolderOnlyWithLogs)
{
    LogSandbox sandbox;
    const fs::path logs = log_directory();
    fs::create_directories(logs / "sub");
    // The second destination shows that folders below the log folder are refused like the log
    // folder itself.
    for (const fs::path& destination : {logs / "a.zip", logs / "sub" / "b.zip"}) {
        SCOPED_TRACE(destination);
        try {
            export_feedback(destination);
            FAIL() << "a bundle inside the log folder must be refused";
        } catch (const UserError& e) {
            EXPECT_STREQ(e.what(), BUNDLE_IN_LOG_FOLDER_MESSAGE);
        }
        EXPECT_THAT(entries(destination.parent_path()), ::testing::Not(::testing::Contains(::testing::StartsWith("korvex-feedback-"))));
    }
    // The same place is accepted when no logs are packed, so the refusal depends on both the
    // destination and the log option.
    EXPECT_NO_THROW(export_feedback(logs / "sub" / "c.zip", "", "", false));
    EXPECT_EQ(read_zip(logs / "sub" / "c.zip").size(), 2u);
}

TEST(ExportFeedback, ReplacesAtomicallyOrLeavesTheOldFile)
{
    LogSandbox sandbox;
    const fs::path destination = sandbox.root() / "bundle.zip";
    korvex::testing::write_text(destination, "old");
    export_feedback(destination, "新的", "", false);
    EXPECT_EQ(read_zip(destination).size(), 2u);

    // A folder by the destination's name cannot be replaced: the export fails and leaves nothing behind.
    const fs::path folder_destination = sandbox.root() / "taken.zip";
    fs::create_directory(folder_destination);
    // The file inside shows that the failed export neither emptied nor replaced the folder.
    korvex::testing::write_text(folder_destination / "keep", "kept");
    EXPECT_THROW(export_feedback(folder_destination, "", "", false), UserError);
    EXPECT_EQ(read_all(folder_destination / "keep"), "kept");
    EXPECT_THAT(entries(sandbox.root()), ::testing::Not(::testing::Contains(::testing::StartsWith("korvex-feedback-"))));

    // A missing parent folder is an error for the user and is not created along the way.
    EXPECT_THROW(export_feedback(sandbox.root() / "missing" / "x.zip", "", "", false), UserError);
    EXPECT_FALSE(fs::exists(sandbox.root() / "missing"));
}

}  // namespace
}  // namespace korvex::shell
