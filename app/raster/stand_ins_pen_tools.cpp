/*
 * Turns mouse and key input into editable polygon rings and converts between such rings and 8-bit
 * masks. The event handlers change the shared `rings`, `selected` and `drag_node`, redraw the
 * guides and emit edited() once a change is finished; a node drag emits preview_changed() along
 * the way. Only the last ring can be extended, closed or dropped as the open one. On the mask
 * side, contours_from_mask produces rings whose depths polygon_mask reads back, and cut_mask
 * multiplies a selection into a base mask.
 */
#include "app/raster/stand_ins_pen_tools.h"

#include "app/model/resample.h"
#include "app/model/text.h"
#include "app/shell/tool_cursors.h"
#include "platform/errors.h"

#include <QGraphicsEllipseItem>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainterPath>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace korvex::raster {
namespace {

constexpr double REACH_PX = 9;  // screen pixels within which a node or edge is hit

// Projects p onto the segment, clamped to its ends; a zero-length segment gives t = 0, so the
// distance to a. For p (5, 3), a (0, 0), b (10, 0): t = 50 / 100 = 0.5, q = (0, -3), distance 3.
double segment_distance(QPointF p, QPointF a, QPointF b)
{
    const QPointF d = b - a;
    const double length = QPointF::dotProduct(d, d);
    const double t = length > 0 ? std::clamp(QPointF::dotProduct(p - a, d) / length, 0.0, 1.0) : 0.0;
    const QPointF q = a + t * d - p;
    return std::hypot(q.x(), q.y());
}

QPointF qt(const cv::Point2d& p) { return {p.x, p.y}; }

}  // namespace

PenCanvas::PenCanvas(const cv::Mat& image_in, QWidget* parent) : PhotoCanvas(image_in, parent)
{
    setFocusPolicy(Qt::StrongFocus);
    set_mode("pen");
    // Must follow set_mode, which installs its own cursor.
    viewport()->setCursor(shell::tool_cursor("pen-tool", devicePixelRatioF()));
}

std::optional<PenNode> PenCanvas::node_at(QPointF scene, double reach_px) const
{
    // The reach is a screen distance, so it shrinks in scene units as the view zooms in: 9 px at
    // scale 3 is 3 units. Later rings win over earlier ones, and within a ring the lowest index
    // wins, which favours the closing node.
    const double reach = reach_px / view_scale();
    for (int r = int(rings.size()) - 1; r >= 0; --r)
        for (int i = 0; i < int(rings[std::size_t(r)].points.size()); ++i) {
            const QPointF d = qt(rings[std::size_t(r)].points[std::size_t(i)]) - scene;
            if (std::hypot(d.x(), d.y()) <= reach)
                return PenNode{r, i};
        }
    return std::nullopt;
}

void PenCanvas::remove_node(PenNode node)
{
    // The node must exist. A ring that loses its last point goes too, which shifts the indices of
    // later rings, so the selection is dropped rather than adjusted.
    auto& points = rings[std::size_t(node.first)].points;
    points.erase(points.begin() + node.second);
    if (points.empty())
        rings.erase(rings.begin() + node.first);
    selected.reset();
}

