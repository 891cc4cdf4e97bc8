/*
 * Computes canvas images, thumbnails and predicted output sizes on a background thread and keeps
 * them in least-recently-used lists. The controller takes a request on the GUI thread, answers
 * what it can from the cache and hands the rest, with a snapshot of the project, to one worker at
 * a time. The worker fills the shared cache and sends messages stamped with a revision, which the
 * controller compares with its own before it touches the window. A newer request raises that
 * revision and cancels the running worker, so late results are dropped.
 */
#include "app/window/stand_ins_canvas.h"

#include "app/model/backgrounds.h"
#include "app/model/edit_history.h"
#include "app/model/export_selection.h"
#include "app/model/output_size.h"
#include "app/model/project.h"
#include "app/model/view_pixels.h"
#include "app/model/working_pair.h"
#include "app/output/output_render.h"
#include "app/window/main_window.h"
#include "app/window/raster_canvas.h"
#include "platform/errors.h"
#include "platform/guard.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <map>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace korvex::window {

QBrush preview_brush(std::string_view key)
{
    const std::optional<model::Rgb> color = model::background_color(key);
    if (!color) {
        // Two 10-pixel squares on the diagonal of a 20-pixel tile become a checkerboard when the
        // brush repeats the tile.
        QPixmap tile(20, 20);
        tile.fill(QColor("#fafafa"));
        QPainter painter(&tile);
        painter.fillRect(0, 0, 10, 10, QColor("#dce3ed"));
        painter.fillRect(10, 10, 10, 10, QColor("#dce3ed"));
        // The painter has to let go of the pixmap before the brush takes it.
        painter.end();
        return QBrush(tile);
    }
    return QBrush(QColor(color->r, color->g, color->b));
}

// ---- preview cache -----------------------------------------------------------------------------------------

template <class V>
V* PreviewCache::Lru<V>::find(const std::string& key)
{
    const auto it = index.find(key);
    if (it == index.end())
        return nullptr;
    // splice() relinks the node without moving it in memory, so the iterators in `index` stay
    // valid. A look-up thus changes the list, which is why plain reads need the lock too.
    order.splice(order.begin(), order, it->second);
    return &it->second->second;
}

// Puts the entry first in the list, whether it is new or replaced. It evicts nothing: the callers
// apply their own limits after it.
template <class V>
void PreviewCache::Lru<V>::put(const std::string& key, V value)
{
    if (V* present = find(key)) {
        *present = std::move(value);
        return;
    }
    order.emplace_front(key, std::move(value));
    index[key] = order.begin();
}

// Needs a non-empty list. The index entry goes first, because its key is read from the list node
// that is freed next.
template <class V>
void PreviewCache::Lru<V>::pop_back()
{
    index.erase(order.back().first);
    order.pop_back();
}

std::optional<cv::Mat> PreviewCache::peek_image(const model::View& view)
{
    // Building the key asks the file system for sizes and times, so it is done before the lock is
    // taken.
    const std::string key = pixel_state(view);
    const std::lock_guard guard(lock);
    if (cv::Mat* hit = images.find(key))
        return *hit;
    return std::nullopt;
}

cv::Mat PreviewCache::image(const model::View& view)
{
    const std::string key = pixel_state(view);
    {
        const std::lock_guard guard(lock);
        if (cv::Mat* hit = images.find(key))
            return *hit;
    }
    // Computed outside the lock, so the GUI thread's look-ups never wait for a slow image.
    const cv::Mat computed = model::processed(view);
    const std::lock_guard guard(lock);
    // Another thread may have stored the same image while this one computed. Keeping the first
    // copy gives all callers one pixel buffer and stops `image_bytes` from counting the entry
    // twice.
    if (cv::Mat* hit = images.find(key))
        return *hit;
    images.put(key, computed);
    image_bytes += computed.total() * computed.elemSize();
    // The newest image stays even if it alone exceeds the limit. At 4000 × 3000 pixels and 3 bytes
    // each, an image takes 36,000,000 bytes: 14 fit into the 536,870,912 allowed, and the 15th
    // pushes out the oldest.
    while (image_bytes > IMAGE_BYTES_LIMIT && images.order.size() > 1) {
        const cv::Mat& oldest = images.order.back().second;
        image_bytes -= oldest.total() * oldest.elemSize();
        images.pop_back();
    }
    return computed;
}

