// app/raster/photo_ui.cpp
#include "app/raster/photo_ui.h"

#include "app/model/text.h"
#include "app/raster/perspective_guides.h"
#include "app/shell/look/ui_style.h"
#include "app/shell/pixmaps.h"
#include "app/shell/theme_widgets.h"
#include "app/shell/tool_cursors.h"

#include <QDialog>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace korvex::raster {

namespace {

const QColor OUTLINE("#087CFF");
const QColor NUMBER("#0065DC");

QPen outline_pen()
{
    QPen pen(OUTLINE, 2);
    // A cosmetic pen stays 2 pixels wide at any zoom.
    pen.setCosmetic(true);
    return pen;
}

}  // namespace

// Finds the smallest rectangle around pixels whose fourth channel is not zero, so even a faint
// alpha of 1 counts. There is no box for an empty image, one without four channels, or one that is
// fully transparent.
std::optional<cv::Rect> alpha_box(const cv::Mat& image)
{
    if (image.empty() || image.channels() != 4)
        return std::nullopt;
    cv::Mat alpha;
    cv::extractChannel(image, alpha, 3);
    const cv::Rect box = cv::boundingRect(alpha);
    if (box.empty())
        return std::nullopt;
    return box;
}

QPushButton* photo_button(const QString& text, std::function<void()> slot, bool primary)
{
    auto* result = new QPushButton(text);
    result->setProperty("primary", primary);
    // An empty function is not connected, as calling it would throw. With the button as context,
    // the connection ends when the button does.
    if (slot)
        QObject::connect(result, &QPushButton::clicked, result, [slot = std::move(slot)] { slot(); });
    return result;
}

QLabel* photo_label(const QString& text, bool muted)
{
    auto* result = new QLabel(text);
    result->setWordWrap(true);
    result->setProperty("muted", muted);
    return result;
}

QWidget* image_panel(const QString& title, const QString& glyph, QWidget* canvas, const QString& caption)
{
    auto* panel = new QWidget;
    panel->setObjectName("photoPanel");
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    layout->addWidget(new shell::IconText(title, glyph, "blue", "sectionTitle"));
    // The canvas gets the stretch, so extra height goes to it and not to the title or caption; the
    // panel becomes its parent.
    layout->addWidget(canvas, 1);
    auto* text = new QLabel(caption);
    text->setWordWrap(true);
    text->setProperty("muted", true);
    text->setObjectName("photoPanelCaption");
    layout->addWidget(text);
    return panel;
}

PhotoCanvas::PhotoCanvas(const cv::Mat& source, QWidget* parent) : QGraphicsView(parent)
{
    setScene(new QGraphicsScene(this));
    // A deep copy, because a cv::Mat otherwise shares its pixels with the caller.
    image = source.clone();
    setObjectName("photoCanvas");
    setFrameShape(QFrame::NoFrame);
    setMinimumSize(220, 160);
    setRenderHint(QPainter::SmoothPixmapTransform);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    refresh_theme();
    item = scene()->addPixmap(shell::pixmap(image));
    // One scene unit is one image pixel, so points, corners and strokes are in image coordinates.
    scene()->setSceneRect(0, 0, image.cols, image.rows);
    // Runs before `navigation` exists, so set_mode must not use it.
    set_mode("pan");
    // Virtual calls, so a subclass's overlay and editing rule serve every zoom and pan.
    navigation = new canvas::PrecisionNavigation(
        this, this, [this] { draw_guides(); }, [this] { return navigation_editing(); });
}

const std::vector<QPointF>& PhotoCanvas::points() const
{
    // The shared empty list gives the returned reference something to refer to when there are no
    // strokes.
    static const std::vector<QPointF> none;
    return strokes.empty() ? none : strokes.back().points;
}

// True from an accepted press until its release, and while a guide is dragged. fit() and the
// navigation ask it before moving the view under the pointer.
bool PhotoCanvas::navigation_editing() const
{
    return start.has_value() || (reference_guides != nullptr && reference_guides->dragging());
}