void PenCanvas::mousePressEvent(QMouseEvent* event)
{
    if (mode != "pen" || event->button() == Qt::MiddleButton) {
        PhotoCanvas::mousePressEvent(event);
        return;
    }
    const QPointF p = point(event);
    const std::optional<PenNode> hit = node_at(p, REACH_PX);
    if (event->button() == Qt::RightButton) {
        if (hit) {
            remove_node(*hit);
            draw_guides();
            emit edited();
        }
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // With fewer than three points a click on the first node does not close the ring but falls
    // through to selecting and dragging it.
    const bool open_last = !rings.empty() && !rings.back().closed;
    if (open_last && hit && hit->first == int(rings.size()) - 1 && hit->second == 0 &&
        rings.back().points.size() >= 3) {
        rings.back().closed = true;
        selected.reset();
        draw_guides();
        emit edited();
        return;
    }
    if (hit) {
        selected = hit;
        drag_node = hit;
        // Stays false until the pointer moves, so a plain click selects a node without reporting
        // an edit.
        drag_changed = false;
        draw_guides();
        return;
    }
    // Comes before the edge test: while a ring is open, a click on an edge adds the next node
    // instead of splitting that edge.
    if (open_last) {
        rings.back().points.emplace_back(p.x(), p.y());
        selected = PenNode{int(rings.size()) - 1, int(rings.back().points.size()) - 1};
        draw_guides();
        emit edited();
        return;
    }
    const double reach = REACH_PX / view_scale();
    for (int r = 0; r < int(rings.size()); ++r) {
        auto& points = rings[std::size_t(r)].points;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const cv::Point2d& a = points[i];
            // The modulo adds the edge from the last point back to the first. With 4 points, i = 3
            // pairs points 3 and 0 and the new node goes in at index 4, the end.
            const cv::Point2d& b = points[(i + 1) % points.size()];
            if (segment_distance(p, qt(a), qt(b)) <= reach) {
                points.insert(points.begin() + std::ptrdiff_t(i) + 1, cv::Point2d(p.x(), p.y()));
                selected = PenNode{r, int(i) + 1};
                draw_guides();
                emit edited();
                return;
            }
        }
    }
    rings.push_back({{cv::Point2d(p.x(), p.y())}, false, 0});
    selected = PenNode{int(rings.size()) - 1, 0};
    draw_guides();
    emit edited();
}

void PenCanvas::mouseMoveEvent(QMouseEvent* event)
{
    if (!drag_node) {
        PhotoCanvas::mouseMoveEvent(event);
        return;
    }
    const QPointF p = point(event);
    rings[std::size_t(drag_node->first)].points[std::size_t(drag_node->second)] = {p.x(), p.y()};
    drag_changed = true;
    draw_guides();
    emit preview_changed();
}

void PenCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (!drag_node) {
        PhotoCanvas::mouseReleaseEvent(event);
        return;
    }
    // The drag state is cleared before the signal, so a slot of edited() already sees the drag as
    // over.
    const bool moved = drag_changed;
    drag_node.reset();
    drag_changed = false;
    if (moved)
        emit edited();
}

void PenCanvas::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !rings.empty() && !rings.back().closed) {
        rings.back().closed = true;
        draw_guides();
        emit edited();
        return;
    }
    if ((key == Qt::Key_Delete || key == Qt::Key_Backspace) && !rings.empty()) {
        // Owners replace the rings freely; a selection they left behind may point past them.
        const bool valid = selected && selected->first < int(rings.size()) &&
                           selected->second < int(rings[std::size_t(selected->first)].points.size());
        // Falls back to the newest point of the last ring. As remove_node clears the selection,
        // repeated Delete presses peel a path off from its end.
        if (!valid)
            selected = PenNode{int(rings.size()) - 1, int(rings.back().points.size()) - 1};
        remove_node(*selected);
        draw_guides();
        emit edited();
        return;
    }
    if (key == Qt::Key_Escape && !rings.empty() && !rings.back().closed) {
        rings.pop_back();
        selected.reset();
        draw_guides();
        emit edited();
        return;
    }
    PhotoCanvas::keyPressEvent(event);
}

void PenCanvas::draw_guides()
{
    // The base call comes first because it deletes the previous overlay items and empties the list
    // that this loop appends to.
    PhotoCanvas::draw_guides();
    const double s = view_scale();
    QPen line(QColor("#087CFF"), 2);
    line.setCosmetic(true);
    for (int r = 0; r < int(rings.size()); ++r) {
        const PenRing& ring = rings[std::size_t(r)];
        if (ring.points.empty())
            continue;
        QPainterPath path(qt(ring.points.front()));
        for (std::size_t i = 1; i < ring.points.size(); ++i)
            path.lineTo(qt(ring.points[i]));
        if (ring.closed)
            path.closeSubpath();
        overlays.push_back(scene()->addPath(path, line));
        for (int i = 0; i < int(ring.points.size()); ++i) {
            // Dividing by the scale keeps the dots 9 px wide on screen; they therefore have to be
            // redrawn when the zoom changes.
            const double radius = 4.5 / s;
            const bool marked = selected && *selected == PenNode{r, i};
            const QPointF c = qt(ring.points[std::size_t(i)]);
            overlays.push_back(scene()->addEllipse(QRectF(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius),
                                                   line, marked ? QColor("#087CFF") : QColor(Qt::white)));
        }
    }
}

