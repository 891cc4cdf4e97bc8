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
    const cv::Vec3d f = unit(front);
    const cv::Vec3d u0 = unit(up);
    if (std::fabs(f.dot(u0)) > 0.999)
        throw UserError("正面方向与上方不能平行");
    const cv::Vec3d r = unit(u0.cross(f));
    return {r, unit(f.cross(r)), f};
}

// Stand-in until the model reader's renderer is built: the shared framing, shaded faces, and the edge lines of
// the display style (hard strokes for "edges"; anti-aliased black on white with part outlines for "hidden_lines").
RenderedImage render(const ModelMesh& mesh, const cv::Vec3d& front, const cv::Vec3d& up, std::optional<double> scale,
                     cv::Size max_size, int supersample)
{
    const ViewProjection view = project_view(mesh, front, up, scale, max_size, supersample);
    const std::string style = mesh.render_style.value_or("shaded");
    RenderBuffers canvas = raster(view.points, view.normals, mesh.triangles, required_colors(mesh),
                                  view.canvas_width(), view.canvas_height(), mesh.part_ids, style == "hidden_lines");
    const double s = supersample;
    const double radius = std::max(0.65, 0.6 * s);
    const double tolerance = 0.8 / (view.scale * s);
    if (style == "edges")
        draw_edges(canvas.rgba, canvas.zbuf, view.canvas_segments(edge_segments(mesh, view.axes.front)), radius,
                   tolerance);
    if (style == "hidden_lines") {
        canvas.rgba.setTo(cv::Scalar::all(255));
        draw_visible_part_boundaries(canvas.rgba, canvas.owners);
        hiddenline_render::draw_coverage_edges(canvas.rgba, canvas.zbuf,
                                               view.canvas_segments(edge_segments(mesh, view.axes.front)), radius,
                                               tolerance);
    }
    if (supersample > 1)
        return {reduce_canvas(canvas.rgba, view.width, view.height), view.scale};
    return {canvas.rgba, view.scale};
}

}  // namespace korvex::three_d
