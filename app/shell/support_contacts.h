// app/shell/support_contacts.h
// The support contacts an installation's owner may supply in support.json beside the assets folder.
#pragma once

#include "app/entry/identity/branding.h"

#include <filesystem>
#include <string>

namespace korvex::shell::support_ui {

struct ContactDetails {
    std::string qq;     // trimmed; empty when the owner gave none
    std::string email;  // trimmed; empty when the owner gave none
};

// Reads `assets`/../support.json afresh; a missing, unreadable or malformed file gives two empty entries.
ContactDetails contact_details(const std::filesystem::path& assets = entry::assets_folder());

}  // namespace korvex::shell::support_ui
