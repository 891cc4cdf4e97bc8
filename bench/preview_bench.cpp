// The background previews: the first thumbnail pass over 100 views, a cache hit, and the output-size caption of a
// group of 20 views (cold, and after a settings change with the pixels cached).
#include "app/model/backgrounds.h"
#include "app/model/project.h"
#include "app/three_d/main_preview.h"
#include "app/three_d/preview_cache.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <memory>
#include <vector>

namespace {

using korvex::three_d::PreviewCache;
namespace model = korvex::model;
namespace output = korvex::output;

// Ten 1600 × 1200 drawings-with-photo pictures behind 100 views (each view its own pixel state).
struct Views {
    // Every benchmark below reads this one project, so its pictures and groups set the cost of all
    // of them.
    Views()
    {
        std::vector<std::string> files;
        for (int i = 0; i < 10; ++i) {
            cv::Mat im(1200, 1600, CV_8UC4, cv::Scalar(255, 255, 255, 255));
            cv::Mat patch(700, 1000, CV_8UC4);
            // The upper bound of randu is exclusive, so bytes run from 0 to 255. Alpha is random
            // too, which leaves the patch partly transparent over whatever background is put
            // behind it.
            cv::randu(patch, cv::Scalar::all(0), cv::Scalar::all(256));
            cv::GaussianBlur(patch, patch, cv::Size(0, 0), 4.0);
            // The ROI header shares the pixels of im, and its size and type match the patch, so
            // copyTo writes into the picture itself. At i = 9 the patch spans x 290 to 1290, still
            // inside the frame drawn next.
            patch.copyTo(im(cv::Rect(200 + 10 * i, 250, 1000, 700)));
            cv::rectangle(im, {150, 200, 1300, 800}, cv::Scalar(0, 0, 0, 255), 1);
            files.push_back(project.png(im));
        }
        // Views i and i + 10 share a file. Groups hold 20 views each: 0 to 19 are 产品1, view 20
        // gives 2 + 1 = 产品3 and view 99 gives 产品6, so the number 2 is skipped.
        for (int i = 0; i < 100; ++i)
            project.views.push_back(model::View{.image = files[i % 10], .source = "bench.png",
                                                .group = i < 20 ? "产品1" : "产品" + std::to_string(2 + i / 20)});
    }
    // The body runs before the members are destroyed, so project.work is still readable here.
    ~Views() { std::filesystem::remove_all(project.work); }
    model::Project project;
};

Views& views()
{
    // Built on the first call, which each benchmark makes before its timed loop, and destroyed at
    // normal program exit.
    static Views shared;
    return shared;
}

void first_thumbnail_pass_100_views(benchmark::State& state)
{
    const model::Project& project = views().project;
    // The pointers refer to elements of project.views, so that vector must not change while order
    // is in use.
    std::vector<const model::View*> order;
    for (const model::View& view : project.views)
        order.push_back(&view);
    for (auto _ : state) {
        // A new cache in each iteration keeps every pass a first one.
        PreviewCache cache;
        int made = 0;
        korvex::three_d::thumbnail_pass(cache, order, project.settings, korvex::NEVER_CANCEL,
                                        [&made](const model::View&, const cv::Mat&) { ++made; });
        benchmark::DoNotOptimize(made);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(project.views.size()));
}

void thumbnail_cache_hit(benchmark::State& state)
{
    const model::Project& project = views().project;
    PreviewCache cache;
    const model::View& view = project.views[0];
    const std::string background = model::background_for(view, project.settings);
    // Fills the cache outside the timing, with the same view and background as the loop asks for.
    cache.thumbnail(view, background);
    for (auto _ : state)
        benchmark::DoNotOptimize(cache.thumbnail(view, background, false));
}

void image_cache_hit(benchmark::State& state)
{
    const model::Project& project = views().project;
    PreviewCache cache;
    cache.image(project.views[0]);
    for (auto _ : state)
        benchmark::DoNotOptimize(cache.peek_image(project.views[0]));
}

cv::Size caption(PreviewCache& cache, const model::Project& project, const model::View& view,
                 const model::Settings& settings)
{
    // The result is dereferenced directly, so the call must yield a size.
    return *korvex::three_d::predicted_size(cache, project, view, settings, korvex::NEVER_CANCEL);
}

void caption_group_of_20_cold(benchmark::State& state)
{
    const model::Project& project = views().project;
    for (auto _ : state) {
        PreviewCache cache;
        benchmark::DoNotOptimize(caption(cache, project, project.views[0], project.settings));
    }
}

void caption_group_of_20_after_settings_change(benchmark::State& state)
{
    const model::Project& project = views().project;
    PreviewCache cache;
    caption(cache, project, project.views[0], project.settings);
    // A copy, because the shared project must stay unchanged for the other benchmarks.
    model::Settings settings = project.settings;
    for (auto _ : state) {
        // The margin cycles through 1 to 50: 49 gives 50, then 50 gives 1, so each value differs
        // from the one before.
        settings.margin_px = settings.margin_px % 50 + 1;  // a new caption and a new size key each time
        benchmark::DoNotOptimize(caption(cache, project, project.views[0], settings));
    }
}

void caption_key_group_of_20(benchmark::State& state)
{
    const model::Project& project = views().project;
    for (auto _ : state)
        benchmark::DoNotOptimize(korvex::three_d::caption_key(project, project.views[0], project.settings));
}

}  // namespace

// The fixed count of 3 replaces the library's own choice of iterations for this slow pass.
BENCHMARK(first_thumbnail_pass_100_views)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(thumbnail_cache_hit)->Unit(benchmark::kMicrosecond);
BENCHMARK(image_cache_hit)->Unit(benchmark::kMicrosecond);
BENCHMARK(caption_group_of_20_cold)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(caption_group_of_20_after_settings_change)->Unit(benchmark::kMillisecond);
BENCHMARK(caption_key_group_of_20)->Unit(benchmark::kMicrosecond);
