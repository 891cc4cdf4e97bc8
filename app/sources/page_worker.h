// app/sources/page_worker.h
// The runs of a document's pages (rendering, content log, text lines, image recovery) in worker child processes of
// one pool, which sits above the reader and the recovery: it serves their documents through the faces they declare.
// Much of what a page can make MuPDF do neither allocates through us nor looks at the abort flag (image decoders,
// the tiling loop, Type 3 glyphs); a child is stopped whatever it does: killed at the cancel or the deadline,
// bounded in memory by its address space and by its resident set watched from here.
#pragma once

#include "app/model/strict_json.h"
#include "app/sources/pdf_document.h"
#include "app/sources/pdf_restore.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvex::sources {

// A page worker's address space beyond what it holds once started, where any one decoder's blocks stop failing,
// when its share of the pool's memory is the default; and what it may then hold in RAM, past which it is killed and
// the page refused for its memory. A share of another size keeps their proportion.
inline constexpr std::uint64_t PAGE_WORKER_ADDRESS_SPACE = std::uint64_t(1536) << 20;
inline constexpr std::uint64_t PAGE_WORKER_MEMORY = std::uint64_t(1400) << 20;

// One message of the worker's channel, with the descriptor `fd` beside it unless -1; false when the other end is
// gone.
bool send_message(int channel, const std::string& text, int fd);

// The program started as a page worker ("PROGRAM pdf-worker FOLDER"): the runtime names itself at start in every
// mode but the page worker's own; the application's pool starts it. The model worker has its own setting.
void set_page_worker_program(const std::filesystem::path& program);
std::filesystem::path page_worker_program();

// The version of the messages between the window and its page workers, named in the hello each child is sent
// first: a worker of another build (an update installed under a running window) is refused rather than misread.
inline constexpr int PAGE_PROTOCOL = 3;

// How many page workers the application runs at most, and the memory they share.
struct PagePoolSettings {
    std::filesystem::path program;
    int workers = 1;
    // Their address spaces together: each child is bounded by its share, workers of them.
    std::uint64_t memory = PAGE_WORKER_ADDRESS_SPACE;
    // A child no document has used for this long ends.
    double idle_seconds = 60;
};

// The settings for `program` on this machine: a worker for every four cores, at most four, each with the address
// space an honest A0 scan needs, as many as half the machine's memory holds (one at least).
PagePoolSettings page_pool_settings(const std::filesystem::path& program);

struct PoolState;
struct PooledChild;

// The application's page workers: every document opened while the pool lives is opened, counted, loaded and run in
// one of its children, never in this process. A document is served by one child at a time; no more children run
// than the pool's count: with all of them started, a document opened is given the one that holds fewest documents,
// its requests waiting while another document's run there ends. None is started ahead of need, and one no document
// uses ends after its idle time. A request that fails in any way (refused, cancelled, timed out, the child gone)
// ends the child: the documents it served are opened again in another at their next request, which holds nothing
// of the failed run (no glyph or image cached without its part). A child keeps a closed document for a moment, so
// that the same file opened again at once is not parsed again; another file finds it emptied of the last one.
// Pixels and logs come back through shared memory: a page is drawn straight into the rows this process reads.
class PageWorkerPool final : public PageServer {
public:
    // Installs itself as the documents' page server, until it goes.
    explicit PageWorkerPool(PagePoolSettings settings);
    ~PageWorkerPool() override;
    PageWorkerPool(const PageWorkerPool&) = delete;
    PageWorkerPool& operator=(const PageWorkerPool&) = delete;

    std::unique_ptr<RemotePages> open(const std::filesystem::path& path, const std::string* bytes) override;

    const PagePoolSettings& settings() const;
    // What each child may take: its address space beyond its start, and the resident memory it is killed past.
    std::uint64_t child_address_space() const;
    std::uint64_t child_memory() const;
    // The children running now (tests look at them).
    int children() const;

private:
    std::shared_ptr<PoolState> m_state;
    PageServer* m_replaced = nullptr;
    std::jthread m_looker;
};

// What a worker says of the document it opened: its page count, or its sentence refusing the count.
struct OpenedDocument {
    int pages = 0;
    std::string pages_refused;
};

// A document's pages in the pool's children: the parent's side of the protocol.
class PageWorker final : public RemotePages, public RemoteRecovery {
public:
    // The document's file, or its bytes (kept by the caller for the worker's life) when it has none.
    PageWorker(std::shared_ptr<PoolState> pool, const std::filesystem::path& path, const std::string* bytes);
    ~PageWorker() override;
    PageWorker(const PageWorker&) = delete;
    PageWorker& operator=(const PageWorker&) = delete;

    int page_count() override;
    PageShape shape(int page) override;
    std::size_t image_count(int page) override;
    PageRaster render(int page, double scale, const std::optional<PdfRect>& clip, const cv::Rect& box,
                      const PageStop& stop) override;
    PageContent content(int page, const PageStop& stop) override;
    std::vector<TextLine> text_lines(int page, const PageStop& stop) override;
    Recovery recover(int page, const PdfRect& rect, const PageStop& stop) override;

    // The process id of the child that holds the document, none between children (tests look at it).
    std::optional<int> child_pid() const;

private:
    struct Lease;
    // The first words to a new child: the protocol and its share of the pool's memory.
    void greet(PooledChild& child, int page, const PageStop& stop);
    // Opens the document in `child`, which did not hold it.
    void open_there(PooledChild& child, int page, const PageStop& stop);
    // Sends `request` for `page` with the descriptor `send` beside it (none for -1) and waits for the answer within
    // the stop; the descriptor that came back is the caller's in `received`. Any failure throws, and the lease
    // that holds the child ends it.
    model::Json exchange(PooledChild& child, model::Json request, int page, const PageStop& stop, int send = -1,
                         int* received = nullptr);

    std::shared_ptr<PoolState> m_pool;
    std::uint64_t m_id = 0;
    int m_file = -1;  // the file, opened once here: every child reads the very file this process opened
    const std::string* m_bytes;
    // The file's device, inode, size and times: the same file opened again finds the child that kept it.
    std::optional<std::array<std::uint64_t, 5>> m_identity;
    OpenedDocument m_opened;
};

// The document's page worker when its pages run in one, else none.
PageWorker* worker_of(const PdfDocument& document);

// The worker mode: serves the parent's requests on descriptor 3, one message each way (a JSON text, with the
// document, the rows to draw into or a block of results as descriptors beside it), until the parent closes its
// end; 0 then. Its log goes to the task folder.
int run_page_worker(const std::filesystem::path& folder);

}  // namespace korvex::sources
