// app/window/stand_ins_readers.h
// Stand-in until the PDF reader's region re-render is built: keeps the interface the region cut-out calls.
#pragma once

#include <array>

namespace korvex::model {
struct Project;
struct View;
}  // namespace korvex::model

namespace korvex::window {

// Stand-in for the reader's pdf_region: a new view (not yet in the project) of the page region under `box`
// (left, top, right, bottom in the page view's image pixels). The real reader re-renders the region from the
// stashed PDF at high resolution; this stand-in cuts it from the page's own pixels and records the same
// `region_pdf` marker, so the command's road and its undo work unchanged. Refusals pass through.
model::View pdf_region(const model::Project& project, const model::View& page, const std::array<int, 4>& box);

}  // namespace korvex::window
