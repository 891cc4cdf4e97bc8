// Fuzz target: the page worker's protocol from the window's side, with the input playing a subverted child. The
// window asks for one run of a small page (its render, content log, text lines or an image recovery) and the child
// answers with the input: a reply text and a block beside it of a size of its choosing, sealed or not, sparse past
// the bytes the input gives. The window must answer or refuse in our words, whatever it is told, and hold no more
// than a page's honest results.
//
// Input: byte 0 the request (0 render, 1 content, 2 text, 3 recover); byte 1 the block (bit 0 one is sent, bit 1
// it is sealed); bytes 2..5 its size beyond its bytes (little-endian, up to 4 GB, free for the child); then the
// reply text, a line feed, and the block's first bytes.
#include "app/sources/page_worker.h"
#include "app/sources/pdf_document.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/worker_task.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/page_worker_liar.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* LIE = "KORVEX_FUZZ_LIE";  // the file the child reads its next reply from

// The child's answer to a page request: the input as the window last wrote it.
std::optional<std::pair<std::string, int>> told(const std::string& request)
{
    // The open and the page's shape are honest: the window is to reach the run the input lies about.
    for (const char* plain : {"\"op\": \"hello\"", "\"op\": \"open\"", "\"op\": \"page\"", "\"op\": \"close\""})
        if (request.find(plain) != std::string::npos)
            return std::nullopt;
    const char* path = std::getenv(LIE);
    const std::string input = path != nullptr ? korvex::platform::read_file(path) : std::string();
    if (input.size() < 6)
        return std::pair<std::string, int>{"", -1};
    const unsigned flags = static_cast<unsigned char>(input[1]);
    std::uint32_t extra = 0;
    for (int i = 0; i < 4; ++i)
        extra |= std::uint32_t(static_cast<unsigned char>(input[std::size_t(2 + i)])) << (8 * i);
    const std::string rest = input.substr(6);
    const std::size_t end = rest.find('\n');
    const std::string text = rest.substr(0, end);
    const std::string bytes = end == std::string::npos ? std::string() : rest.substr(end + 1);
    int fd = -1;
    if (flags & 1) {
        fd = ::memfd_create("lie", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fd < 0 || ::ftruncate(fd, off_t(bytes.size() + extra)) != 0 ||
            ::pwrite(fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size()))
            std::_Exit(5);
        if ((flags & 2) && ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
            std::_Exit(5);
    }
    return std::pair{text, fd};
}

}  // namespace

// Started as "<this program> pdf-worker FOLDER" by the runs below, the target plays the child and ends.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    if (*argc == 3 && std::string((*argv)[1]) == "pdf-worker") {
        const int status = korvex::testing::serve_lies(told);
        std::fflush(nullptr);
        std::_Exit(status);
    }
    // Before any thread: the children read the same variable.
    ::setenv(LIE, (korvex::fuzz::scratch() / "lie").c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace korvex;
    if (size < 6)
        return 0;
    const std::string_view input = fuzz::as_text(data, size);
    platform::write_file_atomic(std::getenv(LIE), std::string(input));
    static const std::string page = [] {
        // One page with a line and a word: what a worker could honestly say about it is small.
        return std::string("%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                           "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
                           "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >> endobj\n"
                           "4 0 obj << /Length 21 >> stream\n2 w 10 10 m 90 90 l S\nendstream endobj\n"
                           "trailer << /Root 1 0 R >>\n%%EOF\n");
    }();
    // One child, as the program's pool keeps it between documents: each lie ends it and the next input starts another.
    static const sources::PageWorkerPool pool({.program = platform::program_path(), .workers = 1});
    fuzz::answers_or_refuses([&] {
        const sources::PdfDocument document(sources::PdfBytes{page});
        const sources::PdfPage first = document.page(0);
        const sources::PageStop stop{.seconds = 2};
        switch (data[0] % 4) {
        case 0:
            (void)first.render(0.5, std::nullopt, stop);
            break;
        case 1:
            (void)first.content(stop);
            break;
        case 2:
            (void)first.text_lines(stop);
            break;
        default:
            (void)sources::worker_of(document)->recover(0, sources::PdfRect{0, 0, 100, 100}, stop);
        }
    });
    return 0;
}
