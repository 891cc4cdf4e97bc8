// PDF pages: the import rendering against `mutool draw` on the same page at the same resolution, a region
// rendering, and the content scan of a dense drawing page.
#include "app/sources/pdf_document.h"
#include "app/sources/page_worker.h"
#include "app/sources/pdf_restore.h"
#include "bench/bench_fixtures.h"
#include "platform/paths.h"
#include "platform/worker_task.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <unistd.h>
#include <optional>
#include <regex>
#include <string>
#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;
using namespace korvex::sources;

// The densest of the real CAD sheets.
const fs::path SHEET = korvex::bench::fixtures_folder() / "pdf" / "A4_1_draw.pdf";

double import_scale(const PdfPage& page)
{
    return std::min(6000.0 / std::max(page.bounds().width(), page.bounds().height()), 4.2);
}

void PageAtImportScale(benchmark::State& state)
{
    for (auto _ : state) {
        const PdfDocument doc(SHEET);
        const PdfPage page = doc.page(0);
        benchmark::DoNotOptimize(page.render(import_scale(page)).rgba.data);
    }
}
BENCHMARK(PageAtImportScale)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// mutool's own timing of the same page at the same resolution, rendered without output; its whole process's
// CPU time (start-up included) as the counter child_cpu_ms, for a machine too busy for fair wall times.
void MutoolDrawSamePage(benchmark::State& state)
{
    double scale = 0;
    {
        const PdfDocument doc(SHEET);
        scale = import_scale(doc.page(0));
    }
    const std::string command = "mutool draw -q -s t -A 8 -c rgb -r " + std::to_string(scale * 72) + " '" +
                                SHEET.string() + "' 1 2>&1";
    const std::regex page_time("page [^\\n]* (\\d+)ms");
    double child_cpu_ms = 0;
    for (auto _ : state) {
        rusage before{};
        getrusage(RUSAGE_CHILDREN, &before);
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            state.SkipWithError("mutool is not installed");
            return;
        }
        std::string out;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            out += buffer;
        pclose(pipe);
        rusage after{};
        getrusage(RUSAGE_CHILDREN, &after);
        auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
        child_cpu_ms += ms(after.ru_utime) + ms(after.ru_stime) - ms(before.ru_utime) - ms(before.ru_stime);
        std::smatch m;
        if (!std::regex_search(out, m, page_time)) {
            state.SkipWithError(("no timing from mutool: " + out).c_str());
            return;
        }
        state.SetIterationTime(std::stod(m[1]) / 1000.0);
    }
    state.counters["child_cpu_ms"] = benchmark::Counter(child_cpu_ms / double(state.iterations()));
}
BENCHMARK(MutoolDrawSamePage)->UseManualTime()->Unit(benchmark::kMillisecond);

// A quarter of the page, rendered again at the region scale.
void RegionRender(benchmark::State& state)
{
    const PdfDocument doc(SHEET);
    const PdfPage page = doc.page(0);
    const PdfRect& b = page.bounds();
    const PdfRect clip{b.x0 + b.width() / 4, b.y0 + b.height() / 4, b.x0 + b.width() * 3 / 4, b.y0 + b.height() * 3 / 4};
    const double scale = std::min(5000.0 / std::max(clip.width(), clip.height()), 8.4);
    for (auto _ : state)
        benchmark::DoNotOptimize(page.render(scale, clip).rgba.data);
}
BENCHMARK(RegionRender)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// What recovery asks of a dense page before deciding: the content scan and the painting log.
void ContentScan(benchmark::State& state)
{
    const PdfDocument doc(SHEET);
    const PdfPage page = doc.page(0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(occurrence_flags(page).size());
        benchmark::DoNotOptimize(page.content().painted.size());
    }
}
BENCHMARK(ContentScan)->Unit(benchmark::kMillisecond);

// What an import does with each fixture sheet: the file opened, each page rendered at the import scale and its
// content logged. Second argument 0: in this process, as before page workers; 1: in the page worker, as the program
// does, through a pool like the program's, a worker already running (one import ran before the timing: a session
// starts its worker once, see WorkerProgramStart). Wall time per import, and the CPU time of this process and of the worker (cpu_ms, of which
// worker_cpu_ms), which a busy machine does not stretch; the fixture sheets are one page each.
const fs::path FIXTURE_SHEETS[] = {SHEET, korvex::bench::fixtures_folder() / "pdf" / "a3.pdf",
                                   korvex::bench::fixtures_folder() / "pdf" / "hammer-sheet.pdf",
                                   korvex::bench::fixtures_folder() / "pdf" / "linkrods-sheet.pdf"};

