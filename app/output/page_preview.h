// app/output/page_preview.h
// One output image on a paper page at Word scale (72 / dpi points per pixel), with the view's name under it.
// The page is at least A4 portrait and grows with the image; the whole page is fitted whenever it changes.
#pragma once

#include "app/canvas/precision_navigation.h"
#include "app/shell/theme.h"

#include <QGraphicsView>
#include <QSizeF>

#include <opencv2/core.hpp>

#include <optional>

class QGraphicsRectItem;

namespace korvex::output {

inline constexpr double A4_WIDTH_PT = 595.276;
inline constexpr double A4_HEIGHT_PT = 841.89;

// The page that holds images of these sizes in points: at least A4, else the image plus 48 × 80 points.
QSizeF page_for(double width_pt, double height_pt);

class PagePreview : public QGraphicsView, public canvas::NavigationHost, public shell::ThemeRefresh {
    Q_OBJECT
public:
    explicit PagePreview(QWidget* parent = nullptr);
    ~PagePreview() override;

    // Draws `image` (grey, RGB or RGBA) on a page of `page_bounds` points, or of the page its size needs.
    void set_image(const cv::Mat& image, const QString& name, int dpi,
                   const std::optional<QSizeF>& page_bounds = std::nullopt);
    // The workspace and the shadow follow the theme; page, border and caption do not.
    void refresh_theme() override;
    void fit_page();
    void fit() override { fit_page(); }

    cv::Mat image;
    std::optional<QSizeF> page_bounds;
    QGraphicsRectItem* shadow = nullptr;
    canvas::PrecisionNavigation* navigation = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
};

}  // namespace korvex::output
