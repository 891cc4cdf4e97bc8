/*
 * Builds paths of lines, elliptical arcs and cubics, and turns them into boxes, point lists or
 * transformed copies. An arc is held as a centre and two vectors, so an affine map needs to move
 * only those, and path_box can solve its extremes. Segments store just their end, so each walk
 * over a path carries the previous end along as the next start. Curves become straight pieces only
 * in flatten and flatten_spline, where the tolerance decides how many. Data that make no spline,
 * or a line that misses its box, come back as an empty optional.
 */
#include "app/sources/dxf/geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvex::sources::dxf {
namespace {

constexpr double PI = std::numbers::pi;
constexpr int MAX_CURVE_STEPS = 4096;    // per arc or cubic segment


Vec2 arc_point(const Segment& s, double t)
{
    return s.centre + s.u * std::cos(t) + s.v * std::sin(t);
}

Vec2 cubic_point(Vec2 p0, Vec2 c1, Vec2 c2, Vec2 p3, double t)
{
    const double m = 1 - t;
    return p0 * (m * m * m) + c1 * (3 * m * m * t) + c2 * (3 * m * t * t) + p3 * (t * t * t);
}

// Steps for which the chords stay within the tolerance. A chord over the angle s leaves a gap of
// r(1 - cos(s/2)), solved here for s. With radius 1 and tolerance 0.01, s is about 0.283, so a
// full circle takes 23 steps. An ellipse is stepped by its longer vector.
int arc_steps(const Segment& s, double tolerance)
{
    const double radius = std::max(length(s.u), length(s.v));
    const double sweep = std::abs(s.t1 - s.t0);
    if (radius <= 0 || sweep <= 0)
        return 1;
    // The arc cosine needs a tolerance below the radius; coarser ones get quarter turns. For a
    // huge radius the step can round to 0, hence the floor in the division below.
    const double step = tolerance >= radius ? PI / 2 : 2 * std::acos(1 - tolerance / radius);
    const double steps = std::ceil(sweep / std::max(step, 1e-9));
    return steps >= 1 ? int(std::min(steps, double(MAX_CURVE_STEPS))) : 1;  // NaN draws one step
}

int cubic_steps(Vec2 p0, Vec2 c1, Vec2 c2, Vec2 p3, double tolerance)
{
    // The larger second difference of the control points bounds the curve's second derivative by 6
    // times its length. A chord over 1/n of the curve is off by at most an eighth of that over n
    // squared, which gives the 0.75. A bend of 4 at tolerance 0.01 gives 17.3, so 18 steps.
    const double bend = std::max(length(p0 - c1 * 2 + c2), length(c1 - c2 * 2 + p3));
    const double n = std::sqrt(0.75 * bend / std::max(tolerance, 1e-12));
    return n >= 1 ? int(std::min(std::ceil(n), double(MAX_CURVE_STEPS))) : 1;  // NaN draws one step
}

// Roots in (0, 1) of a t^2 + b t + c.
void quadratic_roots(double a, double b, double c, std::vector<double>& out)
{
    // Without a quadratic term the equation is linear; when b vanishes too, the derivative is
    // constant and there is no extreme to add.
    if (std::abs(a) < 1e-14) {
        if (std::abs(b) > 1e-14)
            out.push_back(-c / b);
        return;
    }
    const double disc = b * b - 4 * a * c;
    if (disc < 0)
        return;
    const double root = std::sqrt(disc);
    // Roots outside (0, 1) are appended too; path_box filters them before use.
    out.push_back((-b + root) / (2 * a));
    out.push_back((-b - root) / (2 * a));
}

// Rational B-spline point by de Boor's algorithm in homogeneous coordinates.
Vec2 spline_point(int p, const std::vector<double>& k, const std::vector<Vec2>& ctrl, const std::vector<double>& w,
                  double t, std::size_t span, std::vector<double>& hx, std::vector<double>& hy,
                  std::vector<double>& hw)
{
    // Only the p + 1 control points ending at index `span` shape the curve there. The three work
    // vectors must hold p + 1 entries and are overwritten on each call.
    for (int j = 0; j <= p; ++j) {
        const std::size_t i = span - std::size_t(p) + std::size_t(j);
        const double weight = w.empty() ? 1.0 : w[i];
        hx[j] = ctrl[i].x * weight;
        hy[j] = ctrl[i].y * weight;
        hw[j] = weight;
    }
    // The inner loop runs downwards because entry j needs entry j - 1 of the previous round;
    // upwards it would already be replaced.
    for (int r = 1; r <= p; ++r)
        for (int j = p; j >= r; --j) {
            const std::size_t i = span - std::size_t(p) + std::size_t(j);
            const double denom = k[i + std::size_t(p) - std::size_t(r) + 1] - k[i];
            const double alpha = denom == 0 ? 0 : (t - k[i]) / denom;
            hx[j] = (1 - alpha) * hx[j - 1] + alpha * hx[j];
            hy[j] = (1 - alpha) * hy[j - 1] + alpha * hy[j];
            hw[j] = (1 - alpha) * hw[j - 1] + alpha * hw[j];
        }
    // Back from homogeneous coordinates. flatten_spline admits positive weights only, which keeps
    // this divisor from being zero.
    return {hx[p] / hw[p], hy[p] / hw[p]};
}

// Distance from the endless line through a and b, or from the point a when both coincide, as for a
// piece that returns to its start.
double distance_to_chord(Vec2 p, Vec2 a, Vec2 b)
{
    const Vec2 d = b - a;
    const double len = length(d);
    if (len < 1e-300)
        return length(p - a);
    return std::abs(d.x * (p.y - a.y) - d.y * (p.x - a.x)) / len;
}

}  // namespace

