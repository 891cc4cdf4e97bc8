// The pen cut-out's per-move work while a node is dragged: the rings rasterised (supersampled up to 12 million
// pixels, hard-edged above) and combined with the working alpha; and the automatic contour of a subject mask.
#include "app/raster/pen_rings.h"

#include <opencv2/imgproc.hpp>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using namespace korvex;

// A 64-point outline around the middle of the picture, with a hole: what a traced product looks like.
std::vector<raster::PenRing> rings_for(cv::Size size)
{
    raster::PenRing outer{{}, true, 0}, hole{{}, true, 1};
    const cv::Point2d centre(size.width / 2.0, size.height / 2.0);
    for (int i = 0; i < 64; ++i) {
        const double a = 2 * CV_PI * i / 64, wobble = 1 + 0.08 * std::sin(5 * a);
        outer.points.push_back(centre + cv::Point2d(std::cos(a), std::sin(a)) * (0.4 * size.height * wobble));
        hole.points.push_back(centre + cv::Point2d(std::cos(a), std::sin(a)) * (0.1 * size.height));
    }
    return {outer, hole};
}

void BM_DragPreviewMask(benchmark::State& state)
{
    const cv::Size size(int(state.range(0)), int(state.range(1)));
    const std::vector<raster::PenRing> rings = rings_for(size);
    const cv::Mat base(size, CV_8UC1, cv::Scalar(255));
    for (auto _ : state)
        benchmark::DoNotOptimize(raster::cut_mask(base, raster::polygon_mask(size, rings), true));
}
// 12 million pixels: the largest supersampled size; 6000 x 4000 is drawn at its own size.
BENCHMARK(BM_DragPreviewMask)->Args({1600, 1200})->Args({4000, 3000})->Args({6000, 4000})->Unit(benchmark::kMillisecond);

void BM_CutMask(benchmark::State& state)
{
    const cv::Size size(4000, 3000);
    cv::Mat base(size, CV_8UC1), selection(size, CV_8UC1);
    cv::randu(base, 0, 256);
    cv::randu(selection, 0, 256);
    for (auto _ : state)
        benchmark::DoNotOptimize(raster::cut_mask(base, selection, false));
}
BENCHMARK(BM_CutMask)->Unit(benchmark::kMillisecond);

void BM_ContoursFromMask(benchmark::State& state)
{
    const cv::Size size(4000, 3000);
    const cv::Mat mask = raster::polygon_mask(size, rings_for(size));
    for (auto _ : state)
        benchmark::DoNotOptimize(raster::contours_from_mask(mask, 2));
}
BENCHMARK(BM_ContoursFromMask)->Unit(benchmark::kMillisecond);

}  // namespace
