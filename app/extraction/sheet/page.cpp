// app/extraction/sheet/page.cpp
#include "app/extraction/sheet/page.h"

#include "app/model/statistics.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace korvex::extraction {
namespace {

// Pixels: the longer side of the reduced copy the paper's sides are sought on; a closing of CLOSE pixels there takes
// every stroke off the paper (the heaviest printed stroke is a fraction of a pixel at that size).
constexpr double PROBE = 400.0;
constexpr int CLOSE = 5;
// Noise sigmas: the step from the desk up to the paper, at least; an 8-bit picture's noise is never taken below
// NOISE_FLOOR grey levels (JPEG's blocks and banding on a smooth page, which an edge finder reads as steps).
constexpr double DESK_NOISE = 6.0;
constexpr double NOISE_FLOOR = 1.5;
// Of a side's run inside the picture: the step shows along at least this much of it, judged on at least
// SIDE_SAMPLES samples two probe pixels apart, so a shorter line is no side however strongly it steps.
constexpr double SIDE_SHOWN = 0.6;
constexpr int SIDE_SAMPLES = 8;
// Of a side along the picture's edge: a desk too thin for the reduced copy, found on the picture's own pixels along
// at least this much of it, is the paper's edge there (the paper may run past the picture's edge along the rest).
constexpr double THIN_DESK_SHOWN = 0.25;
// Probe pixels: the paper's edge is read this far either side of a side, and the desk beyond it this far out: a
// desk is flat there, where a lid's band or a shade still falls and a rule along the picture's edge gives way to
// paper again.
constexpr double ACROSS = 2.0;
constexpr double BEYOND = 5.0;
// Of the step up to the paper: the desk beyond it changes by at most this much (a ramp changes by half the step).
constexpr double FLAT_DESK = 0.25;
// The straight lines kept of the copy's strongest, distinct ones: four sides of each of two sheets and the desk's
// own edges or a shadow's besides.
constexpr std::size_t LINES_KEPT = 16;
constexpr std::size_t STRONG_LINES_KEPT = 12;
// A sheet's longer side to its shorter: the longest drawing format (A4 nine times, 6.4) stays under it, however the
// photograph foreshortens it; a mortar joint or a stripe of a backdrop between two straight edges is longer.
constexpr double LONGEST_ASPECT = 8.0;

struct Line {
    double a = 0, b = 0, c = 0;  // a x + b y = c, (a, b) of unit length
    bool border = false;         // the picture's own edge: the paper runs past it
    double angle() const { return std::atan2(b, a); }
};

Line through(cv::Point2d p, cv::Point2d q, bool border = false)
{
    const cv::Point2d d = q - p;
    const double n = std::hypot(d.x, d.y);
    Line l{-d.y / n, d.x / n, 0, border};
    l.c = l.a * p.x + l.b * p.y;
    return l;
}

std::optional<cv::Point2d> meeting(const Line& p, const Line& q)
{
    const double det = p.a * q.b - p.b * q.a;
    if (std::abs(det) < 1e-6)
        return std::nullopt;
    return cv::Point2d((p.c * q.b - p.b * q.c) / det, (p.a * q.c - p.c * q.a) / det);
}

// Whether two lines of a sw x sh copy are one side: alike in direction and where they cross the copy (a side's
// dilated edge gives a fan of lines).
bool same_side(const Line& p, const Line& q, int sw, int sh);

// Directions of two lines apart, radians in [0, pi / 2].
double apart(const Line& p, const Line& q)
{
    double d = std::fmod(std::abs(p.angle() - q.angle()), CV_PI);
    return std::min(d, CV_PI - d);
}

bool same_side(const Line& p, const Line& q, int sw, int sh)
{
    const auto at_mid = [&](const Line& l) { return l.a * sw / 2.0 + l.b * sh / 2.0 - l.c; };
    return apart(p, q) < 5 * CV_PI / 180 && std::abs(std::abs(at_mid(p)) - std::abs(at_mid(q))) < 6 &&
           (p.a * q.a + p.b * q.b) * at_mid(p) * at_mid(q) >= 0;
}

float at(const cv::Mat& grey, cv::Point2d p)
{
    const int x = std::clamp(int(std::floor(p.x)), 0, grey.cols - 2), y = std::clamp(int(std::floor(p.y)), 0, grey.rows - 2);
    const double fx = std::clamp(p.x - x, 0.0, 1.0), fy = std::clamp(p.y - y, 0.0, 1.0);
    const auto v = [&](int yy, int xx) { return double(grey.at<unsigned char>(yy, xx)); };
    return float((1 - fy) * ((1 - fx) * v(y, x) + fx * v(y, x + 1)) + fy * ((1 - fx) * v(y + 1, x) + fx * v(y + 1, x + 1)));
}

// The edges of a w x h picture, clockwise from the top, each from its first corner to its next.
std::array<std::array<cv::Point2d, 2>, 4> picture_edges(int w, int h)
{
    const cv::Point2d a(-0.5, -0.5), b(w - 0.5, -0.5), c(w - 0.5, h - 0.5), d(-0.5, h - 0.5);
    return {{{a, b}, {b, c}, {c, d}, {d, a}}};
}

bool inside(const cv::Mat& m, cv::Point2d p, double margin)
{
    return p.x >= margin && p.y >= margin && p.x <= m.cols - 1 - margin && p.y <= m.rows - 1 - margin;
}

// The reduced copy the paper's sides are judged on: its grey and its tint (two opponent channels, R - B and
// (R + B) / 2 - G about 128), strokes closed away, and the least step of each that the copy's noise does not explain.
struct Probe {
    cv::Mat grey, warm, green;
    double contrast = 0, tint_contrast = 0;
};

// The support a side finds: of its run inside the picture where the desk can show, the share stepping up from a
// flat desk to the paper, and the share telling paper from desk either way; the desk's typical level where the
// paper steps down to it (0 where it never does).
struct Support {
    double up = 0, either = 0, above = 0;
};

// How much of the side from `p` to `q` (inward normal `n`) shows a step from a flat desk to the paper, of its run
// inside the picture where the desk can show (half of it at least); `shown` receives that run's samples, `paper`
// and `desk` the levels either side of the steps up. Where something lies over the paper's edge (a fingertip, a
// clip's grey metal), no paper shows inside it (darker than the paper by more than the step the noise explains),
// the edge is hidden, not absent: that stretch is not judged, as one beyond the picture's edge is not.
// The scan's own shading may take the paper down to the desk's level and below toward a corner: there the paper is
// told from the desk by its tint, or by a step down, so long as the steps along the side change their sign once at
// most (a shade is smooth, a desk flat).
Support side_support(const Probe& probe, cv::Point2d p, cv::Point2d q, cv::Point2d n, int& shown,
                     std::vector<double>& paper, std::vector<double>& desk)
{
    const cv::Mat& grey = probe.grey;
    const double contrast = probe.contrast;
    const double length = std::hypot(q.x - p.x, q.y - p.y);
    const int samples = std::max(SIDE_SAMPLES, int(length / 2));
    const std::size_t first = paper.size();
    int within = 0, usable = 0, stepped = 0, told = 0, turns = 0, last_sign = 0;
    // Each usable sample's levels either side, and whether it stepped, in order along the side.
    std::vector<std::pair<double, double>> levels;
    std::vector<bool> steps;
    std::vector<double> above;
    for (int k = 0; k < samples; ++k) {
        const cv::Point2d s = p + (q - p) * ((k + 0.5) / samples);
        const cv::Point2d in = s + n * ACROSS, out = s - n * ACROSS, far = s - n * BEYOND;
        if (!inside(grey, s, 0))
            continue;
        ++within;
        // A desk narrower than the look beyond the side is read up to the picture's edge, where it ends; one
        // narrower than the look across is not judged here (a side may run out of the picture on its way).
        if (!inside(grey, in, 0) || !inside(grey, out, 0))
            continue;
        ++usable;
        const double inner = at(grey, in), outer = at(grey, out), step = inner - outer;
        const bool flat = std::abs(outer - at(grey, far)) <= FLAT_DESK * std::abs(step);
        const bool stepping = step >= contrast && flat;
        if (stepping) {
            ++stepped;
            paper.push_back(inner);
            desk.push_back(outer);
        }
        const int sign = std::abs(step) >= contrast && flat ? (step > 0 ? 1 : -1) : 0;
        if (sign != 0) {
            turns += last_sign != 0 && sign != last_sign;
            last_sign = sign;
        }
        if (sign < 0)
            above.push_back(outer);
        const auto tint = [&](const cv::Mat& m, cv::Point2d u, cv::Point2d v) { return at(m, u) - at(m, v); };
        const double tinted = std::hypot(tint(probe.warm, in, out), tint(probe.green, in, out));
        const bool tint_flat = std::hypot(tint(probe.warm, out, far), tint(probe.green, out, far)) <= FLAT_DESK * tinted;
        told += sign != 0 || (tinted >= probe.tint_contrast && tint_flat);
        levels.emplace_back(inner, outer);
        steps.push_back(stepping);
    }
    // One thing lying over the edge hides one stretch of it, between two stretches where the step shows: a line
    // running on past the paper's corner through desk shows no step beyond it.
    if (stepped > 0) {
        std::vector<double> own_paper(paper.begin() + std::ptrdiff_t(first), paper.end());
        const double covered = model::upper_median(own_paper) - contrast;
        int run = 0, longest = 0;
        bool seen_step = false;
        for (std::size_t k = 0; k < levels.size(); ++k) {
            if (steps[k]) {
                if (seen_step)
                    longest = std::max(longest, run);
                seen_step = true;
                run = 0;
            } else if (levels[k].first < covered) {
                ++run;
            }
        }
        usable -= longest;
        within -= longest;
    }
    shown = usable;
    if (2 * usable < within || usable <= 0)
        return {};
    const double up = double(stepped) / usable;
    return {up, turns > 1 ? up : double(told) / usable, turns > 1 ? 0.0 : model::upper_median(above)};
}

// The share of the picture's edge from `p` to `q` that stands at `level` or lighter within the look beyond a side
// inside it: a desk thinner than that, as where the paper's turned edge leaves the picture's, is found on the
// picture's own pixels.
double along_edge(const cv::Mat& grey, cv::Point2d p, cv::Point2d q, cv::Point2d middle, double level)
{
    const double length = std::hypot(q.x - p.x, q.y - p.y);
    const int samples = std::max(SIDE_SAMPLES, int(length / 2));
    cv::Point2d n(-(q.y - p.y) / std::max(length, 1e-9), (q.x - p.x) / std::max(length, 1e-9));
    if (n.dot(middle - p) < 0)
        n = -n;
    int seen = 0, light = 0;
    for (int k = 0; k < samples; ++k) {
        const cv::Point2d s = p + (q - p) * ((k + 0.5) / samples);
        if (!inside(grey, s + n * ACROSS, 0))
            continue;
        ++seen;
        for (double d = ACROSS; d <= BEYOND && inside(grey, s + n * d, 0); d += 1.0)
            if (at(grey, s + n * d) >= level) {
                ++light;
                break;
            }
    }
    return seen == 0 ? 0.0 : double(light) / seen;
}

// Whether `line` crosses the quadrilateral `quad` as a paper's edge, desk beyond it on one side along most of its
// run inside, farther from the quadrilateral's own sides than the look beyond a side.
bool desk_within(const Probe& probe, const Line& line, const std::array<cv::Point2d, 4>& quad)
{
    cv::Point2d middle(0, 0);
    for (const cv::Point2d& p : quad)
        middle += p / 4.0;
    std::array<Line, 4> inner;
    for (std::size_t k = 0; k < 4; ++k) {
        inner[k] = through(quad[k], quad[(k + 1) % 4]);
        inner[k].c += (inner[k].a * middle.x + inner[k].b * middle.y > inner[k].c ? BEYOND : -BEYOND);
    }
    std::array<cv::Point2d, 4> c;
    for (std::size_t k = 0; k < 4; ++k) {
        const std::optional<cv::Point2d> m = meeting(inner[(k + 3) % 4], inner[k]);
        if (!m)
            return false;
        c[k] = *m;
    }
    const cv::Point2d base(line.a * line.c, line.b * line.c), along(-line.b, line.a);
    double first = 1e18, last = -1e18;
    for (std::size_t k = 0; k < 4; ++k) {
        const cv::Point2d p = c[k], q = c[(k + 1) % 4], e = q - p;
        const double det = along.x * -e.y - along.y * -e.x;
        if (std::abs(det) < 1e-9)
            continue;
        const cv::Point2d r = p - base;
        const double t = (r.x * -e.y - r.y * -e.x) / det, u = (along.x * r.y - along.y * r.x) / det;
        if (u >= 0 && u <= 1)
            first = std::min(first, t), last = std::max(last, t);
    }
    if (last <= first)
        return false;
    const cv::Point2d p = base + along * first, q = base + along * last;
    for (const double side : {1.0, -1.0}) {
        int shown = 0;
        std::vector<double> paper, desk;
        const cv::Point2d normal(side * line.a, side * line.b);
        if (side_support(probe, p, q, normal, shown, paper, desk).up >= SIDE_SHOWN && shown >= SIDE_SAMPLES)
            return true;
    }
    return false;
}

// Corners of the quadrilateral two pairs of lines bound, clockwise about their middle; none when it is no convex
// quadrilateral.
std::optional<std::array<cv::Point2d, 4>> corners_of(const std::array<Line, 4>& sides)
{
    std::array<cv::Point2d, 4> c;
    for (std::size_t k = 0; k < 4; ++k) {
        const std::optional<cv::Point2d> m = meeting(sides[k], sides[(k + 1) % 4]);
        if (!m)
            return std::nullopt;
        c[k] = *m;
    }
    std::vector<cv::Point2f> poly(c.begin(), c.end());
    if (!cv::isContourConvex(poly))
        return std::nullopt;
    return c;
}

// The quadrilateral's area within a w x h picture.
double area_within(const std::array<cv::Point2d, 4>& c, int w, int h)
{
    std::vector<cv::Point2f> quad(c.begin(), c.end()), picture{{0, 0}, {float(w), 0}, {float(w), float(h)}, {0, float(h)}};
    if (cv::contourArea(quad, true) < 0)
        std::reverse(quad.begin(), quad.end());
    std::vector<cv::Point2f> common;
    return double(cv::intersectConvexConvex(quad, picture, common, true));
}

// The side found again on the picture's own pixels: where, across it, the level first reaches halfway from the desk
// to the paper; `rise` receives how many pixels the middle half of that rise takes (the camera's blur), `shown` the
// share of the side along which the desk shows, `depth` how far from the side that halfway lies, typically.
// `from_edge`: the side is the picture's own edge, a desk there seen only as far in as the picture's edge pixels.
Line sharpened(const cv::Mat& grey, const Line& rough, cv::Point2d p, cv::Point2d q, cv::Point2d n, double reach,
               double contrast, bool from_edge, double& rise, double& shown, double& depth,
               std::vector<cv::Point2f>* found = nullptr)
{
    std::vector<cv::Point2f> points;
    std::vector<double> rises, depths;
    const double length = std::hypot(q.x - p.x, q.y - p.y);
    const int samples = std::max(SIDE_SAMPLES, int(length / 2));
    const int steps = std::max(4, int(std::ceil(2 * reach)));
    std::vector<float> profile(std::size_t(2 * steps + 1));
    for (int k = 0; k < samples; ++k) {
        const cv::Point2d s = p + (q - p) * ((k + 0.5) / samples);
        // A desk thinner than the reach is read up to the picture's edge.
        if (!inside(grey, s + n * 0.5, 0) || !inside(grey, s + n * reach, 0))
            continue;
        for (int i = -steps; i <= steps; ++i)
            profile[std::size_t(i + steps)] = at(grey, s + n * (reach * i / steps));
        const float low = *std::min_element(profile.begin(), profile.begin() + steps);
        const float high = *std::max_element(profile.begin() + steps, profile.end());
        if (high - low < contrast)
            continue;
        // Where the profile first reaches `level` from the desk's darkest, counted in samples.
        const std::size_t from = std::size_t(std::min_element(profile.begin(), profile.begin() + steps) - profile.begin());
        const auto crossing = [&](float level) {
            for (std::size_t i = from + 1; i < profile.size(); ++i)
                if (profile[i] >= level)
                    return double(i - 1) + (level - profile[i - 1]) / std::max(1e-3f, profile[i] - profile[i - 1]);
            return double(profile.size() - 1);
        };
        // A desk read from the picture's edge rises to the paper without dipping below itself first: ink darker than
        // the edge's pixels by more than the paper stands above them is a rule scanned beside the edge, with paper
        // beyond it (a desk's own grain varies by less than its step up to the paper, or it shows no edge).
        const double half = crossing((low + high) / 2);
        const auto ramp_end = profile.begin() + std::ptrdiff_t(std::min(double(profile.size()), std::ceil(half) + 1));
        if (from_edge && *std::min_element(profile.begin() + std::ptrdiff_t(from), ramp_end) < low - (high - low))
            continue;
        const double unit = reach / steps;
        const double middle = (half - steps) * unit;
        depths.push_back(middle);
        rises.push_back((crossing(high - (high - low) / 4) - crossing(low + (high - low) / 4)) * unit);
        const cv::Point2d e = s + n * middle;
        points.emplace_back(float(e.x), float(e.y));
    }
    rise = 0.0;
    shown = double(points.size()) / samples;
    depth = 0.0;
    if (found)
        *found = points;
    if (points.size() < std::size_t(SIDE_SAMPLES))
        return rough;
    depth = model::upper_median(depths);
    std::nth_element(rises.begin(), rises.begin() + std::ptrdiff_t(rises.size() / 2), rises.end());
    rise = rises[rises.size() / 2];
    // The side is the line most of the points lie on within the edge's blur: a rule leaving the picture near a
    // thin desk steps there too, along a line of its own.
    const double near = 1.0 + rise;
    const auto held = [&](const Line& l) {
        std::vector<cv::Point2f> on;
        for (const cv::Point2f& e : points)
            if (std::abs(l.a * e.x + l.b * e.y - l.c) <= near)
                on.push_back(e);
        return on;
    };
    std::vector<cv::Point2f> best;
    const std::size_t m = points.size(), step = std::max<std::size_t>(1, m / 16);
    for (std::size_t i = 0; i < m; i += step)
        for (std::size_t j = i + std::max<std::size_t>(1, m / 4); j < m; j += step)
            if (std::vector<cv::Point2f> on = held(through(points[i], points[j])); on.size() > best.size())
                best = std::move(on);
    if (best.size() < std::size_t(SIDE_SAMPLES))
        best = points;
    shown = double(best.size()) / samples;
    cv::Vec4f fit;
    cv::fitLine(best, fit, cv::DIST_HUBER, 0, 0.01, 0.01);
    return through({fit[2], fit[3]}, {fit[2] + fit[0], fit[3] + fit[1]});
}

// The corners ordered so that mapping them onto an upright rectangle turns the page the least: the one whose
// direction from the middle lies nearest the top-left's first.
std::array<cv::Point2d, 4> least_turned(std::array<cv::Point2d, 4> c)
{
    cv::Point2d middle(0, 0);
    for (const cv::Point2d& p : c)
        middle += p / 4.0;
    std::sort(c.begin(), c.end(), [&](const cv::Point2d& u, const cv::Point2d& v) {
        return std::atan2(u.y - middle.y, u.x - middle.x) < std::atan2(v.y - middle.y, v.x - middle.x);
    });
    // Sorted by angle from -pi: the first lies nearest up-left (-3 pi / 4) unless the page is turned past it.
    std::size_t best = 0;
    double least = 1e9;
    for (std::size_t k = 0; k < 4; ++k) {
        double turn = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const cv::Point2d d = c[(k + i) % 4] - middle;
            double off = std::atan2(d.y, d.x) - (-0.75 * CV_PI + 0.5 * CV_PI * double(i));
            off = std::remainder(off, 2 * CV_PI);
            turn += off * off;
        }
        if (turn < least)
            least = turn, best = k;
    }
    std::rotate(c.begin(), c.begin() + std::ptrdiff_t(best), c.end());
    return c;
}

