// app/sources/pdf_source.h
// Evidence about how the embedded bitmaps of a PDF page or region are placed: unequal axes, shear, an unusable
// transform. Evidence only; it never repairs or certifies product geometry.
#pragma once

#include "app/model/strict_json.h"

#include <array>
#include <string>

namespace korvex::sources {

// The placement record of one image: its width, height, bbox and transform copied, its risks ("anisotropic",
// "shear" or "invalid_transform") and, for a usable transform, axis_ratio, singular_ratio, shear and reflected.
// Bad numbers become "invalid_transform"; a bbox or transform that is present but no list is a ProgrammingError.
model::Json image_evidence(const model::Json& info);

// The bitmaps among `infos` ({width, height, bbox in the region's space, transform}) that overlap `region`
// substantially, judged: {schema 1, status "checked"/"no_relevant_image", images, risks sorted, basis}.
model::Json placement_evidence(const model::Json& infos, const std::array<double, 4>& region);

// The user's sentence for a placement record (null or {} for a view without one).
std::string evidence_text(const model::Json& evidence);

}  // namespace korvex::sources
