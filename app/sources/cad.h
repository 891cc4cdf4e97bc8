// app/sources/cad.h
// Preparing a chosen CAD file for the DXF readers: a DXF passes through; the record says where the DXF came from.
#pragma once

#include "app/sources/dxf/document.h"
#include "platform/job.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace korvex::model {
struct Project;
}

namespace korvex::sources {

// Where the DXF to read came from. Immutable once made.
struct PreparedCAD {
    std::string dxf;              // the DXF to read
    std::string original;         // the file the user chose, absolute, links resolved
    std::string native_original;  // a DXF: the same as `original`; a DWG: the project's copy of it
    bool converted = false;       // a converted DWG
    std::string converter_name;   // empty for a DXF
    std::vector<std::string> conversion_warnings;
};

inline constexpr long LOG_TAIL_BYTES = 16'000;

// A ".dxf" passes through untouched (nothing copied, no progress, no cancel asked). A ".dwg" is stashed into the
// project and converted by the outside converter program `converter` (none: the built-in one) in its own
// temporary folder, within `timeout` seconds; cancel is asked every 0.1 s and kills the child. The converted DXF
// is read back, checked and stashed too. Any other suffix fails with "仅支持DXF或DWG文件".
PreparedCAD prepare_cad(const model::Project& project, const std::filesystem::path& path,
                        const std::optional<std::string>& converter = std::nullopt,
                        const Progress& progress = NO_PROGRESS, const Cancel& cancel = NEVER_CANCEL,
                        double timeout = 180);

// The download page of the optional ODA File Converter.
inline constexpr std::string_view ODA_URL = "https://www.opendesign.com/guestfiles/oda_file_converter";

// The first existing converter program of: `configured`, $QUORVANE_ODA, "ODAFileConverter" on the PATH, then the
// installations below the ODA folders of $ProgramFiles, $ProgramFiles(x86) and $LOCALAPPDATA (newest-named
// first); absolute with links resolved. None when there is none.
std::optional<std::string> find_converter(const std::optional<std::string>& configured);

// The converter for a DWG import: the built-in one, else the one found (the user's choice is remembered under
// "oda_converter" of the settings "CAD"), else a box that lets the user pick one or open the download page.
// None: the import ends, the user has been told why.
std::optional<std::string> ensure_converter_ui(QWidget* parent);

// The last LOG_TAIL_BYTES of a converter's log as text (invalid UTF-8 replaced), trimmed.
std::string log_tail(int fd);
// The log lines that read as the converter's remarks: trimmed, cut to 500 characters, repeats dropped, first 12.
std::vector<std::string> log_warnings(const std::string& tail);

// Writes a new file in one go; an existing file is never replaced (OsError).
void write_new_file(const std::filesystem::path& path, std::string_view bytes);

// A converted DXF as read, with the file actually read and the compatibility notes of a repair.
struct ConvertedDxf {
    dxf::Document document;
    std::filesystem::path path;
    std::vector<std::string> notes;
};
// Reads a converter's DXF; on the reader's "Invalid handle 0." alone, reads a copy without the root dictionary's
// empty entries that refer to handle 0 ("<name>.korvex-handle0.dxf" beside it) and says so in `notes`.
ConvertedDxf read_converted_dxf(const std::filesystem::path& source);
// Writes `destination` (which must not exist) as `source` less the empty root entries referring to handle 0,
// byte for byte otherwise; returns how many were removed. 0: the file's structure could not be verified in full,
// or nothing to remove, and nothing was written.
int repair_empty_root_refs(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace korvex::sources
