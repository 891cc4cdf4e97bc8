/*
 * Keeps two stacked pages for one model, decides which of them shows, and turns pointer events
 * into camera changes. The software page is always added; the OpenGL page is added only when a
 * probe context can be created, on_ready puts it in charge, and after fall_back nothing creates it
 * again. An orbit does not move the camera here: eventFilter emits rotated, and the owner has to
 * answer through set_camera or the next step starts from the old pair. Pan and zoom are kept on
 * the OpenGL page itself. Once shutdown has set m_closed, the ready, fallback and fit handlers
 * return at once.
 */
#include "app/three_d/model_viewport.h"

#include "app/three_d/gl_preview.h"
#include "app/three_d/navigation.h"
#include "platform/errors.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace korvex::three_d {

namespace {

// An OpenGL page that has not finished its set-up this long after being shown is given up.
const int CONTEXT_CHECK_MS = 1200;
const double WHEEL_STEP = 1.18;
const double NOTCH = 120.0;
const double ZOOM_MIN = 0.15;
const double ZOOM_MAX = 12.0;

// A mesh without a render style counts as shaded, so it may use the OpenGL page.
bool is_hidden_lines(const ModelMesh& mesh)
{
    return mesh.render_style.value_or("") == "hidden_lines";
}

}  // namespace

bool opengl_allowed(const QString& platform, const char* software_switch)
{
    if (platform == "offscreen" || platform == "minimal" || platform == "minimalegl")
        return false;
    // The null test must come first, because strcmp may not be given a null pointer.
    return !(software_switch && std::strcmp(software_switch, "1") == 0);
}

double wheel_zoom(double zoom, double angle_delta_y)
{
    // The step is a power, so equal turns up and down cancel while no limit is hit: one notch up
    // takes 1.0 to 1.18, one notch down brings it back. NaN compares false with both limits and
    // passes through clamp, which is why the result is tested afterwards.
    const double next = std::clamp(zoom * std::pow(WHEEL_STEP, angle_delta_y / NOTCH), ZOOM_MIN, ZOOM_MAX);
    return std::isfinite(next) ? next : zoom;
}

std::array<double, 2> panned(const std::array<double, 2>& pan, QPointF delta, int width, int height)
{
    // On an 800 × 600 view a move of 40 right and 30 down adds 0.1 to x and takes 0.1 from y,
    // since pointer y grows downwards. The lower bound of 1 avoids dividing by zero before the
    // view has a size.
    const std::array<double, 2> next{pan[0] + 2.0 * delta.x() / std::max(1, width),
                                     pan[1] - 2.0 * delta.y() / std::max(1, height)};
    return std::isfinite(next[0]) && std::isfinite(next[1]) ? next : pan;
}

ModelViewport::ModelViewport(const ModelMesh& mesh, SoftwarePage software, QWidget* parent)
    : QStackedWidget(parent), m_software(std::move(software))
{
    // The middle button belongs to the orbit, not to the page's own pan.
    m_software.view->setProperty("middlePanEnabled", false);
    // The first widget added becomes the current one, so this page shows until another is chosen,
    // and stays up in hidden-lines mode.
    addWidget(m_software.view);
    m_hidden_lines = is_hidden_lines(mesh);

    // Single shot with a zero delay: several resizes in a row restart the same timer and end in
    // one fit, run from the event loop.
    m_fit_timer = new QTimer(this);
    m_fit_timer->setSingleShot(true);
    connect(m_fit_timer, &QTimer::timeout, this, &ModelViewport::fit);
    m_context_timer = new QTimer(this);
    m_context_timer->setSingleShot(true);
    connect(m_context_timer, &QTimer::timeout, this, &ModelViewport::check_context);

    // A graphics view receives its mouse events on its viewport, so the filter has to sit there
    // and not on the view.
    m_software.view->viewport()->installEventFilter(this);

    bool can_accelerate =
        opengl_allowed(QGuiApplication::platformName(), std::getenv("QUORVANE_SOFTWARE_PREVIEW"));
    if (can_accelerate) {
        // A context that cannot even be created means no usable driver: do not offer the page at all.
        auto* probe = new QOpenGLContext(this);
        can_accelerate = probe->create() && probe->isValid();
        probe->deleteLater();
    }
    if (can_accelerate) {
        m_gl = new GLPreview(mesh, this);
        m_gl->installEventFilter(this);
        addWidget(m_gl);
        if (!m_hidden_lines)
            setCurrentWidget(m_gl);
        // Queued: a fallback must never tear the page down inside its own set-up or frame.
        connect(m_gl, &GLPreview::ready, this, &ModelViewport::on_ready, Qt::QueuedConnection);
        connect(m_gl, &GLPreview::failed, this, &ModelViewport::fall_back, Qt::QueuedConnection);
        connect(m_gl, &GLPreview::frame_ready, this, &ModelViewport::frame_ready, Qt::QueuedConnection);
    } else {
        m_backend_note = QString::fromUtf8(COMPATIBILITY_NOTE);
    }
}

