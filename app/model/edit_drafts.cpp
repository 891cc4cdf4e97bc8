/*
 * Flattens an edited view into a plain picture view, and tells whether a view carries a cut-out. A
 * draft begins as a copy of the view, receives the current pixels as its image and then loses its
 * edits and source entries. The cut-out test goes from the edit steps to the legacy mask and then
 * to the stored image, so pixels are read only when the steps give no answer.
 */
#include "app/model/edit_drafts.h"

#include "app/model/edit_history.h"
#include "app/model/image_codec.h"
#include "app/model/project.h"
#include "app/model/view_pixels.h"

#include <algorithm>

namespace korvex::model {

namespace {

// Entries that tie a view to its sources and legacy edits; a draft is plain pixels.
constexpr const char* DROPPED_ENTRIES[] = {"edit_steps", "perspective", "native",  "native_dxf",
                                           "native_dwg", "region_pdf",  "cad_raster"};

double lowest_value(const cv::Mat& plane)
{
    double lowest = 0;
    cv::minMaxLoc(plane, &lowest);
    return lowest;
}

}  // namespace

Draft make_draft(const Project& project, const View& view)
{
    WorkingPair pair = working_pair(view, true);
    View draft = view;
    draft.image = project.png(pair.current);
    draft.repair.reset();
    draft.mask.reset();
    draft.crop.reset();
    draft.angle = 0;
    for (const char* key : DROPPED_ENTRIES)
        draft.meta.erase(key);
    // Asks the original view, which still has the entries just dropped from the draft.
    if (supports_line_color(&view))
        draft.meta["cad_line_color_source"] = "dxf";
    else
        draft.meta.erase("cad_line_color_source");
    draft.kind = "photo";
    draft.meta["current_edit_draft"] = true;
    return {std::move(draft), std::move(pair.current), std::move(pair.restore)};
}

bool has_cutout(const View& view)
{
    for (const Json& step : steps(view)) {
        const auto op = step.find("op");
        if (op != step.end() && op->is_string() &&
            std::find(std::begin(CUTOUT_OPERATIONS), std::end(CUTOUT_OPERATIONS), op->get<std::string>()) !=
                std::end(CUTOUT_OPERATIONS))
            return true;
    }
    if (view.mask && !view.mask->empty()) {
        // A missing extraction record or flag counts as separated; only an explicit false rules
        // the mask out.
        bool separated = true;
        if (const auto e = view.meta.find("extraction"); e != view.meta.end() && e->is_object())
            if (const auto flag = e->find("分离底色"); flag != e->end() && *flag == false)
                separated = false;
        // A mask of 255 throughout hides nothing.
        if (separated && lowest_value(read_grey(*view.mask)) < 255)
            return true;
    }
    cv::Mat alpha;
    cv::extractChannel(source_image(view, false), alpha, 3);
    return lowest_value(alpha) < 255;
}

}  // namespace korvex::model
