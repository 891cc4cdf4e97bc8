// app/window/stand_ins_canvas.h
// Stand-ins until the background preview renderer is built: each keeps the interface the window uses. The preview
// stand-in really computes, on its own thread, with the model's and the output's code.
#pragma once

#include "app/model/settings.h"

#include <QBrush>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>
#include <QThread>

#include <opencv2/core.hpp>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace korvex::model {
struct Project;
struct View;
}  // namespace korvex::model

namespace korvex::window {

class MainWindow;

// The canvas backdrop of a background key: a light checkerboard for "transparent", else the key's solid colour.
// Fails as background_color does for an unknown key.
QBrush preview_brush(std::string_view key);

// Stand-in until the background preview renderer is built: the size-bounded cache of processed images,
// thumbnails and predicted output sizes. Every entry is keyed by the view's pixel state, so a changed file,
// crop, angle or edit step is a miss. Safe to use from the GUI and the worker thread at once.
class PreviewCache {
public:
    static constexpr std::size_t THUMBNAIL_LIMIT = 320;
    static constexpr std::size_t IMAGE_BYTES_LIMIT = std::size_t(512) << 20;
    static constexpr std::size_t CAPTION_LIMIT = 1024;
    static constexpr int THUMBNAIL_WIDTH = 82;
    static constexpr int THUMBNAIL_HEIGHT = 58;

    // The cached processed image of the view's present pixels, or none; never computes.
    std::optional<cv::Mat> peek_image(const model::View& view);
    // The processed image, computed and stored on a miss.
    cv::Mat image(const model::View& view);
    // The thumbnail for the pixels and background `key`; with `create`, computed and stored on a miss. A hit
    // returns the stored image itself (same pixel buffer).
    std::optional<cv::Mat> thumbnail(const model::View& view, const std::string& key, bool create);
    // The output size remembered for a caption key, or none.
    std::optional<QSize> caption(const std::string& key);
    void store_caption(const std::string& key, QSize size);

private:
    template <class V>
    struct Lru {
        std::list<std::pair<std::string, V>> order;  // most recently used first
        std::unordered_map<std::string, typename std::list<std::pair<std::string, V>>::iterator> index;
        V* find(const std::string& key);
        void put(const std::string& key, V value);
        void pop_back();
    };

    std::recursive_mutex lock;
    Lru<cv::Mat> images;
    std::size_t image_bytes = 0;
    Lru<cv::Mat> thumbnails;
    Lru<QSize> captions;
};

// The JSON text (sorted keys) of what a view's pixels depend on: uid, crop, angle, perspective, line colour and
// every file it reads with its size and modification time.
std::string pixel_state(const model::View& view);

// Equal keys mean an equal predicted output size: the view, the pixel state and export state of every view of its
// group (they are measured together), the group's size record and the whole settings record.
std::string caption_key(const model::Project& project, const model::View& view, const model::Settings& settings);

// One result of a worker run, tagged with the run's revision.
struct PreviewMessage {
    int revision = 0;
    QString kind;  // "image", "thumbnail", "thumbnail_error", "size", "error"
    QString uid;
    cv::Mat image;
    QSize size;
    QString text;
};

// The arguments of one worker run.
struct PreviewRun {
    std::shared_ptr<const model::Project> project;  // a snapshot; the window's project is never touched
    int revision = 0;
    std::string uid;
    model::Settings settings;
    std::shared_ptr<PreviewCache> cache;
    bool want_image = false;
    bool want_size = false;
};

// Stand-in until the background preview renderer is built: one run on its own thread.
class MainPreviewWorker : public QThread {
    Q_OBJECT
public:
    explicit MainPreviewWorker(PreviewRun run, QObject* parent = nullptr);
    void cancel() { cancelled = true; }

    PreviewRun args;
    std::atomic<bool> cancelled{false};

signals:
    void message(const korvex::window::PreviewMessage& message);

protected:
    void run() override;

private:
    void send(const QString& kind, const std::string& uid, PreviewMessage message = {});
};

// Stand-in until the background preview renderer is built: keeps one worker at a time, the newest request winning.
class MainPreviewController : public QObject {
    Q_OBJECT
public:
    explicit MainPreviewController(MainWindow* window);
    ~MainPreviewController() override;

    void ensure_project();
    void stop();
    void request(bool want_image);
    void receive(const PreviewMessage& message);

    MainWindow* window;
    const model::Project* project = nullptr;
    std::filesystem::path project_work;  // with the address: a new project may reuse a freed one's address
    std::shared_ptr<PreviewCache> cache = std::make_shared<PreviewCache>();
    MainPreviewWorker* worker = nullptr;
    std::optional<PreviewRun> pending;
    int revision = 0;

private:
    void start_worker();
};

}  // namespace korvex::window

Q_DECLARE_METATYPE(korvex::window::PreviewMessage)
