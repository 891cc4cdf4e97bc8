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
#include "platform/errors.h"
#include "platform/guard.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QWheelEvent>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <map>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace korvex::window {

namespace {

cv::Mat to_rgba(const cv::Mat& im)
{
    cv::Mat rgba;
    switch (im.channels()) {
    case 1: cv::cvtColor(im, rgba, cv::COLOR_GRAY2RGBA); break;
    case 3: cv::cvtColor(im, rgba, cv::COLOR_RGB2RGBA); break;
    case 4: rgba = im.clone(); break;
    default: throw ProgrammingError("canvas: " + std::to_string(im.channels()) + " channels");
    }
    return rgba;
}

// `rgba` with `alpha` as its alpha channel, as a QImage owning its pixels.
QImage masked_image(const cv::Mat& rgba, const cv::Mat& alpha)
{
    cv::Mat shown = rgba.clone();
    const int from_to[] = {0, 3};
    cv::mixChannels(&alpha, 1, &shown, 1, from_to, 1);
    return QImage(shown.data, shown.cols, shown.rows, int(shown.step), QImage::Format_RGBA8888).copy();
}

// The shown image and the pending frame tell the canvas when they go, however the scene lost them.
class ShownImage : public QGraphicsPixmapItem {
public:
    ShownImage(Canvas* owner, const QPixmap& pixels) : QGraphicsPixmapItem(pixels), canvas(owner) {}
    ~ShownImage() override { canvas->item_gone(this); }
    Canvas* canvas;
};

class Frame : public QGraphicsRectItem {
public:
    Frame(Canvas* owner, const QRectF& box) : QGraphicsRectItem(box), canvas(owner) {}
    ~Frame() override { canvas->item_gone(this); }
    Canvas* canvas;
};

}  // namespace

QBrush preview_brush(std::string_view key)
{
    const std::optional<model::Rgb> color = model::background_color(key);
    if (!color) {
        QPixmap tile(20, 20);
        tile.fill(QColor("#fafafa"));
        QPainter painter(&tile);
        painter.fillRect(0, 0, 10, 10, QColor("#dce3ed"));
        painter.fillRect(10, 10, 10, 10, QColor("#dce3ed"));
        painter.end();
        return QBrush(tile);
    }
    return QBrush(QColor(color->r, color->g, color->b));
}

// ---- canvas ------------------------------------------------------------------------------------------------

Canvas::Canvas(QWidget* parent) : QGraphicsView(parent)
{
    setObjectName("canvas");
    setScene(new QGraphicsScene(this));
    setFocusPolicy(Qt::StrongFocus);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setDragMode(QGraphicsView::ScrollHandDrag);
    restore_cursor();
}

Canvas::~Canvas()
{
    // The items report to this canvas as they go: delete them while it is whole.
    QGraphicsScene* own = scene();
    setScene(nullptr);
    delete own;
}

void Canvas::item_gone(const QGraphicsItem* gone)
{
    if (gone == item) {
        item = nullptr;
        base.reset();
        mask.reset();
        dirty = false;
        _brush_box.reset();
        _stroking = false;
    }
    if (gone == rect) {
        rect = nullptr;
        _selection_drag.reset();
    }
}

void Canvas::show_image(const cv::Mat& image, bool fit, const std::optional<cv::Mat>& new_mask)
{
    _brush_box.reset();
    _stroking = false;
    clear_selection();
    clear_image();
    base = to_rgba(image);
    if (new_mask) {
        if (new_mask->size() != base->size() || new_mask->type() != CV_8UC1)
            throw ProgrammingError("canvas: the mask does not fit the image");
        mask = new_mask->clone();
    } else {
        mask = cv::Mat();
        cv::extractChannel(*base, *mask, 3);
    }
    // Made transparent first: a pixmap made from an opaque image has no alpha for the brush to clear later.
    QPixmap shown(base->cols, base->rows);
    shown.fill(Qt::transparent);
    QPainter painter(&shown);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, masked_image(*base, *mask));
    painter.end();
    item = new ShownImage(this, shown);
    scene()->addItem(item);
    scene()->setSceneRect(0, 0, base->cols, base->rows);
    if (fit)
        fit_image();
}

void Canvas::clear_image()
{
    _selection_drag.reset();
    rect = nullptr;
    item = nullptr;
    scene()->clear();
    scene()->setSceneRect(QRectF());
    base.reset();
    mask.reset();
    dirty = false;
}

void Canvas::fit_image()
{
    if (item != nullptr)
        fitInView(item, Qt::KeepAspectRatio);
    _fitted = true;
}

