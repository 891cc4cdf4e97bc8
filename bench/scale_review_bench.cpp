// The scale review's hot paths: a round signature hashes every file of the group on each check, and every frame
// of a grid transition recomputes all card looks and the dialog's deviations.
#include "app/model/project.h"
#include "app/model/scale_records.h"
#include "app/scale/scale_dialog_state.h"
#include "app/scale/scale_repair_flow.h"
#include "app/scale/scale_workbench.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <filesystem>

namespace {

using namespace korvex;

const char* const NAMES[] = {"主视图", "后视图", "左视图", "右视图", "俯视图", "仰视图", "立体图"};

// Seven 2400 x 1800 views with noise, so the PNG files are of a photograph's size.
struct Group {
    model::Project project;
    std::vector<model::View> views;
    Group()
    {
        for (int i = 0; i < 7; ++i) {
            cv::Mat image(1800, 2400, CV_8UC4);
            cv::randu(image, 0, 255);
            views.push_back(model::View{.image = project.png(image), .source = "s", .name = NAMES[i],
                                        .uid = "v" + std::to_string(i)});
        }
    }
    ~Group() { std::filesystem::remove_all(project.work); }
};

void BM_StateSignature(benchmark::State& state)
{
    static Group group;
    std::uintmax_t bytes = 0;
    for (const model::View& view : group.views)
        bytes += std::filesystem::file_size(view.image);
    for (auto _ : state)
        benchmark::DoNotOptimize(scale::state_signature(group.views));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}
BENCHMARK(BM_StateSignature)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CardLooks(benchmark::State& state)
{
    std::vector<model::View> views;
    for (int i = 0; i < 7; ++i)
        views.push_back(model::View{.image = "x", .name = NAMES[i], .uid = "v" + std::to_string(i)});
    std::vector<scale::CardFacts> cards;
    for (std::size_t i = 0; i < views.size(); ++i)
        cards.push_back({.view = &views[i], .loaded = true, .source_size = {400.0 + double(i), 300.0 - double(i)},
                         .factor = 1.0 + 0.01 * double(i)});
    for (auto _ : state)
        benchmark::DoNotOptimize(scale::card_looks(cards, std::string("v0"), {}, "overview"));
}
BENCHMARK(BM_CardLooks)->Unit(benchmark::kMicrosecond);

// One frame's deviation refresh without the widgets: the diagnosis with its fit, the focused comparisons and the
// texts of every cell and of the note.
void BM_FrameDeviations(benchmark::State& state)
{
    std::vector<model::View> views;
    model::Sizes sizes;
    model::Factors factors;
    for (int i = 0; i < 7; ++i) {
        views.push_back(model::View{.image = "x", .name = NAMES[i], .uid = "v" + std::to_string(i)});
        sizes[views.back().uid] = {400.0 + 3 * i, 300.0 - 2 * i};
        factors.set(views.back().uid, 1.0 + 0.01 * i);
    }
    const model::ViewList list = model::view_list(views);
    for (auto _ : state) {
        const model::ScaleDiagnosis diagnosis = model::diagnose(list, sizes, factors, std::string("v0"));
        const auto records = model::reference_deviations(list, sizes, factors, std::string("v0"), {}, 1);
        for (const model::View& view : views)
            benchmark::DoNotOptimize(scale::deviation_cell(view, true, records.find(view.uid), std::nullopt));
        benchmark::DoNotOptimize(scale::diagnosis_text(diagnosis, 0));
    }
}
BENCHMARK(BM_FrameDeviations)->Unit(benchmark::kMicrosecond);

}  // namespace
