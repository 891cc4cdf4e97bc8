// The seven thumbnails of the six-view strip for fixture models: one request through the panel's worker, whose
// views are rendered side by side, against the same seven renders one after another.
#include "app/three_d/model_appearance.h"
#include "app/three_d/navigation.h"
#include "app/three_d/six_view_panel.h"
#include "app/three_d/step_reader.h"

#include <QCoreApplication>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

namespace {

namespace fs = std::filesystem;
using namespace korvex;

const char* const MODELS[] = {"linkrods.step", "hammer.iges"};

// Each mesh is read once and kept in a static map, so both benchmarks share it and the reading
// stays outside their timed loops. The index must be a valid position in MODELS; it is not checked
// here.
std::shared_ptr<const three_d::ModelMesh> model(int index)
{
    static std::map<int, std::shared_ptr<const three_d::ModelMesh>> read;
    auto& mesh = read[index];
    if (!mesh) {
        // An unset or empty variable falls back to the compiled-in folder.
        const char* root = std::getenv("KORVEX_FIXTURES");
        const fs::path path = fs::path(root && *root ? root : KORVEX_FIXTURES) / "models" / MODELS[index];
        mesh = std::make_shared<const three_d::ModelMesh>(three_d::read_step(path, 0.35));
    }
    return mesh;
}

three_d::RenderedImage render(const three_d::ModelMesh& mesh, const cv::Vec3d& front, const cv::Vec3d& up,
                              cv::Size max_size)
{
    return three_d::render_model(mesh, front, up, std::nullopt, max_size);
}

void BM_SevenThumbnailsThroughThePanel(benchmark::State& state)
{
    const auto mesh = model(int(state.range(0)));
    state.SetLabel(MODELS[state.range(0)]);
    three_d::SixViewPanel panel;
    bool idle = false;
    // The handler sets the local flag by reference. Clearing the flag before each request keeps
    // the previous round's signal from ending this wait early.
    QObject::connect(&panel, &three_d::SixViewPanel::idle, [&] { idle = true; });
    for (auto _ : state) {
        idle = false;
        panel.request(render, mesh, three_d::DEFAULT_FRONT, three_d::DEFAULT_UP);
        panel.start();  // without the coalescing pause
        while (!idle) {
            // The wait holds this thread, so events posted to it are delivered only by this call.
            // The 200 µs sleep keeps the wait from spinning, at the cost of a little added time
            // per round.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::usleep(200);
        }
    }
}
// Real time is reported because the panel renders in its worker, which this thread's CPU time
// would miss.
BENCHMARK(BM_SevenThumbnailsThroughThePanel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SevenThumbnailsOneAfterAnother(benchmark::State& state)
{
    const auto mesh = model(int(state.range(0)));
    state.SetLabel(MODELS[state.range(0)]);
    const three_d::OutputCameras cameras = three_d::output_views(three_d::DEFAULT_FRONT, three_d::DEFAULT_UP);
    for (auto _ : state)
        for (const three_d::Camera& camera : cameras)
            benchmark::DoNotOptimize(render(*mesh, camera.first, camera.second, three_d::THUMBNAIL_SIZE));
}
BENCHMARK(BM_SevenThumbnailsOneAfterAnother)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

#include "bench/gui_bench_main.h"
