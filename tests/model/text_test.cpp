/*
 * Checks text and number helpers against tables of input and expected result, with plain calls
 * where a few values are enough. The table loops name the row in a trace and use EXPECT, so one
 * bad row does not hide those after it. The two control-character tests belong together: one asks
 * whether a text is refused, the other that dropping the refused characters leaves the rest in
 * order. The tests share no state.
 */
#include "app/model/text.h"

#include <gtest/gtest.h>

namespace korvex::model {
namespace {

TEST(TrimText, UnicodeWhiteSpaceAndFileSeparators)
{
    // Blanks and separators must go in one mixed run: in "\x1c a \x1f" a space stands between each
    // separator and the letter, so stripping blanks first and separators second would leave " a ".
    // U+200B lacks the White_Space property and therefore stays.
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"ideographic_space", "\u3000 主视图 \n", "主视图"},
        {"separators_1c_1f", "\x1c a \x1f", "a"},
        {"nbsp_and_em_space", "\u00a0x\u2003", "x"},
        {"inner_space_kept", "  a  b  ", "a  b"},
        {"zero_width_space_is_not_white_space", "\u200bx", "\u200bx"},
        {"only_space", " \t\r\n\u3000", ""},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trim_text(c.in), c.out);
    }
}

TEST(ControlCharacters, TabLineFeedReturnAllowed)
{
    // The explicit length 3 matters for the NUL row: built from the bare literal, the string would
    // end at the NUL and hold just "a". DEL (7F) is accepted, although it is a control character
    // in ASCII.
    const struct {
        std::string text;
        bool refused;
    } cases[] = {
        {"a\tb\nc\r", false}, {std::string("a\0b", 3), true}, {"\x08", true}, {"\x0b", true}, {"\x0c", true},
        {"\x0e", true},       {"\x1f", true},                 {"\x7f", false}, {"主视图", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(has_control_characters(c.text), c.refused);
    }
}

TEST(ControlCharacters, DroppedWhereRefused)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"a\tb\nc\r", "a\tb\nc\r"}, {std::string("a\0b", 3), "ab"}, {"水\x01杯\x1f", "水杯"}, {"\x0b\x0c", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(without_control_characters(c.in), c.out);
    }
}

TEST(TerminalCodes, ColourAndTitleSequencesGo)
{
    // Some literals are split because a hex escape takes all the hex digits that follow: "\x1bc"
    // would be one escape instead of ESC and "c". A sequence cut off by the end of the text is
    // swallowed whole, so nothing of "never closed" survives.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"\x1b[31;1m**** ERR StepFile\x1b[0m", "**** ERR StepFile"},
        {"\x1b[2K\x1b[1Gline", "line"},
        {"\x1b]0;title\x07" "after", "after"},
        {"\x1b]0;title\x1b\\after", "after"},
        {"\x1b]0;never closed", ""},
        {"\x1b" "creset", "reset"},
        {"\x1b(B\x1b[mplain", "plain"},  // tput sgr0: a charset choice, then the reset
        {"\x1b)0\x1b#8\x1b%Gtext", "text"},
        {"cut \x1b(", "cut "},
        {"trailing\x1b", "trailing"},
        {"\x1b[", ""},
        {"主视图 [31m stays", "主视图 [31m stays"},  // no ESC, no sequence
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(without_terminal_codes(c.in), c.out);
    }
}

TEST(Ideographs, OurSentencesHoldThem)
{
    EXPECT_TRUE(holds_ideograph("文件无法读取"));
    EXPECT_TRUE(holds_ideograph("error: 中"));
    EXPECT_FALSE(holds_ideograph("no objects found"));
    EXPECT_FALSE(holds_ideograph("。，；"));
    EXPECT_FALSE(holds_ideograph(""));
}

TEST(CodePoints, LengthsAndCuts)
{
    // The emoji takes four bytes in UTF-8 but counts once; counting bytes would give 5 for "a😀".
    EXPECT_EQ(code_point_length("主视图"), 3u);
    EXPECT_EQ(code_point_length("a😀"), 2u);
    EXPECT_EQ(code_point_length(""), 0u);
    EXPECT_EQ(first_code_points("主视图abc", 2), "主视");
    EXPECT_EQ(first_code_points("ab", 5), "ab");
    EXPECT_EQ(collapse_white_space("a \t\n b\u3000\u3000c"), "a b c");
    EXPECT_EQ(to_utf8(to_code_points("俯视图 😀")), "俯视图 😀");
}

TEST(RoundHalfEven, Integers)
{
    const struct {
        double value;
        std::int64_t expected;
    } cases[] = {{102.5, 102}, {103.5, 104}, {-2.5, -2}, {0.5, 0}, {1.5, 2}, {2.4999, 2}, {-0.6, -1}, {1181.1023, 1181}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(round_half_even(c.value), c.expected);
    }
}

TEST(RoundHalfEven, DecimalPlacesDecideOnTheStoredValue)
{
    // Scaling before rounding would fail here: 2.675 * 100 comes out as exactly 267.5 in double,
    // and half to even would then give 2.68.
    EXPECT_DOUBLE_EQ(round_half_even(2.675, 2), 2.67);  // 2.675 is stored as 2.67499999...
    EXPECT_DOUBLE_EQ(round_half_even(0.125, 2), 0.12);  // exact half: to even
    EXPECT_DOUBLE_EQ(round_half_even(0.375, 2), 0.38);
    EXPECT_DOUBLE_EQ(round_half_even(1.0, 3), 1.0);
}

TEST(RealText, ShortestForm)
{
    EXPECT_EQ(real_text(1.0), "1.0");
    EXPECT_EQ(real_text(0.75), "0.75");
}

TEST(FoldCase, FullFoldingForNameComparison)
{
    EXPECT_EQ(fold_case("System32"), "system32");
    EXPECT_EQ(fold_case("$Recycle.Bin"), "$recycle.bin");
    EXPECT_EQ(fold_case("Straße"), "strasse");  // full folding: one letter becomes two
    EXPECT_EQ(fold_case("主视图"), "主视图");
    EXPECT_EQ(fold_case(""), "");
}

}  // namespace
}  // namespace korvex::model
