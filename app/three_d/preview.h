// app/three_d/preview.h
// Model previews rendered off the GUI thread: one immutable request per thread, no widget touched off the GUI
// thread, stale results recognised by their tag.
#pragma once

#include "app/three_d/mesh_record.h"
#include "app/three_d/step.h"

#include <QThread>

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvex::three_d {

// Called with the mesh, front and up and the size bound; returns the image and the scale it used, or throws.
using PreviewRenderer =
    std::function<RenderedImage(const ModelMesh& mesh, const cv::Vec3d& front, const cv::Vec3d& up, cv::Size max_size)>;

struct PreviewRequest {
    std::int64_t tag = 0;  // the owner's revision; the thread never looks at it
    cv::Vec3d front;
    cv::Vec3d up;
};

inline const cv::Size DEFAULT_PREVIEW_SIZE(800, 500);

// Serves exactly one request; the owner reads image() or error() after finished() and wait().
class PreviewThread : public QThread {
    Q_OBJECT
public:
    PreviewThread(PreviewRenderer renderer, std::shared_ptr<const ModelMesh> mesh, PreviewRequest request,
                  QObject* parent, cv::Size max_size = DEFAULT_PREVIEW_SIZE);

    cv::Size max_size() const { return m_max_size; }
    const PreviewRequest& request() const { return m_request; }
    const cv::Mat& image() const { return m_image; }        // empty unless the render succeeded
    const std::string& error() const { return m_error; }    // empty unless the render failed

protected:
    void run() override;

private:
    const cv::Size m_max_size;
    const PreviewRenderer m_renderer;
    const std::shared_ptr<const ModelMesh> m_mesh;
    const PreviewRequest m_request;
    cv::Mat m_image;
    std::string m_error;
};

// The owner's side: at most one thread runs; a request made meanwhile becomes the one pending request (a newer
// one replaces it) and starts once the running thread has been handled. A finished thread's result reaches
// on_current only when its tag equals the owner's present revision.
class PreviewRunner : public QObject {
    Q_OBJECT
public:
    PreviewRunner(std::function<std::int64_t()> current_revision,
                  std::function<void(const PreviewThread&)> on_current, QObject* parent = nullptr);
    ~PreviewRunner() override;

    void request(PreviewRenderer renderer, std::shared_ptr<const ModelMesh> mesh, PreviewRequest request,
                 cv::Size max_size = DEFAULT_PREVIEW_SIZE);
    bool busy() const { return m_running != nullptr; }

private:
    struct Pending {
        PreviewRenderer renderer;
        std::shared_ptr<const ModelMesh> mesh;
        PreviewRequest request;
        cv::Size max_size;
    };
    void start(Pending pending);
    void handle_finished();

    std::function<std::int64_t()> m_current_revision;
    std::function<void(const PreviewThread&)> m_on_current;
    PreviewThread* m_running = nullptr;
    std::optional<Pending> m_pending;
};

// "预览失败：…。调整参数可重试。"
std::string preview_failure_text(const std::string& error);

}  // namespace korvex::three_d