// A lens's radial distortion about the middle of a picture (see PagePlacement::lens): `flat` takes a picture point
// to the flat scene's, `shown` back.
struct Lens {
    cv::Point2d middle;
    double radius = 1.0, k = 0.0;
    Lens(cv::Size picture, double k) :
        middle((picture.width - 1) / 2.0, (picture.height - 1) / 2.0),
        radius(std::hypot(picture.width, picture.height) / 2), k(k) {}
    cv::Point2d flat(cv::Point2d d) const
    {
        const cv::Point2d v = d - middle;
        return middle + v * (1 + k * v.dot(v) / (radius * radius));
    }
    std::vector<cv::Point2f> flat(const std::vector<cv::Point2f>& points) const
    {
        std::vector<cv::Point2f> out;
        for (const cv::Point2f& e : points)
            out.push_back(flat(cv::Point2d(e)));
        return out;
    }
    cv::Point2d shown(cv::Point2d u) const
    {
        const cv::Point2d v = u - middle;
        const double ru = std::hypot(v.x, v.y) / radius;
        if (k == 0.0 || ru == 0.0)
            return u;
        // Newton's steps from the flat radius, held within twice it where a pincushion's slope fails far out.
        double rd = ru;
        for (int i = 0; i < 8; ++i)
            rd = std::clamp(rd - (rd + k * rd * rd * rd - ru) / std::max(0.1, 1 + 3 * k * rd * rd), 0.0, 2 * ru);
        return middle + v * (rd / ru);
    }
};

