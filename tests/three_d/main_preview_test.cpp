// The main preview worker, its controller against a recording host, and the preview thread registry.
#include "app/three_d/main_preview.h"

#include "app/model/backgrounds.h"
#include "app/model/project.h"
#include "app/output/output_render.h"
#include "tests/shell/log_sandbox.h"
#include "tests/support/gui_support.h"
#include "tests/support/test_support.h"

#include <QElapsedTimer>
#include <QPointer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

namespace korvex::three_d {
namespace {

namespace fs = std::filesystem;
using korvex::testing::wait_until;

// Records what the controller does to the window.
class RecordingHost : public PreviewHost {
public:
    model::Project* preview_project() override { return project.get(); }
    model::View* active() override
    {
        for (model::View& view : project->views)
            if (current && view.uid == *current)
                return &view;
        return nullptr;
    }
    model::Settings preview_settings() override { return settings; }
    bool showing_original() override { return original; }
    QString canvas_tool() override { return tool; }
    bool canvas_empty() override { return !shown.has_value(); }
    void show_output_size(QSize size, const model::Settings& used) override
    {
        shown_size = size;
        shown_dpi = used.dpi;
    }
    void set_caption(const QString& text, const std::optional<QString>& tip) override
    {
        caption = text;
        if (tip)
            tooltip = *tip;
    }
    void set_status(const QString& text) override { status = text; }
    void install_thumbnail(const QString& uid, const cv::Mat&) override { thumbnails.push_back(uid.toStdString()); }
    void display_preview(const cv::Mat& image, const model::View&) override { shown = image; }

    std::unique_ptr<model::Project> project = std::make_unique<model::Project>();
    std::optional<std::string> current;
    model::Settings settings = model::Settings::create();
    bool original = false;
    QString tool = "pan";
    std::optional<cv::Mat> shown;
    std::optional<QSize> shown_size;
    int shown_dpi = 0;
    QString caption;
    QString tooltip;
    QString status;
    std::vector<std::string> thumbnails;
};

class MainPreviewTest : public ::testing::Test {
protected:
    ~MainPreviewTest() override
    {
        for (const fs::path& folder : folders)
            fs::remove_all(folder);
    }

    model::View add(model::Project& project, const std::string& group, cv::Size size = {90, 60})
    {
        folders.push_back(project.work);
        cv::Mat im(size, CV_8UC4, cv::Scalar(255, 255, 255, 255));
        im(cv::Rect(size.width / 4, size.height / 4, size.width / 2, size.height / 2)).setTo(cv::Scalar(0, 90, 0, 255));
        model::View view{.image = project.png(im), .source = "drawn.png", .group = group};
        project.views.push_back(view);
        return view;
    }

    // Runs one worker to its end and returns what it sent, in order.
    std::vector<PreviewResult> run(MainPreviewWorker* worker, bool cancel_first = false)
    {
        std::vector<PreviewResult> sent;
        bool finished = false;
        QObject::connect(worker, &MainPreviewWorker::result, &receiver,
                         [&sent](const PreviewResult& payload) { sent.push_back(payload); });
        QObject::connect(worker, &QThread::finished, &receiver, [&finished] { finished = true; });
        if (cancel_first)
            worker->cancel();
        worker->start();
        EXPECT_TRUE(wait_until([&] { return finished; }));
        return sent;
    }

