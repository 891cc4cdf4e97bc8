// Import of the five fixture photos into a project, one after another as the import job does, and the PNG
// encoding of one work-folder image on its own.
#include "bench/bench_fixtures.h"
#include "app/model/image_codec.h"
#include "app/model/photo_import.h"
#include "app/model/project.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace korvex;

constexpr const char* PHOTOS[] = {"Landscape_1.jpg", "Landscape_3.jpg", "Landscape_6.jpg", "Landscape_8.jpg",
                                  "Portrait_5.jpg"};

fs::path photo(const char* name)
{
    return bench::fixtures_folder() / "photos" / name;
}

void import_five_photos(benchmark::State& state)
{
    for (auto _ : state) {
        model::Project project;
        for (const char* name : PHOTOS)
            benchmark::DoNotOptimize(model::import_photo(project, photo(name)));
        fs::remove_all(project.work);
    }
}
BENCHMARK(import_five_photos)->Unit(benchmark::kMillisecond);

void encode_photo_png(benchmark::State& state)
{
    const cv::Mat image = model::read_rgba(photo("Landscape_1.jpg"));
    std::size_t bytes = 0;
    for (auto _ : state)
        bytes = model::encode_png(image).size();
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(encode_photo_png)->Unit(benchmark::kMillisecond);

}  // namespace