// Pixels: how far points lie off the line fitted to them, typically (the upper median).
double off_line(const std::vector<cv::Point2f>& points)
{
    cv::Vec4f fit;
    cv::fitLine(points, fit, cv::DIST_HUBER, 0, 0.01, 0.01);
    std::vector<double> off;
    for (const cv::Point2f& e : points)
        off.push_back(std::abs(double(fit[1]) * (e.x - fit[2]) - double(fit[0]) * (e.y - fit[3])));
    return model::upper_median(off);
}

// The lens that makes the paper's four edges straight, their points `sides` found on the picture: a flat paper's
// edges are straight lines, so edges bowed off them by more than half their blur (`blur`, pixels) that one radial
// distortion straightens to within that, and to within a quarter of their bow, were bowed by the lens; 0 when
// straight lines fit them already or the lens explains too little of the bow (a desk's clutter near an edge).
double lens_of(const std::array<std::vector<cv::Point2f>, 4>& sides, cv::Size picture, double blur)
{
    const auto bow = [&](double k) {
        const Lens lens(picture, k);
        double most = 0.0;
        for (const std::vector<cv::Point2f>& side : sides)
            most = std::max(most, off_line(lens.flat(side)));
        return most;
    };
    if (bow(0.0) <= blur / 2)
        return 0.0;
    // A phone's or a document camera's lens moves a point by at most a quarter of its distance from the middle at
    // the picture's corner.
    double best = 0.0, least = 1e18;
    for (double k = -0.25; k <= 0.25 + 1e-9; k += 0.005)
        if (const double b = bow(k); b < least)
            least = b, best = k;
    return least <= std::min(blur, bow(0.0) / 2) / 2 ? best : 0.0;
}

