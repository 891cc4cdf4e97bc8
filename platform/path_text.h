// platform/path_text.h
// File names as the text of records: Linux names are bytes, records hold UTF-8.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvex::platform {

// Bytes of the well-formed UTF-8 sequence at `at`, as the standard's table has them (no overlong forms, no
// surrogates, nothing past U+10FFFF); 0 when none begins there. `at` < text.size().
std::size_t utf8_sequence(std::string_view text, std::size_t at);

// A path as the text of a record, and back. Linux names are bytes: UTF-8 ones are kept as they are; a byte that
// is not part of UTF-8 (a GBK name, as archives made on Chinese systems carry) becomes the private-use character
// U+EF00 + byte, so that the text is valid UTF-8 and turns back into the very same bytes. Those characters in a
// name are themselves written byte by byte, so that every name round-trips.
//   "a/\xD5\xD5.jpg" -> "a/\uEFD5\uEFD5.jpg" -> "a/\xD5\xD5.jpg"
std::string path_text(const std::filesystem::path& path);
std::filesystem::path text_path(std::string_view text);

// A name to show: the UTF-8 of the name, each byte that is not part of UTF-8 (or escaped by path_text) shown as
// U+FFFD.  "\xD5\xD5.jpg" -> "\uFFFD\uFFFD.jpg"
std::string readable_name(std::string_view bytes_or_text);

// The file a toolkit meant when it read the names as UTF-8, each byte that is not part of UTF-8 becoming one
// U+FFFD (Qt's file dialogs and local-file URLs do): a part of the path that does not exist and holds U+FFFD is
// looked up among its folder's entries, and the one entry that reads so gives its bytes. The path unchanged when
// it exists and no other entry reads so, or when none does (whoever opens it then refuses it as missing). When
// several entries read so, the chosen name among them, a UserError: which was meant cannot be told, and
// opening the one that happens to be spelled so may open another file than the one chosen.
//   "/a/\uFFFD\uFFFD.jpg" -> "/a/\xB2\xE2.jpg" when that is the only entry of /a that reads "\uFFFD\uFFFD.jpg"
std::filesystem::path resolve_lossy_path(const std::filesystem::path& chosen);

}  // namespace korvex::platform
