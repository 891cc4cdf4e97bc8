/*
 * Hands out the build-time version text as a constant pointer and as a string copy.
 */
#include "app/entry/identity/build_config.h"

#include "app/entry/identity/version.h"

namespace korvex::entry {

const char* const DISPLAY_VERSION = KORVEX_DISPLAY_VERSION;

std::string display_version()
{
    return DISPLAY_VERSION;
}

}  // namespace korvex::entry