    std::shared_ptr<PreviewCache> cache = std::make_shared<PreviewCache>();
    std::vector<fs::path> folders;
    QObject receiver;
};

int registered(const RegisteredWorker* worker)
{
    const std::vector<RegisteredWorker*> workers = active_previews();
    return int(std::count(workers.begin(), workers.end(), worker));
}

std::string kinds_and_uids(const std::vector<PreviewResult>& sent)
{
    std::string text;
    for (const PreviewResult& payload : sent)
        text += payload.kind + ":" + payload.uid.substr(0, 4) + " ";
    return text;
}

TEST_F(MainPreviewTest, WorkerSendsImageThumbnailsOfEveryGroupThenSize)
{
    model::Project project;
    const model::View first = add(project, "产品1");
    add(project, "产品2");
    project.views.back().image = (project.work / "gone.png").string();
    const model::View asked = add(project, "产品1", {120, 40});
    auto copy = worker_copy(project);

    auto* worker = new MainPreviewWorker(7, copy, asked.uid, project.settings, cache, true, true);
    const QPointer<MainPreviewWorker> alive(worker);
    EXPECT_TRUE(shutdown_connected());
    EXPECT_EQ(registered(worker), 1);
    const std::vector<PreviewResult> sent = run(worker);

    // The asked view first; the unreadable view of the other group gets nothing, and the rest still comes.
    ASSERT_EQ(sent.size(), 4u) << kinds_and_uids(sent);
    EXPECT_EQ(sent[0].kind, "image");
    EXPECT_EQ(sent[0].uid, asked.uid);
    EXPECT_EQ(std::get<cv::Mat>(sent[0].value).data, cache->peek_image(asked)->data) << "shared with the cache";
    EXPECT_EQ(sent[1].kind + sent[1].uid, "thumbnail" + asked.uid);
    EXPECT_EQ(sent[2].kind + sent[2].uid, "thumbnail" + first.uid);
    EXPECT_EQ(sent[3].kind + sent[3].uid, "size" + asked.uid);
    for (const PreviewResult& payload : sent)
        EXPECT_EQ(payload.revision, 7);
    const cv::Mat exported = output::preview_image(project, asked, project.settings);
    EXPECT_EQ(std::get<cv::Size>(sent[3].value), exported.size());
    EXPECT_EQ(cache->caption(caption_key(project, asked, project.settings)), exported.size());

    // Out of the registry once finished, and gone after that.
    EXPECT_EQ(registered(worker), 0);
    EXPECT_TRUE(wait_until([&] { return alive.isNull(); }));
}

TEST_F(MainPreviewTest, WorkerEdgeRuns)
{
    model::Project project;
    const model::View view = add(project, "产品1");
    const model::View other = add(project, "产品2");
    const auto copy = worker_copy(project);

    // An unknown view: nothing at all.
    EXPECT_TRUE(run(new MainPreviewWorker(1, copy, "no-such-view", project.settings, cache, true, true)).empty());

    // Cancelled before it runs: nothing.
    EXPECT_TRUE(run(new MainPreviewWorker(1, copy, view.uid, project.settings, cache, true, true), true).empty());

    // Neither image nor size: only the thumbnails, the asked view first.
    std::vector<PreviewResult> sent = run(new MainPreviewWorker(1, copy, other.uid, project.settings, cache, false,
                                                                false));
    EXPECT_EQ(kinds_and_uids(sent), "thumbnail:" + other.uid.substr(0, 4) + " thumbnail:" + view.uid.substr(0, 4) +
                                        " ");

    // A remembered size is sent as it is, without any layout work.
    cache->remember_caption(caption_key(project, view, project.settings), cv::Size(3, 2));
    sent = run(new MainPreviewWorker(1, copy, view.uid, project.settings, cache, false, true));
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().kind, "size");
    EXPECT_EQ(std::get<cv::Size>(sent.back().value), cv::Size(3, 2));

    // The asked image cannot be made: one error, nothing more.
    model::Project unreadable;
    const model::View missing = add(unreadable, "产品1");
    unreadable.views.back().image = (unreadable.work / "gone.png").string();
    sent = run(new MainPreviewWorker(1, worker_copy(unreadable), missing.uid, unreadable.settings, cache, true,
                                     true));
    ASSERT_EQ(sent.size(), 1u) << kinds_and_uids(sent);
    EXPECT_EQ(sent[0].kind, "error");
    EXPECT_EQ(sent[0].uid, missing.uid);
    EXPECT_FALSE(std::get<std::string>(sent[0].value).empty());