void PhotoCanvas::setBackgroundBrush(const QBrush& brush)
{
    // An explicit brush switches theme following off, which is why refresh_theme calls the base
    // class directly instead of this method.
    _theme_backdrop_active = false;
    QGraphicsView::setBackgroundBrush(brush);
}

void PhotoCanvas::refresh_theme()
{
    if (_theme_backdrop_active)
        QGraphicsView::setBackgroundBrush(shell::COLORS.color("photo_workspace"));
}

// Swaps the image. If the user has zoomed or panned, the same relative spot stays at the centre at
// the same apparent size; otherwise the view is refitted on request.
void PhotoCanvas::display(const cv::Mat& next, bool fit_requested)
{
    const bool preserve = navigation->user_navigated;
    // Centre, size and scale must be read before the image and scene rectangle change below.
    const QPointF at = navigation->viewport_centre();
    QPointF centre = navigation->scene_point(at);
    const double old_w = image.cols, old_h = image.rows;
    const double old_scale = view_scale();
    image = next.clone();
    item->setPixmap(shell::pixmap(image));
    scene()->setSceneRect(0, 0, image.cols, image.rows);
    if (!preserve) {
        if (fit_requested)
            fit();
        return;
    }
    // Scales the centre with the image: x = 500 in a 1000-pixel-wide image becomes 1000 in one
    // 2000 wide. For a square image, the zoom below then goes from 1 to 0.5, so the picture covers
    // as much of the screen as before.
    centre = QPointF(centre.x() * image.cols / std::max(1.0, old_w), centre.y() * image.rows / std::max(1.0, old_h));
    navigation->zoom_to(old_scale * std::max(old_w, old_h) / std::max(image.cols, image.rows), at);
    navigation->room();
    navigation->keep_at(centre, at);
    navigation->notify();
}

void PhotoCanvas::fit()
{
    if (navigation_editing())
        return;
    // A null rectangle makes the view follow the scene's rectangle again, dropping one set on the
    // view itself.
    setSceneRect(QRectF());
    QRectF rect = scene()->sceneRect();
    if (focus_subject)
        if (const auto box = alpha_box(image))
            rect = QRectF(box->x, box->y, box->width, box->height);
    // The margin is 4% of the longer side on all four sides: 1000 x 500 gets 40 units each way and
    // becomes 1080 x 580.
    const double pad = std::max(rect.width(), rect.height()) * 0.04;
    const QRectF target = rect.adjusted(-pad, -pad, pad, pad);
    // The second pass settles the scroll range the first one changed.
    fitInView(target, Qt::KeepAspectRatio);
    fitInView(target, Qt::KeepAspectRatio);
    navigation->after_fit();
}

void PhotoCanvas::set_mode(const QString& next)
{
    mode = next;
    // Any gesture in progress and the straight-line anchor belong to the old mode. The box,
    // corners and strokes are kept.
    start.reset();
    drag_corner.reset();
    line_anchor.reset();
    straight = false;
    setDragMode(mode == "pan" ? QGraphicsView::ScrollHandDrag : QGraphicsView::NoDrag);
    // On the view: the viewport shows it whenever neither the hand drag nor the guides put a cursor of their own.
    if (mode == "pen")
        setCursor(shell::tool_cursor("pen-tool", devicePixelRatioF()));
    else
        setCursor(mode == "pan" ? Qt::OpenHandCursor : Qt::CrossCursor);
}

QPointF PhotoCanvas::point(const QMouseEvent* event) const
{
    // This overload of mapToScene takes whole pixels, so the position is rounded first.
    const QPoint at(int(model::round_half_even(event->position().x())),
                    int(model::round_half_even(event->position().y())));
    const QPointF p = mapToScene(at);
    // Keeps the result on the image's pixels, so a drag beyond the edge sticks to it: 0 to 99 for
    // a width of 100.
    return {std::max(0.0, std::min(double(image.cols - 1), p.x())),
            std::max(0.0, std::min(double(image.rows - 1), p.y()))};
}

