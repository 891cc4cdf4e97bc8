/*
 * Answers nullopt for every scheme, without looking at its argument.
 */
#include "platform/browser_profile.h"

namespace korvex::platform {

std::optional<std::string> query_default_browser_profile(const std::string&)
{
    return std::nullopt;
}

}  // namespace korvex::platform
