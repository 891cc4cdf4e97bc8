#include "app/sources/pdf_document.h"

#include "app/sources/hairlines.h"
#include "platform/files.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>


#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace fs = std::filesystem;

namespace korvex::sources {
namespace {

// ---- contexts -----------------------------------------------------------------------------------------------------

// What MuPDF said on this thread since it last opened a file (the repairs of a damaged one, the errors it got
// past), kept for the details of a refusal; bounded, as a hostile file can make it say a great deal.
thread_local std::string reader_words;

void heard(void*, const char* message);

void quiet(fz_context* ctx)
{
    // Messages reach the user through the errors raised here, not through standard error.
    fz_set_error_callback(ctx, heard, nullptr);
    fz_set_warning_callback(ctx, heard, nullptr);
    // One anti-aliasing level for every rendering, so that page, region and frame renders round alike.
    fz_set_aa_level(ctx, 8);
}

// ---- memory -------------------------------------------------------------------------------------------------------

// Every block MuPDF takes comes through here. Work inside one content operator (an inline image decoded whole, the
// procedure of a Type 3 glyph, a string of millions of glyphs) never reaches the interpreter's abort check, but it
// allocates: so a block larger than any page can need is refused before a byte is decoded, all of MuPDF's blocks
// together stay within a budget (its store is emptied first, as MuPDF does on any failed allocation), and once a
// watched run is told to stop, each further block it asks for fails, which unwinds the deepest nesting at once.
// MuPDF calls these under its allocation lock.
std::atomic<std::size_t> max_block{std::size_t(256) << 20};  // 64 M RGBA pixels, more than any page rendering
std::atomic<std::size_t> budget{std::size_t(768) << 20};
constexpr std::size_t HEADER = alignof(std::max_align_t);  // keeps the block's size, keeps MuPDF's alignment

std::atomic<std::size_t> mupdf_bytes{0};

// The watched run on this thread: its abort flag and the blocks refused since it began. MuPDF asks again for a
// block refused for the budget after each part of its store it empties; only a request never granted counts.
struct RunMemory {
    const int* abort = nullptr;
    bool too_large = false;    // a block beyond the block limit
    std::size_t pending = 0;   // the size of a block refused for the budget, until granted
    bool system = false;       // a block the system would not give (in a page worker: past its address space)
    bool refused() const { return too_large || pending != 0 || system; }
};
thread_local RunMemory run_memory;

bool aborted()
{
    return run_memory.abort != nullptr &&
           std::atomic_ref<int>(*const_cast<int*>(run_memory.abort)).load(std::memory_order_relaxed) != 0;
}

// Takes `more` bytes for a block that will hold `total`.
bool admit(std::size_t total, std::size_t more)
{
    if (aborted())
        return false;
    if (total > max_block.load(std::memory_order_relaxed)) {
        run_memory.too_large = true;
        return false;
    }
    if (mupdf_bytes.fetch_add(more) + more > budget.load(std::memory_order_relaxed)) {
        mupdf_bytes.fetch_sub(more);
        run_memory.pending = total;
        return false;
    }
    if (run_memory.pending == total)
        run_memory.pending = 0;
    return true;
}

std::size_t& size_of(void* block) { return *static_cast<std::size_t*>(block); }

void* block_malloc(void*, std::size_t size)
{
    if (!admit(size, size))
        return nullptr;
    void* block = std::malloc(size + HEADER);
    if (block == nullptr) {  // the process's own bound (a page worker's address space)
        mupdf_bytes.fetch_sub(size);
        run_memory.system = true;
        return nullptr;
    }
    size_of(block) = size;
    return static_cast<char*>(block) + HEADER;
}

void block_free(void*, void* p)
{
    if (p == nullptr)
        return;
    void* block = static_cast<char*>(p) - HEADER;
    mupdf_bytes.fetch_sub(size_of(block));
    std::free(block);
}

void* block_realloc(void* user, void* p, std::size_t size)
{
    if (p == nullptr)
        return block_malloc(user, size);
    void* block = static_cast<char*>(p) - HEADER;
    const std::size_t old = size_of(block);
    if (size > old && !admit(size, size - old))
        return nullptr;  // the old block stays as it was
    void* moved = std::realloc(block, size + HEADER);
    if (moved == nullptr) {
        if (size > old)
            mupdf_bytes.fetch_sub(size - old);
        run_memory.system = true;
        return nullptr;
    }
    if (size < old)
        mupdf_bytes.fetch_sub(old - size);
    size_of(moved) = size;
    return static_cast<char*>(moved) + HEADER;
}

// The image decoders MuPDF uses (libjpeg, openjpeg) take their memory from the system; when it fails MuPDF only
// reports their words and goes on without the image. Those words refuse the page as our own refusals do.
void heard(void*, const char* message)
{
    constexpr std::size_t KEPT = 2000;
    if (reader_words.size() < KEPT)
        reader_words.append(reader_words.empty() ? "" : "; ").append(message);
    // A decoder that takes its blocks from the system says so when one is refused (OpenJPEG: "Size of tile data
    // exceeds system limits").
    const std::string_view text(message);
    for (const std::string_view sign : {"memory", "Memory", "malloc", "alloc failed", "allocate", "exceeds system limits"})
        if (text.find(sign) != std::string_view::npos && !run_memory.refused())
            run_memory.system = true;
}

const fz_alloc_context BUDGETED{nullptr, block_malloc, block_realloc, block_free};

struct BaseContext {
    std::array<std::mutex, FZ_LOCK_MAX> mutexes;
    fz_locks_context locks{};
    fz_context* ctx = nullptr;