void Canvas::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    if (_fitted)
        fit_image();
}

void Canvas::flush_brush()
{
    if (!_brush_box || item == nullptr || !base || !mask) {
        _brush_box.reset();
        return;
    }
    const cv::Rect box = cv::Rect(_brush_box->x(), _brush_box->y(), _brush_box->width(), _brush_box->height()) &
                         cv::Rect(0, 0, base->cols, base->rows);
    _brush_box.reset();
    if (box.empty())
        return;
    QPixmap shown = item->pixmap();
    QPainter painter(&shown);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(box.x, box.y, masked_image((*base)(box), (*mask)(box)));
    painter.end();
    item->setPixmap(shown);
}

void Canvas::tool(const QString& new_mode)
{
    flush_brush();
    clear_selection();
    mode = new_mode;
    _stroking = false;
    setDragMode(mode == "pan" ? QGraphicsView::ScrollHandDrag : QGraphicsView::NoDrag);
    restore_cursor();
    emit tool_changed(mode);
}

void Canvas::restore_cursor()
{
    viewport()->setCursor(mode == "pan" ? Qt::OpenHandCursor : Qt::CrossCursor);
}

std::optional<QRect> Canvas::selection_box() const
{
    if (!selection_mode() || rect == nullptr || !base)
        return std::nullopt;
    const QRectF frame = rect->rect().normalized();
    if (frame.width() < minimum_side || frame.height() < minimum_side)
        return std::nullopt;
    const int left = std::max(0, int(std::floor(frame.left())));
    const int top = std::max(0, int(std::floor(frame.top())));
    const int right = std::min(base->cols, int(std::ceil(frame.right())));
    const int bottom = std::min(base->rows, int(std::ceil(frame.bottom())));
    if (right <= left || bottom <= top)  // the frame lies outside the image
        return std::nullopt;
    return QRect(left, top, right - left, bottom - top);
}

bool Canvas::confirm_selection()
{
    const std::optional<QRect> box = selection_box();
    if (!box || _selection_drag || !isEnabled())
        return false;
    emit region(*box);
    return true;
}

void Canvas::clear_selection()
{
    _selection_drag.reset();
    if (rect != nullptr) {
        scene()->removeItem(rect);
        delete rect;
        rect = nullptr;
    }
    restore_cursor();
    viewport()->update();
    emit selection_changed(false);
}

void Canvas::paint_at(QPointF scene_point)
{
    if (!base || !mask)
        return;
    const double scale = std::max(1e-6, transform().m11());
    const int radius = std::max(1, int(std::lround(brush_px / 2.0 / scale)));
    const cv::Point centre(int(std::lround(scene_point.x())), int(std::lround(scene_point.y())));
    cv::circle(*mask, centre, radius, cv::Scalar(mode == "erase" ? 0 : 255), cv::FILLED);
    const QRect touched(centre.x - radius - 1, centre.y - radius - 1, 2 * radius + 3, 2 * radius + 3);
    _brush_box = _brush_box ? _brush_box->united(touched) : touched;
    dirty = true;
    flush_brush();
}

void Canvas::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::MiddleButton) {
        _pan_from = event->position().toPoint();
        viewport()->setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton && base && selection_mode()) {
        const QPointF at = mapToScene(event->position().toPoint());
        _selection_drag = at;
        if (rect == nullptr) {
            rect = new Frame(this, QRectF(at, at));
            rect->setPen(QPen(QColor("#2563eb"), 0, Qt::DashLine));
            rect->setZValue(1);
            scene()->addItem(rect);
        } else {
            rect->setRect(QRectF(at, at));
        }
        emit selection_changed(true);
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton && base && brush_mode()) {
        _stroking = true;
        paint_at(mapToScene(event->position().toPoint()));
        event->accept();
        return;
    }
    QGraphicsView::mousePressEvent(event);
}

void Canvas::mouseMoveEvent(QMouseEvent* event)
{
    if (_pan_from) {
        const QPoint now = event->position().toPoint();
        const QPoint delta = now - *_pan_from;
        _pan_from = now;
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta.x());
        verticalScrollBar()->setValue(verticalScrollBar()->value() - delta.y());
        return;
    }
    if (_selection_drag && rect != nullptr) {
        rect->setRect(QRectF(*_selection_drag, mapToScene(event->position().toPoint())).normalized());
        return;
    }
    if (_stroking) {
        paint_at(mapToScene(event->position().toPoint()));
        return;
    }
    QGraphicsView::mouseMoveEvent(event);
}

void Canvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (_pan_from && event->button() == Qt::MiddleButton) {
        _pan_from.reset();
        restore_cursor();
        return;
    }
    if (_selection_drag && event->button() == Qt::LeftButton) {
        _selection_drag.reset();
        if (selection_box())
            emit selection_changed(true);
        else
            clear_selection();
        return;
    }
    if (_stroking && event->button() == Qt::LeftButton) {
        _stroking = false;
        flush_brush();
        emit mask_changed(*mask);
        return;
    }
    QGraphicsView::mouseReleaseEvent(event);
}

void Canvas::wheelEvent(QWheelEvent* event)
{
    if (item == nullptr)
        return;
    const double factor = std::pow(1.15, event->angleDelta().y() / 120.0);
    scale(factor, factor);
    _fitted = false;
    event->accept();
}

void Canvas::keyPressEvent(QKeyEvent* event)
{
    if (selection_mode() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        confirm_selection();
        return;
    }
    if (selection_mode() && event->key() == Qt::Key_Escape) {
        clear_selection();
        return;
    }
    QGraphicsView::keyPressEvent(event);
}

// ---- preview cache -----------------------------------------------------------------------------------------

template <class V>
V* PreviewCache::Lru<V>::find(const std::string& key)
{
    const auto it = index.find(key);
    if (it == index.end())
        return nullptr;
    order.splice(order.begin(), order, it->second);
    return &it->second->second;
}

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

template <class V>
void PreviewCache::Lru<V>::pop_back()
{
    index.erase(order.back().first);
    order.pop_back();
}

std::optional<cv::Mat> PreviewCache::peek_image(const model::View& view)
{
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
    if (cv::Mat* hit = images.find(key))
        return *hit;
    images.put(key, computed);
    image_bytes += computed.total() * computed.elemSize();
    while (image_bytes > IMAGE_BYTES_LIMIT && images.order.size() > 1) {
        const cv::Mat& oldest = images.order.back().second;
        image_bytes -= oldest.total() * oldest.elemSize();
        images.pop_back();
    }
    return computed;
}

std::optional<cv::Mat> PreviewCache::thumbnail(const model::View& view, const std::string& background, bool create)
{
    const std::string key = pixel_state(view) + "\n" + background;
    {
        const std::lock_guard guard(lock);
        if (cv::Mat* hit = thumbnails.find(key))
            return *hit;
    }
    if (!create)
        return std::nullopt;
    const cv::Mat flat = model::composite_background(image(view), background);
    const double scale = std::min({1.0, double(THUMBNAIL_WIDTH) / flat.cols, double(THUMBNAIL_HEIGHT) / flat.rows});
    cv::Mat small = flat;
    if (scale < 1.0) {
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
                std::vector<const model::View*> order{current};
                for (const model::View& view : project.views)
                    if (&view != current)
                        order.push_back(&view);
                for (const model::View* view : order) {
                    if (cancel())
                        return;
                    PreviewMessage thumb;
                    try {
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
                    const cv::Mat result = output::render_output(*current, args.settings,
                                                                 output::entry_of(layout, current->uid),
                                                                 args.cache->image(*current));
                    const QSize size(result.cols, result.rows);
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
    qRegisterMetaType<PreviewMessage>();
}

MainPreviewController::~MainPreviewController()
{
    stop();
    if (worker != nullptr)
        worker->wait();
}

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
    for (const model::View& each : window->project->views)
        if (!cache->thumbnail(each, model::background_for(each, settings), false)) {
            missing = true;
            break;
        }
    ++revision;
    if (worker != nullptr)
        worker->cancel();
    if (!want_image && !want_size && !missing) {
        pending.reset();
        return;
    }
    pending = PreviewRun{snapshot(*window->project), revision, view->uid, settings, cache, want_image, want_size};
    if (worker == nullptr)
        start_worker();
}

void MainPreviewController::start_worker()
{
    auto* run = new MainPreviewWorker(std::move(*pending), this);
    pending.reset();
    worker = run;
    connect(run, &MainPreviewWorker::message, this, &MainPreviewController::receive, Qt::QueuedConnection);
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
        if (message.revision != revision || project != window->project.get() ||
            project_work != window->project->work)
            return;
        if (message.kind == "thumbnail") {
            window->install_thumbnail(message.uid, message.image);
            return;
        }
        const model::View* view = window->active();
        if (view == nullptr || QString::fromStdString(view->uid) != message.uid)
            return;
        if (message.kind == "image") {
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