std::optional<cv::Mat> PreviewCache::thumbnail(const model::View& view, const std::string& background, bool create)
{
    // A line break cannot occur inside the state text, since JSON escapes it, so the background
    // part is always told apart from the pixel part.
    const std::string key = pixel_state(view) + "\n" + background;
    {
        const std::lock_guard guard(lock);
        if (cv::Mat* hit = thumbnails.find(key))
            return *hit;
    }
    if (!create)
        return std::nullopt;
    const cv::Mat flat = model::composite_background(image(view), background);
    // The tighter side decides and 1.0 prevents enlarging. For 1640 × 580 the ratios are 0.05 and
    // 0.1, so the thumbnail becomes 82 × 29.
    const double scale = std::min({1.0, double(THUMBNAIL_WIDTH) / flat.cols, double(THUMBNAIL_HEIGHT) / flat.rows});
    cv::Mat small = flat;
    if (scale < 1.0) {
        // A very flat image would round to zero height, which resize() refuses: 4000 × 10 scales
        // by 0.0205 to 0.2 rows, raised here to 1.
        const cv::Size size(std::max(1, int(std::lround(flat.cols * scale))),
                            std::max(1, int(std::lround(flat.rows * scale))));
        cv::resize(flat, small, size, 0, 0, cv::INTER_AREA);
    }
    const std::lock_guard guard(lock);
    if (cv::Mat* hit = thumbnails.find(key))
        return *hit;
    thumbnails.put(key, small);
    while (thumbnails.order.size() > THUMBNAIL_LIMIT)
        thumbnails.pop_back();
    return small;
}

std::optional<QSize> PreviewCache::caption(const std::string& key)
{
    const std::lock_guard guard(lock);
    if (QSize* hit = captions.find(key))
        return *hit;
    return std::nullopt;
}

void PreviewCache::store_caption(const std::string& key, QSize size)
{
    const std::lock_guard guard(lock);
    captions.put(key, size);
    while (captions.order.size() > CAPTION_LIMIT)
        captions.pop_back();
}

namespace {

// Describes a file by path, size and modification time without reading its content. No path gives
// null and an unreadable size gives a "missing" record, so a file that appears or vanishes later
// changes the key.
nlohmann::json file_state(const std::optional<std::string>& path)
{
    if (!path || path->empty())
        return nullptr;
    std::error_code error;
    const std::filesystem::path file(*path);
    const auto size = std::filesystem::file_size(file, error);
    if (error)
        return {{"path", *path}, {"missing", true}};
    const auto modified = std::filesystem::last_write_time(file, error);
    return {{"path", *path},
            {"size", size},
            {"mtime", error ? 0 : std::int64_t(modified.time_since_epoch().count())}};
}

// Parsing the text again into nlohmann::json puts object keys in sorted order, so two records that
// differ only in insertion order give the same key.
nlohmann::json sorted(const model::Json& value)
{
    return nlohmann::json::parse(value.dump());
}

}  // namespace

std::string pixel_state(const model::View& view)
{
    nlohmann::json state;
    state["uid"] = view.uid;
    state["crop"] = view.crop ? nlohmann::json(*view.crop) : nlohmann::json(nullptr);
    state["angle"] = view.angle;
    state["perspective"] = sorted(view.meta.value("perspective", model::Json()));
    state["line_color"] = model::line_color_enabled(&view);
    state["image"] = file_state(view.image);
    state["repair"] = file_state(view.repair);
    state["mask"] = file_state(view.mask);
    const model::Json& steps = model::steps(view);
    if (!steps.empty()) {
        // Only the last edit step's files are checked on disk; earlier steps count through their
        // number alone.
        const model::Json& last = steps.back();
        const auto path_of = [&](const char* name) -> std::optional<std::string> {
            const auto it = last.find(name);
            if (it == last.end() || !it->is_string())
                return std::nullopt;
            return it->get<std::string>();
        };
        state["step_image"] = file_state(path_of("image"));
        state["step_restore"] = file_state(path_of("restore"));
        state["steps"] = steps.size();
    }
    return state.dump();
}

std::string caption_key(const model::Project& project, const model::View& view, const model::Settings& settings)
{
    nlohmann::json key;
    key["view"] = view.uid;
    nlohmann::json peers = nlohmann::json::array();
    for (const model::View& peer : project.views) {
        // Views of other groups are left out, so editing them keeps this caption valid. The uid
        // test keeps the view itself in the list in any case.
        if (peer.group != view.group && peer.uid != view.uid)
            continue;
        peers.push_back({{"record", sorted(model::view_to_json(peer))},
                         {"pixels", nlohmann::json::parse(pixel_state(peer))},
                         {"included", model::included(project, peer)}});
    }
    key["peers"] = std::move(peers);
    key["group_size"] = sorted(model::group_size(project, view.group));
    key["settings"] = sorted(model::settings_to_json(settings));
    return key.dump();
}