    BaseContext()
    {
        locks.user = mutexes.data();
        locks.lock = [](void* user, int lock) { static_cast<std::mutex*>(user)[lock].lock(); };
        locks.unlock = [](void* user, int lock) { static_cast<std::mutex*>(user)[lock].unlock(); };
        ctx = fz_new_context(&BUDGETED, &locks, FZ_STORE_DEFAULT);
        if (ctx != nullptr)
            quiet(ctx);
    }
    ~BaseContext()
    {
        if (ctx != nullptr)
            fz_drop_context(ctx);
    }
    BaseContext(const BaseContext&) = delete;
    BaseContext& operator=(const BaseContext&) = delete;
};

struct ThreadContext {
    fz_context* ctx = nullptr;
    ThreadContext() = default;
    ~ThreadContext()
    {
        if (ctx != nullptr)
            fz_drop_context(ctx);
    }
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;
};

// Whether "%PDF-" appears within the first 1024 bytes, where readers look for the header.
bool pdf_header_found(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::string head(1024, '\0');
    file.read(head.data(), std::streamsize(head.size()));
    head.resize(std::size_t(file.gcount()));
    return head.find("%PDF-") != std::string::npos;
}

// ---- fz_try as C++ ------------------------------------------------------------------------------------------------

// MuPDF reports failures by long jump. The body runs in its own, never inlined frame, writes only through
// references to plain values and holds no C++ object with a destructor; a failure becomes one PdfError.
template <class Body>
[[gnu::noinline]] void run_body(void* body)
{
    (*static_cast<Body*>(body))();
}

template <class Body>
void guarded(fz_context* ctx, Body&& body)
{
    using B = std::remove_reference_t<Body>;
    void (*volatile call)(void*) = &run_body<B>;
    void* volatile argument = const_cast<void*>(static_cast<const void*>(&body));
    if (run_memory.abort == nullptr)  // a watched run keeps its own record until it ends
        run_memory = {};
    char message[512];
    volatile bool failed = false;
    fz_try(ctx) call(argument);
    fz_catch(ctx)
    {
        failed = true;
        std::snprintf(message, sizeof message, "%s", fz_caught_message(ctx));
    }
    if (failed) {
        if (fz_caught(ctx) == FZ_ERROR_MEMORY) {
            if (run_memory.refused())
                throw_with_cause(PdfError(PDF_TOO_LARGE), std::string("MuPDF: ") + message);
            throw std::bad_alloc();
        }
        // MuPDF's own words are the cause, for the details and the log; the user reads our sentence.
        throw_with_cause(PdfError(PDF_UNREADABLE), std::string("MuPDF: ") + message);
    }
}

// Re-raises a failure of `guarded` under `sentence`. MuPDF's words stay the cause, the sentence they first came with
// does not: "damaged" under "not a PDF" would contradict the box.
[[noreturn]] void reword(const PdfError& error, const char* sentence, const std::string& cause)
{
    if (const auto* said = dynamic_cast<const std::nested_exception*>(&error); said != nullptr && said->nested_ptr()) {
        try {
            said->rethrow_nested();
        } catch (...) {
            throw_with_cause(PdfError(sentence), cause);
        }
    }
    throw_with_cause(PdfError(sentence), cause);
}

template <class T, class Body>
T value_of(fz_context* ctx, Body&& body)
{
    T value{};
    guarded(ctx, [&] { value = body(); });
    return value;
}

// A float of MuPDF's in its shortest decimal form, so that 595.276f is stored as 595.276.
double clean(float value)
{
    if (!std::isfinite(value))
        return double(value);
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    double out = 0;
    std::from_chars(text, end, out);
    return out + 0.0;  // no negative zero in stored records
}

// ---- watched runs -------------------------------------------------------------------------------------------------

// Ends a run of page content through MuPDF's cookie, whose abort flag the interpreter reads before every token of
// every content stream, nested forms included, and then returns as if the content had ended.
class PageWatch {
public:
    explicit PageWatch(const PageStop& stop) : m_stop(stop), m_thread([this] { watch(); }) {}
    ~PageWatch() { halt(); }
    PageWatch(const PageWatch&) = delete;
    PageWatch& operator=(const PageWatch&) = delete;

    fz_cookie* cookie() { return &m_cookie; }

    // Stops watching; raises what ended the run, if anything did.
    void finish(int page_index)
    {
        halt();
        if (m_reason == Reason::Cancelled)
            throw Interrupted(m_stop.cancelled);
        if (m_reason == Reason::TimeUp)
            throw TimedOut(page_timed_out(page_index, m_stop.seconds));
    }


private:
    enum class Reason { None, Cancelled, TimeUp };

    void watch()
    {
        using clock = std::chrono::steady_clock;
        const auto deadline = clock::now() + std::chrono::duration<double>(m_stop.seconds);
        std::unique_lock lock(m_mutex);
        while (!m_done) {
            m_wake.wait_for(lock, std::chrono::milliseconds(20));
            if (m_done)
                return;
            bool cancelled = true;
            try {
                cancelled = m_stop.cancel();
            } catch (...) {  // a callback that fails cannot say to go on
            }
            const Reason reason = cancelled                  ? Reason::Cancelled
                                  : clock::now() > deadline ? Reason::TimeUp
                                                            : Reason::None;
            if (reason != Reason::None) {
                m_reason = reason;
                // The interpreter reads a plain int; the store is seen at its next token.
                std::atomic_ref<int>(m_cookie.abort).store(1, std::memory_order_relaxed);
                return;
            }
        }
    }

