// app/raster/stand_ins_pen_tools.h
// stand-in: the pen cut-out canvas and its mask helpers belong to the pen tools' own issue. Until it replaces
// this, a small working pen: click to place nodes, click the first node or press Enter to close, drag nodes,
// click an edge to insert one, right-click or Delete to remove one, Escape drops the open ring.
#pragma once

#include "app/raster/photo_ui.h"

#include <opencv2/core.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace korvex::raster {

struct PenRing {
    std::vector<cv::Point2d> points;  // source pixels
    bool closed = false;
    int depth = 0;  // even: kept region, odd: hole
    bool operator==(const PenRing&) const = default;
};

using PenNode = std::pair<int, int>;  // ring, point

class PenCanvas : public PhotoCanvas {
    Q_OBJECT
public:
    explicit PenCanvas(const cv::Mat& image, QWidget* parent = nullptr);

    void draw_guides() override;

    std::vector<PenRing> rings;
    std::optional<PenNode> selected;
    std::optional<PenNode> drag_node;
    bool drag_changed = false;

signals:
    void edited();
    void preview_changed();

protected:
    bool navigation_editing() const override { return drag_node.has_value() || PhotoCanvas::navigation_editing(); }
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::optional<PenNode> node_at(QPointF scene, double reach_px) const;
    void remove_node(PenNode node);
};

// The closed rings of at least 3 points filled in rising depth (255 even, 0 odd) into a CV_8UC1 of `size`; drawn
// at twice the size and reduced with Lanczos for soft edges up to 12 million pixels.
cv::Mat polygon_mask(cv::Size size, const std::vector<PenRing>& rings);

// (base * s + 127) / 255 per pixel, s the selection when `keep`, else its inverse.
cv::Mat cut_mask(const cv::Mat& base, const cv::Mat& selection, bool keep);

// The closed rings of a mask's outline (above 127), simplified by `tolerance_px`, holes with odd depth.
std::vector<PenRing> contours_from_mask(const cv::Mat& mask, double tolerance_px);

}  // namespace korvex::raster
