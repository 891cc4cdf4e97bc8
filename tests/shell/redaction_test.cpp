#include "app/shell/redaction.h"

#include "app/shell/program_identity.h"

#include <gtest/gtest.h>

#include <string>

namespace korvex::shell {
namespace {

const std::string KEY = "[已脱敏：私钥]";
const std::string FIELD = "[已脱敏：授权或凭据信息]";
const std::string JWT = "[已脱敏：令牌]";
const std::string LONG = "[已脱敏：长凭证字段]";

struct RedactionCase {
    const char* name;
    std::string input;
    std::string expected;
};

const std::string A40(40, 'a');
const std::string A39(39, 'a');

const RedactionCase CASES[] = {
    {"empty", "", ""},
    {"nothing_to_mask", "导入失败：文件不存在 /tmp/x.step", "导入失败：文件不存在 /tmp/x.step"},
    {"field_name_in_a_sentence", "the token was refreshed", "the token was refreshed"},
    {"field_with_colon", "user=a token: abc", FIELD},
    {"field_any_case_and_spaces", "Access_Token   = abc", FIELD},
    {"quoted_json_key", R"({"api_key": "x"})", FIELD},
    {"single_quotes", "{'Refresh-Token':'x'}", FIELD},
    {"two_words_together", "APIKEY=1", FIELD},
    {"two_words_with_space", "private key: x", FIELD},
    {"doubled_separator_is_no_name", "api__key: 1", "api__key: 1"},
    {"code_counts_alone", "error code: 42", FIELD},
    {"code_glued_to_underscore", "error_code: 42", "error_code: 42"},
    {"code_glued_to_letter", "errcode: 42", "errcode: 42"},
    {"name_after_chinese_character", "错误code: 42", "错误code: 42"},
    {"full_width_colon", "secret：x", FIELD},
    {"curly_quote_blocks", "password\u201d: x", "password\u201d: x"},
    {"straight_quote_allowed", "password\": x", FIELD},
    {"chinese_word", "数据库密码：123", FIELD},
    {"chinese_word_quoted_stays", R"({"密码": "x"})", R"({"密码": "x"})"},
    {"only_that_line", "a\ntoken=1\nb", "a\n" + FIELD + "\nb"},
    {"masked_line_loses_cr", "a\r\ntoken=1\r\nb\r\n", "a\r\n" + FIELD + "\nb\r\n"},
    {"key_block", "a\n-----BEGIN RSA PRIVATE KEY-----\nMIIB\n-----END RSA PRIVATE KEY-----\nb", "a\n" + KEY + "\nb"},
    {"key_block_without_end", "x -----BEGIN PRIVATE KEY-----\nabc\ndef", "x " + KEY},
    {"two_key_blocks",
     "-----BEGIN PRIVATE KEY-----A-----END PRIVATE KEY----- mid -----BEGIN EC PRIVATE KEY-----B-----END "
     "ENCRYPTED PRIVATE KEY-----",
     KEY + " mid " + KEY},
    {"lower_case_markers_stay", "-----begin private key-----\nabc", "-----begin private key-----\nabc"},
    {"public_key_stays", "-----BEGIN PUBLIC KEY-----\nabc", "-----BEGIN PUBLIC KEY-----\nabc"},
    {"web_token", "auth eyJhbGciOi.eyJzdWIi.sig_x done", "auth " + JWT + " done"},
    {"web_token_trailing_hyphen_kept", "(eyJhb.cd.ef-) x", "(" + JWT + "-) x"},
    {"web_token_glued_to_chinese", "eyJhbGci.eyJzdWIi.abc中", "eyJhbGci.eyJzdWIi.abc中"},
    {"web_token_glued_long_part", "eyJ" + std::string(37, 'b') + ".c.d中", LONG + ".c.d中"},
    {"field_wins_over_token", "token: eyJhb.cd.ef", FIELD},
    {"run_of_40", "x " + A40 + " y", "x " + LONG + " y"},
    {"run_of_39", "x " + A39 + " y", "x " + A39 + " y"},
    {"run_between_chinese", "中" + A40 + "文", "中" + LONG + "文"},
    {"long_path_is_one_run", "/usr/share/korvex/very/long/folder/name/x", LONG},
    {"path_cut_by_dots", "/usr/share/korvex.data/very/long.folder/x", "/usr/share/korvex.data/very/long.folder/x"},
};

class Redaction : public ::testing::TestWithParam<RedactionCase> {};

TEST_P(Redaction, MasksAsExpected)
{
    const RedactionCase& c = GetParam();
    EXPECT_EQ(redact_sensitive(c.input), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Shell, Redaction, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RedactionLongText, WholeLogTailsStayCheap)
{
    // std::regex overflows its stack on texts like these; a 2 MiB tail must go through in one piece.
    const std::string run(2 * 1024 * 1024, 'a');
    EXPECT_EQ(redact_sensitive(run), LONG);
    std::string lines;
    while (lines.size() < 2 * 1024 * 1024)
        lines += "2025-03-01 14:05:09,123 INFO [MainThread] 正常的一行 path=/tmp/a.b\n";
    EXPECT_EQ(redact_sensitive("-----BEGIN PRIVATE KEY-----\n" + lines), KEY);
    EXPECT_EQ(redact_sensitive(lines), lines);
}

TEST(RedactionAssets, PathsOfTheProgramsOwnAssetsStayReadable)
{
    const std::string assets = assets_folder().string();
    const std::string icon = assets + "/icons/color/some-long-glyph-name-for-a-tool-normal.svg";
    const std::string secret(48, 'k');
    // Qt's own warning about a missing icon, with a credential-like run beside it.
    EXPECT_EQ(redact_sensitive("Qt: Cannot open file '" + icon + "', because: No such file " + secret),
              "Qt: Cannot open file '" + icon + "', because: No such file " + LONG);
    // The same tail under another folder is still one long run.
    EXPECT_EQ(redact_sensitive(std::string("/elsewhere/icons/color/some-long-glyph-name-for-a-tool-normal.svg")),
              LONG + ".svg");
}

TEST(RedactionQString, SameAsUtf8)
{
    EXPECT_EQ(redact_sensitive(QStringLiteral("密码=1\nok")), QString::fromStdString(FIELD + "\nok"));
}

}  // namespace
}  // namespace korvex::shell