    void halt()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    const PageStop& m_stop;
    fz_cookie m_cookie{};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    Reason m_reason = Reason::None;  // written by the watcher, read after the join
    std::thread m_thread;            // last: starts once everything it reads is made
};

// `run` hands the cookie to MuPDF. An ended run counts as ended even when MuPDF failed on the way out.
// A block refused for its size refuses the page even where MuPDF went on without what needed it (an image it
// skipped), so that no page is taken with a part missing.
template <class Run>
void watched(const PageStop& stop, int page_index, Run&& run)
{
    PageWatch watch(stop);
    std::exception_ptr failure;
    run_memory = {.abort = &watch.cookie()->abort};
    try {
        run(watch.cookie());
    } catch (...) {
        failure = std::current_exception();
    }
    const bool refused = run_memory.refused();
    const bool by_system = refused && run_memory.system && !run_memory.too_large && run_memory.pending == 0;
    run_memory = {};
    watch.finish(page_index);
    if (by_system)
        throw SystemMemoryRefused(page_too_large(page_index));
    if (refused)
        throw UserError(page_too_large(page_index));
    if (failure)
        std::rethrow_exception(failure);
}

PdfRect from_fz(fz_rect r) { return {clean(r.x0), clean(r.y0), clean(r.x1), clean(r.y1)}; }
fz_rect to_fz(const PdfRect& r) { return fz_make_rect(float(r.x0), float(r.y0), float(r.x1), float(r.y1)); }
PdfMatrix from_fz(fz_matrix m) { return {clean(m.a), clean(m.b), clean(m.c), clean(m.d), clean(m.e), clean(m.f)}; }
fz_matrix to_fz(const PdfMatrix& m)
{
    return fz_make_matrix(float(m.a), float(m.b), float(m.c), float(m.d), float(m.e), float(m.f));
}

fz_page* as_fz(pdf_page* page) { return &page->super; }

struct PixmapHolder {
    fz_context* ctx;
    fz_pixmap* pix = nullptr;
    explicit PixmapHolder(fz_context* c) : ctx(c) {}
    ~PixmapHolder() { fz_drop_pixmap(ctx, pix); }
    PixmapHolder(const PixmapHolder&) = delete;
    PixmapHolder& operator=(const PixmapHolder&) = delete;
};

// ---- the content device -------------------------------------------------------------------------------------------

struct KnownImage {
    fz_image* image;
    int xref;
};

struct ContentDevice {
    fz_device super;
    PageContent* out;
    const KnownImage* known;
    int known_count;
    bool* too_many;  // set when a cap below ended the run
    int* abort;      // the run's cookie
};

ContentDevice* content_device(fz_device* dev) { return reinterpret_cast<ContentDevice*>(dev); }

// Forms drawn inside forms multiply what a small page paints; past these the log, and the records callers make of
// each image placement, would outgrow memory before the run's time is up (the log is 80 bytes an item, about 160
// MB at its cap; a placement is also kept as evidence in the page's record).
constexpr std::size_t MAX_PAINTED = PAGE_MAX_PAINTED;
constexpr std::size_t MAX_PLACEMENTS = PAGE_MAX_PLACEMENTS;

// MuPDF passes over a device's failure inside a form and goes on with the next operator, so the cap also ends the
// run as a cancel does.
[[noreturn]] void too_many(fz_context* ctx, fz_device* dev)
{
    *content_device(dev)->too_many = true;
    std::atomic_ref<int>(*content_device(dev)->abort).store(1, std::memory_order_relaxed);
    fz_throw(ctx, FZ_ERROR_GENERIC, "too many painted items");
}

// Called from inside MuPDF: a C++ failure may not cross its frames, so it leaves as MuPDF's own error.
void log_item(fz_context* ctx, fz_device* dev, const char* kind, fz_rect bounds, const fz_rect* outline = nullptr)
{
    if (content_device(dev)->out->painted.size() >= MAX_PAINTED)
        too_many(ctx, dev);
    bool ok = true;
    try {
        content_device(dev)->out->painted.push_back({kind, from_fz(bounds), from_fz(outline ? *outline : bounds)});
    } catch (...) {
        ok = false;
    }
    if (!ok)
        fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory");
}

// The box of a path's own points (curve control points included). MuPDF bounds some paths (dots, degenerate
// segments) as the infinite rectangle; the points give their true place. A path without points keeps MuPDF's box.
struct OutlineWalk {
    fz_matrix ctm;
    fz_rect box;
    bool any;
};

void outline_point(void* arg, float x, float y)
{
    OutlineWalk* w = static_cast<OutlineWalk*>(arg);
    w->box = fz_include_point_in_rect(w->box, fz_transform_point_xy(x, y, w->ctm));
    w->any = true;
}

fz_rect path_outline(fz_context* ctx, const fz_path* path, fz_matrix ctm)
{
    OutlineWalk walk{ctm, fz_empty_rect, false};
    fz_path_walker walker{};
    walker.moveto = [](fz_context*, void* arg, float x, float y) { outline_point(arg, x, y); };
    walker.lineto = [](fz_context*, void* arg, float x, float y) { outline_point(arg, x, y); };
    walker.curveto = [](fz_context*, void* arg, float x1, float y1, float x2, float y2, float x3, float y3) {
        outline_point(arg, x1, y1);
        outline_point(arg, x2, y2);
        outline_point(arg, x3, y3);
    };
    walker.closepath = [](fz_context*, void*) {};
    fz_walk_path(ctx, path, &walker, &walk);
    return walk.any ? walk.box : fz_bound_path(ctx, path, nullptr, ctm);
}

void on_fill_path(fz_context* ctx, fz_device* dev, const fz_path* path, int, fz_matrix ctm, fz_colorspace*,
                  const float*, float, fz_color_params)
{
    ++content_device(dev)->out->paths;
    const fz_rect outline = path_outline(ctx, path, ctm);
    log_item(ctx, dev, "fill-path", fz_bound_path(ctx, path, nullptr, ctm), &outline);
}

void on_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke,
                    fz_matrix ctm, fz_colorspace*, const float*, float, fz_color_params)
{
    ++content_device(dev)->out->paths;
    const fz_rect outline = path_outline(ctx, path, ctm);
    log_item(ctx, dev, "stroke-path", fz_bound_path(ctx, path, stroke, ctm), &outline);
}

void on_fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace*, const float*,
                  float, fz_color_params)
{
    log_item(ctx, dev, "fill-text", fz_bound_text(ctx, text, nullptr, ctm));
}

