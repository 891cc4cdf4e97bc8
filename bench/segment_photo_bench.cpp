// segment_photo on a 4000 x 3000 product photo, single thread: the clear-backdrop matte, the model's map, GrabCut
// seeded by it, and the whole separation on plain and busy backdrops; then the dialog's two separation kinds on a
// plain and a finely textured backdrop, on flat grey, on the largest photos an import accepts (with the memory
// they take), and on every fixture photo read upright as import reads it, on every core as the dialog runs them.
#include "app/extraction/photo_tools.h"
#include "app/extraction/raster_geometry.h"
#include "app/model/view_pixels.h"
#include "bench/bench_fixtures.h"
#include "platform/errors.h"

#include <benchmark/benchmark.h>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace korvex;

enum class Backdrop { plain, busy, textured };

// A shaded product with a handle, on a light gradient, on blurred colour noise or on fine grain (cloth, wood: no
// clear backdrop anywhere).
cv::Mat photo(Backdrop backdrop)
{
    const cv::Size size(4000, 3000);
    cv::Mat rgb(size, CV_8UC3);
    if (backdrop == Backdrop::textured) {
        cv::RNG(5).fill(rgb, cv::RNG::UNIFORM, 60, 200);
        cv::GaussianBlur(rgb, rgb, cv::Size(0, 0), 1.2);
    } else if (backdrop == Backdrop::busy) {
        cv::Mat noise(size / 50, CV_8UC3);
        cv::RNG(11).fill(noise, cv::RNG::UNIFORM, 40, 220);
        cv::resize(noise, rgb, size, 0, 0, cv::INTER_CUBIC);
    } else {
        for (int y = 0; y < size.height; ++y)
            rgb.row(y).setTo(cv::Scalar(240 - 8 * y / size.height, 240 - 8 * y / size.height, 243));
    }
    const cv::Rect body(1300, 800, 1500, 1400);
    for (int y = body.y; y < body.br().y; ++y)
        rgb(cv::Rect(body.x, y, body.width, 1)).setTo(cv::Scalar(230 - 60 * (y - body.y) / body.height, 120, 40));
    cv::ellipse(rgb, {2950, 1500}, {200, 350}, 0, -90, 90, cv::Scalar(40, 40, 45), 60);
    cv::Mat rgba;
    cv::cvtColor(rgb, rgba, cv::COLOR_RGB2RGBA);
    return rgba;
}

const extraction::PhotoRect FRAME{1200, 700, 3250, 2300};

void single_thread() { cv::setNumThreads(1); }

void matte(benchmark::State& state)
{
    single_thread();
    const cv::Mat image = photo(Backdrop::plain);
    for (auto _ : state)
        benchmark::DoNotOptimize(extraction::simple_photo_mask(image));
}
BENCHMARK(matte)->Unit(benchmark::kMillisecond);

void model_map(benchmark::State& state)
{
    single_thread();
    const cv::Mat image = photo(Backdrop::busy);
    extraction::model_session();  // loading is a one-off per run
    for (auto _ : state)
        benchmark::DoNotOptimize(extraction::photo_probability(image, FRAME));
}
BENCHMARK(model_map)->Unit(benchmark::kMillisecond);

void grabcut_seeded(benchmark::State& state)
{
    single_thread();
    const cv::Mat image = photo(Backdrop::busy);
    const cv::Mat map = extraction::photo_probability(image, FRAME);
    // A stroke skips the matte, so this is the seeds, GrabCut and the enlargement alone.
    const extraction::PhotoStroke stroke{{{2000, 1500}}, 20, "keep"};
    for (auto _ : state)
        benchmark::DoNotOptimize(
            extraction::segment_photo(image, {.rect = FRAME, .strokes = {stroke}, .probability = map}));
}
BENCHMARK(grabcut_seeded)->Unit(benchmark::kMillisecond);

