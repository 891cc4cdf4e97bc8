// Model reading and tessellation of the fixture models, the cache-hit path of a model load, and the seven fine
// views of a model end to end.
#include "app/model/ids.h"
#include "app/model/project.h"
#include "app/three_d/model_cache.h"
#include "app/three_d/model_loading.h"
#include "app/three_d/model_appearance.h"
#include "app/three_d/standard_views.h"
#include "app/three_d/step_reader.h"
#include "platform/paths.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace korvex;

fs::path fixture(const char* name)
{
    return fs::path(KORVEX_FIXTURES) / "models" / name;
}

void read_and_tessellate(benchmark::State& state, const char* name, double tolerance)
{
    for (auto _ : state) {
        const three_d::ModelMesh mesh = three_d::read_step(fixture(name), tolerance);
        state.counters["triangles"] = mesh.triangle_count();
    }
}
BENCHMARK_CAPTURE(read_and_tessellate, screw_fast, "screw.step", 0.35)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_and_tessellate, screw_fine, "screw.step", 0.08)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_and_tessellate, linkrods_fast, "linkrods.step", 0.35)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_and_tessellate, linkrods_fine, "linkrods.step", 0.08)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_and_tessellate, bearing_fast, "bearing.iges", 0.35)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_and_tessellate, bearing_fine, "bearing.iges", 0.08)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_and_tessellate, hammer_fast, "hammer.iges", 0.35)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_and_tessellate, hammer_fine, "hammer.iges", 0.08)->Unit(benchmark::kMillisecond);

// read_model answered by the cache: one hash of the file, the lookup and the mesh read.
void cache_hit(benchmark::State& state, const char* name)
{
    const fs::path root = platform::make_temp_folder("korvex-bench-cache-");
    ::setenv("QUORVANE_MODEL_CACHE_DIR", root.c_str(), 1);
    three_d::set_worker_executable(platform::program_path().parent_path() / "KorvexRuntime");
    three_d::read_model(fixture(name), "fast");  // fills the cache
    for (auto _ : state)
        benchmark::DoNotOptimize(three_d::read_model(fixture(name), "fast"));
    fs::remove_all(root);
}
BENCHMARK_CAPTURE(cache_hit, linkrods, "linkrods.step")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(cache_hit, bearing, "bearing.iges")->Unit(benchmark::kMillisecond);

void one_fine_view(benchmark::State& state)
{
    const three_d::ModelMesh mesh = three_d::read_step(fixture("linkrods.step"), 0.08);
    for (auto _ : state)
        benchmark::DoNotOptimize(three_d::render_model(mesh, cv::Vec3d(0, -1, 0), cv::Vec3d(0, 0, 1), std::nullopt,
                                                       cv::Size(1731, 2200), 2));
}
BENCHMARK(one_fine_view)->Unit(benchmark::kMillisecond);

void seven_fine_views(benchmark::State& state)
{
    const three_d::ModelMesh mesh = three_d::read_step(fixture("linkrods.step"), 0.08);
    model::Project project;
    for (auto _ : state)
        benchmark::DoNotOptimize(three_d::import_step(project, fixture("linkrods.step"), cv::Vec3d(0, -1, 0),
                                                      cv::Vec3d(0, 0, 1), mesh));
    fs::remove_all(project.work);
}
BENCHMARK(seven_fine_views)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
