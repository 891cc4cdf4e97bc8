#include "app/sources/page_worker.h"

#include "platform/errors.h"
#include "platform/processes.h"
#include "platform/worker_task.h"

#include <QString>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <climits>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stop_token>
#include <new>
#include <string_view>
#include <type_traits>
#include <thread>
#include <utility>

namespace korvex::sources {
namespace fs = std::filesystem;
using model::Json;

namespace {

std::mutex program_mutex;
fs::path program_set;

constexpr int CHANNEL = 3;  // the worker's end of the request channel
constexpr double GRACE_SECONDS = 2;  // past the page's own time limit, for the worker to say so itself
// A message's text: the requests and replies are a few hundred bytes; results travel beside them in shared memory.
constexpr std::size_t MESSAGE_LIMIT = 65536;
// What a child no document uses may hold, once it has emptied itself, and still be kept.
constexpr std::uint64_t KEPT_RESIDENT = std::uint64_t(256) << 20;
// How long a child keeps a closed document for the same file opened again, before it empties itself.
constexpr double PARK_SECONDS = 1.0;
// How often the pool looks at its idle children.
constexpr double LOOK_SECONDS = 0.25;

// The names of painted items, which live as long as the program, in the order their numbers travel.
constexpr std::array<std::string_view, 10> KINDS = {"fill-path",  "stroke-path",      "fill-text",  "stroke-text",
                                                    "ignore-text", "clip-text",       "clip-stroke-text",
                                                    "fill-shade",  "fill-image",      "fill-imgmask"};

// A painted item as it travels: the log of a dense sheet holds millions, written and read as one block.
struct PackedItem {
    std::array<double, 4> bounds, outline;
    std::uint64_t kind;
};

// A reply the protocol does not allow: the worker was made to lie, most likely by what the page holds.
std::string page_failed(int page)
{
    return "PDF第" + std::to_string(page + 1) + "页无法处理，页面读取进程的答复无效，文件可能已损坏";
}

// A decoder's block past the worker's address space `bound`: a large image, not a damaged one.
std::string page_beyond_address_space(int page, std::uint64_t bound)
{
    return "PDF第" + std::to_string(page + 1) + "页含有过大的图像，解码所需内存超过页面读取进程的上限（" +
           std::to_string(bound >> 20) + "MB），已停止读取";
}

struct Death {
    std::string sentence, cause;
};

// Why a worker ended without a reply, from its exit status (128 + the signal; -1 still running), whether the
// kernel killed a process for want of memory meanwhile and the most it was seen holding of the `memory` it may.
// We send no SIGKILL that reaches here: a kill we did not send, from a user or from the kernel acting for another
// process, is not about the page.
Death death_of_child(int page, int status, bool kernel_killed, std::uint64_t resident, std::uint64_t memory)
{
    const std::string on = "PDF第" + std::to_string(page + 1) + "页";
    const std::string cause = "页面读取进程的退出状态：" + std::to_string(status);
    if (status == 128 + SIGKILL && kernel_killed && resident > memory / 2)
        return {page_too_large(page), cause};
    if (status == 128 + SIGKILL && kernel_killed)
        return {"系统内存不足，" + on + "处理时页面读取进程被系统结束，请关闭其他程序后重试", cause};
    if (status == 128 + SIGKILL)
        return {on + "处理时页面读取进程被外部结束，请重试", cause};
    return {on + "无法处理，页面读取进程在读取该页时意外结束", cause};
}

// A field of a reply with the type asked for; none when it is missing or of another type.
template <class T>
std::optional<T> field(const Json& answer, const char* key)
{
    if (!answer.is_object())
        return std::nullopt;
    const auto it = answer.find(key);
    if (it == answer.end())
        return std::nullopt;
    const Json& value = *it;
    if constexpr (std::is_same_v<T, Json>) {
        return value;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (value.is_boolean())
            return value.get<bool>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (value.is_string())
            return value.get<std::string>();
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        if (value.is_number_unsigned())
            return value.get<std::uint64_t>();
    } else {
        static_assert(std::is_same_v<T, std::int64_t>);
        if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::uint64_t(INT64_MAX))
            return std::int64_t(value.get<std::uint64_t>());
        if (value.is_number_integer())
            return value.get<std::int64_t>();
    }
    return std::nullopt;
}

// A sentence the worker may hand on as ours: some text and no control character (a NUL would end it early).
bool one_sentence(std::string_view text)
{
    return !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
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
    // A count of items of at least `least` bytes each, never more than the rest can hold nor than `most`.
    std::size_t count(std::size_t least, std::size_t most)
    {
        const auto n = get<std::uint64_t>();
        if (n > (m_bytes.size() - m_pos) / least || n > most)
            throw UserError(page_failed(m_page));
        return std::size_t(n);
    }
    // Every byte read: a block with more in it than it says is not what the worker was asked for.
    void finish() const
    {
        if (m_pos != m_bytes.size())
            throw UserError(page_failed(m_page));
    }

private:
    std::string_view m_bytes;
    std::size_t m_pos = 0;
    int m_page;
};


// ---- descriptors, messages and shared blocks ------------------------------------------------------------------

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

enum class Received { Message, Closed, Damaged };

// Receives one message into `text`, and the first descriptor beside it into `fd` (any others are closed).
Received receive_message(int channel, std::vector<char>& buffer, std::string& text, Fd& fd)
{
    buffer.resize(MESSAGE_LIMIT);
    iovec part{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = 0;
    do
        n = ::recvmsg(channel, &message, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    if (n >= 0)
        for (cmsghdr* entry = CMSG_FIRSTHDR(&message); entry != nullptr; entry = CMSG_NXTHDR(&message, entry)) {
            if (entry->cmsg_level != SOL_SOCKET || entry->cmsg_type != SCM_RIGHTS)
                continue;
            const std::size_t count = (entry->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int given = -1;
                std::memcpy(&given, CMSG_DATA(entry) + i * sizeof(int), sizeof given);
                if (fd.get() < 0)
                    fd = Fd(given);
                else
                    ::close(given);
            }
        }
    if (n == 0 || (n < 0 && (errno == ECONNRESET || errno == EPIPE)))
        return Received::Closed;  // nobody sends an empty message: the other end closed
    if (n < 0 || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0)
        return Received::Damaged;
    text.assign(buffer.data(), std::size_t(n));
    return Received::Message;
}

// A block of shared memory of `size` bytes, sealed so that no process holding it can shrink or grow it: a reader
// that mapped it never faults past its end, whatever the other side does.
Fd new_block(std::size_t size)
{
    Fd block(::memfd_create("korvex-page", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (block.get() < 0)
        throw OsError("页面共享内存无法创建", errno);
    if (::ftruncate(block.get(), off_t(size)) != 0 ||
        ::fcntl(block.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        throw OsError("页面共享内存无法创建", errno);
    return block;
}

// The size of a block sealed as new_block seals it; none for anything else.
std::optional<std::size_t> sealed_size(const Fd& block)
{
    constexpr int FIXED = F_SEAL_SHRINK | F_SEAL_GROW;
    struct stat info {};
    const int seals = ::fcntl(block.get(), F_GET_SEALS);
    if (seals < 0 || (seals & FIXED) != FIXED || ::fstat(block.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return std::size_t(info.st_size);
}

// A block mapped into this process, unmapped with this object.
class Mapping {
public:
    // Maps all `size` bytes; none when it cannot be mapped (the worker's address space is bounded). `Present`
    // makes its pages present at once (one call instead of a fault for each page): the worker's, for the rows it
    // draws; never the window's, as a block the other side made may be sparse, free for it and not for us.
    enum Pages { Present, OnTouch };
    static std::optional<Mapping> of(const Fd& block, std::size_t size, int protection, Pages pages)
    {
        const int flags = MAP_SHARED | (pages == Present ? MAP_POPULATE : 0);
        void* data = ::mmap(nullptr, size, protection, flags, block.get(), 0);
        if (data == MAP_FAILED)
            return std::nullopt;
        Mapping mapping;
        mapping.m_data = static_cast<char*>(data);
        mapping.m_size = size;
        return mapping;
    }
    Mapping(Mapping&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0))
    {
    }
    Mapping& operator=(Mapping&&) = delete;
    ~Mapping()
    {
        if (m_data != nullptr)
            ::munmap(m_data, m_size);
    }
    char* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    // The mapping is the caller's to unmap from now on.
    char* release() { return std::exchange(m_data, nullptr); }

private:
    Mapping() = default;
    char* m_data = nullptr;
    std::size_t m_size = 0;
};

// Writes `size` bytes made by `fill` into a new block.
template <class Fill>
Fd filled_block(std::size_t size, Fill&& fill)
{
    Fd block = new_block(size);
    if (size > 0) {
        std::optional<Mapping> mapping = Mapping::of(block, size, PROT_READ | PROT_WRITE, Mapping::Present);
        if (!mapping)
            throw std::bad_alloc();
        fill(mapping->data());
    }
    return block;
}

// Rows a render drew into, kept once their image is gone for the next render of the same size in the same child:
// a page's hundred megabytes are then neither allocated again nor mapped again on either side, which costs more than
// drawing a sparse sheet. Only the child that drew into them gets them again, and only for a moment.
struct KeptRows {
    Fd block;
    char* data = nullptr;
    std::size_t size = 0;
    std::chrono::steady_clock::time_point kept;

    KeptRows() = default;
    KeptRows(Fd fd, char* rows, std::size_t bytes)
        : block(std::move(fd)), data(rows), size(bytes), kept(std::chrono::steady_clock::now())
    {
    }
    KeptRows(KeptRows&& other) noexcept
        : block(std::move(other.block)), data(std::exchange(other.data, nullptr)), size(other.size), kept(other.kept)
    {
    }
    KeptRows& operator=(KeptRows&& other) noexcept
    {
        if (this != &other) {
            release();
            block = std::move(other.block);
            data = std::exchange(other.data, nullptr);
            size = other.size;
            kept = other.kept;
        }
        return *this;
    }
    ~KeptRows() { release(); }
    void release()
    {
        if (data != nullptr)
            ::munmap(data, size);
        data = nullptr;
        block.reset();
    }
};

// A child's kept rows, shared with the images drawn in them, which give them back as they go.
struct RowsBin {
    std::mutex mutex;
    std::optional<KeptRows> rows;
    bool open = true;  // false once the child ended: nothing is kept for it any more

    // The kept rows of `size` bytes, none for another size.
    std::optional<KeptRows> take(std::size_t size)
    {
        const std::lock_guard hold(mutex);
        if (!rows || rows->size != size)
            return std::nullopt;
        return std::exchange(rows, std::nullopt);
    }
    void give(KeptRows given)
    {
        const std::lock_guard hold(mutex);
        if (open)
            rows = std::move(given);
    }
    // Lets go of rows kept longer than `seconds`, or of all of them.
    void drop(double seconds = -1)
    {
        std::optional<KeptRows> old;
        const std::lock_guard hold(mutex);
        if (seconds < 0)
            open = false;
        if (rows && (seconds < 0 || std::chrono::duration<double>(std::chrono::steady_clock::now() - rows->kept).count() >
                                        seconds))
            old = std::exchange(rows, std::nullopt);
    }
};

// What an image drawn into rows of a block gives back as it goes: the block, to its child's bin.
struct RowsOwner {
    std::weak_ptr<RowsBin> bin;
    Fd block;
};

// The rows of an image that live in a mapping of a block: unmapped once the last cv::Mat over them goes, or kept in
// their child's bin when they came from a render.
class MappedRows final : public cv::MatAllocator {
public:
    cv::UMatData* allocate(int, const int*, int, void*, std::size_t*, cv::AccessFlag, cv::UMatUsageFlags) const override
    {
        return nullptr;  // never the allocator of new images: those take OpenCV's own
    }
    bool allocate(cv::UMatData*, cv::AccessFlag, cv::UMatUsageFlags) const override { return false; }
    void deallocate(cv::UMatData* data) const override
    {
        if (data == nullptr)
            return;
        std::unique_ptr<RowsOwner> owner(static_cast<RowsOwner*>(data->userdata));
        const std::shared_ptr<RowsBin> bin = owner ? owner->bin.lock() : nullptr;
        KeptRows rows(owner ? std::move(owner->block) : Fd(), reinterpret_cast<char*>(data->origdata), data->size);
        if (bin)
            bin->give(std::move(rows));
        delete data;
    }
};
const MappedRows MAPPED_ROWS;

// The block's bytes as an RGBA image of `rows` × `cols`, without a copy; empty when the block is not sealed, has
// another size or cannot be mapped.
cv::Mat mapped_image(const Fd& block, int rows, int cols, Mapping::Pages pages)
{
    const std::size_t size = std::size_t(rows) * std::size_t(cols) * 4;
    if (rows <= 0 || cols <= 0 || sealed_size(block) != size)
        return {};
    std::optional<Mapping> mapping = Mapping::of(block, size, PROT_READ | PROT_WRITE, pages);
    if (!mapping)
        return {};
    auto* owner = new cv::UMatData(&MAPPED_ROWS);
    cv::Mat image(rows, cols, CV_8UC4, mapping->data());
    owner->data = owner->origdata = reinterpret_cast<uchar*>(mapping->release());
    owner->size = size;
    owner->refcount = 1;
    image.u = owner;
    return image;
}

// Rendered rows as an RGBA image of `rows` × `cols`, which gives them back to `bin` as it goes.
cv::Mat drawn_image(KeptRows drawn, int rows, int cols, const std::shared_ptr<RowsBin>& bin)
{
    auto* owner = new cv::UMatData(&MAPPED_ROWS);
    cv::Mat image(rows, cols, CV_8UC4, drawn.data);
    owner->data = owner->origdata = reinterpret_cast<uchar*>(std::exchange(drawn.data, nullptr));
    owner->size = drawn.size;
    owner->refcount = 1;
    owner->userdata = new RowsOwner{bin, std::move(drawn.block)};
    image.u = owner;
    return image;
}

// Text that may hold a library's bytes, made valid UTF-8 for the reply.
std::string valid_text(const std::string& bytes)
{
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size())).toStdString();
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

bool send_message(int channel, const std::string& text, int fd)
{
    iovec part{const_cast<char*>(text.data()), text.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* entry = CMSG_FIRSTHDR(&message);
        entry->cmsg_level = SOL_SOCKET;
        entry->cmsg_type = SCM_RIGHTS;
        entry->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(entry), &fd, sizeof fd);
    }
    for (;;) {
        const ssize_t n = ::sendmsg(channel, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        return n == ssize_t(text.size());
    }
}

void set_page_worker_program(const fs::path& program)
{
    const std::lock_guard hold(program_mutex);
    program_set = program;
}

fs::path page_worker_program()
{
    const std::lock_guard hold(program_mutex);
    return program_set;
}

// ---- the parent's side --------------------------------------------------------------------------------------------

using Identity = std::array<std::uint64_t, 5>;

// One child of the pool. Its fields but `task`, `channel` and `buffer` are the pool's, under its mutex; those three
// are used by the one request that holds the child.
struct PooledChild {
    platform::WorkerTask task{platform::PDF_TASK_PREFIX};
    int channel = -1;
    std::vector<char> buffer;  // for the replies
    std::set<std::uint64_t> documents;  // open there
    std::vector<std::uint64_t> closing;  // closed here, not told there yet
    int unanswered = 0;                  // closes told whose replies are still to come
    bool leased = false;                 // a request holds it
    std::optional<Identity> parked;      // the file closed there last, kept open for a moment
    std::shared_ptr<RowsBin> rows = std::make_shared<RowsBin>();  // rows it drew, kept for its next render
    std::chrono::steady_clock::time_point used = std::chrono::steady_clock::now();
    ~PooledChild()
    {
        // Closing the channel ends a worker waiting for work; the task then ends one that is not.
        if (channel >= 0)
            ::close(channel);
    }
};

struct PoolState {
    PagePoolSettings settings;
    std::uint64_t address_space = 0, memory = 0;  // each child's
    std::mutex mutex;
    std::condition_variable freed;
    std::vector<std::shared_ptr<PooledChild>> children;
    int starting = 0;
    std::uint64_t next_document = 1;
    bool gone = false;  // the pool object ended: no child is kept idle any more
};

namespace {

double seconds_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// Ends a child taken out of the pool: nothing it holds is kept.
void end_child(const std::shared_ptr<PooledChild>& child)
{
    child->rows->drop();
    ::close(child->channel);
    child->channel = -1;
    child->task.finish();
}

// Takes `child` out of the pool; the caller ends it outside the lock (ending one may take seconds).
void remove_child(PoolState& pool, const std::shared_ptr<PooledChild>& child)
{
    std::erase(pool.children, child);
    pool.freed.notify_all();
}

// Tells the child the documents closed here since it was last held, without waiting for its word (the next request
// reads it first). The caller holds the child.
void tell_closed(PooledChild& child, std::vector<std::uint64_t> closing)
{
    for (const std::uint64_t id : closing)
        if (child.channel >= 0 && send_message(child.channel, model::json_dumps(Json{{"op", "close"}, {"document", id}}), -1))
            ++child.unanswered;
}

// Reads the replies to closes that have come, without waiting for others; false when the child is gone or lies.
bool read_closed(PooledChild& child)
{
    while (child.unanswered > 0) {
        pollfd watch{child.channel, POLLIN, 0};
        if (::poll(&watch, 1, 0) <= 0)
            return (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
        std::string reply;
        Fd block;
        if (receive_message(child.channel, child.buffer, reply, block) != Received::Message || block.get() >= 0)
            return false;
        --child.unanswered;
    }
    return true;
}

// A child started with no document yet, and greeted: told the protocol and its share of the pool's memory.
std::shared_ptr<PooledChild> launch(const PoolState& pool)
{
    auto child = std::make_shared<PooledChild>();
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        throw OsError("PDF页面读取进程无法启动", errno);
    child->channel = ends[0];
    try {
        child->task.start({pool.settings.program.string(), "pdf-worker", child->task.folder().string()},
                          {{ends[1], CHANNEL}});
    } catch (...) {
        ::close(ends[1]);
        throw;
    }
    ::close(ends[1]);
    return child;
}

// The pool's look at its children no request holds: closes told, the replies read, and those idle past their time
// or holding much memory with no document ended.
void look_after(PoolState& pool)
{
    std::vector<std::shared_ptr<PooledChild>> ending;
    {
        const std::lock_guard hold(pool.mutex);
        const auto now = std::chrono::steady_clock::now();
        for (const std::shared_ptr<PooledChild>& child : pool.children) {
            if (child->leased)
                continue;
            tell_closed(*child, std::exchange(child->closing, {}));
            child->rows->drop(2 * PARK_SECONDS);
            const bool clean = read_closed(*child);
            const double idle = seconds_between(child->used, now);
            bool end = !clean || !child->task.child().running();
            if (child->documents.empty() && child->unanswered == 0) {
                end = end || idle > pool.settings.idle_seconds || pool.gone;
                if (idle > 2 * PARK_SECONDS) {
                    const std::optional<std::uint64_t> resident = platform::resident_memory(child->task.child().pid());
                    end = end || !resident || *resident > KEPT_RESIDENT;
                }
            }
            if (end)
                ending.push_back(child);
        }
        for (const std::shared_ptr<PooledChild>& child : ending)
            remove_child(pool, child);
    }
    for (const std::shared_ptr<PooledChild>& child : ending)
        end_child(child);
}

}  // namespace

PagePoolSettings page_pool_settings(const fs::path& program)
{
    const long pages = ::sysconf(_SC_PHYS_PAGES), page_size = ::sysconf(_SC_PAGESIZE);
    const std::uint64_t physical = pages > 0 && page_size > 0 ? std::uint64_t(pages) * std::uint64_t(page_size) : 0;
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    const auto fit = int(std::min<std::uint64_t>(4, physical / 2 / PAGE_WORKER_ADDRESS_SPACE));
    const int workers = std::max(1, std::min(std::max(1, cores / 4), fit));
    return {.program = program, .workers = workers, .memory = std::uint64_t(workers) * PAGE_WORKER_ADDRESS_SPACE};
}

PageWorkerPool::PageWorkerPool(PagePoolSettings settings) : m_state(std::make_shared<PoolState>())
{
    if (settings.workers < 1 || settings.program.empty())
        throw ProgrammingError("PageWorkerPool: no program or no worker");
    m_state->settings = std::move(settings);
    m_state->address_space = m_state->settings.memory / std::uint64_t(m_state->settings.workers);
    // The resident bound keeps the share's proportion of the defaults: room beyond the pages for the program.
    m_state->memory = std::uint64_t(double(m_state->address_space) * double(PAGE_WORKER_MEMORY) /
                                    double(PAGE_WORKER_ADDRESS_SPACE));
    m_replaced = install_page_server(this);
    // Idle children are looked after from a thread of the pool's own, which the state outlives.
    m_looker = std::jthread([state = m_state](const std::stop_token& stop) {
        std::mutex wait;
        std::condition_variable_any woken;
        while (!stop.stop_requested()) {
            std::unique_lock hold(wait);
            woken.wait_for(hold, stop, std::chrono::duration<double>(LOOK_SECONDS), [] { return false; });
            look_after(*state);
        }
    });
}

PageWorkerPool::~PageWorkerPool()
{
    install_page_server(m_replaced);
    m_looker.request_stop();
    m_looker.join();
    {
        const std::lock_guard hold(m_state->mutex);
        m_state->gone = true;
    }
    look_after(*m_state);  // documents still open keep their children until they close
}

std::unique_ptr<RemotePages> PageWorkerPool::open(const fs::path& path, const std::string* bytes)
{
    return std::make_unique<PageWorker>(m_state, path, bytes);
}

const PagePoolSettings& PageWorkerPool::settings() const { return m_state->settings; }
std::uint64_t PageWorkerPool::child_address_space() const { return m_state->address_space; }
std::uint64_t PageWorkerPool::child_memory() const { return m_state->memory; }

int PageWorkerPool::children() const
{
    const std::lock_guard hold(m_state->mutex);
    return int(m_state->children.size()) + m_state->starting;
}

PageWorker* worker_of(const PdfDocument& document)
{
    return dynamic_cast<PageWorker*>(document.remote());
}

// One request's hold on the document's child: the child that has it open, or one that opens it now. Released when
// the request ends; a request that ends in a failure ends the child with it.
struct PageWorker::Lease {
    Lease(PageWorker& worker, int page, const PageStop& stop) : m_worker(worker), m_exceptions(std::uncaught_exceptions())
    {
        PoolState& pool = *worker.m_pool;
        bool holds = false;
        std::vector<std::uint64_t> closing;
        {
            std::unique_lock hold(pool.mutex);
            for (;;) {
                const Pick picked = pick(pool, holds);
                if (picked == Pick::Taken)
                    break;
                if (picked == Pick::Start) {
                    ++pool.starting;
                    hold.unlock();
                    std::shared_ptr<PooledChild> started;
                    try {
                        started = launch(pool);
                    } catch (...) {
                        hold.lock();
                        --pool.starting;
                        pool.freed.notify_all();
                        throw;
                    }
                    hold.lock();
                    --pool.starting;
                    started->leased = true;
                    pool.children.push_back(started);
                    m_child = started;
                    m_fresh = true;
                    break;
                }
                // Every child is at work: this waits for one, answering its cancel meanwhile.
                pool.freed.wait_for(hold, std::chrono::milliseconds(20));
                bool cancelled = true;
                try {
                    hold.unlock();
                    cancelled = stop.cancel();
                    hold.lock();
                } catch (...) {
                    hold.lock();
                }
                if (cancelled)
                    throw Interrupted(stop.cancelled);
            }
            closing = std::exchange(m_child->closing, {});
        }
        try {
            if (m_fresh)
                m_worker.greet(*m_child, page, stop);
            tell_closed(*m_child, std::move(closing));
            if (!holds)
                m_worker.open_there(*m_child, page, stop);
        } catch (...) {
            end();
            throw;
        }
    }
    ~Lease()
    {
        if (std::uncaught_exceptions() > m_exceptions) {
            end();
            return;
        }
        PoolState& pool = *m_worker.m_pool;
        const std::lock_guard hold(pool.mutex);
        m_child->leased = false;
        m_child->used = std::chrono::steady_clock::now();
        pool.freed.notify_all();
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    PooledChild& child() const { return *m_child; }

private:
    enum class Pick { Taken, Start, Wait };
    // The child for this document, under the pool's lock: the one that has it open (waiting while another request
    // holds it); else one holding no document (the one that kept this very file first), else a new one while the
    // pool has room, else the free one holding fewest documents.
    Pick pick(PoolState& pool, bool& holds)
    {
        for (const std::shared_ptr<PooledChild>& child : pool.children)
            if (child->documents.contains(m_worker.m_id)) {
                if (child->leased)
                    return Pick::Wait;
                holds = true;
                child->leased = true;
                m_child = child;
                return Pick::Taken;
            }
        std::shared_ptr<PooledChild> best;
        const auto rank = [&](const PooledChild& child) {
            return std::pair(child.documents.size(), child.parked != m_worker.m_identity);
        };
        for (const std::shared_ptr<PooledChild>& child : pool.children)
            if (!child->leased && (!best || rank(*child) < rank(*best)))
                best = child;
        const bool room = int(pool.children.size()) + pool.starting < pool.settings.workers;
        if (room && (!best || !best->documents.empty()))
            return Pick::Start;
        if (!best)
            return Pick::Wait;
        best->leased = true;
        m_child = best;
        return Pick::Taken;
    }

    void end()
    {
        PoolState& pool = *m_worker.m_pool;
        {
            const std::lock_guard hold(pool.mutex);
            remove_child(pool, m_child);
        }
        end_child(m_child);
    }

    PageWorker& m_worker;
    std::shared_ptr<PooledChild> m_child;
    bool m_fresh = false;
    int m_exceptions;
};

PageWorker::PageWorker(std::shared_ptr<PoolState> pool, const fs::path& path, const std::string* bytes)
    : m_pool(std::move(pool)), m_bytes(bytes)
{
    {
        const std::lock_guard hold(m_pool->mutex);
        m_id = m_pool->next_document++;
    }
    if (bytes == nullptr) {
        m_file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (m_file < 0)
            throw_os_error("打开PDF文件", path, errno);
        struct stat info {};
        if (::fstat(m_file, &info) == 0)
            m_identity = Identity{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino), std::uint64_t(info.st_size),
                                  std::uint64_t(info.st_mtim.tv_sec) * 1'000'000'000u + std::uint64_t(info.st_mtim.tv_nsec),
                                  std::uint64_t(info.st_ctim.tv_sec) * 1'000'000'000u + std::uint64_t(info.st_ctim.tv_nsec)};
    }
    try {
        const Lease lease(*this, 0, {});
    } catch (...) {
        if (m_file >= 0)
            ::close(m_file);
        throw;
    }
}

PageWorker::~PageWorker()
{
    // The child that holds the document is told it closed now if no request holds it, else by the next one; it
    // keeps this file a moment for another open of it, then empties itself.
    std::shared_ptr<PooledChild> told;
    {
        const std::lock_guard hold(m_pool->mutex);
        for (const std::shared_ptr<PooledChild>& child : m_pool->children)
            if (child->documents.erase(m_id) != 0) {
                child->closing.push_back(m_id);
                if (child->documents.empty() && m_identity)
                    child->parked = m_identity;
                if (!child->leased) {
                    child->leased = true;
                    told = child;
                }
            }
    }
    if (told) {
        tell_closed(*told, std::exchange(told->closing, {}));
        const std::lock_guard hold(m_pool->mutex);
        told->leased = false;
        told->used = std::chrono::steady_clock::now();
        m_pool->freed.notify_all();
    }
    if (m_file >= 0)
        ::close(m_file);
}

std::optional<int> PageWorker::child_pid() const
{
    const std::lock_guard hold(m_pool->mutex);
    for (const std::shared_ptr<PooledChild>& child : m_pool->children)
        if (child->documents.contains(m_id) && child->task.started())
            return int(child->task.child().pid());
    return std::nullopt;
}

void PageWorker::greet(PooledChild& child, int page, const PageStop& stop)
{
    const Json answer = exchange(child, {{"op", "hello"},
                                         {"protocol", PAGE_PROTOCOL},
                                         {"address_space", m_pool->address_space},
                                         {"memory", m_pool->memory}},
                                 page, stop);
    if (field<std::int64_t>(answer, "protocol") != PAGE_PROTOCOL)
        throw UserError(page_failed(page));
}

void PageWorker::open_there(PooledChild& child, int page, const PageStop& stop)
{
    // The worker reads the very file this process opened, through its descriptor; bytes go as a block.
    Fd block;
    if (m_bytes != nullptr)
        block = filled_block(m_bytes->size(), [&](char* out) { std::memcpy(out, m_bytes->data(), m_bytes->size()); });
    const Json answer =
        exchange(child, {{"op", "open"}, {"document", m_id}}, page, stop, m_bytes != nullptr ? block.get() : m_file);
    const std::optional<std::int64_t> pages = field<std::int64_t>(answer, "pages");
    const std::optional<std::string> refused = field<std::string>(answer, "pages_refused");
    if (!pages || *pages < 0 || *pages > INT_MAX ||
        (answer.contains("pages_refused") && (!refused || !one_sentence(*refused))))
        throw UserError(page_failed(page));
    m_opened = {int(*pages), refused.value_or("")};
    const std::lock_guard hold(m_pool->mutex);
    child.documents.insert(m_id);
    child.parked.reset();
}

int PageWorker::page_count()
{
    if (!m_opened.pages_refused.empty())
        throw UserError(m_opened.pages_refused);
    return m_opened.pages;
}

PageShape PageWorker::shape(int page)
{
    const Lease lease(*this, page, {});
    const Json answer = exchange(lease.child(), {{"op", "page"}}, page, {});
    const auto numbers = [&](const char* key, std::size_t count) -> std::optional<std::vector<double>> {
        const std::optional<Json> list = field<Json>(answer, key);
        if (!list || !list->is_array() || list->size() != count)
            return std::nullopt;
        std::vector<double> out;
        for (const Json& value : *list) {
            if (!value.is_number() || !std::isfinite(value.get<double>()))
                return std::nullopt;
            out.push_back(value.get<double>());
        }
        return out;
    };
    const auto bounds = numbers("bounds", 4), matrix = numbers("matrix", 6);
    const std::optional<std::int64_t> rotation = field<std::int64_t>(answer, "rotation");
    if (!bounds || !matrix || !rotation || *rotation < 0 || *rotation >= 360 || *rotation % 90 != 0)
        throw UserError(page_failed(page));
    const auto& b = *bounds;
    const auto& m = *matrix;
    return {{b[0], b[1], b[2], b[3]}, {m[0], m[1], m[2], m[3], m[4], m[5]}, int(*rotation)};
}

std::size_t PageWorker::image_count(int page)
{
    const Lease lease(*this, page, {});
    const std::optional<std::int64_t> count =
        field<std::int64_t>(exchange(lease.child(), {{"op", "images"}}, page, {}), "count");
    if (!count || *count < 0 || *count > INT_MAX)
        throw UserError(page_failed(page));
    return std::size_t(*count);
}

Json PageWorker::exchange(PooledChild& child, Json request, int page, const PageStop& stop, int send, int* received)
{
    request["document"] = m_id;
    request["page"] = page;
    request["seconds"] = stop.seconds;
    if (!send_message(child.channel, model::json_dumps(request), send))
        throw UserError(page_failed(page));
    const auto started = std::chrono::steady_clock::now();
    const std::optional<std::uint64_t> kills_before = platform::out_of_memory_kills();
    std::uint64_t resident_seen = 0;
    std::string reply;
    Fd block;
    for (;;) {
        bool cancelled = true;
        try {
            cancelled = stop.cancel();
        } catch (...) {  // a callback that fails cannot say to go on
        }
        if (cancelled) {
            child.task.kill();
            throw Interrupted(stop.cancelled);
        }
        if (seconds_since(started) > stop.seconds + GRACE_SECONDS) {
            child.task.kill();
            throw TimedOut(page_timed_out(page, stop.seconds));
        }
        const std::optional<std::uint64_t> resident = platform::resident_memory(child.task.child().pid());
        resident_seen = std::max(resident_seen, resident.value_or(0));
        if (resident_seen > m_pool->memory) {
            child.task.kill();
            throw UserError(page_too_large(page));
        }
        // The reply wakes this at once; the timeout only paces the looks at the cancel, the clock and the memory.
        pollfd watch{child.channel, POLLIN, 0};
        if (::poll(&watch, 1, 20) <= 0)
            continue;
        block.reset();
        const Received got = receive_message(child.channel, child.buffer, reply, block);
        if (got == Received::Message && child.unanswered > 0) {
            // The word on a close told before this request: nothing comes beside it.
            if (block.get() >= 0)
                throw UserError(page_failed(page));
            --child.unanswered;
            continue;
        }
        if (got == Received::Message)
            break;
        if (got == Received::Damaged) {
            child.task.kill();
            throw UserError(page_failed(page));
        }
        // The worker is gone without a word: ended by the kernel, by someone else, or by what the page made it do.
        platform::ChildProcess& process = child.task.child();
        process.wait_for(3.0);
        const int status = process.running() ? -1 : process.exit_status();
        const std::optional<std::uint64_t> kills_after = platform::out_of_memory_kills();
        const bool kernel = kills_before && kills_after && *kills_after > *kills_before;
        const Death death = death_of_child(page, status, kernel, resident_seen, m_pool->memory);
        throw_with_cause(UserError(death.sentence), death.cause);
    }
    // A reply is a JSON object whose fields have the types below, or the worker lies: it is ended, and the page
    // refused in our words.
    Json answer;
    try {
        answer = model::json_loads(reply);
    } catch (const UserError&) {
    }
    const std::optional<bool> ok = field<bool>(answer, "ok");
    if (ok == true) {
        if (received != nullptr)
            *received = block.release();
        return answer;
    }
    const std::optional<std::string> kind = field<std::string>(answer, "kind"),
                                     sentence = field<std::string>(answer, "sentence"),
                                     causes = field<std::string>(answer, "causes");
    const auto fail = [](auto error, const std::string& cause) {
        if (cause.empty())
            throw error;
        throw_with_cause(std::move(error), cause);
    };
    if (!ok || !kind)
        throw UserError(page_failed(page));
    if (*kind == "memory")
        throw UserError(page_too_large(page));
    if (*kind == "address_space")
        throw UserError(page_beyond_address_space(page, m_pool->address_space));
    const bool told = sentence && causes && one_sentence(*sentence);
    if (*kind == "timed_out")
        throw TimedOut(told ? *sentence : page_timed_out(page, stop.seconds));
    if (!told || (*kind != "pdf" && *kind != "user"))
        fail(UserError(page_failed(page)), causes.value_or(""));
    if (*kind == "pdf")
        fail(PdfError(*sentence), *causes);
    fail(UserError(*sentence), *causes);
    throw ProgrammingError("unreachable");
}

PageRaster PageWorker::render(int page, double scale, const std::optional<PdfRect>& clip, const cv::Rect& box,
                              const PageStop& stop)
{
    const Lease lease(*this, page, stop);
    // The worker draws straight into these rows: no copy of the pixels on either side.
    const std::size_t size = std::size_t(box.width) * std::size_t(box.height) * 4;
    std::optional<KeptRows> rows = lease.child().rows->take(size);
    if (!rows) {
        rows.emplace(new_block(size), nullptr, size);
    }
    Json request = {{"op", "render"}, {"scale", scale}, {"clip", nullptr}, {"box", {box.x, box.y, box.width, box.height}}};
    if (clip)
        request["clip"] = {clip->x0, clip->y0, clip->x1, clip->y1};
    exchange(lease.child(), std::move(request), page, stop, rows->block.get());
    if (rows->data == nullptr) {
        // The worker made the pages present as it drew them; mapping them here again at once would only add a
        // second pass over a hundred megabytes before the caller reads a row (a read maps its neighbours with it).
        std::optional<Mapping> mapping = sealed_size(rows->block) == size
                                             ? Mapping::of(rows->block, size, PROT_READ | PROT_WRITE, Mapping::OnTouch)
                                             : std::nullopt;
        if (!mapping)
            throw UserError(page_failed(page));
        rows->data = mapping->release();
    }
    return {drawn_image(std::move(*rows), box.height, box.width, lease.child().rows), box.x, box.y};
}

PageContent PageWorker::content(int page, const PageStop& stop)
{
    const Lease lease(*this, page, stop);
    int given = -1;
    const Json answer = exchange(lease.child(), {{"op", "content"}}, page, stop, -1, &given);
    const Fd block(given);
    // The block is judged by its size before a byte of it is mapped: its head holds the path count and at most
    // PAGE_MAX_PLACEMENTS placements, the rest at most PAGE_MAX_PAINTED items.
    constexpr std::size_t PLACEMENT = sizeof(double) * 10 + sizeof(int) * 3;
    constexpr std::size_t HEAD_LEAST = sizeof(int) + sizeof(std::uint64_t);
    const std::optional<std::uint64_t> head = field<std::uint64_t>(answer, "head");
    const std::optional<std::size_t> size = sealed_size(block);
    if (!head || !size || *head < HEAD_LEAST || *head > HEAD_LEAST + PAGE_MAX_PLACEMENTS * PLACEMENT ||
        *size < *head || (*size - *head) % sizeof(PackedItem) != 0 ||
        (*size - *head) / sizeof(PackedItem) > PAGE_MAX_PAINTED)
        throw UserError(page_failed(page));
    const std::optional<Mapping> mapping = Mapping::of(block, *size, PROT_READ, Mapping::OnTouch);
    if (!mapping)
        throw UserError(page_failed(page));
    Unpacker in(std::string_view(mapping->data(), *head), page);
    PageContent content;
    content.paths = in.get<int>();
    content.placements.resize(in.count(PLACEMENT, PAGE_MAX_PLACEMENTS));
    for (ImagePlacement& p : content.placements) {
        p.bbox = in.rect();
        const auto m = in.get<std::array<double, 6>>();
        p.transform = {m[0], m[1], m[2], m[3], m[4], m[5]};
        p.width = in.get<int>();
        p.height = in.get<int>();
        p.xref = in.get<int>();
    }
    in.finish();
    const std::size_t count = (*size - *head) / sizeof(PackedItem);
    content.painted.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        PackedItem item;
        std::memcpy(&item, mapping->data() + *head + i * sizeof(PackedItem), sizeof item);
        if (item.kind >= KINDS.size())
            throw UserError(page_failed(page));
        const auto &b = item.bounds, &o = item.outline;
        content.painted.push_back({KINDS[item.kind], {b[0], b[1], b[2], b[3]}, {o[0], o[1], o[2], o[3]}});
    }
    return content;
}

std::vector<TextLine> PageWorker::text_lines(int page, const PageStop& stop)
{
    const Lease lease(*this, page, stop);
    int given = -1;
    exchange(lease.child(), {{"op", "text"}}, page, stop, -1, &given);
    const Fd block(given);
    const std::optional<std::size_t> size = sealed_size(block);
    if (!size || *size < sizeof(std::uint64_t) || *size > sizeof(std::uint64_t) + PAGE_MAX_TEXT)
        throw UserError(page_failed(page));
    const std::optional<Mapping> mapping = Mapping::of(block, *size, PROT_READ, Mapping::OnTouch);
    if (!mapping)
        throw UserError(page_failed(page));
    Unpacker in(std::string_view(mapping->data(), mapping->size()), page);
    std::vector<TextLine> lines(in.count(sizeof(double) * 4 + sizeof(std::uint64_t), PAGE_MAX_TEXT / 40));
    for (TextLine& line : lines) {
        line.bbox = in.rect();
        line.text = in.text();
    }
    in.finish();
    return lines;
}

Recovery PageWorker::recover(int page, const PdfRect& rect, const PageStop& stop)
{
    const Lease lease(*this, page, stop);
    int given = -1;
    const Json answer =
        exchange(lease.child(), {{"op", "recover"}, {"rect", {rect.x0, rect.y0, rect.x1, rect.y1}}}, page, stop, -1, &given);
    const Fd block(given);
    Recovery out;
    const std::optional<Json> record = field<Json>(answer, "record");
    const std::optional<std::int64_t> width = field<std::int64_t>(answer, "width"),
                                      height = field<std::int64_t>(answer, "height");
    const bool sized = answer.contains("width") || answer.contains("height");
    // An image is recovered at its own pixels, which are never more than the recovery takes.
    if (!record || !record->is_object() ||
        (sized && (!width || !height || *width <= 0 || *height <= 0 || *width > RECOVERY_PIXEL_LIMIT ||
                   *height > RECOVERY_PIXEL_LIMIT || *width * *height > RECOVERY_PIXEL_LIMIT)))
        throw UserError(page_failed(page));
    out.record = *record;
    if (sized) {
        cv::Mat image = mapped_image(block, int(*height), int(*width), Mapping::OnTouch);
        if (image.empty())
            throw UserError(page_failed(page));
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

// Ends the worker when the parent is gone (its end of the channel closed) or a request runs far past its time: a
// worker whose parent died in the middle of a page that never ends would otherwise spin on for ever.
std::atomic<double> busy_until{0};  // seconds on the steady clock; 0 while waiting for work

double steady_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void watch_parent()
{
    for (;;) {
        pollfd hang{CHANNEL, 0, 0};
        if (::poll(&hang, 1, 1000) > 0 && (hang.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            std::_Exit(0);
        const double until = busy_until.load();
        if (until > 0 && steady_seconds() > until)
            std::_Exit(3);
    }
}

// One document the worker has open, its file's descriptor, identity and page count with it.
struct Opened {
    Fd file;
    std::optional<std::array<std::uint64_t, 5>> identity;  // none for bytes: those are never kept for another open
    std::optional<PdfDocument> document;
    std::optional<PdfPage> page;  // the last page asked for: a render and a content log usually come in pairs
    Json counted;                 // the open's answer
};

std::optional<std::array<std::uint64_t, 5>> identity_of(const Fd& file)
{
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || sealed_size(file))
        return std::nullopt;
    return std::array<std::uint64_t, 5>{
        std::uint64_t(info.st_dev), std::uint64_t(info.st_ino), std::uint64_t(info.st_size),
        std::uint64_t(info.st_mtim.tv_sec) * 1'000'000'000u + std::uint64_t(info.st_mtim.tv_nsec),
        std::uint64_t(info.st_ctim.tv_sec) * 1'000'000'000u + std::uint64_t(info.st_ctim.tv_nsec)};
}

struct Served {
    bool greeted = false;
    std::map<std::uint64_t, std::unique_ptr<Opened>> open;
    std::unique_ptr<Opened> parked;  // closed last, kept for the same file opened again at once
    // The rows drawn last, still mapped: the window hands the same block again for the next render of its size.
    std::optional<std::pair<std::array<std::uint64_t, 2>, Mapping>> drawn;

    Mapping& rows_of(const Fd& block)
    {
        struct stat info {};
        if (::fstat(block.get(), &info) != 0)
            throw ProgrammingError("page worker: rows that are no block");
        const std::array<std::uint64_t, 2> id{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)};
        const std::size_t size = std::size_t(info.st_size);
        if (drawn && drawn->first == id && drawn->second.size() == size)
            return drawn->second;
        drawn.reset();
        std::optional<Mapping> mapping = Mapping::of(block, size, PROT_READ | PROT_WRITE, Mapping::Present);
        if (!mapping)
            throw std::bad_alloc();
        drawn.emplace(id, std::move(*mapping));
        return drawn->second;
    }

    // Empties MuPDF's caches once no document is open: the next one finds nothing the last one made.
    void drop_parked()
    {
        parked.reset();
        drawn.reset();
        if (open.empty()) {
            empty_reader_caches();
            ::malloc_trim(0);
        }
    }

    Opened& document_of(const Json& request)
    {
        const auto it = open.find(request.at("document").get<std::uint64_t>());
        if (it == open.end())
            throw ProgrammingError("page worker: no such document open");
        return *it->second;
    }

    PdfPage& page_of(const Json& request)
    {
        Opened& opened = document_of(request);
        const int index = request.at("page").get<int>();
        if (!opened.page || opened.page->index() != index) {
            opened.page.reset();
            opened.page.emplace(opened.document->page(index));
        }
        return *opened.page;
    }

    // The answer to `request`, with `given` the descriptor that came with it and `result` the block that goes back.
    Json answer(const Json& request, Fd& given, Fd& result)
    {
        const std::string op = request.at("op").get<std::string>();
        if (op == "hello") {
            // Once, before any document: the bounds can only be lowered.
            if (greeted || request.at("protocol").get<int>() != PAGE_PROTOCOL)
                throw ProgrammingError("page worker: the window speaks another protocol");
            bound_address_space(request.at("address_space").get<std::uint64_t>());
            // MuPDF's blocks are bounded by this process's memory now, not by the budget an in-process run needs.
            set_worker_memory(request.at("memory").get<std::size_t>());
            greeted = true;
            return {{"ok", true}, {"protocol", PAGE_PROTOCOL}};
        }
        if (!greeted)
            throw ProgrammingError("page worker: no hello");
        const std::uint64_t id = request.at("document").get<std::uint64_t>();
        if (op == "open") {
            if (given.get() < 0 || open.contains(id))
                throw ProgrammingError("page worker: open without a file");
            auto opened = std::make_unique<Opened>();
            opened->identity = identity_of(given);
            if (parked && opened->identity && parked->identity == opened->identity) {
                opened = std::move(parked);  // the same file, unchanged: parsed already
            } else {
                if (parked)
                    drop_parked();
                opened->file = std::move(given);
                opened->document.emplace(fs::path("/proc/self/fd") / std::to_string(opened->file.get()));
                opened->counted = {{"ok", true}, {"pages", 0}};
                try {
                    opened->counted["pages"] = opened->document->page_count();
                } catch (const UserError& error) {
                    opened->counted["pages_refused"] = valid_text(error.what());
                }
            }
            const Json reply = opened->counted;
            open.emplace(id, std::move(opened));
            return reply;
        }
        if (op == "close") {
            const auto it = open.find(id);
            if (it != open.end()) {
                std::unique_ptr<Opened> closed = std::move(it->second);
                open.erase(it);
                if (closed->identity) {
                    parked.reset();
                    parked = std::move(closed);
                }
                if (!parked)
                    drop_parked();
            }
            return {{"ok", true}};
        }
        const PageStop stop{.seconds = request.at("seconds").get<double>()};
        if (op == "page") {
            const PageShape shape = page_of(request).shape();
            const PdfRect& b = shape.bounds;
            const PdfMatrix& m = shape.rotation_matrix;
            return {{"ok", true},
                    {"bounds", {b.x0, b.y0, b.x1, b.y1}},
                    {"matrix", {m.a, m.b, m.c, m.d, m.e, m.f}},
                    {"rotation", shape.rotation}};
        }
        if (op == "images")
            return {{"ok", true}, {"count", page_of(request).images().size()}};
        if (op == "render") {
            const PdfPage& page = page_of(request);
            const double scale = request.at("scale").get<double>();
            const std::optional<PdfRect> clip = rect_of(request.at("clip"));
            const cv::Rect box = page.pixel_rect(clip.value_or(page.bounds()), scale);
            const Json& asked = request.at("box");
            if (given.get() < 0 || box != cv::Rect(asked.at(0).get<int>(), asked.at(1).get<int>(),
                                                   asked.at(2).get<int>(), asked.at(3).get<int>()) ||
                sealed_size(given) != std::size_t(box.width) * std::size_t(box.height) * 4)
                throw ProgrammingError("page worker: the rows do not fit the page window");
            cv::Mat rows(box.height, box.width, CV_8UC4, rows_of(given).data());
            page.render_into(rows, scale, clip, stop);
            return {{"ok", true}};
        }
        if (op == "content") {
            const PageContent content = page_of(request).content(stop);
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
            const std::string& head = out.bytes();
            result = filled_block(head.size() + content.painted.size() * sizeof(PackedItem), [&](char* bytes) {
                std::memcpy(bytes, head.data(), head.size());
                char* next = bytes + head.size();
                for (const PaintedItem& item : content.painted) {
                    std::uint64_t kind = 0;
                    while (kind + 1 < KINDS.size() && KINDS[kind] != item.kind)
                        ++kind;
                    const PdfRect &b = item.bounds, &o = item.outline;
                    const PackedItem packed{{b.x0, b.y0, b.x1, b.y1}, {o.x0, o.y0, o.x1, o.y1}, kind};
                    std::memcpy(next, &packed, sizeof packed);
                    next += sizeof packed;
                }
            });
            return {{"ok", true}, {"head", head.size()}};
        }
        if (op == "text") {
            Packer out;
            const std::vector<TextLine> lines = page_of(request).text_lines(stop);
            out.put(std::uint64_t(lines.size()));
            for (const TextLine& line : lines) {
                out.rect(line.bbox);
                out.text(line.text);
            }
            const std::string& bytes = out.bytes();
            result = filled_block(bytes.size(), [&](char* to) { std::memcpy(to, bytes.data(), bytes.size()); });
            return {{"ok", true}};
        }
        if (op == "recover") {
            const std::optional<PdfRect> rect = rect_of(request.at("rect"));
            if (!rect)
                throw ProgrammingError("page worker: recover without a rect");
            Recovery recovered = recover_region(page_of(request), *rect, stop);
            Json reply = {{"ok", true}, {"record", recovered.record}};
            if (recovered.image) {
                const cv::Mat image = recovered.image->isContinuous() ? *recovered.image : recovered.image->clone();
                const std::size_t size = image.total() * image.elemSize();
                result = filled_block(size, [&](char* to) { std::memcpy(to, image.data, size); });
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
    constexpr std::size_t KEPT = 8000;  // the reply is one message
    if (causes.size() > KEPT)
        causes = valid_text(causes.substr(0, KEPT));
    return {{"ok", false}, {"kind", kind}, {"sentence", valid_text(error.what())}, {"causes", causes}};
}

std::string reply_to(Served& served, const std::string& text, Fd& given, Fd& result)
{
    Json reply;
    try {
        try {
            const Json request = model::json_loads(text);
            const double seconds = request.value("seconds", 60.0);
            busy_until = steady_seconds() + std::clamp(seconds, 1.0, 3600.0) + 30;
            reply = served.answer(request, given, result);
        } catch (const TimedOut& error) {
            reply = failure("timed_out", error);
        } catch (const SystemMemoryRefused& error) {
            reply = failure("address_space", error);
        } catch (const PdfError& error) {
            reply = failure("pdf", error);
        } catch (const UserError& error) {
            reply = failure("user", error);
        } catch (const std::bad_alloc& error) {
            reply = failure("memory", error);
        } catch (const std::exception& error) {
            reply = failure("other", error);
        }
        busy_until = 0;
        std::string line = model::json_dumps(reply);
        if (line.size() > MESSAGE_LIMIT)
            throw std::length_error("reply");
        return line;
    } catch (...) {
        busy_until = 0;
        result.reset();
        return "{\"ok\": false, \"kind\": \"other\"}";
    }
}

}  // namespace

int run_page_worker(const fs::path& folder)
{
    // The parent made the channel: its process id is the peer's. A worker stopped by a signal when the parent
    // dies cannot see its end of the channel close; the kernel ends it all the same.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(CHANNEL, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return 0;  // no channel: no parent to serve
    platform::end_with_parent(int(peer.pid));
    platform::offer_to_out_of_memory_killer();
    std::error_code ignored;
    fs::current_path(folder, ignored);  // whatever a library leaves behind lands in the task folder
    std::thread(watch_parent).detach();
    Served served;
    std::vector<char> buffer;
    for (;;) {
        std::string text;
        Fd given, result;
        // A closed file and the rows drawn last are kept a moment for the same file opened again and the next
        // render, then let go of while nothing is asked.
        if (served.parked || served.drawn) {
            pollfd watch{CHANNEL, POLLIN, 0};
            if (::poll(&watch, 1, int(PARK_SECONDS * 1000)) == 0)
                served.drop_parked();
        }
        const Received got = receive_message(CHANNEL, buffer, text, given);
        if (got == Received::Closed)
            return 0;
        const std::string reply =
            got == Received::Message ? reply_to(served, text, given, result) : "{\"ok\": false, \"kind\": \"other\"}";
        if (!send_message(CHANNEL, reply, result.get()))
            return 0;
    }
}

}  // namespace korvex::sources
