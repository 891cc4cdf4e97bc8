// tests/support/page_worker_liar.h
// The loop of a page worker that lies: it answers the open and the close as a worker does and every page request
// with what `lie` makes of the request's text, a reply and the descriptor beside it (none for -1). The lying
// worker of the tests and the protocol's fuzz target both play the child with it.
#pragma once

#include "app/sources/page_worker.h"

#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace korvex::testing {

inline int serve_lies(const std::function<std::pair<std::string, int>(const std::string&)>& lie)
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
        const bool plain = request.find("\"op\": \"open\"") != std::string::npos ||
                           request.find("\"op\": \"close\"") != std::string::npos;
        const auto [text, fd] = plain ? std::pair<std::string, int>{R"({"ok": true})", -1} : lie(request);
        if (!sources::send_message(CHANNEL, text, fd))
            return 0;
        if (fd >= 0)
            ::close(fd);
    }
}

}  // namespace korvex::testing