void on_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                    fz_matrix ctm, fz_colorspace*, const float*, float, fz_color_params)
{
    log_item(ctx, dev, "stroke-text", fz_bound_text(ctx, text, stroke, ctm));
}

// Text as a clipping path shows an image only through its glyphs: logged like painted text, so that recovery
// keeps the page's visible result there.
void on_clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect)
{
    log_item(ctx, dev, "clip-text", fz_bound_text(ctx, text, nullptr, ctm));
}

void on_clip_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                         fz_matrix ctm, fz_rect)
{
    log_item(ctx, dev, "clip-stroke-text", fz_bound_text(ctx, text, stroke, ctm));
}

void on_ignore_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm)
{
    log_item(ctx, dev, "ignore-text", fz_bound_text(ctx, text, nullptr, ctm));
}

void on_fill_shade(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix ctm, float, fz_color_params)
{
    log_item(ctx, dev, "fill-shade", fz_bound_shade(ctx, shade, ctm));
}

void on_fill_image(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, float, fz_color_params)
{
    ContentDevice* self = content_device(dev);
    if (self->out->placements.size() >= MAX_PLACEMENTS)
        too_many(ctx, dev);
    const fz_rect box = fz_transform_rect(fz_unit_rect, ctm);
    // The pairing with an object number is proven only by identity with an image we hold from the resources.
    int xref = 0;
    for (int i = 0; i < self->known_count; ++i)
        if (self->known[i].image == image)
            xref = self->known[i].xref;
    bool ok = true;
    try {
        self->out->placements.push_back({from_fz(box), from_fz(ctm), image->w, image->h, xref});
    } catch (...) {
        ok = false;
    }
    if (!ok)
        fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory");
    log_item(ctx, dev, "fill-image", box);
}

void on_fill_image_mask(fz_context* ctx, fz_device* dev, fz_image*, fz_matrix ctm, fz_colorspace*, const float*,
                        float, fz_color_params)
{
    log_item(ctx, dev, "fill-imgmask", fz_transform_rect(fz_unit_rect, ctm));
}

// Holds references to the page's resource images while the content runs, so that their addresses stay theirs.
struct KnownImages {
    fz_context* ctx;
    std::vector<KnownImage> images;
    explicit KnownImages(fz_context* c) : ctx(c) {}
    ~KnownImages()
    {
        for (const KnownImage& known : images)
            fz_drop_image(ctx, known.image);
    }
    KnownImages(const KnownImages&) = delete;
    KnownImages& operator=(const KnownImages&) = delete;
};

PdfMatrix invert(const PdfMatrix& m)
{
    const double det = m.a * m.d - m.b * m.c;
    const PdfMatrix r{m.d / det, -m.b / det, -m.c / det, m.a / det, 0, 0};
    return {r.a, r.b, r.c, r.d, -(m.e * r.a + m.f * r.c), -(m.e * r.b + m.f * r.d)};
}

}  // namespace

std::string page_timed_out(int page_index, double seconds)
{
    return "PDF第" + std::to_string(page_index + 1) + "页内容过于复杂，处理超过" +
           std::to_string(int(std::ceil(seconds))) + "秒仍未完成，已停止读取";
}

std::string page_too_large(int page_index)
{
    return "PDF第" + std::to_string(page_index + 1) + "页含有过大的图像或内容，超出可处理的内存，已停止读取";
}

void set_worker_memory(std::size_t bytes)
{
    budget = bytes;
    max_block = bytes;
}

// ---- geometry -----------------------------------------------------------------------------------------------------

PdfMatrix concat(const PdfMatrix& m, const PdfMatrix& n)
{
    return {m.a * n.a + m.b * n.c,       m.a * n.b + m.b * n.d,       m.c * n.a + m.d * n.c,
            m.c * n.b + m.d * n.d,       m.e * n.a + m.f * n.c + n.e, m.e * n.b + m.f * n.d + n.f};
}

