/*
 * Turns a front and an up direction into an orthonormal camera basis, and draws a mesh as an RGBA
 * image in its display style. Drawing projects first, rasters the triangles into colour, depth and
 * owner buffers, then lays edges over them against that depth. With supersampling this happens on
 * the enlarged canvas, which is reduced last.
 */
#include "app/three_d/step.h"

#include "app/three_d/appearance.h"
#include "app/three_d/hiddenline_render.h"
#include "app/three_d/native_render.h"
#include "app/three_d/preview_render.h"
#include "platform/errors.h"

#include <cmath>

namespace korvex::three_d {

cv::Vec3d unit(const cv::Vec3d& v)
{
    return v / std::sqrt(v.dot(v));
}

CameraBasis basis(const cv::Vec3d& front, const cv::Vec3d& up)
{
    // A zero or non-finite direction would make every later vector NaN: refuse it in words.
    for (const cv::Vec3d* v : {&front, &up}) {
        const double length = std::sqrt(v->dot(*v));
        if (!std::isfinite(length) || length == 0.0)
            throw UserError("三维方向无效：正面与上方都必须是非零的有限向量。");
    }
    const cv::Vec3d f = unit(front);
    const cv::Vec3d u0 = unit(up);
    // 0.999 is the cosine of about 2.6 degrees; closer than that, or nearly opposite, the cross
    // product below is too short to give a steady right vector.
    if (std::fabs(f.dot(u0)) > 0.999)
        throw UserError("正面方向与上方不能平行");
    // For front (0, -1, 0) and up (0, 0, 1), right is (1, 0, 0) and the second cross product gives
    // (0, 0, 1) again. A slanted up is replaced by its part perpendicular to front.
    const cv::Vec3d r = unit(u0.cross(f));
    return {r, unit(f.cross(r)), f};
}

RenderedImage render(const ModelMesh& mesh, const cv::Vec3d& front, const cv::Vec3d& up, std::optional<double> scale,
                     cv::Size max_size, int supersample)
{
    const ViewProjection view = project_view(mesh, front, up, scale, max_size, supersample);
    const std::string style = mesh.render_style.value_or("shaded");
    const bool hidden_lines = style == "hidden_lines";
    const bool edges = style == "edges" || hidden_lines;
    const cv::Mat part_ids =
        mesh.part_ids.empty() ? cv::Mat(mesh.triangle_count(), 1, CV_32S, cv::Scalar(0)) : mesh.part_ids;
    RenderBuffers canvas = raster(view.points, view.normals, mesh.triangles, required_colors(mesh),
                                  view.canvas_width(), view.canvas_height(), part_ids, hidden_lines, edges);
    // Must come before the edges are drawn, or their pixels would turn white too.
    if (hidden_lines) {
        // Faces turn white where drawn; the background stays transparent.
        for (int y = 0; y < canvas.rgba.rows; ++y) {
            cv::Vec4b* row = canvas.rgba.ptr<cv::Vec4b>(y);
            for (int x = 0; x < canvas.rgba.cols; ++x)
                if (row[x][3] > 0)
                    row[x] = cv::Vec4b(255, 255, 255, row[x][3]);
        }
    }
    if (edges) {
        const cv::Mat lines = view.canvas_segments(edge_segments(mesh, view.axes.front));
        const double s = supersample;
        // This is 0.8 of a canvas pixel in model units: scale 2 with supersample 2 gives 0.2.
        double depth_tolerance = 0.8 / (view.scale * s);
        if (hidden_lines && !mesh.aligned_edges)
            depth_tolerance = std::max(depth_tolerance, mesh.tolerance.value_or(0.0));
        const double radius = std::max(0.65, 0.6 * s);
        if (hidden_lines && supersample > 1)
            hiddenline_render::draw_coverage_edges(canvas.rgba, canvas.zbuf, lines, radius, depth_tolerance);
        else
            draw_edges(canvas.rgba, canvas.zbuf, lines, radius, depth_tolerance, hidden_lines);
    }
    if (hidden_lines)
        draw_visible_part_boundaries(canvas.rgba, canvas.owners);
    if (supersample > 1)
        return {reduce_canvas(canvas.rgba, view.width, view.height), view.scale};
    return {canvas.rgba, view.scale};
}

}  // namespace korvex::three_d