cv::Point2d applied(const cv::Matx33d& map, cv::Point2d p)
{
    const cv::Vec3d q = map * cv::Vec3d(p.x, p.y, 1.0);
    return {q[0] / q[2], q[1] / q[2]};
}

// A table for cv::remap over `size`: each pixel's point by `to`.
template <class To>
cv::Mat point_map(cv::Size size, const To& to)
{
    cv::Mat map(size, CV_32FC2);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            const cv::Point2d p = to(cv::Point2d(x, y));
            map.at<cv::Vec2f>(y, x) = cv::Vec2f(float(p.x), float(p.y));
        }
    return map;
}

}  // namespace

cv::Point2d shown_at(const PagePlacement& page, cv::Point2d upright)
{
    return Lens(page.outside.size(), page.lens).shown(applied(cv::Matx33d(page.to_upright).inv(), upright));
}

cv::Mat upright_map(const PagePlacement& page)
{
    const cv::Matx33d back = cv::Matx33d(page.to_upright).inv();
    const Lens lens(page.outside.size(), page.lens);
    return point_map(page.size, [&](cv::Point2d p) { return lens.shown(applied(back, p)); });
}

cv::Mat picture_map(const PagePlacement& page)
{
    const Lens lens(page.outside.size(), page.lens);
    return point_map(page.outside.size(), [&](cv::Point2d p) { return applied(page.to_upright, lens.flat(p)); });
}

