// platform/update_service.h
// The maker's web service that publishes the version manifest: where it is and which hosts are its own.
#pragma once

#include <string>
#include <vector>

namespace korvex::platform {

// The manifest's address: the setting "Updates/manifestUrl" of the settings organisation "Korvex" when present,
// else the default on the official site.
//
// Stand-in until the maker's update service exists: the default site is a reserved name that never resolves,
// so an unconfigured check fails with the connection message instead of reaching some real host.
std::string update_manifest_url();

// The official website's two host names, lower case: the domain and "www." + the domain.
std::vector<std::string> official_update_hosts();

}  // namespace korvex::platform
