// app/extraction/sheet/ink.cpp
#include "app/extraction/sheet/ink.h"

#include "app/extraction/boxes.h"
#include "app/extraction/extraction_geometry.h"
#include "app/extraction/sheet/paper.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace korvex::extraction {
namespace {

// Noise deviations: a piece of ink reaches INK_HIGH somewhere, which a whole page's grain reaches on hardly a
// pixel, and holds all about it that lies INK_LOW or more below the paper (its halo, a faint stretch of a line).
constexpr double INK_HIGH = 8.0;
constexpr double INK_LOW = 3.0;
// Times the paper's spread is followed out to where it settles, at most.
constexpr int SPREAD_ROUNDS = 4;
// Of a pixel's depth below the paper in its darkest channel: ink whose channels spread this far apart is coloured;
// black ink's channels stay together, its compression's colour aside.
constexpr double COLOUR_SPREAD = 0.25;
// Of all the ink: coloured ink beyond this share is the drawing's own, printed in colour.
constexpr double COLOUR_DRAWING = 0.3;
// Of a piece of ink: coloured beyond this share, the whole piece is the mark's (its fringe lost its colour).
constexpr double COLOUR_PIECE = 0.5;
// Stroke widths: a blot's core is ink a disc this wide fits in, as it fits in no stroke, a heavy border's included.
constexpr double BLOT_CORE = 5.0;
// Of a piece: a blot is at least this much core; a compact core is at most BLOT_ASPECT times as long as broad and
// fills BLOT_FILL of its box at least (a disc fills 0.79 of it; the thick ring a blurred outline leaves, little).
constexpr double BLOT_SOLID = 0.5;
constexpr double BLOT_ASPECT = 1.6;
constexpr double BLOT_FILL = 0.6;
// Stroke widths: a speck is no larger than SPECK_SIZE either way and stands SPECK_CLEAR or more from larger ink.
constexpr double SPECK_SIZE = 4.0;
constexpr double SPECK_CLEAR = 10.0;
constexpr double SPECK_NEAR = 1.0;
// A row of dots holds ROW_DOTS dots at least, alike in size (ROW_ALIKE times the smaller's ink at most), each step
// the last one's within ROW_SLACK of its length and a pixel.
constexpr int ROW_DOTS = 5;
constexpr double ROW_ALIKE = 2.0;
constexpr double ROW_SLACK = 0.2;

cv::Mat grey_of(const cv::Mat& rgb)
{
    cv::Mat grey;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    return grey;
}

// The spread of the paper of `grey` (its paper at PAPER_WHITE) about its level, its tails taken in: the deviation
// of the pixels within INK_HIGH deviations (a level at least: the least step a picture shows) of the paper, followed from `noise` (the grain's median deviation) to
// where it settles. A compression's ringing about ink, which the median of a flat paper never sees, is noise too.
double paper_spread(const cv::Mat& grey, double noise)
{
    std::array<double, 256> levels{};
    for (int y = 0; y < grey.rows; ++y) {
        const unsigned char* row = grey.ptr<unsigned char>(y);
        for (int x = 0; x < grey.cols; ++x)
            ++levels[row[x]];
    }
    for (int round = 0; round < SPREAD_ROUNDS; ++round) {
        double n = 0.0, squares = 0.0;
        for (int v = 0; v < 256; ++v)
            if (const double d = v - PAPER_WHITE; std::abs(d) <= INK_HIGH * std::max(1.0, noise))
                n += levels[std::size_t(v)], squares += levels[std::size_t(v)] * d * d;
        const double next = n > 0.0 ? std::sqrt(squares / n) : noise;
        if (next <= noise)
            break;
        noise = next;
    }
    return noise;
}

// The pieces of `low` (CV_8UC1) that hold a pixel of `high`.
cv::Mat hysteresis(const cv::Mat& low, const cv::Mat& high)
{
    cv::Mat labels, stats;
    const int n = labelled_components(low, labels, stats);
    std::vector<unsigned char> held(std::size_t(n), 0);
    flag_touched(labels, high, held, 1);
    held[0] = 0;
    return flagged_pixels(labels, held);
}

// Whether each piece of `labels` (CV_32S, `n` labels) is coloured on `divided`, its channels' means spread apart:
// a compression's colour about black or faint grey ink lies every way and averages out over a piece.
std::vector<unsigned char> coloured_pieces(const cv::Mat& divided, const cv::Mat& labels, int n, double least)
{
    std::vector<cv::Vec3d> sum(std::size_t(n), cv::Vec3d(0, 0, 0));
    std::vector<int> count(std::size_t(n), 0);
    for (int y = 0; y < labels.rows; ++y) {
        const cv::Vec3b* in = divided.ptr<cv::Vec3b>(y);
        const int* label = labels.ptr<int>(y);
        for (int x = 0; x < labels.cols; ++x)
            if (label[x] != 0) {
                sum[std::size_t(label[x])] += cv::Vec3d(in[x][0], in[x][1], in[x][2]);
                ++count[std::size_t(label[x])];
            }
    }
    std::vector<unsigned char> out(std::size_t(n), 0);
    for (int i = 1; i < n; ++i) {
        const cv::Vec3d mean = sum[std::size_t(i)] / std::max(1, count[std::size_t(i)]);
        const double low = std::min({mean[0], mean[1], mean[2]});
        const double spread = std::max({mean[0], mean[1], mean[2]}) - low;
        out[std::size_t(i)] = spread >= least && spread >= COLOUR_SPREAD * (PAPER_WHITE - low);
    }
    return out;
}

// The coloured marks of `ink` on `divided` (the page over its light, paper neutral): coloured pieces, and the
// coloured patches larger than a speck of pieces partly so (a seal over a frame's rule, whose black stays); none
// when the drawing itself is printed in colour.
cv::Mat coloured_marks(const cv::Mat& divided, const cv::Mat& ink, const PageUnits& units)
{
    const double least = INK_HIGH * units.noise;
    cv::Mat labels, stats;
    int n = labelled_components(ink, labels, stats);
    cv::Mat marks = flagged_pixels(labels, coloured_pieces(divided, labels, n, least));
    cv::Mat tinted = cv::Mat::zeros(ink.size(), CV_8UC1);
    for (int y = 0; y < ink.rows; ++y) {
        const cv::Vec3b* in = divided.ptr<cv::Vec3b>(y);
        const unsigned char* set = ink.ptr<unsigned char>(y);
        const unsigned char* taken = marks.ptr<unsigned char>(y);
        unsigned char* out = tinted.ptr<unsigned char>(y);
        for (int x = 0; x < ink.cols; ++x) {
            const int low = std::min({in[x][0], in[x][1], in[x][2]});
            const int spread = std::max({in[x][0], in[x][1], in[x][2]}) - low;
            out[x] = set[x] != 0 && taken[x] == 0 && spread >= least && spread >= COLOUR_SPREAD * (PAPER_WHITE - low)
                         ? 255
                         : 0;
        }
    }
    n = labelled_components(tinted, labels, stats);
    std::vector<unsigned char> patch = coloured_pieces(divided, labels, n, least);
    for (int i = 1; i < n; ++i)
        patch[std::size_t(i)] &= std::max(stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT)) >
                                 SPECK_SIZE * units.stroke_width;
    marks |= flagged_pixels(labels, patch);
    if (cv::countNonZero(marks) >= COLOUR_DRAWING * cv::countNonZero(ink))
        return cv::Mat::zeros(ink.size(), CV_8UC1);
    return marks;
}