ModelViewport::~ModelViewport()
{
    // The pages are deleted after this object; their last events must not reach its filter.
    m_software.view->viewport()->removeEventFilter(this);
    // Null when the page was never offered or fall_back has dropped it.
    if (m_gl)
        m_gl->removeEventFilter(this);
}

bool ModelViewport::context_check_pending() const
{
    return m_context_timer->isActive();
}

void ModelViewport::showEvent(QShowEvent* event)
{
    QStackedWidget::showEvent(event);
    // Hidden-lines mode does not wait for OpenGL, and a page already in charge needs no deadline.
    if (m_gl && !m_accelerated && !m_hidden_lines)
        m_context_timer->start(CONTEXT_CHECK_MS);
}

void ModelViewport::resizeEvent(QResizeEvent* event)
{
    QStackedWidget::resizeEvent(event);
    if (!m_closed)
        m_fit_timer->start(0);
}

// on_ready leaves the timer running, so this can fire after a successful set-up; asking
// initialized() again keeps a working page from being dropped.
void ModelViewport::check_context()
{
    if (!m_closed && !m_hidden_lines && m_gl && !m_gl->initialized())
        fall_back();
}

void ModelViewport::on_ready()
{
    // The signal is queued, so the view may have been closed or the page dropped by the time it
    // arrives.
    if (m_closed || !m_gl || m_gl->error())
        return;
    // In hidden-lines mode a ready page stays in the background and the software page remains in
    // charge.
    m_accelerated = !m_hidden_lines;
    m_backend_note = m_hidden_lines ? QString::fromUtf8(HIDDEN_LINES_NOTE) : QString();
    setCurrentWidget(m_hidden_lines ? static_cast<QWidget*>(m_software.view) : m_gl);
    emit backend_changed();
}

void ModelViewport::fall_back()
{
    if (m_closed)
        return;
    m_accelerated = false;
    m_backend_note = QString::fromUtf8(SWITCHED_NOTE);
    setCurrentWidget(m_software.view);
    // The member is cleared before the teardown, so code reached from cleanup finds no page and a
    // second call has nothing left to delete. removeWidget does not delete the page, hence
    // deleteLater.
    if (GLPreview* page = std::exchange(m_gl, nullptr)) {
        page->cleanup();
        removeWidget(page);
        page->deleteLater();
    }
    emit backend_changed();
}

void ModelViewport::set_mesh(const ModelMesh& mesh)
{
    const bool previous = m_hidden_lines;
    m_hidden_lines = is_hidden_lines(mesh);
    if (m_gl)
        m_gl->set_mesh(mesh);  // also in hidden-lines mode: the page always holds the current mesh
    if (m_hidden_lines) {
        m_accelerated = false;
        m_context_timer->stop();
        setCurrentWidget(m_software.view);
        m_backend_note = QString::fromUtf8(HIDDEN_LINES_NOTE);
    } else if (m_gl && !m_gl->error()) {
        // A page still setting up is shown already but not yet in charge; on_ready completes the
        // switch, or the timer started below ends the wait.
        m_accelerated = m_gl->initialized();
        m_backend_note.clear();
        setCurrentWidget(m_gl);
        if (!m_accelerated)
            m_context_timer->start(CONTEXT_CHECK_MS);
    } else {
        m_backend_note = QString::fromUtf8(COMPATIBILITY_NOTE);
    }
    // Only a change into or out of hidden-lines mode is announced; replacing one shaded mesh by
    // another is silent.
    if (previous != m_hidden_lines)
        emit backend_changed();
}

void ModelViewport::set_camera(const cv::Vec3d& front, const cv::Vec3d& up, int revision)
{
    // Stored on either page, because the next orbit step is computed from this pair.
    m_front = front;
    m_up = up;
    if (m_accelerated && m_gl) {
        m_gl->front = front;
        m_gl->up = up;
        m_gl->revision = revision;
        m_gl->update();
    }
}

