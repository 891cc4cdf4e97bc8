#include "app/extraction/grouping.h"

#include "app/extraction/analysis_cancel.h"
#include "app/extraction/extraction_geometry.h"
#include "app/extraction/frame_finder.h"
#include "app/extraction/sheet/text.h"
#include "app/extraction/sheet/text_height.h"
#include "app/extraction/sheet/units.h"
#include "app/extraction/sheet_marks.h"
#include "app/extraction/sheet_rules.h"
#include "app/model/statistics.h"
#include "app/model/text.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <queue>
#include <string>

namespace korvex::extraction {
namespace {

using namespace sheet_rules;

// Past this many pieces a page holds no views to tell apart (a fine pattern, a halftone, heavy grain): weighing
// each against every cluster grows with their square, over a minute at a hundred thousand pieces.
constexpr std::size_t MAX_PIECES = 10000;

struct Item {
    Component component;
    bool frame_shell = false;
};

// Labels `clean` with separator-aware healing and publishes this labelling's faint-bridge cuts.
Components joined_components(const cv::Mat& clean, Hints& hints)
{
    std::vector<Box> splits;
    const cv::Mat* separation = hints.separation_mask.empty() ? nullptr : &hints.separation_mask;
    Labels labelled = component_labels(clean, separation, &splits);
    hints.weak_separators = std::move(splits);
    Components result{labelled.labels, {}};
    for (int i = 1; i < labelled.count; ++i) {
        const int* row = labelled.stats.ptr<int>(i);
        result.items.push_back({i, stats_box(row), row[cv::CC_STAT_AREA]});
    }
    return result;
}

cv::Mat without_furniture(const cv::Mat& mask, const cv::Mat& auxiliary)
{
    cv::Mat clean = mask.clone();
    clean.setTo(0, auxiliary != 0);
    return clean;
}

// The frame of a drawing sheet, confirmed or not: a component spanning a good part of the page both ways, ruled
// along all four sides of its box, whose largest opening, its drawing field, is a sizeable part of the page. A
// view never spans a sheet's frame, and a ring touches its box at four points only; title blocks and margin
// strips are printed on the frame. `span` is the least share of the page it covers both ways. Returns the field
// (255 inside the opening), empty for any other component.
cv::Mat sheet_frame_field(const Component& item, const cv::Mat& labels, double span)
{
    const auto [x, y, r, s] = item.box;
    if (r - x < span * labels.cols || s - y < span * labels.rows ||
        double(r - x) * (s - y) < FIELD_SHARE * double(labels.total()))
        return {};
    const cv::Rect window = box_region(item.box, labels.size());
    const cv::Mat own = labels(window) == item.id;
    // A rule may stand inside the box's edge (zone marks beyond it) and wander a pixel or two (a turn left over).
    cv::Mat wide, tall;
    cv::dilate(own, wide, cv::Mat::ones(1, 5, CV_8U));
    cv::dilate(own, tall, cv::Mat::ones(5, 1, CV_8U));
    const std::vector<int> columns = ink_per_column(wide), rows = ink_per_row(tall);
    const int bx = std::max(RULE_BAND_MIN, int(RULE_BAND * window.width));
    const int by = std::max(RULE_BAND_MIN, int(RULE_BAND * window.height));
    auto ruled = [](const std::vector<int>& ink, int from, int to, int length) {
        return std::any_of(ink.begin() + from, ink.begin() + to, [&](int n) { return n >= RULE_LENGTH * length; });
    };
    if (!ruled(columns, 0, bx, window.height) || !ruled(columns, window.width - bx, window.width, window.height) ||
        !ruled(rows, 0, by, window.width) || !ruled(rows, window.height - by, window.height, window.width))
        return {};
    const cv::Mat open = own == 0;
    cv::Mat holes, stats;
    const int n = labelled_components(open, holes, stats, 4);
    int best = 0;
    long long best_area = 0;
    for (int i = 1; i < n; ++i) {
        const int hx = stats.at<int>(i, cv::CC_STAT_LEFT), hy = stats.at<int>(i, cv::CC_STAT_TOP);
        const int hw = stats.at<int>(i, cv::CC_STAT_WIDTH), hh = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        const bool outside = hx == 0 || hy == 0 || hx + hw == window.width || hy + hh == window.height;
        if (!outside && stats.at<int>(i, cv::CC_STAT_AREA) > best_area) {
            best = i;
            best_area = stats.at<int>(i, cv::CC_STAT_AREA);
        }
    }
    if (best == 0 || best_area < FIELD_SHARE * double(labels.total()))
        return {};
    const cv::Mat opening = holes == best;
    cv::Mat field = cv::Mat::zeros(labels.size(), CV_8UC1);
    field(window).setTo(255, opening);
    return field;
}

// A frame found by its shape is a drawing sheet's frame when it is printed along the paper's edges, within RULE_SIDE
// of both sides one way, or when the frame finder, run on the frame's own extent, confirms it by its title block or
// zone ticks: a frame printed smaller than the paper is measured by its own size there. A drawing's own rectangle
// standing in the paper (a lone large view with its panels) is neither, and stays a view.
constexpr double FRAME_CROP_PAD = 4.0;  // stroke widths of paper kept round the frame, so its rules are no edge

bool corroborated_frame(const Component& frame, const cv::Mat& clean, double stroke)
{
    const int pad = std::max(3, int(std::lround(FRAME_CROP_PAD * stroke)));
    const cv::Rect box = box_region(frame.box, clean.size());
    if (box.empty())
        return false;
    cv::Mat crop = cv::Mat::zeros(box.height + 2 * pad, box.width + 2 * pad, CV_8UC1);
    clean(box).copyTo(crop(cv::Rect(pad, pad, box.width, box.height)));
    Hints scratch;
    frame_and_title(crop, scratch);
    if (scratch.confirmed_frame)
        return true;
    const cv::Size page = clean.size();
    const auto [x, y, r, s] = frame.box;
    return std::max(x, page.width - r) <= RULE_SIDE * page.width ||
           std::max(y, page.height - s) <= RULE_SIDE * page.height;
}

Box bounding_box_of(const cv::Mat& mask)
{
    const cv::Rect r = cv::boundingRect(mask);
    return {r.x, r.y, r.x + r.width, r.y + r.height};
}

// The share of a component's pixels on `field`.
double share_on(const cv::Mat& labels, const Component& item, const cv::Mat& field)
{
    const cv::Rect window = box_region(item.box, labels.size());
    if (window.empty() || item.area <= 0)
        return 0.0;
    return double(cv::countNonZero((labels(window) == item.id) & field(window))) / double(item.area);
}

// Of `items` (pieces of `labels`), those lying wholly beyond `frame` (outer rules, end-exclusive), the largest
// first: 1 for a border whose convex hull holds FIELD_HELD of the ink of another such piece with more than
// `view_ink` pixels (a view), and 2 for every piece its hull so holds; else 0.
std::vector<unsigned char> held_beyond(const std::vector<Item>& items, const cv::Mat& labels, const Box& frame,
                                       double view_ink)
{
    const cv::Size size = labels.size();
    std::vector<unsigned char> held(items.size(), 0);
    std::vector<std::size_t> beyond;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Box& b = items[i].component.box;
        if (b[0] >= frame[2] || b[2] <= frame[0] || b[1] >= frame[3] || b[3] <= frame[1])
            beyond.push_back(i);
    }
    auto extent = [&](std::size_t i) {
        const Box& b = items[i].component.box;
        return double(b[2] - b[0]) * (b[3] - b[1]);
    };
    std::stable_sort(beyond.begin(), beyond.end(), [&](std::size_t a, std::size_t b) { return extent(a) > extent(b); });
    for (const std::size_t i : beyond) {
        const Component& border = items[i].component;
        auto within = [&](std::size_t j) {
            return j != i && held[j] == 0 && contains(border.box, items[j].component.box);
        };
        if (held[i] != 0 || std::none_of(beyond.begin(), beyond.end(), [&](std::size_t j) {
                return within(j) && items[j].component.area > view_ink;
            }))
            continue;
        const cv::Rect window = box_region(border.box, size);
        std::vector<cv::Point> pixels, hull;
        cv::findNonZero(labels(window) == border.id, pixels);
        if (pixels.size() < 3)
            continue;
        cv::convexHull(pixels, hull);
        cv::Mat filled = cv::Mat::zeros(window.size(), CV_8UC1);
        cv::fillConvexPoly(filled, hull, 255);
        std::vector<std::size_t> inside;
        bool view = false;
        for (const std::size_t j : beyond) {
            const Component& piece = items[j].component;
            if (!within(j))
                continue;
            const cv::Rect own = box_region(piece.box, size) & window;
            if (cv::countNonZero((labels(own) == piece.id) & filled(own - window.tl())) < FIELD_HELD * piece.area)
                continue;
            inside.push_back(j);
            view = view || piece.area > view_ink;
        }
        if (!view)
            continue;
        held[i] = 1;
        for (const std::size_t j : inside)
            held[j] = 2;
    }
    return held;
}

// Drawn line widths: the pieces of one view broken apart come this near each other at most, as drawn (a dashed
// line's gaps are three or four widths, a stroke's faint stretch lost a few more).
constexpr double VIEW_REACH = 8.0;
// Drawn line widths: the gap of a dashed or dash-dotted line, at most.
constexpr double DASH_GAP = 4.0;

// Pixels on the mask: how near the pieces of one view come there. The halo about both pieces' strokes reaches into
// the gap between them, half of it from either side.
int view_reach(const LineUnits& lines)
{
    return std::max(1, int(std::lround(VIEW_REACH * lines.drawn - lines.halo)));
}

// The views of a drawing sheet stand apart along the whole of their facing sides, however close; the pieces of
// one view left apart by a faint stretch of its strokes (a screw's head and shank) or drawn in dashes come near
// each other only where a stroke breaks off. Two clusters are pieces of one view when their ink comes within
// the reach of each other and one of them reaches the other only with the ends of its strokes: every stretch of
// its ink running beside the other, within twice their gap, is short (BREAK_SPAN times that). The nearest pieces
// join first and each later join is weighed on the ink of all that joined so far, never on boxes grown by it: a
// view's outline broken into short bits still faces the next view along its whole side. A cluster whose box
// holds another's is left to the nesting rule. Returns, for each cluster, the first cluster of its view (itself
// when it is the first or stands alone); `apart` marks clusters that join nothing (furniture).
std::vector<std::size_t> pieces_of_views(const std::vector<Cluster>& clusters, const std::vector<bool>& apart,
                                         const cv::Mat& labels, const cv::Mat& clean, int reach,
                                         const Cancel& check)
{
    const std::size_t n = clusters.size();
    std::vector<std::size_t> root(n);
    std::vector<Box> box(n);
    for (std::size_t k = 0; k < n; ++k)
        root[k] = k, box[k] = clusters[k].box;
    auto find = [&](std::size_t k) {
        while (root[k] != k)
            k = root[k] = root[root[k]];
        return k;
    };
    std::vector<int> cluster_of;  // by label, -1 for none
    for (std::size_t k = 0; k < n; ++k)
        for (const int id : clusters[k].members) {
            if (cluster_of.size() <= std::size_t(id))
                cluster_of.resize(std::size_t(id) + 1, -1);
            cluster_of[std::size_t(id)] = int(k);
        }
    // The ink within `window` of the clusters that `in` holds.
    auto ink_of = [&](const cv::Rect& window, auto in) {
        cv::Mat own(window.size(), CV_8UC1);
        for (int row = 0; row < window.height; ++row) {
            const int* label = labels.ptr<int>(window.y + row) + window.x;
            const unsigned char* ink = clean.ptr<unsigned char>(window.y + row) + window.x;
            unsigned char* out = own.ptr<unsigned char>(row);
            for (int col = 0; col < window.width; ++col) {
                const std::size_t id = std::size_t(label[col]);
                out[col] = ink[col] != 0 && id < cluster_of.size() && cluster_of[id] >= 0 &&
                                   in(std::size_t(cluster_of[id]))
                               ? 255
                               : 0;
            }
        }
        return own;
    };
    auto grown = [](const Box& b, int by) { return Box{b[0] - by, b[1] - by, b[2] + by, b[3] + by}; };
    // Where ink of either of two boxes can lie within the reach of the other's, with the reach about it.
    auto meeting = [&](const Box& a, const Box& b) {
        const Box ga = grown(a, reach), gb = grown(b, reach);
        return box_region(grown(Box{std::max(ga[0], gb[0]), std::max(ga[1], gb[1]), std::min(ga[2], gb[2]),
                                    std::min(ga[3], gb[3])},
                                reach),
                          labels.size());
    };
    auto distances_to = [](const cv::Mat& ink) {
        cv::Mat to;
        cv::distanceTransform(ink == 0, to, cv::DIST_L2, cv::DIST_MASK_3);
        return to;
    };
    // Every stretch of `ink` running beside the other's ink (`to_other`, its distances), within twice their gap, is
    // short: BREAK_SPAN times that.
    auto only_ends = [&](const cv::Mat& ink, const cv::Mat& to_other, double beside) {
        const cv::Mat close = ink & (to_other <= beside);
        cv::Mat parts, stats;
        const int count = labelled_components(close, parts, stats);
        for (int i = 1; i < count; ++i)
            if (std::max(stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT)) >
                BREAK_SPAN * beside)
                return false;
        return true;
    };
    struct Near {
        double distance;
        std::size_t a, b;
    };
    std::vector<Near> near;
    for (std::size_t a = 0; a < n; ++a) {
        cancelled(check);
        for (std::size_t b = a + 1; b < n; ++b) {
            if (apart[a] || apart[b] || gap(box[a], box[b]) > reach || contains(box[a], box[b]) ||
                contains(box[b], box[a]))
                continue;
            const cv::Rect window = meeting(box[a], box[b]);
            if (window.empty())
                continue;
            const cv::Mat ink_a = ink_of(window, [&](std::size_t k) { return k == a; });
            const cv::Mat ink_b = ink_of(window, [&](std::size_t k) { return k == b; });
            if (cv::countNonZero(ink_a) == 0 || cv::countNonZero(ink_b) == 0)
                continue;
            double closest = 0;
            cv::minMaxLoc(distances_to(ink_b), &closest, nullptr, nullptr, nullptr, ink_a);
            if (closest <= reach)
                near.push_back({closest, a, b});
        }
    }
    std::stable_sort(near.begin(), near.end(), [](const Near& x, const Near& y) { return x.distance < y.distance; });
    for (const Near& pair : near) {
        cancelled(check);
        const std::size_t a = find(pair.a), b = find(pair.b);
        if (a == b || contains(box[a], box[b]) || contains(box[b], box[a]))
            continue;
        const cv::Rect window = meeting(box[a], box[b]);
        const cv::Mat ink_a = ink_of(window, [&](std::size_t k) { return find(k) == a; });
        const cv::Mat ink_b = ink_of(window, [&](std::size_t k) { return find(k) == b; });
        const cv::Mat to_a = distances_to(ink_a), to_b = distances_to(ink_b);
        double closest = 0;
        cv::minMaxLoc(to_b, &closest, nullptr, nullptr, nullptr, ink_a);
        const double beside = 2 * closest + HALO_REACH;
        if (!only_ends(ink_a, to_b, beside) && !only_ends(ink_b, to_a, beside))
            continue;
        root[b] = a;
        box[a] = union_box(box[a], box[b]);
    }
    // The first cluster of each view founds it.
    std::vector<std::size_t> first(n, n);
    for (std::size_t k = 0; k < n; ++k)
        first[find(k)] = std::min(first[find(k)], k);
    std::vector<std::size_t> out(n);
    for (std::size_t k = 0; k < n; ++k)
        out[k] = first[find(k)];
    return out;
}

