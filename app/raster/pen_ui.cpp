/*
 * Edits polygon rings over a photo by mouse and keyboard: a left press extends an open last ring,
 * else grabs a node, else splits an edge, and starts a first ring when there is none. `rings`
 * holds the drawing, while `selected` and `drag_node` point into it by index, so code that removes
 * or replaces points must reset or recheck them. In pen mode a press sets `drag_node`, `move_drag`
 * moves that node and the release ends the drag. Positions are image pixels; distances meant for
 * the screen are divided by `scale()`.
 */
#include "app/raster/pen_ui.h"

#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace korvex::raster {

namespace {

// All four are screen pixels. At scale 0.5 the node reach of 11 covers 22 image pixels, at scale 2
// it covers 5.5.
constexpr double NODE_REACH_PX = 11;
constexpr double EDGE_REACH_PX = 8;
constexpr double NODE_RADIUS_PX = 5;
constexpr double SELECTED_RADIUS_PX = 7;

QPen ring_pen(int depth)
{
    QPen pen(depth % 2 == 0 ? QColor("#0a7fff") : QColor("#ee625f"), 2);
    // A cosmetic pen keeps its width of 2 on screen at every zoom; otherwise the outline would
    // grow with the photo.
    pen.setCosmetic(true);
    return pen;
}

QPointF qpoint(const cv::Point2d& p)
{
    return {p.x, p.y};
}

}  // namespace

PenCanvas::PenCanvas(const cv::Mat& image, QWidget* parent) : PhotoCanvas(image, parent)
{
    // Delete, Enter and Escape arrive only with keyboard focus, so both Tab and a click may give
    // it.
    setFocusPolicy(Qt::StrongFocus);
    set_mode("pen");
}

bool PenCanvas::navigation_editing() const
{
    // `drag_node` doubles as the navigation lock, so each way a drag can end has to reset it.
    return PhotoCanvas::navigation_editing() || drag_node.has_value();
}

void PenCanvas::set_mode(const QString& next)
{
    drag_node.reset();
    PhotoCanvas::set_mode(next);
}

// Checks both indices against the rings as they are now, since `rings` is public and may have
// changed after the node was stored. The ring index is tested before it is used as a subscript.
bool PenCanvas::valid(const std::optional<PenNode>& node) const
{
    return node && node->first >= 0 && node->first < int(rings.size()) && node->second >= 0 &&
           node->second < int(rings[std::size_t(node->first)].points.size());
}

bool PenCanvas::has_open_ring() const
{
    // Only the last ring is looked at: drawing extends, closes and discards `rings.back()`.
    return !rings.empty() && !rings.back().closed;
}

// Neither redraws nor emits; the overlay shows the new rings after the next `draw_guides`.
void PenCanvas::set_rings(std::vector<PenRing> next)
{
    rings = std::move(next);
    selected.reset();
    drag_node.reset();
}

std::optional<PenNode> PenCanvas::hit(QPointF p) const
{
    std::optional<PenNode> nearest;
    double best = NODE_REACH_PX / scale();
    for (std::size_t k = 0; k < rings.size(); ++k)
        for (std::size_t i = 0; i < rings[k].points.size(); ++i) {
            const cv::Point2d& v = rings[k].points[i];
            const double d = std::hypot(p.x() - v.x, p.y() - v.y);
            if (d < best) {
                nearest = PenNode{int(k), int(i)};
                best = d;
            }
        }
    return nearest;
}

std::optional<PenEdge> PenCanvas::edge(QPointF p) const
{
    std::optional<PenEdge> best;
    double threshold = EDGE_REACH_PX / scale();
    const cv::Point2d at(p.x(), p.y());
    for (std::size_t k = 0; k < rings.size(); ++k) {
        const std::vector<cv::Point2d>& points = rings[k].points;
        const std::size_t n = points.size();
        // A closed ring of 4 points has 4 edges, the last from point 3 back to point 0; an open
        // one has 3. The test for n > 0 keeps an empty ring from wrapping the unsigned n - 1.
        const std::size_t edges = rings[k].closed ? n : (n > 0 ? n - 1 : 0);
        for (std::size_t i = 0; i < edges; ++i) {
            const cv::Point2d a = points[i];
            const cv::Point2d v = points[(i + 1) % n] - a;
            const double length2 = v.dot(v);
            // Position of the foot along the edge, clamped to its ends. For the edge (0,0) to
            // (10,0) and the pointer (4,3), t = 40 / 100 = 0.4, the foot is (4,0) and the distance
            // 3. Two equal neighbours give length 0, where the division would yield NaN.
            const double t = length2 == 0 ? 0.0 : std::clamp((at - a).dot(v) / length2, 0.0, 1.0);
            const cv::Point2d foot = a + t * v;
            const double d = cv::norm(at - foot);
            if (d < threshold) {
                // The new point goes behind point i. On the closing edge of 4 points that is index
                // 4, which appends it.
                best = PenEdge{int(k), int(i + 1), qpoint(foot)};
                threshold = d;
            }
        }
    }
    return best;
}

void PenCanvas::close_path()
{
    if (!has_open_ring() || rings.back().points.size() < 3)
        return;
    rings.back().closed = true;
    drag_node.reset();
    draw_guides();
    emit edited();
}

void PenCanvas::delete_node()
{
    // A host may have replaced the rings under a selection.
    if (!valid(selected)) {
        selected.reset();
        return;
    }
    const auto [k, i] = *selected;
    PenRing& ring = rings[std::size_t(k)];
    // Refusing here leaves the selection as it was. An open ring has no such floor and may shrink
    // to nothing.
    if (ring.closed && ring.points.size() <= 3)
        return;
    ring.points.erase(ring.points.begin() + i);
    if (ring.points.empty())
        rings.erase(rings.begin() + k);
    selected.reset();
    // The drag names its node by index; after a removal that index may point elsewhere or nowhere.
    drag_node.reset();
    draw_guides();
    emit edited();
}

