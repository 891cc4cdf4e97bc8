// Each native kernel on a synthetic 200,000-triangle sphere filling the canvas, at the fine output size
// (3500 × 5100, supersample 2 included) and at the preview sizes of the model dialog.
#include "native/render_native.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// Times korvex::native kernels on one generated scene. sphere() builds the mesh for a canvas, and
// each benchmark picks that canvas by using its argument as an index into CANVASES. Scene building
// and any raster call whose buffers a later kernel draws on stay ahead of the timed loop, so only
// the named kernel is measured. raster_buffers_only runs raster without triangles on the same
// canvases, which gives a baseline to set against the full raster times.
const cv::Size CANVASES[] = {{3500, 5100}, {1000, 700}, {600, 420}, {360, 260}};

struct Scene {
    cv::Mat points, normals, triangles, colors, part_ids, opacity, segments;
};

// A UV sphere of 2 · 316 · 316 ≈ 200,000 triangles in 16 parts (bands), projected to fill the canvas;
// the grid lines of every fourth row make the edge segments.
Scene sphere(cv::Size canvas)
{
    const int rings = 316, sectors = 316;
    // The diameter is 0.96 of the shorter side: on 3500 × 5100 the radius is 1680 pixels, which
    // leaves a margin of 70 at left and right.
    const double radius = 0.48 * std::min(canvas.width, canvas.height);
    const double cx = canvas.width / 2.0, cy = canvas.height / 2.0;
    Scene s;
    // One extra row and column of vertices: the last column repeats the first at phi = 2π, so
    // quads need no wrap-around index. That gives 317 · 317 = 100,489 vertices.
    const int n = (rings + 1) * (sectors + 1);
    s.points.create(n, 3, CV_64F);
    s.normals.create(n, 3, CV_64F);
    for (int r = 0; r <= rings; ++r)
        for (int c = 0; c <= sectors; ++c) {
            const double theta = M_PI * r / rings, phi = 2 * M_PI * c / sectors;
            const double x = std::sin(theta) * std::cos(phi), y = std::cos(theta), z = std::sin(theta) * std::sin(phi);
            const int v = r * (sectors + 1) + c;
            s.points.at<double>(v, 0) = cx + radius * x;
            // Image rows grow downwards, hence the minus: the pole at r = 0 lands at the top.
            s.points.at<double>(v, 1) = cy - radius * y;
            s.points.at<double>(v, 2) = radius * z;
            s.normals.at<double>(v, 0) = x;
            s.normals.at<double>(v, 1) = y;
            s.normals.at<double>(v, 2) = z;
        }
    const int m = 2 * rings * sectors;
    s.triangles.create(m, 3, CV_32S);
    s.part_ids.create(m, 1, CV_32S);
    s.colors.create(m, 3, CV_64F);
    int t = 0;
    for (int r = 0; r < rings; ++r)
        for (int c = 0; c < sectors; ++c) {
            const int a = r * (sectors + 1) + c, b = a + 1, d = a + sectors + 1, e = d + 1;
            // Both triangles share the diagonal b–d and run in the same winding; reversing one
            // would make their orientations disagree.
            const int quad[2][3] = {{a, d, b}, {b, d, e}};
            for (const auto& tri : quad) {
                for (int k = 0; k < 3; ++k)
                    s.triangles.at<int>(t, k) = tri[k];
                // Integer division yields bands 0 to 15: row 19 gives 304 / 316 = 0, row 20 gives
                // 320 / 316 = 1, row 315 gives 15.
                s.part_ids.at<int>(t) = r * 16 / rings;
                s.colors.at<double>(t, 0) = 0.8;
                s.colors.at<double>(t, 1) = 0.6;
                s.colors.at<double>(t, 2) = 0.4;
                ++t;
            }
        }
    s.opacity = cv::Mat(m, 1, CV_64F, cv::Scalar(0.5));
    const int lines = (rings / 4) * sectors;
    s.segments.create(lines, 2, CV_64FC3);
    int k = 0;
    // The k < lines test guards the rounded-down allocation. With 316 rings, 79 rows fill exactly
    // 24,964 segments; 318 rings would visit 80 rows but still have room for 79. Row 0 is the
    // pole, so its segments have zero length.
    for (int r = 0; r < rings; r += 4)
        for (int c = 0; c < sectors && k < lines; ++c, ++k) {
            const int a = r * (sectors + 1) + c;
            for (int end = 0; end < 2; ++end)
                s.segments.at<cv::Vec3d>(k, end) = cv::Vec3d(s.points.at<double>(a + end, 0),
                                                             s.points.at<double>(a + end, 1),
                                                             s.points.at<double>(a + end, 2));
        }
    // Keeps just the rows written; clone() gives them storage of their own instead of a view into
    // the larger matrix.
    s.segments = s.segments.rowRange(0, k).clone();
    return s;
}

