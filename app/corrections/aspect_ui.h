// app/corrections/aspect_ui.h
// Eight-handle raster aspect editor; all dragging uses a small preview.
#pragma once

#include "app/model/view.h"
#include "app/shell/theme.h"

#include <QDialog>
#include <QGraphicsView>
#include <QRectF>

#include <opencv2/core.hpp>

#include <array>
#include <optional>
#include <utility>
#include <vector>

class QCheckBox;
class QDoubleSpinBox;
class QGraphicsPixmapItem;
class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;

namespace korvex::canvas {
class MiddlePan;
}

namespace korvex::corrections {

// The preview shrinks to fit 1400 x 1000; beyond that only the item's transform changes.
inline constexpr int PREVIEW_MAX_WIDTH = 1400;
inline constexpr int PREVIEW_MAX_HEIGHT = 1000;

// The size an image is shown at on the canvas: within 1400 x 1000, never enlarged, the free side rounded to the
// neighbour nearer the source's ratio.  (4000, 3000) -> (1333, 1000)
cv::Size preview_size_for(cv::Size source);

// Shows the image in `box` (source pixel units); the ratios of box to base are the factors.
class AspectCanvas : public QGraphicsView, public shell::ThemeRefresh {
    Q_OBJECT
public:
    struct Drag {
        int handle = 0;
        QRectF start_box;
        QPointF start_point;
    };

    explicit AspectCanvas(const cv::Mat& image, QWidget* parent = nullptr);

    std::pair<double, double> factors() const;
    void set_factors(double sx, double sy);
    void set_box(const QRectF& rect);
    void update_image();
    void fit();
    void refresh_theme() override;

    // The corners and edge midpoints of `box`, clockwise from the top-left corner.
    std::array<QPointF, 8> handles() const;
    // The first handle within ten viewport pixels on both axes.
    std::optional<int> handle_at(const QPointF& point) const;

    cv::Size source_size;
    QGraphicsPixmapItem* item = nullptr;
    QRectF base;
    QRectF box;
    cv::Size preview_size;
    bool locked = true;
    bool compare = false;
    std::optional<Drag> drag;
    canvas::MiddlePan* middle_pan = nullptr;

signals:
    void changing(double sx, double sy);
    void committed();

protected:
    void drawForeground(QPainter* painter, const QRectF& rect) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPointF scene_point(const QMouseEvent* event) const;
};

// Chooses a width and a height factor for one view; the view itself is never changed here. Once accepted,
// `factors` is the pair to hand to apply_correction.
class AspectDialog : public QDialog {
    Q_OBJECT
public:
    explicit AspectDialog(const model::View& view, QWidget* parent = nullptr, double dpi = 300);

    std::pair<double, double> factors() const;
    // "1500 × 1000 像素\n127.00 × 84.67 mm"
    QString size_text(cv::Size size) const;

    void lock_changed(bool value);
    void from_canvas(double sx, double sy);
    void from_spin(const char* axis);
    void remember();
    void sync_history();
    void undo();
    void redo();
    void reset();
    void set_compare(bool value);
    void accept() override;

    static constexpr std::size_t HISTORY_LIMIT = 30;

    cv::Size source_size;
    double dpi = 300;
    std::vector<std::pair<double, double>> history;
    std::vector<std::pair<double, double>> future;
    bool _syncing = false;

    QPushButton* undo_button = nullptr;
    QPushButton* redo_button = nullptr;
    QCheckBox* compare = nullptr;
    AspectCanvas* canvas = nullptr;
    QScrollArea* settings_scroll = nullptr;
    QCheckBox* lock = nullptr;
    QLabel* lock_hint = nullptr;
    QDoubleSpinBox* width_spin = nullptr;
    QDoubleSpinBox* height_spin = nullptr;
    QPushButton* reset_button = nullptr;
    QLabel* before = nullptr;
    QLabel* after = nullptr;
    QLabel* error = nullptr;
    QPushButton* apply_button = nullptr;
    QTimer* _fit_timer = nullptr;
};

}  // namespace korvex::corrections
