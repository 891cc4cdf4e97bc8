// The review's per-redraw work on a 1600 x 1131 analysis image, and one region's native mask at A4 300 dpi.
#include "app/extraction/extraction_plans.h"
#include "app/extraction/page_analysis.h"
#include "app/extraction/region_masks.h"
#include "app/model/image_codec.h"
#include "tests/extraction/sheet_maker.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <cstdio>

namespace korvex::extraction {
namespace {

// A drawn A4 sheet at 4961 x 3508 and its analysed plan, with twenty review strokes.
struct Sheet {
    cv::Mat native;
    ExtractionPlan plan;
};

const Sheet& sheet()
{
    static const Sheet made = [] {
        testing::SheetLayout layout;
        layout.size = {4961, 3508};
        layout.outer_inset = 60;
        layout.inner_inset = 150;
        Sheet s;
        cv::cvtColor(testing::draw_sheet(layout), s.native, cv::COLOR_RGB2RGBA);
        const std::string file = "/tmp/korvex_extraction_review_bench.png";
        model::write_png(s.native, file);
        s.plan = analyze_view(model::View{.image = file, .source = file});
        std::remove(file.c_str());
        s.plan.remove_background = true;
        for (int k = 0; k < 20; ++k)
            s.plan.strokes.push_back({{"mode", k % 2 ? "restore" : "erase"},
                                      {"points", model::Json::parse("[[100, 100], [300, 400], [900, 800]]")},
                                      {"radius", 6.0 + k}});
        return s;
    }();
    return made;
}

void BM_PlanMask(benchmark::State& state)
{
    const ExtractionPlan& plan = sheet().plan;
    for (auto _ : state)
        benchmark::DoNotOptimize(plan.mask());
}
BENCHMARK(BM_PlanMask)->Unit(benchmark::kMillisecond);

void BM_RegionPreview(benchmark::State& state)
{
    const Region region{{100, 100, 900, 800}};
    const ExtractionPlan& plan = sheet().plan;
    for (auto _ : state)
        benchmark::DoNotOptimize(region_preview(plan, region));
}
BENCHMARK(BM_RegionPreview)->Unit(benchmark::kMillisecond);

// Half of the page at its own resolution, separated again with the fitted models.
void BM_MaskForRegion(benchmark::State& state)
{
    const ExtractionPlan& plan = sheet().plan;
    const Box box{0, 0, plan.sample.cols / 2, plan.sample.rows};
    const cv::Mat crop = sheet().native(cv::Rect(0, 0, sheet().native.cols / 2, sheet().native.rows));
    for (auto _ : state)
        benchmark::DoNotOptimize(mask_for_region(plan, crop, {0, 0, double(box[2]), double(box[3])}));
}
BENCHMARK(BM_MaskForRegion)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvex::extraction