Affine Affine::after(const Affine& first) const
{
    // The matrix product with `first` on the right. Translating by (10, 0) after scaling by 2
    // takes (1, 1) to (12, 2); the other order would give (22, 2).
    return {a * first.a + c * first.b, b * first.a + d * first.b, a * first.c + c * first.d,
            b * first.c + d * first.d, a * first.e + c * first.f + e, b * first.e + d * first.f + f};
}

std::optional<std::pair<double, double>> clip_line(Vec2 p, Vec2 d, const Box& box, double t_min)
{
    if (box.empty() || !(length(d) > 0))
        return std::nullopt;
    double t0 = t_min, t1 = std::numeric_limits<double>::infinity();
    // Liang-Barsky: each side of the box cuts the parameter range from one end.
    const double starts[2] = {p.x, p.y}, steps[2] = {d.x, d.y};
    const double lows[2] = {box.xmin, box.ymin}, highs[2] = {box.xmax, box.ymax};
    for (int axis = 0; axis < 2; ++axis) {
        // A line parallel to this pair of sides has no crossing to divide for: it lies either
        // between them for its whole length or outside.
        if (steps[axis] == 0) {
            if (starts[axis] < lows[axis] || starts[axis] > highs[axis])
                return std::nullopt;
            continue;
        }
        double enter = (lows[axis] - starts[axis]) / steps[axis], leave = (highs[axis] - starts[axis]) / steps[axis];
        // A line running towards smaller coordinates meets the high side first.
        if (enter > leave)
            std::swap(enter, leave);
        t0 = std::max(t0, enter);
        t1 = std::min(t1, leave);
    }
    // The negated comparison also turns away NaN. From (0, 5) along (1, 0), a box of x 2..8 and y
    // 0..10 gives (2, 8), and with t_min 3 it gives (3, 8).
    if (!(t0 <= t1) || !std::isfinite(t0) || !std::isfinite(t1))
        return std::nullopt;
    return std::pair{t0, t1};
}

double Affine::scale() const
{
    // The longer of the images of the unit x and y vectors.
    return std::max(std::hypot(a, b), std::hypot(c, d));
}

Affine Affine::rotate(double radians)
{
    const double cs = std::cos(radians), sn = std::sin(radians);
    return {cs, sn, -sn, cs, 0, 0};
}

