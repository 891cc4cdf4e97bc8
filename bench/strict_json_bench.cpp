// Reading a large project record: the strict reader (nesting check, then the parse) against the bare parse.
#include "app/model/strict_json.h"

#include <benchmark/benchmark.h>

namespace {

using korvex::model::Json;

// About 4 MB: 2,000 views, each with a crop, edit steps and text in its meta.
const std::string& large_record()
{
    static const std::string text = [] {
        Json views = Json::array();
        for (int i = 0; i < 2000; ++i) {
            Json steps = Json::array();
            for (int s = 0; s < 8; ++s)
                steps.push_back({{"image", "assets/" + std::to_string(i * 8 + s) + ".png"}, {"rotation", 1.5 * s},
                                 {"details", {{"box", {10, 20, 300.5, 400.25}}}}});
            views.push_back({{"image", "assets/" + std::to_string(i) + ".png"}, {"crop", {0, 0, 1200.5, 900}},
                             {"angle", -12.75}, {"name", "主视图 \"" + std::to_string(i) + "\""},
                             {"meta", {{"edit_steps", steps}, {"warnings", {"请核对方向、比例和内容。"}}}}});
        }
        return korvex::model::json_dumps(Json{{"version", 1}, {"views", views}});
    }();
    return text;
}

void strict_loads(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(korvex::model::json_loads(large_record()));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(large_record().size()));
}
BENCHMARK(strict_loads)->Unit(benchmark::kMillisecond);

void bare_parse(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Json::parse(large_record()));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(large_record().size()));
}
BENCHMARK(bare_parse)->Unit(benchmark::kMillisecond);

}  // namespace