// The benchmarks share their kernels' names, so calls to the kernels stay fully qualified.
void raster(benchmark::State& state)
{
    const cv::Size canvas = CANVASES[state.range(0)];
    const Scene s = sphere(canvas);
    for (auto _ : state) {
        auto r = korvex::native::raster(s.points, s.normals, s.triangles, s.colors, canvas.width, canvas.height,
                                        s.part_ids, true);
        benchmark::DoNotOptimize(r.rgba.data);
    }
}

void blend_alpha(benchmark::State& state)
{
    const cv::Size canvas = CANVASES[state.range(0)];
    const Scene s = sphere(canvas);
    // No raster call comes first: every depth starts at EMPTY_DEPTH, over an opaque white image.
    const cv::Mat zbuf(canvas, CV_64F, cv::Scalar(korvex::native::EMPTY_DEPTH));
    cv::Mat rgba(canvas, CV_8UC4, cv::Scalar::all(255));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            korvex::native::blend_alpha(s.points, s.normals, s.triangles, s.colors, s.opacity, rgba, zbuf).data);
}

void draw_edges(benchmark::State& state)
{
    const cv::Size canvas = CANVASES[state.range(0)];
    const Scene s = sphere(canvas);
    auto r = korvex::native::raster(s.points, s.normals, s.triangles, s.colors, canvas.width, canvas.height,
                                    s.part_ids, false);
    // The image is not reset between iterations, so each call receives the buffers the previous
    // one left.
    for (auto _ : state)
        korvex::native::draw_edges(r.rgba, r.zbuf, s.segments, 1.2, 0.8, false);
    state.counters["segments"] = s.segments.rows;
}

void draw_coverage_edges(benchmark::State& state)
{
    const cv::Size canvas = CANVASES[state.range(0)];
    const Scene s = sphere(canvas);
    auto r = korvex::native::raster(s.points, s.normals, s.triangles, s.colors, canvas.width, canvas.height,
                                    s.part_ids, false);
    for (auto _ : state)
        korvex::native::draw_coverage_edges(r.rgba, r.zbuf, s.segments, 1.2, 0.8);
}

void draw_visible_part_boundaries(benchmark::State& state)
{
    const cv::Size canvas = CANVASES[state.range(0)];
    const Scene s = sphere(canvas);
    // Passes true as the last argument, unlike the two edge benchmarks above, and is the one case
    // that reads r.owners.
    auto r = korvex::native::raster(s.points, s.normals, s.triangles, s.colors, canvas.width, canvas.height,
                                    s.part_ids, true);
    for (auto _ : state)
        korvex::native::draw_visible_part_boundaries(r.rgba, r.owners);
}

}  // namespace

// DenseRange includes both ends, so 0 to 3 must match the four entries of CANVASES.
BENCHMARK(raster)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(blend_alpha)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(draw_edges)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(draw_coverage_edges)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(draw_visible_part_boundaries)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

namespace {

// What raster spends before its first triangle: allocating and filling its three buffers.
void raster_buffers_only(benchmark::State& state)
{
    const cv::Size canvas = CANVASES[state.range(0)];
    for (auto _ : state) {
        // The empty matrices keep the column counts and element types of a real scene, with zero
        // rows.
        auto r = korvex::native::raster(cv::Mat(0, 3, CV_64F), cv::Mat(0, 3, CV_64F), cv::Mat(0, 3, CV_32S),
                                        cv::Mat(0, 3, CV_64F), canvas.width, canvas.height, cv::Mat(0, 1, CV_32S),
                                        true);
        benchmark::DoNotOptimize(r.rgba.data);
    }
}

}  // namespace

BENCHMARK(raster_buffers_only)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
