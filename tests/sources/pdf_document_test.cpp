#include "app/sources/pdf_document.h"

#include "app/model/resample.h"
#include "app/model/settings.h"
#include "platform/files.h"
#include "tests/sources/pdf_maker.h"
#include "tests/support/hang_guard.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <mupdf/fitz.h>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace korvex::sources {
namespace {

namespace fs = std::filesystem;

// MuPDF's own RGB rendering of page 0, made RGBA.
cv::Mat reference(const PdfDocument& doc, double scale)
{
    fz_context* ctx = doc.context();
    fz_pixmap* pix = fz_new_pixmap_from_page_number(ctx, reinterpret_cast<fz_document*>(doc.handle()), 0,
                                                    fz_scale(float(scale), float(scale)), fz_device_rgb(ctx), 0);
    const cv::Mat rgb(pix->h, pix->w, CV_8UC3, pix->samples, std::size_t(pix->stride));
    cv::Mat rgba;
    cv::cvtColor(rgb, rgba, cv::COLOR_RGB2RGBA);
    fz_drop_pixmap(ctx, pix);
    return rgba;
}

// Every later re-render is compared byte for byte, so the page rendering must be MuPDF's, not merely close to it
// (drawing in bands, for one, moves anti-aliased pixels).
TEST(PdfRender, EqualsMuPdfsOwnPageRendering)
{
    testing::TempDir dir;
    cv::Mat rgba;
    cv::cvtColor(testing::test_photo(400, 200), rgba, cv::COLOR_RGB2RGBA);
    rgba(cv::Rect(200, 0, 200, 200)).setTo(cv::Scalar(200, 100, 50, 128));
    testing::write_pdf(dir / "p.pdf", {{.content = "q 200 0 0 100 100 500 cm /Im0 Do Q 0.5 g 50 50 300 300 re f "
                                                   "BT /F1 30 Tf 100 100 Td (Hello 12) Tj ET",
                                        .images = {{"Im0", rgba}}}});
    for (const fs::path& file : {dir / "p.pdf", testing::fixtures_dir() / "pdf" / "hammer-sheet.pdf"}) {
        const PdfDocument doc(file);
        const PdfPage page = doc.page(0);
        // The sheet strokes with width 0, which larger renderings widen (below): here at a size they keep.
        const double small = 1000.0 / std::max(page.bounds().width(), page.bounds().height());
        for (const double scale : file.filename() == "p.pdf" ? std::vector{4.2, 1.3} : std::vector{small}) {
            SCOPED_TRACE(file.filename().string() + " at " + std::to_string(scale));
            const PageRaster ours = page.render(scale);
            const cv::Mat theirs = reference(doc, scale);
            ASSERT_EQ(ours.rgba.size(), theirs.size());
            EXPECT_EQ(cv::norm(ours.rgba, theirs, cv::NORM_INF), 0);
            EXPECT_EQ(ours.x, 0);
            EXPECT_EQ(ours.y, 0);
        }
    }
}

// CAD programs print with stroke width 0, "the thinnest line": the export reduces our rendering to at most
// MAX_WIDTH pixels, and there such a line must still read as a dark line, not a grey trace. A stroke with a width
// of its own is drawn as MuPDF draws it.
TEST(PdfRender, ZeroWidthStrokesStayDarkAtTheExportedSize)
{
    testing::TempDir dir;
    testing::write_pdf(dir / "p.pdf", {{.content = "0 w 100.3 100 m 100.3 700 l S 0 w 120 400.4 m 500 405.6 l S "
                                                   "1.5 w 300.2 100 m 300.2 700 l S"}});
    const PdfDocument doc(dir / "p.pdf");
    const PdfPage page = doc.page(0);
    constexpr double PALEST = 96;  // the palest a reduced hairline may be where it is darkest
    for (const double scale : {7.5, 4.2, 2.5}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const cv::Mat full = page.render(scale).rgba;
        const double reduce = std::min(1.0, double(model::MAX_WIDTH) / std::max(full.cols, full.rows));
        const cv::Mat out = model::resample(
            full, {int(std::lround(full.cols * reduce)), int(std::lround(full.rows * reduce))}, model::Filter::lanczos);
        cv::Mat grey;
        cv::cvtColor(out, grey, cv::COLOR_RGBA2GRAY);
        const auto x_of = [&](double pt) { return int(pt * scale * reduce); };
        // Every row across the vertical hairline and every column across the slanted one meets a dark pixel.
        cv::Mat across;
        double palest = 0;
        cv::reduce(grey(cv::Rect(x_of(95), x_of(300), x_of(106) - x_of(95), x_of(200))), across, 1, cv::REDUCE_MIN);
        cv::minMaxLoc(across, nullptr, &palest);
        EXPECT_LE(palest, PALEST) << "vertical hairline";
        cv::reduce(grey(cv::Rect(x_of(200), x_of(800 - 410), x_of(200), x_of(12))), across, 0, cv::REDUCE_MIN);
        cv::minMaxLoc(across, nullptr, &palest);
        EXPECT_LE(palest, PALEST) << "slanted hairline";
        // The stroke of 1.5 points keeps MuPDF's own pixels.
        const cv::Mat theirs = reference(doc, scale);
        const cv::Rect band(int(280 * scale), int(200 * scale), int(40 * scale), int(100 * scale));
        EXPECT_EQ(cv::norm(full(band), theirs(band), cv::NORM_INF), 0) << "a stroke with a width";
    }
    // Small enough to be its own output, a rendering draws hairlines one pixel wide, as MuPDF does.
    EXPECT_EQ(cv::norm(page.render(1.0).rgba, reference(doc, 1.0), cv::NORM_INF), 0);
}

TEST(PdfRender, ClipOutsideThePageIsRefused)
{
    testing::TempDir dir;
    testing::write_pdf(dir / "p.pdf", {{.content = "0 0 m 600 800 l S"}});
    const PdfDocument doc(dir / "p.pdf");
    const PdfPage page = doc.page(0);
    EXPECT_EQ(testing::user_error_of([&] { page.render(2, PdfRect{700, 0, 800, 100}); }),
              "选区不在页面范围内，无法重新渲染");
    // A clip reaching past the page is cut to it; the origin is its top-left pixel in the page at that scale.
    const PageRaster part = page.render(2, PdfRect{500, 700, 900, 900});
    EXPECT_EQ(part.rgba.size(), cv::Size(200, 200));
    EXPECT_EQ(part.x, 1000);
    EXPECT_EQ(part.y, 1400);
}

// Each thread works with its own MuPDF context over the shared store; two at once render what one alone does.
TEST(PdfRender, ThreadsRenderAlike)
{
    const fs::path sheet = testing::fixtures_dir() / "pdf" / "linkrods-sheet.pdf";
    auto render = [&] { return PdfDocument(sheet).page(0).render(2.0).rgba; };
    const cv::Mat alone = render();
    cv::Mat first, second;
    std::thread a([&] { first = render(); });
    std::thread b([&] { second = render(); });
    a.join();
    b.join();
    EXPECT_EQ(cv::norm(first, alone, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(second, alone, cv::NORM_INF), 0);
}

using clock = std::chrono::steady_clock;

double seconds_since(clock::time_point t) { return std::chrono::duration<double>(clock::now() - t).count(); }

// Every run of a page's content is watched: past its time it is refused naming the page; a cancel ends it with its
// own text, whichever of the three runs it is, long before the minutes the page paints for. The fan of forms is
// drawn by the page itself, or inside the procedure of a Type 3 glyph, which MuPDF runs without its own abort check.
TEST(PdfRender, AComplexPageIsStoppedMidRun)
{
    testing::TempDir dir;
    for (const auto& [name, maker] : {std::pair{"forms", &testing::nested_forms_page},
                                      std::pair{"type3", &testing::type3_forms_page}}) {
        SCOPED_TRACE(name);
        const fs::path file = dir / (std::string(name) + ".pdf");
        testing::write_pdf(file, {maker()});
        const PdfDocument doc(file);
        const PdfPage page = doc.page(0);

        const PageStop short_time{.seconds = 0.3};
        const std::function<void()> runs[] = {[&] { page.render(1.0, std::nullopt, short_time); },
                                              [&] { page.content(short_time); },
                                              [&] { page.text_lines(short_time); }};
        for (const auto& run : runs) {
            const auto start = clock::now();
            EXPECT_EQ(testing::user_error_of(run), "PDF第1页内容过于复杂，处理超过1秒仍未完成，已停止读取");
            EXPECT_LT(seconds_since(start), testing::HANG_SECONDS);
        }

        for (const auto& run : std::initializer_list<std::function<void(const PageStop&)>>{
                 [&](const PageStop& stop) { page.render(4.2, std::nullopt, stop); },
                 [&](const PageStop& stop) { page.text_lines(stop); }}) {
            std::atomic<bool> asked{false};
            const auto start = clock::now();
            std::jthread user([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                asked = true;
            });
            try {
                run({.cancel = [&] { return asked.load(); }, .cancelled = "已取消渲染"});
                ADD_FAILURE() << "the run went to its end";
            } catch (const Interrupted& stopped) {
                EXPECT_STREQ(stopped.what(), "已取消渲染");
            }
            EXPECT_LT(seconds_since(start), testing::HANG_SECONDS) << "the cancel did not end the run";
        }
    }
}

// An inline image is decoded whole inside its one content operator, which no abort check reaches: one declaring
// more pixels than any page rendering holds is refused before its pixels are held, by every run of the page,
// whatever data follows it.
TEST(PdfRender, AnImageNoPageCanNeedIsRefusedBeforeDecoding)
{
    testing::TempDir dir;
    const std::string refusal = "PDF第1页含有过大的图像或内容，超出可处理的内存，已停止读取";
    for (const char* size : {"10000 /H 10000", "60000 /H 60000"}) {
        SCOPED_TRACE(size);
        testing::write_pdf(dir / "inline.pdf", {{.content = std::string("q 100 0 0 100 50 50 cm BI /W ") + size +
                                                            " /CS /RGB /BPC 8 /F /AHx ID 000000> EI Q "
                                                            "0 0 m 600 800 l S"}});
        const PdfDocument doc(dir / "inline.pdf");
        const PdfPage page = doc.page(0);
        const std::function<void()> runs[] = {[&] { page.render(1.0); }, [&] { page.content(); },
                                              [&] { page.text_lines(); }};
        for (const auto& run : runs) {
            const auto start = clock::now();
            EXPECT_EQ(testing::user_error_of(run), refusal);
            EXPECT_LT(seconds_since(start), testing::HANG_SECONDS) << "hang guard";
        }
    }
    // An inline image of ordinary size is still drawn.
    testing::write_pdf(dir / "small.pdf", {{.content = "q 100 0 0 100 50 650 cm BI /W 2 /H 1 /CS /G /BPC 8 /F /AHx ID "
                                                       "0000> EI Q"}});
    const PdfDocument doc(dir / "small.pdf");
    const cv::Mat drawn = doc.page(0).render(1.0).rgba;
    EXPECT_EQ(drawn.at<cv::Vec4b>(100, 100), cv::Vec4b(0, 0, 0, 255));
}

// Forms drawn inside forms multiply what the content log holds: it stops at its caps, on painted items and on image
// placements, with a sentence naming the page, long before memory runs out.
TEST(PdfContent, TheLogStopsAtItsCaps)
{
    testing::TempDir dir;
    // Forms of ten times the form below them: 3,000,000 squares, and 1,000,000 placements of one image.
    const auto fan = [](std::string leaf, int levels) {
        testing::MakerPage page{.content = "/F" + std::to_string(levels) + " Do"};
        page.forms.emplace_back("F0", std::move(leaf));
        for (int level = 1; level <= levels; ++level) {
            std::string draws;
            for (int i = 0; i < 10; ++i)
                draws += "/F" + std::to_string(level - 1) + " Do ";
            page.forms.emplace_back("F" + std::to_string(level), draws);
        }
        return page;
    };
    std::string squares;
    for (int i = 0; i < 3000; ++i)
        squares += "0 0 2 2 re f ";
    testing::MakerPage images = fan("q 1 0 0 1 1 1 cm /Im0 Do Q", 6);
    images.images = {{"Im0", cv::Mat(2, 2, CV_8UC3, cv::Scalar(0, 0, 0))}};
    testing::write_pdf(dir / "items.pdf", {fan(squares, 3), images});
    const PdfDocument doc(dir / "items.pdf");
    for (const int index : {0, 1}) {
        const auto start = clock::now();
        // The time limit is set past the hang guard, so only a cap can end the run with this sentence.
        EXPECT_EQ(testing::user_error_of([&] { doc.page(index).content({.seconds = 2 * testing::HANG_SECONDS}); }),
                  "PDF第" + std::to_string(index + 1) +
                      "页绘制的对象超过2000000个或图像超过100000个，内容过于复杂，已停止读取");
        EXPECT_LT(seconds_since(start), testing::HANG_SECONDS) << "hang guard";
    }
}

// A file cut short anywhere ends in a sentence or in what MuPDF's repair recovers, never in a crash.
TEST(PdfDocument, CutFilesEndInASentence)
{
    testing::TempDir dir;
    const std::string bytes = platform::read_file(testing::fixtures_dir() / "pdf" / "hammer-sheet.pdf");
    for (const double share : {0.1, 0.5, 0.9, 0.999}) {
        SCOPED_TRACE(share);
        testing::write_text(dir / "cut.pdf", bytes.substr(0, std::size_t(double(bytes.size()) * share)));
        try {
            const PdfDocument doc(dir / "cut.pdf");
            for (int i = 0; i < doc.page_count(); ++i) {
                const PdfPage page = doc.page(i);
                page.render(1.0);
                page.content();
            }
        } catch (const UserError&) {
        }
    }
}

}  // namespace
}  // namespace korvex::sources
