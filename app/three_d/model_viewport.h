// app/three_d/model_viewport.h
// The model dialog's live model view: an OpenGL page that draws the display mesh itself, and a software page that
// shows the images the owner renders. OpenGL is tried once; when it fails or does not come up in time the view
// falls back to software for good. Pointer navigation over both pages: middle-button orbit (proposed to the owner
// through rotated()), and on the OpenGL page left-button pan and wheel zoom.
#pragma once

#include "app/three_d/mesh_record.h"

#include <QGraphicsView>
#include <QPointF>
#include <QStackedWidget>
#include <QString>

#include <opencv2/core.hpp>

#include <array>
#include <functional>
#include <optional>

class QTimer;

namespace korvex::three_d {

class GLPreview;

// The owner's image view that serves as the software page.
struct SoftwarePage {
    QGraphicsView* view = nullptr;
    std::function<void(const cv::Mat&)> show_image;  // keeps a copy as the base and fits the view to it
    std::function<std::optional<cv::Mat>()> base;    // the image last shown; none before the first
};

// The software page of a canvas that offers show_image(image, fit) and a `base` field.
template <class Canvas>
SoftwarePage software_page(Canvas* canvas)
{
    return {canvas, [canvas](const cv::Mat& image) { canvas->show_image(image, true); },
            [canvas]() -> std::optional<cv::Mat> { return canvas->base; }};
}

// The remarks backend_note() holds besides the empty one (the OpenGL page in charge).
inline constexpr char COMPATIBILITY_NOTE[] = "兼容预览：复杂模型转动时可能稍有延迟。";
inline constexpr char SWITCHED_NOTE[] = "已切换兼容预览；复杂模型转动时可能稍有延迟。";
inline constexpr char HIDDEN_LINES_NOTE[] = "消除隐藏线预览与正式出图使用同一遮挡计算。";

// False on the display-less platforms and when $QUORVANE_SOFTWARE_PREVIEW is exactly "1" (null: unset).
bool opengl_allowed(const QString& platform, const char* software_switch);

// Zoom after a wheel turn: ×1.18 a notch of 120, clamped to 0.15 … 12; a non-finite turn changes nothing.
double wheel_zoom(double zoom, double angle_delta_y);

// Pan after a pointer move (x right, y down, logical pixels) over a view of that size: 2 units per side.
std::array<double, 2> panned(const std::array<double, 2>& pan, QPointF delta, int width, int height);

class ModelViewport : public QStackedWidget {
    Q_OBJECT
public:
    ModelViewport(const ModelMesh& mesh, SoftwarePage software, QWidget* parent = nullptr);
    ~ModelViewport() override;

    // Stores the pair; on the OpenGL page it also hands it over and asks for a repaint.
    void set_camera(const cv::Vec3d& front, const cv::Vec3d& up, int revision);
    // Hands the mesh to the OpenGL page and shows the page its style needs.
    void set_mesh(const ModelMesh& mesh);
    std::optional<cv::Mat> base() const { return m_software.base(); }
    void show_image(const cv::Mat& image);
    void fit();
    void shutdown();

    bool accelerated() const { return m_accelerated; }
    const QString& backend_note() const { return m_backend_note; }
    bool dragging() const { return m_dragging; }
    const cv::Vec3d& front() const { return m_front; }
    const cv::Vec3d& up() const { return m_up; }
    GLPreview* gl() const { return m_gl; }
    QGraphicsView* software() const { return m_software.view; }
    bool context_check_pending() const;

signals:
    void rotated(const cv::Vec3d& front, const cv::Vec3d& up);
    void interaction_finished();
    void backend_changed();
    void frame_ready(int revision);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void check_context();
    void on_ready();
    void fall_back();
    void end_drag(QObject* watched);
    bool navigate_gl(QEvent* event);

    SoftwarePage m_software;
    GLPreview* m_gl = nullptr;
    bool m_accelerated = false;
    QString m_backend_note;
    cv::Vec3d m_front{0.0, -1.0, 0.0};
    cv::Vec3d m_up{0.0, 0.0, 1.0};
    bool m_dragging = false;
    std::optional<QPointF> m_anchor;
    bool m_panning = false;
    bool m_closed = false;
    bool m_hidden_lines = false;
    QTimer* m_fit_timer = nullptr;
    QTimer* m_context_timer = nullptr;
};

}  // namespace korvex::three_d
