/*
 * Computes frame points, snapping, drag results, tick steps and texts as free functions that keep
 * no state between calls. The turn by an angle lives in one helper: to_scene applies it to go from
 * a view's own axes to the scene, and drag_stretch applies it with the negative angle to go back.
 * Both drag functions work from the view as it was at the press, so rounding does not build up
 * over a long drag. Zoom is raised to ZOOM_FLOOR before it divides anything.
 */
#include "app/scale/manual_canvas_geometry.h"

#include "platform/errors.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvex::scale {

namespace {

constexpr double DEG = 180.0 / std::numbers::pi;

// The turn of a scene offset by `angle` degrees, clockwise on screen.
QPointF turned(QPointF p, double angle)
{
    const double a = angle / DEG;
    const double c = std::cos(a), s = std::sin(a);
    // Scene y points down, so a positive angle is clockwise: at 90 degrees (1, 0) becomes (0, 1),
    // which lies below the centre.
    return {c * p.x() - s * p.y(), s * p.x() + c * p.y()};
}

// The largest power of ten at most `target` / zoom, doubled until it spans `lower` screen pixels.
double doubling_step(double zoom, double target, double lower)
{
    const double z = std::max(ZOOM_FLOOR, zoom);
    // With target 45 and lower 20, zoom 1 starts at 10 and doubles once to 20, while zoom 3 keeps
    // 10 because that already spans 30 pixels.
    double step = std::pow(10.0, std::floor(std::log10(target / z)));
    while (step * z < lower)
        step *= 2.0;
    return step;
}

// The value of the guide of `axis` nearest to `coord`, the earlier of equal ones.
std::optional<double> nearest(const std::vector<ManualGuide>& guides, char axis, double coord)
{
    std::optional<double> best;
    for (const ManualGuide& guide : guides)
        if (guide.axis == axis && (!best || std::abs(guide.value - coord) < std::abs(*best - coord)))
            best = guide.value;
    return best;
}

// The smallest guide-minus-edge difference over the guides of `axis` and the three edges, the first of equal ones.
std::optional<double> nearest_offset(const std::vector<ManualGuide>& guides, char axis,
                                     const std::array<double, 3>& edges)
{
    std::optional<double> best;
    for (const ManualGuide& guide : guides) {
        if (guide.axis != axis)
            continue;
        for (double edge : edges) {
            // The sign is kept: adding the offset to the box brings that edge onto the guide.
            const double offset = guide.value - edge;
            if (!best || std::abs(offset) < std::abs(*best))
                best = offset;
        }
    }
    return best;
}

}  // namespace

QPointF to_scene(const model::ManualViewState& state, QPointF local)
{
    // The turn comes before the shift because (x, y) is the view's centre and the local origin.
    return turned(local, state.angle) + QPointF(state.x, state.y);
}

FramePoints frame_points(const model::ManualViewState& state, QSizeF base_size, double zoom)
{
    const double hw = base_size.width() * state.sx / 2.0, hh = base_size.height() * state.sy / 2.0;
    FramePoints frame;
    for (std::size_t i = 0; i < HANDLE_AXES.size(); ++i)
        frame.points[i] = to_scene(state, {HANDLE_AXES[i].first * hw, HANDLE_AXES[i].second * hh});
    // Dividing by zoom keeps the knob 32 pixels away on screen; at zoom 0.5 that is 64 scene
    // units.
    frame.rotation = to_scene(state, {0.0, -hh - 32.0 / std::max(ZOOM_FLOOR, zoom)});
    return frame;
}

double snap_tolerance(double zoom)
{
    return SNAP_PX / std::max(ZOOM_FLOOR, zoom);
}

QPointF snap_point(QPointF point, const std::vector<ManualGuide>& guides, double tolerance)
{
    QPointF out = point;
    if (const auto y = nearest(guides, 'h', point.y()); y && std::abs(*y - point.y()) <= tolerance)
        out.setY(*y);
    if (const auto x = nearest(guides, 'v', point.x()); x && std::abs(*x - point.x()) <= tolerance)
        out.setX(*x);
    return out;
}

QPointF snap_move_offset(const QRectF& box, const std::vector<ManualGuide>& guides, double tolerance)
{
    QPointF shift;
    // For a box from 100 to 300 and a guide at 203, the offsets are 103, 3 and -97, so the centre
    // wins and the shift is 3.
    if (const auto dx = nearest_offset(guides, 'v', {box.left(), box.center().x(), box.right()});
        dx && std::abs(*dx) <= tolerance)
        shift.setX(*dx);
    if (const auto dy = nearest_offset(guides, 'h', {box.top(), box.center().y(), box.bottom()});
        dy && std::abs(*dy) <= tolerance)
        shift.setY(*dy);
    return shift;
}

double drag_angle(const model::ManualViewState& old, QPointF start, QPointF pointer, bool shift)
{
    const double now = std::atan2(pointer.y() - old.y, pointer.x() - old.x);
    const double then = std::atan2(start.y() - old.y, start.x() - old.x);
    // The difference is a full turn off when the pointer crosses the atan2 seam, -340 for a turn
    // of 20, hence the folding. Rounding follows it, so 175 with Shift becomes 180.
    double angle = model::normalized_angle(old.angle + (now - then) * DEG);
    if (shift)
        angle = 15.0 * std::nearbyint(angle / 15.0) + 0.0;  // ties to even; + 0.0 turns -0 into 0
    return angle;
}

