// app/shell/url_parts.h
// Splitting a web address by the generic syntax of RFC 3986, without normalising it (QUrl would repair and
// re-encode what the address rules must judge as written).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvex::shell {

struct UrlParts {
    std::string scheme;  // lower case
    bool has_authority = false;
    bool has_user_info = false;  // also for an empty one: "https://@host/"
    std::string host;            // lower case, brackets of an IPv6 literal removed
    std::optional<int> port;     // none for an absent or empty port
    std::string path_and_rest;
};

// nullopt when the text cannot be split: no scheme, an unclosed IPv6 bracket, a port that is not a number
// from 0 to 65535.
std::optional<UrlParts> split_url(std::string_view text);

}  // namespace korvex::shell
