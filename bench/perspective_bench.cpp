// Perspective correction on a 6000 x 4000 photo: the live preview (the reduction to 1400 pixels, once per
// dialog, and the warp of the reduced copy, once per change), the full-size check of "应用校正", and one pointer
// move of a corner drag with its overlay rebuild.
#include "app/model/image_codec.h"
#include "app/model/rectify.h"
#include "app/model/resample.h"
#include "app/raster/perspective_dialog.h"
#include "app/raster/photo_ui.h"
#include "bench/bench_app.h"
#include "bench/bench_fixtures.h"

#include <QApplication>
#include <QMouseEvent>

#include <benchmark/benchmark.h>

namespace {

using namespace korvex;

using korvex::bench::app;

const cv::Mat& large_photo()
{
    static const cv::Mat photo = model::resample(
        model::read_rgba(bench::fixtures_folder() / "photos" / "Landscape_1.jpg"), {6000, 4000}, model::Filter::lanczos);
    return photo;
}

const std::vector<std::vector<double>> CORNERS{{900, 700}, {5200, 500}, {5600, 3500}, {500, 3300}};

// The two halves of a preview: the reduction, made once per dialog, and the warp of the reduced copy.
void BM_PreviewReduction(benchmark::State& state)
{
    const cv::Mat& source = large_photo();
    for (auto _ : state)
        benchmark::DoNotOptimize(model::resample(source, raster::preview_size(source.size()), model::Filter::lanczos));
}
BENCHMARK(BM_PreviewReduction)->Unit(benchmark::kMillisecond);

void BM_PreviewWarp(benchmark::State& state)
{
    const cv::Mat& source = large_photo();
    const double factor = raster::preview_factor(source.size());
    const cv::Mat sample = model::resample(source, raster::preview_size(source.size()), model::Filter::lanczos);
    std::vector<std::vector<double>> scaled;
    for (const auto& p : CORNERS)
        scaled.push_back({p[0] * factor, p[1] * factor});
    for (auto _ : state)
        benchmark::DoNotOptimize(model::rectify(sample, scaled));
}
BENCHMARK(BM_PreviewWarp)->Unit(benchmark::kMillisecond);

void BM_PerspectiveFullCheck(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(model::rectify(large_photo(), CORNERS));
}
BENCHMARK(BM_PerspectiveFullCheck)->Unit(benchmark::kMillisecond);

void BM_CornerDragMove(benchmark::State& state)
{
    app();
    raster::PhotoCanvas canvas(large_photo());
    canvas.resize(700, 600);
    canvas.show();
    canvas.fit();
    canvas.corners = std::vector<QPointF>{{900, 700}, {5200, 500}, {5600, 3500}, {500, 3300}};
    canvas.set_mode("corners");
    const QPointF at = canvas.mapFromScene(QPointF(900, 700));
    QMouseEvent press(QEvent::MouseButtonPress, at, canvas.viewport()->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, {});
    QApplication::sendEvent(canvas.viewport(), &press);
    int step = 0;
    for (auto _ : state) {
        const QPointF to = at + QPointF(step % 40, step % 30);
        QMouseEvent move(QEvent::MouseMove, to, canvas.viewport()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(canvas.viewport(), &move);
        ++step;
    }
}
BENCHMARK(BM_CornerDragMove)->Unit(benchmark::kMicrosecond);

}  // namespace