    // The requester destroyed before the start: the worker was cancelled with it.
    auto requester = std::make_unique<QObject>();
    auto* orphan = new MainPreviewWorker(1, copy, view.uid, project.settings, cache, true, true, requester.get());
    requester.reset();
    EXPECT_TRUE(orphan->is_cancelled());
    EXPECT_TRUE(run(orphan).empty());
}

TEST_F(MainPreviewTest, QuittingDuringARenderEndsPromptly)
{
    model::Project project;
    // One picture behind 40 views: each view is its own pixel state, so each is processed anew.
    const model::View shared = add(project, "产品1", {1200, 900});
    for (int i = 1; i < 40; ++i) {
        project.views.push_back(shared);
        project.views.back().uid = model::token();
    }
    auto* worker =
        new MainPreviewWorker(1, worker_copy(project), project.views[0].uid, project.settings, cache, true, true);
    int thumbnails = 0;
    QObject::connect(worker, &MainPreviewWorker::result, &receiver, [&thumbnails](const PreviewResult& payload) {
        thumbnails += payload.kind == "thumbnail";
    });
    const QPointer<MainPreviewWorker> alive(worker);
    worker->start();
    ASSERT_TRUE(wait_until([&] { return thumbnails > 0; }));

    shutdown_previews();
    ASSERT_FALSE(alive.isNull());
    EXPECT_TRUE(worker->isFinished());
    EXPECT_TRUE(worker->is_cancelled());
    QCoreApplication::processEvents();
    EXPECT_LT(thumbnails, 40) << "stopped at its next check, long before the last view";
    EXPECT_TRUE(wait_until([&] { return alive.isNull(); }));
}

// A thread that ignores its cancel flag until told otherwise, like a decode that hangs.
class Stubborn : public RegisteredWorker {
public:
    std::atomic<bool> let_go{false};

protected:
    void run() override
    {
        while (!let_go)
            QThread::msleep(1);
    }
};

// Batches of a thumbnail pass: as many views as threads while they are small, never more pixels in flight than
// the budget past the first view, and a view over the budget alone.
TEST(PreviewBatches, FillTheThreadsWithinThePixelBudget)
{
    const std::int64_t big = PIXELS_IN_FLIGHT / 3 + 1;  // three of these exceed the budget
    struct Case {
        const char* what;
        std::vector<std::int64_t> pixels;
        std::size_t start, threads, end;
    } cases[] = {
        {"small views fill the threads", std::vector<std::int64_t>(20, 2'000'000), 0, 8, 8},
        {"the last batch is short", std::vector<std::int64_t>(20, 2'000'000), 16, 8, 20},
        {"large views stop at the budget", std::vector<std::int64_t>(6, big), 0, 8, 2},
        {"exactly the budget still fits", {PIXELS_IN_FLIGHT / 2, PIXELS_IN_FLIGHT / 2, 1}, 0, 8, 2},
        {"a view over the budget runs alone", {PIXELS_IN_FLIGHT * 6, 1, 1}, 0, 8, 1},
        {"small views after a huge one wait", {1, PIXELS_IN_FLIGHT * 6, 1}, 0, 8, 1},
        {"unreadable headers count nothing", std::vector<std::int64_t>(10, 0), 0, 8, 8},
        {"one thread, one view", std::vector<std::int64_t>(5, 1), 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t end =
            batch_end(c.start, c.pixels.size(), c.threads, [&](std::size_t i) { return c.pixels.at(i); });
        EXPECT_EQ(end, c.end);
        std::int64_t held = 0;
        for (std::size_t i = c.start; i < end; ++i)
            held += c.pixels[i];
        EXPECT_LE(held, std::max(PIXELS_IN_FLIGHT, c.pixels[c.start]));
    }
}

TEST(PreviewRegistry, QuittingWaitsForAHungThreadOnlyAsLongAsAllowed)
{
    const shell::testing::LogSandbox logs;
    auto* hung = new Stubborn;
    const QPointer<Stubborn> alive(hung);
    hung->start();
    QElapsedTimer clock;
    clock.start();
    shutdown_previews(std::chrono::milliseconds(100));
    EXPECT_LT(clock.elapsed(), korvex::testing::HANG_MS) << "hang guard";
    EXPECT_TRUE(hung->is_cancelled());
    EXPECT_TRUE(hung->isRunning()) << "left behind rather than waited for without end";
    shell::flush_log_handlers();
    EXPECT_NE(shell::testing::read_all(logs.first_candidate() / shell::LOG_FILE_NAME).find("预览线程在退出时未能及时结束"),
              std::string::npos);

    hung->let_go = true;
    EXPECT_TRUE(hung->wait(korvex::testing::HANG_MS));
    EXPECT_TRUE(wait_until([&] { return alive.isNull(); }));
}

TEST(PreviewRegistry, AThreadLeftBehindEndsTheProcessBeforeTeardown)
{
    // Nothing running: the caller goes on to its normal teardown.
    leave_if_previews_running(3);

    // In a fresh process: a teardown would run the exit handler, whose own code would then be the exit status.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const shell::testing::LogSandbox logs;
            auto* hung = new Stubborn;
            hung->start();
            shutdown_previews(std::chrono::milliseconds(50));
            std::atexit([] { std::_Exit(9); });
            leave_if_previews_running(7);
            std::exit(0);
        },
        ::testing::ExitedWithCode(7), "");