cv::Mat polygon_mask(cv::Size size, const std::vector<PenRing>& rings)
{
    // The product is taken in double so that large sizes cannot overflow int. 4000 x 3000 is
    // exactly at the limit and still drawn at 8000 x 6000.
    const bool soft = double(size.width) * size.height <= 12'000'000;
    const int k = soft ? 2 : 1;
    cv::Mat drawn = cv::Mat::zeros(size * k, CV_8UC1);
    std::vector<const PenRing*> order;
    for (const PenRing& ring : rings)
        if (ring.closed && ring.points.size() >= 3)
            order.push_back(&ring);
    // Outer rings must be painted before what lies inside them: a depth 1 hole erases part of its
    // depth 0 region, and a depth 2 island is then painted back into the hole.
    std::stable_sort(order.begin(), order.end(), [](const PenRing* a, const PenRing* b) { return a->depth < b->depth; });
    for (const PenRing* ring : order) {
        std::vector<cv::Point> points;
        // Doubling before rounding keeps half-pixel positions: 10.3 becomes 21 on the doubled
        // mask, but 10 at single size.
        for (const cv::Point2d& p : ring->points)
            points.emplace_back(int(model::round_half_even(p.x * k)), int(model::round_half_even(p.y * k)));
        // One call per ring, since fillPoly combines the contours of one call by the even-odd rule
        // and would override the depth order.
        cv::fillPoly(drawn, std::vector<std::vector<cv::Point>>{points}, cv::Scalar(ring->depth % 2 == 0 ? 255 : 0));
    }
    return soft ? model::resample(drawn, size, model::Filter::lanczos) : drawn;
}

cv::Mat cut_mask(const cv::Mat& base, const cv::Mat& selection, bool keep)
{
    if (base.type() != CV_8UC1 || selection.type() != CV_8UC1 || base.size() != selection.size())
        throw ProgrammingError("cut_mask: expected two CV_8UC1 masks of one size");
    const cv::Mat s = keep ? selection : cv::Mat(255 - selection);
    cv::Mat out(base.size(), CV_8UC1);
    for (int y = 0; y < base.rows; ++y) {
        const uchar* b = base.ptr(y);
        const uchar* v = s.ptr(y);
        uchar* o = out.ptr(y);
        // Adding 127 rounds to nearest: 200 * 130 = 26000 gives 102, where plain division would
        // give 101. The result never exceeds the base value.
        for (int x = 0; x < base.cols; ++x)
            o[x] = uchar((unsigned(b[x]) * v[x] + 127) / 255);
    }
    return out;
}

std::vector<PenRing> contours_from_mask(const cv::Mat& mask, double tolerance_px)
{
    const cv::Mat binary = mask > 127;
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    // RETR_TREE supplies the full nesting that the depth count below relies on.
    cv::findContours(binary, contours, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
    std::vector<PenRing> rings;
    for (std::size_t i = 0; i < contours.size(); ++i) {
        if (contours[i].size() < 3)
            continue;
        std::vector<cv::Point> simple;
        cv::approxPolyDP(contours[i], simple, std::max(0.1, tolerance_px), true);
        if (simple.size() < 3)
            continue;
        int depth = 0;
        // Entry 3 is the parent's index, negative at the top level. A region, its hole and an
        // island in the hole get 0, 1 and 2; skipped contours still count, so parity stays right.
        for (int parent = hierarchy[i][3]; parent >= 0; parent = hierarchy[std::size_t(parent)][3])
            ++depth;
        PenRing ring{{}, true, depth};
        for (const cv::Point& p : simple)
            ring.points.emplace_back(p.x, p.y);
        rings.push_back(std::move(ring));
    }
    return rings;
}

}  // namespace korvex::raster
