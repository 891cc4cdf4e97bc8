// app/sources/page_worker.h
// The runs of a document's pages (rendering, content log, text lines, image recovery) in a worker child process.
// Much of what a page can make MuPDF do neither allocates through us nor looks at the abort flag (image decoders,
// the tiling loop, Type 3 glyphs); a child is stopped whatever it does: killed at the cancel or the deadline,
// bounded in memory by its address space and by its resident set watched from here.
#pragma once

#include "app/model/strict_json.h"
#include "app/sources/pdf_document.h"
#include "app/sources/pdf_restore.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvex::sources {

// What a page worker may hold in RAM; past it the worker is killed and the page refused for its memory.
inline constexpr std::uint64_t PAGE_WORKER_MEMORY = std::uint64_t(1400) << 20;
// The worker's address space beyond what it holds once started: any one decoder's blocks stop failing here.
inline constexpr std::uint64_t PAGE_WORKER_ADDRESS_SPACE = std::uint64_t(1536) << 20;

// One message of the worker's channel, with the descriptor `fd` beside it unless -1; false when the other end is
// gone.
bool send_message(int channel, const std::string& text, int fd);

// The program started as a page worker ("PROGRAM pdf-worker FOLDER"); empty for none, when documents are opened and
// their pages run in this process. The runtime names itself in every mode but the page worker's own, which so
// never starts a worker of its own; tests name the worker they built. The model worker has its own setting.
void set_page_worker_program(const std::filesystem::path& program);
std::filesystem::path page_worker_program();
// Whether documents opened now are opened in a page worker: a program is set.
bool pages_in_worker();

// The parent's side: one child per open document, taken at the first request and kept for the next pages. A
// request that fails in any way (refused, cancelled, timed out, the child gone) ends the child: the next request
// takes a fresh one, which holds nothing of the failed run (no glyph or image cached without its part). A child
// whose document closes after its runs all succeeded is emptied and kept for the next document, so that an import
// pays for no program start; none is started ahead. Pixels and logs come back through
// shared memory: a page is drawn straight into the rows this process reads.
struct WorkerChild;

// The version of the messages between the window and its page workers, named in the open: a worker of another
// build (an update installed under a running window) is refused rather than misread.
inline constexpr int PAGE_PROTOCOL = 2;

// What a worker says of the document it opened: its page count, or its sentence refusing the count.
struct OpenedDocument {
    int pages = 0;
    std::string pages_refused;
};

class PageWorker {
public:
    // The document's file, or its bytes (kept by the caller for the worker's life) when it has none.
    PageWorker(std::filesystem::path path, const std::string* bytes);
    ~PageWorker();
    PageWorker(const PageWorker&) = delete;
    PageWorker& operator=(const PageWorker&) = delete;

    // Opens the document in a child, when none has it open yet.
    OpenedDocument open();
    // Loads page `page` there.
    PageShape shape(int page);
    std::size_t image_count(int page);

    // `box` is the window the render makes, as the page computed it here.
    PageRaster render(int page, double scale, const std::optional<PdfRect>& clip, const cv::Rect& box,
                      const PageStop& stop);
    PageContent content(int page, const PageStop& stop);
    std::vector<TextLine> text_lines(int page, const PageStop& stop);
    Recovery recover(int page, const PdfRect& rect, const PageStop& stop);

    // The running child's process id, none between children (tests look at it).
    std::optional<int> child_pid() const;

private:
    // Sends `request` for `page` with the descriptor `send` beside it (none for -1), and waits for the answer within
    // the stop; the descriptor that came back is the caller's in `received`.
    model::Json ask(model::Json request, int page, const PageStop& stop, int send = -1, int* received = nullptr);
    void start(int page, const PageStop& stop);
    void discard();
    // Ends the child (nothing it holds is kept after a failure or a lie) and throws `error`, with `cause` nested
    // when there is one.
    template <class E>
    [[noreturn]] void fail(E error, const std::string& cause = {});

    std::filesystem::path m_path;
    const std::string* m_bytes;
    std::unique_ptr<WorkerChild> m_child;
    OpenedDocument m_opened;
};

// The worker mode: serves the parent's requests on descriptor 3, one message each way (a JSON text, with the
// document, the rows to draw into or a block of results as descriptors beside it), until the parent closes its
// end; 0 then. Its log goes to the task folder.
int run_page_worker(const std::filesystem::path& folder);

}  // namespace korvex::sources
