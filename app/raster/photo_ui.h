// app/raster/photo_ui.h
// The zoomable photo canvas shared by the photo dialogs (framing rectangles, numbered corners, keep and remove
// strokes, all in source pixels) and the sizing and panel helpers those dialogs use.
#pragma once

#include "app/canvas/precision_navigation.h"
#include "app/shell/theme.h"

#include <QGraphicsView>
#include <QPointF>

#include <opencv2/core.hpp>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QDialog;
class QGraphicsItem;
class QGraphicsPixmapItem;
class QLabel;
class QPushButton;

namespace korvex::raster {

class PerspectiveGuides;

// One brush stroke in source pixels; `mode` is the canvas mode at the press ("keep" or "remove").
struct PhotoStroke {
    std::string mode;
    std::vector<QPointF> points;  // at least one
    double radius = 0;
    bool operator==(const PhotoStroke&) const = default;
};

// [x0, y0, x1, y1] in source pixels, x0 <= x1, y0 <= y1.
using PhotoBox = std::array<double, 4>;

// Corners nearer than this many screen pixels (Manhattan) to a press are grabbed.
inline constexpr double CORNER_REACH_PX = 36.0;

// The bounding box (x0, y0, x1, y1), right and bottom exclusive, of the pixels whose alpha is not 0; none for an
// image without alpha or without such a pixel.
std::optional<cv::Rect> alpha_box(const cv::Mat& image);

// A push button carrying the `primary` style property, `slot` run on click.
QPushButton* photo_button(const QString& text, std::function<void()> slot = {}, bool primary = false);
// A word-wrapping label carrying the `muted` style property.
QLabel* photo_label(const QString& text, bool muted = false);

// A "photoPanel" widget: the icon heading, `canvas` taking the spare height, the muted "photoPanelCaption".
QWidget* image_panel(const QString& title, const QString& glyph, QWidget* canvas, const QString& caption);

class PhotoCanvas : public QGraphicsView, public canvas::NavigationHost, public shell::ThemeRefresh {
    Q_OBJECT
public:
    explicit PhotoCanvas(const cv::Mat& image, QWidget* parent = nullptr);

    // True while a gesture or a reference-line drag runs; the navigation does not zoom meanwhile.
    virtual bool navigation_editing() const;
    // A host's own background; theme changes leave it alone from then on.
    void setBackgroundBrush(const QBrush& brush);
    void refresh_theme() override;
    // Shows a new image; with `fit` it is framed unless the user zoomed or panned, and a user's view carries over
    // so the image keeps its size on screen and the same relative spot stays at the centre.
    virtual void display(const cv::Mat& image, bool fit = false);
    void fit() override;
    // Selects a mode and ends any gesture; strokes, box and corners stay.
    virtual void set_mode(const QString& mode);
    // The scene point under the event, clamped to the image's first and last pixel.
    virtual QPointF point(const QMouseEvent* event) const;
    // Rebuilds the overlay items from box, corners and strokes at the present zoom.
    virtual void draw_guides();

    // The points of the stroke being drawn (the last stroke's); empty before any.
    const std::vector<QPointF>& points() const;
    double view_scale() const { return transform().m11(); }

    cv::Mat image;
    QString mode = "pan";
    std::optional<QPointF> start;
    std::optional<std::vector<QPointF>> corners;
    std::optional<int> drag_corner;
    int brush = 18;  // diameter in screen pixels
    std::vector<QGraphicsItem*> overlays;
    std::vector<PhotoStroke> strokes;
    std::optional<PhotoBox> box;
    bool focus_subject = false;
    std::optional<QPointF> line_anchor;
    bool straight = false;
    bool _theme_backdrop_active = true;
    QGraphicsPixmapItem* item = nullptr;
    canvas::PrecisionNavigation* navigation = nullptr;
    // Set and cleared by the guides that wrap this canvas.
    PerspectiveGuides* reference_guides = nullptr;

signals:
    void rectangle(std::optional<korvex::raster::PhotoBox> box);
    void stroke(std::vector<korvex::raster::PhotoStroke> strokes);
    void corners_changed(std::vector<QPointF> corners);

protected:
    void drawForeground(QPainter* painter, const QRectF& rect) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace korvex::raster
