// app/extraction/extraction_canvas.h
// The picture area of the extraction review: one image with numbered candidate outlines, zoom and middle-button
// pan, and left drags that become rectangles or review brush strokes for the dialog.
#pragma once

#include "app/canvas/precision_navigation.h"
#include "app/extraction/extraction_plans.h"
#include "app/shell/theme.h"

#include <QGraphicsView>
#include <QPainterPath>
#include <QPixmap>

#include <opencv2/core.hpp>

#include <array>
#include <optional>
#include <set>
#include <vector>

class QGraphicsPathItem;
class QGraphicsRectItem;

namespace korvex::extraction {

class ExtractionCanvas : public QGraphicsView, public canvas::NavigationHost, public shell::ThemeRefresh {
    Q_OBJECT
public:
    ExtractionCanvas();

    void refresh_theme() override;
    // "pan", "add", "adjust" (rectangles) or a brush ("erase", "restore"); drops a running drag silently.
    void tool(const QString& mode);
    // Shows `image` at the scene origin with the outlines of `regions`; `selected` holds 0-based rows. `full`, when
    // larger, is the same picture at its own size: reduced from it to the zoom, the picture keeps the lines that
    // `image`, reduced already, holds only faintly.
    void display(const cv::Mat& image, const std::vector<Region>& regions = {}, const std::set<int>& selected = {},
                 bool fit = false, const cv::Mat& full = {});
    void fit() override;
    // The event's position in scene pixels, held inside 0..width - 1 and 0..height - 1.
    QPointF point(const QMouseEvent* event) const;

    bool dragging() const { return start.has_value(); }

    QString mode = "pan";
    // Whether pictures shown next are drawings: reduced for the screen, their thin dark lines are kept whole.
    bool line_art = false;
    int brush = 22;  // diameter in screen pixels
    std::optional<QPointF> start;
    model::Json points = model::Json::array();
    QGraphicsRectItem* rubber = nullptr;     // null once `display` cleared the scene
    QPainterPath path;
    QGraphicsPathItem* path_item = nullptr;  // null once `display` cleared the scene
    canvas::PrecisionNavigation* navigation = nullptr;

    // The last picture made for the screen, kept while the same pixels are shown at the same zoom step. It holds
    // its source, so no other picture can come to share that memory while it is kept.
    struct Reduction {
        cv::Mat source;
        cv::Size size;
        bool line_art = false;
        QPixmap pixmap;
    };
    Reduction _reduction;

signals:
    void rectangle(std::array<double, 4> box);
    void stroke(model::Json value);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool drawing() const { return mode != "pan"; }
    bool rectangle_tool() const { return mode == "add" || mode == "adjust"; }
};

}  // namespace korvex::extraction
