/*
 * Cuts a web address into its parts from left to right: scheme, authority, then whatever follows.
 * Within the authority the user information is removed before host and port are told apart, so a
 * colon in a password is not taken for a port. Nothing is decoded or repaired; only scheme and
 * host are lower-cased.
 */
#include "app/shell/url_parts.h"

#include <algorithm>
#include <cctype>

namespace korvex::shell {
namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

bool valid_scheme(std::string_view scheme)
{
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front())))
        return false;
    return std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
    });
}

}  // namespace

std::optional<UrlParts> split_url(std::string_view text)
{
    const auto colon = text.find(':');
    // A leading colon leaves an empty scheme, and "host/a:80" fails because "/" may not stand in
    // one.
    if (colon == std::string_view::npos || !valid_scheme(text.substr(0, colon)))
        return std::nullopt;
    UrlParts parts;
    parts.scheme = lower(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);
    if (rest.substr(0, 2) != "//") {
        parts.path_and_rest = std::string(rest);
        return parts;
    }
    rest.remove_prefix(2);
    const auto authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    parts.path_and_rest = authority_end == std::string_view::npos ? "" : std::string(rest.substr(authority_end));
    parts.has_authority = true;

    // The last "@" counts: "a@b@host" has the host "host".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        parts.has_user_info = true;
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    // Colons inside brackets belong to the address: "[::1]:8080" gives host "::1" and port 8080.
    // After the bracket only a colon or the end may follow.
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return std::nullopt;
            port = after.substr(1);
        }
    } else if (const auto port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
        host = authority.substr(0, port_colon);
        port = authority.substr(port_colon + 1);
    }
    if (!port.empty()) {
        int number = 0;
        for (const char c : port) {
            if (c < '0' || c > '9')
                return std::nullopt;
            number = number * 10 + (c - '0');
            // Checked after each digit, so the number stays at or below 655359 and cannot
            // overflow, however long the port is. Leading zeros pass: "00443" is 443.
            if (number > 65535)
                return std::nullopt;
        }
        parts.port = number;
    }
    parts.host = lower(host);
    return parts;
}

}  // namespace korvex::shell
