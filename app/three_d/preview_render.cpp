/*
 * Draws a mesh whose triangles may be partly transparent and returns the picture with the scale it
 * was drawn at. Calls that need no blending go straight to render(). Otherwise project_view fixes
 * the camera axes, scale and canvas, preview_order splits the triangles into an opaque and a
 * translucent list, and the opaque ones are rasterised first because the later steps use the
 * colour and depth buffers they leave behind. Edges and blended faces are added to that canvas,
 * which is reduced last when supersampled. Triangles, edges and canvas size share one
 * ViewProjection, so they line up.
 */
#include "app/three_d/preview_render.h"

#include "app/model/resample.h"
#include "app/three_d/alpha_render.h"
#include "app/three_d/appearance.h"
#include "app/three_d/native_render.h"
#include "platform/errors.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace korvex::three_d {

namespace {

const int MARGIN_PX = 6;

// Image side in output pixels: the fitted extent plus both margins, at least 8. Checked in floating point: a
// NaN or infinite extent (non-finite vertices or camera) must not reach an integer conversion.
int image_side(double extent_px, int supersample)
{
    // The computed side must stay the first argument: std::max returns its first argument when the
    // comparison involves NaN, so NaN survives to the check below. An extent of 100.2 gives 101 +
    // 12 = 113.
    const double side = std::max(std::ceil(extent_px) + 2 * MARGIN_PX, 8.0);
    // Written as a negation so that NaN fails too. Dividing the limit by supersample keeps the
    // canvas side, side × supersample, within int.
    if (!(side <= static_cast<double>(std::numeric_limits<int>::max() / std::max(supersample, 1))))
        throw UserError("三维渲染数组或画布尺寸无效。");
    return static_cast<int>(side);
}

// NaN spreads as through a minimum over an array, instead of vanishing in a comparison.
double nan_min(double a, double b)
{
    return std::isnan(a) || std::isnan(b) ? std::numeric_limits<double>::quiet_NaN() : std::min(a, b);
}

cv::Vec3d row_of(const cv::Mat& array, int row)
{
    if (array.depth() == CV_32F)
        return {array.at<float>(row, 0), array.at<float>(row, 1), array.at<float>(row, 2)};
    return {array.at<double>(row, 0), array.at<double>(row, 1), array.at<double>(row, 2)};
}

cv::Vec3d in_axes(const cv::Vec3d& v, const CameraBasis& b)
{
    return {v.dot(b.right), v.dot(b.up), v.dot(b.front)};
}

// Anything not at least 1 counts, including 0 and NaN, so a mesh with merely invisible triangles
// also takes the path on which preview_order drops them.
bool draws_translucent(const ModelMesh& mesh)
{
    if (!mesh.preview_opacity)
        return false;
    const cv::Mat alpha = mesh.preview_opacity->reshape(1, static_cast<int>(mesh.preview_opacity->total()));
    cv::Mat values;
    alpha.convertTo(values, CV_64F);
    for (int t = 0; t < values.rows; ++t)
        if (!(values.at<double>(t) >= 1.0))
            return true;
    return false;
}

}  // namespace

