// The editing canvas on a 6000 x 4000 photo: one brush stroke of 200 pointer moves, and one zoom step at 8x.
#include "app/model/view_pixels.h"
#include "app/window/raster_canvas.h"

#include "bench/bench_app.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <memory>

namespace {

using korvex::bench::app;

const cv::Mat& photo()
{
    static const cv::Mat big = [] {
        const cv::Mat upright = korvex::model::read_image(std::string(KORVEX_FIXTURES) + "/photos/Landscape_1.jpg").first;
        cv::Mat resized;
        cv::resize(upright, resized, cv::Size(6000, 4000), 0, 0, cv::INTER_CUBIC);
        return resized;
    }();
    return big;
}

void send(korvex::window::Canvas& canvas, QEvent::Type type, QPointF at, Qt::MouseButton button,
          Qt::MouseButtons held)
{
    QMouseEvent event(type, at, canvas.viewport()->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(canvas.viewport(), &event);
}

// Press, 200 moves along a wavy line across the fitted photo, release. Each move also flushes and paints the box
// it touched, the worst case of the 16 ms refresh; the time per pointer event is the reported time / 202.
void BM_BrushStroke200Moves(benchmark::State& state)
{
    app();
    korvex::window::Canvas canvas;
    canvas.resize(1280, 860);
    canvas.show();
    canvas.show_image(photo());
    canvas.tool("erase");
    canvas.set_brush(40);
    QApplication::processEvents();
    for (auto _ : state) {
        send(canvas, QEvent::MouseButtonPress, {100, 300}, Qt::LeftButton, Qt::LeftButton);
        for (int i = 0; i < 200; ++i) {
            const QPointF at(100 + i * 5.0, 300 + 120 * std::sin(i / 15.0));
            send(canvas, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
            canvas.flush_brush();
            QApplication::processEvents();  // paints the region the item scheduled, as the event loop would
        }
        send(canvas, QEvent::MouseButtonRelease, {1100, 300}, Qt::LeftButton, Qt::NoButton);
        state.PauseTiming();
        canvas.show_image(photo(), false);  // a fresh mask for the next stroke
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BrushStroke200Moves)->Unit(benchmark::kMillisecond)->UseRealTime();

// At 8x (eight screen pixels per image pixel), one wheel notch in and one out about the pointer, each repainted.
void BM_ZoomStepAt8x(benchmark::State& state)
{
    app();
    korvex::window::Canvas canvas;
    canvas.resize(1280, 860);
    canvas.show();
    canvas.show_image(photo());
    canvas.navigation->zoom_to(8.0, QPointF(640, 430));
    QApplication::processEvents();
    for (auto _ : state) {
        for (const int delta : {120, -120}) {
            QWheelEvent event(QPointF(600, 400), canvas.viewport()->mapToGlobal(QPointF(600, 400)), {},
                              QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(canvas.viewport(), &event);
            canvas.viewport()->repaint();
        }
    }
    state.counters["scale"] = canvas.transform().m11();
}
BENCHMARK(BM_ZoomStepAt8x)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// Showing the photo fitted and painting it once: conversion, the area-averaged reduced display and the paint.
void BM_ShowAndFirstPaint(benchmark::State& state)
{
    app();
    korvex::window::Canvas canvas;
    canvas.resize(1280, 860);
    canvas.show();
    for (auto _ : state) {
        canvas.show_image(photo());
        canvas.viewport()->repaint();
    }
}
BENCHMARK(BM_ShowAndFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
