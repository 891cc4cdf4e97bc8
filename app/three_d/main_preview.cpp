/*
 * Computes previews off the GUI thread and applies them only while they still match what the
 * window shows. A request first answers from the cache, then packs a project copy, the settings
 * and a new revision into the pending slot; start turns that into a worker, and finished starts
 * the next one. The worker sends its results through queued signals to receive, which drops those
 * of an older revision or another project. Worker and controller share the cache, so work done by
 * a cancelled worker can still serve a later request. The heavy per-view work runs in batches
 * limited by thread count and pixels.
 */
#include "app/three_d/main_preview.h"

#include "app/model/backgrounds.h"
#include "app/model/image_codec.h"
#include "app/model/project.h"
#include "app/output/output_render.h"
#include "platform/errors.h"
#include "platform/guard.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <exception>
#include <map>
#include <utility>
#include <vector>

namespace korvex::three_d {

namespace {

// The pixel count stored in the view's image header, read without decoding; 0 when the header cannot be read
// (that view's own work then fails quickly).
std::int64_t stored_pixels(const model::View& view)
{
    try {
        const cv::Size size = model::image_file_size(view.image);
        // Widened before multiplying: 50000 x 50000 is 2.5 billion, more than a 32-bit int holds.
        return std::int64_t(size.width) * size.height;
    } catch (const std::exception&) {
        return 0;
    }
}

// work(i) for every i below `count`, a batch at a time on several cores (the first alone when `first_alone`, so
// it is ready first); then done(i) for each i of the batch, in order, on this thread. Stops before an item and
// between batches once `cancel` answers true. `work` must not throw; `done` may.
void in_batches(std::size_t count, bool first_alone, const Cancel& cancel,
                const std::function<std::int64_t(std::size_t)>& pixels,
                const std::function<void(std::size_t)>& work, const std::function<void(std::size_t)>& done)
{
    // At least one, so that the batch limit is never zero.
    const std::size_t threads = std::size_t(std::max(cv::getNumThreads(), 1));
    std::size_t start = 0;
    while (start < count && !cancel()) {
        const std::size_t end = first_alone && start == 0 ? 1 : batch_end(start, count, threads, pixels);
        cv::parallel_for_(cv::Range(int(start), int(end)), [&](const cv::Range& range) {
            // Runs on several threads at once, so `cancel` and `work` must both allow that. A
            // cancellation here leaves the rest of the range without work.
            for (int i = range.start; i < range.end && !cancel(); ++i)
                work(std::size_t(i));
        });
        // parallel_for_ has returned, so the results can be read without a lock. Items skipped by
        // a cancellation come through here too, so `done` must accept an item that has no result.
        for (std::size_t i = start; i < end; ++i)
            done(i);
        start = end;
    }
}

QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

}  // namespace

std::size_t batch_end(std::size_t start, std::size_t count, std::size_t threads,
                      const std::function<std::int64_t(std::size_t)>& pixels)
{
    // `start` must be below `count`, since its pixels are asked for unconditionally. With four
    // threads and views of 20 million pixels each, the second brings the total to 40 million and
    // the third to 60 million, over the limit, so the batch holds two.
    std::size_t end = start + 1;
    for (std::int64_t held = pixels(start); end < count && end - start < threads; ++end) {
        held += pixels(end);
        if (held > PIXELS_IN_FLIGHT)
            break;
    }
    return end;
}

// ---- worker ------------------------------------------------------------------------------------------------

MainPreviewWorker::MainPreviewWorker(int revision_, std::shared_ptr<const model::Project> project_, std::string uid_,
                                     model::Settings settings_, std::shared_ptr<PreviewCache> cache_,
                                     bool want_image_, bool want_size_, QObject* parent)
    : RegisteredWorker(parent),
      revision(revision_),
      project(std::move(project_)),
      uid(std::move(uid_)),
      settings(std::move(settings_)),
      cache(std::move(cache_)),
      want_image(want_image_),
      want_size(want_size_)
{
    // A queued connection copies the payload into an event, which needs the type registered with
    // Qt.
    qRegisterMetaType<PreviewResult>();
}

void MainPreviewWorker::send(const char* kind, const std::string& view_uid, decltype(PreviewResult::value) value)
{
    // This spares needless messages but is no guarantee: a cancellation may come just after it,
    // which is why receive compares revisions as well.
    if (is_cancelled())
        return;
    emit result(PreviewResult{revision, kind, view_uid, std::move(value)});
}

void MainPreviewWorker::run()
{
    const model::View* view = nullptr;
    // Looked up by uid because the project is a copy; a pointer to the live view would not point
    // into it.
    for (const model::View& each : project->views)
        if (each.uid == uid) {
            view = &each;
            break;
        }
    if (view == nullptr)
        return;
    // Nothing may escape a thread body; an error reaches the window as a message instead.
    guarded(
        [&] {
            // Cancellation ends the run silently. Any other standard exception becomes the final
            // "error" message, so a failed image also means no thumbnails and no size from this
            // run.
            try {
                serve(*view);
            } catch (const Interrupted&) {
            } catch (const std::exception& error) {
                send("error", view->uid, std::string(error.what()));
            }
        },
        "预览后台任务");
}

void MainPreviewWorker::serve(const model::View& view)
{
    if (want_image)
        send("image", view.uid, cache->image(view));
    if (is_cancelled())
        return;

    // The requested view leads because thumbnail_pass makes its first entry alone and delivers it
    // before the others. `view` is an element of project->views, so comparing addresses is enough
    // to leave it out below.
    std::vector<const model::View*> order{&view};
    for (const model::View& each : project->views)
        if (&each != &view)
            order.push_back(&each);
    const Cancel cancel = [this] { return is_cancelled(); };
    thumbnail_pass(*cache, order, settings, cancel,
                   [this](const model::View& each, const cv::Mat& thumb) { send("thumbnail", each.uid, thumb); });

    if (is_cancelled() || !want_size)
        return;
    // An empty result means cancellation; failures arrive as exceptions and are reported by run.
    const std::optional<cv::Size> size = predicted_size(*cache, *project, view, settings, cancel);
    if (size)
        send("size", view.uid, *size);
}

std::optional<cv::Size> predicted_size(PreviewCache& cache, const model::Project& project, const model::View& view,
                                       const model::Settings& settings, const Cancel& cancel)
{
    const std::string key = caption_key(project, view, settings);
    if (const std::optional<cv::Size> remembered = cache.caption(key))
        return remembered;
    // The group's content boxes, kept by the cache, spare the layout measuring those views again.
    const std::vector<const model::View*> members = size_group(project, view);
    // Sized up front so that each parallel item writes only its own slot, without a lock.
    std::vector<std::optional<cv::Rect>> boxes(members.size());
    std::vector<std::exception_ptr> errors(members.size());
    std::map<std::string, cv::Rect> known;
    in_batches(
        members.size(), false, cancel, [&](std::size_t i) { return stored_pixels(*members[i]); },
        [&](std::size_t i) {
            try {
                boxes[i] = cache.info(*members[i]).box;
            } catch (...) {
                // Kept rather than thrown, since `work` must not throw on a pool thread. The done
                // step rethrows on the calling thread in member order, so of several failures in a
                // batch the first member's is reported.
                errors[i] = std::current_exception();
            }
        },
        [&](std::size_t i) {
            if (errors[i])
                std::rethrow_exception(errors[i]);
            if (boxes[i])
                known[members[i]->uid] = *boxes[i];
        });
    // After a cancellation `known` may lack some members, so stop before the layout uses it.
    if (cancel())
        return std::nullopt;
    const output::OutputLayout layout =
        output::prepare_output(project, output::preview_views(project, view), settings, NO_PROGRESS, cancel, known);
    const cv::Size size = cache.output_size(view, settings, output::entry_of(layout, view.uid));
    // Reached only with a complete result, so an interrupted or failed prediction is never
    // remembered.
    cache.remember_caption(key, size);
    return size;
}

void thumbnail_pass(PreviewCache& cache, const std::vector<const model::View*>& order, const model::Settings& settings,
                    const Cancel& cancel, const std::function<void(const model::View&, const cv::Mat&)>& made)
{
    std::vector<std::optional<cv::Mat>> thumbs(order.size());
    in_batches(
        order.size(), true, cancel, [&](std::size_t i) { return stored_pixels(*order[i]); },
        [&](std::size_t i) {
            try {
                thumbs[i] = cache.thumbnail(*order[i], model::background_for(*order[i], settings));
            } catch (const std::exception&) {
                // That view keeps the icon it has; the others and the size still follow.
            }
        },
        [&](std::size_t i) {
            // Empty when the thumbnail failed or a cancellation skipped the view.
            if (thumbs[i])
                made(*order[i], *thumbs[i]);
            // Drops this pass's reference as soon as the image is delivered, instead of holding
            // every thumbnail until the end.
            thumbs[i].reset();
        });
}

// ---- controller --------------------------------------------------------------------------------------------

std::shared_ptr<const model::Project> worker_copy(const model::Project& project)
{
    return std::make_shared<const model::Project>(model::Project::without_history(project));
}

MainPreviewController::MainPreviewController(QObject* window, PreviewHost* host_) : QObject(window), host(host_)
{
    qRegisterMetaType<PreviewResult>();
    // Adopts a project that is already open, so the first request does not take it for a new one
    // and replace the cache.
    if (const model::Project* served = host->preview_project()) {
        project = served;
        m_project_work = served->work;
    }
}

MainPreviewController::~MainPreviewController()
{
    // The worker cancels itself when this object goes; it keeps its own copies of what it reads.
    stop();
}

bool MainPreviewController::same_project() const
{
    // No project then and none now also counts as the same; the work path is compared only when
    // there is one.
    const model::Project* current = host->preview_project();
    return current == project && (current == nullptr || current->work == m_project_work);
}

void MainPreviewController::stop()
{
    // The new revision makes results already queued stale. `worker` stays set until finished runs,
    // so no second worker can start beside one that is still winding down.
    ++revision;
    pending.reset();
    if (worker != nullptr)
        worker->cancel();
}

void MainPreviewController::ensure_project()
{
    if (same_project())
        return;
    stop();
    project = host->preview_project();
    m_project_work = project != nullptr ? project->work : std::filesystem::path();
    // A new cache rather than a cleared one: a worker still stopping holds a reference to the old
    // cache and may go on using it.
    cache = std::make_shared<PreviewCache>();
}

void MainPreviewController::request(bool want_image)
{
    // Must come before any use of the cache, which could otherwise still belong to the previous
    // project.
    ensure_project();
    const model::View* view = host->active();
    model::Project* live = host->preview_project();
    if (view == nullptr || live == nullptr) {
        stop();
        return;
    }
    const model::Settings settings = host->preview_settings();
    const bool want_size = !host->showing_original();
    std::optional<cv::Size> size;
    if (want_size) {
        // The key is built from the live project, the view and the current settings, so a size
        // remembered for other settings is not shown.
        size = cache->caption(caption_key(*live, *view, settings));
        if (size)
            host->show_output_size(QSize(size->width, size->height), settings);
        else
            host->set_caption("预计出图：正在计算…", std::nullopt);
    }
    bool missing = false;
    // One missing thumbnail is enough to need a worker, whose pass covers the whole list anyway.
    for (const model::View& each : live->views)
        if (!cache->thumbnail(each, model::background_for(each, settings), false)) {
            missing = true;
            break;
        }
    // Done on both paths below, so results of earlier requests are dropped even when no new worker
    // is needed.
    ++revision;
    if (worker != nullptr)
        worker->cancel();
    if (!want_image && !missing && !(want_size && !size)) {
        // Thumbnails the cancelled worker made are cached but may still be in flight, now stale: hand them in
        // here, or a view's icon would never come.
        for (const model::View& each : live->views)
            if (const std::optional<cv::Mat> thumb = cache->thumbnail(each, model::background_for(each, settings), false))
                host->install_thumbnail(text(each.uid), *thumb);
        // An older request still waiting is superseded by this one, which the cache has fully
        // answered.
        pending.reset();
        return;
    }
    // Replaces any request still waiting. While a worker runs this only queues; finished picks it
    // up once the cancelled worker has ended.
    pending = Pending{revision, worker_copy(*live), view->uid, settings, cache, want_image, want_size};
    if (worker == nullptr)
        start();
}

void MainPreviewController::start()
{
    // Normal when finished calls this with nothing waiting.
    if (!pending)
        return;
    Pending next = std::move(*pending);
    pending.reset();
    worker = new MainPreviewWorker(next.revision, std::move(next.project), std::move(next.uid),
                                   std::move(next.settings), std::move(next.cache), next.want_image, next.want_size,
                                   this);
    // Both slots run on this object's thread, so `worker`, `pending` and `revision` need no lock.
    // Events for one receiver keep their order, so a worker's results arrive before its finished
    // call.
    connect(worker, &MainPreviewWorker::result, this, &MainPreviewController::receive, Qt::QueuedConnection);
    connect(worker, &QThread::finished, this, &MainPreviewController::finished, Qt::QueuedConnection);
    worker->start(QThread::LowPriority);
}

void MainPreviewController::receive(const PreviewResult& payload)
{
    guarded([&] {
        if (payload.revision != revision || !same_project())
            return;
        // Handled before the active view is checked, because a list icon is wanted whichever view
        // is current.
        if (payload.kind == "thumbnail") {
            host->install_thumbnail(text(payload.uid), std::get<cv::Mat>(payload.value));
            return;
        }
        const model::View* view = host->active();
        // The other messages concern the canvas and caption, so they are dropped if the user has
        // moved to another view.
        if (view == nullptr || view->uid != payload.uid)
            return;
        if (payload.kind == "image") {
            const QString tool = host->canvas_tool();
            // The processed image must not replace the source image on show, nor the canvas while
            // the erase or restore tool is chosen.
            if (!host->showing_original() && tool != "erase" && tool != "restore")
                host->display_preview(std::get<cv::Mat>(payload.value), *view);
        } else if (payload.kind == "size") {
            const cv::Size size = std::get<cv::Size>(payload.value);
            host->show_output_size(QSize(size.width, size.height), host->preview_settings());
        } else if (payload.kind == "error") {
            const QString error = text(std::get<std::string>(payload.value));
            host->set_caption("预计出图：暂无法计算，请检查图片内容。", error);
            // With an image on the canvas the caption and its tooltip carry the error alone; an
            // empty canvas gets it in the status line too.
            if (host->canvas_empty())
                host->set_status("预览未完成：" + error);
        }
    });
}

void MainPreviewController::finished()
{
    // Cleared first, because start overwrites the pointer and a later request reads null as
    // permission to start a worker itself.
    worker = nullptr;
    start();
}

}  // namespace korvex::three_d
