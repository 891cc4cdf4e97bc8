// app/three_d/gl_preview.h
// The OpenGL page of the model viewport: one display mesh shaded under an orthographic camera pair, with zoom and
// pan, opaque faces first, then the edge lines of the "edges" style, then translucent faces blended back to front.
// It never throws to its callers: a failure of the set-up or of a frame is kept in error() and announced once
// with failed(); from then on it draws nothing and the viewport falls back to software images.
#pragma once

#include "app/three_d/indexed_payload.h"
#include "app/three_d/mesh_record.h"

#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QString>

#include <opencv2/core.hpp>

#include <array>
#include <memory>
#include <optional>

class QOpenGLShaderProgram;

namespace korvex::three_d {

class GLPreview : public QOpenGLWidget {
    Q_OBJECT
public:
    // OpenGL 2.1 without a profile, 24-bit depth, 4 samples. Creates no OpenGL object.
    explicit GLPreview(ModelMesh mesh, QWidget* parent = nullptr);
    ~GLPreview() override;

    // Keeps the mesh and asks for a repaint; the next frame brings the GPU data up to date.
    void set_mesh(ModelMesh mesh);
    // Releases the GPU objects; with no valid context it only forgets them.
    void cleanup();

    // Written by the viewport and the pointer navigation between frames.
    cv::Vec3d front{0.0, -1.0, 0.0};
    cv::Vec3d up{0.0, 0.0, 1.0};
    double zoom = 1.0;                    // 1: the model's bounding sphere fills 0.91 of the shorter side
    std::array<double, 2> pan{0.0, 0.0};  // normalised device units: 2 across the width and the height
    int revision = 0;                     // camera revision, announced by frame_ready once painted

    const ModelMesh& mesh() const { return m_mesh; }
    bool initialized() const { return m_initialized; }
    const std::optional<QString>& error() const { return m_error; }
    int painted_revision() const { return m_painted_revision; }
    bool mesh_dirty() const { return m_mesh_dirty; }
    int count() const { return m_count; }                // indices in the index buffer
    int opaque_count() const { return m_opaque_count; }  // leading indices of opaque triangles
    int edge_count() const { return m_edge_count; }      // points in the edge buffer
    int order_uploads() const { return m_order_uploads; }  // index lists uploaded so far
    const IndexedPayload* payload() const { return m_payload.get(); }

signals:
    void ready();
    void failed(const QString& message);
    void frame_ready(int revision);

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    using DrawElements = void(QOPENGLF_APIENTRYP)(GLenum mode, GLsizei count, GLenum type, const void* offset);

    // What the edge buffer holds: the view direction and the edge arrays, held so their identity stays theirs.
    struct EdgeKey {
        cv::Vec3d front;
        cv::Mat edges;
        cv::Mat contours;
        bool operator==(const EdgeKey& other) const;
    };

    void set_up();
    void draw_frame();
    void upload_vertices();
    void upload_order();
    void draw_edges(const cv::Vec3d& f, double ratio);
    void bind_attributes();
    void release_attributes();
    void fail(const QString& message);
    void set_axis(const char* name, const cv::Vec3d& value);

    ModelMesh m_mesh;
    QOpenGLShaderProgram* m_program = nullptr;
    std::optional<QOpenGLBuffer> m_buffer;
    std::optional<QString> m_error;
    int m_painted_revision = -1;
    bool m_initialized = false;
    int m_count = 0;
    std::optional<QOpenGLBuffer> m_edge_buffer;
    bool m_mesh_dirty = false;
    std::optional<EdgeKey> m_edge_key;
    int m_edge_count = 0;
    std::optional<QOpenGLBuffer> m_index_buffer;
    std::unique_ptr<IndexedPayload> m_payload;
    QOpenGLFunctions* m_functions = nullptr;
    DrawElements m_draw_elements = nullptr;
    int m_opaque_count = 0;
    cv::Vec3d m_payload_front{0.0, 0.0, 0.0};
    int m_order_uploads = 0;
};

}  // namespace korvex::three_d
