// The manual correction's two background passes on fixture photos: loading five 1800 x 1200 views for the canvas
// (processed pixels, content boxes, output layout, bounded thumbnails), and preparing a correction in which one of
// them is stretched and turned (one working pair, content box, transform and two PNG writes).
#include "app/model/image_codec.h"
#include "app/model/project.h"
#include "app/scale/manual_scale.h"

#include "bench/bench_fixtures.h"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

using korvex::model::View;

struct Group {
    korvex::model::Project project;
    Group()
    {
        const char* files[] = {"Landscape_1.jpg", "Landscape_3.jpg", "Portrait_5.jpg", "Landscape_6.jpg",
                               "Landscape_8.jpg"};
        const char* names[] = {"主视图", "左视图", "俯视图", "右视图", "后视图"};
        for (int i = 0; i < 5; ++i) {
            const cv::Mat im = korvex::model::read_rgba(korvex::bench::fixtures_folder() / "photos" / files[i]);
            project.views.push_back(View{.image = project.png(im), .name = names[i], .group = "A"});
        }
    }
    ~Group() { std::filesystem::remove_all(project.work); }
};

void load_canvas(benchmark::State& state)
{
    Group group;
    for (auto _ : state)
        benchmark::DoNotOptimize(korvex::scale::load_canvas_views(group.project, group.project.views,
                                                                  group.project.settings));
}
BENCHMARK(load_canvas)->Unit(benchmark::kMillisecond);

void prepare_one_stretched(benchmark::State& state)
{
    Group group;
    korvex::scale::StateList states;
    for (const View& view : group.project.views)
        states.emplace_back(view.uid, korvex::model::ManualViewState{.base_factor = 0.5, .name = view.name});
    states[1].second.sx = 1.1;
    states[1].second.angle = 3;
    // Each round writes two new PNGs into the work folder; the folder goes with the group.
    for (auto _ : state)
        benchmark::DoNotOptimize(korvex::scale::prepare_corrections(group.project, states));
}
BENCHMARK(prepare_one_stretched)->Unit(benchmark::kMillisecond);

}  // namespace
