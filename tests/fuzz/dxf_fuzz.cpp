// Fuzz target: reading a DXF drawing from its bytes, auditing it, and framing, drawing and writing every layout as a
// PDF page as the CAD import does (blocks, text outlines, hatches, viewports, the page mapping). Then the same bytes
// as the content of one large MTEXT, read as formatted runs and drawn.
#include "app/sources/dxf/dxf.h"
#include "tests/fuzz/fuzz_support.h"

#include <QGuiApplication>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace korvex;

// Frames, draws and writes every layout as a page, as the import does: what the reader accepted must end in a
// page or in the import's own sentence.
void draw_layouts(const sources::dxf::Document& document)
{
    const sources::dxf::RenderContext context(document, fuzz::scratch());
    // A runaway drawing (blocks multiplied without end) stops at the primitive budget; a smaller one than the
    // program's reaches that stop on the same paths, in far less time per input. The same for the text bound.
    sources::dxf::DrawConfig config;
    config.max_primitives = 200'000;
    config.max_text_characters = 20'000;
    for (const sources::dxf::Layout& layout : document.layouts) {
        std::vector<const sources::dxf::Entity*> entities;
        for (const sources::dxf::Entity& e : layout.entities)
            entities.push_back(&e);
        fuzz::answers_or_refuses([&] {
            const sources::dxf::PageFrame frame =
                sources::dxf::drawable(sources::dxf::page_frame(sources::dxf::extents(context, entities, config)));
            sources::dxf::PdfBackend backend;
            sources::dxf::Frontend(context, backend, config).draw_layout(layout);
            (void)backend.page(frame.width_mm, frame.height_mm, frame.render);
        });
    }
}

// The input as the content of one MTEXT, repeated to about half a megabyte so that a short input reaches the
// bounds of paragraphs, runs and laid-out words; on one line, as a DXF value is.
std::string mtext_content(std::string_view input)
{
    constexpr std::size_t CONTENT_BYTES = 512 * 1024;
    std::string content;
    if (!input.empty())
        while (content.size() < CONTENT_BYTES)
            content += input;
    std::replace(content.begin(), content.end(), '\r', ' ');
    std::replace(content.begin(), content.end(), '\n', ' ');
    return content;
}

// A drawing of that one MTEXT, wrapped at `width` (none at 0).
std::string mtext_drawing(const std::string& content, int width)
{
    std::string dxf = "0\nSECTION\n2\nENTITIES\n0\nMTEXT\n8\n0\n10\n0\n20\n0\n40\n2.5\n41\n" +
                      std::to_string(width) + "\n";
    // In pieces of 250 bytes, as writers cut long contents.
    std::size_t at = 0;
    for (; content.size() - at > 250; at += 250)
        dxf += "3\n" + content.substr(at, 250) + "\n";
    return dxf + "1\n" + content.substr(at) + "\n0\nENDSEC\n0\nEOF\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace korvex;
    // Text outlines need the fonts of a running application. It is never destroyed: destroying it at exit, among
    // the other static objects, crashes.
    static int argc = 1;
    static char name[] = "fuzz_dxf";
    static char* argv[] = {name, nullptr};
    static const bool offscreen = qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qputenv("QT_QPA_PLATFORM", "offscreen");
    static const QGuiApplication* application = new QGuiApplication(argc, argv);
    (void)offscreen;
    (void)application;
    fuzz::answers_or_refuses([&] {
        sources::dxf::Document document = sources::dxf::read_bytes(fuzz::as_text(data, size));
        sources::dxf::audit(document);
        draw_layouts(document);
    });
    std::string content = mtext_content(fuzz::as_text(data, size));
    bool refused = true;
    fuzz::answers_or_refuses([&] {
        (void)sources::dxf::mtext_runs(content);
        refused = false;
    });
    // Drawn whole when its runs were refused (the drawing passes it over at once), else a part of it, which lays
    // out and draws in far less time per input.
    if (!refused)
        content.resize(std::min<std::size_t>(content.size(), 32 * 1024));
    const int width = size == 0 ? 0 : data[0] % 4 * 20;  // the first byte picks a wrapping width, or none
    fuzz::answers_or_refuses([&] { draw_layouts(sources::dxf::read_bytes(mtext_drawing(content, width))); });
    return 0;
}