void Path::arc(Vec2 centre, Vec2 u, Vec2 v, double t0, double t1)
{
    Segment s{Segment::Kind::Arc, {}, centre, u, v, t0, t1};
    const Vec2 from = arc_point(s, t0);
    // The gap allowed grows with the coordinates, as their rounding does. Without it, arcs far
    // from the origin would gain tiny joining lines.
    if (length(from - last()) > 1e-9 * std::max(1.0, length(from)))
        line_to(from);
    s.end = arc_point(s, t1);
    segments.push_back(s);
}

void Path::cubic_to(Vec2 c1, Vec2 c2, Vec2 p)
{
    Segment s{Segment::Kind::Cubic, p};
    s.c1 = c1;
    s.c2 = c2;
    segments.push_back(s);
}

void Path::bulge_to(Vec2 p, double bulge)
{
    const Vec2 p0 = last();
    const Vec2 d = p - p0;
    const double chord = length(d);
    // A flat bulge would divide by a zero sagitta below, and a zero chord has no direction for the
    // normal.
    if (std::abs(bulge) < 1e-12 || chord < 1e-12) {
        line_to(p);
        return;
    }
    const double sagitta = bulge * chord / 2;
    // The sign follows the bulge and puts the centre on the proper side of the chord. From (0, 0)
    // to (2, 0) with bulge 1, the sagitta and radius are 1 and the centre is (1, 0); the sweep
    // from pi to 2 pi passes through (1, -1).
    const double radius = ((chord / 2) * (chord / 2) + sagitta * sagitta) / (2 * sagitta);  // signed
    const Vec2 normal = {-d.y / chord, d.x / chord};
    const Vec2 centre = (p0 + p) * 0.5 + normal * (radius - sagitta);
    const double r = std::abs(radius);
    const double t0 = std::atan2(p0.y - centre.y, p0.x - centre.x);
    // The end is the given point itself, not one computed from the angle, so the next segment
    // starts exactly at the vertex.
    Segment s{Segment::Kind::Arc, p, centre, {r, 0}, {0, r}, t0, t0 + 4 * std::atan(bulge)};
    segments.push_back(s);
}

Path polygon(const std::vector<Vec2>& points, bool closed)
{
    Path path;
    path.start = points.front();
    for (std::size_t i = 1; i < points.size(); ++i)
        path.line_to(points[i]);
    // Closing sets the flag only; no segment back to the start is added, and flatten does not
    // repeat the first point.
    path.closed = closed;
    return path;
}

Path segment(Vec2 a, Vec2 b)
{
    Path path;
    path.start = a;
    path.line_to(b);
    return path;
}

std::pair<double, double> angle_range(double t0, double t1, bool ccw)
{
    const double turn = 2 * PI;
    const auto normal = [&](double t) {
        const double r = std::fmod(t, turn);
        return r < 0 ? r + turn : r;
    };
    // Angles that are not finite give a full turn, so callers get a usable range.
    if (!std::isfinite(t0) || !std::isfinite(t1))
        return {0, ccw ? turn : -turn};
    const double start = normal(t0);
    double sweep = normal(t1) - start;
    // Compared with a margin, since equal angles may differ by rounding or fall on both sides of 0
    // after the reduction. Otherwise a full circle could shrink to nothing. Clockwise, (10, 350)
    // degrees becomes (10, -10).
    if (std::abs(sweep) < 1e-9 || std::abs(std::abs(sweep) - turn) < 1e-9)
        sweep = ccw ? turn : -turn;
    else if (ccw && sweep < 0)
        sweep += turn;
    else if (!ccw && sweep > 0)
        sweep -= turn;
    return {start, start + sweep};
}

Path arc_path(Vec2 centre, Vec2 u, Vec2 v, double t0, double t1)
{
    Path path;
    path.start = centre + u * std::cos(t0) + v * std::sin(t0);
    path.arc(centre, u, v, t0, t1);
    return path;
}

