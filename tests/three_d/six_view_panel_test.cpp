/*
 * Checks the row of seven view tiles and the worker that fills it with thumbnails, mostly by
 * reading the panel's public members. A request raises the revision and starts a coalescing timer;
 * when that runs out, a worker thread draws the views, the panel shows them and idle is emitted.
 * Recorder takes the renderer's place so that tests can count, delay or fail views, while one test
 * draws a real STEP model. Timers and queued signals need a running event loop, so the tests wait
 * with spin_until before they read results.
 */
#include "app/shell/theme_widgets.h"
#include "tests/support/hang_guard.h"
#include "app/three_d/model_appearance.h"
#include "app/three_d/six_view_panel.h"
#include "app/three_d/step_reader.h"
#include "app/three_d/view_tile.h"
#include "tests/support/test_support.h"
#include "tests/three_d/mesh_fixtures.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace korvex::three_d::six_view_panel_test {
namespace {

template <class Condition>
bool spin_until(Condition done, int limit_ms = korvex::testing::HANG_MS)  // a hang guard only
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limit_ms) {
        // Timers fire and queued signals from the worker are delivered here; a plain sleep in a
        // test would hold both back.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return done();
}

std::shared_ptr<const ModelMesh> small_mesh()
{
    return std::make_shared<const ModelMesh>(testing::quads_mesh(testing::cube_quads()));
}

// A renderer that records its calls and draws a 20 × 10 image; `delay_ms` per view, `fail` as told.
struct Recorder {
    // Guards fronts, which the worker appends to. The tests read that list only after idle, once
    // the views have been drawn.
    std::mutex lock;
    std::vector<cv::Vec3d> fronts;
    // Counts views begun, before any delay or failure. A test that waits for calls > 0 therefore
    // goes on while the first view is still being drawn, and a view that throws raises calls but
    // not finished.
    std::atomic<int> calls{0};
    std::atomic<int> finished{0};  // views drawn to their end
    int delay_ms = 0;
    std::function<void(const cv::Vec3d& front)> fail;