// The specks set apart as dust that end the straight strokes of `view` (labels of its speck image `specks`): a
// centre line's dots and short dashes are fainter than its strokes and fall among the dust, yet they belong to the
// view. A speck joins when the view's ink (with the specks joined so far, those within its box too, which lead on
// to the ones beyond) comes within a dashed line's `gap` of it and runs on straight away from it for that long,
// within `width` of the line through the speck and its nearest ink, with paper on both sides of it or a line
// crossing it, never on one side alone: the nearest ink of a speck beside an outline lies across that outline,
// and of one past a corner, along an edge that turns. `reach` (the reach between a view's pieces) bounds the
// search about the view.
std::vector<int> line_end_specks(const Cluster& view, const cv::Mat& labels, const cv::Mat& clean,
                                 const cv::Mat& specks, const cv::Mat& speck_stats, const cv::Mat& centroids, int gap,
                                 int reach, double width)
{
    constexpr int LINKS = 4;          // a centre line runs past its view a dot, a dash and a dot or so
    constexpr double STRAIGHT = 0.8;  // of the samples along that line: on ink, and not lopsided
    const auto [x0, y0, x1, y1] = view.box;
    const int margin = (LINKS + 2) * reach;
    const cv::Rect window = box_region({x0 - margin, y0 - margin, x1 + margin, y1 + margin}, labels.size());
    const cv::Mat near_specks = specks(window);
    std::vector<int> ends;
    if (cv::countNonZero(near_specks) == 0)
        return ends;
    cv::Mat seed = cv::Mat::zeros(window.size(), CV_8UC1);
    for (const int id : view.members)
        seed.setTo(255, labels(window) == id);
    seed &= clean(window) != 0;
    std::vector<unsigned char> tried(std::size_t(speck_stats.rows), 0);
    for (int link = 0; link < LINKS; ++link) {
        cv::Mat to_ink;
        cv::distanceTransform(seed == 0, to_ink, cv::DIST_L2, cv::DIST_MASK_5);
        std::vector<int> joined;
        for (int row = 0; row < window.height; ++row) {
            const int* id = near_specks.ptr<int>(row);
            const float* d = to_ink.ptr<float>(row);
            for (int col = 0; col < window.width; ++col) {
                const int k = id[col];
                if (k <= 0 || tried[std::size_t(k)] || d[col] > gap)
                    continue;
                tried[std::size_t(k)] = 1;
                // The speck's nearest ink, from its middle.
                const cv::Point2d c(centroids.at<double>(k, 0) - window.x, centroids.at<double>(k, 1) - window.y);
                const int* st = speck_stats.ptr<int>(k);
                const cv::Rect around = cv::Rect(st[cv::CC_STAT_LEFT] - window.x - reach,
                                                 st[cv::CC_STAT_TOP] - window.y - reach,
                                                 st[cv::CC_STAT_WIDTH] + 2 * reach, st[cv::CC_STAT_HEIGHT] + 2 * reach) &
                                        cv::Rect({}, window.size());
                double best = 1e18;
                cv::Point2d q;
                for (int y = around.y; y < around.y + around.height; ++y) {
                    const unsigned char* ink = seed.ptr<unsigned char>(y);
                    for (int x = around.x; x < around.x + around.width; ++x)
                        if (ink[x] != 0 && near_specks.at<int>(y, x) != k) {
                            const double dd = (x - c.x) * (x - c.x) + (y - c.y) * (y - c.y);
                            if (dd < best)
                                best = dd, q = {double(x), double(y)};
                        }
                }
                if (best <= 0 || best > 1e17)
                    continue;
                // Along the line the ink runs on; beside it, a stroke's width and a little off, lies paper.
                const cv::Point2d u = (q - c) / std::sqrt(best), across(-u.y, u.x);
                const double side = width + 2;
                const cv::Rect inside({}, window.size());
                auto at = [&](const cv::Point2d& p) {
                    const cv::Point r(int(std::lround(p.x)), int(std::lround(p.y)));
                    return r.inside(inside) ? to_ink.at<float>(r) : 1e9f;
                };
                int on = 0, lopsided = 0, clear = 0, samples = 0;
                for (int t = 0; t <= gap; ++t, ++samples) {
                    const cv::Point2d p = q + t * u;
                    on += at(p) <= width ? 1 : 0;
                    const bool left = at(p + side * across) >= 2, right = at(p - side * across) >= 2;
                    lopsided += left != right ? 1 : 0;
                    clear += left && right ? 1 : 0;
                }
                if (on >= STRAIGHT * samples && lopsided <= (1 - STRAIGHT) * samples && 2 * clear >= samples)
                    joined.push_back(k);
            }
        }
        if (joined.empty())
            break;
        for (const int k : joined)
            seed.setTo(255, near_specks == k);
        ends.insert(ends.end(), joined.begin(), joined.end());
    }
    return ends;
}