Path transformed(const Path& path, const Affine& map)
{
    Path out;
    out.start = map.map(path.start);
    out.closed = path.closed;
    out.segments.reserve(path.segments.size());
    for (const Segment& s : path.segments) {
        Segment t = s;
        t.end = map.map(s.end);
        if (s.kind == Segment::Kind::Arc) {
            // The centre moves as a point and u, v as vectors without the shift. The angles stay
            // as they are even under a mirror, because the turned direction is carried by u and v.
            t.centre = map.map(s.centre);
            t.u = map.map_vector(s.u);
            t.v = map.map_vector(s.v);
        } else if (s.kind == Segment::Kind::Cubic) {
            t.c1 = map.map(s.c1);
            t.c2 = map.map(s.c2);
        }
        out.segments.push_back(t);
    }
    return out;
}

void Box::add(Vec2 p)
{
    // The box starts inside out at infinity, so the first point sets all four sides. With the old
    // bound as first argument, a NaN coordinate leaves it unchanged.
    xmin = std::min(xmin, p.x);
    ymin = std::min(ymin, p.y);
    xmax = std::max(xmax, p.x);
    ymax = std::max(ymax, p.y);
}

void Box::add(const Box& box)
{
    // The infinite corners of an empty box would stretch this one over the whole plane.
    if (box.empty())
        return;
    add(Vec2{box.xmin, box.ymin});
    add(Vec2{box.xmax, box.ymax});
}

Box path_box(const Path& path)
{
    Box box;
    box.add(path.start);
    Vec2 from = path.start;
    std::vector<double> roots;
    for (const Segment& s : path.segments) {
        box.add(s.end);
        if (s.kind == Segment::Kind::Arc) {
            box.add(arc_point(s, s.t0));
            const double lo = std::min(s.t0, s.t1), hi = std::max(s.t0, s.t1);
            // Each coordinate, u cos t + v sin t plus the centre, peaks at atan2(v, u) and every
            // half turn from there. The first base is for x, the second for y.
            for (const double base : {std::atan2(s.v.x, s.u.x), std::atan2(s.v.y, s.u.y)}) {
                const double first = std::ceil((lo - base) / PI);
                // Extremes repeat after two half turns, so the cap of 8 loses nothing and bounds
                // the loop for absurd sweeps.
                for (double k = first; base + k * PI <= hi && k < first + 8; ++k)
                    box.add(arc_point(s, base + k * PI));
            }
        } else if (s.kind == Segment::Kind::Cubic) {
            roots.clear();
            // B'(t) / 3 = a t^2 + b t + c per axis.
            const auto axis = [&](double p0, double p1, double p2, double p3) {
                quadratic_roots(-p0 + 3 * p1 - 3 * p2 + p3, 2 * (p0 - 2 * p1 + p2), p1 - p0, roots);
            };
            axis(from.x, s.c1.x, s.c2.x, s.end.x);
            axis(from.y, s.c1.y, s.c2.y, s.end.y);
            for (const double t : roots)
                if (t > 0 && t < 1)
                    box.add(cubic_point(from, s.c1, s.c2, s.end, t));
        }
        from = s.end;
    }
    return box;
}

std::vector<Vec2> flatten(const Path& path, double tolerance)
{
    std::vector<Vec2> points{path.start};
    Vec2 from = path.start;
    for (const Segment& s : path.segments) {
        if (s.kind == Segment::Kind::Arc) {
            const int n = arc_steps(s, tolerance);
            for (int i = 1; i < n; ++i)
                points.push_back(arc_point(s, s.t0 + (s.t1 - s.t0) * i / n));
        } else if (s.kind == Segment::Kind::Cubic) {
            const int n = cubic_steps(from, s.c1, s.c2, s.end, tolerance);
            for (int i = 1; i < n; ++i)
                points.push_back(cubic_point(from, s.c1, s.c2, s.end, double(i) / n));
        }
        points.push_back(s.end);
        from = s.end;
    }
    return points;
}

