// app/sources/cad.h
// Preparing a chosen CAD file for the DXF readers: a DXF passes through; the record says where the DXF came from.
#pragma once

#include "platform/job.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// A ".dxf" passes through untouched (nothing copied, no progress, no cancel asked). Any other suffix but ".dwg"
// fails with "仅支持DXF或DWG文件".
PreparedCAD prepare_cad(const model::Project& project, const std::filesystem::path& path,
                        const std::optional<std::string>& converter = std::nullopt,
                        const Progress& progress = NO_PROGRESS, const Cancel& cancel = NEVER_CANCEL);

}  // namespace korvex::sources
