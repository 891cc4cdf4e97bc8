// app/canvas/raster_item.h
// Mutable QImage surface with region-only updates for the main brush canvas.
#pragma once

#include "app/canvas/selection_frame.h"

#include <QGraphicsItem>
#include <QImage>
#include <QPixmap>

#include <opencv2/core.hpp>

#include <functional>

namespace korvex::canvas {

// `image` (grey, RGB or RGBA, 8-bit) as an RGBA8888 QImage that owns its pixels; an image without alpha is opaque.
QImage qimage(const cv::Mat& image);

class RasterItem : public QGraphicsItem {
public:
    explicit RasterItem(const cv::Mat& image);
    ~RasterItem() override;

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget = nullptr) override;
    // Replaces the pixels of `box`, alpha included, with `image` (exactly the box's size) and repaints the box.
    void patch(const ImageBox& box, const cv::Mat& image);
    QPixmap pixmap() const;
    void setPixmap(const QPixmap& pixmap);

    QImage image;
    // Called from the destructor, however the item goes (a cleared scene included).
    std::function<void()> on_destroyed;

    // The display copy used while the item is shown reduced: area-averaged at `reduced_scale`, so one-pixel
    // lines of a drawing stay visible where plain smooth scaling would skip them. Null while not reduced.
    QImage reduced;
    double reduced_scale = 0;

private:
    void ensure_reduced(double level);
    void patch_reduced(const ImageBox& box);
};

// The half-octave level (2^(k/2), k < 0) a reduced display at `scale` is built for: the smallest one not below it,
// so what remains for the painter's smooth scaling is a reduction of at most 1.41; 1 when `scale` is not a reduction.
double reduction_level(double scale);

}  // namespace korvex::canvas
