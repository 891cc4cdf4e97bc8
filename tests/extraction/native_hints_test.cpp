#include "app/extraction/native_hints.h"

#include "app/extraction/analysis_cancel.h"
#include "app/sources/pdf_document.h"
#include "tests/support/hang_guard.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

namespace korvex::extraction {
namespace {

namespace fs = std::filesystem;

// A one-page PDF with Helvetica as /F1; the xref offsets are computed, so no repair is needed.
void write_page(const fs::path& path, const std::string& content, double w = 600, double h = 800, int rotate = 0)
{
    std::ostringstream page;
    page << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " << w << " " << h << "] /Rotate " << rotate
         << " /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        page.str(),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    testing::write_text(path, testing::pdf_from_objects(objects));
}

std::string text_at(double x, double y, const std::string& text)
{
    return "BT /F1 12 Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" + text + ") Tj ET\n";
}

model::View pdf_view(const fs::path& file, model::Json extra = model::Json::object())
{
    model::View v{.image = "unused.png", .kind = "pdf"};
    v.meta = {{"native", file.string()}, {"page", 0}};
    v.meta.update(extra);
    return v;
}

struct DimensionCase {
    const char* text;
    bool dimension;
};
TEST(IsDimensionText, ShortLinesWithADigit)
{
    const DimensionCase cases[] = {
        {"12", true},
        {" R5 ", true},
        {"Φ20±0.1", true},
        {"A-A", false},
        {"主视图", false},
        {"比例 1:2", true},
        {"٣٤", true},                   // Arabic-Indic digits are decimal numerals
        {"²", true},                    // a superscript two is a digit numeral
        {"½", false},                   // a fraction is numeric but no digit
        {"12345678901234567", true},    // 17 code points
        {"123456789012345678", false},  // 18
        {"  1234567890123456  ", true}, // trimmed first
        {"", false},
    };
    for (const DimensionCase& c : cases)
        EXPECT_EQ(is_dimension_text(c.text), c.dimension) << c.text;
}

TEST(NativeHints, EmptyRecordWithoutTouchingAFile)
{
    const fs::path missing = "/nonexistent/korvex/page.pdf";
    model::View photo = pdf_view(missing);
    photo.kind = "photo";
    model::View step = pdf_view(missing);
    step.kind = "step";
    model::View no_native{.image = "a.png", .kind = "pdf"};
    const model::View empty_native = pdf_view("");
    for (const model::View& v : {photo, step, no_native, empty_native}) {
        const Hints h = native_hints(v, {100, 100}, [] { return true; });
        EXPECT_TRUE(h.text.empty() && h.dimensions.empty() && h.images.empty() && h.geometry.empty());
        EXPECT_TRUE(h.warnings.empty());
        EXPECT_FALSE(h.paths.has_value());
    }
    EXPECT_THROW(native_hints(pdf_view(missing), {100, 100}, NEVER_CANCEL), MissingFile);
}

TEST(NativeHints, TextDimensionsAndDrawingsInAnalysisPixels)
{
    testing::TempDir dir;
    const std::string content = text_at(100, 700, "12") + text_at(100, 600, " R5 ") + text_at(100, 500, "A-A") +
                                text_at(100, 400, "123456789012345678") + text_at(100, 300, "     ") +
                                "1 w 100 100 m 200 200 l S\n300 300 50 50 re f\n";
    write_page(dir / "p.pdf", content);
    // Counted on the calling thread only: the page's runs also ask, from a watching thread of their own.
    int polls = 0;
    const Hints h = native_hints(pdf_view(dir / "p.pdf"), {300, 400}, [&, caller = std::this_thread::get_id()] {
        return std::this_thread::get_id() == caller && ++polls > 1;
    });
    EXPECT_EQ(polls, 1);  // two drawings: one poll at the first
    ASSERT_EQ(h.text.size(), 5u);
    ASSERT_EQ(h.dimensions.size(), 2u);
    EXPECT_EQ(h.dimensions[0], h.text[0]);
    EXPECT_EQ(h.dimensions[1], h.text[1]);
    // "12" sits on the baseline 700 pt from the bottom: 100 pt from the top, half scale.
    EXPECT_NEAR(h.text[0][0], 50, 1);
    EXPECT_NEAR(h.text[0][3], 50, 2);
    EXPECT_TRUE(h.images.empty());
    ASSERT_EQ(h.geometry.size(), 2u);
    EXPECT_NEAR(h.geometry[0][0], 50, 0.5);
    EXPECT_NEAR(h.geometry[0][1], 300, 0.5);
    EXPECT_NEAR(h.geometry[0][2], 100, 0.5);
    EXPECT_NEAR(h.geometry[0][3], 350, 0.5);
    EXPECT_EQ(h.geometry[1], (BoxF{150, 225, 175, 250}));
    EXPECT_EQ(h.paths, 2);
    EXPECT_TRUE(h.warnings.empty());

    // A region view: the clip fills the analysis image; text outside it maps outside the image.
    const Hints region = native_hints(pdf_view(dir / "p.pdf", {{"region_pdf", {250, 400, 400, 600}}}), {300, 400},
                                      NEVER_CANCEL);
    EXPECT_EQ(region.geometry[1], (BoxF{100, 100, 200, 200}));
    EXPECT_LT(region.text[0][1], 0);
    EXPECT_EQ(region.text.size(), 5u);
    // A clip without width cannot be mapped onto the image.
    EXPECT_THROW(native_hints(pdf_view(dir / "p.pdf", {{"region_pdf", {250, 400, 250, 600}}}), {300, 400},
                              NEVER_CANCEL),
                 UserError);
    EXPECT_THROW(native_hints(pdf_view(dir / "p.pdf", {{"page", 3}}), {300, 400}, NEVER_CANCEL),
                 sources::PdfError);
}

TEST(NativeHints, RotatedPageFollowsTheDisplayedPage)
{
    testing::TempDir dir;
    write_page(dir / "r.pdf", "100 100 100 100 re f\n", 600, 800, 90);
    const Hints h = native_hints(pdf_view(dir / "r.pdf"), {800, 600}, NEVER_CANCEL);
    // Turned clockwise: unrotated top-left (x, y) shows at (800 - y, x).
    ASSERT_EQ(h.geometry.size(), 1u);
    EXPECT_EQ(h.geometry[0], (BoxF{100, 100, 200, 200}));
}

TEST(NativeHints, DrawingBoxesComeFromThePathsOwnPoints)
{
    testing::TempDir dir;
    // A round-capped dot and a thick mitred stroke: their boxes are their points, not the painted ink.
    write_page(dir / "d.pdf", "5 w 1 J 300 600 m 300 600 l S\n20 w 0 j 100 100 m 200 100 l 100 150 l S\n");
    const Hints h = native_hints(pdf_view(dir / "d.pdf"), {600, 800}, NEVER_CANCEL);
    ASSERT_EQ(h.geometry.size(), 2u);
    EXPECT_EQ(h.geometry[0], (BoxF{300, 200, 300, 200}));
    EXPECT_EQ(h.geometry[1], (BoxF{100, 650, 200, 700}));
}

TEST(NativeHints, DrawingCapAndCancellation)
{
    testing::TempDir dir;
    std::string many;
    for (int i = 0; i < MAX_DRAWINGS + 1; ++i)
        many += "0 0 m 1 1 l S\n";
    write_page(dir / "many.pdf", many);
    // The page's runs ask from a watching thread of their own; only the calling thread's polls are counted here.
    const std::thread::id caller = std::this_thread::get_id();
    int polls = 0;
    const Hints h = native_hints(pdf_view(dir / "many.pdf"), {60, 80}, [&] {
        return std::this_thread::get_id() == caller && ++polls < 0;
    });
    EXPECT_EQ(h.geometry.size(), std::size_t(MAX_DRAWINGS));
    EXPECT_EQ(h.warnings, std::vector<std::string>{std::string(MANY_DRAWINGS)});
    EXPECT_EQ(h.paths, MAX_DRAWINGS + 1);
    EXPECT_EQ(polls, 41);  // drawings 0, 1000, ..., 40000

    // Cancelling is noticed at the next multiple of 1000.
    polls = 0;
    try {
        native_hints(pdf_view(dir / "many.pdf"), {60, 80},
                     [&] { return std::this_thread::get_id() == caller && ++polls == 3; });
        ADD_FAILURE() << "not cancelled";
    } catch (const Interrupted& e) {
        EXPECT_STREQ(e.what(), ANALYSIS_CANCELLED);
    }
    EXPECT_EQ(polls, 3);
}

// The page's own runs (text lines, then content) answer the analysis's cancel: a page of 30 million invisible
// glyphs in one string, which MuPDF shows inside one operator, ends at the cancel rather than after the string.
TEST(NativeHints, PageRunsAnswerTheCancel)
{
    testing::TempDir dir;
    write_page(dir / "glyphs.pdf", "BT /F1 1 Tf 3 Tr (" + std::string(30'000'000, 'a') + ") Tj ET");
    std::atomic<bool> asked{false};
    const auto start = std::chrono::steady_clock::now();
    std::jthread user([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        asked = true;
    });
    try {
        native_hints(pdf_view(dir / "glyphs.pdf"), {60, 80}, [&] { return asked.load(); });
        ADD_FAILURE() << "not cancelled";
    } catch (const Interrupted& e) {
        EXPECT_STREQ(e.what(), ANALYSIS_CANCELLED);
    }
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), testing::HANG_SECONDS)
        << "the cancel did not end the page";
}

}  // namespace
}  // namespace korvex::extraction
