// app/output/word_package.h
// Word packages as ZIP archives: every member read completely (so each CRC-32 is tested), parts parsed as
// XML, members written with deflate.
#pragma once

#include <pugixml.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::output {

struct PackageMember {
    std::string name;   // "word/document.xml"
    std::string bytes;
};

// Members in the archive's order.
using Package = std::vector<PackageMember>;

// Opens ZIP bytes and reads every member. Bytes that are no ZIP archive throw a UserError with the archive
// reader's reason; a member that fails its CRC-32 or cannot be inflated throws UserError(damaged_message).
Package read_package(std::string_view bytes, const std::string& damaged_message);

// The member's bytes, or nullptr when the package has no such member.
const std::string* find_member(const Package& package, std::string_view name);

// The member parsed as XML (whitespace-only text kept). A missing member or one that is not well-formed
// throws a UserError naming the member.
pugi::xml_document parse_part(const Package& package, std::string_view name);

// A part written back: UTF-8 with the declaration <?xml version="1.0" encoding="utf-8"?>, no added whitespace.
std::string serialize_part(const pugi::xml_document& part);

// Writes the members in order, deflated, to `path`, replacing an existing file only once the whole archive
// is written. Names are flagged UTF-8 where they are not ASCII.
void write_package(const std::filesystem::path& path, const Package& package);

}  // namespace korvex::output
