// One preview request of the scale dialog on a project with a full undo history: the dialog's private copy of the
// project, made on the GUI thread before each background round.
#include "app/model/project.h"
#include "app/scale/scale_dialog.h"

#include "bench/bench_app.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <filesystem>
#include <string>

namespace {

using namespace korvex;

// Forty views with edit steps and review records in their meta, and every undo step taken.
struct Busy {
    model::Project project;
    Busy()
    {
        const std::string image = project.png(cv::Mat(40, 60, CV_8UC4, cv::Scalar(90, 90, 90, 255)));
        for (int i = 0; i < 40; ++i) {
            model::View view{.image = image, .source = "bench.png", .group = "产品1", .uid = "v" + std::to_string(i)};
            model::Json steps = model::Json::array();
            for (int s = 0; s < 12; ++s)
                steps.push_back({{"name", "画笔去除"}, {"image", image}, {"restore", image}, {"box", {s, s, 40, 30}}});
            view.meta["edit_steps"] = steps;
            view.meta["scale_review"] = {{"factor", 1.0 + i / 100.0}, {"basis", "参照视图"}, {"axes", {1, 2, 3}}};
            view.warnings = {"比例待核对", "方向待核对"};
            project.views.push_back(view);
        }
        for (std::size_t step = 0; step < model::UNDO_LIMIT; ++step) {
            project.checkpoint();
            project.views[step % project.views.size()].angle += 1;
        }
    }
    ~Busy() { std::filesystem::remove_all(project.work); }
};

void scale_dialog_preview_copy_30_undo_steps(benchmark::State& state)
{
    bench::app();
    Busy busy;
    scale::ScaleDialog dialog(std::vector<model::View>(busy.project.views.begin(), busy.project.views.begin() + 7),
                              nullptr, &busy.project);
    for (auto _ : state)
        benchmark::DoNotOptimize(dialog.draft());
    state.counters["undo_steps"] = double(busy.project.history.size());
}
BENCHMARK(scale_dialog_preview_copy_30_undo_steps)->Unit(benchmark::kMicrosecond);

}  // namespace
