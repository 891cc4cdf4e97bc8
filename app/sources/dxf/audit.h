// app/sources/dxf/audit.h
// The structural audit of a document in memory: what it repairs and what it leaves as errors.
#pragma once

#include "app/sources/dxf/document.h"

#include <string>
#include <vector>

namespace korvex::sources::dxf {

struct AuditReport {
    std::vector<std::string> errors;  // left as they are; drawing works around them
    std::vector<std::string> fixes;   // repaired in memory; the file is never written
};

// Repairs: layers that entities name but the table lacks are added; duplicate or missing handles get fresh ones;
// unknown linetypes and text styles fall back to BYLAYER and Standard; polylines without vertices are removed.
// Errors: references to undefined blocks and image definitions, and blocks that contain themselves.
AuditReport audit(Document& document);

// Names of blocks that reach themselves through INSERT or DIMENSION, in block order.
std::vector<std::string> self_referencing_blocks(const Document& document);

}  // namespace korvex::sources::dxf
