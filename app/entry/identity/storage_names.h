// app/entry/identity/storage_names.h
// Names under which settings and per-user data are kept. Fixed texts of their own, never built from the product
// name or the version, so a rename or an upgrade keeps earlier settings, logs and caches valid.
#pragma once

namespace korvex::entry {

inline constexpr const char* SETTINGS_ORGANIZATION = "Korvex";  // QSettings organisation of every area
inline constexpr const char* USER_DATA_DIRECTORY = "Korvex";    // per-user folder under local app data
inline constexpr const char* CACHE_APPLICATION = "Korvex";      // `application` of the cache owner record

}  // namespace korvex::entry