// The distances along `ink` (CV_8UC1) from `from`, a pixel of it, stepping to the eight neighbours (diagonals by
// their length), CV_32FC1; FLT_MAX off the ink and where it does not reach.
cv::Mat distances_along(const cv::Mat& ink, cv::Point from)
{
    cv::Mat along(ink.size(), CV_32FC1, cv::Scalar(std::numeric_limits<float>::max()));
    using Step = std::pair<float, int>;  // distance, row-major index
    std::priority_queue<Step, std::vector<Step>, std::greater<Step>> open;
    along.at<float>(from) = 0;
    open.push({0.0f, from.y * ink.cols + from.x});
    while (!open.empty()) {
        const auto [d, index] = open.top();
        open.pop();
        const cv::Point p(index % ink.cols, index / ink.cols);
        if (d > along.at<float>(p))
            continue;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const cv::Point q(p.x + dx, p.y + dy);
                if ((dx == 0 && dy == 0) || q.x < 0 || q.y < 0 || q.x >= ink.cols || q.y >= ink.rows ||
                    ink.at<unsigned char>(q) == 0)
                    continue;
                const float next = d + (dx != 0 && dy != 0 ? float(std::numbers::sqrt2) : 1.0f);
                if (next < along.at<float>(q)) {
                    along.at<float>(q) = next;
                    open.push({next, q.y * ink.cols + q.x});
                }
            }
    }
    return along;
}

// Stroke widths: a branch off a stroke's run this long or longer (an arrow's barb, a letter written on a line)
// makes it a drawn figure; the grain's spurs on a stroke's rim are shorter.
constexpr double BRANCH_LENGTH = 2.0;