namespace {

// The noise of a picture's flat parts, grey levels: the spread of neighbouring pixels' differences, robustly.
double picture_noise(const cv::Mat& grey)
{
    if (grey.type() != CV_8UC1)
        throw ProgrammingError("picture_noise: grey type " + std::to_string(grey.type()));
    std::vector<int> steps;
    steps.reserve(grey.total());
    for (int y = 0; y < grey.rows; ++y) {
        const unsigned char* row = grey.ptr<unsigned char>(y);
        for (int x = 1; x < grey.cols; ++x)
            steps.push_back(std::abs(int(row[x]) - int(row[x - 1])));
    }
    if (steps.empty())
        return NOISE_FLOOR;
    std::nth_element(steps.begin(), steps.begin() + std::ptrdiff_t(steps.size() / 2), steps.end());
    // The median absolute difference of two neighbours is 0.954 sigma of one pixel for Gaussian noise.
    return std::max(NOISE_FLOOR, steps[steps.size() / 2] / 0.954);
}

// The noise a textured desk (stone, wood, cloth) makes at the copy's own scale, grey levels of one pixel: its
// blotches are smooth from pixel to pixel, so neighbours' differences miss them, yet their slopes pass the edge
// finder all over the desk. The median gradient of a picture that is mostly desk is the desk's; of one that is
// mostly paper, the paper's.
double texture_noise(const cv::Mat& grey)
{
    cv::Mat gx, gy, magnitude;
    cv::Sobel(grey, gx, CV_32F, 1, 0);
    cv::Sobel(grey, gy, CV_32F, 0, 1);
    cv::magnitude(gx, gy, magnitude);
    std::vector<float> values(magnitude.begin<float>(), magnitude.end<float>());
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
    // Sobel's gradient of Gaussian noise of one sigma is Rayleigh-distributed with sigma sqrt(12): its median is
    // sqrt(12 * 2 ln 2) = 4.08 sigma.
    return values[values.size() / 2] / 4.08;
}

// The straight edges of a picture, read once: its negative has the same.
struct Edges {
    std::optional<std::vector<Line>> measured, strong;
    double measured_contrast = 0, strong_contrast = 0;
};

// The pages of a picture whose grey is `full_grey`, its sides sought on `copy`, reduced by `scale` (`reduced` before
// its strokes were closed away), where the paper is lighter than what lies beyond it; `edges` the picture's, read
// here when not yet. `surround`, when given (the grey levels by which that closing lifted each pixel of the copy):
// only paper with that beyond all four of its sides, none running past the picture's edge nor along it, and
// holding more of the strokes than lie beyond it.
std::vector<PagePlacement> pages_of(const cv::Mat& full_grey, const Probe& copy, const cv::Mat& reduced, double scale,
                                    int longer, double enlarge, Edges& edges_read, const cv::Mat& surround = {})
{
    const cv::Mat& grey = copy.grey;
    const int w = full_grey.cols, h = full_grey.rows;
    const int sw = grey.cols, sh = grey.rows;
    // The sides are found again on the picture's own pixels, against their own noise.
    const double sharp_contrast = DESK_NOISE * picture_noise(full_grey);

    // Straight edges where the grey steps by the desk's contrast, read two ways. Measured: against the noise of the
    // copy the edges are sought on (the picture's grain is averaged there, a desk's texture at the copy's scale is
    // not, so it is measured by its slopes too), in Sobel's units (two to four times a step's height, its noise
    // three and a half times the pixels'), one side's fan of lines told apart by where it crosses the copy. Strong:
    // against the picture's own noise, in half those units, each line kept apart from the others by its offset.
    const auto read_lines = [&](bool measured, double& contrast) {
        contrast = measured ? DESK_NOISE * std::max(picture_noise(reduced), texture_noise(grey)) : sharp_contrast;
        cv::Mat edges;
        cv::Canny(grey, edges, (measured ? 2 : 1) * contrast, (measured ? 4 : 2) * contrast, 3, true);
        cv::dilate(edges, edges, cv::Mat::ones(3, 3, CV_8U));
        // A line long enough to be judged as a side: a floor set by the picture's size would miss a small page
        // when more desk shows around it; the strongest lines come first and LINES_KEPT bounds the search.
        std::vector<cv::Vec2f> found;
        cv::HoughLines(edges, found, 1, CV_PI / 360, 2 * SIDE_SAMPLES);
        const std::array<std::array<cv::Point2d, 2>, 4> corners = picture_edges(sw, sh);
        std::array<Line, 4> borders;
        for (std::size_t k = 0; k < 4; ++k)
            borders[k] = through(corners[k][0], corners[k][1], true);
        std::vector<Line> lines;
        for (const cv::Vec2f& f : found) {
            Line l{std::cos(double(f[1])), std::sin(double(f[1])), double(f[0]), false};
            const bool known = std::any_of(lines.begin(), lines.end(), [&](const Line& o) {
                if (apart(l, o) >= 5 * CV_PI / 180)
                    return false;
                if (!measured)
                    return std::abs(std::abs(l.c) - std::abs(o.c)) < 6;
                return same_side(l, o, sw, sh);
            });
            if (!known)
                lines.push_back(l);
            if (lines.size() == (measured ? LINES_KEPT : STRONG_LINES_KEPT))
                break;
        }
        if (lines.empty())
            return lines;
        lines.insert(lines.end(), borders.begin(), borders.end());
        return lines;
    };
    const auto lines_of = [&](bool measured, double& contrast) {
        std::optional<std::vector<Line>>& read = measured ? edges_read.measured : edges_read.strong;
        double& read_contrast = measured ? edges_read.measured_contrast : edges_read.strong_contrast;
        if (!read)
            read = read_lines(measured, read_contrast);
        contrast = read_contrast;
        return *read;
    };

    // Opposite sides stay within a perspective's lean of parallel; neighbouring ones stand well apart.
    const double parallel = 30 * CV_PI / 180, across = 50 * CV_PI / 180;
    // The paper best shown. Of the edges read against the copy's noise, the paper bounded by desk on more sides is
    // the better found: a larger quadrilateral closed by the picture's edge where desk lies along it holds that desk.
    const auto search = [&](const std::vector<Line>& lines, double contrast, bool measured) {
        const std::size_t n = lines.size();
        Probe probe = copy;
        probe.contrast = contrast;
        double best_area = 0.0;
        int best_shown = 0;
        std::optional<std::array<Line, 4>> best;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i + 1; j < n; ++j) {
                if (apart(lines[i], lines[j]) > parallel)
                    continue;
                for (std::size_t k = 0; k < n; ++k)
                    for (std::size_t l = k + 1; l < n; ++l) {
                        if (k == i || k == j || l == i || l == j || apart(lines[k], lines[l]) > parallel ||
                            apart(lines[i], lines[k]) < across)
                            continue;
                        const std::array<Line, 4> sides{lines[i], lines[k], lines[j], lines[l]};
                        const std::optional<std::array<cv::Point2d, 4>> c = corners_of(sides);
                        if (!c)
                            continue;
                        const double along = cv::norm((*c)[1] - (*c)[0]) + cv::norm((*c)[3] - (*c)[2]);
                        const double across_sides = cv::norm((*c)[2] - (*c)[1]) + cv::norm((*c)[0] - (*c)[3]);
                        if (std::max(along, across_sides) > LONGEST_ASPECT * std::min(along, across_sides))
                            continue;
                        // Of the edges read against the copy's noise, two of those sides neither run along the
                        // picture's edge beside them, within the look across and beyond a side at both ends of their
                        // run inside the picture, nor reach it: a scan's rules along its edges step down from the paper
                        // as a thin desk's edge would. A turned page's corner may come that near the picture's edge.
                        if (measured) {
                            int clear_sides = 0;
                            for (std::size_t s = 0; s < 4; ++s) {
                                if (sides[s].border)
                                    continue;
                                const auto pixel = [](cv::Point2d u) {
                                    return cv::Point(int(std::lround(u.x)), int(std::lround(u.y)));
                                };
                                cv::Point p = pixel((*c)[(s + 3) % 4]), q = pixel((*c)[s]);
                                if (!cv::clipLine(cv::Rect(0, 0, sw, sh), p, q))
                                    continue;
                                clear_sides += std::none_of(lines.begin(), lines.end(), [&](const Line& b) {
                                    const auto off = [&](cv::Point u) { return std::abs(b.a * u.x + b.b * u.y - b.c); };
                                    const double nearer = std::min(off(p), off(q)), farther = std::max(off(p), off(q));
                                    return b.border && apart(sides[s], b) < parallel &&
                                           (farther <= ACROSS + BEYOND || nearer <= 1);
                                });
                            }
                            if (clear_sides < 2)
                                continue;
                        }
                        const double area = area_within(*c, sw, sh);
                        const int shown_sides = measured ? int(std::count_if(sides.begin(), sides.end(),
                                                                              [](const Line& s) { return !s.border; }))
                                                         : 0;
                        if (area <= 0.0 || shown_sides < best_shown ||
                            (shown_sides == best_shown && area <= best_area))
                            continue;
                        cv::Point2d middle(0, 0);
                        for (const cv::Point2d& p : *c)
                            middle += p / 4.0;
                        bool held = true;
                        int lighter_sides = 0;
                        std::vector<double> paper, desk, above;
                        for (std::size_t s = 0; s < 4 && held; ++s) {
                            if (sides[s].border)
                                continue;
                            const cv::Point2d p = (*c)[(s + 3) % 4], q = (*c)[s];
                            cv::Point2d normal(sides[s].a, sides[s].b);
                            if (normal.dot(middle - p) < 0)
                                normal = -normal;
                            int shown = 0;
                            // A side shorter than SIDE_SAMPLES samples two probe pixels apart is none.
                            const Support sup = side_support(probe, p, q, normal, shown, paper, desk);
                            held = sup.either >= SIDE_SHOWN && shown >= SIDE_SAMPLES &&
                                   cv::norm(q - p) >= 2 * SIDE_SAMPLES;
                            lighter_sides += sup.up >= SIDE_SHOWN;
                            if (sup.above > 0.0)
                                above.push_back(sup.above);
                        }
                        // The paper is lighter than the desk beyond two of its sides at least: a dark body on a light
                        // backdrop steps down all round, and a dark product cut by the picture's edge, a wall or a
                        // shadow beside a white backdrop makes one straight step, not a page on a desk. A shade darkens
                        // the paper, not the desk: where the paper steps down to it, the desk is still darker than the
                        // paper where it steps up (a body before a white backdrop, lighter than its own shadow, is
                        // darker than the backdrop).
                        held = held && lighter_sides >= 2 &&
                               std::all_of(above.begin(), above.end(),
                                           [&](double level) { return level < model::upper_median(paper); });
                        // Where the paper runs past the picture's edge, paper lies along that edge, not desk: nearer the
                        // paper's level than the desk's (the light may fall off towards it).
                        const double level = held ? (model::upper_median(paper) + model::upper_median(desk)) / 2 : 0.0;
                        for (std::size_t s = 0; s < 4 && held; ++s)
                            if (sides[s].border)
                                held = along_edge(grey, (*c)[(s + 3) % 4], (*c)[s], middle, level) >= SIDE_SHOWN;
                        // Paper shown with desk all round holds no desk: no other line found crosses it stepping
                        // from desk up to paper (the gap between two sheets side by side whose edges run on in line).
                        for (std::size_t o = 0; o < n && held && shown_sides == 4; ++o)
                            if (!lines[o].border && std::none_of(sides.begin(), sides.end(), [&](const Line& side) {
                                    return same_side(lines[o], side, sw, sh);
                                }))
                                held = !desk_within(probe, lines[o], *c);
                        if (held) {
                            best_area = area;
                            best_shown = shown_sides;
                            best = sides;
                        }
                    }
            }
        return best;
    };
    // The paper found on the edges read against the copy's noise, or where those find none, on the strong edges.
    double contrast = 0;
    std::vector<Line> lines = lines_of(true, contrast);
    std::optional<std::array<Line, 4>> best;
    if (!lines.empty())
        best = search(lines, contrast, true);
    if (!best) {
        double strong_contrast = 0;
        std::vector<Line> strong = lines_of(false, strong_contrast);
        const std::optional<std::array<Line, 4>> strong_best =
            strong.empty() ? std::nullopt : search(strong, strong_contrast, false);
        if (strong_best || lines.empty()) {
            lines = std::move(strong);
            contrast = strong_contrast;
            best = strong_best;
        }
    }
    if (lines.empty())
        return {};
    const std::size_t n = lines.size();
    // A desk too thin for the reduced copy all round: the picture's own edges, each looked along on its pixels.
    const bool thin_all_round = !best;
    if (!surround.empty()) {
        // A light surround is blank (a lit table, a print's border); paper about a dark patch of a drawing (a title
        // block, a coil's dense turns) holds the rest of the drawing.
        if (thin_all_round || std::any_of(best->begin(), best->end(), [](const Line& s) { return s.border; }))
            return {};
        std::vector<cv::Point> quad;
        const std::array<cv::Point2d, 4> corners = *corners_of(*best);
        for (const cv::Point2d& p : corners)
            quad.emplace_back(int(std::lround(p.x)), int(std::lround(p.y)));
        cv::Mat on(sh, sw, CV_8UC1, cv::Scalar(0));
        cv::fillConvexPoly(on, quad, cv::Scalar(255));
        const cv::Mat strokes = surround >= contrast;
        if (cv::countNonZero(strokes & ~on) >= cv::countNonZero(strokes & on))
            return {};
    }
    if (thin_all_round)
        best = std::array<Line, 4>{lines[n - 4], lines[n - 3], lines[n - 2], lines[n - 1]};

