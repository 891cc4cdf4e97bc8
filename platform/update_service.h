// platform/update_service.h
// The maker's web service that publishes the version manifest.
#pragma once

#include <string>

namespace korvex::platform {

// The manifest's address: the setting "manifestUrl" of the settings area "Updates" (organisation "Korvex")
// when present, else `official_default`.
//
// No update service of the maker runs for this build: by default the check asks the product website the build
// names, where nothing answers yet; the setting points an installation at a service of its own.
std::string update_manifest_url(const std::string& official_default);

}  // namespace korvex::platform
