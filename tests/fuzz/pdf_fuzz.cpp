// Fuzz target: a PDF opened from its bytes and its first pages run as the import and the analysis run them:
// rendered, their painted content logged and their text lines read, with the page's images and annotations listed.
// Inline images, Type 3 glyph procedures, forms and text all pass through these runs, and with them the bounds on
// what one page may take: its time, its memory and its cancel. The first page then runs again as the program runs
// it, in the page worker: this program started again as one, its results handed back and read here.
#include "app/sources/page_worker.h"
#include "app/sources/pdf_document.h"
#include "platform/paths.h"
#include "platform/worker_task.h"
#include "tests/fuzz/fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

// Started as "<this program> pdf-worker FOLDER" by the runs below, the target serves as the worker and ends.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    if (*argc == 3 && std::string((*argv)[1]) == "pdf-worker") {
        const int status = korvex::sources::run_page_worker((*argv)[2]);
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace korvex;
    fuzz::answers_or_refuses([&] {
        const sources::PdfDocument document(sources::PdfBytes{std::string(fuzz::as_text(data, size))});
        // A page that runs past its time is refused on the same path as at the program's minute, sooner.
        const sources::PageStop stop{.seconds = 2};
        const int pages = std::min(document.page_count(), 3);
        for (int index = 0; index < pages; ++index) {
            fuzz::answers_or_refuses([&] {
                const sources::PdfPage page = document.page(index);
                // A small scale keeps each input quick; the page's content runs alike at any scale.
                (void)page.render(0.25, std::nullopt, stop);
                (void)page.content(stop);
                (void)page.text_lines(stop);
                (void)page.images();
                (void)page.has_forms();
                (void)page.annotation_rects();
            });
        }
        if (pages == 0)
            return;
        const sources::PageWorkerPool pool(sources::page_pool_settings(platform::program_path()));
        fuzz::answers_or_refuses([&] {
            const sources::PdfDocument in_worker(sources::PdfBytes{std::string(fuzz::as_text(data, size))});
            const sources::PdfPage page = in_worker.page(0);
            (void)page.render(0.25, std::nullopt, stop);
            (void)page.content(stop);
            (void)page.text_lines(stop);
        });
    });
    return 0;
}
