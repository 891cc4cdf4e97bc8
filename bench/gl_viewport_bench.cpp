// The OpenGL page of the model viewport on a model of about a million triangles (hammer.iges at the fine
// tolerance) at 1000 × 700: a frame while the camera turns, opaque and with half the triangles translucent (each
// turn re-sorts and uploads the order), the vertex buffer upload, and building the payload. Needs a display with
// OpenGL: run it under `xvfb-run -a -s "-screen 0 1280x1024x24"` for Mesa's software rasteriser.
#include "app/three_d/appearance.h"
#include "app/three_d/gl_preview.h"
#include "app/three_d/indexed_payload.h"
#include "app/three_d/step_reader.h"

#include <QApplication>
#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

namespace three_d = korvex::three_d;

QApplication& application()
{
    static int argc = 1;
    static char name[] = "gl_viewport_bench";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

const three_d::ModelMesh& hammer()
{
    static const three_d::ModelMesh mesh = [] {
        const char* root = std::getenv("KORVEX_FIXTURES");
        const std::filesystem::path folder = root && *root ? root : KORVEX_FIXTURES;
        return three_d::with_appearance(three_d::read_step(folder / "models" / "hammer.iges", 0.08));
    }();
    return mesh;
}

// The same mesh with half of its triangles, those left of the median, at opacity 0.5.
three_d::ModelMesh half_translucent(const three_d::ModelMesh& mesh)
{
    three_d::ModelMesh out = mesh;
    std::vector<double> x(mesh.triangle_count());
    for (int t = 0; t < mesh.triangle_count(); ++t)
        x[t] = mesh.vertices.at<double>(mesh.triangles.at<int>(t, 0), 0);
    std::vector<double> sorted = x;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double median = sorted[sorted.size() / 2];
    cv::Mat opacity(mesh.triangle_count(), 1, CV_32F);
    for (int t = 0; t < mesh.triangle_count(); ++t)
        opacity.at<float>(t) = x[t] < median ? 0.5f : 1.0f;
    out.preview_opacity = opacity;
    return out;
}

// A shown page at 1000 × 700, or none (with the reason given to the benchmark) when there is no OpenGL.
std::unique_ptr<three_d::GLPreview> shown_page(benchmark::State& state, const three_d::ModelMesh& mesh)
{
    application();
    QOpenGLContext probe;
    if (!probe.create()) {
        state.SkipWithError("no OpenGL context: run under xvfb-run");
        return nullptr;
    }
    auto page = std::make_unique<three_d::GLPreview>(mesh);
    page->resize(1000, 700);
    page->show();
    for (int i = 0; i < 200 && !page->initialized() && !page->error(); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!page->initialized()) {
        state.SkipWithError("the OpenGL page did not come up");
        return nullptr;
    }
    return page;
}

// One frame per iteration, the camera turning by 1° about the vertical between frames (an orbit drag).
void frame_while_turning(benchmark::State& state, bool translucent)
{
    const three_d::ModelMesh mesh = translucent ? half_translucent(hammer()) : hammer();
    const std::unique_ptr<three_d::GLPreview> page = shown_page(state, mesh);
    if (!page)
        return;
    double angle = 0.0;
    for (auto _ : state) {
        angle += M_PI / 180.0;
        page->front = cv::Vec3d(std::sin(angle), -std::cos(angle), 0.4);
        ++page->revision;
        const QImage frame = page->grabFramebuffer();  // paints, then reads 2.8 MB back
        benchmark::DoNotOptimize(frame.constBits());
    }
    if (page->error())
        state.SkipWithError(page->error()->toStdString().c_str());
    state.counters["triangles"] = mesh.triangle_count();
}
BENCHMARK_CAPTURE(frame_while_turning, opaque, false)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK_CAPTURE(frame_while_turning, half_translucent, true)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The same camera every frame: translucent triangles are not sorted again.
void frame_still_translucent(benchmark::State& state)
{
    const std::unique_ptr<three_d::GLPreview> page = shown_page(state, half_translucent(hammer()));
    if (!page)
        return;
    QImage frame;
    for (auto _ : state) {
        frame = page->grabFramebuffer();
        benchmark::DoNotOptimize(frame.constBits());
    }
    const QString folder = qEnvironmentVariable("KORVEX_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        frame.save(folder + "/hammer_half_translucent.png");
}
BENCHMARK(frame_still_translucent)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The vertex data of the payload (120 bytes a triangle) into a static buffer, finished on the GPU side.
void vertex_buffer_upload(benchmark::State& state)
{
    const std::unique_ptr<three_d::GLPreview> page = shown_page(state, hammer());
    if (!page)
        return;
    const three_d::IndexedPayload& payload = *page->payload();
    page->makeCurrent();
    QOpenGLBuffer buffer(QOpenGLBuffer::VertexBuffer);
    buffer.create();
    buffer.bind();
    buffer.setUsagePattern(QOpenGLBuffer::StaticDraw);
    for (auto _ : state) {
        buffer.allocate(payload.bytes(), static_cast<int>(payload.byte_count()));
        page->context()->functions()->glFinish();
    }
    buffer.release();
    buffer.destroy();
    page->doneCurrent();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(payload.byte_count()));
}
BENCHMARK(vertex_buffer_upload)->Unit(benchmark::kMillisecond);

// A new mesh (new geometry arrays): the structural check, the payload, both uploads and the frame.
void frame_after_new_mesh(benchmark::State& state)
{
    const std::unique_ptr<three_d::GLPreview> page = shown_page(state, hammer());
    if (!page)
        return;
    for (auto _ : state) {
        three_d::ModelMesh next = hammer();
        next.vertices = next.vertices.clone();
        page->set_mesh(next);
        const QImage frame = page->grabFramebuffer();
        benchmark::DoNotOptimize(frame.constBits());
    }
}
BENCHMARK(frame_after_new_mesh)->Unit(benchmark::kMillisecond);

void payload_build(benchmark::State& state)
{
    const three_d::ModelMesh& mesh = hammer();
    for (auto _ : state) {
        const three_d::IndexedPayload payload(mesh);
        benchmark::DoNotOptimize(payload.bytes());
    }
}
BENCHMARK(payload_build)->Unit(benchmark::kMillisecond);

void translucent_order(benchmark::State& state)
{
    const three_d::IndexedPayload payload(half_translucent(hammer()));
    double angle = 0.0;
    for (auto _ : state) {
        angle += M_PI / 180.0;
        const three_d::IndexList list = payload.indices(cv::Vec3d(std::sin(angle), -std::cos(angle), 0.4));
        benchmark::DoNotOptimize(list.indices.data());
    }
    state.counters["translucent"] = static_cast<double>(payload.transparent.size());
}
BENCHMARK(translucent_order)->Unit(benchmark::kMillisecond);

}  // namespace
