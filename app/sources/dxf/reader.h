// app/sources/dxf/reader.h
// Reading ASCII DXF files (R12 to R2018) into a Document. A damaged file fails with a user error naming the line.
#pragma once

#include "app/sources/dxf/document.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvex::sources::dxf {

// Bounds for outside input: a larger file, more lines, records that take more memory or deeper nesting is refused
// with a sentence. Together they keep a read under about 1.5 GB: the file's bytes, 8 bytes a line while reading,
// and the document itself.
inline constexpr std::uintmax_t MAX_FILE_BYTES = 256ull * 1024 * 1024;
inline constexpr std::size_t MAX_LINES = 40'000'000;
inline constexpr std::size_t MAX_DOCUMENT_BYTES = 768ull * 1024 * 1024;
inline constexpr int MAX_BLOCK_DEPTH = 32;  // nested INSERTs below one entity of a layout

// Reads the file at `path`. Binary DXF is refused with a sentence. A root dictionary entry that refers to handle 0
// fails with the plain UserError "Invalid handle 0.", which the reading of converted drawings retries on.
// Entities keep the type name of the file, but for "MULTILEADER", known by its short name "MLEADER".
Document read_file(const std::filesystem::path& path);
// The same from the file's bytes.
Document read_bytes(std::string_view bytes);

// The code page of a drawing's texts: "ANSI_936" -> "windows-936"; AC1021 (R2007) and later are UTF-8.
std::string text_encoding(std::string_view acadver, std::string_view dwgcodepage);

// Decodes DXF text escapes in UTF-8 text: "\U+4E2D" -> "中", "\M+5D6D0" -> "中" (code page 936 bytes D6D0).
std::string decode_escapes(std::string_view text);

}  // namespace korvex::sources::dxf