    // A thread that holds standard error's lock for good (stuck writing to a full pipe) cannot hold the quit
    // up: the last words are given up after a moment. The alarm ends a hung child, which then fails the test.
    EXPECT_EXIT(
        {
            const shell::testing::LogSandbox logs;
            std::atomic<bool> locked{false};
            std::thread([&locked] {
                ::flockfile(stderr);
                locked = true;
                for (;;)
                    ::pause();
            }).detach();
            while (!locked)
                std::this_thread::yield();
            auto* hung = new Stubborn;
            hung->start();
            shutdown_previews(std::chrono::milliseconds(50));
            ::alarm(20);
            leave_if_previews_running(7);
            std::exit(0);
        },
        ::testing::ExitedWithCode(7), "");
}

// ---- the controller ----------------------------------------------------------------------------------------

class ControllerTest : public MainPreviewTest {
protected:
    ControllerTest()
    {
        folders.push_back(host.project->work);
        for (const char* group : {"产品1", "产品1", "产品2"})
            add(*host.project, group);
        host.current = host.project->views[0].uid;
        controller = std::make_unique<MainPreviewController>(nullptr, &host);
    }
    ~ControllerTest() override
    {
        controller->stop();
        wait_until([&] { return idle(); });
    }

    bool idle() const { return controller->worker == nullptr && !controller->pending; }

    RecordingHost host;
    std::unique_ptr<MainPreviewController> controller;
};

TEST_F(ControllerTest, ARequestBringsImageThumbnailsAndSize)
{
    controller->request(true);
    EXPECT_EQ(host.caption, "预计出图：正在计算…");
    ASSERT_TRUE(wait_until([&] { return idle() && host.shown_size.has_value(); }));
    ASSERT_TRUE(host.shown.has_value());
    EXPECT_EQ(host.thumbnails.size(), 3u);
    EXPECT_EQ(host.thumbnails.front(), *host.current);

    // Everything is cached now: the caption comes from the cache and nothing starts.
    host.shown_size.reset();
    host.thumbnails.clear();
    const std::shared_ptr<PreviewCache> before = controller->cache;
    controller->request(false);
    EXPECT_TRUE(host.shown_size.has_value());
    EXPECT_TRUE(idle());
    EXPECT_EQ(controller->cache, before);

    // No current view: only a stop.
    host.current.reset();
    const int revision = controller->revision;
    host.caption = "kept";
    controller->request(true);
    EXPECT_EQ(controller->revision, revision + 1);
    EXPECT_TRUE(idle());
    EXPECT_EQ(host.caption, "kept");
}

TEST_F(ControllerTest, ABurstLeavesOneRunningAndOnePendingAndTheNewestWins)
{
    controller->request(true);
    MainPreviewWorker* first = controller->worker;
    ASSERT_NE(first, nullptr);
    controller->request(true);
    controller->request(false);  // replaces the waiting request whole: no image any more
    EXPECT_EQ(controller->worker, first);
    EXPECT_TRUE(first->is_cancelled());
    ASSERT_TRUE(controller->pending.has_value());
    EXPECT_EQ(controller->pending->revision, controller->revision);
    EXPECT_FALSE(controller->pending->want_image);

    ASSERT_TRUE(wait_until([&] { return idle() && host.shown_size.has_value(); }));
    EXPECT_FALSE(host.shown.has_value()) << "the cancelled worker's image was stale, the newest asked for none";
    EXPECT_EQ(host.thumbnails.size(), 3u);
}

