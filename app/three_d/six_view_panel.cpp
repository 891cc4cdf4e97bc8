/*
 * Turns a model's cameras into seven thumbnail tiles without blocking the GUI thread. A request is
 * stored in `pending` and starts a short timer, whose timeout moves it into a new worker. The
 * worker renders the views in parallel and collects images or an error, which the panel reads in
 * finished() once the thread has ended. A revision number ties a result to its request, so a
 * superseded one is discarded. The panel's own fields are touched on its thread alone, and
 * `thread` being non-null is what keeps a second worker from starting.
 */
#include "app/three_d/six_view_panel.h"

#include "app/shell/theme_widgets.h"
#include "app/three_d/view_tile.h"

#include <QDeadlineTimer>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <opencv2/core/utility.hpp>

#include <array>
#include <exception>

namespace korvex::three_d {

namespace {

constexpr int COALESCE_MS = 150;

// The length is passed explicitly because a string_view need not end in a null character.
QString qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// A null or empty message becomes THUMBNAIL_FAILURE, so a failed run has text to show.
std::string failure_text(const char* what)
{
    return what != nullptr && *what != '\0' ? std::string(what) : std::string(THUMBNAIL_FAILURE);
}

// A QImage that owns its pixels; only ever made on the GUI thread.
QIcon icon_of(const cv::Mat& rgba)
{
    // This QImage only borrows the matrix's pixels, hence the copy() below. The step is passed
    // because matrix rows may be padded beyond 4 × cols bytes.
    const QImage wrapped(rgba.data, rgba.cols, rgba.rows, int(rgba.step), QImage::Format_RGBA8888);
    return QIcon(QPixmap::fromImage(wrapped.copy()));
}

}  // namespace

// ---- worker ----------------------------------------------------------------------------------------------------

SixViewWorker::SixViewWorker(PreviewRenderer renderer_, std::shared_ptr<const ModelMesh> mesh_,
                             ThumbnailRequest request_, QObject* panel)
    : RegisteredWorker(panel), renderer(std::move(renderer_)), mesh(std::move(mesh_)), request(std::move(request_))
{
}

void SixViewWorker::run()
{
    // Every failure is caught here and becomes `error`, so finished() always follows and the panel never waits
    // on "正在更新…" for ever.
    OutputCameras cameras;
    try {
        cameras = output_views(request.front, request.up, request.isometric);
    } catch (const std::exception& e) {
        error = failure_text(e.what());
        return;
    } catch (...) {
        error = failure_text(nullptr);
        return;
    }
    // The seven views are independent: render them side by side, each one asking first whether to stop.
    std::array<cv::Mat, VIEW_NAMES.size()> rendered;
    // Each index is written by a single iteration, so neither array needs a lock; both are read
    // only after parallel_for_ has returned.
    std::array<std::optional<std::string>, VIEW_NAMES.size()> failures;
    cv::parallel_for_(cv::Range(0, int(VIEW_NAMES.size())), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            // An interrupted view leaves neither an image nor a failure, so a stopped run can end
            // with fewer than seven images and no error.
            if (stopping())
                return;
            // Catching inside the loop keeps one failed view from ending the others and keeps
            // exceptions from leaving the parallel body.
            try {
                const cv::Mat image = renderer(*mesh, cameras[std::size_t(i)].first, cameras[std::size_t(i)].second,
                                               THUMBNAIL_SIZE).image;
                // icon_of reads four bytes per pixel as RGBA, so any other matrix type has to be
                // rejected here.
                if (image.type() != CV_8UC4 || image.empty())
                    throw std::runtime_error("");
                rendered[std::size_t(i)] = image;
            } catch (const std::exception& e) {
                failures[std::size_t(i)] = failure_text(e.what());
            } catch (...) {
                failures[std::size_t(i)] = failure_text(nullptr);
            }
        }
    });
    // Collecting by index makes the outcome independent of which view finished first. If views 2
    // and 5 fail, `error` is that of view 2 and `images` holds the other five in view order.
    for (std::size_t i = 0; i < VIEW_NAMES.size(); ++i) {
        if (failures[i] && !error)
            error = failures[i];
        if (!rendered[i].empty())
            images.emplace_back(std::string(VIEW_NAMES[i]), rendered[i]);
    }
}

// ---- panel -----------------------------------------------------------------------------------------------------

SixViewPanel::SixViewPanel(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sixViewPanel"));
    setAttribute(Qt::WA_StyledBackground, true);
    timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &SixViewPanel::start);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(4);
    auto* header = new QHBoxLayout;
    header->addWidget(new shell::IconText(QStringLiteral("出图预览"), QStringLiteral("grid-2x2"),
                                          QStringLiteral("blue"), QStringLiteral("sectionTitle")));
    header->addStretch();
    status = new QLabel(QStringLiteral("正在更新预览…"));
    status->setProperty("muted", true);
    header->addWidget(status);
    layout->addLayout(header);

    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    for (const std::string_view view : VIEW_NAMES) {
        const QString name = qs(view);
        auto* tile = new ViewTile(name);
        tile->setObjectName(QStringLiteral("sixViewButton"));
        tile->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        tile->setIconSize(QSize(156, 82));
        tile->setFixedHeight(112);
        // Ignored width and equal stretch: the seven tiles share the row equally whatever their content asks.
        tile->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        tile->setCheckable(true);
        tile->setChecked(name == QStringLiteral("主视"));
        tile->setToolTip(name == QStringLiteral("立体")
                             ? QStringLiteral("查看并单独调整立体图角度；其他六视图保持不变。")
                             : QStringLiteral("查看") + name + QStringLiteral("图；不会改变已设置的主视图方向。"));
        // clicked comes from user action and not from setChecked, which is why highlight() can
        // move the check mark without emitting `selected`.
        connect(tile, &ViewTile::clicked, this, [this, name] { emit selected(name); });
        buttons.emplace_back(name, tile);
        row->addWidget(tile, 1);
    }
    layout->addLayout(row);

    hint = new QLabel(QStringLiteral("确认各视图方向正确后，再生成出图。"));
    hint->setProperty("muted", true);
    layout->addWidget(hint);
}