DrawOrder preview_order(const ModelMesh& mesh, const cv::Vec3d& front)
{
    const int m = mesh.triangle_count();
    // Without an opacity array every triangle keeps 1.0 and lands in the opaque list.
    cv::Mat alpha(m, 1, CV_64F, cv::Scalar(1.0));
    if (mesh.preview_opacity) {
        if (static_cast<int>(mesh.preview_opacity->total()) != m || mesh.preview_opacity->channels() != 1)
            throw UserError("三维透明渲染数组无效。");
        if (m > 0)
            mesh.preview_opacity->reshape(1, m).convertTo(alpha, CV_64F);
    }
    DrawOrder result;
    std::vector<int> translucent;
    for (int t = 0; t < m; ++t) {
        const double a = alpha.at<double>(t);
        if (a >= 1.0)
            result.order.push_back(t);
        else if (a > 0.0)
            translucent.push_back(t);
    }
    result.opaque_count = static_cast<int>(result.order.size());
    // Indexed by triangle number, not by position in the translucent list, because the sort below
    // moves triangle numbers around.
    std::vector<double> depth(m, 0.0);
    for (int t : translucent) {
        for (int k = 0; k < 3; ++k) {
            const int index = mesh.triangles.at<int>(t, k);
            if (index < 0 || index >= mesh.vertex_count())
                throw UserError("三维渲染数组或画布尺寸无效。");
        }
        const cv::Vec3d a = row_of(mesh.vertices, mesh.triangles.at<int>(t, 0));
        const cv::Vec3d b = row_of(mesh.vertices, mesh.triangles.at<int>(t, 1));
        const cv::Vec3d c = row_of(mesh.vertices, mesh.triangles.at<int>(t, 2));
        depth[t] = ((a + b + c) / 3.0).dot(front);
    }
    // Smaller depth along front is farther away. Triangles 2, 5 and 7 with depths 3, 1 and 3 come
    // out as 5, 2, 7; the tie keeps its index order, so repeated renders blend alike.
    std::stable_sort(translucent.begin(), translucent.end(), [&](int a, int b) { return depth[a] < depth[b]; });
    result.order.insert(result.order.end(), translucent.begin(), translucent.end());
    return result;
}

ViewProjection project_view(const ModelMesh& mesh, const cv::Vec3d& front, const cv::Vec3d& up,
                            std::optional<double> scale, cv::Size max_size, int supersample)
{
    ViewProjection view;
    view.axes = basis(front, up);
    if (mesh.vertices.dims != 2 || mesh.vertices.cols != 3 || mesh.vertices.channels() != 1 ||
        mesh.normals.size() != mesh.vertices.size() || mesh.normals.channels() != 1)
        throw UserError("三维渲染数组或画布尺寸无效。");
    view.supersample = supersample;
    const int n = mesh.vertex_count();
    cv::Mat camera(n, 3, CV_64F);
    double low[2] = {0, 0}, high[2] = {0, 0};
    // The bounds need a full pass of their own, since scale and origin depend on them before a
    // point can be placed.
    for (int v = 0; v < n; ++v) {
        const cv::Vec3d p = in_axes(row_of(mesh.vertices, v), view.axes);
        for (int c = 0; c < 3; ++c)
            camera.at<double>(v, c) = p[c];
        for (int c = 0; c < 2; ++c) {
            low[c] = v == 0 ? p[c] : nan_min(low[c], p[c]);
            // A maximum taken as a negated minimum, so NaN spreads here as well and image_side
            // rejects the mesh.
            high[c] = v == 0 ? p[c] : -nan_min(-high[c], -p[c]);
        }
    }
    double size[2];
    for (int c = 0; c < 2; ++c) {
        size[c] = high[c] - low[c];
        // A flat or empty extent would otherwise divide by zero in the fit below.
        if (size[c] < 0.00001)
            size[c] = 0.00001;
    }
    // The tighter direction decides. Extents 100 × 20 in 212 × 112 give min(200 / 100, 100 / 20) =
    // 2, hence an image of 212 × 52.
    view.scale = scale ? *scale
                       : std::min((max_size.width - 2.0 * MARGIN_PX) / size[0],
                                  (max_size.height - 2.0 * MARGIN_PX) / size[1]);
    view.width = image_side(size[0] * view.scale, supersample);
    view.height = image_side(size[1] * view.scale, supersample);
    view.low_right = low[0];
    view.high_up = high[1];

    const double s = supersample;
    view.points.create(n, 3, CV_64F);
    view.normals.create(n, 3, CV_64F);
    for (int v = 0; v < n; ++v) {
        const double right = camera.at<double>(v, 0), upward = camera.at<double>(v, 1);
        // At scale 2 and supersample 2, a vertex 10 units right of the leftmost one lands at 10 ×
        // 2 × 2 + 12 = 52, which is 26 after reduction. Rows grow downwards, so y is measured from
        // the highest vertex; depth stays in model units.
        view.points.at<double>(v, 0) = (right - view.low_right) * view.scale * s + MARGIN_PX * s;
        view.points.at<double>(v, 1) = (view.high_up - upward) * view.scale * s + MARGIN_PX * s;
        view.points.at<double>(v, 2) = camera.at<double>(v, 2);
        const cv::Vec3d normal = in_axes(row_of(mesh.normals, v), view.axes);
        for (int c = 0; c < 3; ++c)
            view.normals.at<double>(v, c) = normal[c];
    }
    return view;
}

