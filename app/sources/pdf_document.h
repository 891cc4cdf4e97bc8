// app/sources/pdf_document.h
// MuPDF behind one small wrapper: a context per thread, every library failure as PdfError, one renderer for pages
// and clips, and our own devices for what a page paints (image placements, paths, the painting log).
#pragma once

#include "platform/errors.h"
#include "platform/job.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct fz_context;
struct fz_page;
struct pdf_document;
struct pdf_page;

namespace korvex::sources {

// A failure inside MuPDF (damaged file, unreadable object, undecodable image): one of the sentences below, with
// MuPDF's own message nested as its cause.
class PdfError : public UserError {
public:
    using UserError::UserError;
};

// A page refused because the system gave no more memory to a block its run needed (in a page worker: the block
// lay past its address space), rather than by our own bounds on a page's blocks.
class SystemMemoryRefused : public UserError {
public:
    using UserError::UserError;
};

inline constexpr const char* PDF_UNREADABLE = "PDF内容无法读取，文件可能已损坏。";
inline constexpr const char* PDF_DAMAGED = "PDF文件已损坏，无法打开。";
inline constexpr const char* NOT_A_PDF = "该文件不是PDF文件，请确认文件类型。";
inline constexpr const char* PDF_TOO_LARGE = "PDF内容过大，超出可处理的内存，无法读取。";

// Points, top-left origin, y down. Numbers come from MuPDF's floats, written in their shortest decimal form.
struct PdfRect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
    double area() const { return width() * height(); }
    bool empty() const { return !(x1 > x0 && y1 > y0); }
    bool operator==(const PdfRect&) const = default;
};

// A PDF matrix: (x, y) -> (a·x + c·y + e, b·x + d·y + f).
struct PdfMatrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    bool operator==(const PdfMatrix&) const = default;
};

// `first` applied, then `second`.
PdfMatrix concat(const PdfMatrix& first, const PdfMatrix& second);
// The bounding box of the four mapped corners.
PdfRect transform_rect(const PdfRect& rect, const PdfMatrix& m);
// The common part; empty (x1 <= x0 or y1 <= y0) when they do not meet.
PdfRect intersect(const PdfRect& a, const PdfRect& b);

// One image painted by the page content, in the page's unrotated space.
struct ImagePlacement {
    PdfRect bbox;         // the image's unit square mapped by `transform`
    PdfMatrix transform;  // unit square -> unrotated page
    int width = 0;        // the image's stored pixel size
    int height = 0;
    int xref = 0;  // object number, 0 when the pairing with a page image cannot be proven
};

// One painting operation of the page content ("fill-path", "stroke-path", "fill-text", "stroke-text",
// "ignore-text", "clip-text", "clip-stroke-text", "fill-shade", "fill-image", "fill-imgmask"), its box in the
// unrotated space.
struct PaintedItem {
    std::string_view kind;  // one of the names above, which live as long as the program
    PdfRect bounds;
    PdfRect outline;  // paths: the box of the path's own points, without the stroke's width; else bounds
};

// What one page's runs may make, wherever they run; past these the page is refused with a sentence naming it. They
// also bound what a page worker may hand back.
inline constexpr std::size_t PAGE_MAX_PAINTED = 2'000'000;
inline constexpr std::size_t PAGE_MAX_PLACEMENTS = 100'000;
// The text lines of a page: 40 bytes a line besides its characters.
inline constexpr std::size_t PAGE_MAX_TEXT = std::size_t(64) << 20;

// What the page content paints, in painting order; annotations are not part of it.
struct PageContent {
    std::vector<ImagePlacement> placements;
    std::vector<PaintedItem> painted;
    int paths = 0;  // filled or stroked vector paths
};

// One line of a text block of the page's structured text (annotations included), in the unrotated space: its
// box and its characters joined in order.
struct TextLine {
    PdfRect bbox;
    std::string text;  // UTF-8
};

// An image XObject of the page's resources.
struct PageImage {
    std::string name;  // resource name without the slash
    int xref = 0;      // 0 for a direct object
    int smask = 0;     // object number of its soft mask, 0 without one
};

