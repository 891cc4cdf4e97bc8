// app/model/working_pair.h
// A view's current pixels with their restore image on one grid, the line-colour display and the one rotation rule.
#pragma once

#include "app/model/view.h"

#include <opencv2/core.hpp>

#include <optional>

namespace korvex::model {

struct WorkingPair {
    cv::Mat current;  // RGBA
    cv::Mat restore;  // RGBA of current's size; empty when not asked for
};

// With edit steps: the last step's image and restore. Without: source_image, then the legacy mask
// ("背景处理与当前图片尺寸不一致"), crop ("裁剪范围超出图片") and perspective record. Both turned by the angle,
// onto the view's paper colour when it has one.
WorkingPair working_pair(const View& view, bool restore_needed = true);

// `image` itself unless line colour is on for the view; then grey = min(R, G, B) with the alpha kept.
cv::Mat display_pixels(const cv::Mat& image, const View& view);

// Line colour can apply: kind "dxf", or kind "photo" with meta "cad_line_color_source" == "dxf".
bool supports_line_color(const View* view);
bool line_color_enabled(const View* view);

// Counter-clockwise by `angle` degrees, bicubic, the canvas enlarged to hold everything and uncovered pixels
// (255, 255, 255, 0); multiples of 90 are exact transposes; 0 returns `image` itself. With `paper`, an image whose
// border is mostly opaque (a cut of a page that keeps its paper) goes on into the uncovered corners in that colour,
// opaque, so that no edge of the cut shows; a border mostly cleared stays surrounded by transparency.
cv::Mat rotate(const cv::Mat& image, double angle, const std::optional<Rgb>& paper = std::nullopt);

// The meta "paper_color" [r, g, b] of a view cut from a page with its paper kept; none when absent or malformed.
std::optional<Rgb> paper_color(const View& view);

// The view's paper colour while `rgba`, its pixels, still shows the paper along most of its edge; none once the
// paper was cleared (the background separated afterwards) or for a view without one.
std::optional<Rgb> kept_paper(const View& view, const cv::Mat& rgba);

}  // namespace korvex::model
