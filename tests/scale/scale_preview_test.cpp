// The scale dialog's preview worker: what it measures, what it sends, how it ends and who deletes it.
#include "app/scale/scale_preview.h"

#include "app/model/project.h"
#include "app/model/scale_records.h"
#include "app/three_d/preview_cache.h"
#include "tests/support/gui_support.h"

#include <QPointer>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korvex::scale {
namespace {

using testing::wait_until;

// Each test fills `project` through `add`, builds a worker with `worker()` and hands it to `run`,
// which collects its signals until the thread has finished. Project and cache are shared by the
// workers of one test, so what a worker leaves there, such as a `scale_key` or a measured size,
// can be checked afterwards.
class ScalePreviewTest : public ::testing::Test {
protected:
    ~ScalePreviewTest() override { std::filesystem::remove_all(work); }

    // The dark block has a white border of 10 px, so the measured content equals `content`: {100,
    // 50} makes a 120 x 70 page. The reference points into `project->views` and may dangle after
    // the next `add`, so callers copy the uid first.
    model::View& add(const std::string& name, const std::string& group, cv::Size content)
    {
        cv::Mat im(content.height + 20, content.width + 20, CV_8UC4, cv::Scalar(255, 255, 255, 255));
        im(cv::Rect(10, 10, content.width, content.height)).setTo(cv::Scalar(30, 30, 30, 255));
        project->views.push_back(model::View{.image = project->png(im), .source = "p.png", .name = name,
                                             .group = group});
        return project->views.back();
    }

    struct Run {
        std::vector<std::string> thumbnails;  // uid and content size
        std::vector<std::string> dimensions;  // uid
        std::vector<std::pair<QSize, QSize>> sizes;
        std::vector<QString> failures;
        bool finished = false;
    };

    // Starts the worker and waits for its end; `requester` null: none was given.
    std::unique_ptr<Run> run(ScalePreviewWorker* worker, bool cancel_first = false)
    {
        // On the heap, so that the raw pointer held by the lambdas stays valid when the record is
        // handed to the caller.
        auto seen = std::make_unique<Run>();
        Run* r = seen.get();
        // `receiver` lives in the test's thread, so signals emitted on the worker's thread are
        // queued and the lambdas run here. That is why the record needs no lock.
        QObject::connect(worker, &ScalePreviewWorker::thumbnail, &receiver,
                         [r](int revision, const QString& uid, const cv::Mat& image, QSize size) {
                             EXPECT_EQ(revision, 5);
                             EXPECT_EQ(image.type(), CV_8UC3);
                             r->thumbnails.push_back(uid.toStdString() + " " + std::to_string(size.width()) + "x" +
                                                     std::to_string(size.height()));
                         });
        QObject::connect(worker, &ScalePreviewWorker::dimensions, &receiver,
                         [r](int, const QString& uid, QSize before, QSize after) {
                             r->dimensions.push_back(uid.toStdString());
                             r->sizes.emplace_back(before, after);
                         });
        QObject::connect(worker, &ScalePreviewWorker::failure, &receiver,
                         [r](int, const QString& error) { r->failures.push_back(error); });
        QObject::connect(worker, &QThread::finished, &receiver, [r] { r->finished = true; });
        if (cancel_first)
            worker->cancel();
        // `worker` is not touched after the wait: without a living requester it deletes itself
        // once finished.
        worker->start();
        EXPECT_TRUE(wait_until([r] { return r->finished; }));
        // Delivers what is still queued before the record is judged.
        QCoreApplication::processEvents();
        return seen;
    }

    // The revision is fixed at 5, which the thumbnail handler in `run` expects back. A null
    // `requester` leaves the deletion to the worker itself.
    ScalePreviewWorker* worker(std::vector<std::string> uids, model::Factors factors = {},
                               QObject* requester = nullptr)
    {
        return new ScalePreviewWorker(5, project, std::move(uids), std::move(factors), "试算", settings, cache,
                                      requester);
    }

