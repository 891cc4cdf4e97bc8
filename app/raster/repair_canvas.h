// app/raster/repair_canvas.h
// The picture area of the repair dialog: owns the working pixels, the masks, the history and every tool's state,
// shows a display copy of at most 1,600 pixels, and turns pointer input into brush strokes, selections and patches.
#pragma once

#include "app/canvas/precision_navigation.h"
#include "app/raster/repair.h"

#include <QGraphicsView>

#include <opencv2/core.hpp>

#include <array>
#include <optional>
#include <utility>

class QGraphicsEllipseItem;
class QGraphicsPixmapItem;
class QGraphicsRectItem;

namespace korvex::raster {

class RepairCanvas : public QGraphicsView, public canvas::NavigationHost {
    Q_OBJECT
public:
    static constexpr int DISPLAY_LIMIT = 1600;

    // `image` RGBA, at least 1 x 1; `allowed` CV_8UC1 of its size, non-zero where pixels may change.
    RepairCanvas(const cv::Mat& image, const cv::Mat& allowed, QWidget* parent = nullptr);

    // "rect", "brush", "color", "clone", "copy" or "pan".
    void set_mode(const QString& mode);
    // Without modifiers: the ones held right now.
    void update_tool_cursor(std::optional<Qt::KeyboardModifiers> modifiers = std::nullopt);
    void fit() override;
    void refresh();
    // The working image with a pending patch placed; the working image itself when none is pending.
    cv::Mat preview_image() const;
    // The event's position in image pixels, clamped to the image, not rounded.
    cv::Point2d point(const QMouseEvent* event) const;
    // Applies the current brush from `last` to `p`, then `last` = p and refresh.
    void stroke(cv::Point2d p);
    void update_patch_guide();
    void discard_patch();
    void commit_patch();
    // Records `image` (same size) as one history step when its colours differ; always clears the selection.
    void replace(const cv::Mat& image);
    void clear_selection();
    void undo();
    void redo();

    cv::Mat image;
    cv::Mat initial;
    cv::Mat allowed;
    cv::Mat selection;
    RepairHistory history;
    QString mode;
    int diameter = 30;
    std::array<int, 3> color{255, 255, 255};
    std::optional<cv::Point> sample;
    std::optional<cv::Point> offset;
    bool picking_color = false;
    bool picking_sample = false;
    bool _cursor_picking = false;
    std::optional<QPointF> hover;
    std::optional<cv::Point2d> start;
    std::optional<cv::Point2d> last;
    cv::Mat snapshot;
    bool compare = false;
    cv::Mat patch;
    std::optional<cv::Point> patch_pos;
    std::optional<std::pair<cv::Point2d, cv::Point>> patch_drag;  // grab point, patch_pos at the grab
    QGraphicsRectItem* patch_guide = nullptr;
    QGraphicsPixmapItem* item = nullptr;
    QGraphicsRectItem* guide = nullptr;
    QGraphicsEllipseItem* marker = nullptr;
    canvas::PrecisionNavigation* navigation = nullptr;

signals:
    void changed();
    void hint(const QString& text);
    void color_picked(const std::array<int, 3>& color);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void drawForeground(QPainter* painter, const QRectF& rect) override;

private:
    cv::Point patch_position(cv::Point2d p) const;
};

}  // namespace korvex::raster