    // Each side with desk beyond it found again on the picture's own pixels, then moved in past the blur that mixes
    // desk into the paper's outermost pixels.
    const auto place = [&](std::array<Line, 4> sides) -> std::optional<PagePlacement> {
        const std::array<cv::Point2d, 4> rough = *corners_of(sides);
        cv::Point2d middle(0, 0);
        for (const cv::Point2d& p : rough)
            middle += p / 4.0;
        const auto to_picture = [&](cv::Point2d p) { return (p + cv::Point2d(0.5, 0.5)) / scale - cv::Point2d(0.5, 0.5); };
        const cv::Point2d centre = to_picture(middle);
        int desk_sides = 0;
        // Each side's edge points as far out as the desk is looked for, for the lens, and its edge's blur.
        std::array<std::vector<cv::Point2f>, 4> edges;
        std::array<double, 4> rises{};
        for (std::size_t s = 0; s < 4; ++s) {
            const cv::Point2d p = to_picture(rough[(s + 3) % 4]), q = to_picture(rough[s]);
            Line line = through(p, q, sides[s].border);
            if (!sides[s].border) {
                cv::Point2d normal(line.a, line.b);
                if (normal.dot(centre - p) < 0)
                    normal = -normal;
                double rise = 0, shown = 0, depth = 0, wide_rise = 0, wide_shown = 0, wide_depth = 0;
                sharpened(full_grey, line, p, q, normal, BEYOND / scale, sharp_contrast, false, wide_rise, wide_shown,
                          wide_depth, &edges[s]);
                line = sharpened(full_grey, line, p, q, normal, ACROSS / scale, sharp_contrast, false, rise, shown,
                                 depth);
                rises[s] = rise;
                cv::Point2d inward(line.a, line.b);
                const double shift = 1.0 + rise;
                line.c += (inward.dot(centre) > line.c ? shift : -shift);
            } else {
                // The picture's edge nearest the probe's border line.
                double nearest = 1e18;
                for (const auto& [u, v] : picture_edges(w, h)) {
                    const Line e = through(u, v, true);
                    const double d = std::abs(e.a * (p.x + q.x) / 2 + e.b * (p.y + q.y) / 2 - e.c);
                    if (d < nearest)
                        nearest = d, line = e;
                }
                // A desk too thin for the reduced copy may still show along the picture's edge, as far in as the desk
                // is looked for beyond a side.
                cv::Point2d normal(line.a, line.b);
                if (normal.dot(centre - p) < 0)
                    normal = -normal;
                const auto onto = [&](cv::Point2d u) {
                    return u - cv::Point2d(line.a, line.b) * (line.a * u.x + line.b * u.y - line.c);
                };
                double rise = 0, shown = 0, depth = 0;
                const Line desk =
                    sharpened(full_grey, line, onto(p), onto(q), normal, BEYOND / scale, sharp_contrast, true, rise,
                              shown, depth, &edges[s]);
                // Seen nowhere else, a desk reaches further in than its edge's blur; a rule drawn or scanned along the
                // picture's edge does not.
                if (thin_all_round && depth <= 2 * rise)
                    shown = 0;
                if (shown >= THIN_DESK_SHOWN) {
                    line = desk;
                    rises[s] = rise;
                    const double shift = 1.0 + rise;
                    line.c += (cv::Point2d(line.a, line.b).dot(centre) > line.c ? shift : -shift);
                } else {
                    edges[s].clear();
                }
                desk_sides += shown >= SIDE_SHOWN;
            }
            sides[s] = line;
        }
        if (thin_all_round && desk_sides < 2)
            return std::nullopt;
        // Edges bowed by the lens are found again straight on the flat scene it shows.
        double bent = 0.0;
        if (std::all_of(edges.begin(), edges.end(), [](const auto& e) { return e.size() >= std::size_t(SIDE_SAMPLES); }))
            bent = lens_of(edges, {w, h}, 1.0 + *std::max_element(rises.begin(), rises.end()));
        const Lens lens({w, h}, bent);
        if (bent != 0.0) {
            const cv::Point2d flat_centre = lens.flat(centre);
            for (std::size_t s = 0; s < 4; ++s) {
                cv::Vec4f fit;
                cv::fitLine(lens.flat(edges[s]), fit, cv::DIST_HUBER, 0, 0.01, 0.01);
                Line line = through({fit[2], fit[3]}, {fit[2] + fit[0], fit[3] + fit[1]});
                const double shift = 1.0 + rises[s];
                line.c += (cv::Point2d(line.a, line.b).dot(flat_centre) > line.c ? shift : -shift);
                sides[s] = line;
            }
        }
        const std::optional<std::array<cv::Point2d, 4>> sharp = corners_of(sides);
        if (!sharp)
            return std::nullopt;
        const std::array<cv::Point2d, 4> c = least_turned(*sharp);
        const auto length = [](cv::Point2d u, cv::Point2d v) { return std::hypot(u.x - v.x, u.y - v.y); };
        const double width = (length(c[0], c[1]) + length(c[3], c[2])) / 2 * std::max(1.0, enlarge);
        const double height = (length(c[0], c[3]) + length(c[1], c[2])) / 2 * std::max(1.0, enlarge);
        // The upright page takes as many pixels along its longer side as the picture has, or as the source gives it.
        const double fit = std::min(double(longer), std::max(double(std::max(w, h)), std::max(width, height))) /
                           std::max(width, height);
        PagePlacement page;
        page.size = cv::Size(std::max(16, int(std::lround(width * fit))), std::max(16, int(std::lround(height * fit))));
        const float uw = float(page.size.width) - 0.5f, uh = float(page.size.height) - 0.5f;
        const std::array<cv::Point2f, 4> upright{cv::Point2f(-0.5f, -0.5f), cv::Point2f(uw, -0.5f), cv::Point2f(uw, uh),
                                                 cv::Point2f(-0.5f, uh)};
        std::array<cv::Point2f, 4> flat;
        std::vector<cv::Point> polygon;
        for (std::size_t k = 0; k < 4; ++k) {
            flat[k] = cv::Point2f(float(c[k].x), float(c[k].y));
            const cv::Point2d shown = lens.shown(c[k]);
            page.corners[k] = cv::Point2f(float(shown.x), float(shown.y));
            // The outline as the lens shows it: its sides bowed between the corners.
            const int bends = bent != 0.0 ? 32 : 1;
            for (int i = 0; i < bends; ++i) {
                const cv::Point2d e = lens.shown(c[k] + (c[(k + 1) % 4] - c[k]) * (double(i) / bends));
                polygon.emplace_back(int(std::lround(e.x)), int(std::lround(e.y)));
            }
        }
        page.to_upright = cv::getPerspectiveTransform(flat.data(), upright.data());
        page.lens = bent;
        page.outside = cv::Mat(h, w, CV_8UC1, cv::Scalar(255));
        if (bent != 0.0)
            cv::fillPoly(page.outside, std::vector<std::vector<cv::Point>>{polygon}, cv::Scalar(0));
        else
            cv::fillConvexPoly(page.outside, polygon, cv::Scalar(0));
        const double top = std::atan2(c[1].y - c[0].y, c[1].x - c[0].x), base = std::atan2(c[2].y - c[3].y, c[2].x - c[3].x);
        const double left = std::atan2(c[3].y - c[0].y, c[3].x - c[0].x) - CV_PI / 2;
        const double side = std::atan2(c[2].y - c[1].y, c[2].x - c[1].x) - CV_PI / 2;
        page.turn = (top + base + left + side) / 4 * 180 / CV_PI;
        return page;
    };
    std::vector<PagePlacement> pages;
    if (std::optional<PagePlacement> first = place(*best))
        pages.push_back(std::move(*first));
    return pages;
}

}  // namespace

