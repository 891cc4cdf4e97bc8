// app/extraction/sheet_page.cpp
#include "app/extraction/sheet_page.h"

#include "app/extraction/sheet_rules.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <iterator>
#include <vector>

namespace korvex::extraction {

using namespace sheet_rules;

namespace {

// A straight line a x + b y = c with (a, b) of unit length.
struct Line {
    double a = 0, b = 0, c = 0;
    double distance(const cv::Point2d& p) const { return std::abs(a * p.x + b * p.y - c); }
};

Line line_through(const std::vector<cv::Point2d>& points)
{
    cv::Vec4d fit;
    cv::fitLine(points, fit, cv::DIST_HUBER, 0, 0.01, 0.01);
    Line line{-fit[1], fit[0], 0};
    line.c = line.a * fit[2] + line.b * fit[3];
    return line;
}

// The line most of `points` lie on within `tolerance`, fitted on those; none where fewer than PAGE_SIDE_STRAIGHT of
// them do (a curve, not a side). The line is the one through two of the points that the most lie near: a fit
// through all of them leans towards a stretch of another edge (where a desk meets the paper's next side), which
// then pulls it off the side itself.
std::optional<Line> straight_through(const std::vector<cv::Point2d>& points, double tolerance)
{
    const std::size_t n = points.size();
    if (n < 3)
        return std::nullopt;
    auto held = [&](const Line& l) {
        return std::size_t(std::count_if(points.begin(), points.end(),
                                         [&](const cv::Point2d& p) { return l.distance(p) <= tolerance; }));
    };
    Line line = line_through(points);
    std::size_t most = held(line);
    const std::size_t step = std::max<std::size_t>(1, n / PAGE_SIDE_TRIES);
    for (std::size_t i = 0; i < n; i += step)
        for (std::size_t j = i + std::max<std::size_t>(1, n / 4); j < n; j += step) {
            const cv::Point2d d = points[j] - points[i];
            const double length = std::hypot(d.x, d.y);
            if (length < 1)
                continue;
            Line l{-d.y / length, d.x / length, 0};
            l.c = l.a * points[i].x + l.b * points[i].y;
            if (const std::size_t k = held(l); k > most) {
                most = k;
                line = l;
            }
        }
    std::vector<cv::Point2d> near;
    for (const cv::Point2d& p : points)
        if (line.distance(p) <= tolerance)
            near.push_back(p);
    if (near.size() < PAGE_SIDE_STRAIGHT * points.size() || near.size() < 3)
        return std::nullopt;
    return line_through(near);
}

// The straight line a seen side of the paper follows, from the paper's first pixel across each row or column, the
// points where the paper reaches the picture's edge (no desk there) left out; none where too few points are left
// or they do not lie on one line.
std::optional<Line> side_line(const std::vector<cv::Point2d>& points, int length)
{
    if (points.size() < DESK_BORDER * length || points.size() < 3)
        return std::nullopt;
    return straight_through(points, PAGE_SIDE_FIT);
}

std::optional<cv::Point2d> meeting(const Line& p, const Line& q)
{
    const double det = p.a * q.b - p.b * q.a;
    if (std::abs(det) < 1e-6)
        return std::nullopt;
    return cv::Point2d((p.c * q.b - p.b * q.c) / det, (p.a * q.c - p.c * q.a) / det);
}

// A side of the paper found again on the picture's own pixels: its line and, typically, how many pixels the rise
// from desk to paper takes (a desk's edge is a step, a lid's band or a shade a ramp) and how wide the desk shows.
struct Sharp {
    Line line;
    double rise = 0;
    double desk = 0;
};

// How far out the shade ramping up to the paper begins, from a point on the ramp: `outward(i)` the grey level i
// pixels further out (i < `reach`), `light` the paper's. Walking out, the shade falls until the desk beyond it
// rises again or lies flat; its foot is where it lies within PAGE_SHADE_FOOT of the darkest it fell to: the outer
// end of that stretch when a lighter desk rises beyond it, else where it steps down to a darker desk. A rule
// crossed on the way is a dip narrower than `rule`, closed over.
double shade_foot(const std::function<double(int)>& outward, int reach, int rule, double light)
{
    std::vector<float> level(static_cast<std::size_t>(reach));
    for (int i = 0; i < reach; ++i)
        level[std::size_t(i)] = float(outward(i));
    cv::Mat closed;
    cv::morphologyEx(cv::Mat(1, reach, CV_32F, level.data()), closed, cv::MORPH_CLOSE,
                     cv::Mat::ones(1, rule, CV_8U), {-1, -1}, 1, cv::BORDER_REPLICATE);
    const float* v = closed.ptr<float>(0);
    float darkest = v[0];
    int end = reach;
    for (int i = 0; i < reach; ++i) {
        if (v[i] > darkest + PAGE_SHADE_RISE) {
            end = i;
            break;
        }
        darkest = std::min(darkest, v[i]);
    }
    const float foot = float(darkest + PAGE_SHADE_FOOT * (light - darkest));
    int first = 0;
    while (first < end && v[first] > foot)
        ++first;
    int last = first;
    while (last + 1 < end && v[last + 1] <= foot)
        ++last;
    // Where the profile crosses the foot's level between i and i + 1.
    const auto between = [&](int i) {
        const float fall = v[i] - v[i + 1];
        return double(i) + (std::abs(fall) < 1e-3f ? 0.0 : double((v[i] - foot) / fall));
    };
    if (end < reach)
        return between(last);
    return first > 0 ? between(first - 1) : 0.0;
}

// A side of the paper found again on the picture's own pixels: across each column (top, bottom) or row (left,
// right) near the reduced copy's `rough` line, where the desk gives way to the paper. A desk thinner than a pixel of
// the reduced copy shows here; none for a side without desk beyond it. Where the side ramps (a lid's band kept on
// a photographed scan), the paper reaches out to the shade's outer foot: the ramp's middle may lie on the frame's
// rule, which the page would cut off.
std::optional<Sharp> sharpened(const cv::Mat& grey, std::size_t side, const Line& rough, double reach)
{
    const bool across_columns = side % 2 == 0, from_end = side == 1 || side == 2;
    const int along = across_columns ? grey.cols : grey.rows, depth = across_columns ? grey.rows : grey.cols;
    const int span = std::max(2, int(std::lround(reach)));
    // Grey level `d` pixels in from the outside, across column or row `t`.
    const auto at = [&](const cv::Mat& m, int t, int d) {
        const int u = from_end ? depth - 1 - d : d;
        return across_columns ? m.at<unsigned char>(u, t) : m.at<unsigned char>(t, u);
    };
    std::vector<cv::Point2d> points;
    std::vector<double> profile, rises, desks, lights;
    std::vector<int> columns;
    for (int t = 0; t < along; ++t) {
        // Where the rough line crosses this column or row, as a depth counted from the outside inward.
        const double at_line = across_columns ? (rough.c - rough.a * t) / rough.b : (rough.c - rough.b * t) / rough.a;
        const double inward = from_end ? depth - 1 - at_line : at_line;
        const int first = std::max(0, int(std::floor(inward)) - span), last = std::min(depth - 1, first + 2 * span);
        if (last - first < 4)
            continue;
        profile.clear();
        for (int d = first; d <= last; ++d)
            profile.push_back(at(grey, t, d));
        const double dark = std::min(profile[0], profile[1]);
        const double light = *std::max_element(profile.begin(), profile.end());
        if (light - dark < DESK_CONTRAST)
            continue;
        const double middle = (dark + light) / 2;
        // The desk reaches the profile's outer end; paper there is a rule cut by the picture's edge, not a desk.
        if (profile[0] >= middle)
            continue;
        // Where the profile first reaches `level`, counted from its outer end.
        const auto crossing = [&](double level) {
            for (std::size_t i = 1; i < profile.size(); ++i)
                if (profile[i] >= level)
                    return double(i - 1) + (level - profile[i - 1]) / (profile[i] - profile[i - 1]);
            return double(profile.size() - 1);
        };
        const double cross = first + crossing(middle);
        const double d = from_end ? depth - 1 - cross : cross;
        points.push_back(across_columns ? cv::Point2d(t, d) : cv::Point2d(d, t));
        rises.push_back(crossing(light - (light - dark) / 4) - crossing(dark + (light - dark) / 4));
        desks.push_back(cross);
        columns.push_back(t);
        lights.push_back(light);
    }
    if (points.size() < PAGE_SIDE_SHOWN * along)
        return std::nullopt;
    const auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const double rise = median(rises);
    if (rise > PAGE_EDGE_STEP) {
        // Read along the side over a pixel of the reduced copy, as the grain would move a single column's foot.
        const int smooth = std::max(1, int(std::lround(reach / PAGE_EDGE_REACH)));
        cv::Mat even;
        cv::blur(grey, even, across_columns ? cv::Size(smooth, 1) : cv::Size(1, smooth));
        const int band = std::max(2, int(EDGE_SHADE_DEPTH * std::min(grey.cols, grey.rows)));
        const int rule = 2 * rule_half_width(grey.cols, grey.rows) + 1;
        for (std::size_t k = 0; k < points.size(); ++k) {
            const int t = columns[k], from = std::min(depth - 1, int(std::ceil(desks[k])));
            const int walk = std::min(band, from + 1);
            if (walk < 2)
                continue;
            const double out = shade_foot([&](int i) { return double(at(even, t, from - i)); }, walk, rule,
                                          lights[k]);
            const double foot = from - out;
            const double d = from_end ? depth - 1 - foot : foot;
            points[k] = across_columns ? cv::Point2d(t, d) : cv::Point2d(d, t);
        }
    }
    const std::optional<Line> line = straight_through(points, PAGE_EDGE_FIT);
    if (!line)
        return std::nullopt;
    return Sharp{*line, rise, median(desks)};
}

// The page when the paper is what lies brighter than `level` in `grey`, the picture reduced by `scale`, its strokes
// closed.
std::optional<PagePlacement> page_at(const cv::Mat& rgb, const cv::Mat& grey, double scale, double level)
{
    const int w = rgb.cols, h = rgb.rows;
    cv::Mat bright;
    cv::threshold(grey, bright, level, 255, cv::THRESH_BINARY);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(bright, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    if (contours.empty())
        return std::nullopt;
    const auto largest = std::max_element(contours.begin(), contours.end(), [](const auto& a, const auto& b) {
        return cv::contourArea(a) < cv::contourArea(b);
    });
    const double total = double(grey.total());
    if (cv::contourArea(*largest) < PAGE_MIN_SHARE * total)
        return std::nullopt;
    cv::Mat paper = cv::Mat::zeros(grey.size(), CV_8UC1);
    cv::drawContours(paper, contours, int(largest - contours.begin()), cv::Scalar(255), cv::FILLED);
    const int paper_area = cv::countNonZero(paper);
    if (paper_area == int(total))
        return std::nullopt;
    // The desk lies plainly darker than the paper; the two halves of a plain page's grain do not.
    if (cv::mean(grey, paper)[0] - cv::mean(grey, paper == 0)[0] < DESK_CONTRAST)
        return std::nullopt;
    // Each side of the paper from where the desk gives way to it across each column or row: top, right, bottom,
    // left. A side with no desk beyond most of it (cut by the picture's edge) is the picture's edge.
    const int sw = paper.cols, sh = paper.rows;
    std::array<std::vector<cv::Point2d>, 4> points;
    for (int x = 0; x < sw; ++x) {
        int top = -1, bottom = -1;
        for (int y = 0; y < sh; ++y)
            if (paper.at<unsigned char>(y, x)) {
                if (top < 0)
                    top = y;
                bottom = y;
            }
        if (top > 0)
            points[0].emplace_back(x, top - 0.5);
        if (bottom >= 0 && bottom < sh - 1)
            points[2].emplace_back(x, bottom + 0.5);
    }
    for (int y = 0; y < sh; ++y) {
        const unsigned char* row = paper.ptr<unsigned char>(y);
        int left = -1, right = -1;
        for (int x = 0; x < sw; ++x)
            if (row[x]) {
                if (left < 0)
                    left = x;
                right = x;
            }
        if (right >= 0 && right < sw - 1)
            points[1].emplace_back(right + 0.5, y);
        if (left > 0)
            points[3].emplace_back(left - 0.5, y);
    }
    const std::array<Line, 4> edges{Line{0, 1, -0.5}, Line{1, 0, sw - 0.5}, Line{0, 1, sh - 0.5}, Line{1, 0, -0.5}};
    std::array<Line, 4> sides;
    std::array<bool, 4> seen{};
    for (std::size_t k = 0; k < 4; ++k) {
        const int length = k % 2 == 0 ? sw : sh;
        const std::optional<Line> line = side_line(points[k], length);
        const bool has_desk = points[k].size() >= DESK_BORDER * length;
        if (has_desk && !line)
            return std::nullopt;  // desk beyond it, but no straight edge: a shade, not a sheet's side
        sides[k] = line ? *line : edges[k];
        seen[k] = line.has_value();
    }
    // Each side on the picture's own pixels, then sharpened there.
    cv::Mat full_grey;
    cv::cvtColor(rgb, full_grey, cv::COLOR_RGB2GRAY);
    // A side found there stands a little further in: the picture's blur mixes the desk into the paper's outermost
    // pixels, which would read as a line of ink along the page.
    // The paper is there when a seen side ends in a step beyond a desk wider than a rule: the desk's edge, where a
    // lid's band or a shade along the picture's edge only ramps and a scan's border is a line.
    const cv::Point2d centre(w / 2.0, h / 2.0);
    bool stepped = false;
    for (std::size_t k = 0; k < 4; ++k) {
        Line& side = sides[k];
        side.c = side.c / scale + (side.a + side.b) * (0.5 / scale - 0.5);
        if (const std::optional<Sharp> sharp = sharpened(full_grey, k, side, PAGE_EDGE_REACH / scale)) {
            side = sharp->line;
            side.c += side.a * centre.x + side.b * centre.y > side.c ? PAGE_EDGE_INSET : -PAGE_EDGE_INSET;
            stepped = stepped || (seen[k] && sharp->rise <= PAGE_EDGE_STEP && sharp->desk >= PAGE_DESK_WIDTH);
        }
    }
    if (!stepped)
        return std::nullopt;
    // Corners top-left, top-right, bottom-right, bottom-left.
    std::array<cv::Point2f, 4> corners;
    for (std::size_t k = 0; k < 4; ++k) {
        const std::optional<cv::Point2d> c = meeting(sides[(k + 3) % 4], sides[k]);
        if (!c)
            return std::nullopt;
        corners[k] = cv::Point2f(float(c->x), float(c->y));
    }
    // The sides map onto the upright page's outer pixel edges, as the picture's own edges lie.
    const float right = float(w) - 0.5f, bottom = float(h) - 0.5f;
    const std::array<cv::Point2f, 4> upright{cv::Point2f(-0.5f, -0.5f), cv::Point2f(right, -0.5f),
                                             cv::Point2f(right, bottom), cv::Point2f(-0.5f, bottom)};
    // A photographed page lies square in its picture, each corner near the picture's: a page whose light falls
    // off splits at its shade instead, far from two of them.
    for (std::size_t k = 0; k < 4; ++k)
        if (std::abs(corners[k].x - upright[k].x) > PAGE_CORNER_REACH * w ||
            std::abs(corners[k].y - upright[k].y) > PAGE_CORNER_REACH * h)
            return std::nullopt;
    std::vector<cv::Point> polygon;
    for (const cv::Point2f& c : corners)
        polygon.emplace_back(cvRound(c.x), cvRound(c.y));
    // The paper is that quadrilateral: it fills the quadrilateral's part in the picture and hardly strays beyond.
    cv::Mat quad = cv::Mat::zeros(paper.size(), CV_8UC1);
    std::vector<cv::Point> small_polygon;
    for (const cv::Point2f& c : corners)
        small_polygon.emplace_back(cvRound((c.x + 0.5) * scale - 0.5), cvRound((c.y + 0.5) * scale - 0.5));
    cv::fillConvexPoly(quad, small_polygon, cv::Scalar(255));
    const int quad_area = cv::countNonZero(quad), shared = cv::countNonZero(quad & paper);
    if (shared < PAGE_QUAD_FILL * quad_area || paper_area - shared > (1 - PAGE_QUAD_FILL) * quad_area)
        return std::nullopt;
    PagePlacement page;
    page.size = rgb.size();
    std::copy(corners.begin(), corners.end(), page.corners.begin());
    page.to_upright = cv::getPerspectiveTransform(corners.data(), upright.data());
    page.outside = cv::Mat(h, w, CV_8UC1, cv::Scalar(255));
    cv::fillConvexPoly(page.outside, polygon, cv::Scalar(0));
    return page;
}

}  // namespace

std::optional<PagePlacement> find_desk_page(const cv::Mat& rgb)
{
    const int w = rgb.cols, h = rgb.rows;
    if (w < 16 || h < 16)
        return std::nullopt;
    const double scale = std::min(1.0, PAGE_PROBE / double(std::max(w, h)));
    cv::Mat small, grey;
    cv::resize(rgb, small, cv::Size(std::max(8, int(w * scale)), std::max(8, int(h * scale))), 0, 0, cv::INTER_AREA);
    cv::cvtColor(small, grey, cv::COLOR_RGB2GRAY);
    // The paper's tone without its strokes, then bright against the desk. Where light falls off across the page,
    // the brightest split parts the lit paper from the paper in shade, and the desk lies below the next one.
    // The picture's border is carried on outward first, so that a desk a pixel or two wide along it is not closed
    // away as a stroke.
    constexpr int close = 5;
    cv::Mat padded;
    cv::copyMakeBorder(grey, padded, close, close, close, close, cv::BORDER_REPLICATE);
    cv::morphologyEx(padded, padded, cv::MORPH_CLOSE, cv::Mat::ones(close, close, CV_8U));
    grey = padded(cv::Rect(close, close, grey.cols, grey.rows)).clone();
    cv::Mat unused;
    const double level = cv::threshold(grey, unused, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    if (std::optional<PagePlacement> page = page_at(rgb, grey, scale, level))
        return page;
    std::vector<unsigned char> below;
    std::copy_if(grey.begin<unsigned char>(), grey.end<unsigned char>(), std::back_inserter(below),
                 [&](unsigned char v) { return v <= level; });
    if (below.size() < 2)
        return std::nullopt;
    const double lower = cv::threshold(cv::Mat(1, int(below.size()), CV_8UC1, below.data()), unused, 0, 255,
                                       cv::THRESH_BINARY | cv::THRESH_OTSU);
    return page_at(rgb, grey, scale, lower);
}

}  // namespace korvex::extraction