// The small pieces of lone_specks: where each stands and how much ink it holds.
struct Dot {
    cv::Point2d at;
    int area = 0;
};

// Flags each dot standing in a row of at least ROW_DOTS dots alike in size, each step at most `reach` long and
// much as the last; the row is followed step by step, so a dotted arc is a row too.
std::vector<unsigned char> dots_in_rows(const std::vector<Dot>& dots, double reach)
{
    const auto cell = [reach](const cv::Point2d& p) {
        return std::pair<int, int>{int(std::floor(p.x / reach)), int(std::floor(p.y / reach))};
    };
    std::map<std::pair<int, int>, std::vector<int>> cells;
    for (int i = 0; i < int(dots.size()); ++i)
        cells[cell(dots[std::size_t(i)].at)].push_back(i);
    const auto each_near = [&](const cv::Point2d& p, auto&& visit) {
        const auto [cx, cy] = cell(p);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (const auto found = cells.find({cx + dx, cy + dy}); found != cells.end())
                    for (const int i : found->second)
                        visit(i);
    };
    const auto alike = [&](int a, int b) {
        const int small = std::min(dots[std::size_t(a)].area, dots[std::size_t(b)].area);
        return std::max(dots[std::size_t(a)].area, dots[std::size_t(b)].area) <= ROW_ALIKE * small;
    };
    std::vector<int> row;
    // From the step a to b, on past b, each next dot where the last step leads.
    const auto follow = [&](int from, int to) {
        while (int(row.size()) < ROW_DOTS) {
            const cv::Point2d step = dots[std::size_t(to)].at - dots[std::size_t(from)].at;
            const cv::Point2d want = dots[std::size_t(to)].at + step;
            int next = -1;
            double best = ROW_SLACK * cv::norm(step) + 1.0;
            each_near(want, [&](int i) {
                const double d = cv::norm(dots[std::size_t(i)].at - want);
                if (d <= best && std::all_of(row.begin(), row.end(), [&](int r) { return r != i && alike(i, r); }))
                    next = i, best = d;
            });
            if (next < 0)
                return;
            row.push_back(next);
            from = to, to = next;
        }
    };
    std::vector<unsigned char> in_row(dots.size(), 0);
    for (int a = 0; a < int(dots.size()); ++a)
        each_near(dots[std::size_t(a)].at, [&](int b) {
            if (b <= a || (in_row[std::size_t(a)] != 0 && in_row[std::size_t(b)] != 0) || !alike(a, b) ||
                cv::norm(dots[std::size_t(b)].at - dots[std::size_t(a)].at) > reach)
                return;
            row = {a, b};
            follow(a, b);
            follow(b, a);
            if (int(row.size()) >= ROW_DOTS)
                for (const int i : row)
                    in_row[std::size_t(i)] = 1;
        });
    return in_row;
}