void segment(benchmark::State& state, bool busy)
{
    single_thread();
    const cv::Mat image = photo(busy ? Backdrop::busy : Backdrop::plain);
    extraction::model_session();
    for (auto _ : state)
        benchmark::DoNotOptimize(extraction::segment_photo(image, {.rect = FRAME}));
}
BENCHMARK_CAPTURE(segment, plain_backdrop, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(segment, busy_backdrop, true)->Unit(benchmark::kMillisecond);

// "简单背景 · 快速分离" is mode "simple", "实物照片 · 智能分离" mode "photo"; with the product framed, and on the
// textured photo also without a frame.
void separation(benchmark::State& state, Backdrop backdrop, const char* mode, bool framed = true)
{
    cv::setNumThreads(-1);
    const cv::Mat image = photo(backdrop);
    extraction::model_session();
    std::optional<extraction::PhotoRect> frame;
    if (framed)
        frame = FRAME;
    for (auto _ : state)
        benchmark::DoNotOptimize(extraction::segment_photo(image, {.rect = frame, .mode = mode}));
}
BENCHMARK_CAPTURE(separation, simple_plain, Backdrop::plain, "simple")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(separation, smart_plain, Backdrop::plain, "photo")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(separation, simple_textured, Backdrop::textured, "simple")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(separation, smart_textured, Backdrop::textured, "photo")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(separation, simple_textured_unframed, Backdrop::textured, "simple", false)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(separation, smart_textured_unframed, Backdrop::textured, "photo", false)->Unit(benchmark::kMillisecond)->Iterations(2);

// A photo of one flat colour, whose colour models cannot tell product from background, in either mode.
void flat_photo(benchmark::State& state, cv::Size size, const char* mode)
{
    cv::setNumThreads(-1);
    const cv::Mat image(size, CV_8UC4, cv::Scalar(128, 128, 128, 255));
    extraction::model_session();
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(extraction::segment_photo(image, {.mode = mode}));
        } catch (const UserError&) {
        }
    }
}
BENCHMARK_CAPTURE(flat_photo, grey_300_simple, cv::Size(300, 300), "simple")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(flat_photo, grey_300_smart, cv::Size(300, 300), "photo")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(flat_photo, grey_1600_simple, cv::Size(1600, 1200), "simple")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(flat_photo, grey_1600_smart, cv::Size(1600, 1200), "photo")->Unit(benchmark::kMillisecond)->Iterations(1);

// The process's peak resident memory in MiB, from the kernel's record of it.
double peak_mib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// A photo of 300 million pixels, the most an import accepts: a product on a plain backdrop (20000 x 15000) and
// noise (1000 x 300000). "extra_MiB" is the peak held beyond the photo, its mask included.
void largest_photo(benchmark::State& state, bool noise, const char* mode)
{
    cv::setNumThreads(-1);
    extraction::model_session();
    cv::Mat image;
    if (noise) {
        cv::Mat rgb(300000, 1000, CV_8UC3);
        cv::RNG(74).fill(rgb, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
        cv::cvtColor(rgb, image, cv::COLOR_RGB2RGBA);
    } else {
        image = cv::Mat(15000, 20000, CV_8UC4, cv::Scalar(236, 236, 240, 255));
        cv::rectangle(image, cv::Rect(6000, 4000, 8000, 7000), cv::Scalar(220, 120, 30, 255), cv::FILLED);
        cv::circle(image, {10000, 6000}, 1200, cv::Scalar(30, 80, 210, 255), cv::FILLED);
    }
    std::ofstream("/proc/self/clear_refs") << "5";
    const double before = peak_mib();
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(extraction::segment_photo(image, {.mode = mode}));
        } catch (const UserError&) {
        }
    }
    state.counters["extra_MiB"] = peak_mib() - before;
}
BENCHMARK_CAPTURE(largest_photo, plain_simple, false, "simple")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(largest_photo, plain_smart, false, "photo")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(largest_photo, noise_simple, true, "simple")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(largest_photo, noise_smart, true, "photo")->Unit(benchmark::kMillisecond)->Iterations(1);

// The fixture photos, whole (as the dialog runs when no frame is drawn) and with the middle half framed.
void fixture_photo(benchmark::State& state, const std::filesystem::path& file, const char* mode, bool framed)
{
    cv::setNumThreads(-1);
    const cv::Mat image = model::read_image(file).first;
    extraction::model_session();
    std::optional<extraction::PhotoRect> frame;
    if (framed)
        frame = extraction::PhotoRect{image.cols / 4.0, image.rows / 4.0, image.cols * 0.75, image.rows * 0.75};
    // Untimed first: the first separation in a process also pays for its heap and OpenCV's threads.
    extraction::segment_photo(image, {.rect = frame, .mode = mode});
    for (auto _ : state)
        benchmark::DoNotOptimize(extraction::segment_photo(image, {.rect = frame, .mode = mode}));
}

[[maybe_unused]] const bool FIXTURE_PHOTOS = [] {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(bench::fixtures_folder() / "photos"))
        if (entry.path().extension() == ".jpg")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const std::filesystem::path& file : files)
        for (const bool framed : {false, true})
            for (const char* mode : {"simple", "photo"}) {
                const std::string name = "photo/" + file.stem().string() + "/" + (framed ? "framed/" : "whole/") +
                                         (std::string(mode) == "simple" ? "simple" : "smart");
                benchmark::RegisterBenchmark(name.c_str(), fixture_photo, file, mode, framed)
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(1);
            }
    return true;
}();

}  // namespace