void PhotoCanvas::drawForeground(QPainter* painter, const QRectF& rect)
{
    QGraphicsView::drawForeground(painter, rect);
    // Drawn after the scene's items, so the reference lines lie above the image and the overlays.
    if (reference_guides != nullptr)
        reference_guides->paint(painter);
}

void PhotoCanvas::wheelEvent(QWheelEvent* event)
{
    navigation->wheel(event);
}

bool PhotoCanvas::event(QEvent* event)
{
    const bool result = QGraphicsView::event(event);
    // Qt reports a move to a screen of another pixel ratio as a screen change.
    if (event->type() == QEvent::ScreenChangeInternal && mode == "pen")
        setCursor(shell::tool_cursor("pen-tool", devicePixelRatioF()));
    return result;
}

void PhotoCanvas::mousePressEvent(QMouseEvent* event)
{
    if (mode == "pan") {
        QGraphicsView::mousePressEvent(event);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // Doubles as the sign that a gesture is running; move and release ignore the mouse without it.
    start = point(event);
    if (mode == "corners") {
        // A press with no corners to grab is a miss.
        std::optional<int> nearest;
        double best = 0;
        // Looks for the nearest corner by the sum of the x and y distances; on a tie the lower
        // index stays.
        for (int i = 0; corners && i < int(corners->size()); ++i) {
            const QPointF d = (*corners)[std::size_t(i)] - *start;
            const double distance = std::abs(d.x()) + std::abs(d.y());
            if (!nearest || distance < best) {
                nearest = i;
                best = distance;
            }
        }
        // The distance is converted to viewport pixels, so the reach feels the same at any zoom:
        // 20 image pixels at scale 0.25 count as 5. On a miss, clearing `start` makes the rest of
        // the gesture do nothing.
        if (nearest && best * view_scale() < CORNER_REACH_PX)
            drag_corner = nearest;
        else
            start.reset();
    } else if (mode == "rect") {
        box = PhotoBox{start->x(), start->y(), start->x(), start->y()};
    } else {
        straight = event->modifiers().testFlag(Qt::ControlModifier);
        std::vector<QPointF> path;
        // With Ctrl held, a stroke begins at the end of the previous Ctrl stroke, so successive
        // presses build a chain of straight segments. A press without Ctrl breaks the chain.
        if (straight && line_anchor)
            path = {*line_anchor, *start};
        else
            path = {*start};
        if (!straight)
            line_anchor.reset();
        // The brush is a diameter in viewport pixels, stored as a radius in image pixels: 40 at
        // scale 0.5 gives 40. Later zooming leaves finished strokes as they were.
        strokes.push_back({mode.toStdString(), std::move(path), brush / std::max(0.01, view_scale()) / 2});
    }
    draw_guides();
}

void PhotoCanvas::mouseMoveEvent(QMouseEvent* event)
{
    if (mode == "pan") {
        // The viewport transform includes scrolling, so comparing it tells a real pan from mere
        // hovering, which must not stop display() from refitting.
        const QTransform before = viewportTransform();
        QGraphicsView::mouseMoveEvent(event);
        if (viewportTransform() != before)
            navigation->user_navigated = true;
        return;
    }
    if (!start)
        return;
    const QPointF p = point(event);
    if (mode == "corners" && drag_corner) {
        (*corners)[std::size_t(*drag_corner)] = p;
        emit corners_changed(*corners);
    } else if (mode == "rect") {
        // The press point stays fixed and the bounds are sorted: from (50, 40) to (20, 90) gives
        // 20, 40, 50, 90.
        box = PhotoBox{std::min(p.x(), start->x()), std::min(p.y(), start->y()), std::max(p.x(), start->x()),
                       std::max(p.y(), start->y())};
    } else if (!strokes.empty()) {
        std::vector<QPointF>& path = strokes.back().points;
        // Freehand adds points; a straight stroke moves its end point. A Ctrl press without an
        // anchor stays a single dot, which becomes the anchor on release.
        if (!straight)
            path.push_back(p);
        else if (path.size() > 1)
            path.back() = p;
    }
    draw_guides();
}

void PhotoCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (mode == "pan") {
        QGraphicsView::mouseReleaseEvent(event);
        return;
    }
    if (!start)
        return;
    // Applies the release position, which may differ from the last move. It has to run before
    // `start` is cleared, or the move handler would return at once.
    mouseMoveEvent(event);
    start.reset();
    drag_corner.reset();
    if (mode == "rect") {
        // Both sides must exceed 5 image pixels; anything smaller counts as a click, which removes
        // the box and reports that there is none.
        if ((*box)[2] - (*box)[0] > 5 && (*box)[3] - (*box)[1] > 5) {
            emit rectangle(box);
        } else {
            box.reset();
            draw_guides();
            emit rectangle(std::nullopt);
        }
    } else if (mode == "keep" || mode == "remove") {
        if (straight && !points().empty())
            line_anchor = points().back();
        // Sends the whole list of strokes, not just the one finished now.
        emit stroke(strokes);
    }
}

