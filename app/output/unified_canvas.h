// app/output/unified_canvas.h
// Every exported view on one fixed physical canvas: the background read from an image's edges, the placement of
// each view (one common scale for a group's six standard views, never enlarged, centred inside the margins) and
// the drawing. Only exported pixels change; views and their records are left as they are.
#pragma once

#include "app/model/view.h"

#include <opencv2/core.hpp>

#include "platform/job.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvex::model {
struct Project;
struct Settings;
}  // namespace korvex::model

namespace korvex::output {

// True on the pixels within 8 of `color` in every channel that are 4-connected to the image border (CV_8UC1,
// 0 or 1 per pixel). Alpha is ignored.
cv::Mat background_mask(const cv::Mat& image, model::Rgb color);

struct CanvasEntry {
    cv::Rect bounds;                         // content box in the view's processed pixels
    double factor = 1;                       // canvas pixels per processed pixel, 0 < factor <= 1
    model::Rgb color;                        // canvas fill for this view
    std::optional<model::Rgb> source_color;  // the view's own reliable edge colour (opaque views only)
    bool alpha = false;                      // the processed image has some alpha below 255
    bool operator==(const CanvasEntry&) const = default;
};

using CanvasLayout = std::vector<std::pair<std::string, CanvasEntry>>;  // by uid, in the order of the views

// The placement of every view on the canvas of `settings` (enabled or not). Reports steps 0..n-1 of 2n.
// Fails with the view-naming background and content sentences, "视图比例参数无效，请重新核对比例", the canvas
// record's sentences, and the interruption "已取消统一画布导出".
CanvasLayout prepare_canvas(const std::vector<const model::View*>& views, const model::Settings& settings,
                            const Progress& progress = NO_PROGRESS, const Cancel& cancel = NEVER_CANCEL);

// The view drawn on its canvas: an RGB image of exactly the canvas size. `image` is the view's processed
// image when the caller holds it (the entry's bounds refer to it). "统一画布可用区域不足" when the entry does
// not fit these settings.
cv::Mat render_canvas(const model::View& view, const model::Settings& settings, const CanvasEntry& entry,
                      const std::optional<cv::Mat>& image = std::nullopt);

}  // namespace korvex::output
