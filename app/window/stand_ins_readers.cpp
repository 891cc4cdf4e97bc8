/*
 * Cuts a box out of a page view and returns it as a separate view that keeps the page's source,
 * kind, group, metadata and warnings, and refuses a cut with no visible pixel.
 */
#include "app/window/stand_ins_readers.h"

#include "app/model/crop_and_mask.h"
#include "app/model/project.h"
#include "platform/errors.h"

#include <opencv2/core.hpp>

namespace korvex::window {

model::View pdf_region(const model::Project& project, const model::View& page, const std::array<int, 4>& box)
{
    const model::WorkingPair cut =
        model::crop_pair(page, {double(box[0]), double(box[1]), double(box[2]), double(box[3])});
    // Channel 3 is alpha, so a cut whose pixels are all fully transparent is refused before an
    // image is written.
    if (cv::countNonZero([&] {
            cv::Mat alpha;
            cv::extractChannel(cut.current, alpha, 3);
            return alpha;
        }()) == 0)
        throw UserError("没有保留可见内容，请调整选区");
    model::View view{.image = project.png(cut.current), .source = page.source, .kind = page.kind,
                     .group = page.group, .lineart = page.lineart};
    view.meta = page.meta;
    view.meta["region_pdf"] = model::Json{{"box", {box[0], box[1], box[2], box[3]}}};
    view.meta["region_source_pixels"] = {box[0], box[1], box[2], box[3]};
    view.warnings = page.warnings;
    return view;
}

}  // namespace korvex::window
