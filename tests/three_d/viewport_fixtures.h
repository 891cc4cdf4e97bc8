// tests/three_d/viewport_fixtures.h
// What the model viewport tests share: a small image view as the software page that records the pointer events
// reaching it, and display meshes complete enough for the GPU path.
#pragma once

#include "app/three_d/appearance.h"
#include "app/three_d/mesh_record.h"
#include "app/three_d/model_viewport.h"

#include <QEvent>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QPixmap>

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

namespace korvex::three_d::testing {

// Shows one image fitted and keeps a copy as its base, like the editing canvas does.
class ImageView : public QGraphicsView {
public:
    ImageView() { setScene(&m_scene); }

    void show_image(const cv::Mat& image, bool fit)
    {
        base = image.clone();
        const QImage pixels(base->data, base->cols, base->rows, static_cast<int>(base->step), QImage::Format_RGBA8888);
        m_scene.clear();
        m_scene.addPixmap(QPixmap::fromImage(pixels));
        m_scene.setSceneRect(0, 0, base->cols, base->rows);
        if (fit)
            fitInView(sceneRect(), Qt::KeepAspectRatio);
    }

    std::optional<cv::Mat> base;
    std::vector<QEvent::Type> received;  // pointer events the viewport's filter let through

protected:
    bool viewportEvent(QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease || type == QEvent::MouseMove ||
            type == QEvent::Wheel)
            received.push_back(type);
        return QGraphicsView::viewportEvent(event);
    }

private:
    QGraphicsScene m_scene;
};

// The entries a display mesh of a read model has beyond its geometry: no feature edges, the silhouette
// candidates of its faces, one key per part.
inline ModelMesh display_mesh(ModelMesh mesh, const std::string& style = "shaded")
{
    mesh.edges = cv::Mat(0, 2, CV_32FC3);
    mesh.edge_part_ids = cv::Mat(0, 1, CV_32S);
    mesh.part_keys.clear();
    for (std::size_t p = 0; p < mesh.parts.size(); ++p)
        mesh.part_keys.push_back(std::to_string(p));
    mesh.contours = contour_candidates(mesh.vertices, mesh.triangles, mesh.part_ids);
    mesh.render_style = style;
    return mesh;
}

}  // namespace korvex::three_d::testing