PdfRect transform_rect(const PdfRect& r, const PdfMatrix& m)
{
    const double xs[4] = {r.x0, r.x1, r.x0, r.x1};
    const double ys[4] = {r.y0, r.y0, r.y1, r.y1};
    PdfRect out{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (int i = 0; i < 4; ++i) {
        const double x = m.a * xs[i] + m.c * ys[i] + m.e;
        const double y = m.b * xs[i] + m.d * ys[i] + m.f;
        out = {std::min(out.x0, x), std::min(out.y0, y), std::max(out.x1, x), std::max(out.y1, y)};
    }
    return out;
}

PdfRect intersect(const PdfRect& a, const PdfRect& b)
{
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

fz_context* pdf_context()
{
    static BaseContext base;
    if (base.ctx == nullptr)
        throw PdfError("PDF读取器无法启动");
    thread_local ThreadContext mine;
    if (mine.ctx == nullptr) {
        mine.ctx = fz_clone_context(base.ctx);
        if (mine.ctx == nullptr)
            throw PdfError("PDF读取器无法启动");
        quiet(mine.ctx);
    }
    return mine.ctx;
}

void empty_reader_caches()
{
    fz_context* ctx = pdf_context();
    fz_empty_store(ctx);
    fz_purge_glyph_cache(ctx);
}

// ---- document -----------------------------------------------------------------------------------------------------

namespace {

std::mutex server_mutex;
PageServer* server_installed = nullptr;

PageServer* installed_server()
{
    const std::lock_guard hold(server_mutex);
    return server_installed;
}

}  // namespace

PageServer* install_page_server(PageServer* server)
{
    const std::lock_guard hold(server_mutex);
    return std::exchange(server_installed, server);
}

PdfDocument::PdfDocument(const fs::path& path)
{
    platform::check_outside_file(path);  // a FIFO would stop the library's open; a device feeds it for ever
    m_path = fs::absolute(path);
    m_ctx = pdf_context();
    if (PageServer* server = installed_server()) {
        m_remote = server->open(m_path, nullptr);
        return;
    }
    const std::string name = path.string();
    const char* file = name.c_str();
    reader_words.clear();
    try {
        m_doc = value_of<pdf_document*>(m_ctx, [&] { return pdf_open_document(m_ctx, file); });
    } catch (const PdfError& error) {
        if (std::strcmp(error.what(), PDF_TOO_LARGE) == 0)
            throw;  // about memory, not about what the file is
        reword(error, pdf_header_found(path) ? PDF_DAMAGED : NOT_A_PDF, "PDF文件：" + name);
    }
    refuse_locked();
    // A file cut short is repaired into a document without a page: it is damaged, not empty.
    int pages = 0;
    try {
        pages = value_of<int>(m_ctx, [&] { return pdf_count_pages(m_ctx, m_doc); });
    } catch (const PdfError& error) {
        pdf_drop_document(m_ctx, m_doc);
        if (std::strcmp(error.what(), PDF_TOO_LARGE) == 0)
            throw;
        reword(error, PDF_DAMAGED, "PDF文件：" + name);
    } catch (...) {
        pdf_drop_document(m_ctx, m_doc);
        throw;
    }
    // A count the file cannot hold (negative, past its objects) is page_count()'s to refuse, with its own sentence.
    if (pages == 0) {
        pdf_drop_document(m_ctx, m_doc);
        fz_flush_warnings(m_ctx);
        try {
            throw Error("MuPDF: " + (reader_words.empty() ? std::string("no page") : reader_words));
        } catch (const Error&) {
            throw_with_cause(PdfError(PDF_DAMAGED), "PDF文件：" + name);
        }
    }
}

PdfDocument::PdfDocument(PdfBytes bytes) : m_bytes(std::move(bytes.data))
{
    m_ctx = pdf_context();
    if (PageServer* server = installed_server()) {
        m_remote = server->open({}, &m_bytes);
        return;
    }
    m_doc = value_of<pdf_document*>(m_ctx, [&] {
        fz_stream* stream = fz_open_memory(m_ctx, reinterpret_cast<const unsigned char*>(m_bytes.data()), m_bytes.size());
        pdf_document* doc = nullptr;
        fz_try(m_ctx) doc = pdf_open_document_with_stream(m_ctx, stream);  // keeps its own reference
        fz_always(m_ctx) fz_drop_stream(m_ctx, stream);
        fz_catch(m_ctx) fz_rethrow(m_ctx);
        return doc;
    });
    refuse_locked();
}

void PdfDocument::refuse_locked()
{
    int locked = 0;
    try {
        locked = value_of<int>(m_ctx, [&] { return pdf_needs_password(m_ctx, m_doc); });
    } catch (...) {
        pdf_drop_document(m_ctx, m_doc);
        throw;
    }
    if (locked) {
        pdf_drop_document(m_ctx, m_doc);
        throw UserError("加密PDF需要先另存为未加密副本");
    }
}

PdfDocument::~PdfDocument()
{
    m_remote.reset();
    // Dropping never throws in MuPDF; a failure while freeing could only be reported, not handled.
    if (m_doc != nullptr)
        pdf_drop_document(m_ctx, m_doc);
}

int PdfDocument::page_count() const
{
    if (m_remote)
        return m_remote->page_count();
    // The count is the number the page tree declares. Every page is an object of its own, so a count beyond the
    // file's objects is a damaged or hostile file, which could otherwise make callers plan for billions of pages.
    int objects = 0;
    const int count = value_of<int>(m_ctx, [&] {
        objects = pdf_xref_len(m_ctx, m_doc);
        return pdf_count_pages(m_ctx, m_doc);
    });
    if (count < 0 || count > objects)
        throw UserError("PDF声明的页数（" + std::to_string(count) + "）超过文件实际包含的内容，文件可能已损坏，无法读取");
    return count;
}

PdfPage PdfDocument::page(int index) const
{
    if (m_remote)
        return PdfPage(*this, index, m_remote->shape(index));
    return PdfPage(*this, index);
}

bool PdfDocument::object_has(int xref, const char* key) const
{
    if (m_doc == nullptr)
        throw ProgrammingError("PdfDocument: the document was opened by a page server");
    return value_of<bool>(m_ctx, [&] {
        pdf_obj* obj = pdf_load_object(m_ctx, m_doc, xref);
        const bool has = !pdf_is_null(m_ctx, pdf_dict_gets(m_ctx, obj, key));
        pdf_drop_obj(m_ctx, obj);
        return has;
    });
}

cv::Mat PdfDocument::decode_image(int xref, int smask, std::int64_t max_pixels) const
{
    if (m_doc == nullptr)
        throw ProgrammingError("PdfDocument: the document was opened by a page server");
    fz_context* ctx = m_ctx;
    pdf_document* doc = m_doc;
    // The declared size is bounded before any pixel is decoded, for the image and for its soft mask alike.
    auto decode = [&](int num, PixmapHolder& into) {
        guarded(ctx, [&] {
            pdf_obj* obj = pdf_new_indirect(ctx, doc, num, 0);
            fz_image* image = nullptr;
            fz_var(image);
            fz_try(ctx)
            {
                image = pdf_load_image(ctx, doc, obj);
                if (std::int64_t(image->w) * image->h <= max_pixels)
                    into.pix = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
            }
            fz_always(ctx)
            {
                fz_drop_image(ctx, image);
                pdf_drop_obj(ctx, obj);
            }
            fz_catch(ctx) fz_rethrow(ctx);
        });
        if (into.pix == nullptr || std::int64_t(into.pix->w) * into.pix->h > max_pixels)
            throw UserError("原图过大，保留页面提取");
    };
    PixmapHolder pix(ctx);
    decode(xref, pix);
    if (pix.pix->colorspace == nullptr)
        throw UserError("图像颜色空间无法读取");
    if (fz_colorspace_n(ctx, pix.pix->colorspace) != 3 || fz_colorspace_type(ctx, pix.pix->colorspace) != FZ_COLORSPACE_RGB) {
        PixmapHolder rgb(ctx);
        guarded(ctx, [&] {
            rgb.pix = fz_convert_pixmap(ctx, pix.pix, fz_device_rgb(ctx), nullptr, nullptr, fz_default_color_params, 1);
        });
        std::swap(pix.pix, rgb.pix);
    }
    if (smask != 0 && pix.pix->alpha == 0) {
        PixmapHolder mask(ctx);
        decode(smask, mask);
        PixmapHolder both(ctx);
        guarded(ctx, [&] { both.pix = fz_new_pixmap_from_color_and_mask(ctx, pix.pix, mask.pix); });
        std::swap(pix.pix, both.pix);
    }
    const fz_pixmap* p = pix.pix;
    const int n = p->n;
    if (n != 3 && n != 4)
        throw UserError("图像颜色空间无法读取");
    cv::Mat rgba(p->h, p->w, CV_8UC4);
    for (int y = 0; y < p->h; ++y) {
        const unsigned char* in = p->samples + std::ptrdiff_t(y) * p->stride;
        cv::Vec4b* out = rgba.ptr<cv::Vec4b>(y);
        for (int x = 0; x < p->w; ++x, in += n) {
            if (n == 3) {
                out[x] = cv::Vec4b(in[0], in[1], in[2], 255);
                continue;
            }
            // MuPDF keeps colour premultiplied by alpha; our images carry straight alpha.
            const int a = in[3];
            auto straight = [a](int c) { return a == 0 ? 0 : std::min(255, (c * 255 + a / 2) / a); };
            out[x] = cv::Vec4b(uchar(straight(in[0])), uchar(straight(in[1])), uchar(straight(in[2])), uchar(a));
        }
    }
    return rgba;
}

// ---- page ---------------------------------------------------------------------------------------------------------

PdfPage::PdfPage(const PdfDocument& document, int index) : m_document(&document), m_index(index)
{
    fz_context* ctx = document.context();
    pdf_document* doc = document.handle();
    fz_rect bounds{};
    fz_matrix ctm{};
    fz_rect mediabox{};
    m_page = value_of<pdf_page*>(ctx, [&] { return pdf_load_page(ctx, doc, index); });
    try {
        guarded(ctx, [&] {
            bounds = pdf_bound_page(ctx, m_page);
            pdf_page_transform(ctx, m_page, &mediabox, &ctm);
        });
    } catch (...) {
        fz_drop_page(ctx, as_fz(m_page));
        throw;
    }
    m_bounds = from_fz(bounds);
    // MuPDF's page matrix maps PDF user space to the displayed page. Without the rotation it would be the
    // left-handed flip scaled by the user unit and moved to the origin; the rest of it is the rotation matrix.
    const double unit = std::hypot(double(ctm.a), double(ctm.b));
    const PdfMatrix unrotated{unit, 0, 0, -unit, -unit * mediabox.x0, unit * mediabox.y1};
    PdfMatrix r = concat(invert(unrotated), PdfMatrix{ctm.a, ctm.b, ctm.c, ctm.d, ctm.e, ctm.f});
    auto snap = [](double v) { return std::abs(v - std::round(v)) < 1e-4 ? std::round(v) + 0.0 : v; };
    r = {snap(r.a), snap(r.b), snap(r.c), snap(r.d), clean(float(r.e)), clean(float(r.f))};
    m_rotation_matrix = r;
    const int degrees = int(std::lround(std::atan2(r.b, r.a) * 180.0 / M_PI));
    m_rotation = ((degrees % 360) + 360) % 360;
}

PdfPage::PdfPage(const PdfDocument& document, int index, const PageShape& shape)
    : m_document(&document), m_index(index), m_bounds(shape.bounds), m_rotation(shape.rotation),
      m_rotation_matrix(shape.rotation_matrix)
{
}

pdf_page* PdfPage::handle() const
{
    if (m_page == nullptr)
        throw ProgrammingError("PdfPage: page " + std::to_string(m_index) + " was loaded by a page worker");
    return m_page;
}

PdfPage::PdfPage(PdfPage&& other) noexcept
    : m_document(other.m_document), m_page(std::exchange(other.m_page, nullptr)), m_index(other.m_index),
      m_bounds(other.m_bounds), m_rotation(other.m_rotation), m_rotation_matrix(other.m_rotation_matrix)
{
}

PdfPage::~PdfPage()
{
    if (m_page != nullptr)
        fz_drop_page(m_document->context(), as_fz(m_page));
}

cv::Rect PdfPage::pixel_rect(const PdfRect& rect, double scale) const
{
    const fz_rect visible = fz_intersect_rect(to_fz(m_bounds), to_fz(rect));
    const fz_irect box = fz_round_rect(fz_transform_rect(visible, fz_scale(float(scale), float(scale))));
    if (fz_is_empty_irect(box))
        return {};
    return {box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0};
}

PageRaster PdfPage::render(double scale, const std::optional<PdfRect>& clip, const PageStop& stop) const
{
    const cv::Rect box = pixel_rect(clip.value_or(m_bounds), scale);
    if (box.width <= 0 || box.height <= 0)
        throw UserError("选区不在页面范围内，无法重新渲染");
    if (RemotePages* worker = m_document->remote())
        return worker->render(m_index, scale, clip, box, stop);
    PageRaster out{cv::Mat(box.height, box.width, CV_8UC4), box.x, box.y};
    render_into(out.rgba, scale, clip, stop);
    return out;
}

void PdfPage::render_into(cv::Mat& rgba, double scale, const std::optional<PdfRect>& clip, const PageStop& stop) const
{
    fz_context* ctx = m_document->context();
    const cv::Rect box = pixel_rect(clip.value_or(m_bounds), scale);
    if (box.width <= 0 || box.height <= 0)
        throw UserError("选区不在页面范围内，无法重新渲染");
    if (rgba.type() != CV_8UC4 || rgba.size() != box.size() || !rgba.isContinuous())
        throw ProgrammingError("render_into: the rows do not fit the window");
    const fz_matrix ctm = fz_scale(float(scale), float(scale));
    const fz_irect area{box.x, box.y, box.x + box.width, box.y + box.height};
    fz_page* page = as_fz(handle());
    // Drawn straight into our RGBA rows over opaque white: there MuPDF's premultiplied colours are the straight
    // ones, alpha stays 255 and the bytes equal those of an RGB rendering, without a copy. One pass over the whole
    // window: MuPDF's anti-aliasing depends on the clip, so drawing it in bands would change pixels.
    unsigned char* samples = rgba.data;
    PixmapHolder pix(ctx);
    watched(stop, m_index, [&](fz_cookie* cookie) {
        guarded(ctx, [&] {
            pix.pix = fz_new_pixmap_with_bbox_and_data(ctx, fz_device_rgb(ctx), area, nullptr, 1, samples);
            fz_clear_pixmap_with_value(ctx, pix.pix, 0xFF);
            fz_device* dev = new_hairline_draw_device(ctx, pix.pix, std::max(box.width, box.height));
            fz_try(ctx)
            {
                fz_run_page(ctx, page, dev, ctm, cookie);
                fz_close_device(ctx, dev);
            }
            fz_always(ctx) fz_drop_device(ctx, dev);
            fz_catch(ctx) fz_rethrow(ctx);
        });
    });
}

std::vector<PageImage> PdfPage::images() const
{
    fz_context* ctx = m_document->context();
    pdf_obj* xobjects = value_of<pdf_obj*>(ctx, [&] {
        return pdf_dict_get(ctx, pdf_page_resources(ctx, handle()), PDF_NAME(XObject));
    });
    const int n = value_of<int>(ctx, [&] { return pdf_dict_len(ctx, xobjects); });
    std::vector<PageImage> images;
    for (int i = 0; i < n; ++i) {
        const char* name = nullptr;
        bool image = false;
        int xref = 0, smask = 0;
        guarded(ctx, [&] {
            pdf_obj* value = pdf_dict_get_val(ctx, xobjects, i);
            name = pdf_to_name(ctx, pdf_dict_get_key(ctx, xobjects, i));
            image = pdf_name_eq(ctx, pdf_dict_get(ctx, value, PDF_NAME(Subtype)), PDF_NAME(Image));
            xref = pdf_is_indirect(ctx, value) ? pdf_to_num(ctx, value) : 0;
            pdf_obj* mask = pdf_dict_get(ctx, value, PDF_NAME(SMask));
            smask = pdf_is_indirect(ctx, mask) ? pdf_to_num(ctx, mask) : 0;
        });
        if (image)
            images.push_back({name, xref, smask});
    }
    return images;
}

std::size_t PdfPage::image_count() const
{
    if (RemotePages* worker = m_document->remote())
        return worker->image_count(m_index);
    return images().size();
}

bool PdfPage::has_forms() const
{
    fz_context* ctx = m_document->context();
    return value_of<bool>(ctx, [&] {
        pdf_obj* xobjects = pdf_dict_get(ctx, pdf_page_resources(ctx, handle()), PDF_NAME(XObject));
        const int n = pdf_dict_len(ctx, xobjects);
        for (int i = 0; i < n; ++i)
            if (pdf_name_eq(ctx, pdf_dict_get(ctx, pdf_dict_get_val(ctx, xobjects, i), PDF_NAME(Subtype)),
                            PDF_NAME(Form)))
                return true;
        return false;
    });
}

PageContent PdfPage::content(const PageStop& stop) const
{
    if (RemotePages* worker = m_document->remote())
        return worker->content(m_index, stop);
    fz_context* ctx = m_document->context();
    pdf_document* doc = m_document->handle();
    KnownImages known(ctx);
    for (const PageImage& image : images()) {
        if (image.xref == 0)
            continue;
        fz_image* loaded = nullptr;
        try {
            guarded(ctx, [&] {
                pdf_obj* obj = pdf_new_indirect(ctx, doc, image.xref, 0);
                fz_try(ctx) loaded = pdf_load_image(ctx, doc, obj);
                fz_always(ctx) pdf_drop_obj(ctx, obj);
                fz_catch(ctx) fz_rethrow(ctx);
            });
        } catch (const PdfError&) {
            continue;  // an image that cannot be loaded is never paired; painting it fails on its own
        }
        known.images.push_back({loaded, image.xref});
    }
    PageContent content;
    // Run in the unrotated space: the rotation matrix's inverse undoes what MuPDF applies for the page.
    const fz_matrix ctm = to_fz(invert(m_rotation_matrix));
    pdf_page* page = handle();
    bool capped = false;
    const auto run = [&](fz_cookie* cookie) {
        guarded(ctx, [&] {
            ContentDevice* dev = fz_new_derived_device(ctx, ContentDevice);
            dev->out = &content;
            dev->known = known.images.data();
            dev->known_count = int(known.images.size());
            dev->too_many = &capped;
            dev->abort = &cookie->abort;
            dev->super.fill_path = on_fill_path;
            dev->super.stroke_path = on_stroke_path;
            dev->super.fill_text = on_fill_text;
            dev->super.stroke_text = on_stroke_text;
            dev->super.ignore_text = on_ignore_text;
            dev->super.clip_text = on_clip_text;
            dev->super.clip_stroke_text = on_clip_stroke_text;
            dev->super.fill_shade = on_fill_shade;
            dev->super.fill_image = on_fill_image;
            dev->super.fill_image_mask = on_fill_image_mask;
            fz_try(ctx)
            {
                pdf_run_page_contents(ctx, page, &dev->super, ctm, cookie);
                fz_close_device(ctx, &dev->super);
            }
            fz_always(ctx) fz_drop_device(ctx, &dev->super);
            fz_catch(ctx) fz_rethrow(ctx);
        });
    };
    // Whether MuPDF passed over the cap's failure or not, the flag refuses the page.
    const auto refuse_capped = [&] {
        if (capped)
            throw UserError("PDF第" + std::to_string(m_index + 1) + "页绘制的对象超过" + std::to_string(MAX_PAINTED) +
                            "个或图像超过" + std::to_string(MAX_PLACEMENTS) + "个，内容过于复杂，已停止读取");
    };
    try {
        watched(stop, m_index, run);
    } catch (const PdfError&) {
        refuse_capped();
        throw;
    }
    refuse_capped();
    return content;
}

std::vector<TextLine> PdfPage::text_lines(const PageStop& stop) const
{
    if (RemotePages* worker = m_document->remote())
        return worker->text_lines(m_index, stop);
    fz_context* ctx = m_document->context();
    struct StextHolder {
        fz_context* ctx;
        fz_stext_page* page = nullptr;
        ~StextHolder() { fz_drop_stext_page(ctx, page); }
    } text{ctx};
    const fz_matrix ctm = to_fz(invert(m_rotation_matrix));
    const fz_rect bounds = fz_transform_rect(to_fz(m_bounds), ctm);
    fz_page* page = as_fz(handle());
    watched(stop, m_index, [&](fz_cookie* cookie) {
        guarded(ctx, [&] {
            text.page = fz_new_stext_page(ctx, bounds);
            fz_stext_options options{};
            options.flags = FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE;
            fz_device* dev = fz_new_stext_device(ctx, text.page, &options);
            fz_try(ctx)
            {
                fz_run_page(ctx, page, dev, ctm, cookie);
                fz_close_device(ctx, dev);
            }
            fz_always(ctx) fz_drop_device(ctx, dev);
            fz_catch(ctx) fz_rethrow(ctx);
        });
    });
    std::vector<TextLine> lines;
    std::size_t bytes = 0;
    for (const fz_stext_block* block = text.page->first_block; block != nullptr; block = block->next) {
        if (block->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        for (const fz_stext_line* line = block->u.t.first_line; line != nullptr; line = line->next) {
            TextLine out{from_fz(line->bbox), {}};
            bytes += 40;
            for (const fz_stext_char* ch = line->first_char; ch != nullptr && bytes <= PAGE_MAX_TEXT; ch = ch->next) {
                char utf8[8];
                const std::size_t n = std::size_t(fz_runetochar(utf8, ch->c));
                out.text.append(utf8, n);
                bytes += n;
            }
            if (bytes > PAGE_MAX_TEXT)
                throw UserError("PDF第" + std::to_string(m_index + 1) + "页的文字超过" +
                                std::to_string(PAGE_MAX_TEXT >> 20) + "MB，内容过于复杂，已停止读取");
            lines.push_back(std::move(out));
        }
    }
    return lines;
}

std::optional<std::string> PdfPage::content_bytes(std::size_t limit) const
{
    fz_context* ctx = m_document->context();
    pdf_document* doc = m_document->handle();
    pdf_page* page = handle();
    std::string bytes(limit + 1, '\0');
    unsigned char* data = reinterpret_cast<unsigned char*>(bytes.data());
    const std::size_t capacity = bytes.size();
    std::size_t read = 0;
    guarded(ctx, [&] {
        fz_stream* stream = pdf_open_contents_stream(ctx, doc, pdf_page_contents(ctx, page));
        fz_try(ctx)
        {
            for (std::size_t got = 1; got > 0 && read < capacity; read += got)
                got = fz_read(ctx, stream, data + read, capacity - read);
        }
        fz_always(ctx) fz_drop_stream(ctx, stream);
        fz_catch(ctx) fz_rethrow(ctx);
    });
    if (read > limit)
        return std::nullopt;
    bytes.resize(read);
    return bytes;
}

std::vector<PdfRect> PdfPage::annotation_rects() const
{
    fz_context* ctx = m_document->context();
    std::vector<PdfRect> rects;
    for (int widgets = 0; widgets < 2; ++widgets) {
        pdf_annot* annot = value_of<pdf_annot*>(
            ctx, [&] { return widgets ? pdf_first_widget(ctx, handle()) : pdf_first_annot(ctx, handle()); });
        while (annot != nullptr) {
            fz_rect r{};
            guarded(ctx, [&] {
                r = widgets ? pdf_bound_widget(ctx, annot) : pdf_bound_annot(ctx, annot);
                annot = widgets ? pdf_next_widget(ctx, annot) : pdf_next_annot(ctx, annot);
            });
            rects.push_back(from_fz(r));
        }
    }
    return rects;
}

}  // namespace korvex::sources
