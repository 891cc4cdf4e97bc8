// From pressing "生成六视图及立体图" in the model dialog to the seven fine views in the project's list, per fixture
// model, through the main window as the user drives it (the fine model is read by the runtime program).
#include "bench/bench_fixtures.h"
#include "bench/gui_bench_main.h"
#include "app/model/project.h"
#include "app/three_d/model_dialog.h"
#include "app/three_d/model_loading.h"
#include "app/window/main_window.h"
#include "platform/paths.h"
#include "tests/support/gui_support.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace korvex;

// The limit for each of the two waits of a round, five minutes in milliseconds.
constexpr int LIMIT_MS = 300000;

void accept_to_seven_views(benchmark::State& state, const char* name)
{
    // A fresh folder for each call keeps models cached by earlier runs out of the measurement. The
    // variable is set before the first read_model.
    const fs::path root = platform::make_temp_folder("korvex-bench-dialog-");
    ::setenv("QUORVANE_MODEL_CACHE_DIR", (root / "cache").c_str(), 1);
    three_d::set_worker_executable(platform::program_path().parent_path() / "KorvexRuntime");
    const fs::path model = bench::fixtures_folder() / "models" / name;
    // The coarse mesh the dialog opens with is read once, ahead of the rounds, and is not part of
    // the measured time.
    const three_d::ModelMesh mesh = three_d::read_model(model, "fast");
    window::MainWindow window;
    window.show();
    for (auto _ : state) {
        QElapsedTimer clock;
        // Registered before edit_model opens the dialog, because the handler has to act while the
        // dialog is up. It captures the clock by reference, which lives until the end of the
        // round.
        testing::on_next_modal<three_d::ModelDialog>([&](three_d::ModelDialog* d) {
            // Waits until the preview shows the current revision, so that its rendering does not
            // fall into the measured time.
            testing::wait_until([d] { return d->valid && d->shown_revision == d->revision; }, LIMIT_MS);
            d->ack->setChecked(true);
            // Started just before the click: opening the dialog and ticking the box stay out of
            // the result.
            clock.start();
            QTest::mouseClick(d->generate_button, Qt::LeftButton);
        });
        // Views pile up in the same project over the rounds, so each round waits for seven more
        // than it found: from 7 views it waits for 14.
        const std::size_t before = window.project->views.size();
        window.edit_model(mesh, QString::fromStdString(model.string()));
        testing::wait_until([&] { return !window.busy() && window.project->views.size() == before + 7; }, LIMIT_MS);
        // Manual time is given in seconds: 2,500,000,000 ns become 2.5.
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    state.counters["triangles_fast"] = mesh.triangle_count();
    fs::remove_all(window.project->work);
    fs::remove_all(root);
}
BENCHMARK_CAPTURE(accept_to_seven_views, screw, "screw.step")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(accept_to_seven_views, linkrods, "linkrods.step")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(accept_to_seven_views, bearing, "bearing.iges")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(accept_to_seven_views, hammer, "hammer.iges")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