void ModelViewport::show_image(const cv::Mat& image)
{
    m_software.show_image(image);
}

void ModelViewport::fit()
{
    if (m_closed)
        return;
    // m_accelerated is only set while m_gl exists, and fall_back clears it before dropping the
    // page, so m_gl needs no test here.
    if (m_accelerated) {
        m_gl->zoom = 1.0;
        m_gl->pan = {0.0, 0.0};
        m_gl->update();
    } else if (m_software.base()) {
        m_software.view->fitInView(m_software.view->sceneRect(), Qt::KeepAspectRatio);
    }
}

void ModelViewport::shutdown()
{
    // Never reset: a closed view stays closed.
    m_closed = true;
    m_fit_timer->stop();
    m_context_timer->stop();
    if (m_gl)
        m_gl->cleanup();
}

void ModelViewport::end_drag(QObject* watched)
{
    // The state is cleared before the signal goes out, so a listener already sees dragging() as
    // false. A release without a preceding press ends nothing and emits nothing.
    const bool was_dragging = m_dragging;
    m_dragging = false;
    m_anchor.reset();
    if (auto* widget = qobject_cast<QWidget*>(watched))
        widget->unsetCursor();
    if (was_dragging)
        emit interaction_finished();
}

bool ModelViewport::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    const bool pointer =
        type == QEvent::MouseButtonPress || type == QEvent::MouseMove || type == QEvent::MouseButtonRelease;
    // Null for other event types; each use below tests the type first.
    const auto* mouse = pointer ? static_cast<const QMouseEvent*>(event) : nullptr;
    if (type == QEvent::MouseButtonPress && mouse->button() == Qt::MiddleButton) {
        m_dragging = true;
        m_anchor = mouse->position();
        if (auto* widget = qobject_cast<QWidget*>(watched))
            widget->setCursor(Qt::ClosedHandCursor);
        return true;
    }
    // While an orbit runs it takes every move, so a left-button pan held at the same time pauses.
    if (type == QEvent::MouseMove && m_dragging) {
        if (!(mouse->buttons() & Qt::MiddleButton)) {  // the release never arrived
            end_drag(watched);
            return true;
        }
        const QPointF delta = mouse->position() - m_anchor.value_or(mouse->position());
        m_anchor = mouse->position();
        if (std::abs(delta.x()) + std::abs(delta.y()) > 0) {
            try {
                // Each step starts from the pair the owner last sent back through set_camera.
                const auto [front, up] = rotate_camera(m_front, m_up, delta.x(), delta.y());
                emit rotated(front, up);
            } catch (const UserError&) {
                // A stored pair without a basis cannot be turned; proposing nothing keeps the view finite.
            }
        }
        return true;
    }
    if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::MiddleButton) {
        end_drag(watched);
        return true;
    }
    // The release may never come once the grab, the active window or the page is lost, so both
    // gestures end here. The event is not consumed and still reaches the page.
    if (type == QEvent::UngrabMouse || type == QEvent::WindowDeactivate || type == QEvent::Hide) {
        if (m_dragging)
            end_drag(watched);
        m_panning = false;
    }
    // Comes after the middle-button handling, so the orbit has precedence. Events on the software
    // page are left to that page's own handling.
    if (m_accelerated && m_gl && watched == m_gl && navigate_gl(event))
        return true;
    return QStackedWidget::eventFilter(watched, event);
}

// Returns true for events it has used up; false lets the page handle them.
bool ModelViewport::navigate_gl(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Wheel:
        m_gl->zoom = wheel_zoom(m_gl->zoom, static_cast<QWheelEvent*>(event)->angleDelta().y());
        m_gl->update();
        return true;
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        m_panning = true;
        m_anchor = mouse->position();
        return true;
    }
    case QEvent::MouseMove: {
        if (!m_panning)
            return false;
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // An orbit that ended inside the pan cleared the anchor: resume from here instead of jumping.
        const QPointF delta = mouse->position() - m_anchor.value_or(mouse->position());
        m_anchor = mouse->position();
        // The stack's own size serves as the view size, as the current page fills it.
        m_gl->pan = panned(m_gl->pan, delta, width(), height());
        m_gl->update();
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            return false;
        m_panning = false;
        return true;
    default:
        return false;
    }
}

}  // namespace korvex::three_d
