#include "app/extraction/extraction_canvas.h"

#include "app/model/resample.h"
#include "app/shell/look/ui_style.h"
#include "app/shell/pixmaps.h"

#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <QWheelEvent>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace korvex::extraction {

namespace {

const QColor ENABLED("#0a8174");
const QColor DISABLED("#9aa4ac");
const QColor SELECTED("#0066cc");

QPen cosmetic(const QColor& color, int width)
{
    QPen pen(color, width);
    pen.setCosmetic(true);
    return pen;
}

// The page as a picture of `size`, smaller than the page. Each pixel averages the page area it covers; for a
// drawing, the darkest pixels about it count first, so a line thinner than a pixel of the reduction stays whole and
// dark instead of fading or breaking into dots.
cv::Mat reduced(const cv::Mat& page, cv::Size size, bool line_art)
{
    if (!line_art)
        return model::resample(page, size, model::Filter::box);
    // Wide enough that a line, widened, fully covers at least one output pixel across.
    const cv::Mat kernel = cv::getStructuringElement(
        cv::MORPH_RECT, {int(std::ceil(double(page.cols) / size.width)) + 1,
                         int(std::ceil(double(page.rows) / size.height)) + 1});
    cv::Mat darkest;
    if (page.channels() == 4) {
        // Hidden pixels lend no darkness; lines on a see-through page stay seen.
        std::vector<cv::Mat> planes;
        cv::split(page, planes);
        const cv::Mat hidden = planes[3] == 0;
        for (int c = 0; c < 3; ++c) {
            planes[std::size_t(c)].setTo(255, hidden);
            cv::erode(planes[std::size_t(c)], planes[std::size_t(c)], kernel);
        }
        cv::dilate(planes[3], planes[3], kernel);
        cv::merge(planes, darkest);
    } else {
        cv::erode(page, darkest, kernel);
    }
    return model::resample(darkest, size, model::Filter::box);
}

// The picture of the page, drawn at the scale the view shows it: reductions are made here rather than left to the
// painter, whose sampling skips the pixels between its samples and with them thin lines. `page` may be larger
// than the scene rectangle it fills (the page at full size behind an analysis image).
class PagePicture : public QGraphicsItem {
public:
    PagePicture(cv::Mat page, cv::Size scene, bool line_art, ExtractionCanvas::Reduction& cache)
        : page(std::move(page)), scene(scene), line_art(line_art), cache(cache)
    {
    }

    QRectF boundingRect() const override { return QRectF(0, 0, scene.width, scene.height); }

    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override
    {
        // Where the page lands on the screen, in whole screen pixels of the widget painted (the device transform
        // would add where that widget sits in its window, which the painter adds again below).
        const qreal ratio = painter->device()->devicePixelRatioF();
        const QRectF logical = painter->transform().mapRect(boundingRect());
        const QRect target = QRectF(logical.topLeft() * ratio, logical.size() * ratio).toAlignedRect();
        if (target.width() >= page.cols || target.height() >= page.rows || target.isEmpty()) {
            painter->drawPixmap(boundingRect(), picture(page.size()), QRectF(0, 0, page.cols, page.rows));
            return;
        }
        // Reduced to exactly the screen pixels it covers and set down on them as they are: any further resampling
        // would blur a one-pixel line into two pale ones.
        const QPixmap& shown = picture({target.width(), target.height()});
        painter->save();
        painter->resetTransform();
        painter->drawPixmap(QRectF(QPointF(target.topLeft()) / ratio, QSizeF(target.size()) / ratio), shown,
                            QRectF(shown.rect()));
        painter->restore();
    }

private:
    // The page at `size` for the screen, made again only when the pixels, the size or the kind of picture change.
    const QPixmap& picture(cv::Size size)
    {
        if (cache.source.data != page.data || cache.source.size() != page.size() || cache.size != size ||
            cache.line_art != line_art) {
            cache.pixmap = shell::pixmap(size == page.size() ? page : reduced(page, size, line_art));
            cache.source = page;
            cache.size = size;
            cache.line_art = line_art;
        }
        return cache.pixmap;
    }

    cv::Mat page;
    cv::Size scene;
    bool line_art;
    ExtractionCanvas::Reduction& cache;
};

}  // namespace

ExtractionCanvas::ExtractionCanvas()
{
    setScene(new QGraphicsScene(this));
    setRenderHint(QPainter::SmoothPixmapTransform, true);
    refresh_theme();
    tool("pan");
    navigation = new canvas::PrecisionNavigation(this, this, {}, [this] { return dragging(); });
}

