// The shared resampler against OpenCV's area reduction: a 6000x4000 RGBA photo to a 1600-pixel long side; and the
// halving of a fine model view's canvas, mostly transparent black around an opaque, shaded model. "CPU" of the
// threaded cases is the whole process's.
#include "app/model/resample.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <vector>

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

// A 3486 x 5140 canvas like the renderer's: a shaded screw-like shape (head, shank, a bore) with antialiased
// edges on transparent black.
const cv::Mat& model_canvas()
{
    static cv::Mat canvas;
    if (canvas.empty()) {
        const cv::Size size(3486, 5140);
        cv::Mat coverage(size, CV_8UC1, cv::Scalar(0));
        const std::vector<cv::Point> head = {{20, 700}, {1743, 40}, {3466, 700}, {2600, 1500}, {886, 1500}};
        cv::fillPoly(coverage, std::vector<std::vector<cv::Point>>{head}, cv::Scalar(255), cv::LINE_AA);
        cv::rectangle(coverage, cv::Rect(886, 1500, 1714, 3500), cv::Scalar(255), cv::FILLED, cv::LINE_AA);
        cv::circle(coverage, {1743, 900}, 260, cv::Scalar(0), cv::FILLED, cv::LINE_AA);
        cv::Mat shade(size, CV_8UC4);
        for (int x = 0; x < size.width; ++x) {
            const int v = 90 + 100 * x / size.width;
            shade.col(x).setTo(cv::Scalar(v, v + 10, v + 20, 0));
        }
        canvas = cv::Mat(size, CV_8UC4, cv::Scalar::all(0));
        shade.copyTo(canvas, coverage);
        cv::insertChannel(coverage, canvas, 3);
    }
    return canvas;
}

// The reduction of each fine model view: half the canvas size, Lanczos, colours weighted by alpha.
void lanczos_model_canvas(benchmark::State& state)
{
    const cv::Mat& in = model_canvas();
    const cv::Size half(in.cols / 2, in.rows / 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(korvex::model::resample(in, half, korvex::model::Filter::lanczos));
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

// Several views reduce side by side, so the CPU of one call matters more than its wall time.
void lanczos_model_canvas_one_thread(benchmark::State& state)
{
    cv::setNumThreads(1);
    lanczos_model_canvas(state);
    cv::setNumThreads(-1);
}

void opencv_area_one_thread(benchmark::State& state)
{
    cv::setNumThreads(1);
    opencv_area(state);
    cv::setNumThreads(-1);
}

}  // namespace

BENCHMARK(lanczos_opaque)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(lanczos_with_alpha)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(lanczos_model_canvas)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(opencv_area)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(lanczos_opaque_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(lanczos_model_canvas_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(opencv_area_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
