// Fuzz target: reading a DXF drawing from its bytes, auditing it, and framing, drawing and writing every layout as a
// PDF page as the CAD import does (blocks, text outlines, hatches, viewports, the page mapping).
#include "app/sources/dxf/dxf.h"
#include "tests/fuzz/fuzz_support.h"

#include <QGuiApplication>

#include <vector>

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
        const sources::dxf::RenderContext context(document, fuzz::scratch());
        // A runaway drawing (blocks multiplied without end) stops at the primitive budget; a smaller one than the
        // program's reaches that stop on the same paths, in far less time per input.
        sources::dxf::DrawConfig config;
        config.max_primitives = 200'000;
        // Each layout framed, drawn and written as a page, as the import does: what the reader accepted must end
        // in a page or in the import's own sentence.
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
    });
    return 0;
}