Stretch drag_stretch(const model::ManualViewState& old, QSizeF base_size, int handle, QPointF pointer,
                     StretchKeys keys)
{
    if (handle < 0 || handle >= int(HANDLE_AXES.size()))
        throw ProgrammingError("drag_stretch: handle " + std::to_string(handle));
    const auto [hx, hy] = HANDLE_AXES[std::size_t(handle)];
    const double bw = base_size.width(), bh = base_size.height();
    const double w0 = bw * old.sx, h0 = bh * old.sy;
    // Turning back by the old angle puts the pointer in the frame's own axes, where width and
    // height separate.
    const QPointF local = turned(pointer - QPointF(old.x, old.y), -old.angle);
    // Measures from the fixed opposite side to the pointer. With w0 = 200, the right handle at
    // local x 150 gives 250, and so does the left handle at -150. A pointer beyond the fixed side
    // gives a negative size, which the clamp raises to the minimum, so a view never flips.
    double w = hx != 0 ? (local.x() + hx * w0 / 2.0) * hx : w0;
    double h = hy != 0 ? (local.y() + hy * h0 / 2.0) * hy : h0;
    w = std::clamp(w, MIN_STRETCH * bw, MAX_STRETCH * bw);
    h = std::clamp(h, MIN_STRETCH * bh, MAX_STRETCH * bh);
    const bool corner = hx != 0 && hy != 0;
    // Lock and Shift outrank Alt; Alt frees only a corner.
    if (keys.lock_ratio || keys.shift || (corner && !keys.alt)) {
        // The axis with the larger relative change leads: factors 1.2 and 0.7 give 0.7. An edge
        // handle follows its own axis.
        double f = hx != 0 && (hy == 0 || std::abs(w / w0 - 1.0) >= std::abs(h / h0 - 1.0)) ? w / w0 : h / h0;
        // One factor must keep both scales in range: with sx = 1 and sy = 2 it may run from 0.05
        // to 2.5.
        const double low = std::max(MIN_STRETCH / old.sx, MIN_STRETCH / old.sy);
        const double high = std::min(MAX_STRETCH / old.sx, MAX_STRETCH / old.sy);
        f = std::max(low, std::min(f, high));  // were the bounds to cross, the lower wins
        w = w0 * f;
        h = h0 * f;
    }
    // The centre moves by half the growth towards the handle, which holds the opposite side still.
    const QPointF centre = turned({hx * (w - w0) / 2.0, hy * (h - h0) / 2.0}, old.angle);
    return {w / bw, h / bh, old.x + centre.x(), old.y + centre.y()};
}

double grid_step(double zoom)
{
    return doubling_step(zoom, 45.0, 20.0);
}

double ruler_step(double zoom)
{
    return doubling_step(zoom, 80.0, 55.0);
}

std::vector<RulerTick> ruler_ticks(double start, double zoom, double length)
{
    const double z = std::max(ZOOM_FLOOR, zoom);
    const double step = ruler_step(z);
    std::vector<RulerTick> ticks;
    // Starts at or before the ruler's edge: start -50 with step 80 begins at -80, 30 pixels off
    // the ruler at zoom 1.
    for (double value = std::floor(start / step) * step; (value - start) * z < length; value += step)
        ticks.push_back({value + 0.0, (value - start) * z});
    return ticks;
}

QString ruler_label(double value)
{
    return QString::asprintf("%g", value + 0.0);
}

std::vector<std::pair<double, double>> spacing_pairs(const std::vector<ManualGuide>& guides, char axis)
{
    std::vector<double> values;
    for (const ManualGuide& guide : guides)
        if (guide.axis == axis)
            values.push_back(guide.value);
    std::sort(values.begin(), values.end());
    // unique drops only adjacent equals, so the sort has to come first.
    values.erase(std::unique(values.begin(), values.end()), values.end());
    std::vector<std::pair<double, double>> pairs;
    for (std::size_t i = 1; i < values.size() && pairs.size() < 8; ++i)
        pairs.emplace_back(values[i - 1], values[i]);
    return pairs;
}

QString view_label(const std::string& name, bool reference, bool locked)
{
    QString text = QString::fromStdString(name);
    if (reference)
        text += " · 基准";
    if (locked)
        text += " · 已锁定";
    return text;
}

QString rotate_hint(double angle)
{
    return "旋转 " + QString::number(angle, 'f', 1) + "° · 松开鼠标确认 · Shift 每 15° 吸附 · Esc 取消";
}

QString stretch_hint(double sx, double sy)
{
    return "宽度 " + QString::number(sx * 100.0, 'f', 2) + "% · 高度 " + QString::number(sy * 100.0, 'f', 2) +
           "% · 松开鼠标确认 · Esc 取消";
}

}  // namespace korvex::scale