SixViewPanel::~SixViewPanel()
{
    // Closing first stops the timer and drops the pending request, so no new worker can start
    // while the current one is waited for.
    shutdown();
    if (thread == nullptr)
        return;
    // The worker has no Qt parent; once it ends here it is ours to delete, else the registry deletes it later.
    SixViewWorker* worker = std::exchange(thread, nullptr);
    worker->cancel();
    if (worker->wait(QDeadlineTimer(CLOSE_WAIT.count())))
        delete worker;
}

void SixViewPanel::set_compact(bool compact)
{
    const QSize icon = compact ? QSize(116, 46) : QSize(144, 68);
    const int tile_height = compact ? 80 : 104;
    for (const auto& [name, tile] : buttons) {
        tile->setIconSize(icon);
        tile->setFixedHeight(tile_height);
    }
    setFixedHeight(compact ? 136 : 164);
}

void SixViewPanel::highlight(const QString& name)
{
    for (const auto& [key, tile] : buttons)
        tile->setChecked(key == name);
}

ViewTile* SixViewPanel::tile(const QString& name) const
{
    for (const auto& [key, tile] : buttons)
        if (key == name)
            return tile;
    return nullptr;
}

void SixViewPanel::set_status(const QString& text, const QString& state)
{
    status->setText(text);
    status->setProperty("state", state);
    // A style sheet rule that selects on a property is not re-evaluated when the property changes;
    // unpolish and polish apply it again.
    status->style()->unpolish(status);
    status->style()->polish(status);
}

void SixViewPanel::request(PreviewRenderer renderer, std::shared_ptr<const ModelMesh> mesh, const cv::Vec3d& front,
                           const cv::Vec3d& up, const std::optional<Camera>& isometric)
{
    if (closed)
        return;
    ++revision;
    // Only the newest request is kept: an earlier one still waiting is overwritten and never
    // rendered.
    pending = Pending{std::move(renderer), std::move(mesh), ThumbnailRequest{revision, front, up, isometric}};
    set_status(QStringLiteral("正在更新七张预览…"), QString());
    for (const auto& [name, tile] : buttons)
        tile->setIcon(QIcon());
    images.clear();
    if (thread != nullptr)
        thread->requestInterruption();
    // Restarting the running timer extends the delay. Requests at 0, 100 and 200 ms lead to one
    // start at about 350 ms, with the last one's data.
    timer->start(COALESCE_MS);
}

void SixViewPanel::start()
{
    // While a worker is running the request stays in `pending`; finished() arms the timer again
    // once that worker is gone.
    if (closed || thread != nullptr || !pending)
        return;
    Pending next = std::move(*pending);
    pending.reset();
    thread = new SixViewWorker(std::move(next.renderer), std::move(next.mesh), std::move(next.request), this);
    // The signal is emitted from the worker's thread, so the queued connection is what brings
    // finished() onto the panel's thread.
    connect(thread, &QThread::finished, this, &SixViewPanel::finished, Qt::QueuedConnection);
    thread->start();
}

void SixViewPanel::finished()
{
    SixViewWorker* worker = std::exchange(thread, nullptr);
    if (worker == nullptr)
        return;
    // QThread emits finished just before the thread really ends; wait() makes reading the results
    // and deleting the object sound.
    worker->wait();
    // A worker started for revision 3 shows nothing, not even its error, once request() has raised
    // the counter to 4.
    if (!closed && worker->request.revision == revision) {
        if (worker->error) {
            status->setText(QStringLiteral("预览未完成"));
            hint->setText(QString::fromStdString(*worker->error));
        } else if (worker->images.size() == VIEW_NAMES.size()) {
            images = std::move(worker->images);
            for (const auto& [name, image] : images)
                if (ViewTile* target = tile(QString::fromStdString(name)))
                    target->setIcon(icon_of(image));
            set_status(QStringLiteral("七张预览已更新"), QStringLiteral("success"));
        }
    }
    worker->deleteLater();
    // The zero delay starts the waiting request on the next pass of the event loop, cutting short
    // any coalescing delay still running. `idle` is held back until no request waits.
    if (pending && !closed) {
        timer->start(0);
        return;
    }
    emit idle();
}

void SixViewPanel::shutdown()
{
    // Set before the interruption, so that finished() still releases the worker and emits `idle`
    // but leaves the tiles and labels alone.
    closed = true;
    timer->stop();
    pending.reset();
    if (thread != nullptr)
        thread->requestInterruption();
}

}  // namespace korvex::three_d