    std::shared_ptr<model::Project> project = std::make_shared<model::Project>();
    // Copied from `project`, which must therefore be declared first.
    std::filesystem::path work = project->work;
    model::Settings settings = model::Settings::create();
    std::shared_ptr<three_d::PreviewCache> cache = std::make_shared<three_d::PreviewCache>();
    QObject receiver;
};

TEST_F(ScalePreviewTest, MeasuresTheGroupAndReportsOnlyTheRequestedViews)
{
    const std::string front = add("主视图", "产品1", {100, 50}).uid;
    const std::string peer = add("后视图", "产品1", {80, 50}).uid;
    model::View& page = add("第1页-待框选", "产品1", {40, 40});
    // Marks the page as a source: it has the group's name but is left out of the thumbnails unless
    // its uid is requested.
    page.meta["source_only"] = true;
    const std::string source = page.uid;
    const std::string top = add("俯视图", "产品1", {100, 30}).uid;
    add("主视图", "产品2", {10, 10});

    QObject requester;
    // The request names top before front, the reverse of the project, so the two expectations
    // below can tell project order from request order.
    auto* first = worker({top, front}, {}, &requester);
    const QPointer<ScalePreviewWorker> alive(first);
    const auto seen = run(first);
    EXPECT_EQ(seen->thumbnails, (std::vector<std::string>{front + " 100x50", top + " 100x30"})) << "project order";
    EXPECT_EQ(seen->dimensions, (std::vector<std::string>{top, front})) << "request order";
    for (const auto& [before, after] : seen->sizes)
        EXPECT_EQ(before, after) << "no size rule of the group's own";
    EXPECT_TRUE(seen->failures.empty());
    // `views[1]` is the peer, which was not requested. Its size is in the cache because the whole
    // group is measured.
    EXPECT_TRUE(cache->info(project->views[1]).size == cv::Size(80, 50)) << "the peer was measured too";

    // The requester lives: the worker left the registry but is its to delete.
    EXPECT_FALSE(alive.isNull());
    const std::vector<three_d::RegisteredWorker*> registered = three_d::active_previews();
    EXPECT_EQ(std::count(registered.begin(), registered.end(), first), 0);
    delete first;

    // A source page is measured and shown only when asked for; one factor changes no scale.
    const auto asked = run(worker({source, peer}, {{peer, 2.0}}));
    EXPECT_EQ(asked->thumbnails, (std::vector<std::string>{peer + " 80x50", source + " 40x40"}));
    EXPECT_EQ(asked->dimensions.size(), 2u);
    EXPECT_TRUE(project->views[1].scale_key.empty());
}

TEST_F(ScalePreviewTest, TrialFactorsAndTheGroupRuleChangeTheAfterSize)
{
    const std::string front = add("主视图", "产品1", {100, 50}).uid;
    const std::string side = add("左视图", "产品1", {60, 50}).uid;
    // A limit of 4 leaves room for the factor 2 of the group's rule below.
    for (model::View& view : project->views)
        view.meta["raster_scale_limit"] = 4.0;
    project->output_sizes["产品1"] = {{"mode", "multiply"}, {"factor", 2.0}};

    // Two factors of one group are enough for trial scales, even when both are 1.0. The single
    // factor in the test above left `scale_key` empty.
    const auto seen = run(worker({front, side}, {{front, 1.0}, {side, 1.0}}));
    ASSERT_EQ(seen->sizes.size(), 2u);
    EXPECT_NE(seen->sizes[0].first, seen->sizes[0].second);
    EXPECT_EQ(seen->sizes[0].first, QSize(100 + 8, 50 + 8)) << "before: at source scale, with the margin";
    EXPECT_TRUE(project->views[0].scale_key.rfind("verified:", 0) == 0) << "two factors: the trial scales applied";
}

TEST_F(ScalePreviewTest, FailuresCancellationAndDeletion)
{
    const std::string front = add("主视图", "产品1", {100, 50}).uid;
    const std::string other = add("主视图", "产品2", {50, 50}).uid;

    // No requester: it deletes itself once finished.
    auto* lone = worker({"no-such-view"});
    // Taken before the run, since the raw pointer may be dangling afterwards while a QPointer
    // turns null on deletion.
    const QPointer<ScalePreviewWorker> alive(lone);
    const auto unknown = run(lone);
    EXPECT_EQ(unknown->failures.size(), 1u);
    EXPECT_TRUE(wait_until([&] { return alive.isNull(); }));

    // `front` belongs to 产品1 and `other` to 产品2, so the factors span two groups and are refused.
    const auto mixed = run(worker({front}, {{front, 1.0}, {other, 2.0}}));
    EXPECT_EQ(mixed->failures, std::vector<QString>{"每次只能校准同一个产品分组。"});
    EXPECT_EQ(mixed->thumbnails.size(), 1u) << "the thumbnail came before the refusal";

    // Cancelled before the start: nothing but the end.
    const auto cancelled = run(worker({front}), true);
    EXPECT_TRUE(cancelled->thumbnails.empty() && cancelled->dimensions.empty() && cancelled->failures.empty());
    EXPECT_TRUE(cancelled->finished);

    // The requester destroyed: the worker is cancelled and, once finished, deletes itself.
    auto requester = std::make_unique<QObject>();
    auto* orphan = worker({front}, {}, requester.get());
    const QPointer<ScalePreviewWorker> orphan_alive(orphan);
    // The worker has not started yet, so `orphan` is still valid here: it deletes itself after
    // finishing, not on cancellation.
    requester.reset();
    const auto orphaned = run(orphan);
    EXPECT_TRUE(orphaned->thumbnails.empty());
    EXPECT_TRUE(wait_until([&] { return orphan_alive.isNull(); }));
}

}  // namespace
}  // namespace korvex::scale
