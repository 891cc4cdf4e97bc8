// app/raster/pen_ui.h
// The pen canvas: draws polygon rings node by node over the photo, closes them, drags, inserts and deletes
// nodes. It keeps the rings and nothing else; its hosts turn them into masks when it reports a change.
#pragma once

#include "app/raster/pen_rings.h"
#include "app/raster/photo_ui.h"

#include <optional>
#include <vector>

namespace korvex::raster {

// Where a press lands on an edge: the ring, the index a new point takes in it, and the foot point on the edge.
struct PenEdge {
    int ring = 0;
    int index = 0;
    QPointF foot;
};

class PenCanvas : public PhotoCanvas {
    Q_OBJECT
public:
    explicit PenCanvas(const cv::Mat& image, QWidget* parent = nullptr);

    // No zoom and no fit while a node follows the pointer.
    bool navigation_editing() const override;
    // The base overlay, then every ring's outline and nodes at the present zoom.
    void draw_guides() override;
    // Also ends a node drag, so a release that reaches the base cannot leave the navigation locked.
    void set_mode(const QString& mode) override;

    // The nearest node within 11 screen pixels (strictly), the earlier one on a tie.
    std::optional<PenNode> hit(QPointF p) const;
    // The nearest edge within 8 screen pixels (strictly); an open ring has no closing edge.
    std::optional<PenEdge> edge(QPointF p) const;
    // Closes the open last ring when it has at least 3 points.
    void close_path();
    // Removes the selected node; a closed ring never drops below 3 points, an emptied ring goes.
    void delete_node();
    // Replaces every ring (an automatic contour, a restart, an undo); selection and any drag end.
    void set_rings(std::vector<PenRing> next);

    std::vector<PenRing> rings;
    std::optional<PenNode> selected;
    std::optional<PenNode> drag_node;  // the node following the pointer, from its press to the release
    bool drag_changed = false;

signals:
    void edited();           // every finished change of the rings
    void preview_changed();  // every pointer move of a node drag

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool valid(const std::optional<PenNode>& node) const;
    bool has_open_ring() const;
    void move_drag(const QMouseEvent* event);
    double scale() const { return std::max(0.01, view_scale()); }
};

}  // namespace korvex::raster
