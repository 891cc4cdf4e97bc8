// app/raster/stand_ins_photo_canvas.h
// stand-in: the shared photo canvas and the photo dialogs' sizing and panel helpers belong to the photo dialogs'
// own issue. Until it replaces this, a small working canvas: one image pixel per scene unit, pan and frame modes,
// wheel zoom and middle-button pan through the precision navigation.
#pragma once

#include "app/canvas/precision_navigation.h"
#include "app/extraction/photo_tools.h"

#include <QGraphicsView>

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

class QDialog;
class QGraphicsItem;
class QGraphicsPixmapItem;
class QLabel;
class QPushButton;

namespace korvex::raster {

using Frame = std::optional<extraction::PhotoRect>;  // [left, top, right, bottom] in source pixels

class PhotoCanvas : public QGraphicsView, public canvas::NavigationHost {
    Q_OBJECT
public:
    explicit PhotoCanvas(const cv::Mat& image, QWidget* parent = nullptr);

    // "pan", "rect", or a mode of a subclass ("pen", "sample").
    void set_mode(const QString& mode);
    void display(const cv::Mat& image, bool fit = false);
    void fit() override;
    // The backdrop behind transparent pixels; it hides QGraphicsView's own so the canvas stops following the theme.
    void setBackgroundBrush(const QBrush& brush);
    virtual void draw_guides();
    double view_scale() const;

    cv::Mat image;
    Frame box;
    QString mode = QStringLiteral("pan");

signals:
    void rectangle(const korvex::raster::Frame& box);

protected:
    QPointF clamped(QPointF viewport_point) const;  // the scene point, inside the picture
    virtual bool dragging() const { return m_start.has_value(); }
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

    canvas::PrecisionNavigation* navigation = nullptr;
    std::vector<QGraphicsItem*> overlays;

private:
    QGraphicsPixmapItem* m_item = nullptr;
    std::optional<QPointF> m_start;
};

// Sizes a photo dialog to at most w x h within its screen's available area, never below 900 x 580.
void fit_dialog(QDialog* dialog, int w = 1220, int h = 820);

// A titled panel ("photoPanel") around a canvas with a muted caption.
QWidget* image_panel(const QString& title, const QString& glyph, QWidget* canvas, const QString& caption);

// A push button carrying the `primary` style property, `slot` run on click.
QPushButton* photo_button(const QString& text, std::function<void()> slot = {}, bool primary = false);
// A word-wrapping label carrying the `muted` style property.
QLabel* photo_label(const QString& text, bool muted = false);

}  // namespace korvex::raster
