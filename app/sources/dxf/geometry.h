// app/sources/dxf/geometry.h
// Paths in drawing coordinates with exact arcs, affine maps and precise bounding boxes; spline flattening.
#pragma once

#include "app/sources/dxf/document.h"

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace korvex::sources::dxf {

inline Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
inline Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline Vec2 operator*(Vec2 a, double s) { return {a.x * s, a.y * s}; }
inline double length(Vec2 a) { return std::hypot(a.x, a.y); }

// x' = a x + c y + e, y' = b x + d y + f
struct Affine {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    Vec2 map(Vec2 p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
    Vec2 map_vector(Vec2 v) const { return {a * v.x + c * v.y, b * v.x + d * v.y}; }
    // This map after `first`: then(first).map(p) == map(first.map(p)).
    Affine after(const Affine& first) const;
    double determinant() const { return a * d - b * c; }
    double scale() const;  // the larger stretch of the map
    static Affine translate(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static Affine rotate(double radians);
    static Affine scaling(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
};

// A segment ends at `end`. Arc: centre + u cos t + v sin t for t from t0 to t1 (ellipses and circles alike,
// so an affine map stays exact). Cubic: control points c1, c2.
struct Segment {
    enum class Kind { Line, Arc, Cubic };
    Kind kind = Kind::Line;
    Vec2 end;
    Vec2 centre, u, v;
    double t0 = 0, t1 = 0;
    Vec2 c1, c2;
};

struct Path {
    Vec2 start;
    std::vector<Segment> segments;
    bool closed = false;

    Vec2 last() const { return segments.empty() ? start : segments.back().end; }
    void line_to(Vec2 p)
    {
        Segment line;
        line.end = p;
        segments.push_back(line);
    }
    void arc(Vec2 centre, Vec2 u, Vec2 v, double t0, double t1);  // starts with a line to the arc's start when apart
    void cubic_to(Vec2 c1, Vec2 c2, Vec2 p);
    // A bulge segment of polylines: tan(included angle / 4), positive counter-clockwise.
    void bulge_to(Vec2 p, double bulge);
};

// Straight pieces through the points (at least one).
Path polygon(const std::vector<Vec2>& points, bool closed = true);
Path segment(Vec2 a, Vec2 b);

// The angles from t0 turning counter-clockwise (or clockwise) to t1 as (start in [0, 2 pi), end), the sweep
// non-zero and at most a full turn; equal angles are a full turn: (350, 10) degrees -> (350, 370).
std::pair<double, double> angle_range(double t0, double t1, bool ccw = true);

// Full ellipse or arc as one path. `u` major axis, `v` minor axis, angles in radians.
Path arc_path(Vec2 centre, Vec2 u, Vec2 v, double t0, double t1);

Path transformed(const Path& path, const Affine& map);

struct Box {
    double xmin = std::numeric_limits<double>::infinity();
    double ymin = std::numeric_limits<double>::infinity();
    double xmax = -std::numeric_limits<double>::infinity();
    double ymax = -std::numeric_limits<double>::infinity();

    bool empty() const { return !(xmin <= xmax && ymin <= ymax); }
    double width() const { return xmax - xmin; }
    double height() const { return ymax - ymin; }
    void add(Vec2 p);
    void add(const Box& box);
};

// The part of the line p + t d with t >= t_min that lies in the box, as its parameters (t0, t1); nothing when the
// line misses the box or d is zero. Endless construction lines are drawn as this part.
std::optional<std::pair<double, double>> clip_line(Vec2 p, Vec2 d, const Box& box,
                                                   double t_min = -std::numeric_limits<double>::infinity());

// Exact bounds: arc extremes and cubic extremes are solved, not sampled.
Box path_box(const Path& path);

// Points along the path, arcs and cubics flattened so that no point of the curve is farther than `tolerance`.
std::vector<Vec2> flatten(const Path& path, double tolerance);

// A NURBS curve: degree, knots, control points and weights (empty for all 1), in at most `max_points` points.
// Returns nothing when the data do not make a curve (too few knots, decreasing knots, non-positive weights).
std::optional<std::vector<Vec2>> flatten_spline(int degree, const std::vector<double>& knots,
                                                const std::vector<Vec2>& controls, const std::vector<double>& weights,
                                                double tolerance, std::size_t max_points = 200'000);

// The map of a 2-D entity's object coordinate system with extrusion (nx, ny, nz) onto the drawing plane.
Affine ocs_map(double nx, double ny, double nz);
// The same from the entity's extrusion (groups 210, 220, 230).
Affine ocs_of(const Entity& e);

}  // namespace korvex::sources::dxf