void PenCanvas::draw_guides()
{
    PhotoCanvas::draw_guides();
    const double s = scale();
    for (std::size_t k = 0; k < rings.size(); ++k) {
        const PenRing& ring = rings[k];
        const QPen pen = ring_pen(ring.depth);
        if (ring.points.size() >= 2) {
            if (ring.closed) {
                QPolygonF polygon;
                for (const cv::Point2d& p : ring.points)
                    polygon << qpoint(p);
                overlays.push_back(scene()->addPolygon(polygon, pen, QColor(0, 125, 255, 15)));
            } else {
                for (std::size_t i = 0; i + 1 < ring.points.size(); ++i)
                    overlays.push_back(
                        scene()->addLine(QLineF(qpoint(ring.points[i]), qpoint(ring.points[i + 1])), pen));
            }
        }
        for (std::size_t i = 0; i < ring.points.size(); ++i) {
            // An empty `selected` compares unequal to every node, so no separate check is needed.
            const bool chosen = selected == PenNode{int(k), int(i)};
            // Dividing by the scale keeps nodes the same size on screen: radius 5 at scale 0.5
            // becomes 10 image pixels.
            const double r = (chosen ? SELECTED_RADIUS_PX : NODE_RADIUS_PX) / s;
            const cv::Point2d& p = ring.points[i];
            overlays.push_back(scene()->addEllipse(QRectF(p.x - r, p.y - r, 2 * r, 2 * r), pen,
                                                   chosen ? QColor("#087cff") : QColor("white")));
        }
    }
}

void PenCanvas::mousePressEvent(QMouseEvent* event)
{
    if (mode != "pen") {
        PhotoCanvas::mousePressEvent(event);
        return;
    }
    setFocus();
    const QPointF p = point(event);
    const std::optional<PenNode> node = hit(p);
    if (event->button() == Qt::RightButton) {
        if (node) {
            selected = node;
            delete_node();
        }
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    if (has_open_ring()) {
        const int k = int(rings.size()) - 1;
        std::vector<cv::Point2d>& points = rings.back().points;
        // With fewer than 3 points the ring cannot close, so a press on its first node falls
        // through and adds a point.
        if (node == PenNode{k, 0} && points.size() >= 3) {
            close_path();
            return;
        }
        // While a ring is open a click only extends it, at the pointer, whatever node lies under it.
        points.emplace_back(p.x(), p.y());
        selected = PenNode{k, int(points.size()) - 1};
    } else if (node) {
        selected = node;
        drag_node = node;
        drag_changed = false;
    } else if (!rings.empty()) {
        if (const std::optional<PenEdge> e = edge(p)) {
            std::vector<cv::Point2d>& points = rings[std::size_t(e->ring)].points;
            points.insert(points.begin() + e->index, cv::Point2d(e->foot.x(), e->foot.y()));
            // The inserted point is dragged at once, so one press can both split an edge and pull
            // the new node into place.
            selected = drag_node = PenNode{e->ring, e->index};
        }
    } else {
        rings.push_back(PenRing{{cv::Point2d(p.x(), p.y())}, false, 0});
        selected = PenNode{0, 0};
    }
    draw_guides();
    if (!node)
        emit edited();
}

void PenCanvas::move_drag(const QMouseEvent* event)
{
    if (!drag_node)
        return;
    // A host may replace the rings in mid-drag; the stale index is dropped before it is used to
    // write.
    if (!valid(drag_node)) {
        drag_node.reset();
        return;
    }
    const QPointF p = point(event);
    rings[std::size_t(drag_node->first)].points[std::size_t(drag_node->second)] = cv::Point2d(p.x(), p.y());
    drag_changed = true;
    draw_guides();
    emit preview_changed();
}

void PenCanvas::mouseMoveEvent(QMouseEvent* event)
{
    if (mode != "pen") {
        PhotoCanvas::mouseMoveEvent(event);
        return;
    }
    move_drag(event);
}

void PenCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (mode != "pen") {
        PhotoCanvas::mouseReleaseEvent(event);
        return;
    }
    const bool dragging = drag_node.has_value();
    // The release position is applied first, so its `preview_changed` comes before `edited`.
    move_drag(event);
    // A drag whose node went away meanwhile has nothing left to report.
    const bool finished = dragging && drag_node.has_value();
    // Reset before the signal, so a host that reacts to `edited` finds the navigation unlocked.
    drag_node.reset();
    if (finished && drag_changed)
        emit edited();
}

void PenCanvas::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (mode != "pen") {
        PhotoCanvas::mouseDoubleClickEvent(event);
        return;
    }
    // Qt delivers this event in place of the second press, so the first click has already placed
    // its point and none is added here.
    close_path();
}

void PenCanvas::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        close_path();
        // Accepted even when nothing could be closed, so Enter does not travel on to a surrounding
        // dialog and press its default button.
        event->accept();
        return;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        if (!valid(selected))
            selected.reset();
        // Without a selection the newest point of the last ring goes, so repeated Backspace takes
        // an open path back point by point.
        if (!selected && !rings.empty() && !rings.back().points.empty())
            selected = PenNode{int(rings.size()) - 1, int(rings.back().points.size()) - 1};
        delete_node();
        event->accept();
        return;
    case Qt::Key_Escape:
        if (has_open_ring()) {
            rings.pop_back();
            selected.reset();
            drag_node.reset();
            draw_guides();
            emit edited();
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    PhotoCanvas::keyPressEvent(event);
}

}  // namespace korvex::raster