// Rebuilds the overlays from box, corners and strokes, so it must run after a change to these, and
// after a zoom to keep handles and numbers at their screen size.
void PhotoCanvas::draw_guides()
{
    for (QGraphicsItem* overlay : overlays) {
        // Removing an item from the scene hands its ownership back, hence the delete.
        scene()->removeItem(overlay);
        delete overlay;
    }
    overlays.clear();
    const double s = std::max(0.01, view_scale());
    if (box) {
        const auto& [x0, y0, x1, y1] = *box;
        overlays.push_back(scene()->addRect(QRectF(x0, y0, x1 - x0, y1 - y0), outline_pen(), Qt::NoBrush));
    }
    if (corners && !corners->empty()) {
        const QPen pen = outline_pen();
        overlays.push_back(scene()->addPolygon(QPolygonF(QList<QPointF>(corners->begin(), corners->end())), pen,
                                               QColor(8, 124, 255, 20)));
        // Dividing by the scale cancels the zoom: at scale 0.5 the radius is 14 scene units, again
        // 7 pixels on screen. The floor on `s` avoids a division by zero.
        const double r = 7 / s;
        for (std::size_t i = 0; i < corners->size(); ++i) {
            const QPointF c = (*corners)[i];
            overlays.push_back(scene()->addEllipse(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), pen, Qt::white));
            QGraphicsSimpleTextItem* number = scene()->addSimpleText(QString::number(i + 1));
            number->setBrush(NUMBER);
            number->setScale(1 / s);
            number->setPos(c.x() + 10 / s, c.y() - 22 / s);
            overlays.push_back(number);
        }
    }
    for (const PhotoStroke& record : strokes) {
        if (record.points.empty())
            continue;
        QPainterPath path(record.points.front());
        for (std::size_t i = 1; i < record.points.size(); ++i)
            path.lineTo(record.points[i]);
        // A path with a single point draws nothing; a tiny segment lets the round caps paint a dot
        // of the brush's size.
        if (record.points.size() == 1)
            path.lineTo(record.points.front() + QPointF(0.01, 0));
        const QColor color = record.mode == "keep" ? QColor(0, 160, 100, 190) : QColor(236, 73, 72, 190);
        // Unlike the outline pen this one is not cosmetic, so the stroke covers the same image
        // pixels at any zoom.
        QPen pen(color, record.radius * 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        overlays.push_back(scene()->addPath(path, pen, Qt::NoBrush));
    }
}

}  // namespace korvex::raster