std::optional<std::vector<Vec2>> flatten_spline(int degree, const std::vector<double>& knots,
                                                const std::vector<Vec2>& controls, const std::vector<double>& weights,
                                                double tolerance, std::size_t max_points)
{
    const std::size_t n = controls.size();
    // A curve needs exactly controls + degree + 1 knots: a cubic with 4 control points has 8.
    if (degree < 1 || degree > 11 || n < std::size_t(degree) + 1 || knots.size() != n + std::size_t(degree) + 1)
        return std::nullopt;
    if (!weights.empty() && (weights.size() != n || std::any_of(weights.begin(), weights.end(),
                                                                 [](double w) { return !(w > 0); })))
        return std::nullopt;
    for (std::size_t i = 1; i < knots.size(); ++i)
        if (knots[i] < knots[i - 1])
            return std::nullopt;
    const std::size_t p = std::size_t(degree);
    std::vector<double> hx(p + 1), hy(p + 1), hw(p + 1);
    std::vector<Vec2> points;
    const double tol = std::max(tolerance, 1e-9);
    // The curve is defined from knot p to knot n only. Repeated knots make empty spans, which are
    // skipped.
    for (std::size_t span = p; span < n; ++span) {
        const double ta = knots[span], tb = knots[span + 1];
        if (!(tb > ta))
            continue;
        const auto at = [&](double t) { return spline_point(degree, knots, controls, weights, t, span, hx, hy, hw); };
        if (points.empty())
            points.push_back(at(ta));
        // Subdivide each span until the middle of every piece lies within the tolerance of its chord.
        struct Piece { double t0, t1; Vec2 p0, p1; int depth; };
        std::vector<Piece> stack{{ta, tb, points.back(), at(tb), 0}};
        while (!stack.empty()) {
            const Piece piece = stack.back();
            stack.pop_back();
            const double tm = (piece.t0 + piece.t1) / 2;
            const Vec2 pm = at(tm);
            // A middle on the chord proves little, as an S-shaped piece crosses it there. So each
            // span is halved twice at least, and a quarter point is tested as well.
            const bool flat = piece.depth >= 2 && distance_to_chord(pm, piece.p0, piece.p1) <= tol &&
                              distance_to_chord(at((piece.t0 + tm) / 2), piece.p0, piece.p1) <= tol;
            // At depth 16 or at the point limit, the pieces left end in plain chords, so the
            // result still reaches the end of the curve.
            if (flat || piece.depth >= 16 || points.size() >= max_points) {
                points.push_back(piece.p1);
                continue;
            }
            // The later half goes in first so that the earlier one is taken next and the points
            // come out in curve order.
            stack.push_back({tm, piece.t1, pm, piece.p1, piece.depth + 1});
            stack.push_back({piece.t0, tm, piece.p0, pm, piece.depth + 1});
        }
    }
    if (points.size() < 2)
        return std::nullopt;
    return points;
}

Affine ocs_map(double nx, double ny, double nz)
{
    const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    // A missing direction, or one straight up, leaves the coordinates unchanged.
    if (!(len > 1e-12) || (std::abs(nx) < 1e-12 && std::abs(ny) < 1e-12 && nz > 0))
        return {};
    nx /= len, ny /= len, nz /= len;
    double ax, ay, az;
    // Near the world z axis, z x N would almost vanish and give an unsteady direction, so the y
    // axis takes its place.
    if (std::abs(nx) < 1.0 / 64 && std::abs(ny) < 1.0 / 64) {  // Wy x N
        ax = nz, ay = 0, az = -nx;
    } else {  // Wz x N
        ax = -ny, ay = nx, az = 0;
    }
    const double alen = std::sqrt(ax * ax + ay * ay + az * az);
    ax /= alen, ay /= alen, az /= alen;
    // Ay = N x Ax
    const double bx = ny * az - nz * ay, by = nz * ax - nx * az;
    // Only the x and y parts of the two axes are kept, which drops the height. For (0, 0, -1) they
    // are (-1, 0) and (0, 1): the drawing mirrored in x.
    return {ax, ay, bx, by, 0, 0};
}

Affine ocs_of(const Entity& e)
{
    return ocs_map(e.real(210, 0), e.real(220, 0), e.real(230, 1));
}

}  // namespace korvex::sources::dxf
