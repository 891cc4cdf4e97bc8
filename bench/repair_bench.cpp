// Local repair on a 6000 x 4000 photo: one brush stroke with its history step, and an automatic repair of a
// 200 x 200 selection.
#include "app/model/image_codec.h"
#include "app/model/resample.h"
#include "app/raster/repair.h"
#include "bench/bench_fixtures.h"

#include <benchmark/benchmark.h>

namespace {

using namespace korvex;

const cv::Mat& large_photo()
{
    static const cv::Mat photo = model::resample(
        model::read_rgba(bench::fixtures_folder() / "photos" / "Landscape_1.jpg"), {6000, 4000}, model::Filter::lanczos);
    return photo;
}

// The dabs of one 20-pixel pointer move of a 30-pixel colour brush: what each move costs before the repaint.
void BM_BrushMove(benchmark::State& state)
{
    const cv::Mat allowed(4000, 6000, CV_8UC1, cv::Scalar(255));
    cv::Mat image = large_photo().clone();
    const cv::Point2d last(3000, 2000), p(3020, 2005);
    for (auto _ : state)
        for (const cv::Point2d& q : raster::stroke_points(last, p, raster::stroke_steps(last, p, 30)))
            raster::color_dab(image, q, {200, 180, 160}, 30, allowed);
}
BENCHMARK(BM_BrushMove)->Unit(benchmark::kMicrosecond);

// A 600-pixel drag of a 30-pixel brush in 20-pixel pointer moves, then the history step of the release.
void BM_BrushStroke(benchmark::State& state)
{
    const bool clone = state.range(0) == 1;
    const cv::Mat allowed(4000, 6000, CV_8UC1, cv::Scalar(255));
    cv::Mat image = large_photo().clone();
    for (auto _ : state) {
        const cv::Mat snapshot = image.clone();
        raster::RepairHistory history;
        cv::Point2d last(2700, 2000);
        for (int move = 1; move <= 30; ++move) {
            const cv::Point2d p(2700 + 20 * move, 2000 + 5 * move);
            for (const cv::Point2d& q : raster::stroke_points(last, p, raster::stroke_steps(last, p, 30))) {
                if (clone)
                    raster::clone_dab(image, snapshot, q, {-200, 0}, 30, allowed);
                else
                    raster::color_dab(image, q, {200, 180, 160}, 30, allowed);
            }
            last = p;
        }
        benchmark::DoNotOptimize(history.push(snapshot, image));
    }
    state.SetLabel(clone ? "clone" : "colour");
}
BENCHMARK(BM_BrushStroke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_AutoRepair200(benchmark::State& state)
{
    const cv::Mat allowed(4000, 6000, CV_8UC1, cv::Scalar(255));
    cv::Mat selection(4000, 6000, CV_8UC1, cv::Scalar(0));
    selection(cv::Rect(2900, 1900, 200, 200)).setTo(255);
    for (auto _ : state)
        benchmark::DoNotOptimize(raster::auto_repair(large_photo(), selection, allowed));
}
BENCHMARK(BM_AutoRepair200)->Unit(benchmark::kMillisecond);

}  // namespace
