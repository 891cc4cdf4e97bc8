// Reading and writing records: a large project record by the strict reader against the bare parse, install
// manifests of 1,000 to 1,000,000 files (read and written in time linear in their size) and one long text.
#include "app/model/strict_json.h"
#include "tests/support/one_hash_keys.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>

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

namespace {

// An install manifest of `files` entries: one object member per file, the shape whose reading was quadratic.
const std::string& manifest(std::size_t files)
{
    static std::map<std::size_t, std::string> made;
    std::string& text = made[files];
    if (text.empty()) {
        text = R"({"product": "korvex", "version": "1.0", "schema": 1, "files": {)";
        for (std::size_t i = 0; i < files; ++i) {
            if (i > 0)
                text += ", ";
            text += R"("lib/part-)" + std::to_string(i) + R"(.so": {"size": )" + std::to_string(1000 + i) +
                    R"(, "sha256": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"})";
        }
        text += "}}";
    }
    return text;
}

void manifest_loads(benchmark::State& state)
{
    const std::string& text = manifest(std::size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(korvex::model::json_loads(text));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(manifest_loads)->RangeMultiplier(10)->Range(1000, 1'000'000)->Unit(benchmark::kMillisecond)->Complexity();

void manifest_dumps(benchmark::State& state)
{
    const Json record = korvex::model::json_loads(manifest(std::size_t(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(korvex::model::json_dumps(record, 2));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(manifest_dumps)->RangeMultiplier(10)->Range(1000, 1'000'000)->Unit(benchmark::kMillisecond)->Complexity();

// An object of 100,000 keys that the standard string hash maps to one value (2 MB): read in time linear in its
// size, as the manifest of the same count.
void one_hash_keys_loads(benchmark::State& state)
{
    static const std::string text = [] {
        std::string out = "{";
        for (const std::string& key : korvex::testing::keys_of_one_hash(100'000))
            out += korvex::model::json_dumps(Json(key)) + ": 1, ";
        out.resize(out.size() - 2);
        return out + "}";
    }();
    for (auto _ : state)
        benchmark::DoNotOptimize(korvex::model::json_loads(text));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(one_hash_keys_loads)->Unit(benchmark::kMillisecond);

// A project record whose title is one long text of `mebibytes`: read, then written back.
void long_text_round_trip(benchmark::State& state)
{
    const std::string text =
        korvex::model::json_dumps(Json{{"version", 1}, {"title", std::string(std::size_t(state.range(0)) << 20, 'x')}});
    for (auto _ : state)
        benchmark::DoNotOptimize(korvex::model::json_dumps(korvex::model::json_loads(text)));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(long_text_round_trip)->Arg(16)->Arg(128)->Unit(benchmark::kMillisecond);

}  // namespace
