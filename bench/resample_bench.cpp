// The shared resampler against OpenCV's area reduction: a 6000x4000 RGBA photo to a 1600-pixel long side.
#include "app/model/resample.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

namespace {

const cv::Size TARGET(1600, 1067);

const cv::Mat& photo(bool translucent)
{
    static cv::Mat opaque, cut;
    if (opaque.empty()) {
        opaque.create(4000, 6000, CV_8UC4);
        cv::randu(opaque, cv::Scalar::all(0), cv::Scalar::all(256));
        cv::GaussianBlur(opaque, opaque, cv::Size(0, 0), 3.0);  // photo-like smooth content
        std::vector<cv::Mat> planes;
        cv::split(opaque, planes);
        planes[3].setTo(255);
        cv::merge(planes, opaque);
        cut = opaque.clone();
        cv::circle(cut, {3000, 2000}, 1500, cv::Scalar(0, 0, 0, 0), cv::FILLED);  // a cut-out hole
    }
    return translucent ? cut : opaque;
}

void lanczos_opaque(benchmark::State& state)
{
    const cv::Mat& in = photo(false);
    for (auto _ : state)
        benchmark::DoNotOptimize(korvex::model::resample(in, TARGET, korvex::model::Filter::lanczos));
}

void lanczos_with_alpha(benchmark::State& state)
{
    const cv::Mat& in = photo(true);
    for (auto _ : state)
        benchmark::DoNotOptimize(korvex::model::resample(in, TARGET, korvex::model::Filter::lanczos));
}

void opencv_area(benchmark::State& state)
{
    const cv::Mat& in = photo(false);
    for (auto _ : state) {
        cv::Mat out;
        cv::resize(in, out, TARGET, 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(out);
    }
}


// The same on one thread each, for a comparison that other work on the machine disturbs less.
void lanczos_opaque_one_thread(benchmark::State& state)
{
    cv::setNumThreads(1);
    lanczos_opaque(state);
    cv::setNumThreads(-1);
}

void opencv_area_one_thread(benchmark::State& state)
{
    cv::setNumThreads(1);
    opencv_area(state);
    cv::setNumThreads(-1);
}

}  // namespace

BENCHMARK(lanczos_opaque)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(lanczos_with_alpha)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(opencv_area)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(lanczos_opaque_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(opencv_area_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
