// Hatches of the front end: boundary loops, solid fills with islands, and pattern lines clipped to the boundary.
#include "app/sources/dxf/frontend.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvex::sources::dxf {
namespace {

constexpr double PI = std::numbers::pi;
constexpr double DEG = PI / 180;
// Beyond this many lines in one family, the whole hatch is filled solid.
constexpr std::size_t MAX_PATTERN_LINES = 20'000;
// Once this many pieces exist, dashed stretches add no more.
constexpr std::size_t MAX_PATTERN_DASHES = 2'000'000;
constexpr double MAX_PATTERN_WORK = 2e8;  // pattern lines x boundary edges

// Reads the hatch's tags in their fixed order; a tag that is not where it should be ends the reading.
class Cursor {
public:
    // Keeps a reference, so the tags must outlive the cursor.
    explicit Cursor(const std::vector<Tag>& tags) : m_tags(tags) {}
    bool at(int code) const { return m_at < m_tags.size() && m_tags[m_at].code == code; }
    // Stops on the tag without consuming it; when there is none, the cursor is left at the end.
    bool skip_to(int code)
    {
        while (m_at < m_tags.size() && m_tags[m_at].code != code)
            ++m_at;
        return m_at < m_tags.size();
    }
    double real(int code, double fallback = 0)
    {
        // A missing tag gives the fallback and leaves the cursor where it is, so an optional value
        // can be asked for without losing the place.
        if (!at(code))
            return fallback;
        return std::strtod(m_tags[m_at++].value.c_str(), nullptr);
    }
    // Counts and flags; values beyond any count a file can hold are cut, not converted out of range.
    long integer(int code, long fallback = 0) { return long(std::clamp(real(code, double(fallback)), -1e9, 1e9)); }
    // Braces evaluate from left to right, so x is taken before y: point(10) reads tag 10, then 20.
    Vec2 point(int code) { return {real(code), real(code + 10)}; }
    bool done() const { return m_at >= m_tags.size(); }

private:
    const std::vector<Tag>& m_tags;
    std::size_t m_at = 0;
};

// Joins the listed edges, in the order and direction they come, into one closed path. Nothing is
// returned for an unknown edge type, a spline without usable data, or no edges at all.
std::optional<Path> edge_loop(Cursor& c, long edges, double tolerance)
{
    Path loop;
    bool started = false;
    auto add = [&](Path piece) {
        if (!started) {
            loop = std::move(piece);
            started = true;
            return;
        }
        // The piece's start is not copied with its segments, so a gap must be bridged by a line or
        // the piece would begin at the wrong point.
        if (length(piece.start - loop.last()) > 1e-9)
            loop.line_to(piece.start);
        loop.segments.insert(loop.segments.end(), piece.segments.begin(), piece.segments.end());
    };
    for (long i = 0; i < edges; ++i) {
        // When the tags run out, the fallback -1 matches no type and ends the loop, however large
        // the stated edge count.
        const long type = c.integer(72, -1);
        if (type == 1) {
            const Vec2 a = c.point(10), b = c.point(11);
            add(segment(a, b));
        } else if (type == 2 || type == 3) {
            const Vec2 centre = c.point(10);
            Vec2 u, v;
            if (type == 2) {
                const double r = c.real(40);
                u = {r, 0};
                v = {0, r};
            } else {
                u = c.point(11);
                const double ratio = c.real(40, 1);
                v = Vec2{-u.y, u.x} * ratio;
            }
            const double start = c.real(50) * DEG, end = c.real(51) * DEG;
            // Stored angles 0 and 90 with a zero flag become 0 and -90, which angle_range gives
            // back as a quarter turn clockwise.
            const bool ccw = c.integer(73, 1) != 0;
            // Clockwise edges store their angles mirrored.
            const auto [t0, t1] = angle_range(ccw ? start : -start, ccw ? end : -end, ccw);
            add(arc_path(centre, u, v, t0, t1));
        } else if (type == 4) {
            const int degree = int(c.integer(94, 3));
            const bool rational = c.integer(73) != 0;
            // This and the other reads whose result is dropped only move the cursor past a tag;
            // left in place, it would make the following reads fall back.
            c.integer(74);
            const long knot_count = c.integer(95), control_count = c.integer(96);
            std::vector<double> knots, weights;
            std::vector<Vec2> controls;
            for (long k = 0; k < knot_count && c.at(40); ++k)
                knots.push_back(c.real(40));
            for (long k = 0; k < control_count && c.at(10); ++k) {
                controls.push_back(c.point(10));
                if (rational || c.at(42))
                    weights.push_back(c.real(42, 1));
            }
            std::vector<Vec2> fits;
            if (c.at(97)) {
                const long fit_count = c.integer(97);
                for (long k = 0; k < fit_count && c.at(11); ++k)
                    fits.push_back(c.point(11));
                if (c.at(12))
                    c.point(12);
                if (c.at(13))
                    c.point(13);
            }
            // Weights that do not pair up with the control points are dropped, and the spline is
            // drawn with all weights equal.
            if (weights.size() != controls.size())
                weights.clear();
            std::optional<std::vector<Vec2>> points = flatten_spline(degree, knots, controls, weights, tolerance);
            // When the knots and control points make no curve, straight pieces through the fit
            // points stand in for it.
            if (!points && fits.size() >= 2)
                points = fits;
            if (!points)
                return std::nullopt;
            add(polygon(*points, false));
        } else {
            return std::nullopt;
        }
    }
    if (!started)
        return std::nullopt;
    loop.closed = true;
    return loop;
}

// Parameters along a pattern line where it crosses the boundary polygons, sorted.
std::vector<double> crossings(const std::vector<std::vector<Vec2>>& polygons, Vec2 origin, Vec2 d, Vec2 n)
{
    std::vector<double> ts;
    for (const std::vector<Vec2>& poly : polygons)
        for (std::size_t i = 0; i < poly.size(); ++i) {
            const Vec2 a = poly[i], b = poly[(i + 1) % poly.size()];
            const double da = (a.x - origin.x) * n.x + (a.y - origin.y) * n.y;
            const double db = (b.x - origin.x) * n.x + (b.y - origin.y) * n.y;
            // A point exactly on the line counts with the negative side. A corner passed through
            // is thus counted once, an edge lying along the line is ignored, and the division
            // below never meets equal distances.
            if ((da > 0) == (db > 0))
                continue;
            // With distances 3 and -1 the crossing lies 3/4 of the way from a to b.
            const Vec2 hit = a + (b - a) * (da / (da - db));
            ts.push_back((hit.x - origin.x) * d.x + (hit.y - origin.y) * d.y);
        }
    std::sort(ts.begin(), ts.end());
    return ts;
}

}  // namespace

