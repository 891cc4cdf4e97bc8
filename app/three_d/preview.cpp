/*
 * Renders a preview on its own thread and brings the outcome back to the owner. While a thread
 * runs, a new request only overwrites the pending slot. The finished signal returns as a queued
 * call to handle_finished(), which joins the thread, reports an outcome whose tag is still current
 * and then starts what is pending. Failures travel as text in the thread object, not as
 * exceptions.
 */
#include "app/three_d/preview.h"

#include <exception>

namespace korvex::three_d {

PreviewThread::PreviewThread(PreviewRenderer renderer, std::shared_ptr<const ModelMesh> mesh, PreviewRequest request,
                             QObject* parent, cv::Size max_size)
    : QThread(parent),
      m_max_size(max_size),
      m_renderer(std::move(renderer)),
      m_mesh(std::move(mesh)),
      m_request(request)
{
}

void PreviewThread::run()
{
    // Every failure ends here, so finished() is emitted in every case.
    try {
        m_image = m_renderer(*m_mesh, m_request.front, m_request.up, m_max_size).image;
    } catch (const std::exception& e) {
        // Keeps the rule that image and error are never both set.
        m_image.release();
        m_error = e.what();
        if (m_error.empty())
            m_error = "渲染出错";
    } catch (...) {
        m_image.release();
        m_error = "渲染出错";
    }
}

PreviewRunner::PreviewRunner(std::function<std::int64_t()> current_revision,
                             std::function<void(const PreviewThread&)> on_current, QObject* parent)
    : QObject(parent), m_current_revision(std::move(current_revision)), m_on_current(std::move(on_current))
{
}

PreviewRunner::~PreviewRunner()
{
    // A QThread must not be destroyed while it runs; there is no cancellation, so the render is waited for.
    if (m_running)
        m_running->wait();
}

void PreviewRunner::request(PreviewRenderer renderer, std::shared_ptr<const ModelMesh> mesh, PreviewRequest request,
                            cv::Size max_size)
{
    Pending pending{std::move(renderer), std::move(mesh), request, max_size};
    if (m_running) {
        m_pending = std::move(pending);
        return;
    }
    start(std::move(pending));
}

void PreviewRunner::start(Pending pending)
{
    auto* thread = new PreviewThread(std::move(pending.renderer), std::move(pending.mesh), pending.request, this,
                                     pending.max_size);
    m_running = thread;
    // The signal is emitted from the worker thread; the queued connection runs the handler in the
    // runner's own thread.
    connect(thread, &QThread::finished, this, &PreviewRunner::handle_finished, Qt::QueuedConnection);
    thread->start();
}

void PreviewRunner::handle_finished()
{
    PreviewThread* thread = m_running;
    if (!thread)
        return;
    // finished() is emitted shortly before the thread really ends. Waiting makes it fit to delete
    // and its results complete to read.
    thread->wait();
    m_running = nullptr;
    // A result tagged 4 is dropped without a callback once the revision is 5; failures are
    // filtered the same way.
    if (thread->request().tag == m_current_revision())
        m_on_current(*thread);
    thread->deleteLater();
    if (m_pending) {
        Pending next = std::move(*m_pending);
        m_pending.reset();
        start(std::move(next));
    }
}

std::string preview_failure_text(const std::string& error)
{
    return "预览失败：" + error + "。调整参数可重试。";
}

}  // namespace korvex::three_d
