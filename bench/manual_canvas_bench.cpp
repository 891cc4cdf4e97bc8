// The manual scale canvas with ten 4000 x 3000 photos: one pointer event of a move drag and of a stretch drag,
// each including the repaint it causes.
#include "app/model/image_codec.h"
#include "app/model/resample.h"
#include "app/scale/manual_canvas.h"

#include "bench/bench_app.h"

#include <QApplication>
#include <QMouseEvent>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using korvex::bench::app;

// What the loader hands over for ten photos: 900 x 675 thumbnails of 4000 x 3000 content at factor 0.25.
korvex::scale::OrderedMap<korvex::scale::LoadedViewRecord> ten_photos()
{
    const cv::Mat photo = korvex::model::read_rgba(std::string(KORVEX_FIXTURES) + "/photos/Landscape_1.jpg");
    const cv::Mat thumb = korvex::model::resample(photo, {900, 675}, korvex::model::Filter::lanczos);
    const char* names[] = {"主视图", "后视图", "左视图", "右视图", "俯视图", "仰视图", "立体图", "使用状态图", "参考图", "展开图"};
    korvex::scale::OrderedMap<korvex::scale::LoadedViewRecord> records;
    for (int i = 0; i < 10; ++i)
        records["v" + std::to_string(i)] = {thumb.clone(), {4000, 3000}, names[i], 0.25, {}};
    return records;
}

void send(QWidget* port, QEvent::Type type, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(type, QPointF(at), port->mapToGlobal(QPointF(at)), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, modifiers);
    QApplication::sendEvent(port, &event);
}

struct AppFirst {
    AppFirst() { app(); }
};

struct Setup : AppFirst {
    korvex::scale::ManualCanvas canvas;
    Setup()
    {
        canvas.resize(1400, 900);
        canvas.show();
        canvas.set_images(ten_photos(), std::string("v4"));
        for (double value : {300.0, 1250.0, 2700.0})
            canvas.guides.push_back({'v', value});
        for (double value : {200.0, 1000.0})
            canvas.guides.push_back({'h', value});
        QApplication::processEvents();
    }
};

// A drag moves view v4 (centre (1700, 1325): cells 1000 x 750, gap 200) back and forth; every event snaps and repaints.
void drag_bench(benchmark::State& state, QPointF press, QPointF a, QPointF b)
{
    Setup setup;
    QWidget* port = setup.canvas.viewport();
    send(port, QEvent::MouseButtonPress, setup.canvas.mapFromScene(press));
    bool flip = false;
    for (auto _ : state) {
        send(port, QEvent::MouseMove, setup.canvas.mapFromScene(flip ? a : b));
        port->repaint();
        flip = !flip;
    }
    send(port, QEvent::MouseButtonRelease, setup.canvas.mapFromScene(a));
    state.counters["history"] = double(setup.canvas.history.size());
}

void BM_MoveDragPerEvent(benchmark::State& state)
{
    drag_bench(state, {1700, 1325}, {1760, 1350}, {1650, 1300});
}
BENCHMARK(BM_MoveDragPerEvent)->Unit(benchmark::kMillisecond)->UseRealTime();

// The right-edge handle of v4 lies at x 1700 + 500.
void BM_StretchDragPerEvent(benchmark::State& state)
{
    drag_bench(state, {2200, 1325}, {2300, 1325}, {2150, 1325});
}
BENCHMARK(BM_StretchDragPerEvent)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
