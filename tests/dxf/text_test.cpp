/*
 * Feeds raw DXF strings to three functions and compares what comes back: plain_text for
 * single-line control codes, mtext_runs for formatted paragraphs, and font_family for font names.
 * Most expectations sit in tables, the first two run as parameterised tests and the fonts in one
 * loop. The MTEXT table goes through plain_paragraphs, which flattens runs to strings, so a
 * separate test looks at the formats the runs carry. A last MTEXT test pins the limits on
 * paragraphs and runs.
 */
#include "app/sources/dxf/text.h"
#include "platform/errors.h"
#include "tests/dxf/dxf_test_support.h"

#include <gtest/gtest.h>

namespace korvex::sources::dxf::text_test {
namespace {

struct TextCase {
    // Becomes the test's suffix through the generator at the instantiation, so it must be unique
    // in its table and hold only letters, digits and underscores.
    const char* name;
    std::string raw;
    std::string expected;
};

// Codes are a doubled percent sign plus what follows, in either case. In "100%%%" the third sign
// is the code itself, so one sign remains; "%%065" is character 65, "A". In "50% %" a space parts
// the signs, so no code starts.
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

// The "stacked" row is written with ^ yet expects "1/2", because plain_paragraphs joins both
// halves with a slash whatever the stack sign. "unterminated_code" expects one empty paragraph,
// not an empty list.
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

// The paragraphs' texts, a stacked fraction written "a/b".
std::vector<std::string> plain_paragraphs(std::string_view content)
{
    std::vector<std::string> out;
    for (const std::vector<MtextRun>& runs : mtext_runs(content)) {
        // Added before the runs are read, so a paragraph without runs still counts as an empty
        // string.
        std::string& paragraph = out.emplace_back();
        // A stacked run keeps its text in upper and lower instead of text. With one half empty the
        // slash is dropped: upper "" and lower "3" give "3", not "/3".
        for (const MtextRun& run : runs)
            paragraph += !run.stack ? run.text
                         : run.upper.empty() || run.lower.empty() ? run.upper + run.lower
                                                                  : run.upper + "/" + run.lower;
    }
    return out;
}

class MtextParagraphs : public ::testing::TestWithParam<MtextCase> {};

TEST_P(MtextParagraphs, StripFormatting)
{
    EXPECT_EQ(plain_paragraphs(GetParam().content), GetParam().paragraphs);
}

INSTANTIATE_TEST_SUITE_P(Dxf, MtextParagraphs, ::testing::ValuesIn(MTEXT),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DxfText, InlineCodesFormatRuns)
{
    MtextFormat base;
    // Not 1, so that a factor and an absolute height give different results: \H3x makes 2 * 3 = 6,
    // while \H5 makes 5.
    base.height = 2;
    // \P splits this into two paragraphs of four runs: A, B, u, C and then d, 1/2, e, ^3. The \l
    // before the closing brace has no text after it and so adds no run.
    const auto runs = mtext_runs("A{\\H3x;\\C1;\\fSimHei|b1|i0;B\\Lu\\l}\\H5;C\\Pd\\S1/2;\\W0.5;e\\S^3;", base);
    ASSERT_EQ(runs.size(), 2u);
    ASSERT_EQ(runs[0].size(), 4u);
    EXPECT_EQ(runs[0][0].text, "A");
    EXPECT_EQ(runs[0][0].format, base);
    // Inside the group: three times the height, colour 1, the family of SimHei in bold; then underlined.
    EXPECT_EQ(runs[0][1].text, "B");
    EXPECT_DOUBLE_EQ(runs[0][1].format.height, 6);
    EXPECT_EQ(runs[0][1].format.aci, 1);
    EXPECT_EQ(runs[0][1].format.font, (TextFont{"Noto Sans CJK SC", true, false}));
    EXPECT_TRUE(runs[0][2].format.underline);
    // The group's end restores the outer format; an absolute height stays for the rest of the text.
    EXPECT_EQ(runs[0][3].text, "C");
    EXPECT_DOUBLE_EQ(runs[0][3].format.height, 5);
    EXPECT_EQ(runs[0][3].format.aci, 256);
    EXPECT_FALSE(runs[0][3].format.underline);
    ASSERT_EQ(runs[1].size(), 4u);
    EXPECT_EQ(runs[1][1].stack, '/');
    EXPECT_EQ(runs[1][1].upper, "1");
    EXPECT_EQ(runs[1][1].lower, "2");
    EXPECT_DOUBLE_EQ(runs[1][2].format.width_factor, 0.5);
    EXPECT_EQ(runs[1][3].stack, '^');
    EXPECT_EQ(runs[1][3].lower, "3");
    // Unbalanced groups and nonsense numbers change nothing.
    const auto odd = mtext_runs("}}\\H-4;\\Hx;\\Wnan;\\C999;x{{", base);
    ASSERT_EQ(odd.size(), 1u);
    // The "x" is the one run; the stray braces and the refused codes add none.
    ASSERT_EQ(odd[0].size(), 1u);
    EXPECT_EQ(odd[0][0].format, base);
}

TEST(DxfText, MtextParagraphsAndRunsAreBounded)
{
    using testing::repeated;
    // Up to the bound the text is read; one more paragraph or run is refused as soon as it is met, so millions of
    // them (an MTEXT of a few megabytes) are never held.
    const struct {
        const char* name;
        std::string piece;
        // Breaks separate paragraphs, so n breaks give n + 1 of them and the bound takes one piece
        // fewer. A "formats" piece makes two runs, the coloured a and the plain b, hence half the
        // run limit.
        std::size_t per_bound;  // pieces that make exactly the bound
    } cases[] = {
        {"paragraphs", "x\\P", MAX_MTEXT_PARAGRAPHS - 1},
        {"line_feeds", "^J", MAX_MTEXT_PARAGRAPHS - 1},
        {"fractions", "\\S1/2;", MAX_MTEXT_RUNS},
        {"formats", "{\\C1;a}b", MAX_MTEXT_RUNS / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NO_THROW(mtext_runs(repeated(c.piece, c.per_bound)));
        EXPECT_THROW(mtext_runs(repeated(c.piece, c.per_bound + 1)), UserError);
    }
    EXPECT_THROW(mtext_runs(repeated("\\P", 10'000'000)), UserError);
}

struct FontCase {
    const char* font;
    const char* family;
};
// Folder, extension and letter case do not matter to the match. An empty family means that no
// system font is assigned, as for the .shx names and for names not known.
const FontCase FONTS[] = {
    {"simsun.ttc", "Noto Serif CJK SC"}, {"C:\\Windows\\Fonts\\SIMHEI.TTF", "Noto Sans CJK SC"},
    {"宋体", "Noto Serif CJK SC"},       {"Arial", "DejaVu Sans"},
    {"times new roman.ttf", "DejaVu Serif"}, {"txt.shx", ""},
    {"gbcbig.shx", ""},                  {"", ""},
    {"Unknown Sans", ""},
};

TEST(DxfText, DrawingFontsMapToSystemFamilies)
{
    for (const FontCase& c : FONTS)
        EXPECT_EQ(font_family(c.font), c.family) << c.font;
}

}  // namespace
}  // namespace korvex::sources::dxf::text_test
