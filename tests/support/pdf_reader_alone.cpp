// The PDF reader and the image recovery linked without the page workers, which sit above them: a program that
// opens, renders and recovers a page with them alone links, and reads the page in this process.
// "pdf_reader_alone FILE" exits 0 when the first page renders.
#include "app/sources/pdf_document.h"
#include "app/sources/pdf_restore.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("用法：pdf_reader_alone file\n", stderr);
        return 2;
    }
    try {
        using namespace korvex::sources;
        const PdfDocument document{std::filesystem::path(argv[1])};
        const PdfPage page = document.page(0);
        const PageRaster raster = page.render(1.0);
        (void)recover_region(page, page.bounds());
        return raster.rgba.empty() ? 1 : 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
