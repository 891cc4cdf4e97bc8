// app/window/raster_canvas.h
// The main window's raster editing canvas: shows the current view's pixels, zooms and pans, draws the crop and
// extraction frame and paints erase and restore strokes into an alpha mask. It changes no project data: each
// finished gesture is reported by a signal and the window's commands act on it.
#pragma once

#include "app/canvas/precision_navigation.h"
#include "app/canvas/selection_frame.h"

#include <QGraphicsView>
#include <QString>

#include <opencv2/core.hpp>

#include <optional>

class QTimer;

namespace korvex::canvas {
class RasterItem;
}

namespace korvex::window {

class Canvas : public QGraphicsView, public canvas::SelectionFrame, public canvas::NavigationHost {
    Q_OBJECT
public:
    static constexpr int BRUSH_INTERVAL_MS = 16;
    static constexpr double FIT_PAD = 0.035;  // of the longer side, on every side

    // With `precise_navigation` the canvas carries PrecisionNavigation; without, the simple middle-button pan and
    // its own wheel zoom.
    explicit Canvas(bool precise_navigation = true, QWidget* parent = nullptr);
    ~Canvas() override;

    bool navigation_editing() const;
    // Shows a copy of `im` (grey, RGB or RGBA); with `mask` (8-bit, one channel, `im`'s size) as its shown alpha.
    void show_image(const cv::Mat& im, bool fit = true, const std::optional<cv::Mat>& mask = std::nullopt);
    void fit_image();
    void fit() override { fit_image(); }
    // "pan", "crop", "region", "erase" or "restore".
    void tool(const QString& mode);
    // The image point under a mouse event, clamped to 0..width and 0..height.
    QPointF point(const QMouseEvent* event) const override;
    void paint_mask(QPointF p);
    void flush_brush();
    void update_brush_cursor();
    void set_brush(int value);
    // Back to the empty state: no image, no frame, no stroke; the scene rectangle follows the scene again.
    void clear_image();

    // The frame item, not QWidget::rect().
    using canvas::SelectionFrame::rect;

    QString mode = "pan";
    std::optional<QPointF> start;
    std::optional<cv::Mat> base;
    std::optional<cv::Mat> mask;
    bool dirty = false;
    int brush = 22;
    std::optional<QPointF> _brush_last;
    std::optional<canvas::ImageBox> _brush_box;
    QTimer* _brush_timer = nullptr;
    canvas::PrecisionNavigation* navigation = nullptr;
    canvas::RasterItem* item = nullptr;
    cv::Mat _base_alpha;

signals:
    void region(const korvex::canvas::ImageBox& box);
    void mask_changed(const cv::Mat& mask);
    void tool_changed(const QString& mode);
    void selection_changed(const std::optional<korvex::canvas::ImageBox>& box);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void drawForeground(QPainter* painter, const QRectF& rect) override;
    void resizeEvent(QResizeEvent* event) override;

    QGraphicsView* frame_view() const override { return const_cast<Canvas*>(this); }
    QString frame_mode() const override { return mode; }
    std::optional<QSize> frame_image_size() const override;
    void reset_start() override { start.reset(); }
    void emit_region(const canvas::ImageBox& box) override { emit region(box); }
    void emit_selection_changed(const std::optional<canvas::ImageBox>& box) override { emit selection_changed(box); }

private:
    bool brush_mode() const { return mode == "erase" || mode == "restore"; }
    void item_gone();
};

}  // namespace korvex::window
