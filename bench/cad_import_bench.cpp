// A fixture drawing from the chosen file to its view: inspection (the "检查CAD内容" job), then rendering the
// layout and importing its page (the "读取CAD矢量" job), and a line-width change of that view.
#include "app/model/project.h"
#include "app/sources/cad_lines.h"
#include "app/sources/readers.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

namespace sources = korvex::sources;

void ensure_app()
{
    // The instance is static, so later calls find it and return at once.
    static std::unique_ptr<QGuiApplication> app;
    if (!app) {
        // The final 0 keeps a platform already set in the environment. The variable has to be in
        // place before the constructor runs, because Qt reads it there.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // QGuiApplication keeps a reference to argc and the argv pointer, so all three are static
        // to outlive this call.
        static int argc = 1;
        static char name[] = "cad_import_bench";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
}

std::string fixture(const char* name)
{
    // The environment variable, when set, replaces the compiled-in folder; either one must contain
    // a dxf subfolder.
    const char* folder = std::getenv("KORVEX_FIXTURES");
    return std::string(folder ? folder : KORVEX_FIXTURES) + "/dxf/" + name;
}

const char* const DRAWINGS[] = {"A4V.dxf", "a3.dxf", "hammer-sheet.dxf"};

void BM_InspectAndImport(benchmark::State& state)
{
    ensure_app();
    const std::string path = fixture(DRAWINGS[state.range(0)]);
    korvex::model::Project project;
    for (auto _ : state) {
        const sources::CadInfo inspected = sources::cad_info(project, path);
        // The import takes what the inspection prepared, so each iteration has to run both, in
        // this order.
        benchmark::DoNotOptimize(sources::import_cad(project, inspected.prepared));
    }
    state.SetLabel(DRAWINGS[state.range(0)]);
}
// The range indexes DRAWINGS, so its upper bound 2 must follow the array's length.
BENCHMARK(BM_InspectAndImport)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_LineWidthChange(benchmark::State& state)
{
    ensure_app();
    korvex::model::Project project;
    project.views = sources::import_dxf(project, fixture("a3.dxf"));
    for (auto _ : state)
        benchmark::DoNotOptimize(sources::prepare_change(project, project.views, "thick"));
}
BENCHMARK(BM_LineWidthChange)->Unit(benchmark::kMillisecond);

}  // namespace
