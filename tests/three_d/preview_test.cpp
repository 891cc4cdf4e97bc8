/*
 * Drives a single preview thread, and then the runner that queues such requests, with lambda
 * renderers that record their arguments, throw or block instead of drawing. The thread tests read
 * image, error and request from the thread object once it has ended. The runner test keeps the
 * first renderer blocked while two more requests arrive, then checks which were rendered and which
 * reached the callback. Whatever arrives through the event loop is awaited with spin_until, which
 * keeps that loop turning.
 */
#include "app/three_d/preview.h"
#include "tests/support/hang_guard.h"
#include "tests/three_d/mesh_fixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace korvex::three_d::preview_test {
namespace {

// Runs the event loop until `done` holds or half a minute passes (a hang guard only).
template <class Condition>
bool spin_until(Condition done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < korvex::testing::HANG_MS) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents returns at once when nothing is queued, so the sleep keeps this loop from
        // using a whole core.
        QThread::msleep(1);
    }
    // Asked once more, so a condition met in the last pass still counts when the time has just run
    // out.
    return done();
}

std::shared_ptr<const ModelMesh> some_mesh()
{
    return std::make_shared<const ModelMesh>(testing::quads_mesh({testing::facing_quad(0, 1, 0, 1, 0)}));
}

TEST(PreviewThread, StoresTheImageAndPassesTheRequest)
{
    // The renderer writes these on the worker thread; they are read only after wait has returned,
    // so they need no lock.
    cv::Size seen_size;
    cv::Vec3d seen_front, seen_up;
    const ModelMesh* seen_mesh = nullptr;
    const auto mesh = some_mesh();
    PreviewThread thread(
        [&](const ModelMesh& m, const cv::Vec3d& front, const cv::Vec3d& up, cv::Size max_size) {
            seen_mesh = &m;
            seen_front = front;
            seen_up = up;
            seen_size = max_size;
            return RenderedImage{cv::Mat(3, 4, CV_8UC4, cv::Scalar::all(9)), 2.5};
        },
        mesh, {17, {0, -1, 0}, {0, 0, 1}}, nullptr);
    thread.start();
    const bool ended = thread.wait(korvex::testing::HANG_MS);
    if (!ended)
        thread.wait();  // a QThread destroyed while it runs would abort every test after this one
    ASSERT_TRUE(ended) << "the preview thread did not end";
    EXPECT_EQ(seen_mesh, mesh.get());  // the record itself, not a copy
    EXPECT_EQ(seen_front, cv::Vec3d(0, -1, 0));
    EXPECT_EQ(seen_up, cv::Vec3d(0, 0, 1));
    EXPECT_EQ(seen_size, cv::Size(800, 500));  // the default bound
    EXPECT_EQ(thread.image().size(), cv::Size(4, 3));
    EXPECT_TRUE(thread.error().empty());
    EXPECT_EQ(thread.request().tag, 17);
}

TEST(PreviewThread, FailureBecomesTheErrorAndStillFinishes)
{
    PreviewThread thread(
        [](const ModelMesh&, const cv::Vec3d&, const cv::Vec3d&, cv::Size) -> RenderedImage {
            throw std::invalid_argument("三维渲染数组或画布尺寸无效。");
        },
        some_mesh(), {1, {0, -1, 0}, {0, 0, 1}}, nullptr, cv::Size(360, 260));
    int finished = 0;
    QObject::connect(&thread, &QThread::finished, [&] { ++finished; });
    thread.start();
    ASSERT_TRUE(spin_until([&] { return finished == 1; }));
    // finished is emitted shortly before the thread really ends, so it is joined before its
    // results are read and it is destroyed.
    thread.wait();
    EXPECT_EQ(thread.error(), "三维渲染数组或画布尺寸无效。");
    EXPECT_TRUE(thread.image().empty());
    EXPECT_EQ(preview_failure_text(thread.error()), "预览失败：三维渲染数组或画布尺寸无效。。调整参数可重试。");
}

TEST(PreviewRunner, LatestRequestWins)
{
    // Stays false until all three requests are in, so request 1 cannot finish before 2 and 3
    // arrive.
    std::atomic<bool> release{false};
    std::mutex lock;
    std::vector<std::int64_t> rendered;
    std::int64_t revision = 0;
    std::vector<std::int64_t> shown;
    PreviewRunner runner([&] { return revision; }, [&](const PreviewThread& t) { shown.push_back(t.request().tag); });

    auto renderer_for = [&](std::int64_t tag) {
        return [&, tag](const ModelMesh&, const cv::Vec3d&, const cv::Vec3d&, cv::Size) {
            while (!release)
                QThread::msleep(1);
            std::lock_guard<std::mutex> guard(lock);
            rendered.push_back(tag);
            return RenderedImage{cv::Mat(1, 1, CV_8UC4), 1.0};
        };
    };
    const auto mesh = some_mesh();
    for (std::int64_t tag = 1; tag <= 3; ++tag) {
        // The revision moves before the request is made, so once the loop is over tag 3 alone
        // matches it.
        revision = tag;
        runner.request(renderer_for(tag), mesh, {tag, {0, -1, 0}, {0, 0, 1}});
    }
    EXPECT_TRUE(runner.busy());
    release = true;
    ASSERT_TRUE(spin_until([&] { return !shown.empty() && !runner.busy(); }));
    // Request 1 was already running and rendered to the end, but is outdated; 2 was replaced while pending.
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(rendered, (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(shown, (std::vector<std::int64_t>{3}));
}

}  // namespace
}  // namespace korvex::three_d::preview_test
