// app/scale/view_card.h
// One cell of the scale workbench: a view's thumbnail drawn at the grid's common scale times the view's factor,
// standing on a common baseline, with the dashed lengths the comparable views expect and three text rows.
#pragma once

#include "app/model/scale_types.h"
#include "app/model/view.h"

#include <QAbstractButton>
#include <QPixmap>
#include <QRectF>

#include <opencv2/core.hpp>

#include <string>
#include <utility>
#include <vector>

namespace korvex::scale {

// The card decides nothing: the grid and the dialog write its fields, then call update().
class ViewCard : public QAbstractButton {
    Q_OBJECT
public:
    ViewCard(model::View view, cv::Mat image, model::ContentSize size, QWidget* parent = nullptr);

    // The rectangle the picture stands in: (15, 30, W - 30, max(1, H - 104)).
    QRectF image_area() const;
    // The picture at `common` x `factor`, centred on the area, its bottom on the area's bottom; never under 0.1 px.
    QRectF image_rect() const;
    // "基准·待核对", "基准", "待核对", "未验证", "手动" or "投影视图".
    QString status_word() const;
    // "缩放 " and the factor in percent with one decimal: 1.0 -> "缩放 100.0%".
    QString zoom_text() const;

    model::View view;
    cv::Mat image;
    model::ContentSize source_size;
    QPixmap pm;
    double factor = 1.0;
    double common = 1.0;
    bool target = false;
    bool participates = true;
    bool warning = false;
    bool geometry_warning = false;
    bool source_warning = false;
    bool suggestion_warning = false;
    std::vector<std::pair<int, double>> guide_specs;  // (1: height, else width; expected source length)
    QString metric_text = QStringLiteral("正在准备轮廓…");
    QString axis_text;
    bool basis = false;
    bool loaded = false;
    double passive_factor = 1.0;  // the factor a change that does not name the view gives it

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // `pm` reduced to `size` device pixels by area coverage, as the list thumbnails are, so that thin lines
    // darken the pixels they cross instead of falling between the samples of a smooth scaling.
    const QPixmap& shown(QSize size);

    QPixmap m_shown;
    qint64 m_shown_source = 0;
};

}  // namespace korvex::scale