// The length of the way through `ink` (CV_8UC1, one piece) between its two farthest ends, 0 when it branches:
// some pixel of it lies off that way by a branch of BRANCH_LENGTH stroke widths `own` or more.
double way_through(const cv::Mat& ink, double own)
{
    std::vector<cv::Point> pixels;
    cv::findNonZero(ink, pixels);
    if (pixels.empty())
        return 0;
    auto farthest = [&](const cv::Mat& along) {
        cv::Point far;
        cv::minMaxLoc(along, nullptr, nullptr, nullptr, &far, ink);
        return far;
    };
    const cv::Point a = farthest(distances_along(ink, pixels.front()));
    const cv::Mat from_a = distances_along(ink, a);
    const cv::Point b = farthest(from_a);
    const cv::Mat from_b = distances_along(ink, b);
    const float length = from_a.at<float>(b);
    const float detour = float(2 * BRANCH_LENGTH * own);  // out along a branch and back
    for (const cv::Point& p : pixels)
        if (from_a.at<float>(p) + from_b.at<float>(p) - length >= detour)
            return 0;
    return length;
}

// Whether the drawing of `outer` bounds `box` (within its box) on three of its four sides or more: some of its
// own pixels lie in the strip beyond that side of `box`, across its breadth, out to the edge of `outer`'s box.
bool held_in(const Cluster& outer, const Box& box, const cv::Mat& labels)
{
    std::vector<unsigned char> own;
    for (const int id : outer.members) {
        if (own.size() <= std::size_t(id))
            own.resize(std::size_t(id) + 1, 0);
        own[std::size_t(id)] = 1;
    }
    const auto [ox0, oy0, ox1, oy1] = outer.box;
    const auto [x0, y0, x1, y1] = box;
    const Box strips[] = {{ox0, y0, x0, y1}, {x1, y0, ox1, y1}, {x0, oy0, x1, y0}, {x0, y1, x1, oy1}};
    int sides = 0;
    for (const Box& strip : strips) {
        const cv::Rect window = box_region(strip, labels.size());
        if (strip[2] <= strip[0] || strip[3] <= strip[1] || window.empty())
            continue;
        bool found = false;
        for (int row = window.y; row < window.y + window.height && !found; ++row) {
            const int* label = labels.ptr<int>(row);
            for (int col = window.x; col < window.x + window.width && !found; ++col)
                found = std::size_t(label[col]) < own.size() && own[std::size_t(label[col])] != 0;
        }
        sides += found ? 1 : 0;
    }
    return sides >= 3;
}

// Stroke widths: the band beside a furniture rule that its scanned edge, halo and compression rings reach into
// (the rule's own breadth, up to twice a view's stroke, blurred and ringing on either side).
constexpr double REMNANT_ZONE = 4.5;
// Of a remnant's length: the rule beside it runs along this much of it at least; a view's stroke passing a rule
// leaves it soon.
constexpr double REMNANT_COVER = 0.9;

int remnant_zone(double stroke) { return std::max(1, int(std::lround(REMNANT_ZONE * stroke))); }

// Whether `item` lies wholly beyond the frame's inner rules, in the margins that hold no view.
bool in_frame_margin(const Component& item, const Hints& hints, double stroke)
{
    if (!hints.frame_inner || !hints.confirmed_frame)
        return false;
    const int zone = remnant_zone(stroke);
    const auto [fx, fy, fr, fs] = *hints.frame_inner;
    const auto [x, y, r, s] = item.box;
    return r <= fx + zone || x >= fr - zone || s <= fy + zone || y >= fs - zone;
}

// What a furniture rule leaves beside it: a thin straight piece, at least twice as long as broad, lying wholly in
// the zone beside a line of furniture that runs along REMNANT_COVER of its length.
bool rule_remnant(const Component& item, const cv::Mat& labels, const cv::Mat& clean, const cv::Mat& furniture,
                  double stroke)
{
    const cv::Rect window = box_region(item.box, labels.size());
    if (window.empty())
        return false;
    const cv::Rect ink = cv::boundingRect((labels(window) == item.id) & (clean(window) != 0)) + window.tl();
    const bool upright = ink.height > ink.width;
    const int along = upright ? ink.height : ink.width, across = upright ? ink.width : ink.height;
    // The rule lies within the zone of the piece's far edge.
    const int reach = remnant_zone(stroke) - across + 1;
    if (ink.empty() || along < 2 * across || reach <= 0)
        return false;
    const cv::Rect band = upright ? cv::Rect(ink.x - reach, ink.y, ink.width + 2 * reach, ink.height)
                                  : cv::Rect(ink.x, ink.y - reach, ink.width, ink.height + 2 * reach);
    cv::Mat beside = furniture(band & cv::Rect(0, 0, labels.cols, labels.rows)) != 0;
    if (upright)
        beside = beside.t();
    const std::vector<int> covered = ink_per_row(beside);
    return std::any_of(covered.begin(), covered.end(), [&](int n) { return n >= REMNANT_COVER * along; });
}

// The page-wide measures of the grouping, as shares of the page's area (ink), of its sides or of the sheet's side
// (sizes), so that they hold at any resolution.
constexpr double TEXT_LINE_HEIGHT = 0.045;    // of the height: a native text line lower than this is a note
constexpr double ENCLOSED_SHARE = 0.9;        // of a part's pixels within a view's outline for it to be enclosed
constexpr double TEXT_STROKES = 7.0;          // stroke widths: lettering's height, drawn a tenth as thick as its
                                              // height with the drawing's lines heavier
constexpr double PEN_DOT = 0.785;             // squared line widths: the ink of the least dot a pen draws,
                                              // round and as wide as its line (pi / 4)
constexpr double SHORT_STROKE = 4.0;          // line widths: the length of a short stroke, as wide as its line
constexpr double SOLID_HULL = 0.8;            // of its convex hull: what a solid object's outline holds
constexpr double NEAR_PART = 3.0;             // text heights: a piece joining a view by nearness is smaller
constexpr double TINY_INK = 8.0;              // text heights of line: a cluster with less ink than a stroke this
                                              // long (a short word's letters) is tiny, at any size of page

// A page whose lines are not measured (a photograph, a native page) weighs its pieces by its size.
constexpr double SATELLITE_REACH = 0.009;     // of the sheet's side: how near a satellite stands to its view
constexpr double DOT_INK = 0.000004;          // of the area: the ink of an isolated dot, at most
constexpr double DOT_INK_MIN = 3.0;           // pixels: that ink, at the least
constexpr double DOT_SIZE = 0.02;             // of the sheet's side: the extent of a dot, under

}  // namespace

bool frame_is_shell(const Component& item, const cv::Mat& labels, const Hints& hints, double stroke)
{
    if (!hints.confirmed_frame)
        return false;
    // Beyond the inner rules lie only the frame's margins, out to the picture's edge (a filing strip, the paper's
    // own edge): the shell surrounds the field and holds almost none of its ink. A frame of one rule is its own
    // inner rule.
    const auto [fx, fy, fr, fs] = hints.frame_inner.value_or(*hints.confirmed_frame);
    const int zone = remnant_zone(stroke);
    const auto [x, y, r, s] = item.box;
    if (x > fx + zone || y > fy + zone || r < fr - zone || s < fs - zone)
        return false;
    const cv::Rect field = box_region({fx + zone, fy + zone, fr - zone, fs - zone}, labels.size());
    const int own = field.empty() ? 0 : cv::countNonZero(labels(field) == item.id);
    return own < SHELL_INSIDE * item.area;
}