// The body of each piece of `ink`: its pixels at least half as deep below the paper on `grey` as its deepest.
cv::Mat bodies(const cv::Mat& ink, const cv::Mat& grey)
{
    cv::Mat labels, stats;
    const int n = labelled_components(ink, labels, stats);
    std::vector<int> darkest(std::size_t(n), 255);
    for (int y = 0; y < ink.rows; ++y) {
        const int* label = labels.ptr<int>(y);
        const unsigned char* g = grey.ptr<unsigned char>(y);
        for (int x = 0; x < ink.cols; ++x)
            darkest[std::size_t(label[x])] = std::min(darkest[std::size_t(label[x])], int(g[x]));
    }
    cv::Mat out = cv::Mat::zeros(ink.size(), CV_8UC1);
    for (int y = 0; y < ink.rows; ++y) {
        const int* label = labels.ptr<int>(y);
        const unsigned char* g = grey.ptr<unsigned char>(y);
        unsigned char* o = out.ptr<unsigned char>(y);
        for (int x = 0; x < ink.cols; ++x)
            if (label[x] != 0)
                o[x] = 2 * (PAPER_WHITE - g[x]) >= PAPER_WHITE - darkest[std::size_t(label[x])] ? 255 : 0;
    }
    return out;
}

}  // namespace

cv::Mat solid_blots(const cv::Mat& ink, double stroke_width, const cv::Mat& furniture)
{
    if (ink.type() != CV_8UC1 || (!furniture.empty() && (furniture.type() != CV_8UC1 || furniture.size() != ink.size())))
        throw ProgrammingError("solid_blots: ink type " + std::to_string(ink.type()));
    const int side = 2 * int(std::lround(BLOT_CORE * std::max(1.0, stroke_width) / 2.0)) + 1;
    cv::Mat solid;
    cv::morphologyEx(ink, solid, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_ELLIPSE, {side, side}));
    if (cv::countNonZero(solid) == 0)
        return cv::Mat::zeros(ink.size(), CV_8UC1);
    // The cores are judged whole, a rule crossing them included: the opening leaves no rule.
    cv::Mat labels, stats;
    int n = labelled_components(solid, labels, stats);
    std::vector<unsigned char> compact(std::size_t(n), 0);
    for (int i = 1; i < n; ++i) {
        const int w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        compact[std::size_t(i)] = std::max(w, h) <= BLOT_ASPECT * std::min(w, h) &&
                                  stats.at<int>(i, cv::CC_STAT_AREA) >= BLOT_FILL * w * h;
    }
    const cv::Mat cores = flagged_pixels(labels, compact);
    cv::Mat left = ink.clone();
    if (!furniture.empty())
        left.setTo(0, furniture);
    n = labelled_components(left, labels, stats);
    const std::vector<int> core = pixels_per_label(labels, n, cores);
    std::vector<unsigned char> blot(std::size_t(n), 0);
    for (int i = 1; i < n; ++i)
        blot[std::size_t(i)] = core[std::size_t(i)] > 0 && core[std::size_t(i)] >= BLOT_SOLID * stats.at<int>(i, cv::CC_STAT_AREA);
    return flagged_pixels(labels, blot);
}