// A request that finds everything cached while the worker that made it still has its thumbnails in flight: those
// go stale with the new revision, so the cached ones are handed in at once and every view gets its icon.
TEST_F(ControllerTest, ThumbnailsInFlightWhenANewRequestFindsThemCachedStillArrive)
{
    controller->request(true);
    const model::View& current = host.project->views[0];
    const auto all_cached = [&] {
        for (const model::View& each : host.project->views)
            if (!controller->cache->thumbnail(each, model::background_for(each, host.settings), false))
                return false;
        return controller->cache->caption(caption_key(*host.project, current, host.settings)).has_value();
    };
    // The worker's results stay queued: no events are processed while it works.
    QElapsedTimer clock;
    clock.start();
    while (!all_cached() && clock.elapsed() < korvex::testing::HANG_MS)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(all_cached());
    controller->request(false);
    ASSERT_TRUE(wait_until([&] { return idle(); }));
    for (const model::View& each : host.project->views)
        EXPECT_NE(std::find(host.thumbnails.begin(), host.thumbnails.end(), each.uid), host.thumbnails.end())
            << each.uid;
}

TEST_F(ControllerTest, PayloadsAreAppliedOnlyWhereTheyStillBelong)
{
    const std::string current = *host.current;
    const std::string other = host.project->views[2].uid;
    const cv::Mat marker(4, 4, CV_8UC4, cv::Scalar::all(9));
    controller->stop();
    const int now = controller->revision;

    controller->receive({now - 1, "thumbnail", other, marker});
    controller->receive({now, "thumbnail", other, marker});
    EXPECT_EQ(host.thumbnails, std::vector<std::string>{other}) << "stale dropped, a view not current installed";

    host.tool = "erase";
    controller->receive({now, "image", current, marker});
    host.tool = "pan";
    host.original = true;
    controller->receive({now, "image", current, marker});
    host.original = false;
    controller->receive({now, "image", other, marker});
    EXPECT_FALSE(host.shown.has_value());

    // An error while the canvas is empty also reaches the status line; once it shows an image, only the caption.
    controller->receive({now, "error", current, std::string("坏了")});
    EXPECT_EQ(host.caption, "预计出图：暂无法计算，请检查图片内容。");
    EXPECT_EQ(host.tooltip, "坏了");
    EXPECT_EQ(host.status, "预览未完成：坏了");
    controller->receive({now, "image", current, marker});
    ASSERT_TRUE(host.shown.has_value());
    host.status = "kept";
    controller->receive({now, "error", current, std::string("又坏了")});
    EXPECT_EQ(host.status, "kept");
    EXPECT_EQ(host.tooltip, "又坏了");

    // A size is written with the settings of the moment it arrives.
    host.settings.dpi = 600;
    controller->receive({now, "size", current, cv::Size(30, 20)});
    EXPECT_EQ(host.shown_size, QSize(30, 20));
    EXPECT_EQ(host.shown_dpi, 600);

    // A new project object: its payloads of the present revision are dropped until the controller has caught up,
    // and then it starts over with an empty cache.
    const std::shared_ptr<PreviewCache> old_cache = controller->cache;
    host.project = std::make_unique<model::Project>();
    folders.push_back(host.project->work);
    add(*host.project, "产品1");
    host.current = host.project->views[0].uid;
    host.thumbnails.clear();
    controller->receive({now, "thumbnail", *host.current, marker});
    EXPECT_TRUE(host.thumbnails.empty());
    controller->ensure_project();
    EXPECT_NE(controller->cache, old_cache);
    EXPECT_GT(controller->revision, now);
}

}  // namespace
}  // namespace korvex::three_d
