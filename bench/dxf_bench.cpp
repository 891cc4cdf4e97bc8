// Reading and drawing DXF: parse + audit, and drawing to a PDF page, of the largest fixture drawing and of a
// generated drawing of 200,000 entities.
#include "app/sources/dxf/dxf.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

namespace dxf = korvex::sources::dxf;

// Glyph outlines need a running application. It is never destroyed: destroying it after main returns, among the
// other static objects, crashes.
void ensure_app()
{
    static QGuiApplication* app = nullptr;
    if (!app) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // The application refers to argc and argv for as long as it exists, so they are static
        // like the pointer to it.
        static int argc = 1;
        static char name[] = "dxf_bench";
        static char* argv[] = {name, nullptr};
        app = new QGuiApplication(argc, argv);
    }
}

std::string largest_fixture()
{
    const char* folder = std::getenv("KORVEX_FIXTURES");
    return std::string(folder ? folder : KORVEX_FIXTURES) + "/dxf/A4V.dxf";
}

// Lines, circles, arcs, bulged polylines and texts on a 500 x 400 grid of cells.
const std::string& generated_drawing()
{
    // Built on the first call and kept, so both generated benchmarks read the same text.
    static const std::string text = [] {
        std::string out = "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1015\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n";
        // Reserving up front keeps the string from being copied again and again as it grows.
        out.reserve(40'000'000);
        char buffer[512];
        for (int i = 0; i < 200'000; ++i) {
            // The column is i % 500 and the row i / 500, each cell 10 units wide: entity 1234
            // stands in column 234, row 2, so x = 2340 and y = 20. The 200,000 entities fill 400
            // rows.
            const double x = (i % 500) * 10.0, y = (i / 500) * 10.0;
            // The kinds take turns, 40,000 of each. Since 500 is a multiple of 5, a column holds
            // one kind throughout. Entity 1234 is a TEXT (1234 % 5 = 4) on layer L2 (1234 % 7 =
            // 2), reading A-34.
            switch (i % 5) {
            case 0:
                // Group 5 is the entity's handle in hexadecimal. Each i gives a different one,
                // starting from 10 (16 in decimal); entity 1234 gets 4E2.
                std::snprintf(buffer, sizeof buffer, "0\nLINE\n5\n%X\n8\nL%d\n10\n%.3f\n20\n%.3f\n30\n0\n11\n%.3f\n21\n%.3f\n31\n0\n",
                              i + 16, i % 7, x, y, x + 8, y + 6);
                break;
            case 1:
                std::snprintf(buffer, sizeof buffer, "0\nCIRCLE\n5\n%X\n8\nL%d\n10\n%.3f\n20\n%.3f\n30\n0\n40\n3.5\n", i + 16,
                              i % 7, x + 5, y + 5);
                break;
            case 2:
                std::snprintf(buffer, sizeof buffer, "0\nARC\n5\n%X\n8\nL%d\n10\n%.3f\n20\n%.3f\n30\n0\n40\n4\n50\n30\n51\n240\n",
                              i + 16, i % 7, x + 5, y + 5);
                break;
            case 3:
                // Four vertices, closed by flag 70 = 1. The bulge 42 follows the first vertex and
                // so bends only the side from there to the second: 0.4 is the tangent of a quarter
                // of the arc's angle, about 87 degrees.
                std::snprintf(buffer, sizeof buffer,
                              "0\nLWPOLYLINE\n5\n%X\n8\nL%d\n90\n4\n70\n1\n10\n%.3f\n20\n%.3f\n42\n0.4\n10\n%.3f\n20\n%.3f\n"
                              "10\n%.3f\n20\n%.3f\n10\n%.3f\n20\n%.3f\n",
                              i + 16, i % 7, x + 1, y + 1, x + 9, y + 1, x + 9, y + 9, x + 1, y + 9);
                break;
            default:
                std::snprintf(buffer, sizeof buffer, "0\nTEXT\n5\n%X\n8\nL%d\n10\n%.3f\n20\n%.3f\n30\n0\n40\n2\n1\nA-%d\n", i + 16,
                              i % 7, x + 1, y + 1, i % 100);
                break;
            }
            out += buffer;
        }
        out += "0\nENDSEC\n0\nEOF\n";
        return out;
    }();
    return text;
}

// Context, extents, backend and page are made anew on each call, and callers call it inside their
// timed loop, so the reported time includes all of them.
void draw_to_pdf(const dxf::Document& doc, benchmark::State& state)
{
    dxf::RenderContext context(doc);
    const dxf::Layout& layout = doc.model_space();
    // These point into the layout's own entities, so the document must stay alive and unchanged
    // while they are used.
    std::vector<const dxf::Entity*> entities;
    for (const dxf::Entity& e : layout.entities)
        entities.push_back(&e);
    const dxf::Box box = dxf::extents(context, entities);
    dxf::PdfBackend pdf;
    dxf::Frontend(context, pdf, {}).draw_layout(layout);
    // The longer side of the page becomes 300 and the other keeps the proportion: a box of 5000 x
    // 4000 gives 300 x 240.
    const double m = std::max(box.width(), box.height());
    const QByteArray bytes = pdf.page(300 * box.width() / m, 300 * box.height() / m, box);
    state.counters["pdf_bytes"] = double(bytes.size());
}

void BM_ParseAuditLargestFixture(benchmark::State& state)
{
    for (auto _ : state) {
        // The file is read again in each iteration, so disk access is part of the time and the
        // audit meets a freshly parsed document.
        dxf::Document doc = dxf::read_file(largest_fixture());
        benchmark::DoNotOptimize(dxf::audit(doc));
    }
}
BENCHMARK(BM_ParseAuditLargestFixture)->Unit(benchmark::kMillisecond);

void BM_RenderPdfLargestFixture(benchmark::State& state)
{
    ensure_app();
    const dxf::Document doc = dxf::read_file(largest_fixture());
    for (auto _ : state)
        draw_to_pdf(doc, state);
}
BENCHMARK(BM_RenderPdfLargestFixture)->Unit(benchmark::kMillisecond);

void BM_ParseAuditGenerated200k(benchmark::State& state)
{
    // Fetched before the loop, so that generating the text is not timed.
    const std::string& text = generated_drawing();
    for (auto _ : state) {
        dxf::Document doc = dxf::read_bytes(text);
        benchmark::DoNotOptimize(dxf::audit(doc));
    }
    state.counters["MB"] = double(text.size()) / 1e6;
}
BENCHMARK(BM_ParseAuditGenerated200k)->Unit(benchmark::kMillisecond);

void BM_RenderPdfGenerated200k(benchmark::State& state)
{
    ensure_app();
    dxf::Document doc = dxf::read_bytes(generated_drawing());
    // Audited once before timing starts; the fixture's render benchmark draws its document without
    // this step.
    dxf::audit(doc);
    for (auto _ : state)
        draw_to_pdf(doc, state);
}
BENCHMARK(BM_RenderPdfGenerated200k)->Unit(benchmark::kMillisecond);

}  // namespace