// Must repeat project_view's mapping exactly, or edges drift off their faces and their depths no
// longer compare with the depth buffer. The input needs three channels, as convertTo changes only
// the depth type.
cv::Mat ViewProjection::canvas_segments(const cv::Mat& segments) const
{
    cv::Mat model;
    if (segments.empty())
        return cv::Mat(0, 2, CV_64FC3);
    segments.convertTo(model, CV_64FC3);
    const double s = supersample;
    cv::Mat lines(model.rows, 2, CV_64FC3);
    for (int k = 0; k < model.rows; ++k)
        for (int end = 0; end < 2; ++end) {
            const cv::Vec3d p = in_axes(model.at<cv::Vec3d>(k, end), axes);
            lines.at<cv::Vec3d>(k, end) = cv::Vec3d((p[0] - low_right) * scale * s + MARGIN_PX * s,
                                                    (high_up - p[1]) * scale * s + MARGIN_PX * s, p[2]);
        }
    return lines;
}

// Colours weighted by alpha, so the transparent background lends no dark fringe to the model's edges.
cv::Mat reduce_canvas(const cv::Mat& rgba, int width, int height)
{
    return model::resample(rgba, cv::Size(width, height), model::Filter::lanczos,
                           model::AlphaWeighting::premultiplied);
}

RenderedImage render_preview(const ModelMesh& mesh, const cv::Vec3d& front, const cv::Vec3d& up,
                             std::optional<double> scale, cv::Size max_size, int supersample)
{
    if (!draws_translucent(mesh) || mesh.render_style == "hidden_lines")
        return render(mesh, front, up, scale, max_size, supersample);

    // Comes before preview_order because it throws on non-finite vertices, whose NaN depths would
    // break the ordering stable_sort relies on.
    const ViewProjection view = project_view(mesh, front, up, scale, max_size, supersample);
    const DrawOrder draw = preview_order(mesh, view.axes.front);
    const std::vector<int> opaque(draw.order.begin(), draw.order.begin() + draw.opaque_count);
    const std::vector<int> translucent(draw.order.begin() + draw.opaque_count, draw.order.end());
    const cv::Mat& colors = required_colors(mesh);

    RenderBuffers canvas = raster(view.points, view.normals, take_rows(mesh.triangles, opaque),
                                  take_rows(colors, opaque), view.canvas_width(), view.canvas_height(),
                                  take_rows(mesh.part_ids, opaque), false);
    const double s = supersample;
    // Drawn while the depth buffer holds opaque faces only, and before blending, so translucent
    // faces in front tint the edges. The last argument is 0.8 canvas pixel in model units: 0.2 at
    // scale 2 and supersample 2.
    if (mesh.render_style == "edges")
        draw_edges(canvas.rgba, canvas.zbuf, view.canvas_segments(edge_segments(mesh, view.axes.front)),
                   std::max(0.65, 0.6 * s), 0.8 / (view.scale * s));
    // One row per triangle, so take_rows can pick opacities with the same indices as triangles and
    // colours; preview_order has already checked the count.
    const cv::Mat opacity = mesh.preview_opacity->reshape(1, mesh.triangle_count());
    alpha_render::blend_alpha(view.points, view.normals, take_rows(mesh.triangles, translucent),
                              take_rows(colors, translucent), take_rows(opacity, translucent), canvas.rgba,
                              canvas.zbuf);
    if (supersample > 1)
        return {reduce_canvas(canvas.rgba, view.width, view.height), view.scale};
    return {canvas.rgba, view.scale};
}

}  // namespace korvex::three_d