cv::Mat lone_specks(const cv::Mat& ink, const cv::Mat& body, double stroke_width)
{
    if (ink.type() != CV_8UC1 || body.type() != CV_8UC1 || body.size() != ink.size())
        throw ProgrammingError("lone_specks: ink type " + std::to_string(ink.type()) + ", body type " +
                               std::to_string(body.type()));
    const double width = std::max(1.0, stroke_width);
    cv::Mat labels, stats;
    const int n = labelled_components(ink, labels, stats);
    // A piece's size is its body's: the halo a blur or a compression leaves about a speck adds none.
    std::vector<cv::Rect> extent(static_cast<std::size_t>(n));
    for (int y = 0; y < ink.rows; ++y) {
        const int* label = labels.ptr<int>(y);
        const unsigned char* own = body.ptr<unsigned char>(y);
        for (int x = 0; x < ink.cols; ++x)
            if (label[x] != 0 && own[x] != 0) {
                cv::Rect& box = extent[std::size_t(label[x])];
                box = box.empty() ? cv::Rect(x, y, 1, 1) : box | cv::Rect(x, y, 1, 1);
            }
    }
    std::vector<unsigned char> small(std::size_t(n), 0), large(std::size_t(n), 0);
    for (int i = 1; i < n; ++i) {
        const cv::Rect& box = extent[std::size_t(i)];
        small[std::size_t(i)] = std::max(box.width, box.height) <= SPECK_SIZE * width;
        large[std::size_t(i)] = small[std::size_t(i)] == 0;
    }
    // How far each pixel lies from the larger ink: a speck that near it is the drawing's (a view's smallest
    // part, a dash-dot line's dot between its dashes, a letter's dot).
    cv::Mat clear;
    cv::distanceTransform(flagged_pixels(labels, large) == 0, clear, cv::DIST_L2, 3);
    std::vector<Dot> dots(static_cast<std::size_t>(n));
    std::vector<float> nearest(std::size_t(n), 1e9f);
    for (int y = 0; y < ink.rows; ++y) {
        const int* label = labels.ptr<int>(y);
        const float* far = clear.ptr<float>(y);
        for (int x = 0; x < ink.cols; ++x) {
            const std::size_t i = std::size_t(label[x]);
            if (i == 0 || small[i] == 0)
                continue;
            dots[i].at += cv::Point2d(x, y);
            ++dots[i].area;
            nearest[i] = std::min(nearest[i], far[x]);
        }
    }
    // The small pieces as dots, for the rows; the row's dots may lie near larger ink or not.
    std::vector<Dot> found;
    std::vector<int> piece;
    for (int i = 1; i < n; ++i)
        if (small[std::size_t(i)] != 0) {
            found.push_back({dots[std::size_t(i)].at / dots[std::size_t(i)].area, dots[std::size_t(i)].area});
            piece.push_back(i);
        }
    const std::vector<unsigned char> in_row = dots_in_rows(found, SPECK_CLEAR * width);
    std::vector<unsigned char> speck(std::size_t(n), 0);
    for (std::size_t k = 0; k < found.size(); ++k) {
        const std::size_t i = std::size_t(piece[k]);
        speck[i] = in_row[k] == 0 && nearest[i] > SPECK_NEAR * width;
    }
    return flagged_pixels(labels, speck);
}

Ink decided_ink(const cv::Mat& rgb, const cv::Mat& light)
{
    const cv::Mat divided = divided_by(rgb, light);
    const cv::Mat grey = grey_of(divided);
    Ink out;
    out.units = page_units(grey, PAPER_WHITE);
    const double noise = paper_spread(grey, out.units.noise);
    const cv::Mat high = darker_than(grey, PAPER_WHITE, INK_HIGH * noise);
    const cv::Mat low = darker_than(grey, PAPER_WHITE, INK_LOW * noise);
    cv::Mat ink = hysteresis(low, high);
    // Measured on the strokes' bodies, which no blur or halo widens.
    const cv::Mat body = bodies(ink, grey);
    out.units.noise = noise;
    out.units.stroke_width = stroke_width(body);
    out.grain = low & ~ink;
    const cv::Mat coloured = coloured_marks(divided, ink, out.units);
    out.marks = coloured | solid_blots(ink & ~coloured, out.units.stroke_width);
    ink.setTo(0, out.marks);
    out.dust = lone_specks(ink, body & ink, out.units.stroke_width);
    ink.setTo(0, out.dust);
    out.drawn = ink;
    return out;
}

}  // namespace korvex::extraction
