// Page analysis stages on a dense 1600 x 1600 analysis image, one core (cv::setNumThreads(1)).
#include "app/extraction/extraction.h"
#include "app/extraction/sheet/bilevel.h"
#include "app/extraction/sheet/paper.h"
#include "app/extraction/sheet/pattern.h"
#include "app/model/image_codec.h"
#include "app/model/resample.h"
#include "tests/extraction/sheet_maker.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace korvex::extraction {
namespace {

// A framed sheet crowded with views, hatching, dimensions and notes on slightly noisy, unevenly lit paper.
const cv::Mat& dense_sheet()
{
    static const cv::Mat sheet = [] {
        testing::SheetLayout layout;
        layout.size = {1600, 1600};
        layout.outer_inset = 24;
        layout.inner_inset = 60;
        cv::Mat rgb = testing::draw_sheet(layout);
        const cv::Scalar ink(0, 0, 0);
        cv::RNG rng(3);
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 5; ++col) {
                const cv::Rect cell(110 + col * 280, 110 + row * 250, 200, 170);
                cv::rectangle(rgb, cell, ink, 2);
                cv::circle(rgb, (cell.tl() + cell.br()) / 2, 50, ink, 2);
                for (int k = 0; k < 12; ++k)  // hatching
                    cv::line(rgb, cell.tl() + cv::Point(10 + 15 * k, 120), cell.tl() + cv::Point(40 + 15 * k, 160), ink, 1);
                cv::putText(rgb, std::to_string(rng.uniform(10, 999)), cell.tl() + cv::Point(60, -6),
                            cv::FONT_HERSHEY_SIMPLEX, 0.5, ink, 1);
            }
        cv::Mat light(rgb.size(), CV_8UC3);
        for (int y = 0; y < rgb.rows; ++y)
            light.row(y).setTo(cv::Scalar::all(y / 80));
        rgb -= light;
        cv::Mat noise(rgb.size(), CV_8UC3);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 4);
        rgb -= noise;
        return rgb;
    }();
    return sheet;
}

const cv::Mat& sheet_mask()
{
    static const cv::Mat mask = background_mask(dense_sheet(), fit_background(dense_sheet(), {0, 0, 1600, 1600}));
    return mask;
}

// The dense sheet turned 1.5 degrees on a dark scanner bed, with strips.
const cv::Mat& scanned_sheet()
{
    static const cv::Mat scan = [] {
        cv::Mat bed(1600, 1600, CV_8UC3, cv::Scalar(20, 20, 20));
        cv::Mat sheet;
        cv::resize(dense_sheet(), sheet, {1440, 1440}, 0, 0, cv::INTER_AREA);
        sheet.copyTo(bed(cv::Rect(80, 80, 1440, 1440)));
        return testing::turned(bed, 1.5, cv::Scalar(20, 20, 20));
    }();
    return scan;
}

void one_core(const benchmark::State&) { cv::setNumThreads(1); }

void BM_FitBackground(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(fit_background(dense_sheet(), {0, 0, 1600, 1600}));
}
BENCHMARK(BM_FitBackground)->Setup(one_core)->Unit(benchmark::kMillisecond);

void BM_PaperLight(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(paper_of(dense_sheet()));
}
BENCHMARK(BM_PaperLight)->Setup(one_core)->Unit(benchmark::kMillisecond);

void BM_BackgroundMask(benchmark::State& state)
{
    const model::Json record = fit_background(dense_sheet(), {0, 0, 1600, 1600});
    for (auto _ : state)
        benchmark::DoNotOptimize(background_mask(dense_sheet(), record));
}
BENCHMARK(BM_BackgroundMask)->Setup(one_core)->Unit(benchmark::kMillisecond);

void BM_ScanBands(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(scan_bands(scanned_sheet()));
}
BENCHMARK(BM_ScanBands)->Setup(one_core)->Unit(benchmark::kMillisecond);

