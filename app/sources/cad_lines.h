// app/sources/cad_lines.h
// CAD-derived views: the line-width presets and the drawing configuration of each, the pixel frame of their PDF
// page (which window, at which scale, their image shows) and the exact render of that frame, so a view drawn again
// at another line width lands on the pixels of the old one.
#pragma once

#include "app/model/strict_json.h"
#include "app/model/view.h"
#include "app/sources/dxf/frontend.h"
#include "platform/job.h"

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::model {
struct Project;
}

namespace korvex::sources {


struct LinePreset {
    std::string_view key;
    std::string_view label;
    double factor;
};

// In the order the choosers list them.
inline constexpr std::array<LinePreset, 6> PRESETS = {{
    {"uniform_005", "统一 0.05 mm（默认）", 1.0},
    {"very_thin", "很细（25%）", 0.25},
    {"thin", "细（50%）", 0.5},
    {"default", "原图线宽（100%）", 1.0},
    {"thick", "粗（150%）", 1.5},
    {"very_thick", "很粗（200%）", 2.0},
}};

inline constexpr std::string_view DEFAULT_LINE_PRESET = "uniform_005";
// A stored CAD view without "cad_line_width" was drawn with this one.
inline constexpr std::string_view STORED_LINE_PRESET = "default";

// The drawing configuration of a preset key (compared exactly); an unknown key fails with "未知的CAD线宽选项".
dxf::DrawConfig configuration(std::string_view key = DEFAULT_LINE_PRESET);

// The frame of page `page_number` (0-based) rendered at recipe["scale"] pixels per point whose top-left pixel is
// the page pixel recipe["origin"] = [x, y]: an opaque RGBA image of exactly `size`; pixels beyond the page are white.
// Only the frame and a one-pixel border are rendered; a true `cancel` ends the page's run with
// Interrupted("已取消CAD线宽调整").
cv::Mat render_frame(const std::filesystem::path& native, int page_number, const nlohmann::ordered_json& recipe,
                     cv::Size size, const Cancel& cancel = NEVER_CANCEL);


// The pixel recipe {"scale": pixels per point, "origin": [x, y]} of a view: its stored `cad_raster`; else, through
// `extraction_source_uid`, its parent's recipe moved by the cut's box; else derived from its page entries.
// A new record each time. Refusals are UserErrors with the user's sentence.
model::Json raster_recipe(const model::View& view, const std::map<std::string, const model::View*>& by_id = {},
                          const std::vector<std::string>& seen = {});

// The recipe of the crop of the view's image at `box` (pixels): the view's scale, its origin moved by the box's
// top-left corner (whole parts, toward zero).
model::Json cropped_recipe(const model::View& view, const std::array<double, 4>& box,
                           const model::Project& project);

// ---- line-width change ----

// The preset a view was drawn with: meta "cad_line_width", "default" when absent.
std::string view_preset(const model::View& view);

// A CAD view that can be drawn again: kind "dxf", a non-empty meta "native_dxf" and no raster edit steps.
bool available(const model::View* view);

// The available views, in project order, that are `view` itself or (with `same_group`) share its group.
std::vector<const model::View*> targets(const model::Project& project, const model::View& view,
                                        bool same_group = true);

// One view drawn anew: the files and meta that replace the view's own.
struct LineWidthUpdate {
    std::string uid;
    std::string image;
    std::optional<std::string> repair;
    model::Json meta;
};
using LineWidthUpdates = std::optional<std::vector<LineWidthUpdate>>;  // none: the user cancelled

// Draws the views again at preset `key` in exactly their old pixel frames, writing every new file first and
// changing no view. Views drawn from the same drawing, layout, hidden layers and dimension choice share one
// rendering; going back to the width a view had before its first change reuses its first image and PDF.
// None once `cancel` answers true.
LineWidthUpdates prepare_change(const model::Project& project, const std::vector<model::View>& views,
                                std::string_view key, const Progress& progress = NO_PROGRESS,
                                const Cancel& cancel = NEVER_CANCEL);

// Applies the updates as one undo step and clears each view's `confirmed`; returns how many. None or an empty
// list changes nothing. An update for a view no longer in the project refuses everything, before the checkpoint.
int commit_change(model::Project& project, const LineWidthUpdates& updates);

}  // namespace korvex::sources
