// Saving and opening a project of 100 views of 2000 × 2000 PNGs, beside `zip -r` and `unzip` of the same
// files in the same run (they set the pace: aim at no more than 1.5 times their time).
#include "app/model/project.h"
#include "platform/paths.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using korvex::model::Project;
using korvex::model::View;

constexpr int VIEWS = 100;
constexpr int SIDE_PX = 2000;

// A scanned drawing: paper with grain, lines and a shaded part, so the PNG is of a realistic size.
cv::Mat drawing(int seed)
{
    cv::RNG rng(seed);
    cv::Mat bgra(SIDE_PX, SIDE_PX, CV_8UC4, cv::Scalar(250, 250, 250, 255));
    cv::Mat grain(SIDE_PX, SIDE_PX, CV_8UC4);
    rng.fill(grain, cv::RNG::UNIFORM, cv::Scalar(0, 0, 0, 0), cv::Scalar(6, 6, 6, 1));
    bgra -= grain;
    for (int i = 0; i < 200; ++i) {
        const cv::Point a(rng.uniform(0, SIDE_PX), rng.uniform(0, SIDE_PX));
        const cv::Point b(rng.uniform(0, SIDE_PX), rng.uniform(0, SIDE_PX));
        cv::line(bgra, a, b, cv::Scalar(30, 30, 30, 255), rng.uniform(1, 4), cv::LINE_AA);
    }
    cv::circle(bgra, {SIDE_PX / 2, SIDE_PX / 2}, SIDE_PX / 4, cv::Scalar(120, 140, 160, 255), cv::FILLED,
               cv::LINE_AA);
    return bgra;
}

void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

struct Fixture {
    fs::path root = korvex::platform::make_temp_folder("korvex-bench-");
    Project project;
    fs::path saved = root / "project.orv";
    fs::path zipped = root / "assets.zip";

    Fixture()
    {
        // Five distinct drawings copied to 100 files: every view has its own file, as in a real project.
        std::vector<fs::path> originals;
        for (int i = 0; i < 5; ++i) {
            originals.push_back(root / ("drawing" + std::to_string(i) + ".png"));
            cv::imwrite(originals.back().string(), drawing(i));
        }
        for (int i = 0; i < VIEWS; ++i) {
            const fs::path image = project.work / ("view" + std::to_string(i) + ".png");
            fs::copy_file(originals[std::size_t(i) % originals.size()], image);
            project.views.push_back(View{.image = image.string(), .source = "/scans/" + std::to_string(i) + ".png"});
        }
        project.save(saved);
        // Ordinary tools must read what we write: the packed members are deflate streams of stored blocks.
        run("unzip -tqq '" + saved.string() + "'");
    }
    ~Fixture()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
        fs::remove_all(project.work, ignored);
    }
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

void BM_Save(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        f.project.save(f.root / "again.orv");
    state.counters["MB"] = double(fs::file_size(f.root / "again.orv")) / 1e6;
}

void BM_ZipR(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(f.zipped);
        state.ResumeTiming();
        run("cd '" + f.project.work.string() + "' && zip -q -r '" + f.zipped.string() + "' .");
    }
    state.counters["MB"] = double(fs::file_size(f.zipped)) / 1e6;
}

void BM_Load(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        const Project loaded = Project::load(f.saved);
        state.PauseTiming();
        fs::remove_all(loaded.work);
        state.ResumeTiming();
    }
}

void BM_Unzip(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!fs::exists(f.zipped))
        run("cd '" + f.project.work.string() + "' && zip -q -r '" + f.zipped.string() + "' .");
    const fs::path out = f.root / "unzipped";
    for (auto _ : state) {
        run("unzip -q -o '" + f.zipped.string() + "' -d '" + out.string() + "'");
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ZipR)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Unzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