// ---- worker ------------------------------------------------------------------------------------------------

MainPreviewWorker::MainPreviewWorker(PreviewRun run, QObject* parent) : QThread(parent), args(std::move(run)) {}

// Runs on the worker thread. The message is stamped with the run's revision here, so receive() can
// tell it from those of a newer run; after a cancel nothing more is emitted.
void MainPreviewWorker::send(const QString& kind, const std::string& uid, PreviewMessage message)
{
    if (cancelled)
        return;
    message.revision = args.revision;
    message.kind = kind;
    message.uid = QString::fromStdString(uid);
    emit this->message(message);
}

void MainPreviewWorker::run()
{
    guarded(
        [this] {
            // `current` and the list below point into this snapshot, which `args` keeps alive for
            // the whole run.
            const model::Project& project = *args.project;
            const model::View* current = nullptr;
            for (const model::View& view : project.views)
                if (view.uid == args.uid)
                    current = &view;
            if (current == nullptr)
                return;
            const Cancel cancel = [this] { return cancelled.load(); };
            try {
                if (args.want_image) {
                    PreviewMessage shown;
                    shown.image = args.cache->image(*current);
                    send("image", current->uid, shown);
                }
                // The active view comes first, so its thumbnail does not wait for the rest of the
                // project.
                std::vector<const model::View*> order{current};
                for (const model::View& view : project.views)
                    if (&view != current)
                        order.push_back(&view);
                for (const model::View* view : order) {
                    if (cancel())
                        return;
                    PreviewMessage thumb;
                    try {
                        // With `create` set, thumbnail() returns a value or throws, so the
                        // optional can be dereferenced. A failure costs this view only, and the
                        // loop goes on with the next.
                        thumb.image = *args.cache->thumbnail(
                            *view, model::background_for(*view, args.settings), true);
                    } catch (const std::exception& error) {
                        thumb.text = QString::fromUtf8(error.what());
                        send("thumbnail_error", view->uid, thumb);
                        continue;
                    }
                    send("thumbnail", view->uid, thumb);
                }
                if (args.want_size && !cancel()) {
                    // The group's images are cached by now; measuring them again would read every file anew.
                    std::map<std::string, cv::Rect> known;
                    for (const model::View& peer : project.views) {
                        if (peer.group != current->group)
                            continue;
                        try {
                            known[peer.uid] = model::content_bbox(args.cache->image(peer));
                        } catch (const UserError&) {
                            // measured, and reported, by the output code if it needs this view
                        }
                    }
                    const output::OutputLayout layout =
                        output::prepare_output(project, output::preview_views(project, *current), args.settings,
                                               NO_PROGRESS, cancel, known);
                    // The size is taken from a real render of the active view, not estimated from
                    // the layout.
                    const cv::Mat result = output::render_output(*current, args.settings,
                                                                 output::entry_of(layout, current->uid),
                                                                 args.cache->image(*current));
                    const QSize size(result.cols, result.rows);
                    // request() builds its key with the same function from the window's project,
                    // so an unchanged project finds this size without another run.
                    args.cache->store_caption(caption_key(project, *current, args.settings), size);
                    PreviewMessage sized;
                    sized.size = size;
                    send("size", current->uid, sized);
                }
            } catch (const Interrupted&) {
            } catch (const std::exception& error) {
                PreviewMessage failed;
                failed.text = QString::fromUtf8(error.what());
                send("error", current->uid, failed);
            }
        },
        "预览后台任务");
}

// ---- controller --------------------------------------------------------------------------------------------

namespace {

// A copy of the project without its undo and redo lists, which a preview never reads.
std::shared_ptr<const model::Project> snapshot(model::Project& project)
{
    std::vector<model::UndoSnapshot> history;
    std::vector<model::UndoSnapshot> future;
    std::swap(history, project.history);
    std::swap(future, project.future);
    std::shared_ptr<const model::Project> copy;
    try {
        copy = std::make_shared<const model::Project>(project);
    } catch (...) {
        std::swap(history, project.history);
        std::swap(future, project.future);
        throw;
    }
    std::swap(history, project.history);
    std::swap(future, project.future);
    return copy;
}

}  // namespace

