// app/three_d/main_preview.h
// The main window's background previews: one worker thread at a time computes the current view's processed
// image, every view's list thumbnail and the predicted output size through the shared preview cache; the
// controller schedules it (newest request wins) and applies its results on the GUI thread.
#pragma once

#include "app/model/settings.h"
#include "app/three_d/preview_cache.h"
#include "app/three_d/preview_registry.h"
#include "platform/job.h"

#include <QObject>
#include <QSize>
#include <QString>

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvex::model {
struct Project;
struct View;
}  // namespace korvex::model

namespace korvex::three_d {

// One message of a worker: "image" (the processed image, shared with the cache), "thumbnail" (a list
// thumbnail), "size" (the predicted output size in pixels) or "error" (the error's sentence).
struct PreviewResult {
    int revision = 0;
    std::string kind;
    std::string uid;
    std::variant<std::monostate, cv::Mat, cv::Size, std::string> value;
};

// What the controller reads and calls on the main window; all on the GUI thread.
class PreviewHost {
public:
    virtual ~PreviewHost() = default;
    virtual model::Project* preview_project() = 0;  // the open project, compared by identity
    virtual model::View* active() = 0;               // the current view, or null
    virtual model::Settings preview_settings() = 0;   // a fresh record of the output controls
    virtual bool showing_original() = 0;             // the unprocessed source image is shown
    virtual QString canvas_tool() = 0;               // "pan", "crop", "region", "erase" or "restore"
    virtual bool canvas_empty() = 0;                 // the canvas shows no image
    virtual void show_output_size(QSize size, const model::Settings& settings) = 0;
    virtual void set_caption(const QString& text, const std::optional<QString>& tooltip) = 0;
    virtual void set_status(const QString& text) = 0;
    virtual void install_thumbnail(const QString& uid, const cv::Mat& image) = 0;
    virtual void display_preview(const cv::Mat& image, const model::View& view) = 0;
};

// Serves one request on its own thread and is never restarted. Messages come in the order "image" (when
// wanted), one "thumbnail" per view with the requested view first, "size" (when wanted); an "error" ends the
// sequence and a cancelled worker sends nothing more.
class MainPreviewWorker : public RegisteredWorker {
    Q_OBJECT
public:
    MainPreviewWorker(int revision, std::shared_ptr<const model::Project> project, std::string uid,
                      model::Settings settings, std::shared_ptr<PreviewCache> cache, bool want_image, bool want_size,
                      QObject* parent = nullptr);

    const int revision;
    const std::shared_ptr<const model::Project> project;  // the controller's copy for this request, only read
    const std::string uid;
    const model::Settings settings;
    const std::shared_ptr<PreviewCache> cache;
    const bool want_image;
    const bool want_size;

signals:
    void result(const korvex::three_d::PreviewResult& payload);

protected:
    void run() override;

private:
    void send(const char* kind, const std::string& view_uid, decltype(PreviewResult::value) value);
    void serve(const model::View& view);
};

// The main window's one scheduler of background previews. At most one worker runs; a request made meanwhile
// waits as the single pending one (a newer request replaces it), and results of older revisions are dropped.
class MainPreviewController : public QObject {
    Q_OBJECT
public:
    // `window` is the Qt parent and the host.
    MainPreviewController(QObject* window, PreviewHost* host);
    ~MainPreviewController() override;

    struct Pending {
        int revision = 0;
        std::shared_ptr<const model::Project> project;
        std::string uid;
        model::Settings settings;
        std::shared_ptr<PreviewCache> cache;
        bool want_image = false;
        bool want_size = false;
    };

    // Makes every result in flight stale, drops the pending request, tells a running worker to cancel.
    void stop();
    // A new project object: stop and start over with an empty cache.
    void ensure_project();
    // Shows a cached caption at once; starts or queues a worker only for what is missing.
    void request(bool want_image = false);
    void receive(const PreviewResult& payload);
    void finished();

    PreviewHost* host;
    const model::Project* project = nullptr;
    std::shared_ptr<PreviewCache> cache = std::make_shared<PreviewCache>();
    MainPreviewWorker* worker = nullptr;
    std::optional<Pending> pending;
    int revision = 0;

private:
    bool same_project() const;
    void start();

    // With the address: a newly opened project may reuse the freed address of the one it replaced.
    std::filesystem::path m_project_work;
};

// Decoding dominates the first pass over a project and views are independent, so as many run at once as there
// are threads, while the pixels in flight stay bounded: a view holds about 24 bytes a pixel at its peak (file,
// inflated rows, decoded, processed and flattened copies), so 48 million pixels keep a batch near 1.2 GB.
inline constexpr std::int64_t PIXELS_IN_FLIGHT = 48'000'000;

// The end of the batch that begins at `start`: at most `threads` items and, past its first item (which always
// goes, however large), no more than PIXELS_IN_FLIGHT of `pixels(i)` in all.
std::size_t batch_end(std::size_t start, std::size_t count, std::size_t threads,
                      const std::function<std::int64_t(std::size_t)>& pixels);

// The list thumbnails of `order` on each view's export background, handed to `made` in that order on the calling
// thread. The first view is made alone, so it comes first; the rest in batches on several cores. A view
// whose thumbnail fails is skipped. Stops between views once `cancel` answers true.
void thumbnail_pass(PreviewCache& cache, const std::vector<const model::View*>& order, const model::Settings& settings,
                    const Cancel& cancel, const std::function<void(const model::View&, const cv::Mat&)>& made);

// The view's predicted output size: remembered under its caption key, else measured (the group's content boxes a
// few at a time on several cores), laid out, and remembered. None once `cancel` answered true before the layout;
// an interruption from the layout, and every other failure, passes through.
std::optional<cv::Size> predicted_size(PreviewCache& cache, const model::Project& project, const model::View& view,
                                       const model::Settings& settings, const Cancel& cancel);

// A copy to hand a worker: views, design state and output sizes copied, undo lists left empty.
std::shared_ptr<const model::Project> worker_copy(const model::Project& project);

}  // namespace korvex::three_d

Q_DECLARE_METATYPE(korvex::three_d::PreviewResult)
