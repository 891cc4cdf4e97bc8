#include "app/sources/page_worker.h"

#include "platform/errors.h"
#include "platform/processes.h"
#include "platform/worker_task.h"

#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <string_view>

namespace korvex::sources {
namespace fs = std::filesystem;
using model::Json;

namespace {

std::atomic<bool> serving{false};

constexpr int CHANNEL = 3;  // the worker's end of the request channel
constexpr const char* DOCUMENT = "document.pdf";
constexpr double GRACE_SECONDS = 2;  // past the page's own time limit, for the worker to say so itself

// The names of painted items, which live as long as the program, in the order their numbers travel.
constexpr std::array<std::string_view, 10> KINDS = {"fill-path",  "stroke-path",      "fill-text",  "stroke-text",
                                                    "ignore-text", "clip-text",       "clip-stroke-text",
                                                    "fill-shade",  "fill-image",      "fill-imgmask"};

// A painted item as it travels: the log of a dense sheet holds millions, written and read as one block.
struct PackedItem {
    std::array<double, 4> bounds, outline;
    std::uint64_t kind;
};

std::string page_failed(int page)
{
    return "PDF第" + std::to_string(page + 1) + "页无法处理，页面读取进程意外结束，文件可能已损坏";
}

// The results the worker writes: plain values in this machine's layout, read back with every length checked.
class Packer {
public:
    template <class T>
    void put(const T& value)
    {
        m_bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void rect(const PdfRect& r) { put(std::array<double, 4>{r.x0, r.y0, r.x1, r.y1}); }
    void text(std::string_view s)
    {
        put(std::uint64_t(s.size()));
        m_bytes.append(s);
    }
    const std::string& bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

class Unpacker {
public:
    Unpacker(std::string_view bytes, int page) : m_bytes(bytes), m_page(page) {}
    template <class T>
    T get()
    {
        if (m_bytes.size() - m_pos < sizeof(T))
            throw UserError(page_failed(m_page));
        T value;
        std::memcpy(&value, m_bytes.data() + m_pos, sizeof value);
        m_pos += sizeof value;
        return value;
    }
    PdfRect rect()
    {
        const auto r = get<std::array<double, 4>>();
        return {r[0], r[1], r[2], r[3]};
    }
    std::string text()
    {
        const auto size = get<std::uint64_t>();
        if (m_bytes.size() - m_pos < size)
            throw UserError(page_failed(m_page));
        std::string s(m_bytes.substr(m_pos, size));
        m_pos += size;
        return s;
    }
    // A count of items of at least `least` bytes each, never more than the rest can hold.
    std::size_t count(std::size_t least)
    {
        const auto n = get<std::uint64_t>();
        if (n > (m_bytes.size() - m_pos) / least)
            throw UserError(page_failed(m_page));
        return std::size_t(n);
    }

private:
    std::string_view m_bytes;
    std::size_t m_pos = 0;
    int m_page;
};

void write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw OsError("页面结果无法写入", n < 0 ? errno : EIO);
        data += n;
        size -= std::size_t(n);
    }
}

void write_result(const fs::path& path, const char* data, std::size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw_os_error("写入页面结果", path, errno);
    try {
        write_all(fd, data, size);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

// Reads exactly `size` bytes of a result file into `out` and removes the file; false when it holds another size.
bool read_result(const fs::path& path, char* out, std::size_t size)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && std::uint64_t(info.st_size) == size;
    for (std::size_t done = 0; ok && done < size;) {
        const ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? std::size_t(n) : 0;
    }
    ::close(fd);
    std::error_code ignored;
    fs::remove(path, ignored);
    return ok;
}

// Text that may hold a library's bytes, made valid UTF-8 for the reply line.
std::string valid_text(const std::string& bytes)
{
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size())).toStdString();
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

bool pages_in_worker()
{
    return platform::worker_executable_set() && !serving.load();
}

// ---- the parent's side --------------------------------------------------------------------------------------------

struct WorkerChild {
    platform::WorkerTask task{"Orvelline-pdf-task-"};
    fs::path program;
    int channel = -1;
    std::string pending;  // reply bytes after the last complete line
    ~WorkerChild()
    {
        if (channel >= 0)
            ::close(channel);
    }
};

namespace {

// A child started with no document yet: it reads none before its first request.
std::unique_ptr<WorkerChild> launch()
{
    auto child = std::make_unique<WorkerChild>();
    child->program = platform::worker_executable();
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw OsError("PDF页面读取进程无法启动", errno);
    child->channel = ends[0];
    try {
        child->task.start({child->program.string(), "pdf-worker", child->task.folder().string()}, {{ends[1], CHANNEL}});
    } catch (...) {
        ::close(ends[1]);
        throw;
    }
    ::close(ends[1]);
    return child;
}

std::mutex spare_mutex;
std::unique_ptr<WorkerChild> spare;  // started ahead for the next document

// The child started ahead when it is still there and is the program now set, else a new one; another is started
// ahead for the next document.
std::unique_ptr<WorkerChild> take_child()
{
    const std::lock_guard hold(spare_mutex);
    std::unique_ptr<WorkerChild> child = std::move(spare);
    if (child && (child->program != platform::worker_executable() || !child->task.child().running()))
        child.reset();
    if (!child)
        child = launch();
    try {
        spare = launch();
    } catch (const OsError&) {  // the next document starts its own
    }
    return child;
}

}  // namespace

PageWorker::PageWorker(fs::path path, const std::string* bytes) : m_path(std::move(path)), m_bytes(bytes) {}

PageWorker::~PageWorker() { discard(); }

std::optional<int> PageWorker::child_pid() const
{
    if (!m_child || !m_child->task.started())
        return std::nullopt;
    return int(m_child->task.child().pid());
}

void PageWorker::start()
{
    std::unique_ptr<WorkerChild> child = take_child();
    const fs::path document = child->task.folder() / DOCUMENT;
    if (m_bytes != nullptr)
        write_result(document, m_bytes->data(), m_bytes->size());
    else
        fs::create_symlink(fs::absolute(m_path), document);
    m_child = std::move(child);
}

void PageWorker::discard()
{
    if (!m_child)
        return;
    // Closing the channel ends a worker waiting for work; one still running is killed: nothing it holds is kept.
    ::close(m_child->channel);
    m_child->channel = -1;
    m_child->task.finish();
    m_child.reset();
}

Json PageWorker::ask(Json request, int page, const PageStop& stop)
{
    if (!m_child)
        start();
    request["page"] = page;
    request["seconds"] = stop.seconds;
    const std::string line = model::json_dumps(request) + "\n";
    for (std::size_t sent = 0; sent < line.size();) {
        const ssize_t n = ::send(m_child->channel, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            discard();
            throw UserError(page_failed(page));
        }
        sent += std::size_t(n);
    }
    const auto started = std::chrono::steady_clock::now();
    std::string reply;
    for (;;) {
        bool cancelled = true;
        try {
            cancelled = stop.cancel();
        } catch (...) {  // a callback that fails cannot say to go on
        }
        if (cancelled) {
            m_child->task.kill();
            discard();
            throw Interrupted(stop.cancelled);
        }
        if (seconds_since(started) > stop.seconds + GRACE_SECONDS) {
            m_child->task.kill();
            discard();
            throw TimedOut(page_timed_out(page, stop.seconds));
        }
        if (m_child->task.over_budget(PAGE_WORKER_MEMORY)) {
            m_child->task.kill();
            discard();
            throw UserError(page_too_large(page));
        }
        pollfd watch{m_child->channel, POLLIN, 0};
        if (::poll(&watch, 1, 20) <= 0)
            continue;
        char buffer[65536];
        const ssize_t n = ::recv(m_child->channel, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            // The worker is gone: killed by the kernel for its memory, or ended by what the page made it do.
            platform::ChildProcess& process = m_child->task.child();
            process.wait_for(3.0);
            const bool killed = !process.running() && process.exit_status() == 128 + SIGKILL;
            discard();
            throw UserError(killed ? page_too_large(page) : page_failed(page));
        }
        m_child->pending.append(buffer, std::size_t(n));
        if (const std::size_t end = m_child->pending.find('\n'); end != std::string::npos) {
            reply = m_child->pending.substr(0, end);
            m_child->pending.erase(0, end + 1);
            break;
        }
    }
    Json answer;
    try {
        answer = model::json_loads(reply);
    } catch (const UserError&) {
    }
    if (answer.is_object() && answer.value("ok", false))
        return answer;
    discard();
    const std::string kind = answer.is_object() ? answer.value("kind", "") : "";
    const std::string sentence = answer.is_object() ? answer.value("sentence", "") : "";
    const std::string causes = answer.is_object() ? answer.value("causes", "") : "";
    if (kind == "timed_out")
        throw TimedOut(sentence);
    if (kind == "memory")
        throw UserError(page_too_large(page));
    if (kind == "pdf" && !causes.empty())
        throw_with_cause(PdfError(sentence), causes);
    if (kind == "pdf")
        throw PdfError(sentence);
    if (kind == "user" && !causes.empty())
        throw_with_cause(UserError(sentence), causes);
    if (kind == "user")
        throw UserError(sentence);
    if (!causes.empty())
        throw_with_cause(UserError(page_failed(page)), causes);
    throw UserError(page_failed(page));
}

std::string PageWorker::take_file(const char* name)
{
    const fs::path path = m_child->task.folder() / name;
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    std::string bytes(error ? 0 : std::size_t(size), '\0');
    if (error || !read_result(path, bytes.data(), bytes.size()))
        return {};
    return bytes;
}

PageRaster PageWorker::render(int page, double scale, const std::optional<PdfRect>& clip, const PageStop& stop)
{
    Json request = {{"op", "render"}, {"scale", scale}, {"clip", nullptr}};
    if (clip)
        request["clip"] = {clip->x0, clip->y0, clip->x1, clip->y1};
    const Json answer = ask(std::move(request), page, stop);
    const int width = answer.value("width", 0), height = answer.value("height", 0);
    if (width <= 0 || height <= 0) {
        discard();
        throw UserError(page_failed(page));
    }
    PageRaster out{cv::Mat(height, width, CV_8UC4), answer.value("x", 0), answer.value("y", 0)};
    if (!read_result(m_child->task.folder() / "raster.bin", reinterpret_cast<char*>(out.rgba.data),
                     out.rgba.total() * out.rgba.elemSize())) {
        discard();
        throw UserError(page_failed(page));
    }
    return out;
}

PageContent PageWorker::content(int page, const PageStop& stop)
{
    ask({{"op", "content"}}, page, stop);
    const std::string bytes = take_file("content.bin");
    Unpacker in(bytes, page);
    PageContent content;
    content.paths = in.get<int>();
    content.placements.resize(in.count(sizeof(double) * 10 + sizeof(int) * 3));
    for (ImagePlacement& p : content.placements) {
        p.bbox = in.rect();
        const auto m = in.get<std::array<double, 6>>();
        p.transform = {m[0], m[1], m[2], m[3], m[4], m[5]};
        p.width = in.get<int>();
        p.height = in.get<int>();
        p.xref = in.get<int>();
    }
    const fs::path painted = m_child->task.folder() / "painted.bin";
    std::error_code error;
    const std::uintmax_t size = fs::file_size(painted, error);
    std::vector<PackedItem> items(error ? 0 : std::size_t(size / sizeof(PackedItem)));
    if (error || size % sizeof(PackedItem) != 0 ||
        !read_result(painted, reinterpret_cast<char*>(items.data()), items.size() * sizeof(PackedItem)))
        throw UserError(page_failed(page));
    content.painted.reserve(items.size());
    for (const PackedItem& item : items) {
        if (item.kind >= KINDS.size())
            throw UserError(page_failed(page));
        const auto &b = item.bounds, &o = item.outline;
        content.painted.push_back({KINDS[item.kind], {b[0], b[1], b[2], b[3]}, {o[0], o[1], o[2], o[3]}});
    }
    return content;
}

std::vector<TextLine> PageWorker::text_lines(int page, const PageStop& stop)
{
    ask({{"op", "text"}}, page, stop);
    const std::string bytes = take_file("text.bin");
    Unpacker in(bytes, page);
    std::vector<TextLine> lines(in.count(sizeof(double) * 4 + sizeof(std::uint64_t)));
    for (TextLine& line : lines) {
        line.bbox = in.rect();
        line.text = in.text();
    }
    return lines;
}

Recovery PageWorker::recover(int page, const PdfRect& rect, const PageStop& stop)
{
    const Json answer = ask({{"op", "recover"}, {"rect", {rect.x0, rect.y0, rect.x1, rect.y1}}}, page, stop);
    Recovery out;
    out.record = answer.value("record", Json::object());
    const int width = answer.value("width", 0), height = answer.value("height", 0);
    if (width > 0 && height > 0) {
        cv::Mat image(height, width, CV_8UC4);
        if (!read_result(m_child->task.folder() / "recovered.bin", reinterpret_cast<char*>(image.data),
                         image.total() * image.elemSize())) {
            discard();
            throw UserError(page_failed(page));
        }
        out.image = image;
    }
    return out;
}

// ---- the worker's side --------------------------------------------------------------------------------------------

namespace {

std::optional<PdfRect> rect_of(const Json& value)
{
    if (!value.is_array() || value.size() != 4)
        return std::nullopt;
    for (const Json& v : value)
        if (!v.is_number())
            return std::nullopt;
    return PdfRect{value[0].get<double>(), value[1].get<double>(), value[2].get<double>(), value[3].get<double>()};
}

// The address space grows by at most `more` from what the started program holds: a decoder's block past it fails
// at once instead of the machine swapping.
void bound_address_space(std::uint64_t more)
{
    std::uint64_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const std::uint64_t limit = pages * std::uint64_t(::sysconf(_SC_PAGESIZE)) + more;
    const rlimit bound{rlim_t(limit), rlim_t(limit)};
    ::setrlimit(RLIMIT_AS, &bound);
}

struct Served {
    const fs::path folder;
    std::optional<PdfDocument> document;
    std::optional<PdfPage> page;  // the last page asked for: a render and a content log usually come in pairs

