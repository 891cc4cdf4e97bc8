// app/sources/cad_lines.h
// The pixel frame of CAD-derived views: which window of their PDF page, at which scale, their image shows.
#pragma once

#include "app/model/strict_json.h"
#include "app/model/view.h"

#include <array>
#include <map>
#include <string>
#include <vector>

namespace korvex::model {
struct Project;
}

namespace korvex::sources {

// The pixel recipe {"scale": pixels per point, "origin": [x, y]} of a view: its stored `cad_raster`; else, through
// `extraction_source_uid`, its parent's recipe moved by the cut's box; else derived from its page entries.
// A new record each time. Refusals are UserErrors with the user's sentence.
model::Json raster_recipe(const model::View& view, const std::map<std::string, const model::View*>& by_id = {},
                          const std::vector<std::string>& seen = {});

// The recipe of the crop of the view's image at `box` (pixels): the view's scale, its origin moved by the box's
// top-left corner (whole parts, toward zero).
model::Json cropped_recipe(const model::View& view, const std::array<double, 4>& box,
                           const model::Project& project);

}  // namespace korvex::sources
