// app/window/stand_ins_canvas.h
// Stand-in until the editing canvas is built: it keeps the interface the window uses.
#pragma once

#include <QBrush>
#include <QGraphicsView>
#include <QRect>
#include <QString>

#include <opencv2/core.hpp>

#include <optional>
#include <string_view>

class QGraphicsItem;
class QGraphicsPixmapItem;
class QGraphicsRectItem;

namespace korvex::window {

// The canvas backdrop of a background key: a light checkerboard for "transparent", else the key's solid colour.
// Fails as background_color does for an unknown key.
QBrush preview_brush(std::string_view key);

// Stand-in until the raster editing canvas is built: shows one image fitted (wheel zoom, middle-button pan), keeps
// its brush mask, draws the pending frame of the crop and region tools and paints the mask with the brush tools.
class Canvas : public QGraphicsView {
    Q_OBJECT
public:
    explicit Canvas(QWidget* parent = nullptr);
    ~Canvas() override;

    // Installs a copy of `image` (RGBA, RGB or grey) with `mask` as its alpha when given.
    void show_image(const cv::Mat& image, bool fit = true, const std::optional<cv::Mat>& mask = std::nullopt);
    void fit_image();
    // Writes the pending brush strokes into the shown pixels' alpha.
    void flush_brush();
    void tool(const QString& mode);
    void set_tool(const QString& mode) { tool(mode); }
    void set_brush(int size_px) { brush_px = size_px; }
    std::optional<QRect> selection_box() const;
    bool confirm_selection();
    void clear_selection();
    // Empties the scene and forgets the image, the frame and the mask.
    void clear_image();
    // Called by the canvas's own items as they are deleted, also when someone else clears the scene, so that no
    // field is left pointing at a deleted item.
    void item_gone(const QGraphicsItem* gone);

    QString mode = "pan";
    std::optional<cv::Mat> base;  // RGBA copy of the shown image
    QGraphicsPixmapItem* item = nullptr;
    QGraphicsRectItem* rect = nullptr;
    std::optional<cv::Mat> mask;  // 8-bit, one channel, the shown image's size
    bool dirty = false;
    int brush_px = 24;

    static constexpr int minimum_side = 4;

signals:
    void region(QRect box);
    void mask_changed(const cv::Mat& mask);
    void tool_changed(const QString& mode);
    void selection_changed(bool present);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool selection_mode() const { return mode == "crop" || mode == "region"; }
    bool brush_mode() const { return mode == "erase" || mode == "restore"; }
    void paint_at(QPointF scene_point);
    void restore_cursor();

    std::optional<QPointF> _selection_drag;  // where the frame drag started
    std::optional<QPoint> _pan_from;
    std::optional<QRect> _brush_box;  // pending stroke area in image pixels
    bool _stroking = false;
    bool _fitted = false;  // keeps the image fitted as the view resizes, until the user zooms
};

}  // namespace korvex::window