// A rendering on opaque white: RGBA with alpha 255; (x, y) is its top-left pixel in the whole page at that scale.
struct PageRaster {
    cv::Mat rgba;
    int x = 0;
    int y = 0;
};

// What ends a run of a page's content before its end. A page of a few kilobytes can paint for minutes (forms drawn
// inside forms), so every run is watched from a second thread: `cancel` is asked there about every 20 ms (it must
// be callable from another thread) and a true answer ends the run with Interrupted(`cancelled`); a run past
// `seconds` is refused with TimedOut, a sentence naming the page. Work inside one operator that the interpreter
// cannot interrupt (an inline image, a Type 3 glyph's procedure) ends at its next allocation. A page whose run
// needs a block of memory larger than any page can (an image declaring billions of pixels) or more than MuPDF's
// budget is refused with a sentence naming the page, before the block is filled.
struct PageStop {
    Cancel cancel = NEVER_CANCEL;
    std::string cancelled = "已取消";
    double seconds = 60;
};

class PdfDocument;

// Where a loaded page lies: what a page worker that loaded it tells the window, which loads no page itself.
struct PageShape {
    PdfRect bounds;
    PdfMatrix rotation_matrix;
    int rotation = 0;
};

// The sentences of a page run stopped at its time limit, or refused for the memory it needs, wherever it ran.
std::string page_timed_out(int page_index, double seconds);
std::string page_too_large(int page_index);

// In a page worker, whose own address space bounds it: all of MuPDF's blocks within `budget` together, none
// refused for its size alone (an honest scan decodes to one block of hundreds of megabytes).
void set_worker_memory(std::size_t budget);

// Empties MuPDF's caches of this process (its store of fonts and images, its glyphs), so that a page worker which
// goes on to another document keeps nothing that the last one made.
void empty_reader_caches();

// Where the pages of a document opened elsewhere run (a page worker, which this layer knows only by this face):
// the document's page count and each page's shape and runs, by page index. Used on the document's thread.
class RemotePages {
public:
    virtual ~RemotePages() = default;
    // The page tree's count, or the sentence refusing it.
    virtual int page_count() = 0;
    virtual PageShape shape(int page) = 0;
    virtual std::size_t image_count(int page) = 0;
    // `box` is the window the render makes, as the page computed it here.
    virtual PageRaster render(int page, double scale, const std::optional<PdfRect>& clip, const cv::Rect& box,
                              const PageStop& stop) = 0;
    virtual PageContent content(int page, const PageStop& stop) = 0;
    virtual std::vector<TextLine> text_lines(int page, const PageStop& stop) = 0;
};

// What opens the documents made from now on elsewhere: the file (its absolute path) or bytes the document keeps for
// the remote's life. Installed by the layer that runs page workers; none: documents are read in this process.
class PageServer {
public:
    virtual ~PageServer() = default;
    virtual std::unique_ptr<RemotePages> open(const std::filesystem::path& path, const std::string* bytes) = 0;
};
// Installs `server` (none for this process) and returns the one it replaces.
PageServer* install_page_server(PageServer* server);

// A loaded page. Its runs (render, content, text_lines) go to the document's remote pages when it has them. Used on the
// thread that opened its document, while the document is open.
class PdfPage {
public:
    PdfPage(const PdfPage&) = delete;
    PdfPage& operator=(const PdfPage&) = delete;
    PdfPage(PdfPage&& other) noexcept;
    PdfPage& operator=(PdfPage&&) = delete;
    ~PdfPage();

    int index() const { return m_index; }
    // The displayed page (rotation applied), origin 0, 0.
    const PdfRect& bounds() const { return m_bounds; }
    int rotation() const { return m_rotation; }  // 0, 90, 180 or 270
    // Unrotated -> displayed page space.
    const PdfMatrix& rotation_matrix() const { return m_rotation_matrix; }

    // The page (or the part of it inside `clip`, displayed space) at `scale` pixels per point, as RGB on white
    // made RGBA. The scaled rectangle is rounded to whole pixels by MuPDF's rounding, which fixes the origin.
    // A clip that leaves no pixel fails with "选区不在页面范围内，无法重新渲染".
    PageRaster render(double scale, const std::optional<PdfRect>& clip = std::nullopt,
                      const PageStop& stop = {}) const;

