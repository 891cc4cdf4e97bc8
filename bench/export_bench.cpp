// The export of 50 views of 2000 x 2000 pixels by stage: output pixels, JPEG encoding, the merged document, the
// archive at three deflate levels, and the whole export.
#include "app/model/project.h"
#include "app/model/settings.h"
#include "app/output/export_project.h"
#include "app/output/jpeg_file.h"
#include "app/output/output_render.h"
#include "app/output/word_document.h"
#include "platform/paths.h"

#include <benchmark/benchmark.h>
#include <zip.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace korvex;

constexpr int VIEWS = 50;

// Input shared by all stages. It owns the temporary folder that they write into, and `views`
// points into `project.views`, so that vector must not grow or be reassigned after construction.
struct Setup {
    model::Project project;
    std::vector<const model::View*> views;
    fs::path folder = platform::make_temp_folder("korvex-export-bench-");
    Setup()
    {
        cv::Mat image(2000, 2000, CV_8UC4, cv::Scalar(255, 255, 255, 255));
        // A colour gradient inside a white border of 100 pixels. The divisors keep each channel
        // within a byte: the largest values are 1899 / 8 = 237 and 3798 / 16 = 237.
        for (int y = 100; y < 1900; ++y)
            for (int x = 100; x < 1900; ++x)
                image.at<cv::Vec4b>(y, x) = cv::Vec4b(uchar(x / 8), uchar(y / 8), uchar((x + y) / 16), 255);
        // All the views share this one stored picture and differ only in name.
        const std::string path = project.png(image);
        for (int i = 0; i < VIEWS; ++i)
            project.views.push_back(model::View{.image = path, .source = path, .name = "视图" + std::to_string(i)});
        // Pointers are taken in a second pass, because push_back may move the views already stored
        // and leave earlier pointers dangling.
        for (const model::View& view : project.views)
            views.push_back(&view);
        project.settings.height = 2000;
        project.brief["product_name"] = "样品";
    }
    ~Setup() { fs::remove_all(folder); }
};

Setup& setup()
{
    // Made on first use and destroyed at exit, which also removes the files the benchmarks wrote.
    static Setup instance;
    return instance;
}

std::vector<cv::Mat> rendered()
{
    Setup& s = setup();
    // The layout is prepared once for all views together; each view then finds its own entry by
    // uid.
    const output::OutputLayout layout = output::prepare_output(s.project, s.views);
    std::vector<cv::Mat> images;
    for (const model::View* view : s.views)
        images.push_back(output::render_output(*view, s.project.settings, output::entry_of(layout, view->uid)));
    return images;
}

fs::path written()
{
    // Rendered and encoded on the first call only. `documents` and `archive` both call this before
    // their loops, so neither times the making of its input.
    static const fs::path files = [] {
        const fs::path folder = setup().folder / "files";
        fs::create_directory(folder);
        const std::vector<cv::Mat> images = rendered();
        for (std::size_t i = 0; i < images.size(); ++i)
            output::write_jpeg(images[i], folder / (std::to_string(i) + ".jpg"), 100, 300);
        return folder;
    }();
    return files;
}

void render(benchmark::State& state)
{
    // Builds the shared input before the loop; otherwise the first iteration would include drawing
    // and storing the picture.
    setup();
    for (auto _ : state)
        benchmark::DoNotOptimize(rendered());
}

void encode(benchmark::State& state)
{
    // All the pictures are rendered beforehand and held in memory, leaving only the encoding in
    // the loop.
    const std::vector<cv::Mat> images = rendered();
    for (auto _ : state)
        for (const cv::Mat& image : images)
            benchmark::DoNotOptimize(output::encode_jpeg(image, 100, 300));
}

void documents(benchmark::State& state)
{
    const fs::path files = written();
    std::vector<output::WordFigure> figures;
    // Directory order is unspecified, so the figures need not follow the numbers in the file
    // names.
    for (const fs::directory_entry& entry : fs::directory_iterator(files))
        figures.push_back({entry.path(), "视图", {595.276, 841.89}, {117.6, 192.9, 360, 360}});
    int round = 0;
    for (auto _ : state)
        output::write_word(setup().folder / ("brief" + std::to_string(round++) + ".docx"), setup().project.brief,
                           figures);
}

void archive(benchmark::State& state)
{
    const fs::path files = written();
    int round = 0;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        // Level and round make the name unique, as in a6-0.zip. ZIP_EXCL makes zip_open fail on an
        // existing file, so a repeated name would end the benchmark with an error.
        const fs::path path =
            setup().folder / ("a" + std::to_string(state.range(0)) + "-" + std::to_string(round++) + ".zip");
        int error = 0;
        zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
        if (zip == nullptr) {
            state.SkipWithError("cannot create the archive");
            return;
        }
        for (const fs::directory_entry& entry : fs::directory_iterator(files)) {
            // This only registers the file as a source; libzip reads it when the archive is
            // closed.
            const zip_int64_t index = zip_file_add(zip, entry.path().filename().c_str(),
                                                   zip_source_file(zip, entry.path().c_str(), 0, -1), ZIP_FL_ENC_UTF_8);
            // The level is set per entry and has to be given before the close, which applies it.
            zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_DEFLATE, zip_uint32_t(state.range(0)));
        }
        // Reading, deflating and writing happen here, so the close belongs inside the timed loop
        // and the size can be taken only after it.
        zip_close(zip);
        bytes = fs::file_size(path);
    }
    state.counters["archive_MB"] = double(bytes) / 1e6;
}

void whole_export(benchmark::State& state)
{
    Setup& s = setup();
    int round = 0;
    // Each round exports to a folder of its own, so no round meets the output of an earlier one.
    for (auto _ : state)
        output::export_project(s.project, s.folder / ("out" + std::to_string(round++)), NO_PROGRESS, NEVER_CANCEL);
}

BENCHMARK(render)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(encode)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(documents)->Unit(benchmark::kMillisecond)->Iterations(1);
// The arguments are the deflate levels passed to libzip, from fastest to smallest output. One
// iteration already packs all the pictures.
BENCHMARK(archive)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(whole_export)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