MainPreviewController::MainPreviewController(MainWindow* owner) : QObject(owner), window(owner)
{
    // Queued signals store a copy of their arguments, for which Qt needs the message as a
    // registered type.
    qRegisterMetaType<PreviewMessage>();
}

MainPreviewController::~MainPreviewController()
{
    // The worker is a child of this object, and destroying a QThread that still runs is fatal. So
    // it is cancelled and waited for before the children are deleted.
    stop();
    if (worker != nullptr)
        worker->wait();
}

// Starts afresh when the window has switched projects; the window must hold one. A run still
// ending keeps the old cache alive through its own shared pointer and cannot write into the new
// one.
void MainPreviewController::ensure_project()
{
    if (project == window->project.get() && project_work == window->project->work)
        return;
    stop();
    project = window->project.get();
    project_work = project->work;
    cache = std::make_shared<PreviewCache>();
}

void MainPreviewController::stop()
{
    // Raising the revision disowns messages already queued, and clearing `pending` keeps the
    // finished handler from starting another run. The cancel itself is only a flag, so the thread
    // may work on for a while.
    ++revision;
    pending.reset();
    if (worker != nullptr)
        worker->cancel();
}

void MainPreviewController::request(bool want_image)
{
    ensure_project();
    const model::View* view = window->active();
    if (view == nullptr) {
        stop();
        return;
    }
    const model::Settings settings = window->preview_settings();
    bool want_size = false;
    if (!window->display_original) {
        if (const std::optional<QSize> size = cache->caption(caption_key(*window->project, *view, settings))) {
            window->show_output_size(*size, settings);
        } else {
            window->caption->setText("预计出图：正在计算…");
            want_size = true;
        }
    }
    bool missing = false;
    // Asks with `create` off, so the GUI thread computes no thumbnail here; one gap is enough to
    // need a run.
    for (const model::View& each : window->project->views)
        if (!cache->thumbnail(each, model::background_for(each, settings), false)) {
            missing = true;
            break;
        }
    // Raised even when the cache holds everything, since results of the earlier request are
    // outdated either way.
    ++revision;
    if (worker != nullptr)
        worker->cancel();
    if (!want_image && !want_size && !missing) {
        pending.reset();
        return;
    }
    // A busy worker leaves the run waiting here, and a later request overwrites it. If B and C
    // arrive while A runs, B is never started and C follows once A has finished.
    pending = PreviewRun{snapshot(*window->project), revision, view->uid, settings, cache, want_image, want_size};
    if (worker == nullptr)
        start_worker();
}

// Needs a run in `pending`. Moving from an optional does not empty it, so it is reset explicitly.
void MainPreviewController::start_worker()
{
    auto* run = new MainPreviewWorker(std::move(*pending), this);
    pending.reset();
    worker = run;
    connect(run, &MainPreviewWorker::message, this, &MainPreviewController::receive, Qt::QueuedConnection);
    // Queued to the controller's thread, so `worker` and `pending` are touched on that thread only
    // and need no lock.
    connect(run, &QThread::finished, this, [this, run] {
        if (worker == run)
            worker = nullptr;
        run->deleteLater();
        if (worker == nullptr && pending)
            start_worker();
    }, Qt::QueuedConnection);
    run->start(QThread::LowPriority);
}

void MainPreviewController::receive(const PreviewMessage& message)
{
    guarded([&] {
        // The revision drops results of older requests; the project tests drop those that arrive
        // after a switch which no request has noticed yet.
        if (message.revision != revision || project != window->project.get() ||
            project_work != window->project->work)
            return;
        if (message.kind == "thumbnail") {
            window->install_thumbnail(message.uid, message.image);
            return;
        }
        // Thumbnails may belong to any view, but what follows concerns the canvas and caption, so
        // it must match the active one.
        const model::View* view = window->active();
        if (view == nullptr || QString::fromStdString(view->uid) != message.uid)
            return;
        if (message.kind == "image") {
            // An image that arrives during erasing or restoring must not replace the canvas the
            // user is painting on.
            if (!window->display_original && window->canvas->mode != "erase" && window->canvas->mode != "restore")
                window->display_preview(message.image, *view);
        } else if (message.kind == "size") {
            window->show_output_size(message.size, window->preview_settings());
        } else if (message.kind == "error") {
            window->caption->setText("预计出图：暂无法计算，请检查图片内容。");
            window->caption->setToolTip(message.text);
            if (!window->canvas->base)
                window->status->setText("预览未完成：" + message.text);
        }
    });
}

}  // namespace korvex::window
