// app/output/output_render.h
// The exact output pixels of every view: each one measured (content box and output factor at its group's size
// rule) and drawn (cut out, resampled, on its background with the margin). The export and every preview of output
// sizes use these, so previews show the exported pixels. With the unified canvas on, the canvas does the work.
#pragma once

#include "app/output/unified_canvas.h"
#include "platform/job.h"

#include <opencv2/core.hpp>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/settings.h"

namespace korvex::model {
struct Project;
struct View;
}  // namespace korvex::model

namespace korvex::output {

struct OutputEntry {
    cv::Rect bounds;                    // visible content in the processed image, never empty
    double factor = 1;                  // output pixels per processed pixel
    std::optional<CanvasEntry> canvas;  // set when the unified canvas placed the view
};

using OutputLayout = std::vector<std::pair<std::string, OutputEntry>>;  // by uid, in the order of the views

// The entry of `uid`; a ProgrammingError when the layout has none.
const OutputEntry& entry_of(const OutputLayout& layout, const std::string& uid);

// The view's `raster_scale_limit` (1.0 when absent): how far its pixels may be enlarged.
double raster_limit(const model::View& view);

// Measures `views` (default: the project's export views) with `settings` (default: the project's) and gives each
// its entry. Views of groups sized other than "original" are measured together with their group's other views
// (not source pages), so a group's scale does not depend on which of its views are chosen. Reports steps
// 0..n-1 of 2n. Fails with content_bbox's and export_factors' sentences, and the interruption "已取消出图预览".
OutputLayout prepare_output(const model::Project& project,
                            const std::optional<std::vector<const model::View*>>& views = std::nullopt,
                            const std::optional<model::Settings>& settings = std::nullopt,
                            const Progress& progress = NO_PROGRESS, const Cancel& cancel = NEVER_CANCEL,
                            const std::map<std::string, cv::Rect>& known_bounds = {});

// The view's output image (RGB): the content at its factor, re-trimmed, on its background with `margin` pixels
// on every side; or the canvas image. `image` is the view's processed image when the caller holds it.
cv::Mat render_output(const model::View& view, const model::Settings& settings, const OutputEntry& entry,
                      const std::optional<cv::Mat>& image = std::nullopt);

// "#3366cc": the background key of a colour.
std::string color_key(const model::Rgb& color);

// The key of the colour filling the margin of `rendered`, the view's output image without the unified canvas:
// the view's paper colour when it keeps its paper (the margin goes on with the paper instead of framing it with a
// crop edge), else the view's background key.
std::string margin_key(const model::View& view, const model::Settings& settings, const cv::Mat& rendered);

// The chosen views of the view's group, followed by the view itself when it is not among them.
std::vector<const model::View*> preview_views(const model::Project& project, const model::View& view);

// The output the view would get in the export of its group.
cv::Mat preview_image(const model::Project& project, const model::View& view,
                      const std::optional<model::Settings>& settings = std::nullopt);

}  // namespace korvex::output