GroupingResult grouping(const cv::Mat& mask, cv::Mat& auxiliary, Hints& hints, const Cancel& check)
{
    if (mask.dims != 2 || mask.type() != CV_8UC1 || auxiliary.size() != mask.size() || auxiliary.type() != CV_8UC1)
        throw ProgrammingError("grouping: mask and furniture mask differ");
    const int h = mask.rows, w = mask.cols;
    const double page = double(w) * h;
    const cv::Size size(w, h);
    const double side = sheet_side(size);
    GroupingResult result;

    // First labelling: only to find the large drawings that keep their own text lines; a page without text lines
    // (a scan) needs none.
    cv::Mat clean = without_furniture(mask, auxiliary);
    std::optional<Components> first;
    if (!hints.text.empty())
        first = joined_components(clean, hints);
    std::vector<Box> major;
    if (first)
        for (const Component& item : first->items) {
            if (!(item.area > page * VIEW_SHARE))
                continue;
            const bool in_text = std::any_of(hints.text.begin(), hints.text.end(),
                                             [&](const BoxF& text) { return contains(text, item.box, 6); });
            if (!in_text)
                major.push_back(item.box);
        }
    // Text lines outside every drawing are titles and notes, not views.
    bool text_set_apart = false;
    for (const BoxF& line : hints.text) {
        const Box text = clamp_box(line, size);
        if (std::any_of(major.begin(), major.end(), [&](const Box& big) { return contains(big, text, 5); }))
            continue;
        if (!(text[3] - text[1] < h * TEXT_LINE_HEIGHT))
            continue;
        const cv::Rect band = box_region({text[0] - 1, text[1] - 1, text[2] + 1, text[3] + 1}, size);
        if (!band.empty()) {
            auxiliary(band).setTo(255);
            text_set_apart = true;
        }
        result.boxes.push_back({text, TEXT_LINE_REASON});
    }

    // Labelled again only where text lines left the ink.
    if (text_set_apart)
        clean = without_furniture(mask, auxiliary);
    const Components second = first && !text_set_apart ? std::move(*first) : joined_components(clean, hints);
    const cv::Mat& labels = second.labels;
    const std::vector<int> counts = pixels_per_label(labels, int(second.items.size()) + 1, clean);
    // Notes, labels, remnants and the pieces of a view are weighed by the page's own strokes and lettering, which
    // turn and scale with it.
    // The ink's mean breadth, heavy rules weighing by their area, sizes the furniture's zones; the lettering and
    // the reaches between a view's pieces go by the lines' own width.
    const double stroke = stroke_width(clean), line = page_stroke_width(clean);
    // Too little lettering to measure (a finish mark's digits alone) is drawn at the size lettering is drawn at.
    double text = text_height(clean, line);
    // Tiny goes by the lettering as measured, else by the lines, not by the ink's mean breadth, which solid areas
    // swell.
    const double tiny_ink = TINY_INK * line * (text > 0 ? text : TEXT_STROKES * line);
    if (text <= 0)
        text = TEXT_STROKES * stroke;
    // A grain of dust on a drawing sheet holds less ink than the least dot its pen draws and is smaller than its
    // lettering: a dash-dot line's dots and a stipple's are the pen's and stay, however large the page.
    auto isolated_dot = [&](int ink, int extent) {
        if (hints.drawing_sheet)
            return ink < PEN_DOT * line * line && extent < text;
        return ink < std::max(DOT_INK_MIN, page * DOT_INK) && extent < side * DOT_SIZE;
    };
    std::vector<Item> kept;
    std::vector<unsigned char> excluded(second.items.size() + 1, 0);
    bool any_excluded = false;
    for (const Component& item : second.items) {
        const auto [x0, y0, x1, y1] = item.box;
        const int bw = x1 - x0, bh = y1 - y0;
        const int actual = counts[std::size_t(item.id)];
        const bool speck = isolated_dot(actual, std::max(bw, bh));
        const bool rail = in_frame_margin(item, hints, stroke);
        // A native page's text bands are furniture too, and a view's line may run along one.
        const bool sliver = !rail && hints.drawing_sheet && hints.text.empty() &&
                            rule_remnant(item, labels, clean, auxiliary, stroke);
        if (rail)
            result.boxes.push_back({item.box, RAIL_REASON});
        if (sliver)
            result.boxes.push_back({item.box, RULE_SLIVER_REASON});
        if (speck || rail || sliver) {
            excluded[std::size_t(item.id)] = 1;
            any_excluded = true;
            continue;
        }
        kept.push_back({item, frame_is_shell(item, labels, hints, stroke)});
    }
    // A drawing sheet's frames found by their shape: they and whatever stands outside their drawing field (title
    // block cells, margin strips, legends beyond the border) are furniture. A vector page's plain border that the
    // frame finder could not confirm is one too, or every view inside it would fold into its region; there only
    // a border around most of the page counts, and the sheet rules below stay with raster sheets.
    std::vector<Box> field_boxes;  // the drawing fields of the frames found by their shape
    // What holds less than FIELD_HELD of its ink on `field` is furniture, and the frames found are dropped. A second
    // sheet printed beside the frames (two sheets to a page) lies wholly beyond them within its own border: `held`
    // marks that border (1), furniture, and what its outline holds (2), that sheet's field.
    const auto keep_within = [&](const cv::Mat& field, const std::vector<unsigned char>& held) {
        std::vector<Item> inside;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const Item& entry = kept[i];
            if (excluded[std::size_t(entry.component.id)] != 0)
                continue;
            if (held[i] != 2 && !field.empty() && share_on(labels, entry.component, field) < FIELD_HELD) {
                excluded[std::size_t(entry.component.id)] = 1;
                any_excluded = true;
                result.boxes.push_back({entry.component.box, held[i] == 1 ? FRAME_REASON : TITLE_REASON});
                continue;
            }
            inside.push_back(entry);
        }
        kept = std::move(inside);
    };
    const bool vector_page = hints.paths.value_or(0) > 0;
    if (hints.drawing_sheet || vector_page) {
        // A drawing sheet's frame is told by its field and its corroboration at any share of the picture (a sheet
        // lying on a larger scan); a vector page's plain border only around most of the page.
        const double span = hints.drawing_sheet ? 0.0 : SHELL_SPAN;
        const double frame_stroke = hints.drawing_sheet ? stroke : 1.0;
        // Frames one inside another bound one field, their innermost; frames side by side (two sheets printed to
        // one page) each bound their own.
        std::vector<cv::Mat> fields;
        std::optional<Box> frames;
        for (const Item& entry : kept) {
            const cv::Mat own = sheet_frame_field(entry.component, labels, span);
            if (own.empty() || (hints.drawing_sheet && !corroborated_frame(entry.component, clean, frame_stroke)) ||
                (!hints.drawing_sheet && !holds_a_view(entry.component, labels, own)))
                continue;
            const auto nested = std::find_if(fields.begin(), fields.end(),
                                             [&](const cv::Mat& f) { return cv::countNonZero(f & own) > 0; });
            if (nested == fields.end())
                fields.push_back(own);
            else
                *nested &= own;
            excluded[std::size_t(entry.component.id)] = 1;
            any_excluded = true;
            result.boxes.push_back({entry.component.box, FRAME_REASON});
            frames = frames ? union_box(*frames, entry.component.box) : entry.component.box;
        }
        cv::Mat field;
        for (const cv::Mat& f : fields)
            field = field.empty() ? f : (field | f);
        keep_within(field, frames && hints.drawing_sheet
                               ? held_beyond(kept, labels, *frames, VIEW_SHARE * page)
                               : std::vector<unsigned char>(kept.size(), 0));
        for (const cv::Mat& f : fields)
            field_boxes.push_back(bounding_box_of(f));
    }
    if (hints.drawing_sheet && hints.confirmed_frame && hints.frame_inner && field_boxes.empty()) {
        // A scanned sheet's field lies within its frame's inner rules: what holds most of its ink beyond them (a
        // filing strip's cells, a box on the rule, a mark crossing it) is furniture; a view reaching across is not.
        const auto [fx, fy, fr, fs] = *hints.frame_inner;
        cv::Mat inner_field = cv::Mat::zeros(size, CV_8UC1);
        inner_field(box_region({fx + 1, fy + 1, fr, fs}, size)).setTo(255);
        keep_within(inner_field, held_beyond(kept, labels, *hints.confirmed_frame, VIEW_SHARE * page));
    }
    if (any_excluded)
        auxiliary.setTo(255, flagged_pixels(labels, excluded));
    if (kept.size() > MAX_PIECES) {
        const Box whole{0, 0, w, h};
        result.regions.push_back({whole, true, true});
        result.outlines.emplace_back();
        result.suspects.push_back(whole);
        result.crowded = true;
        return result;
    }

    const bool framed_sheet =
        (hints.confirmed_frame || (!field_boxes.empty() && hints.drawing_sheet)) && hints.text.empty();
    // The lines as drawn and the halo the mask holds about them, read on the page the mask was read on.
    LineUnits lines;
    if (hints.drawing_sheet && hints.sample_rgb.size() == size && hints.sample_rgb.type() == CV_8UC3) {
        cv::Mat grey;
        cv::cvtColor(hints.sample_rgb, grey, cv::COLOR_RGB2GRAY);
        lines = line_units(clean, grey);
    }
    // Placement, largest first: a component joins an earlier anchor only on positive evidence, the nearest of those
    // that claim it (of two as near, the larger).
    // A drawing sheet's satellite (a dot, an arrow's head, a detail drawn apart) stands off its view by a dashed
    // line's gap at most, in the lines' own widths, however much desk or margin the picture holds.
    const double distance_limit = hints.drawing_sheet ? double(std::max(1L, std::lround(DASH_GAP * lines.drawn)))
                                                      : std::max(3.0, SATELLITE_REACH * side);
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Item& a, const Item& b) { return a.component.area > b.component.area; });
    // Glyphs and words standing in a line of text are lettering, whether a frame holds them or not.
    std::vector<bool> in_line(kept.size(), false);
    if ((hints.drawing_sheet || framed_sheet) && hints.text.empty()) {
        std::vector<Component> pieces;
        for (const Item& entry : kept)
            pieces.push_back(entry.component);
        in_line = text_line_pieces(pieces, labels, clean, text, line);
    }
    std::vector<Cluster> merged;
    struct Choice {
        double cost;
        std::size_t cluster;
    };
    for (std::size_t i = 0; i < kept.size(); ++i) {
        cancelled(check);  // each piece is weighed against every cluster so far
        const Item& entry = kept[i];
        const Component& item = entry.component;
        // Lettering written close to a view is no part of it: it joins only what encloses it.
        const bool wordy = in_line[i] || (framed_sheet && written_word(item, labels, clean, text));
        // On a drawing sheet a piece with a view's ink or size (a small outline holds little ink) joins another
        // only as its broken-off part, which the pieces of views weigh by where their strokes meet: near by boxes
        // is no evidence, views stand close. Smaller ones (a detail, a dot, an arrow's head) may stand near.
        const int extent = std::max(item.box[2] - item.box[0], item.box[3] - item.box[1]) - 4;  // grown box
        const bool near_by_box =
            !(hints.drawing_sheet && (item.area > VIEW_SHARE * page || extent > NEAR_PART * text));
        std::vector<Choice> choices;
        for (std::size_t k = 0; k < merged.size(); ++k) {
            const Component& anchor = merged[k].anchor;
            if (entry.frame_shell || merged[k].frame_shell)
                continue;
            const double distance = gap(anchor.box, item.box);
            const bool enclosed =
                contains(anchor.box, item.box) && enclosed_fraction(labels, anchor, item) >= ENCLOSED_SHARE;
            const bool satellite = is_satellite(anchor, item);
            const bool native_part = satellite && native_part_bound(anchor, item, hints);
            const bool near = satellite && near_by_box && distance <= distance_limit;
            if (enclosed || (!wordy && (near || native_part)))
                choices.push_back({enclosed ? 0.0 : distance, k});
        }
        std::stable_sort(choices.begin(), choices.end(),
                         [](const Choice& a, const Choice& b) { return a.cost < b.cost; });
        if (choices.empty()) {
            merged.push_back({item.box, item.area, entry.frame_shell, item, {item.id}});
            continue;
        }
        Cluster& target = merged[choices[0].cluster];
        target.box = union_box(target.box, item.box);
        target.area += item.area;
        target.members.push_back(item.id);
    }
    if (merged.empty())
        return result;
    // The frame's inner rules, confirmed or found by its shape, bound the field where notes and symbols stand.
    const std::vector<Box> inner = hints.frame_inner ? std::vector<Box>{*hints.frame_inner} : field_boxes;
    const bool scanned_frame = framed_sheet;
    Notes notes{std::vector<bool>(merged.size()), std::vector<bool>(merged.size()), {}};
    if (scanned_frame)
        notes = read_notes(merged, labels, clean, second.items, inner, text, VIEW_SHARE * page);
    // A cluster of lettering alone, standing in a line of text, is text at any height of its own (a heading).
    std::vector<bool> line_piece(second.items.size() + 1, false);
    for (std::size_t i = 0; i < kept.size(); ++i)
        line_piece[std::size_t(kept[i].component.id)] = in_line[i];
    std::vector<bool> words = notes.words;
    for (std::size_t k = 0; k < merged.size(); ++k)
        words[k] = words[k] || std::all_of(merged[k].members.begin(), merged[k].members.end(),
                                           [&](int id) { return line_piece[std::size_t(id)]; });
    const std::vector<bool>& corner = notes.corner;
    auto furniture = [&](std::size_t k) { return merged[k].frame_shell || words[k] || corner[k]; };
    // The views of a drawing sheet: clusters that are pieces of one view broken apart join the first of them,
    // itself no furniture.
    std::vector<bool> absorbed(merged.size(), false);
    auto absorb = [&](std::size_t a, std::size_t b) {
        Cluster& into = merged[a];
        into.box = union_box(into.box, merged[b].box);
        into.area += merged[b].area;
        into.members.insert(into.members.end(), merged[b].members.begin(), merged[b].members.end());
        absorbed[b] = true;
    };
    std::vector<const Component*> by_id(second.items.size() + 1, nullptr);
    for (const Component& item : second.items)
        by_id[std::size_t(item.id)] = &item;
    auto ink_of_piece = [&](int id) {
        const cv::Rect window = box_region(by_id[std::size_t(id)]->box, size);
        return cv::Mat((labels(window) == id) & (clean(window) != 0));
    };
    // A cluster each of whose pieces is one straight stroke drawn with the page's pen (a dash, a rule's stub).
    auto stroke_only = [&](std::size_t k) {
        for (const int id : merged[k].members) {
            const cv::Rect window = box_region(by_id[std::size_t(id)]->box, size);
            const cv::Mat ink = ink_of_piece(id);
            const int extent = std::max(window.width, window.height) - 4;  // the grown box, 2 px past the ink
            const double own = stroke_width(ink);
            if (own > DRAWN_STROKE * line ||
                double(cv::countNonZero(ink)) > GLYPH_STROKES_INK * own * std::max(1, extent))
                return false;
        }
        return true;
    };
    // A cluster of one piece drawn with the page's pen, a short stroke long at least (a pen's dot is none), enclosing
    // no paper, branching nowhere (a dimension's arrows and figures do) and running on from one end to the other
    // little longer than straight across (GLYPH_STROKES_INK times that, whichever way it runs): a hair on the glass,
    // a crop mark's tick, a stray pen line. An outline open on one side runs back along itself.
    auto lone_stroke = [&](std::size_t k) {
        if (merged[k].members.size() != 1)
            return false;
        const cv::Mat ink = ink_of_piece(merged[k].members[0]);
        std::vector<cv::Point> pixels;
        cv::findNonZero(ink, pixels);
        if (pixels.empty())
            return false;
        const cv::Size2f run = cv::minAreaRect(pixels).size;
        const double across = std::max(run.width, run.height) + 1, own = stroke_width(ink);
        if (across < SHORT_STROKE * line || own > DRAWN_STROKE * line || encloses_paper(ink))
            return false;
        const double way = way_through(ink, own);
        return way > 0 && way <= GLYPH_STROKES_INK * across;
    };
    // A cluster that is one solid object: its ink is mostly core (FILL_CORE line widths across or more), what
    // lies beyond that core's reach is less than a stroke a text height long (a view with a solid fill has the
    // strokes of its outline besides), and its outline holds most of its convex hull.
    auto solid_cluster = [&](std::size_t k) {
        // Over its pieces' own boxes: a view that notes cut shrank keeps pieces reaching past its box.
        cv::Rect window;
        for (const int id : merged[k].members)
            window |= box_region(by_id[std::size_t(id)]->box, size);
        cv::Mat ink = cv::Mat::zeros(window.size(), CV_8UC1);
        for (const int id : merged[k].members) {
            const cv::Rect piece = box_region(by_id[std::size_t(id)]->box, size);
            ink(piece - window.tl()) |= ink_of_piece(id);
        }
        if (!(stroke_width(ink) > DRAWN_STROKE * line))
            return false;
        const int across = 2 * int(std::lround(FILL_CORE * line / 2)) + 1;
        cv::Mat core;
        cv::morphologyEx(ink, core, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_ELLIPSE, {across, across}));
        const cv::Mat reach = grown_by(core, across);
        const int all = cv::countNonZero(ink), strokes = cv::countNonZero(ink & ~reach);
        if (cv::countNonZero(core) < BLOT_CORE_SHARE * all || strokes >= text * line)
            return false;
        // And compact, its pale letters or holes aside: a small view drawn in heavy strokes (a ring on a rod)
        // leaves paper between them.
        std::vector<std::vector<cv::Point>> outer;
        cv::findContours(ink, outer, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        std::vector<cv::Point> points, hull;
        double filled = 0;
        for (const std::vector<cv::Point>& contour : outer)
            filled += cv::contourArea(contour), points.insert(points.end(), contour.begin(), contour.end());
        cv::convexHull(points, hull);
        return filled >= SOLID_HULL * cv::contourArea(hull);
    };
    // The specks set apart as dust that end a cluster's straight strokes: a centre line's dots and short dashes.
    cv::Mat specks, speck_stats, centroids;
    if (hints.drawing_sheet && hints.dust.size() == size && cv::countNonZero(hints.dust) > 0)
        cv::connectedComponentsWithStats(hints.dust != 0, specks, speck_stats, centroids, 8, CV_32S);
    const int dash_gap = std::max(1, int(std::lround(DASH_GAP * lines.drawn)));
    auto ends_of = [&](const Cluster& cluster) {
        return specks.empty() ? std::vector<int>{}
                              : line_end_specks(cluster, labels, clean, specks, speck_stats, centroids, dash_gap,
                                                view_reach(lines), lines.drawn + lines.halo);
    };
    if (hints.drawing_sheet) {
        std::vector<bool> apart(merged.size());
        for (std::size_t k = 0; k < merged.size(); ++k)
            apart[k] = furniture(k);
        const int reach = view_reach(lines);
        // A dash-dot line's dots fell among the dust: the pieces of a view are weighed with the dots ending their
        // strokes, so the gap about a dot is a dashed line's gap, not both of them and the dot.
        std::vector<Cluster> reaching = merged;
        cv::Mat reach_labels = labels, reach_ink = clean;
        if (!specks.empty()) {
            reach_labels = labels.clone();
            reach_ink = clean.clone();
            int next = int(second.items.size()) + 1;
            for (std::size_t k = 0; k < merged.size(); ++k) {
                if (apart[k])
                    continue;
                for (const int id : ends_of(merged[k])) {
                    const Box speck = stats_box(speck_stats.ptr<int>(id));
                    const cv::Rect window = box_region(speck, size);
                    const cv::Mat own = specks(window) == id;
                    if (cv::countNonZero(own & (reach_labels(window) != 0)) > 0)
                        continue;  // another cluster's already
                    reach_labels(window).setTo(next, own);
                    reach_ink(window).setTo(255, own);
                    reaching[k].members.push_back(next++);
                    reaching[k].box = union_box(reaching[k].box, speck);
                }
            }
        }
        const std::vector<std::size_t> view_of =
            pieces_of_views(reaching, apart, reach_labels, reach_ink, reach, check);
        for (std::size_t b = 0; b < merged.size(); ++b) {
            if (view_of[b] != b)
                absorb(view_of[b], b);
        }
        // A part drawn in broken lines alone (a design's unclaimed part) is no view of its own: its pieces, two or
        // more, are each one straight stroke, and it belongs to the view whose box it stands nearest, within the
        // reach between a view's pieces. A lone stroke may be a letter or a rule's stub.
        auto open_view = [&](std::size_t k) { return !absorbed[k] && !furniture(k); };
        for (std::size_t b = 0; b < merged.size(); ++b) {
            if (!open_view(b) || merged[b].members.size() < 2 || !stroke_only(b))
                continue;
            std::size_t nearest = b;
            double best = reach;
            for (std::size_t a = 0; a < merged.size(); ++a)
                if (a != b && open_view(a) && merged[a].area > merged[b].area &&
                    gap(merged[a].box, merged[b].box) <= best)
                    nearest = a, best = gap(merged[a].box, merged[b].box);
            if (nearest != b && !stroke_only(nearest))
                absorb(nearest, b);
        }
    }
    std::vector<const Cluster*> large;
    for (std::size_t k = 0; k < merged.size(); ++k)
        if (merged[k].area > VIEW_SHARE * page && !words[k] && !absorbed[k])
            large.push_back(&merged[k]);
    std::vector<Box> boxes;
    boxes.reserve(merged.size());
    for (const Cluster& cluster : merged)
        boxes.push_back(cluster.box);
    if (!specks.empty()) {
        result.line_ends = cv::Mat::zeros(size, CV_8UC1);
        for (std::size_t k = 0; k < merged.size(); ++k)
            if (!absorbed[k] && !furniture(k))
                for (const int id : ends_of(merged[k])) {
                    const Box speck = stats_box(speck_stats.ptr<int>(id));
                    const cv::Rect window = box_region(speck, size);
                    boxes[k] = union_box(boxes[k], speck);
                    result.line_ends(window).setTo(255, specks(window) == id);
                }
    }
    const std::vector<Box> padded = padded_regions(boxes, size);
    std::vector<unsigned char> stray(second.items.size() + 1, 0);
    bool any_stray = false;
    // Views never nest on a sheet: a cluster whose box lies within another's, or within a stroke's halo of it (a
    // broken stroke along its edge), belongs to that one, and the region of the outer one already holds it; a
    // view-sized one only when the other's drawing bounds it on three sides or more (the inner circle of a ring, a
    // part in the mouth of a U), so a view standing in the bend of an L-shaped one stays a view. Of two clusters
    // each within the other, the first stays.
    const int halo = HALO_REACH;
    std::vector<bool> nested = absorbed;
    std::vector<std::size_t> nested_in(merged.size());
    for (std::size_t k = 0; k < merged.size(); ++k)
        nested_in[k] = k;
    for (std::size_t inner = 0; inner < merged.size(); ++inner) {
        cancelled(check);
        for (std::size_t outer = 0; outer < merged.size() && !nested[inner]; ++outer) {
            if (inner == outer || absorbed[outer] || furniture(inner) || furniture(outer) ||
                !contains(merged[outer].box, merged[inner].box, halo) ||
                (contains(merged[inner].box, merged[outer].box, halo) && inner < outer))
                continue;
            // A piece smaller than a view (a broken stroke, a dash of its outline) belongs to the view whose box
            // holds it; a view in another's box stays apart unless that one's outline encloses it.
            if (!(merged[inner].area > VIEW_SHARE * page))
                nested[inner] = true;
            else
                nested[inner] = held_in(merged[outer], merged[inner].box, labels);
            if (nested[inner])
                nested_in[inner] = outer;
        }
    }
    // The cluster whose region holds each one's ink.
    auto holder = [&](std::size_t k) {
        for (std::size_t steps = 0; nested_in[k] != k && steps < merged.size(); ++steps)
            k = nested_in[k];
        return k;
    };
    std::vector<int> holder_of(second.items.size() + 1, -1);  // by label
    for (std::size_t k = 0; k < merged.size(); ++k)
        if (!absorbed[k])
            for (const int id : merged[k].members)
                holder_of[std::size_t(id)] = int(holder(k));
    auto outline_of = [&](std::size_t k, const Box& box) {
        std::vector<cv::Point> points;
        const cv::Rect window = box_region(box, size);
        for (int row = window.y; row < window.y + window.height; ++row) {
            const int* label = labels.ptr<int>(row);
            const unsigned char* ink = clean.ptr<unsigned char>(row);
            const unsigned char* end = result.line_ends.empty() ? nullptr : result.line_ends.ptr<unsigned char>(row);
            for (int col = window.x; col < window.x + window.width; ++col)
                if ((ink[col] != 0 && holder_of[std::size_t(label[col])] == int(k)) || (end && end[col] != 0))
                    points.emplace_back(col, row);
        }
        std::vector<cv::Point> hull;
        if (!points.empty())
            cv::convexHull(points, hull);
        return hull;
    };
    // The labels written beside views ("图1", "FIG. 1") are text.
    std::vector<bool> lettering(merged.size(), false);
    for (std::size_t k = 0; k < merged.size(); ++k)
        lettering[k] = !large.empty() && !nested[k] && !merged[k].frame_shell && !furniture(k) &&
                       !(merged[k].area > VIEW_SHARE * page);
    std::vector<Box> view_boxes;
    for (const Cluster* view : large)
        view_boxes.push_back(view->box);
    const std::vector<bool> figure_label = figure_labels(merged, lettering, view_boxes, labels, clean, text);
    for (std::size_t k = 0; k < merged.size(); ++k) {
        const Cluster& cluster = merged[k];
        if (nested[k])
            continue;
        const bool tiny = cluster.area < tiny_ink;
        const bool isolated_tiny =
            tiny && !large.empty() &&
            std::none_of(large.begin(), large.end(),
                         [&](const Cluster* big) { return contains(big->box, cluster.box, 5); });
        // On a drawing sheet the views are drawn at a readable size: a tiny mark apart from them is a stub of the
        // frame's furniture or a clump of dust or paper grain, not a view of its own.
        const bool label = figure_label[k];
        // A lone stroke drawn on (a hair on the glass, a crop mark's tick, a stray pen line) is no view: a view's
        // outline turns and closes, and its pieces broken apart have joined it.
        const bool stroke = hints.drawing_sheet && !cluster.frame_shell && lone_stroke(k);
        const bool stray_mark = isolated_tiny && (scanned_frame || hints.drawing_sheet) && !cluster.frame_shell;
        // A solid object lying on the sheet (a label tape, a magnet, a blot) is no drawing: its ink is many lines
        // wide throughout, where a view's fills are parts of a piece drawn in strokes.
        const bool solid = hints.drawing_sheet && !cluster.frame_shell && !tiny && solid_cluster(k);
        // A table of text ruled on the sheet (a parts list) is text, with the lettering its cells hold.
        const bool table = hints.drawing_sheet && !cluster.frame_shell && !tiny &&
                           ruled_table(cluster.anchor, labels, clean, text);
        if (stray_mark || words[k] || corner[k] || label || stroke || table || solid) {
            for (const int id : cluster.members)
                stray[std::size_t(id)] = 1;
            // What a table's cells or an object hold goes with it.
            for (std::size_t j = 0; (table || solid) && j < merged.size(); ++j)
                if (j != k && !absorbed[j] && holder(j) == k)
                    for (const int id : merged[j].members)
                        stray[std::size_t(id)] = 1;
            any_stray = true;
            result.boxes.push_back({cluster.box, label      ? FIGURE_LABEL_REASON
                                                 : words[k]  ? TEXT_ROW_REASON
                                                 : corner[k] ? CORNER_MARK_REASON
                                                 : stroke    ? LONE_STROKE_REASON
                                                 : table     ? TABLE_REASON
                                                 : solid     ? SOLID_REASON
                                                             : STRAY_MARK_REASON});
            continue;
        }
        const bool questionable = cluster.frame_shell || isolated_tiny;
        if (questionable)
            result.suspects.push_back(cluster.box);
        const Box& grown = padded[k];
        result.regions.push_back({clamp_box({double(grown[0]), double(grown[1]), double(grown[2]), double(grown[3])},
                                            size),
                                  !cluster.frame_shell, questionable});
        result.outlines.push_back(outline_of(k, boxes[k]));
    }
    for (const int id : notes.taken)
        stray[std::size_t(id)] = 1;
    if (any_stray || !notes.taken.empty())
        auxiliary.setTo(255, flagged_pixels(labels, stray));
    // Reading order: rows, each of the regions whose tops stand above the bottom of its topmost one, then left to
    // right; the views of a sheet's row stand side by side at any size of page.
    std::vector<std::size_t> order(result.regions.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
        return result.regions[i].box[1] < result.regions[j].box[1];
    });
    std::vector<std::size_t> row(order.size());
    for (std::size_t first = 0, k = 0; k < order.size(); ++k) {
        if (result.regions[order[k]].box[1] >= result.regions[order[first]].box[3])
            first = k;
        row[order[k]] = first;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
        return row[i] != row[j] ? row[i] < row[j] : result.regions[i].box[0] < result.regions[j].box[0];
    });
    std::vector<Region> regions;
    std::vector<std::vector<cv::Point>> outlines;
    for (const std::size_t k : order) {
        regions.push_back(result.regions[k]);
        outlines.push_back(std::move(result.outlines[k]));
    }
    result.regions = std::move(regions);
    result.outlines = std::move(outlines);
    return result;
}

}  // namespace korvex::extraction
