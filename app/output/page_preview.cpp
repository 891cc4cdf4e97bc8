/*
 * Draws an image, its page and its caption in a graphics scene measured in points. set_image
 * rebuilds the scene from nothing and then fits it; resizing and showing the widget fit it again.
 * The shadow pointer is the one item kept between calls, so that a theme change can recolour it
 * without a rebuild.
 */
#include "app/output/page_preview.h"

#include "app/canvas/raster_item.h"
#include "app/shell/look/ui_style.h"

#include <QBrush>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QPen>
#include <QPixmap>

#include <algorithm>

namespace korvex::output {

QSizeF page_for(double width_pt, double height_pt)
{
    // 1000 × 3000 pixels at 300 DPI are 240 × 720 points and stay on A4, since 720 + 80 is below
    // 841.89. At 3600 pixels high the image takes 864 points and the page grows to 944.
    return {std::max(A4_WIDTH_PT, width_pt + 48), std::max(A4_HEIGHT_PT, height_pt + 80)};
}

PagePreview::PagePreview(QWidget* parent) : QGraphicsView(parent)
{
    setScene(new QGraphicsScene(this));
    setMinimumSize(220, 230);
    setRenderHint(QPainter::SmoothPixmapTransform);
    refresh_theme();
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    navigation = new canvas::PrecisionNavigation(this, this);
}

PagePreview::~PagePreview() = default;

void PagePreview::set_image(const cv::Mat& picture, const QString& name, int dpi,
                            const std::optional<QSizeF>& bounds)
{
    image = picture;
    // clear() deletes the items, the shadow included, so the pointer must be dropped with them.
    scene()->clear();
    shadow = nullptr;
    const double pw = picture.cols * 72.0 / dpi;
    const double ph = picture.rows * 72.0 / dpi;
    const QSizeF page = bounds.value_or(page_for(pw, ph));
    page_bounds = page;
    // Added first so that the page, added next, covers all but its offset edge.
    shadow = scene()->addRect(5, 6, page.width(), page.height(), Qt::NoPen,
                              QBrush(shell::COLORS.color("preview_shadow")));
    scene()->addRect(0, 0, page.width(), page.height(), QPen(QColor("#cdd2dc"), 1), QBrush(Qt::white));
    QGraphicsPixmapItem* item = scene()->addPixmap(QPixmap::fromImage(canvas::qimage(picture)));
    item->setTransformationMode(Qt::SmoothTransformation);
    // The pixmap keeps its full resolution and only the item is scaled, so zooming in shows the
    // real pixels.
    item->setScale(72.0 / dpi);
    // The image sits 12 points above centre and the caption starts 8 below the centred bottom
    // edge, a gap of 20. On a page grown to height + 80 that leaves 28 points above the image and
    // 32 for the caption.
    item->setPos((page.width() - pw) / 2, (page.height() - ph) / 2 - 12);
    QFont font = this->font();
    font.setPixelSize(22);
    QGraphicsTextItem* caption = scene()->addText(name, font);
    caption->setDefaultTextColor(QColor("#19283f"));
    caption->setPos((page.width() - caption->boundingRect().width()) / 2, (page.height() + ph) / 2 + 8);
    // Set explicitly because a scene's automatic rectangle grows but never shrinks, so a small
    // page after a large one would be fitted too small.
    scene()->setSceneRect(-20, -20, page.width() + 40, page.height() + 40);
    fit_page();
}

void PagePreview::refresh_theme()
{
    setBackgroundBrush(shell::COLORS.color("preview_workspace"));
    // Null when the constructor calls this and until the first image is set.
    if (shadow != nullptr)
        shadow->setBrush(shell::COLORS.color("preview_shadow"));
}

void PagePreview::fit_page()
{
    navigation->fit_scene();
}

void PagePreview::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    fit_page();
}

void PagePreview::showEvent(QShowEvent* event)
{
    QGraphicsView::showEvent(event);
    fit_page();
}

}  // namespace korvex::output