void BM_PaperOutside(benchmark::State& state)
{
    const ScanBands bands = scan_bands(scanned_sheet());
    const cv::Mat foreground(scanned_sheet().size(), CV_8UC1, cv::Scalar(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(paper_outside(scanned_sheet(), foreground, bands.bands));
}
BENCHMARK(BM_PaperOutside)->Setup(one_core)->Unit(benchmark::kMillisecond);

// 0: the turned scan's ink, bed edges included; 1: the straight sheet's foreground.
void BM_DeskewAngle(benchmark::State& state)
{
    const cv::Mat mask = state.range(0) == 0 ? testing::ink_of(scanned_sheet()) : sheet_mask();
    for (auto _ : state)
        benchmark::DoNotOptimize(deskew_angle(mask));
}
BENCHMARK(BM_DeskewAngle)->Arg(0)->Arg(1)->Setup(one_core)->Unit(benchmark::kMillisecond);

// The black-and-white check on a grey picture, which it must refuse at once: a rendered sheet whose paper is one
// level throughout (0, the longest it can read before a third level) and the turned grey scan (1).
void BM_TwoLevelsOnGrey(benchmark::State& state)
{
    cv::Mat grey, rgba;
    if (state.range(0) == 0)
        cv::cvtColor(dense_sheet(), grey, cv::COLOR_RGB2GRAY);
    else
        cv::cvtColor(scanned_sheet(), grey, cv::COLOR_RGB2GRAY);
    cv::cvtColor(grey, rgba, cv::COLOR_GRAY2RGBA);
    for (auto _ : state)
        benchmark::DoNotOptimize(bilevel_as_grey(rgba));
}
BENCHMARK(BM_TwoLevelsOnGrey)->DenseRange(0, 1)->Setup(one_core)->Unit(benchmark::kMillisecond);

// The same measure with cv::HoughLinesP, whose segments the detector reproduces: the figure it is compared with.
void BM_DeskewAngleHoughLinesP(benchmark::State& state)
{
    const cv::Mat mask = state.range(0) == 0 ? testing::ink_of(scanned_sheet()) : sheet_mask();
    for (auto _ : state)
        benchmark::DoNotOptimize(testing::hough_deskew(mask));
}
BENCHMARK(BM_DeskewAngleHoughLinesP)->Arg(0)->Arg(1)->Setup(one_core)->Unit(benchmark::kMillisecond);

void BM_FrameAndTitle(benchmark::State& state)
{
    Hints hints;
    for (auto _ : state)
        benchmark::DoNotOptimize(frame_and_title(sheet_mask(), hints));
    state.counters["confirmed"] = hints.confirmed_frame.has_value();
}
BENCHMARK(BM_FrameAndTitle)->Setup(one_core)->Unit(benchmark::kMillisecond);

void BM_ComponentLabels(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(component_labels(sheet_mask()));
}
BENCHMARK(BM_ComponentLabels)->Setup(one_core)->Unit(benchmark::kMillisecond);

// The real sheet with the most vector drawings (27,593 paths) mapped onto a 1131 x 1600 analysis image.
void BM_NativeHints(benchmark::State& state)
{
    model::View view{.image = "unused.png", .kind = "pdf"};
    view.meta = {{"native", (std::filesystem::path(KORVEX_FIXTURES) / "pdf" / "hammer-sheet.pdf").string()}};
    for (auto _ : state)
        benchmark::DoNotOptimize(native_hints(view, {1131, 1600}, NEVER_CANCEL));
}
BENCHMARK(BM_NativeHints)->Setup(one_core)->Unit(benchmark::kMillisecond);

// Every pixel stage once, in the order page analysis runs them.
void BM_AllPixelStages(benchmark::State& state)
{
    const cv::Mat& rgb = scanned_sheet();
    for (auto _ : state) {
        const ScanBands bands = scan_bands(rgb);
        const auto [x0, y0, x1, y1] = bands.paper;
        const model::Json record = fit_background(rgb, {double(x0), double(y0), double(x1), double(y1)});
        const cv::Mat mask = background_mask(rgb, record);
        Hints hints;
        benchmark::DoNotOptimize(frame_and_title(mask, hints));
        benchmark::DoNotOptimize(paper_outside(rgb, mask, bands.bands));
        benchmark::DoNotOptimize(deskew_angle(mask));
        benchmark::DoNotOptimize(component_labels(mask));
    }
}
BENCHMARK(BM_AllPixelStages)->Setup(one_core)->Unit(benchmark::kMillisecond);

void BM_Grouping(benchmark::State& state)
{
    Hints hints;
    const cv::Mat furniture = frame_and_title(sheet_mask(), hints).aux;
    std::size_t regions = 0;
    for (auto _ : state) {
        cv::Mat auxiliary = furniture.clone();
        regions = grouping(sheet_mask(), auxiliary, hints).regions.size();
    }
    state.counters["regions"] = double(regions);
}
BENCHMARK(BM_Grouping)->Setup(one_core)->Unit(benchmark::kMillisecond);

// The whole analysis of the dense sheet as an image view: reading, every stage and the grouping.
// Times analyze_view on `rgba` written as a temporary image view.
void time_analysis(benchmark::State& state, const cv::Mat& rgba, const std::string& stem)
{
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / (stem + "_" + std::to_string(::getpid()) + ".png");
    model::write_png(rgba, file);
    const model::View view{.image = file.string(), .source = file.string(), .kind = "photo"};
    std::size_t regions = 0;
    for (auto _ : state)
        regions = analyze_view(view).regions.size();
    state.counters["regions"] = double(regions);
    std::filesystem::remove(file);
}

void BM_AnalyzeView(benchmark::State& state)
{
    cv::Mat rgba;
    cv::cvtColor(dense_sheet(), rgba, cv::COLOR_RGB2RGBA);
    time_analysis(state, rgba, "korvex_bench_dense");
}
BENCHMARK(BM_AnalyzeView)->Setup(one_core)->Unit(benchmark::kMillisecond);

// The whole analysis of a fine checkerboard page (4000 x 3000, squares of 4 px): some hundred thousand pieces of
// ink for the grouping.
void BM_AnalyzeCheckerboard(benchmark::State& state)
{
    cv::Mat rgba(3000, 4000, CV_8UC4);
    for (int y = 0; y < rgba.rows; ++y)
        for (int x = 0; x < rgba.cols; ++x)
            rgba.at<cv::Vec4b>(y, x) = (x / 4 + y / 4) % 2 != 0 ? cv::Vec4b(0, 0, 0, 255) : cv::Vec4b(255, 255, 255, 255);
    time_analysis(state, rgba, "korvex_bench_checkerboard");
}
BENCHMARK(BM_AnalyzeCheckerboard)->Setup(one_core)->Unit(benchmark::kMillisecond)->Iterations(1);

// The whole analysis of a scanned sheet turned about 1 degree, A3 with light (0) or heavy (1) grain, A4 with light
// (2) or heavy (3) grain and a block of notes, given at the analysis size so that no reduction is timed: paper,
// grain, frame twice, the turn and the grouping.
void BM_AnalyzeTurnedNoisyScan(benchmark::State& state)
{
    const char* names[] = {"linkrods-a3-noise-light.jpg", "linkrods-a3-noise-heavy.jpg", "hammer-a4-noise-light.jpg",
                           "hammer-a4-noise-heavy.jpg"};
    const char* name = names[state.range(0)];
    const cv::Mat scan = model::read_rgba(std::filesystem::path(KORVEX_FIXTURES) / "scans" / name);
    time_analysis(state, model::resample(scan, analysis_size(scan.size()), model::Filter::lanczos),
                  "korvex_bench_scan");
}
BENCHMARK(BM_AnalyzeTurnedNoisyScan)->DenseRange(0, 3)->Setup(one_core)->Unit(benchmark::kMillisecond);

// The whole analysis of a varied scanned sheet at 2800 pixels with heavy grain (an A4 frame with a filing strip
// and title block, grain 10, JPEG 95), as a user imports it: reading, reduction, every stage and the grouping.
void BM_AnalyzeVariedSheet(benchmark::State& state)
{
    const std::string file =
        (std::filesystem::path(KORVEX_FIXTURES) / "scans-varied" / "s1-006-screw-A4_2_draw.jpg").string();
    const model::View view{.image = file, .source = file, .kind = "photo"};
    std::size_t regions = 0;
    for (auto _ : state)
        regions = analyze_view(view).regions.size();
    state.counters["regions"] = double(regions);
}
BENCHMARK(BM_AnalyzeVariedSheet)->Setup(one_core)->Unit(benchmark::kMillisecond);

// The whole analysis of an office sheet as a user imports it, 3000 pixels long: scanned in colour with punch holes,
// a red seal, a lid's band and a smear (0), or photographed on a desk with keystone and light falling off (1).
void BM_AnalyzeOfficeSheet(benchmark::State& state)
{
    const char* names[] = {"o3-028-linkrods-A1H.jpg", "o3-040-hammer-A4H.jpg"};
    const std::string file =
        (std::filesystem::path(KORVEX_FIXTURES) / "scans-office" / names[state.range(0)]).string();
    const model::View view{.image = file, .source = file, .kind = "photo"};
    std::size_t regions = 0;
    for (auto _ : state)
        regions = analyze_view(view).regions.size();
    state.counters["regions"] = double(regions);
}
BENCHMARK(BM_AnalyzeOfficeSheet)->DenseRange(0, 1)->Setup(one_core)->Unit(benchmark::kMillisecond);

// A framed sheet printed on 5 mm grid paper (light blue lines 27 px apart at 1600 px, over 100 of them), straight
// or turned 1.5 degrees.
cv::Mat grid_sheet(bool turned)
{
    testing::SheetLayout layout;
    layout.size = {1131, 1600};
    const cv::Mat sheet = testing::draw_sheet(layout);
    cv::Mat paper(sheet.size(), CV_8UC3, cv::Scalar(255, 255, 255));
    for (double t = 9; t < 1600; t += 27.0) {
        cv::line(paper, {0, int(t)}, {paper.cols - 1, int(t)}, cv::Scalar(170, 200, 240), 1);
        cv::line(paper, {int(t), 0}, {int(t), paper.rows - 1}, cv::Scalar(170, 200, 240), 1);
    }
    cv::Mat rgb, rgba;
    cv::multiply(paper, sheet, rgb, 1.0 / 255);
    if (turned)
        rgb = testing::turned(rgb, 1.5);
    cv::cvtColor(rgb, rgba, cv::COLOR_RGB2RGBA);
    return rgba;
}

// The whole analysis of the grid sheet, straight (0) or turned (1): the grid is one pattern of the paper.
void BM_AnalyzeGridSheet(benchmark::State& state)
{
    time_analysis(state, grid_sheet(state.range(0) == 1), "korvex_bench_grid");
}
BENCHMARK(BM_AnalyzeGridSheet)->DenseRange(0, 1)->Setup(one_core)->Unit(benchmark::kMillisecond);

// How long a cancel may wait on the turned grid sheet: the analysis asks whether to stop between its steps, and
// `longest_wait_ms` is the longest stretch without asking (from the start, between questions, to the end), which
// bounds how late a cancel given at any moment is answered; `questions` counts them.
void BM_GridSheetCancelWait(benchmark::State& state)
{
    const cv::Mat rgba = grid_sheet(true);
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("korvex_bench_wait_" + std::to_string(::getpid()) + ".png");
    model::write_png(rgba, file);
    const model::View view{.image = file.string(), .source = file.string(), .kind = "photo"};
    using Clock = std::chrono::steady_clock;
    double longest = 0;
    int questions = 0;
    for (auto _ : state) {
        Clock::time_point last = Clock::now();
        const auto waited = [&] {
            const Clock::time_point now = Clock::now();
            longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        };
        questions = 0;
        analyze_view(view, [](int, int, const std::string&) {}, [&] {
            waited();
            ++questions;
            return false;
        });
        waited();
    }
    state.counters["longest_wait_ms"] = longest;
    state.counters["questions"] = questions;
    std::filesystem::remove(file);
}
BENCHMARK(BM_GridSheetCancelWait)->Setup(one_core)->Unit(benchmark::kMillisecond);

// The grid alone on a phone's picture (3000 x 4000, 5 mm squares 67 px apart, turned 1.5 degrees): both families
// found, placed and divided into the paper's light.
void BM_PaperPattern(benchmark::State& state)
{
    cv::Mat paper(4000, 3000, CV_8UC3, cv::Scalar(245, 245, 245));
    for (double t = 20; t < 4000; t += 67.3) {
        cv::line(paper, {0, int(t)}, {paper.cols - 1, int(t)}, cv::Scalar(200, 215, 235), 3);
        cv::line(paper, {int(t), 0}, {int(t), paper.rows - 1}, cv::Scalar(200, 215, 235), 3);
    }
    const cv::Mat rgb = testing::turned(paper, 1.5, cv::Scalar(245, 245, 245));
    std::size_t families = 0;
    for (auto _ : state) {
        const std::vector<LineFamily> found = paper_pattern(rgb, 2.0);
        cv::Mat light(rgb.size(), CV_8UC3, cv::Scalar::all(PAPER_WHITE));
        darken_by_pattern(light, found);
        families = found.size();
        benchmark::DoNotOptimize(light.data);
    }
    state.counters["families"] = double(families);
}
BENCHMARK(BM_PaperPattern)->Setup(one_core)->Unit(benchmark::kMillisecond);

// The pattern sought on a photograph, as on every raster picture before it is known to be no sheet: a picture
// holding no family of lines should cost little.
void BM_PaperPatternOnPhoto(benchmark::State& state)
{
    const char* names[] = {"Landscape_1.jpg", "Portrait_5.jpg"};
    const cv::Mat rgba = model::read_rgba(std::filesystem::path(KORVEX_FIXTURES) / "photos" / names[state.range(0)]);
    cv::Mat rgb;
    cv::cvtColor(model::resample(rgba, analysis_size(rgba.size()), model::Filter::lanczos), rgb, cv::COLOR_RGBA2RGB);
    const Paper paper = paper_of(rgb);
    std::size_t families = 0;
    for (auto _ : state)
        families = paper_pattern(paper.divided, paper.units.noise).size();
    state.counters["families"] = double(families);
}
BENCHMARK(BM_PaperPatternOnPhoto)->DenseRange(0, 1)->Setup(one_core)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvex::extraction
