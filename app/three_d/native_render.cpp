/*
 * Stands between callers and the native kernels: each function converts its input arrays, checks
 * their logical shapes and then their values, and only then calls the kernel of the same name.
 * Inputs are converted into local arrays, while the image that is drawn on is only checked, never
 * converted. raster produces the colour, depth and owner buffers that the other functions take, so
 * their sizes have to agree with the image.
 */
#include "app/three_d/native_render.h"

#include "native/render_native.h"
#include "platform/errors.h"

#include <cmath>

namespace korvex::three_d {

namespace {

const char* const RASTER_INVALID = "三维渲染数组或画布尺寸无效。";
const char* const BLEND_INVALID = "三维透明渲染数组无效。";
const char* const OWNERS_INVALID = "零件归属缓冲区无效。";
const char* const EDGES_INVALID = "三维边线缓冲区无效。";
const char* const COVERAGE_INVALID = "三维抗锯齿边线缓冲区无效。";
const char* const IMAGE_INVALID = "三维渲染输出缓冲区无效。";

using Shape = std::vector<std::int64_t>;

// A contiguous array of the given element depth; copies only when the input is not one already. Empty arrays
// keep their shape (OpenCV's own conversion drops it).
cv::Mat converted(const cv::Mat& array, int depth)
{
    // The returned Mat shares the caller's data, so the kernel then reads that memory directly.
    if (array.depth() == depth && array.isContinuous())
        return array;
    const int type = CV_MAKETYPE(depth, array.channels());
    if (array.empty()) {
        // A default-constructed Mat has no dimensions at all; it becomes 0 × 0 so that the shape
        // checks see two sizes.
        if (array.dims == 0)
            return cv::Mat(0, 0, type);
        // A 0 × 3 triangle array stays 0 × 3, so a mesh without triangles still passes the column
        // check.
        return cv::Mat(array.dims, array.size.p, type);
    }
    cv::Mat out;
    array.convertTo(out, type);
    return out;
}

bool is_vector(const Shape& shape, std::int64_t m)
{
    // For m = 4, both 4 × 1 and 1 × 4 pass, but 2 × 2 fails although its product is 4. With m = 0
    // any two sizes whose product is zero will do.
    return shape.size() == 2 && shape[0] * shape[1] == m && (shape[0] == 1 || shape[1] == 1 || m == 0);
}

bool indices_within(const cv::Mat& triangles, int n)
{
    // Reads the elements as one flat run, which relies on the contiguous layout that converted
    // provides. With n = 4 the indices 0 to 3 pass, while -1 and 4 fail.
    const int* index = triangles.ptr<int>();
    for (std::size_t k = 0; k < triangles.total() * triangles.channels(); ++k)
        if (index[k] < 0 || index[k] >= n)
            return false;
    return true;
}

// Shapes of the mesh arrays that raster and blend_alpha share.
bool mesh_arrays_fit(const Shape& points, const Shape& normals, const Shape& triangles, const Shape& colors)
{
    if (points.size() != 2 || points[1] != 3 || normals != points)
        return false;
    if (triangles.size() != 2 || triangles[1] != 3)
        return false;
    // Colours belong to triangles and not to points: 12 triangles need a 12 × 3 array.
    return colors == Shape{triangles[0], 3};
}

// The caller passes its own sentence, so both edge functions can share the test. An empty 0 × 2
// array of three channels has shape 0 × 2 × 3 and passes; a default-constructed Mat does not.
void check_segments(const cv::Mat& zbuf, const cv::Mat& segments, const char* message)
{
    const Shape z = array_shape(zbuf);
    const Shape s = array_shape(segments);
    if (z.size() != 2 || s.size() != 3 || s[1] != 2 || s[2] != 3)
        throw UserError(message);
}

}  // namespace

Shape array_shape(const cv::Mat& array)
{
    Shape shape;
    for (int d = 0; d < array.dims; ++d)
        shape.push_back(array.size[d]);
    // A single channel adds no dimension, so n × 3 with one channel gives {n, 3}, while n × 1 with
    // three channels gives {n, 1, 3} and is refused where {n, 3} is expected.
    if (array.channels() > 1)
        shape.push_back(array.channels());
    return shape;
}

// The image is refused rather than converted, because the kernels draw in place and strokes on a
// converted copy would never reach the caller.
void check_image_buffer(const cv::Mat& rgba, int rows, int cols)
{
    if (rgba.depth() != CV_8U || array_shape(rgba) != Shape{rows, cols, 4} || !rgba.isContinuous())
        throw UserError(IMAGE_INVALID);
}

RenderBuffers raster(const cv::Mat& points_in, const cv::Mat& normals_in, const cv::Mat& triangles_in,
                     const cv::Mat& colors_in, std::int64_t width, std::int64_t height, const cv::Mat& part_ids_in,
                     bool track_parts, bool keep_depth)
{
    const cv::Mat points = converted(points_in, CV_64F);
    const cv::Mat normals = converted(normals_in, CV_64F);
    const cv::Mat triangles = converted(triangles_in, CV_32S);
    const cv::Mat colors = converted(colors_in, CV_64F);
    const cv::Mat part_ids = converted(part_ids_in, CV_32S);
    const Shape triangle_shape = array_shape(triangles);
    if (!mesh_arrays_fit(array_shape(points), array_shape(normals), triangle_shape, array_shape(colors)) ||
        !is_vector(array_shape(part_ids), triangle_shape[0]) || width <= 0 || height <= 0)
        throw UserError(RASTER_INVALID);
    // Runs after the shape test, which makes points.rows the point count, and on the converted
    // integers, the very values the kernel will use as indices.
    if (triangles.rows > 0 && !indices_within(triangles, points.rows))
        throw UserError(RASTER_INVALID);
    native::RasterResult result =
        native::raster(points, normals, triangles, colors, width, height, part_ids, track_parts, keep_depth);
    return {result.rgba, result.zbuf, result.owners};
}

cv::Mat blend_alpha(const cv::Mat& points_in, const cv::Mat& normals_in, const cv::Mat& triangles_in,
                    const cv::Mat& colors_in, const cv::Mat& opacity_in, cv::Mat& rgba, const cv::Mat& zbuf_in)
{
    const cv::Mat points = converted(points_in, CV_64F);
    const cv::Mat normals = converted(normals_in, CV_64F);
    const cv::Mat triangles = converted(triangles_in, CV_32S);
    const cv::Mat colors = converted(colors_in, CV_64F);
    const cv::Mat opacity = converted(opacity_in, CV_64F);
    const cv::Mat zbuf = converted(zbuf_in, CV_64F);
    const Shape triangle_shape = array_shape(triangles);
    if (!mesh_arrays_fit(array_shape(points), array_shape(normals), triangle_shape, array_shape(colors)) ||
        !is_vector(array_shape(opacity), triangle_shape[0]) || array_shape(zbuf).size() != 2)
        throw UserError(BLEND_INVALID);
    if (triangles.rows > 0 && !indices_within(triangles, points.rows))
        throw UserError(BLEND_INVALID);
    const double* alpha = opacity.ptr<double>();
    // NaN would slip through the range test below, since it is neither less than 0 nor greater
    // than 1, so finiteness is tested first.
    for (std::size_t t = 0; t < opacity.total(); ++t)
        if (!std::isfinite(alpha[t]))
            throw UserError(BLEND_INVALID);
    for (std::size_t t = 0; t < opacity.total(); ++t)
        if (alpha[t] < 0.0 || alpha[t] > 1.0)
            throw UserError(BLEND_INVALID);
    // The depth buffer sets the expected image size; both must cover the same pixels.
    check_image_buffer(rgba, zbuf.rows, zbuf.cols);
    return native::blend_alpha(points, normals, triangles, colors, opacity, rgba, zbuf);
}

void draw_visible_part_boundaries(cv::Mat& rgba, const cv::Mat& owners_in)
{
    const cv::Mat owners = converted(owners_in, CV_32S);
    if (array_shape(owners).size() != 2)
        throw UserError(OWNERS_INVALID);
    // The 0 × 0 owners that raster returns without track_parts pass the test above but fail here
    // against any real image, so this step needs a raster call with part tracking.
    check_image_buffer(rgba, owners.rows, owners.cols);
    native::draw_visible_part_boundaries(rgba, owners);
}

void draw_edges(cv::Mat& rgba, const cv::Mat& zbuf_in, const cv::Mat& segments_in, double radius, double tolerance,
                bool black)
{
    const cv::Mat zbuf = converted(zbuf_in, CV_64F);
    const cv::Mat segments = converted(segments_in, CV_64F);
    // The segments are checked before the image, so when both are wrong the caller gets the
    // sentence about edges. An empty depth buffer, as from raster without keep_depth, does not
    // match a drawn image and is refused too.
    check_segments(zbuf, segments, EDGES_INVALID);
    check_image_buffer(rgba, zbuf.rows, zbuf.cols);
    native::draw_edges(rgba, zbuf, segments, radius, tolerance, black);
}

void draw_coverage_edges(cv::Mat& rgba, const cv::Mat& zbuf_in, const cv::Mat& segments_in, double radius,
                         double tolerance)
{
    const cv::Mat zbuf = converted(zbuf_in, CV_64F);
    const cv::Mat segments = converted(segments_in, CV_64F);
    check_segments(zbuf, segments, COVERAGE_INVALID);
    check_image_buffer(rgba, zbuf.rows, zbuf.cols);
    native::draw_coverage_edges(rgba, zbuf, segments, radius, tolerance);
}

}  // namespace korvex::three_d