    PreviewRenderer renderer()
    {
        // The lambda keeps a pointer to this Recorder, so the Recorder has to outlive the worker.
        // The tests declare it before the panel, which means the panel is destroyed first.
        return [this](const ModelMesh&, const cv::Vec3d& front, const cv::Vec3d&, cv::Size max_size) {
            // EXPECT and not ASSERT: ASSERT returns without a value, which a function returning an
            // image cannot do.
            EXPECT_EQ(max_size, cv::Size(200, 112));
            ++calls;
            {
                const std::lock_guard<std::mutex> hold(lock);
                fronts.push_back(front);
            }
            if (delay_ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            if (fail)
                fail(front);
            ++finished;
            return RenderedImage{cv::Mat(10, 20, CV_8UC4, cv::Scalar(255, 0, 0, 255)), 1.0};
        };
    }
};

// Counts the tiles that hold an icon: 0 means the row is blank, 7 that it is full. It looks at the
// tiles and not at panel.images, so it covers what the user sees.
int thumbnails_shown(const SixViewPanel& panel)
{
    int shown = 0;
    for (const auto& [name, tile] : panel.buttons)
        shown += tile->icon().isNull() ? 0 : 1;
    return shown;
}

TEST(SixViewPanel, TilesAndTheirClicks)
{
    SixViewPanel panel;
    panel.resize(1100, 170);
    panel.show();
    // The tile widths and click positions below are taken from the layout, which is settled once
    // the window is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QStringList captions;
    for (const auto& [name, tile] : panel.buttons) {
        captions << tile->text();
        EXPECT_EQ(tile->isChecked(), name == QStringLiteral("主视")) << name.toStdString();
        EXPECT_EQ(tile->objectName(), QStringLiteral("sixViewButton"));
    }
    // Joined in the order of the buttons, so this checks the order of the row too. Each caption is
    // the tile's short name plus 图.
    EXPECT_EQ(captions.join(' '), QStringLiteral("主视图 后视图 左视图 右视图 俯视图 仰视图 立体图"));
    EXPECT_EQ(panel.tile("主视")->toolTip(), QStringLiteral("查看主视图；不会改变已设置的主视图方向。"));
    EXPECT_EQ(panel.tile("立体")->toolTip(), QStringLiteral("查看并单独调整立体图角度；其他六视图保持不变。"));
    EXPECT_EQ(panel.status->text(), QStringLiteral("正在更新预览…"));
    EXPECT_EQ(panel.hint->text(), QStringLiteral("确认各视图方向正确后，再生成出图。"));

    // Equal widths, whatever the row asks.
    for (const auto& [name, tile] : panel.buttons)
        EXPECT_NEAR(tile->width(), panel.tile("主视")->width(), 1);

    QSignalSpy selected(&panel, &SixViewPanel::selected);
    // A click on the picture or the caption is a click on the tile.
    QTest::mouseClick(panel.tile("右视"), Qt::LeftButton, {}, panel.tile("右视")->thumbnail->geometry().center());
    QTest::mouseClick(panel.tile("主视"), Qt::LeftButton, {}, panel.tile("主视")->caption->geometry().center());
    ASSERT_EQ(selected.count(), 2);
    EXPECT_EQ(selected[0][0].toString(), QStringLiteral("右视"));
    EXPECT_EQ(selected[1][0].toString(), QStringLiteral("主视"));
    // Each click toggled its own tile: 右视 went from off to on, 主视 from on to off. Getting back to
    // a single checked tile is left to the owner, through highlight.
    EXPECT_TRUE(panel.tile("右视")->isChecked());
    EXPECT_FALSE(panel.tile("主视")->isChecked());  // the panel changes no check state itself

    panel.highlight(QStringLiteral("立体"));
    for (const auto& [name, tile] : panel.buttons)
        EXPECT_EQ(tile->isChecked(), name == QStringLiteral("立体"));
    // A name that no tile has clears every check instead of leaving the last one standing.
    panel.highlight(QStringLiteral("侧视"));
    for (const auto& [name, tile] : panel.buttons)
        EXPECT_FALSE(tile->isChecked());
    // Still the two mouse clicks: highlight changes the checks without emitting selected, so
    // calling it in answer to that signal does not start a loop.
    EXPECT_EQ(selected.count(), 2);
}

TEST(SixViewPanel, CompactAndRegularSizes)
{
    SixViewPanel panel;
    struct Case {
        bool compact;
        QSize icon;
        int tile_height, panel_height;
    };
    // Compact comes first and regular second on the same panel, so the second pass also covers the
    // way back.
    for (const Case& c : {Case{true, {116, 46}, 80, 136}, Case{false, {144, 68}, 104, 164}}) {
        panel.set_compact(c.compact);
        for (const auto& [name, tile] : panel.buttons) {
            EXPECT_EQ(tile->iconSize(), c.icon);
            EXPECT_EQ(tile->height(), c.tile_height);
        }
        EXPECT_EQ(panel.height(), c.panel_height);
    }
}

TEST(ViewTile, FitsTheStoredImageIntoItsBox)
{
    struct Case {
        QSize tile, icon, box;
    };
    // The boxes are the icon size, capped at the tile less 14 across and 34 down. A 120 × 104 tile
    // leaves 106 × 70, so a 144 × 68 icon gets 106 × 68; a 10 × 20 tile would leave less than
    // nothing and gets 1 × 1.
    const Case cases[] = {
        {{170, 104}, {144, 68}, {144, 68}},
        {{120, 104}, {144, 68}, {106, 68}},
        {{170, 80}, {116, 46}, {116, 46}},
        {{170, 112}, {156, 82}, {156, 78}},
        {{10, 20}, {144, 68}, {1, 1}},
    };
    for (const Case& c : cases) {
        ViewTile tile(QStringLiteral("俯视"));
        tile.setIconSize(c.icon);
        tile.resize(c.tile);
        EXPECT_EQ(tile.thumbnail_box(), c.box) << c.tile.width() << "x" << c.tile.height();
    }

    ViewTile tile(QStringLiteral("仰视"));
    EXPECT_EQ(tile.text(), QStringLiteral("仰视图"));
    tile.show();  // resizes reach a shown widget at once
    tile.setIconSize({144, 68});
    tile.resize(170, 104);
    QImage image(200, 112, QImage::Format_RGBA8888);
    image.fill(Qt::red);
    tile.setIcon(QIcon(QPixmap::fromImage(image)));
    EXPECT_EQ(tile.thumbnail->pixmap().size(), QSize(121, 68));  // 200 × 112 scaled by 68 / 112
    // The box is now 400 × 300, larger than the 200 × 112 image on both sides.
    tile.setIconSize({400, 300});
    tile.resize(500, 400);
    EXPECT_EQ(tile.thumbnail->pixmap().size(), QSize(200, 112));  // never enlarged
    tile.setIconSize({116, 46});  // refitted from the full-size image, not from the last pixmap
    EXPECT_EQ(tile.thumbnail->pixmap().size(), QSize(82, 46));
    tile.setIcon(QIcon());
    EXPECT_TRUE(tile.thumbnail->pixmap().isNull());
}

TEST(SixViewPanel, ShowsTheSevenThumbnailsOfAFixtureModel)
{
    const auto mesh = std::make_shared<const ModelMesh>(
        read_step(korvex::testing::fixtures_dir() / "models" / "linkrods.step", 0.35));
    SixViewPanel panel;
    QSignalSpy idle(&panel, &SixViewPanel::idle);
    panel.request([](const ModelMesh& m, const cv::Vec3d& front, const cv::Vec3d& up,
                     cv::Size max_size) { return render_model(m, front, up, std::nullopt, max_size); },
                  mesh, DEFAULT_FRONT, DEFAULT_UP);
    // Read before any event is processed, so the text comes from request itself and not from the
    // worker.
    EXPECT_EQ(panel.status->text(), QStringLiteral("正在更新七张预览…"));
    ASSERT_TRUE(spin_until([&] { return idle.count() == 1; }));
    EXPECT_EQ(panel.status->text(), QStringLiteral("七张预览已更新"));
    EXPECT_EQ(panel.status->property("state").toString(), QStringLiteral("success"));
    ASSERT_EQ(panel.images.size(), 7u);
    EXPECT_EQ(thumbnails_shown(panel), 7);
    for (const auto& [name, image] : panel.images) {
        // Fitted to 200 × 112; a fitted side may come out one pixel over.
        EXPECT_LE(image.cols, 201);
        EXPECT_LE(image.rows, 113);
        // Lays the pixels out as one row of four bytes each, so column 3 is the alpha of the whole
        // image. This needs rows stored without gaps. More than 100 non-zero values show that
        // something was drawn on the clear background.
        EXPECT_GT(cv::countNonZero(cv::Mat(image.total(), 4, CV_8U, image.data).col(3)), 100) << name;
    }
    // Opposite views of a model are mirror images in outline: the front and back silhouettes cover alike.
    const auto coverage = [&](int i) {
        return cv::countNonZero(cv::Mat(panel.images[i].second.total(), 4, CV_8U, panel.images[i].second.data).col(3));
    };
    // Images 0 and 1 are the front and back views. The allowance is 5 %: if the front covers 10000
    // pixels, the back may differ by 500.
    EXPECT_NEAR(coverage(0), coverage(1), coverage(0) * 0.05);

    // The next request brings the status back to its neutral look.
    panel.request([](const ModelMesh& m, const cv::Vec3d& front, const cv::Vec3d& up,
                     cv::Size max_size) { return render_model(m, front, up, std::nullopt, max_size); },
                  mesh, DEFAULT_FRONT, DEFAULT_UP);
    EXPECT_EQ(panel.status->property("state").toString(), QString());
    // request itself takes the old thumbnails away, so they do not stay up while the new ones are
    // drawn.
    EXPECT_EQ(thumbnails_shown(panel), 0);
    panel.shutdown();
    ASSERT_TRUE(spin_until([&] { return panel.thread == nullptr; }));
}

TEST(SixViewPanel, RequestsInABurstStartOneWorkerForTheNewest)
{
    Recorder recorder;
    SixViewPanel panel;
    QSignalSpy idle(&panel, &SixViewPanel::idle);
    const cv::Vec3d fronts[] = {{0, -1, 0}, {0.3, -1, 0.1}, {0, 1, 0}};
    for (const cv::Vec3d& front : fronts) {
        panel.request(recorder.renderer(), small_mesh(), front, {0, 0, 1});
        // Each request starts the coalescing wait again, however long the one before it took to come.
        QCoreApplication::processEvents();
        EXPECT_TRUE(panel.timer->isActive());
        EXPECT_EQ(panel.thread, nullptr);
    }
    ASSERT_TRUE(spin_until([&] { return idle.count() == 1; }));
    // 7 and not 21: the two replaced requests drew nothing at all.
    EXPECT_EQ(recorder.calls, 7);
    EXPECT_NE(std::find(recorder.fronts.begin(), recorder.fronts.end(), cv::Vec3d(0, 1, 0)), recorder.fronts.end());
    EXPECT_EQ(std::find(recorder.fronts.begin(), recorder.fronts.end(), cv::Vec3d(0.3, -1, 0.1)), recorder.fronts.end());
    // The revision counts requests made, including those replaced before they ran.
    EXPECT_EQ(panel.revision, 3);
    EXPECT_EQ(thumbnails_shown(panel), 7);
}

TEST(SixViewPanel, ARequestDuringARunReplacesIt)
{
    Recorder recorder;
    // Seven views at 120 ms take at least 840 ms, which leaves the first run unfinished when the
    // second request arrives.
    recorder.delay_ms = 120;
    SixViewPanel panel;
    QSignalSpy idle(&panel, &SixViewPanel::idle);
    panel.request(recorder.renderer(), small_mesh(), {0, -1, 0}, {0, 0, 1});
    ASSERT_TRUE(spin_until([&] { return recorder.calls > 0; }));
    ASSERT_NE(panel.thread, nullptr);
    // A worker at work is one of the registered previews, so quitting waits for it.
    const std::vector<RegisteredWorker*> registered = active_previews();
    EXPECT_NE(std::find(registered.begin(), registered.end(), panel.thread), registered.end());
    recorder.delay_ms = 0;
    panel.request(recorder.renderer(), small_mesh(), {0, 1, 0}, {0, 0, 1});
    // This wait ends at the first idle, so the checks after it hold only if the replaced run emits
    // none of its own.
    ASSERT_TRUE(spin_until([&] { return idle.count() == 1; }));
    EXPECT_EQ(panel.status->text(), QStringLiteral("七张预览已更新"));
    EXPECT_EQ(thumbnails_shown(panel), 7);
    EXPECT_EQ(panel.revision, 2);
    // At least one view of the first run and seven of the second; how many more depends on when
    // the first one stops.
    EXPECT_GE(recorder.calls, 8);
}

TEST(SixViewPanel, EveryFailureEndsTheWait)
{
    struct Case {
        const char* name;
        cv::Vec3d front, up;
        std::function<void(const cv::Vec3d&)> fail;
        QString hint;
        // False where no camera can be built from front and up: that failure comes before the
        // renderer is called even once.
        bool renders;
    };
    // The failing case compares this direction exactly, double by double, so it has to come from
    // the same calculation as the panel's own views.
    const cv::Vec3d left = camera_for(output_views({0, -1, 0}, {0, 0, 1}), "左视").first;
    const Case cases[] = {
        {"the third view fails", {0, -1, 0}, {0, 0, 1},
         [left](const cv::Vec3d& f) {
             if (f == left)
                 throw UserError("模型无法渲染。");
         },
         QStringLiteral("模型无法渲染。"), true},
        {"an error without a message", {0, -1, 0}, {0, 0, 1},
         [](const cv::Vec3d&) { throw std::runtime_error(""); }, QString::fromUtf8(THUMBNAIL_FAILURE), true},
        {"something not an exception", {0, -1, 0}, {0, 0, 1}, [](const cv::Vec3d&) { throw 7; },
         QString::fromUtf8(THUMBNAIL_FAILURE), true},
        {"front parallel to up", {0, 0, 1}, {0, 0, 2}, nullptr, QStringLiteral("正面方向与上方不能平行"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        recorder.fail = c.fail;
        SixViewPanel panel;
        QSignalSpy idle(&panel, &SixViewPanel::idle);
        panel.request(recorder.renderer(), small_mesh(), c.front, c.up);
        // idle is emitted after a failure too, so an owner that waits for it is not left hanging.
        ASSERT_TRUE(spin_until([&] { return idle.count() == 1; }));
        EXPECT_EQ(panel.status->text(), QStringLiteral("预览未完成"));
        EXPECT_EQ(panel.hint->text(), c.hint);
        // Views drawn before the failing one are not shown either: the row is filled completely or
        // not at all.
        EXPECT_EQ(thumbnails_shown(panel), 0);
        EXPECT_EQ(recorder.calls > 0, c.renders);
    }
}

TEST(SixViewPanel, ShutdownAndClosing)
{
    Recorder recorder;
    {
        // Nothing running: no idle; later requests do nothing.
        SixViewPanel panel;
        QSignalSpy idle(&panel, &SixViewPanel::idle);
        panel.shutdown();
        panel.request(recorder.renderer(), small_mesh(), {0, -1, 0}, {0, 0, 1});
        panel.start();
        // A fixed wait, because the point is that nothing happens; it proves something only while
        // it is longer than the coalescing wait.
        QTest::qWait(200);
        // Still 0: after shutdown a request is turned away before it is counted.
        EXPECT_EQ(panel.revision, 0);
        EXPECT_EQ(idle.count(), 0);
        EXPECT_EQ(recorder.calls, 0);
    }
    {
        // During a run: returns at once, the worker stops at its next view, nothing shown, then idle.
        recorder.delay_ms = 2000;
        SixViewPanel panel;
        QSignalSpy idle(&panel, &SixViewPanel::idle);
        panel.request(recorder.renderer(), small_mesh(), {0, -1, 0}, {0, 0, 1});
        ASSERT_TRUE(spin_until([&] { return recorder.calls > 0; }));
        panel.shutdown();
        // The view was begun but is still in its two-second sleep, so a count of 0 shows that
        // shutdown did not wait for it.
        EXPECT_EQ(recorder.finished, 0) << "shutdown waited for the view being drawn";
        ASSERT_TRUE(spin_until([&] { return idle.count() == 1; }));
        EXPECT_EQ(panel.thread, nullptr);
        EXPECT_EQ(thumbnails_shown(panel), 0);
        // The text is still the one request set: a stopped run reports neither success nor
        // failure.
        EXPECT_EQ(panel.status->text(), QStringLiteral("正在更新七张预览…"));
    }
    {
        // Destroyed mid-run: the destructor waits for the worker, which then is gone from the registry.
        recorder.calls = 0;
        auto panel = std::make_unique<SixViewPanel>();
        panel->request(recorder.renderer(), small_mesh(), {0, -1, 0}, {0, 0, 1});
        // calls was set back to 0 above; the count left by the previous block would end this wait
        // before the worker had begun.
        ASSERT_TRUE(spin_until([&] { return recorder.calls > 0; }));
        // Kept only as an address to look up in the registry. The object may be gone after reset,
        // so it must not be dereferenced.
        const RegisteredWorker* worker = panel->thread;
        panel.reset();
        const std::vector<RegisteredWorker*> registered = active_previews();
        EXPECT_EQ(std::find(registered.begin(), registered.end(), worker), registered.end());
        QCoreApplication::processEvents();  // the worker's queued finish must not reach the deleted panel
    }
}

TEST(SixViewPanel, OwnersInvalidationDropsTheRunningResult)
{
    Recorder recorder;
    recorder.delay_ms = 80;
    SixViewPanel panel;
    QSignalSpy idle(&panel, &SixViewPanel::idle);
    panel.request(recorder.renderer(), small_mesh(), {0, -1, 0}, {0, 0, 1});
    ASSERT_TRUE(spin_until([&] { return recorder.calls > 0; }));
    // How an owner cancels without a new request. Stopping the timer and clearing pending remove a
    // request that has not started; raising the revision makes the running one outdated, and the
    // interruption asks its worker to stop early.
    panel.timer->stop();
    panel.pending.reset();
    ++panel.revision;
    panel.thread->requestInterruption();
    // The cancelled run still ends in idle, though nothing of it is shown.
    ASSERT_TRUE(spin_until([&] { return idle.count() == 1; }));
    EXPECT_EQ(thumbnails_shown(panel), 0);
    EXPECT_EQ(panel.status->text(), QStringLiteral("正在更新七张预览…"));
}

}  // namespace
}  // namespace korvex::three_d::six_view_panel_test
