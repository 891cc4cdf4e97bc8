// native/render_native.h
// The five render kernels of the runtime: rasterise a projected mesh, blend translucent triangles, stroke edges
// (hard and anti-aliased) and outline visible parts. Only app/three_d/native_render calls them, after checking
// every array; the kernels check element sizes and enough of the shapes that no input reads or writes outside a
// buffer, and otherwise trust their caller.
//
// Arrays are cv::Mat of any layout; a Mat's logical shape is its sizes followed by its channel count when that is
// above 1, so an H × W CV_8UC4 image has the shape H × W × 4 and a k × 2 CV_64FC3 array the shape k × 2 × 3.
// Image space: x is the column (right), y the row (down), pixel (i, j) is sampled at (j + 0.5, i + 0.5); a larger
// depth is nearer; an empty depth is -1e100; normals are in the view frame (x right, y up, z toward the viewer).
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <stdexcept>

#define KORVEX_NATIVE_API __attribute__((visibility("default")))

namespace korvex::native {

// An argument of the wrong element size.
class KORVEX_NATIVE_API TypeError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// An argument of an unusable shape or size; shape refusals carry no message.
class KORVEX_NATIVE_API ValueError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Depth of a pixel that no surface covers.
inline constexpr double EMPTY_DEPTH = -1e100;

struct RasterResult {
    cv::Mat rgba;    // height × width CV_8UC4, transparent black where nothing was drawn
    cv::Mat zbuf;    // height × width CV_64F, EMPTY_DEPTH where nothing was drawn; 0 × 0 when not kept
    cv::Mat owners;  // height × width CV_32S part ids (-1 for none), or 0 × 0 without part tracking
};

// Lit, depth-tested triangles. points and normals n × 3 doubles, triangles m × 3 int32, colors m × 3 doubles,
// part_ids m int32. A later triangle wins an equal depth. Without keep_depth the depth buffer lives one tile at a
// time and zbuf comes back empty: the same pixels, without the largest buffer.
KORVEX_NATIVE_API RasterResult raster(const cv::Mat& points, const cv::Mat& normals, const cv::Mat& triangles,
                                      const cv::Mat& colors, std::int64_t width, std::int64_t height,
                                      const cv::Mat& part_ids, bool track_parts, bool keep_depth = true);

// Translucent triangles composited in order over rgba wherever they lie strictly in front of zbuf; zbuf is not
// written. opacity m doubles in 0 … 1. Returns rgba itself.
KORVEX_NATIVE_API cv::Mat blend_alpha(const cv::Mat& points, const cv::Mat& normals, const cv::Mat& triangles,
                                      const cv::Mat& colors, const cv::Mat& opacity, cv::Mat& rgba,
                                      const cv::Mat& zbuf);

// Anti-aliased black strokes of segments (k × 2 × 3 doubles: x, y, depth of both ends), depth-tested against zbuf.
KORVEX_NATIVE_API void draw_coverage_edges(cv::Mat& rgba, const cv::Mat& zbuf, const cv::Mat& segments,
                                           double radius, double tolerance);

// Hard strokes, black or dark slate (24, 29, 33).
KORVEX_NATIVE_API void draw_edges(cv::Mat& rgba, const cv::Mat& zbuf, const cv::Mat& segments, double radius,
                                  double tolerance, bool black);

// Paints black the pixels of a part that border the background or a part with a larger id.
KORVEX_NATIVE_API void draw_visible_part_boundaries(cv::Mat& rgba, const cv::Mat& owners);

}  // namespace korvex::native
