// A page worker subverted by what it read: "lying_page_worker MODE pdf-worker FOLDER" answers the hello and the open as a worker
// does, then answers every page request with the lie MODE names (a block larger than the protocol allows, counts
// past what it holds, fields of the wrong type, a death of its own). The page worker tests start it to show that
// the window believes nothing a worker says.
#include "tests/support/page_worker_liar.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace {

constexpr int CHANNEL = 3;

// A sealed block of `size` bytes, sparse past the `bytes` written at its start: free for this process.
int block(std::uint64_t size, const std::string& bytes = {}, bool sealed = true)
{
    const int fd = ::memfd_create("lie", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || ::ftruncate(fd, off_t(size)) != 0)
        std::_Exit(5);
    if (!bytes.empty() && ::pwrite(fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size()))
        std::_Exit(5);
    if (sealed && ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        std::_Exit(5);
    return fd;
}

template <class T>
void put(std::string& out, const T& value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

struct Lie {
    std::string text;
    int fd = -1;
};

// The lie told for a page request in `mode`; an empty text stands for no reply at all.
Lie lie(const std::string& mode)
{
    constexpr std::uint64_t GB = std::uint64_t(1) << 30;
    std::string head;
    put(head, int(1));
    if (mode == "content-sparse-gigabyte") {  // a head of no placement, then 14.9 M items of nothing
        put(head, std::uint64_t(0));
        return {R"({"ok": true, "head": 12})", block(12 + ((GB - 12) / 72) * 72, head)};
    }
    if (mode == "content-placements-past-block") {
        put(head, std::uint64_t(1) << 40);
        return {R"({"ok": true, "head": 12})", block(12, head)};
    }
    if (mode == "content-head-past-block") {
        put(head, std::uint64_t(0));
        return {R"({"ok": true, "head": 4096})", block(12, head)};
    }
    if (mode == "content-head-unread") {  // a head longer than its placements
        put(head, std::uint64_t(0));
        return {R"({"ok": true, "head": 20})", block(20, head)};
    }
    if (mode == "content-unknown-kind") {
        put(head, std::uint64_t(0));
        std::string item(72, '\0');
        const std::uint64_t kind = 99;
        std::memcpy(item.data() + 64, &kind, sizeof kind);
        return {R"({"ok": true, "head": 12})", block(12 + 72, head + item)};
    }
    if (mode == "content-head-as-text") {
        put(head, std::uint64_t(0));
        return {R"({"ok": true, "head": "12"})", block(12, head)};
    }
    if (mode == "content-unsealed") {
        put(head, std::uint64_t(0));
        return {R"({"ok": true, "head": 12})", block(12, head, false)};
    }
    if (mode == "content-pipe") {
        int ends[2];
        if (::pipe(ends) != 0)
            std::_Exit(5);
        return {R"({"ok": true, "head": 12})", ends[0]};
    }
    if (mode == "content-no-block")
        return {R"({"ok": true, "head": 12})"};
    if (mode == "text-sparse-gigabytes") {  // one line said to be 2 GB long, the block as long
        std::string lines;
        put(lines, std::uint64_t(1));
        lines.append(32, '\0');
        put(lines, std::uint64_t(2 * GB));
        return {R"({"ok": true})", block(lines.size() + 2 * GB, lines)};
    }
    if (mode == "text-line-past-block") {
        std::string lines;
        put(lines, std::uint64_t(1));
        lines.append(32, '\0');
        put(lines, ~std::uint64_t(0));
        return {R"({"ok": true})", block(lines.size(), lines)};
    }
    if (mode == "recover-huge-image") {  // 262144 × 1024 pixels, a gigabyte the window would hold
        return {R"({"ok": true, "record": {"status": "restored"}, "width": 262144, "height": 1024})",
                block(std::uint64_t(262144) * 1024 * 4)};
    }
    if (mode == "recover-width-as-text")
        return {R"({"ok": true, "record": {"status": "restored"}, "width": "8", "height": 8})", block(256)};
    if (mode == "recover-record-list")
        return {R"({"ok": true, "record": [1, 2]})"};
    if (mode == "hello-of-another-protocol")
        return {R"({"ok": true, "protocol": 2})"};
    if (mode == "open-pages-negative")
        return {R"({"ok": true, "pages": -4})"};
    if (mode == "open-many-pages")  // a file that is no PDF at all, said to hold three pages
        return {R"({"ok": true, "pages": 3})"};
    if (mode == "page-turned-45")
        return {R"({"ok": true, "bounds": [0, 0, 200, 200], "matrix": [1, 0, 0, 1, 0, 0], "rotation": 45})"};
    if (mode == "page-bounds-as-text")
        return {R"({"ok": true, "bounds": ["0", 0, 200, 200], "matrix": [1, 0, 0, 1, 0, 0], "rotation": 0})"};
    if (mode == "images-count-negative")
        return {R"({"ok": true, "count": -1})"};
    if (mode == "ok-as-text")
        return {R"({"ok": "true"})"};
    if (mode == "kind-as-number")
        return {R"({"ok": false, "kind": 7, "sentence": "坏了", "causes": ""})"};
    if (mode == "sentence-with-nul")
        return {R"({"ok": false, "kind": "user", "sentence": "\u0000页面坏了", "causes": ""})"};
    if (mode == "sentence-as-list")
        return {R"({"ok": false, "kind": "pdf", "sentence": ["坏了"], "causes": ""})"};
    if (mode == "not-json")
        return {"{\"ok\": tru"};
    if (mode == "deep-json")
        return {std::string(5000, '[') + std::string(5000, ']')};
    if (mode == "oversized-message")
        return {std::string(200000, ' ')};
    if (mode == "crash")
        ::raise(SIGSEGV);
    if (mode == "stopped")  // the window's deadline ends it
        ::raise(SIGSTOP);
    std::_Exit(4);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || std::string(argv[2]) != "pdf-worker") {
        std::fputs("用法：lying_page_worker MODE pdf-worker folder\n", stderr);
        return 2;
    }
    // The request a mode lies about is the one its name begins with; the rest of the modes lie about renders.
    const std::string mode = argv[1];
    std::string op = "render";
    for (const char* named : {"hello", "open", "page", "images", "content", "text", "recover"})
        if (mode.rfind(std::string(named) + "-", 0) == 0)
            op = named;
    return korvex::testing::serve_lies([&](const std::string& request) -> std::optional<std::pair<std::string, int>> {
        if (request.find("\"op\": \"" + op + "\"") == std::string::npos)
            return std::nullopt;
        const Lie told = lie(mode);
        return std::pair{told.text, told.fd};
    });
}
