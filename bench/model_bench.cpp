// Model reading and tessellation of the fixture models, the cache-hit path of a model load, the seven fine views
// (end to end and from a mesh already read) and the model dialog's preview renders.
#include "bench/bench_fixtures.h"
#include "app/model/ids.h"
#include "app/model/project.h"
#include "app/three_d/model_cache.h"
#include "app/three_d/model_loading.h"
#include "app/three_d/model_appearance.h"
#include "app/three_d/standard_views.h"
#include "app/three_d/step_reader.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace korvex;

fs::path fixture(const char* name)
{
    return bench::fixtures_folder() / "models" / name;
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

// read_model missing the cache: the worker process started, the read, the mesh files written, read back and stored.
void worker_read(benchmark::State& state, const char* name)
{
    const fs::path root = platform::make_temp_folder("korvex-bench-cache-");
    ::setenv("QUORVANE_MODEL_CACHE_DIR", root.c_str(), 1);
    three_d::set_worker_executable(platform::program_path().parent_path() / "KorvexRuntime");
    for (auto _ : state) {
        state.PauseTiming();
        for (const fs::directory_entry& entry : fs::directory_iterator(root))
            fs::remove_all(entry.path());
        state.ResumeTiming();
        benchmark::DoNotOptimize(three_d::read_model(fixture(name), "fine"));
    }
    fs::remove_all(root);
}
BENCHMARK_CAPTURE(worker_read, linkrods_fine, "linkrods.step")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(worker_read, screw_fine, "screw.step")->Unit(benchmark::kMillisecond)->UseRealTime();

// The worker process alone, started as read_model starts it, on a fresh task folder: the time to its exit after
// a fine read (the benchmark's time) and to its first progress line (first_line_ms), which is about the load of
// the runtime and its libraries.
void worker_start(benchmark::State& state, const char* name)
{
    using Clock = std::chrono::steady_clock;
    three_d::set_worker_executable(platform::program_path().parent_path() / "KorvexRuntime");
    const int log_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    double first_line = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path task = platform::make_temp_folder("korvex-bench-task-");
        const model::Json request{{"path", fixture(name).string()}, {"tolerance", 0.08}};
        platform::write_file_atomic(task / "request.json", model::json_dumps(request));
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        platform::ChildProcess child(three_d::worker_command(task), log_fd);
        const auto no_line = [&] {
            std::error_code error;
            const std::uintmax_t size = fs::file_size(task / "progress.jsonl", error);
            return error || size == 0;
        };
        while (no_line() && child.running())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        first_line += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        child.wait_for(60.0);
        state.PauseTiming();
        if (child.exit_status() != 0)
            state.SkipWithError("the worker failed");
        fs::remove_all(task);
        state.ResumeTiming();
    }
    ::close(log_fd);
    state.counters["first_line_ms"] = benchmark::Counter(first_line, benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(worker_start, screw_fine, "screw.step")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void one_fine_view(benchmark::State& state)
{
    const three_d::ModelMesh mesh = three_d::read_step(fixture("linkrods.step"), 0.08);
    for (auto _ : state)
        benchmark::DoNotOptimize(three_d::render_model(mesh, cv::Vec3d(0, -1, 0), cv::Vec3d(0, 0, 1), std::nullopt,
                                                       cv::Size(1731, 2200), 2));
}
BENCHMARK(one_fine_view)->Unit(benchmark::kMillisecond);

// A model file to its seven fine views: read and tessellate at the fine tolerance, render, write the PNGs.
// With KORVEX_VIEWS_OUT set, the images of the last run are copied there as <model>_<n>.png, for comparing the
// pixels of two builds.
void seven_fine_views(benchmark::State& state, const char* name)
{
    model::Project project;
    std::vector<model::View> views;
    for (auto _ : state) {
        const three_d::ModelMesh mesh = three_d::read_step(fixture(name), 0.08);
        views = three_d::import_step(project, fixture(name), cv::Vec3d(0, -1, 0), cv::Vec3d(0, 0, 1), mesh);
        state.counters["triangles"] = mesh.triangle_count();
    }
    if (const char* out = std::getenv("KORVEX_VIEWS_OUT")) {
        const std::string stem = fs::path(name).stem().string();
        for (std::size_t i = 0; i < views.size(); ++i)
            fs::copy_file(views[i].image, fs::path(out) / (stem + "_" + std::to_string(i) + ".png"),
                          fs::copy_options::overwrite_existing);
    }
    fs::remove_all(project.work);
}
BENCHMARK_CAPTURE(seven_fine_views, screw, "screw.step")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(seven_fine_views, linkrods, "linkrods.step")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(seven_fine_views, bearing, "bearing.iges")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(seven_fine_views, hammer, "hammer.iges")->Unit(benchmark::kMillisecond)->Iterations(1);

// The views alone, from a mesh already read: render, reduce and write the seven PNGs.
void seven_views_from_mesh(benchmark::State& state, const char* name)
{
    const three_d::ModelMesh mesh = three_d::read_step(fixture(name), 0.08);
    model::Project project;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            three_d::import_step(project, fixture(name), cv::Vec3d(0, -1, 0), cv::Vec3d(0, 0, 1), mesh));
    fs::remove_all(project.work);
}
BENCHMARK_CAPTURE(seven_views_from_mesh, screw, "screw.step")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(seven_views_from_mesh, linkrods, "linkrods.step")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The model dialog's shaded preview while dragging (small) and at rest (large), of a mesh of 200k triangles.
void preview_render(benchmark::State& state, int width, int height)
{
    static const three_d::ModelMesh mesh = three_d::read_step(fixture("bearing.iges"), 0.08);
    const cv::Vec3d front = three_d::unit(cv::Vec3d(0.3, -1, 0.4));
    for (auto _ : state)
        benchmark::DoNotOptimize(three_d::render_model(mesh, front, cv::Vec3d(0, 0, 1), std::nullopt,
                                                       cv::Size(width, height), 1));
    state.counters["triangles"] = mesh.triangle_count();
}
BENCHMARK_CAPTURE(preview_render, drag_360x260, 360, 260)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(preview_render, rest_1000x700, 1000, 700)->Unit(benchmark::kMillisecond);

}  // namespace