PagesFound find_pages(const cv::Mat& rgb, int longer, double enlarge)
{
    if (rgb.type() != CV_8UC3)
        throw ProgrammingError("find_pages: rgb type " + std::to_string(rgb.type()));
    const int w = rgb.cols, h = rgb.rows;
    if (w < 32 || h < 32)
        return {};
    const double scale = std::min(1.0, PROBE / std::max(w, h));
    cv::Mat full_grey, grey;
    cv::cvtColor(rgb, full_grey, cv::COLOR_RGB2GRAY);
    cv::resize(full_grey, grey, cv::Size(std::max(8, int(std::lround(w * scale))), std::max(8, int(std::lround(h * scale)))),
               0, 0, cv::INTER_AREA);
    // The picture's border carried on outward first, so that a desk a pixel or two wide along it is not closed away.
    cv::Mat padded;
    cv::copyMakeBorder(grey, padded, CLOSE, CLOSE, CLOSE, CLOSE, cv::BORDER_REPLICATE);
    cv::morphologyEx(padded, padded, cv::MORPH_CLOSE, cv::Mat::ones(CLOSE, CLOSE, CV_8U));
    const cv::Mat reduced = grey.clone();
    grey = padded(cv::Rect(CLOSE, CLOSE, grey.cols, grey.rows)).clone();
    // The tint read on the copy's colours closed alike, each channel's strokes taken off as the grey's were.
    cv::Mat colour, closed;
    cv::resize(rgb, colour, grey.size(), 0, 0, cv::INTER_AREA);
    cv::copyMakeBorder(colour, closed, CLOSE, CLOSE, CLOSE, CLOSE, cv::BORDER_REPLICATE);
    cv::morphologyEx(closed, closed, cv::MORPH_CLOSE, cv::Mat::ones(CLOSE, CLOSE, CV_8U));
    const cv::Matx<float, 2, 4> opponent(1, 0, -1, 128, 0.5f, -1, 0.5f, 128);
    cv::Mat raw[2], tint[2];
    cv::transform(colour, colour, opponent);
    cv::split(colour, raw);
    cv::transform(closed(cv::Rect(CLOSE, CLOSE, grey.cols, grey.rows)), closed, opponent);
    cv::split(closed, tint);
    Probe copy{grey, tint[0], tint[1]};
    copy.tint_contrast = DESK_NOISE * std::max(picture_noise(raw[0]), picture_noise(raw[1]));
    PagesFound found;
    Edges edges;
    found.on_darker = pages_of(full_grey, copy, reduced, scale, longer, enlarge, edges);
    // Within a lighter surround the paper's sides step down into it, as they step up on the picture's negative,
    // whose strokes were closed away before.
    const Probe negative{255 - grey, copy.warm, copy.green, 0, copy.tint_contrast};
    found.in_lighter =
        pages_of(255 - full_grey, negative, 255 - reduced, scale, longer, enlarge, edges, grey - reduced);
    return found;
}

}  // namespace korvex::extraction