    // The integer pixel rectangle (x, y, width, height) `rect` covers at `scale`: the same rounding as render().
    cv::Rect pixel_rect(const PdfRect& rect, double scale) const;

    // render() drawn in this process into `rgba`, which has the size of the window render() would make (memory
    // shared with the process that asked a page worker for it).
    void render_into(cv::Mat& rgba, double scale, const std::optional<PdfRect>& clip, const PageStop& stop) const;

    // What the content paints. A page painting more than 2,000,000 items or 100,000 image placements is refused
    // with a sentence naming it, before its log outgrows memory.
    PageContent content(const PageStop& stop = {}) const;
    // The lines of the page's text blocks, in MuPDF's order of blocks and lines; spaces are kept. Lines past
    // PAGE_MAX_TEXT are refused with a sentence naming the page.
    std::vector<TextLine> text_lines(const PageStop& stop = {}) const;
    // These read the page's objects here: never for a page a worker loaded (recovery, their one user, runs there).
    std::vector<PageImage> images() const;
    // The number of images(), wherever the page was loaded.
    std::size_t image_count() const;
    bool has_forms() const;  // the resources hold a form XObject
    // The decoded content streams, or none when they hold more than `limit` bytes (never reads past limit + 1).
    std::optional<std::string> content_bytes(std::size_t limit) const;
    // Annotations and form fields, displayed space.
    std::vector<PdfRect> annotation_rects() const;

    const PdfDocument& document() const { return *m_document; }

    // The shape of this page as a page worker would tell it.
    PageShape shape() const { return {m_bounds, m_rotation_matrix, m_rotation}; }

private:
    friend class PdfDocument;
    PdfPage(const PdfDocument& document, int index);
    PdfPage(const PdfDocument& document, int index, const PageShape& shape);
    pdf_page* handle() const;
    const PdfDocument* m_document = nullptr;
    pdf_page* m_page = nullptr;
    int m_index = 0;
    PdfRect m_bounds;
    int m_rotation = 0;
    PdfMatrix m_rotation_matrix;
};

// PDF bytes held in memory, for a document that never touches the disk.
struct PdfBytes {
    std::string data;
};

// An open PDF file. Opening refuses a missing file (MissingFile), a password-protected one
// ("加密PDF需要先另存为未加密副本") and one MuPDF cannot read (PdfError). Where a page server is installed, the
// file is opened, counted and its pages loaded and run there: this process never parses it.
class PdfDocument {
public:
    explicit PdfDocument(const std::filesystem::path& path);
    // The same over bytes in memory, which the document keeps for its life.
    explicit PdfDocument(PdfBytes bytes);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    // The page tree's count; a count that the file's objects cannot hold is refused with a sentence.
    int page_count() const;
    // A page index outside the document fails with PdfError.
    PdfPage page(int index) const;

    // The dictionary of object `xref` holds `key` with a non-null value.
    bool object_has(int xref, const char* key) const;
    // The stored pixel size an image object declares.
    cv::Size image_size(int xref) const;
    // Object `xref` decoded at its stored size, converted to RGB when it has another number of colour
    // components, given the decoded `smask` (when not 0) as alpha when it has none; straight-alpha RGBA.
    // "图像颜色空间无法读取" without a colour space; "原图过大，保留页面提取" past `max_pixels`, decoded.
    cv::Mat decode_image(int xref, int smask, std::int64_t max_pixels) const;

    fz_context* context() const { return m_ctx; }
    pdf_document* handle() const { return m_doc; }

    // Where this document's pages run when a page server opened it; none where it was opened in this process.
    RemotePages* remote() const { return m_remote.get(); }

private:
    void refuse_locked();

    std::filesystem::path m_path;  // empty for a document over bytes
    std::string m_bytes;
    std::unique_ptr<RemotePages> m_remote;
    fz_context* m_ctx = nullptr;
    pdf_document* m_doc = nullptr;
};

// The calling thread's MuPDF context, cloned from one shared base whose store and fonts it shares under locks.
fz_context* pdf_context();

}  // namespace korvex::sources
