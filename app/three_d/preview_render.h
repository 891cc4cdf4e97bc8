// app/three_d/preview_render.h
// Shaded rendering that honours per-part translucency: opaque faces first with depth, then translucent faces
// blended back to front without depth.
#pragma once

#include "app/three_d/mesh_record.h"
#include "app/three_d/step.h"

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

namespace korvex::three_d {

struct DrawOrder {
    std::vector<int> order;  // opaque triangles ascending, then translucent ones farthest first
    int opaque_count = 0;
};

// Opacity >= 1 is opaque, in (0, 1) translucent (sorted by centre depth along front, stably), else not drawn.
DrawOrder preview_order(const ModelMesh& mesh, const cv::Vec3d& front);

// Same arguments and result as render(); hands the call to render() when nothing is translucent or the style
// is "hidden_lines".
RenderedImage render_preview(const ModelMesh& mesh, const cv::Vec3d& front = DEFAULT_FRONT,
                             const cv::Vec3d& up = DEFAULT_UP, std::optional<double> scale = std::nullopt,
                             cv::Size max_size = DEFAULT_MAX_SIZE, int supersample = 1);

// A mesh projected for an orthographic view: the framing shared by the model renderers.
struct ViewProjection {
    CameraBasis axes;
    cv::Mat points;   // n × 3 CV_64F: canvas x, canvas y (supersampled pixels), depth along front
    cv::Mat normals;  // n × 3 CV_64F in (right, up, front) components
    double scale = 1.0;  // output pixels per model unit
    int width = 8;       // output size; the canvas is supersample times larger
    int height = 8;
    int supersample = 1;
    double low_right = 0.0;
    double high_up = 0.0;

    int canvas_width() const { return width * supersample; }
    int canvas_height() const { return height * supersample; }
    // Model-space segments (k × 2 × 3) in canvas coordinates, k × 2 CV_64FC3.
    cv::Mat canvas_segments(const cv::Mat& segments) const;
};

// Frames every vertex with a 6-pixel margin; scale fits max_size when absent.
ViewProjection project_view(const ModelMesh& mesh, const cv::Vec3d& front, const cv::Vec3d& up,
                            std::optional<double> scale, cv::Size max_size, int supersample);

// A supersampled canvas reduced to the output size.
cv::Mat reduce_canvas(const cv::Mat& rgba, int width, int height);

}  // namespace korvex::three_d
