// app/three_d/native_render.h
// The one way into the native render kernels: every array is converted to the kernels' exact element type and
// layout and checked (shapes, index ranges, opacities, the output image) before a kernel runs. A failed check
// throws UserError with the function's sentence and draws nothing; kernel errors pass through unchanged.
//
// Shapes are logical: a Mat's sizes followed by its channel count when above 1 (an H × W CV_8UC4 image is
// H × W × 4, a k × 2 CV_64FC3 segment array k × 2 × 3). A vector of m values is a Mat of one column (or one row).
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace korvex::three_d {

struct RenderBuffers {
    cv::Mat rgba;    // height × width CV_8UC4, straight alpha
    cv::Mat zbuf;    // height × width CV_64F, -1e100 where nothing was drawn; larger is nearer
    cv::Mat owners;  // height × width CV_32S part ids (-1 none), or 0 × 0 without part tracking
};

// Sizes and channels of a Mat as one shape.
std::vector<std::int64_t> array_shape(const cv::Mat& array);

// Throws "三维渲染输出缓冲区无效。" unless rgba is 8-bit, of shape rows × cols × 4 and contiguous.
void check_image_buffer(const cv::Mat& rgba, int rows, int cols);

// points, normals n × 3; triangles m × 3 with indices in [0, n); colors m × 3; part_ids m; width, height > 0.
// Without keep_depth, zbuf comes back empty (for images that draw nothing after the triangles).
RenderBuffers raster(const cv::Mat& points, const cv::Mat& normals, const cv::Mat& triangles, const cv::Mat& colors,
                     std::int64_t width, std::int64_t height, const cv::Mat& part_ids, bool track_parts = false,
                     bool keep_depth = true);

// Composites translucent triangles into rgba (in place) in front of zbuf; opacity m finite values in [0, 1].
cv::Mat blend_alpha(const cv::Mat& points, const cv::Mat& normals, const cv::Mat& triangles, const cv::Mat& colors,
                    const cv::Mat& opacity, cv::Mat& rgba, const cv::Mat& zbuf);

// Hard strokes of segments (k × 2 × 3: pixel x, y and depth), dark slate unless black.
void draw_edges(cv::Mat& rgba, const cv::Mat& zbuf, const cv::Mat& segments, double radius, double tolerance,
                bool black = false);

// Anti-aliased black strokes.
void draw_coverage_edges(cv::Mat& rgba, const cv::Mat& zbuf, const cv::Mat& segments, double radius,
                         double tolerance);

void draw_visible_part_boundaries(cv::Mat& rgba, const cv::Mat& owners);

}  // namespace korvex::three_d
