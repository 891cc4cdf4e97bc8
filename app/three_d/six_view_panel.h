// app/three_d/six_view_panel.h
// The strip of the seven output views of a model as live thumbnails ("出图预览"): rendered off the GUI thread,
// one worker at a time, bursts of requests coalesced and stale results dropped unseen.
#pragma once

#include "app/three_d/mesh_record.h"
#include "app/three_d/navigation.h"
#include "app/three_d/preview.h"
#include "app/three_d/preview_registry.h"

#include <QString>
#include <QWidget>

#include <opencv2/core.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QTimer;

namespace korvex::three_d {

class ViewTile;

inline const cv::Size THUMBNAIL_SIZE(200, 112);
// Longest wait for a running worker when the panel is destroyed; a worker still busy then finishes on its own
// and is deleted by the registry, never touching the panel again.
inline constexpr std::chrono::milliseconds CLOSE_WAIT{3000};

struct ThumbnailRequest {
    int revision = 0;
    cv::Vec3d front, up;
    std::optional<Camera> isometric;  // the "立体" pair; none derives it from front and up
};

// Renders the seven views of one request, concurrently, and is never restarted. Stops before each view once
// interrupted (the panel's requestInterruption, or the registry's cancel at quit).
class SixViewWorker : public RegisteredWorker {
    Q_OBJECT
public:
    SixViewWorker(PreviewRenderer renderer, std::shared_ptr<const ModelMesh> mesh, ThumbnailRequest request,
                  QObject* panel);

    const PreviewRenderer renderer;
    const std::shared_ptr<const ModelMesh> mesh;
    const ThumbnailRequest request;
    // Read by the panel only after wait(): the rendered views in view order, and the failure that ended the run.
    std::vector<std::pair<std::string, cv::Mat>> images;
    std::optional<std::string> error;

protected:
    void run() override;
    bool keep_after_release() const override { return requester() != nullptr; }

private:
    bool stopping() const { return isInterruptionRequested() || is_cancelled(); }
};

class SixViewPanel : public QWidget {
    Q_OBJECT
public:
    explicit SixViewPanel(QWidget* parent = nullptr);
    ~SixViewPanel() override;

    void set_compact(bool compact);
    // Checks the tile of `name` only; emits no `selected`.
    void highlight(const QString& name);

    // A new thumbnail request; `mesh` must not change afterwards. Nothing once shut down.
    void request(PreviewRenderer renderer, std::shared_ptr<const ModelMesh> mesh, const cv::Vec3d& front,
                 const cv::Vec3d& up, const std::optional<Camera>& isometric = std::nullopt);
    void start();
    void finished();
    // Returns at once: nothing starts or shows any more; a running worker stops at its next view, then `idle`.
    void shutdown();
    // The tile of a short view name, or null.
    ViewTile* tile(const QString& name) const;

    struct Pending {
        PreviewRenderer renderer;
        std::shared_ptr<const ModelMesh> mesh;
        ThumbnailRequest request;
    };
    SixViewWorker* thread = nullptr;
    std::optional<Pending> pending;
    int revision = 0;
    bool closed = false;
    std::vector<std::pair<std::string, cv::Mat>> images;  // behind the thumbnails on screen
    QTimer* timer = nullptr;
    QLabel* status = nullptr;
    std::vector<std::pair<QString, ViewTile*>> buttons;  // in VIEW_NAMES order
    QLabel* hint = nullptr;

signals:
    void selected(const QString& name);
    void idle();

private:
    void set_status(const QString& text, const QString& state);
};

// What a worker shows for a failure without a message of its own.
inline constexpr const char* THUMBNAIL_FAILURE = "预览渲染出错，请调整后重试。";

}  // namespace korvex::three_d