void Frontend::draw_hatch(const Entity& e, const Properties& p)
{
    Cursor c(e.tags);
    // Tags before the loop count are passed over; from here on, the reads follow the order of the
    // tags.
    if (!c.skip_to(91))
        return skip_entity(e, "填充没有边界");
    const long loop_count = c.integer(91);
    const double tol = tolerance();
    std::vector<Path> loops;
    for (long i = 0; i < loop_count; ++i) {
        if (!c.at(92))
            break;
        const long flags = c.integer(92);
        // This bit marks a loop given as a polyline, with vertices and optional bulges; other
        // loops are lists of edges.
        if (flags & 2) {
            const bool bulges = c.integer(72) != 0;
            c.integer(73);
            const long count = c.integer(93);
            std::vector<std::pair<Vec2, double>> vertices;
            for (long k = 0; k < count && c.at(10); ++k) {
                const Vec2 v = c.point(10);
                vertices.emplace_back(v, bulges ? c.real(42) : 0);
            }
            if (vertices.size() >= 2) {
                Path loop;
                loop.start = vertices.front().first;
                // The index wraps, so the last vertex's bulge shapes the piece back to the first.
                for (std::size_t k = 0; k < vertices.size(); ++k)
                    loop.bulge_to(vertices[(k + 1) % vertices.size()].first, vertices[k].second);
                loop.closed = true;
                loops.push_back(std::move(loop));
            }
        } else {
            const long edges = c.integer(93);
            std::optional<Path> loop = edge_loop(c, edges, tol);
            if (!loop)
                return skip_entity(e, "填充边界无法读取");
            loops.push_back(std::move(*loop));
        }
        // The references to source objects are read just to reach the next loop.
        const long sources = c.integer(97);
        for (long k = 0; k < sources && c.at(330); ++k)
            c.real(330);
    }
    if (loops.empty())
        return skip_entity(e, "填充没有边界");
    // The loops are mapped before any filling; the pattern's directions, offsets and base points
    // go through the same map further down.
    const Affine ocs = ocs_of(e);
    for (Path& loop : loops)
        loop = transformed(loop, ocs);

    if (e.integer(450) != 0)
        return fill_gradient(std::move(loops), e, p);
    const bool solid = e.integer(70) != 0;
    c.integer(75);
    c.integer(76);
    if (solid)
        return fill(std::move(loops), p.colour);

    // Pattern lines, each family: angle, base point, offset to the next line, dashes.
    if (c.at(52))
        c.real(52);
    if (c.at(41))
        c.real(41);
    if (c.at(77))
        c.integer(77);
    const long families = c.integer(78);
    // Flattened loops serve for the crossings, while the box comes from the exact curves.
    std::vector<std::vector<Vec2>> polygons;
    Box box;
    for (const Path& loop : loops) {
        polygons.push_back(flatten(loop, tol));
        box.add(path_box(loop));
    }
    std::vector<Path> dashes;
    for (long f = 0; f < families; ++f) {
        const double angle = c.real(53) * DEG;
        const double base_x = c.real(43);
        const Vec2 base = {base_x, c.real(44)};
        const Vec2 offset = {c.real(45), c.real(46)};
        const long dash_count = c.integer(79);
        std::vector<double> pattern;
        // The dashes are read before any test that skips the family, so that the cursor stands at
        // the next family either way.
        for (long k = 0; k < dash_count && c.at(49); ++k)
            pattern.push_back(c.real(49));
        const Vec2 d = ocs.map_vector({std::cos(angle), std::sin(angle)});
        const double dl = length(d);
        if (dl == 0)
            continue;
        const Vec2 dir = d * (1 / dl), n = {-dir.y, dir.x};
        const Vec2 off = ocs.map_vector(offset), origin0 = ocs.map(base);
        // The step between neighbouring lines, measured across them; its sign depends on the
        // offset. A step of zero would pile all lines onto one, so the family is left out.
        const double spacing = off.x * n.x + off.y * n.y;
        if (!(std::abs(spacing) > 1e-12))
            continue;
        double lo = INFINITY, hi = -INFINITY;
        for (const Vec2 corner : {Vec2{box.xmin, box.ymin}, Vec2{box.xmax, box.ymin}, Vec2{box.xmin, box.ymax},
                                  Vec2{box.xmax, box.ymax}}) {
            // The corner's position counted in lines from the base line. The smallest and largest
            // of the four bound the line numbers that can touch the box.
            const double s = ((corner.x - origin0.x) * n.x + (corner.y - origin0.y) * n.y) / spacing;
            lo = std::min(lo, s);
            hi = std::max(hi, s);
        }
        std::size_t edges = 0;
        for (const std::vector<Vec2>& polygon : polygons)
            edges += polygon.size();
        // Too dense to draw line by line, or too costly to clip: it reads as solid.
        if (hi - lo > double(MAX_PATTERN_LINES) || (hi - lo) * double(edges) > MAX_PATTERN_WORK ||
            !(std::abs(lo) < 1e12 && std::abs(hi) < 1e12))
            return fill(std::move(loops), p.colour);
        double period = 0;
        for (const double dash : pattern)
            period += std::abs(dash);
        // In a box of 300 by 400 the diagonal is 500, so patterns repeating in less than 0.005
        // become continuous. So do patterns that are empty or consist of gaps alone, which keeps
        // the modulo in the dash loop from dividing by zero.
        if (period < std::hypot(box.width(), box.height()) * 1e-5 ||
            std::none_of(pattern.begin(), pattern.end(), [](double dash) { return dash >= 0; }))
            period = 0;  // dashes finer than the output can show draw as a continuous line
        for (double k = std::ceil(lo); k <= hi; ++k) {
            // The full offset moves the origin, including its part along the line, so dashes shift
            // from one line to the next as in brickwork.
            const Vec2 origin = origin0 + off * k;
            const std::vector<double> ts = crossings(polygons, origin, dir, n);
            // Crossings pair up as entry and exit, so the stretch between two pairs, such as an
            // island, stays blank.
            for (std::size_t i = 0; i + 1 < ts.size(); i += 2) {
                const double t0 = ts[i], t1 = ts[i + 1];
                // Dashes finer than the numbers can count along this line draw as one stroke.
                if (period <= 0 || (t1 - t0) / period > 1e6 || std::abs(t0) / period > 1e12) {
                    dashes.push_back(segment(origin + dir * t0, origin + dir * t1));
                    continue;
                }
                // Dashes are counted from the line's origin, not from the boundary, so they stay
                // aligned on both sides of an island. With dash 3, gap 1 and t0 = 7.3, t starts at
                // 4: the dash 4..7 falls outside and the first drawn starts at 8.
                double t = std::floor(t0 / period) * period;
                for (std::size_t j = 0; t < t1 && dashes.size() < MAX_PATTERN_DASHES; j = (j + 1) % pattern.size()) {
                    const double len = std::abs(pattern[j]);
                    if (pattern[j] >= 0) {
                        const double a = std::max(t, t0), b = std::min(t + len, t1);
                        // Equality is let through so that a dot, a dash of length 0, still gives a
                        // segment.
                        if (a <= b)
                            dashes.push_back(segment(origin + dir * a, origin + dir * b));
                    }
                    t += len;
                }
            }
        }
    }
    stroke(std::move(dashes), p);
}

}  // namespace korvex::sources::dxf