    Json answer(const Json& request)
    {
        if (!document)
            document.emplace(folder / DOCUMENT);
        const int index = request.at("page").get<int>();
        if (!page || page->index() != index) {
            page.reset();
            page.emplace(document->page(index));
        }
        const PageStop stop{.seconds = request.at("seconds").get<double>()};
        const std::string op = request.at("op").get<std::string>();
        if (op == "render") {
            const PageRaster raster = page->render(request.at("scale").get<double>(), rect_of(request.at("clip")), stop);
            const cv::Mat rgba = raster.rgba.isContinuous() ? raster.rgba : raster.rgba.clone();
            write_result(folder / "raster.bin", reinterpret_cast<const char*>(rgba.data), rgba.total() * rgba.elemSize());
            return {{"ok", true}, {"x", raster.x}, {"y", raster.y}, {"width", rgba.cols}, {"height", rgba.rows}};
        }
        if (op == "content") {
            const PageContent content = page->content(stop);
            Packer out;
            out.put(content.paths);
            out.put(std::uint64_t(content.placements.size()));
            for (const ImagePlacement& p : content.placements) {
                out.rect(p.bbox);
                const PdfMatrix& m = p.transform;
                out.put(std::array<double, 6>{m.a, m.b, m.c, m.d, m.e, m.f});
                out.put(p.width);
                out.put(p.height);
                out.put(p.xref);
            }
            std::vector<PackedItem> items;
            items.reserve(content.painted.size());
            for (const PaintedItem& item : content.painted) {
                std::uint64_t kind = 0;
                while (kind + 1 < KINDS.size() && KINDS[kind] != item.kind)
                    ++kind;
                const PdfRect &b = item.bounds, &o = item.outline;
                items.push_back({{b.x0, b.y0, b.x1, b.y1}, {o.x0, o.y0, o.x1, o.y1}, kind});
            }
            write_result(folder / "painted.bin", reinterpret_cast<const char*>(items.data()),
                         items.size() * sizeof(PackedItem));
            write_result(folder / "content.bin", out.bytes().data(), out.bytes().size());
            return {{"ok", true}};
        }
        if (op == "text") {
            Packer out;
            const std::vector<TextLine> lines = page->text_lines(stop);
            out.put(std::uint64_t(lines.size()));
            for (const TextLine& line : lines) {
                out.rect(line.bbox);
                out.text(line.text);
            }
            write_result(folder / "text.bin", out.bytes().data(), out.bytes().size());
            return {{"ok", true}};
        }
        if (op == "recover") {
            const std::optional<PdfRect> rect = rect_of(request.at("rect"));
            if (!rect)
                throw ProgrammingError("page worker: recover without a rect");
            Recovery recovered = recover_region(*page, *rect, stop);
            Json reply = {{"ok", true}, {"record", recovered.record}};
            if (recovered.image) {
                const cv::Mat image = recovered.image->isContinuous() ? *recovered.image : recovered.image->clone();
                write_result(folder / "recovered.bin", reinterpret_cast<const char*>(image.data),
                             image.total() * image.elemSize());
                reply["width"] = image.cols;
                reply["height"] = image.rows;
            }
            return reply;
        }
        throw ProgrammingError("page worker: unknown request " + op);
    }
};

Json failure(const char* kind, const std::exception& error)
{
    std::string causes;
    for (const std::string& cause : error_causes(error))
        causes += (causes.empty() ? "" : "\n") + valid_text(cause);
    return {{"ok", false}, {"kind", kind}, {"sentence", valid_text(error.what())}, {"causes", causes}};
}

std::string reply_to(Served& served, const std::string& line)
{
    Json reply;
    try {
        try {
            reply = served.answer(model::json_loads(line));
        } catch (const TimedOut& error) {
            reply = failure("timed_out", error);
        } catch (const PdfError& error) {
            reply = failure("pdf", error);
        } catch (const UserError& error) {
            reply = failure("user", error);
        } catch (const std::bad_alloc& error) {
            reply = failure("memory", error);
        } catch (const std::exception& error) {
            reply = failure("other", error);
        }
        return model::json_dumps(reply) + "\n";
    } catch (...) {
        return "{\"ok\": false, \"kind\": \"other\"}\n";
    }
}

}  // namespace

int run_page_worker(const fs::path& folder)
{
    serving = true;
    bound_address_space(PAGE_WORKER_ADDRESS_SPACE);
    // MuPDF's blocks are bounded by this process's memory now, not by the budget an in-process run needs.
    set_worker_memory(PAGE_WORKER_MEMORY);
    platform::offer_to_out_of_memory_killer();
    Served served{folder, std::nullopt, std::nullopt};
    std::string pending;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(CHANNEL, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        pending.append(buffer, std::size_t(n));
        for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string reply = reply_to(served, pending.substr(0, end));
            pending.erase(0, end + 1);
            write_all(CHANNEL, reply.data(), reply.size());
        }
    }
}

}  // namespace korvex::sources