fs::path worker_program() { return korvex::platform::program_path().parent_path() / "pdf_page_worker"; }

double own_cpu_ms()
{
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return use.ru_utime.tv_sec * 1000.0 + use.ru_utime.tv_usec / 1000.0 + use.ru_stime.tv_sec * 1000.0 +
           use.ru_stime.tv_usec / 1000.0;
}

// A running process's CPU time so far, all its threads (those ended too), in clock ticks of 10 ms: averaged over the
// iterations.
double process_cpu_ms(int pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));  // the name may hold spaces
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14)
            ticks += std::stod(field);
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

void import_pages(const PdfDocument& doc)
{
    for (int index = 0; index < doc.page_count(); ++index) {
        const PdfPage page = doc.page(index);
        benchmark::DoNotOptimize(page.render(import_scale(page)).rgba.data);
        benchmark::DoNotOptimize(page.content().painted.size());
    }
}

void ImportSheet(benchmark::State& state)
{
    const fs::path fixture = FIXTURE_SHEETS[state.range(0)];
    const bool in_worker = state.range(1) != 0;
    // Third argument 0: the same file each time, as a region framed again or a restore reads the file the import
    // read (a worker keeps it a moment); 1: a copy of it made before each import, a file no worker has seen.
    const bool copied = state.range(2) != 0;
    const fs::path copy = fs::temp_directory_path() / ("korvex-bench-" + std::to_string(::getpid()) + ".pdf");
    fs::path sheet = fixture;
    std::optional<PageWorkerPool> pool;
    if (in_worker)
        pool.emplace(page_pool_settings(worker_program()));
    if (in_worker)
        import_pages(PdfDocument(sheet));
    std::map<int, double> worker_seen;  // each worker's CPU time at the last look
    double own = 0, worker = 0;
    for (auto _ : state) {
        if (copied) {
            state.PauseTiming();
            fs::remove(copy);
            fs::copy_file(fixture, copy);
            sheet = copy;
            state.ResumeTiming();
        }
        const double before = own_cpu_ms();
        {
            const PdfDocument doc(sheet);
            import_pages(doc);
            // The worker's part, the emptying at the document's close included (counted at the next look).
            if (const std::optional<int> pid = worker_of(doc) ? worker_of(doc)->child_pid() : std::nullopt) {
                const double now = process_cpu_ms(*pid);
                worker += now - (worker_seen.count(*pid) ? worker_seen[*pid] : now);
                worker_seen[*pid] = now;
            }
        }
        own += own_cpu_ms() - before;
    }
    state.counters["cpu_ms"] = benchmark::Counter((own + worker) / double(state.iterations()));
    state.counters["worker_cpu_ms"] = benchmark::Counter(worker / double(state.iterations()));
    fs::remove(copy);
    state.SetLabel(fixture.filename().string() + (in_worker ? " worker" : " here") + (copied ? ", a new copy" : ""));
}
BENCHMARK(ImportSheet)->ArgsProduct({{0, 1, 2, 3}, {0, 1}, {0, 1}})->UseRealTime()->Unit(benchmark::kMillisecond);

// What a session pays once for its page worker: the program started until it is ready for work (here it ends at
// once, finding no parent), its CPU time as child_cpu_ms.
void WorkerProgramStart(benchmark::State& state)
{
    const std::string command = "'" + worker_program().string() + "' pdf-worker /tmp 3</dev/null";
    double child_cpu_ms = 0;
    for (auto _ : state) {
        rusage before{};
        getrusage(RUSAGE_CHILDREN, &before);
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("the worker program did not run");
            return;
        }
        rusage after{};
        getrusage(RUSAGE_CHILDREN, &after);
        auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
        child_cpu_ms += ms(after.ru_utime) + ms(after.ru_stime) - ms(before.ru_utime) - ms(before.ru_stime);
    }
    state.counters["child_cpu_ms"] = benchmark::Counter(child_cpu_ms / double(state.iterations()));
}
BENCHMARK(WorkerProgramStart)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