void ExtractionCanvas::refresh_theme()
{
    setBackgroundBrush(shell::COLORS.color("extraction_workspace"));
}

void ExtractionCanvas::tool(const QString& value)
{
    mode = value;
    start.reset();
    if (value == "pan") {
        setDragMode(QGraphicsView::ScrollHandDrag);
        viewport()->setCursor(Qt::OpenHandCursor);
    } else {
        setDragMode(QGraphicsView::NoDrag);
        viewport()->setCursor(Qt::CrossCursor);
    }
}

void ExtractionCanvas::display(const cv::Mat& image, const std::vector<Region>& regions, const std::set<int>& selected,
                               bool fit_view, const cv::Mat& full)
{
    // Clearing deletes a running drag's preview; the drag itself goes on without one.
    scene()->clear();
    rubber = nullptr;
    path_item = nullptr;
    const bool larger = !full.empty() && full.cols > image.cols && full.rows > image.rows;
    scene()->addItem(new PagePicture(larger ? full : image, image.size(), line_art, _reduction));
    scene()->setSceneRect(0, 0, image.cols, image.rows);
    for (int i = 0; i < int(regions.size()); ++i) {
        const extraction::Box& b = regions[std::size_t(i)].box;
        const QColor& color = regions[std::size_t(i)].enabled ? ENABLED : DISABLED;
        const QPen pen = selected.contains(i) ? cosmetic(SELECTED, 3) : cosmetic(color, 2);
        scene()->addRect(b[0], b[1], b[2] - b[0], b[3] - b[1], pen, Qt::NoBrush);
        QGraphicsSimpleTextItem* number = scene()->addSimpleText(QString::number(i + 1));
        number->setBrush(color);
        number->setPos(b[0] + 4, b[1] + 3);
    }
    if (fit_view)
        fit();
}

void ExtractionCanvas::fit()
{
    if (!dragging())
        navigation->fit_scene();
}

QPointF ExtractionCanvas::point(const QMouseEvent* event) const
{
    const QPointF p = mapToScene(event->position().toPoint());
    const QRectF rect = scene()->sceneRect();
    const double w = rect.width(), h = rect.height();
    return {std::max(0.0, std::min(w - 1, p.x())), std::max(0.0, std::min(h - 1, p.y()))};
}

void ExtractionCanvas::wheelEvent(QWheelEvent* event)
{
    navigation->wheel(event);
}

void ExtractionCanvas::mousePressEvent(QMouseEvent* event)
{
    if (!drawing()) {
        QGraphicsView::mousePressEvent(event);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF p = point(event);
    start = p;
    points = model::Json::array();
    points.push_back(model::Json::array({p.x(), p.y()}));
    if (rectangle_tool()) {
        if (rubber != nullptr) {
            scene()->removeItem(rubber);
            delete rubber;
        }
        rubber = scene()->addRect(QRectF(p, p), cosmetic(SELECTED, 2), Qt::NoBrush);
        return;
    }
    path = QPainterPath(p);
    QPen pen(mode == "restore" ? QColor(0, 145, 100, 155) : QColor(220, 50, 40, 155));
    pen.setWidthF(brush / transform().m11());
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    path_item = scene()->addPath(path, pen, Qt::NoBrush);
}

void ExtractionCanvas::mouseMoveEvent(QMouseEvent* event)
{
    if (!drawing()) {
        QGraphicsView::mouseMoveEvent(event);
        return;
    }
    if (!start)
        return;
    const QPointF p = point(event);
    points.push_back(model::Json::array({p.x(), p.y()}));
    if (rectangle_tool()) {
        if (rubber != nullptr)
            rubber->setRect(QRectF(*start, p).normalized());
        return;
    }
    path.lineTo(p);
    if (path_item != nullptr)
        path_item->setPath(path);
}

void ExtractionCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (!drawing()) {
        QGraphicsView::mouseReleaseEvent(event);
        return;
    }
    if (!start)
        return;
    const QPointF s = *start;
    const QPointF p = point(event);
    start.reset();
    points.push_back(model::Json::array({p.x(), p.y()}));
    if (rectangle_tool()) {
        const std::array<double, 4> box{std::min(s.x(), p.x()), std::min(s.y(), p.y()), std::max(s.x(), p.x()),
                                        std::max(s.y(), p.y())};
        if (box[2] - box[0] >= 3 && box[3] - box[1] >= 3)
            emit rectangle(box);
        return;
    }
    emit stroke(model::Json{{"mode", mode.toStdString()}, {"points", points},
                            {"radius", brush / transform().m11() / 2.0}});
}

}  // namespace korvex::extraction
