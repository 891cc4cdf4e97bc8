#include "app/sources/dxf/text.h"

#include <gtest/gtest.h>

namespace korvex::sources::dxf {
namespace {

struct TextCase {
    const char* name;
    std::string raw;
    std::string expected;
};

const TextCase PLAIN[] = {
    {"diameter", "%%c20", "\u230020"},
    {"degree_and_tolerance", "45%%d %%p0.1", "45\u00B0 \u00B10.1"},
    {"upper_case_codes", "%%C5%%D", "\u23005\u00B0"},
    {"underline_toggles_dropped", "%%uA%%u", "A"},
    {"percent", "100%%%", "100%"},
    {"decimal_code", "%%065", "A"},
    {"lone_percent_kept", "50% %", "50% %"},
};

class PlainText : public ::testing::TestWithParam<TextCase> {};

TEST_P(PlainText, ReplacesControlCodes)
{
    EXPECT_EQ(plain_text(GetParam().raw), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Dxf, PlainText, ::testing::ValuesIn(PLAIN),
                         [](const auto& info) { return std::string(info.param.name); });

struct MtextCase {
    const char* name;
    std::string content;
    std::vector<std::string> paragraphs;
};

const MtextCase MTEXT[] = {
    {"font_group", "{\\fSimSun|b0|i0|c134;标题}", {"标题"}},
    {"paragraphs", "A\\PB\\PC", {"A", "B", "C"}},
    {"stacked", "\\S1^2;\"", {"1/2\""}},
    {"escaped_braces", "\\{x\\}\\\\", {"{x}\\"}},
    {"height_width_colour", "\\H2.5x;\\W0.8;\\C1;red", {"red"}},
    {"non_breaking_space", "a\\~b", {"a b"}},
    {"caret_newline", "a^Jb", {"a", "b"}},
    {"control_codes_inside", "%%c10\\P%%d", {"\u230010", "\u00B0"}},
    {"unterminated_code", "\\fArial", {""}},
};

class MtextParagraphs : public ::testing::TestWithParam<MtextCase> {};

TEST_P(MtextParagraphs, StripFormatting)
{
    EXPECT_EQ(mtext_paragraphs(GetParam().content), GetParam().paragraphs);
}

INSTANTIATE_TEST_SUITE_P(Dxf, MtextParagraphs, ::testing::ValuesIn(MTEXT),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DxfText, WrapsAtBlanksAndBetweenChineseCharacters)
{
    GlyphCache glyphs;
    const double two_words = glyphs.advance("abc def") + 0.01;
    EXPECT_EQ(wrap_paragraph("abc def ghi", two_words, glyphs), (std::vector<std::string>{"abc def", "ghi"}));
    const double two_chars = glyphs.advance("中文") + 0.01;
    EXPECT_EQ(wrap_paragraph("中文中文中", two_chars, glyphs), (std::vector<std::string>{"中文", "中文", "中"}));
    // A word longer than the width is cut where it must be.
    const double three = glyphs.advance("abc") + 0.01;
    EXPECT_EQ(wrap_paragraph("abcdefg", three, glyphs), (std::vector<std::string>{"abc", "def", "g"}));
    EXPECT_EQ(wrap_paragraph("abc", 0, glyphs), (std::vector<std::string>{"abc"}));  // no width: no wrapping
}

}  // namespace
}  // namespace korvex::sources::dxf
