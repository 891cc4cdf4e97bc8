// tests/support/page_worker_liar.h
// The loop of a page worker that lies: it answers each request with what `lie` makes of its text, a reply and the
// descriptor beside it (none for -1), or as an honest worker would. The lying worker of the tests and the
// protocol's fuzz target both play the child with it.
#pragma once

#include "app/sources/page_worker.h"

#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvex::testing {

// The honest answer to a request about a page 200 points square with no image.
inline std::string plain_answer(const std::string& request)
{
    if (request.find("\"op\": \"hello\"") != std::string::npos)
        return R"({"ok": true, "protocol": )" + std::to_string(sources::PAGE_PROTOCOL) + "}";
    if (request.find("\"op\": \"open\"") != std::string::npos)
        return R"({"ok": true, "pages": 1})";
    if (request.find("\"op\": \"page\"") != std::string::npos)
        return R"({"ok": true, "bounds": [0, 0, 200, 200], "matrix": [1, 0, 0, 1, 0, 0], "rotation": 0})";
    if (request.find("\"op\": \"images\"") != std::string::npos)
        return R"({"ok": true, "count": 0})";
    return R"({"ok": true})";
}

// `lie` answers a request with a reply and a descriptor, or with none for the honest answer.
inline int serve_lies(const std::function<std::optional<std::pair<std::string, int>>(const std::string&)>& lie)
{
    constexpr int CHANNEL = 3;
    std::vector<char> buffer(65536);
    for (;;) {
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
        iovec part{buffer.data(), buffer.size()};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(CHANNEL, &message, MSG_CMSG_CLOEXEC);
        if (n <= 0)
            return 0;
        const std::string request(buffer.data(), std::size_t(n));
        const auto [text, fd] = lie(request).value_or(std::pair<std::string, int>{plain_answer(request), -1});
        if (!sources::send_message(CHANNEL, text, fd))
            return 0;
        if (fd >= 0)
            ::close(fd);
    }
}

}  // namespace korvex::testing
