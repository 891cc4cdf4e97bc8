// app/extraction/sheet/ink.cpp
#include "app/extraction/sheet/ink.h"

#include "app/extraction/boxes.h"
#include "app/extraction/extraction_geometry.h"
#include "app/extraction/frame_finder.h"
#include "app/extraction/sheet/paper.h"
#include "app/extraction/sheet/text_height.h"
#include "app/extraction/sheet/units.h"
#include "app/extraction/sheet_rules.h"
#include "app/model/statistics.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace korvex::extraction {
namespace {

// Times the paper's spread is followed out to where it settles, at most.
constexpr int SPREAD_ROUNDS = 4;
// Of a pixel's depth below the paper in its darkest channel: ink whose channels spread this far apart is coloured;
// black ink's channels stay together, its compression's colour aside.
constexpr double COLOUR_SPREAD = 0.25;
// Of all the ink: coloured ink beyond this share is the drawing's own, printed in colour.
constexpr double COLOUR_DRAWING = 0.3;
// Stroke widths: a coloured patch holds this much ink along its extent at least, more than a line.
constexpr double PATCH_BULK = 1.5;
// Of the marks' brightest channel, as a median: ink whose brightest channel stays under this share is black.
constexpr double BLACK_SHARE = 0.5;
// Stroke widths: a blot's core is ink a disc this wide fits in, as it fits in no common stroke; a heavy border it
// fits in too is told by its shape, long or hollow.
constexpr double BLOT_CORE = 3.0;
// A blot's compact core is at most BLOT_LONGEST times as long as broad and fills BLOT_FILL of its box at least (a
// disc fills 0.79 of it; the thick ring a blurred outline leaves, little).
constexpr double BLOT_LONGEST = 1.6;
constexpr double BLOT_FILL = 0.6;
// A fill's core (FILL_CORE) is one whatever its shape where it is longer than a word and fills the rectangle about
// it as a blot's core does: a word blurred solid is shorter.
// Times the page's strokes' rise: a rim taking longer than this to reach its depth was never drawn.
constexpr double SOFT_RIM = 2.0;

// The runs of `mask` at least `length` long along the rows or the columns, turned a little with the sheet.
cv::Mat straight_runs(const cv::Mat& mask, int length)
{
    const int slack = int(std::ceil(length * std::tan(RULE_TURN * CV_PI / 180.0) / 2.0));
    cv::Mat runs = cv::Mat::zeros(mask.size(), CV_8UC1);
    for (const bool along_rows : {true, false}) {
        const cv::Mat band =
            dilated_mask(mask, along_rows ? cv::Mat::ones(2 * slack + 1, 1, CV_8U) : cv::Mat::ones(1, 2 * slack + 1, CV_8U));
        runs |= along_rows ? line_opening(band, length, 1) : line_opening(band, 1, length);
    }
    return runs;
}

// The spread of the paper of `grey` (its paper at PAPER_WHITE) about its level, its tails taken in: the deviation
// of the pixels within CONFIDENT_INK deviations (a level at least: the least step a picture shows) of the paper,
// followed from `noise` (the grain's median deviation) to where it settles. A compression's ringing about ink,
// which the median of a flat paper never sees, is noise too.
double paper_spread(const cv::Mat& grey, double noise)
{
    const std::array<long long, 256> levels = grey_levels(grey);
    for (int round = 0; round < SPREAD_ROUNDS; ++round) {
        double n = 0.0, squares = 0.0;
        for (int v = 0; v < 256; ++v)
            if (const double d = v - PAPER_WHITE; std::abs(d) <= CONFIDENT_INK * std::max(1.0, noise))
                n += levels[std::size_t(v)], squares += levels[std::size_t(v)] * d * d;
        const double next = n > 0.0 ? std::sqrt(squares / n) : noise;
        if (next <= noise)
            break;
        noise = next;
    }
    return noise;
}

// Grey levels: the noise of a mean over `pixels` pixels whose own noise is `noise`, at least one level.
double noise_of_mean(double noise, int pixels)
{
    return std::max(1.0, noise / std::sqrt(double(std::max(1, pixels))));
}

// Whether each piece of `labels` (CV_32S, `n` labels) is coloured on `divided`, its channels' means spread apart
// by `least` levels at least: a compression's colour about black or faint grey ink lies every way and averages out
// over a piece. `averaged`: `least` is a pixel's noise, and a mean over a piece's pixels is that much steadier.
std::vector<unsigned char> coloured_pieces(const cv::Mat& divided, const cv::Mat& labels, int n, double least,
                                           bool averaged = false)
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
        const double floor = averaged ? noise_of_mean(least, count[std::size_t(i)]) : least;
        out[std::size_t(i)] = spread >= floor && spread >= COLOUR_SPREAD * (PAPER_WHITE - low);
    }
    return out;
}

// The coloured marks of `ink` on `divided` (the page over its light, paper neutral): the coloured patches larger
// than a speck, and the coloured pieces they lie in whose fringe, lost its colour, stays within the patches' reach,
// as does what is left of the ink wholly within it or about it that is not black; a black rule running on beyond a
// seal stays. None when the drawing itself is printed in colour.
// A coloured stroke crossing black ink (an underline across a frame's rule) is one piece with it, black on average:
// of `tinted` (its coloured pixels within `black`, the pieces of `labels`, `count` of them), the runs longer than a
// speck are pieces of their own, the black under them left to the rule. A run that cuts its piece's black apart,
// beyond its own blurred rims, is the black's own ink tinted (a light rule under a seal's colour) and is dropped.
cv::Mat runs_through_black(const cv::Mat& tinted, const cv::Mat& black, const cv::Mat& labels, int count, int speck,
                           int grow)
{
    cv::Mat run_labels, run_stats, rest_labels, rest_stats;
    const int run_count = labelled_components(tinted, run_labels, run_stats);
    std::vector<unsigned char> long_run(std::size_t(run_count), 0);
    for (int i = 1; i < run_count; ++i)
        long_run[std::size_t(i)] =
            std::max(run_stats.at<int>(i, cv::CC_STAT_WIDTH), run_stats.at<int>(i, cv::CC_STAT_HEIGHT)) > speck;
    const cv::Mat long_runs = flagged_pixels(run_labels, long_run);
    const int rest_count = labelled_components(black & ~long_runs, rest_labels, rest_stats);
    const cv::Mat reach_of_runs = grown_by(long_runs, grow);
    const std::vector<int> beyond_runs = pixels_per_label(rest_labels, rest_count, reach_of_runs == 0);
    std::vector<int> run_piece(std::size_t(run_count), 0), rest_piece(std::size_t(rest_count), 0);
    for (int y = 0; y < labels.rows; ++y) {
        const int* piece = labels.ptr<int>(y);
        const int* run = run_labels.ptr<int>(y);
        const int* rest = rest_labels.ptr<int>(y);
        for (int x = 0; x < labels.cols; ++x) {
            if (run[x] > 0)
                run_piece[std::size_t(run[x])] = piece[x];
            if (rest[x] > 0)
                rest_piece[std::size_t(rest[x])] = piece[x];
        }
    }
    std::vector<int> parts(std::size_t(count), 0);
    for (int i = 1; i < rest_count; ++i)
        if (beyond_runs[std::size_t(i)] > 0)
            ++parts[std::size_t(rest_piece[std::size_t(i)])];
    for (int i = 1; i < run_count; ++i)
        long_run[std::size_t(i)] &= parts[std::size_t(run_piece[std::size_t(i)])] <= 1;
    return flagged_pixels(run_labels, long_run);
}

ColouredInk coloured_on(const cv::Mat& divided, const cv::Mat& ink, const PageUnits& units)
{
    const double least = CONFIDENT_INK * units.noise;
    cv::Mat tinted = cv::Mat::zeros(ink.size(), CV_8UC1);
    for (int y = 0; y < ink.rows; ++y) {
        const cv::Vec3b* in = divided.ptr<cv::Vec3b>(y);
        const unsigned char* set = ink.ptr<unsigned char>(y);
        unsigned char* out = tinted.ptr<unsigned char>(y);
        for (int x = 0; x < ink.cols; ++x) {
            if (set[x] == 0)
                continue;
            const int low = std::min({in[x][0], in[x][1], in[x][2]});
            const int spread = std::max({in[x][0], in[x][1], in[x][2]}) - low;
            out[x] = spread >= least && spread >= COLOUR_SPREAD * (PAPER_WHITE - low) ? 255 : 0;
        }
    }
    const double speck = GLYPH_MIN * units.stroke_width;
    cv::Mat labels, stats;
    int n = labelled_components(tinted, labels, stats);
    std::vector<unsigned char> patch = coloured_pieces(divided, labels, n, least);
    // A patch holds more ink than a line across it: a coloured line (a grid's, a drawing's centre line) crossing
    // black ink is no mark and stays.
    for (int i = 1; i < n; ++i) {
        const int extent = std::max(stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
        patch[std::size_t(i)] &= extent > speck &&
                                 stats.at<int>(i, cv::CC_STAT_AREA) >= PATCH_BULK * extent * units.stroke_width;
    }
    cv::Mat marks = flagged_pixels(labels, patch);
    n = labelled_components(ink, labels, stats);
    std::vector<unsigned char> whole = coloured_pieces(divided, labels, n, least);
    std::vector<cv::Rect> reach(static_cast<std::size_t>(n));
    for (int y = 0; y < ink.rows; ++y) {
        const int* label = labels.ptr<int>(y);
        const unsigned char* m = marks.ptr<unsigned char>(y);
        for (int x = 0; x < ink.cols; ++x)
            if (m[x] != 0) {
                cv::Rect& box = reach[std::size_t(label[x])];
                box = box.empty() ? cv::Rect(x, y, 1, 1) : box | cv::Rect(x, y, 1, 1);
            }
    }
    const int grow = int(std::ceil(speck));
    for (int i = 1; i < n; ++i) {
        const cv::Rect own = box_region(stats_box(stats.ptr<int>(i)), labels.size());
        const cv::Rect& box = reach[std::size_t(i)];
        const cv::Rect near(box.x - grow, box.y - grow, box.width + 2 * grow, box.height + 2 * grow);
        whole[std::size_t(i)] &= !box.empty() && (own & near) == own;
    }
    // A rule crossing a seal takes its colour under it; only its run on beyond the seal, along the rows or the
    // columns and turned a little with its sheet, tells it apart: it stays, as the seal's ring runs no longer.
    // Each seal is measured on its own, its pieces within a speck's reach taken together: the marks a frame's
    // rule joins (zone marks in colour along it) are no one seal as long as the rule.
    std::vector<unsigned char> crossed(std::size_t(n), 0);
    const std::vector<int> patched = pixels_per_label(labels, n, marks);
    for (int i = 1; i < n; ++i)
        crossed[std::size_t(i)] = whole[std::size_t(i)] == 0 && patched[std::size_t(i)] > 0;
    const cv::Mat seals = grown_by(marks & flagged_pixels(labels, crossed), grow);
    int widest = 0;
    {
        cv::Mat seal_labels, seal_stats;
        const int seal_count = labelled_components(seals, seal_labels, seal_stats);
        for (int i = 1; i < seal_count; ++i)
            widest = std::max(
                {widest, seal_stats.at<int>(i, cv::CC_STAT_WIDTH), seal_stats.at<int>(i, cv::CC_STAT_HEIGHT)});
    }
    cv::Mat handed_back = cv::Mat::zeros(ink.size(), CV_8UC1);
    if (widest > 0) {
        // The seal grown by a speck's reach either way: a rule runs on past it.
        const cv::Mat rules = straight_runs(ink, widest);
        // A run in the marks' own colour beyond them is theirs (a signature's underline), not a rule under them.
        cv::Mat run_labels, run_stats;
        const int runs = labelled_components(rules & ink, run_labels, run_stats);
        run_labels.setTo(0, seals);
        const std::vector<unsigned char> own_colour = coloured_pieces(divided, run_labels, runs, least);
        handed_back = marks & (rules & ink) & ~flagged_pixels(run_labels, own_colour);
        marks.setTo(0, handed_back);
    }
    marks |= flagged_pixels(labels, whole);
    // Most sheets bear no mark; with none nothing joins one nor is its fringe, and the page's ink is not labelled
    // again for them.
    if (cv::countNonZero(marks) == 0)
        return {marks, false};
    // Coloured pieces near a mark belong to it: a signature's strokes and its underline stand apart from each other
    // by up to about half its own height, and none need be a patch. Each mark (its pieces within a speck's reach
    // taken together) reaches that far about its box. A piece joins only in the mark's own colour, and only where
    // it is no part of a line running on past the mark's reach (a rule, a grid's line) nor of the paper's print.
    {
        n = labelled_components(ink & ~marks, labels, stats);
        const cv::Mat whole_coloured = flagged_pixels(labels, coloured_pieces(divided, labels, n, least, true));
        const cv::Mat black_pieces = ink & ~marks & ~whole_coloured;
        const cv::Mat runs = runs_through_black(tinted & black_pieces & ~handed_back, black_pieces, labels, n, speck, grow);
        n = labelled_components((ink & ~marks & whole_coloured) | runs, labels, stats);
        std::vector<unsigned char> joined = coloured_pieces(divided, labels, n, least, true);
        cv::Mat groups, group_stats;
        const cv::Mat gathered = dilated_mask(marks, cv::getStructuringElement(cv::MORPH_ELLIPSE, {grow + 1, grow + 1}));
        const int group_count = labelled_components(gathered, groups, group_stats);
        cv::Mat about = cv::Mat::zeros(ink.size(), CV_32SC1);
        int longest = 0;
        for (int i = 1; i < group_count; ++i) {
            const int w = group_stats.at<int>(i, cv::CC_STAT_WIDTH), h = group_stats.at<int>(i, cv::CC_STAT_HEIGHT);
            const int by = std::max(grow, std::min(w, h) / 2);
            const cv::Rect box(group_stats.at<int>(i, cv::CC_STAT_LEFT) - by, group_stats.at<int>(i, cv::CC_STAT_TOP) - by,
                               w + 2 * by, h + 2 * by);
            longest = std::max({longest, w, h});
            about(box & cv::Rect(0, 0, ink.cols, ink.rows)).setTo(i);
        }
        // Each mark's own colour: its mean depth below the paper per channel, and each piece's, with the piece's
        // nearest mark (the first met).
        std::vector<cv::Vec3d> mark_depth(std::size_t(group_count), cv::Vec3d(0, 0, 0)),
            piece_depth(std::size_t(n), cv::Vec3d(0, 0, 0));
        std::vector<int> mark_count(std::size_t(group_count), 0), piece_count(std::size_t(n), 0),
            near_mark(std::size_t(n), 0);
        for (int y = 0; y < ink.rows; ++y) {
            const cv::Vec3b* in = divided.ptr<cv::Vec3b>(y);
            const unsigned char* m = marks.ptr<unsigned char>(y);
            const int* group = groups.ptr<int>(y);
            const int* label = labels.ptr<int>(y);
            const int* box = about.ptr<int>(y);
            for (int x = 0; x < ink.cols; ++x) {
                const cv::Vec3d depth(PAPER_WHITE - in[x][0], PAPER_WHITE - in[x][1], PAPER_WHITE - in[x][2]);
                if (m[x] != 0 && group[x] > 0)
                    mark_depth[std::size_t(group[x])] += depth, ++mark_count[std::size_t(group[x])];
                if (label[x] > 0) {
                    piece_depth[std::size_t(label[x])] += depth, ++piece_count[std::size_t(label[x])];
                    if (near_mark[std::size_t(label[x])] == 0 && box[x] != 0)
                        near_mark[std::size_t(label[x])] = box[x];
                }
            }
        }
        // Coloured ink running straight on for twice the largest mark's length, along the rows or the columns and
        // turned a little with its sheet, is a line's (a mark's own underline is about as long as the mark).
        // Black ink never joins, so only the coloured is read for lines: a view's side beside a mark runs on past
        // it too.
        const cv::Mat tinted_ink = marks | flagged_pixels(labels, joined);
        cv::Mat lines = longest > 0 ? straight_runs(tinted_ink, 2 * longest) : cv::Mat::zeros(ink.size(), CV_8UC1);
        const std::vector<int> on_lines = pixels_per_label(labels, n, lines & ink);
        for (int i = 1; i < n; ++i) {
            const std::size_t k = std::size_t(i);
            const int g = near_mark[k];
            if (joined[k] == 0 || g == 0 || mark_count[std::size_t(g)] == 0 || 2 * on_lines[k] >= piece_count[k]) {
                joined[k] = 0;
                continue;
            }
            // The piece's colour is the mark's, as lighter (less ink over the pixel) as it may be: what is left
            // across the mark's colour is within the noise of the piece's mean, or under the share of its depth
            // that tells colour at all.
            const cv::Vec3d own = mark_depth[std::size_t(g)] / double(mark_count[std::size_t(g)]);
            const cv::Vec3d piece = piece_depth[k] / double(std::max(1, piece_count[k]));
            const double scale = own.dot(own) > 0 ? std::max(0.0, piece.dot(own) / own.dot(own)) : 0.0;
            const cv::Vec3d across = piece - scale * own;
            const double off = std::max({std::abs(across[0]), std::abs(across[1]), std::abs(across[2])});
            const double floor = noise_of_mean(least, piece_count[k]);
            const double depth = std::max({piece[0], piece[1], piece[2]});
            joined[k] = scale > 0 && off <= floor + COLOUR_SPREAD * depth;
        }
        marks |= flagged_pixels(labels, joined);
    }
    // Black ink, far darker than the marks' own or as dark as the page's own drawing (a faint grey drawing's lines
    // are no darker than a seal's), is a drawing's or a frame's under or inside them.
    cv::Mat brightest(ink.size(), CV_8UC1);
    std::vector<int> histogram(256, 0), own_ink(256, 0);
    for (int y = 0; y < ink.rows; ++y) {
        const cv::Vec3b* in = divided.ptr<cv::Vec3b>(y);
        const unsigned char* m = marks.ptr<unsigned char>(y);
        const unsigned char* set = ink.ptr<unsigned char>(y);
        unsigned char* top = brightest.ptr<unsigned char>(y);
        for (int x = 0; x < ink.cols; ++x) {
            top[x] = std::max({in[x][0], in[x][1], in[x][2]});
            if (m[x] != 0)
                ++histogram[std::size_t(top[x])];
            else if (set[x] != 0)
                ++own_ink[std::size_t(top[x])];
        }
    }
    const int median = std::max(0, model::histogram_median<int>(histogram));
    const double drawn = std::max(0, model::histogram_median<int>(own_ink));
    const cv::Mat black = (brightest < std::max(BLACK_SHARE * median, drawn)) & (ink != 0);
    // A blurred mark's rim lost its colour with its depth: the ink within a stroke's width of it that is not black,
    // even where it runs on into a rule's piece.
    const int rim = std::max(1, int(std::ceil(units.stroke_width)));
    marks |= grown_by(marks, rim) & ink & ~black;
    if (cv::countNonZero(marks) >= COLOUR_DRAWING * cv::countNonZero(ink))
        return {cv::Mat::zeros(ink.size(), CV_8UC1), true};
    return {marks, false};
}

// The solid parts of `ink` (strokes `stroke_width` wide) longer than a word and filling the rectangle
// about them, turned as they lie: the ink a disc FILL_CORE stroke widths wide fits in, grown back to its reach.
cv::Mat fills(const cv::Mat& ink, double stroke_width)
{
    const double across = FILL_CORE * stroke_width;
    cv::Mat depth, reach;
    cv::distanceTransform(ink != 0, depth, cv::DIST_L2, cv::DIST_MASK_5);
    cv::distanceTransform(depth <= across / 2.0, reach, cv::DIST_L2, cv::DIST_MASK_5);
    const cv::Mat solid = (reach <= across / 2.0) & (ink != 0);
    cv::Mat labels, stats;
    const int n = labelled_components(solid, labels, stats);
    std::vector<unsigned char> fill(std::size_t(n), 0);
    for (int i = 1; i < n; ++i) {
        const cv::Rect box = box_region(stats_box(stats.ptr<int>(i)), labels.size());
        if (std::max(box.width, box.height) <= sheet_rules::LETTER_ASPECT * sheet_rules::LETTER_STROKES * stroke_width)
            continue;
        std::vector<cv::Point> points;
        cv::findNonZero(labels(box) == i, points);
        const cv::Size2f side = cv::minAreaRect(points).size;
        fill[std::size_t(i)] = stats.at<int>(i, cv::CC_STAT_AREA) >= BLOT_FILL * (side.width + 1) * (side.height + 1);
    }
    return flagged_pixels(labels, fill);
}

}  // namespace

ColouredInk coloured_ink(const cv::Mat& divided, const cv::Mat& ink, double stroke_width)
{
    if (divided.type() != CV_8UC3 || ink.type() != CV_8UC1 || ink.size() != divided.size())
        throw ProgrammingError("coloured_ink: divided type " + std::to_string(divided.type()) + ", ink type " +
                               std::to_string(ink.type()));
    cv::Mat grey;
    cv::cvtColor(divided, grey, cv::COLOR_RGB2GRAY);
    PageUnits units;
    units.noise = paper_spread(grey, paper_noise(grey, PAPER_WHITE));
    units.stroke_width = stroke_width;
    return coloured_on(divided, ink, units);
}

cv::Mat solid_blots(const cv::Mat& ink, double stroke_width, const cv::Mat& furniture)
{
    if (ink.type() != CV_8UC1 || (!furniture.empty() && (furniture.type() != CV_8UC1 || furniture.size() != ink.size())))
        throw ProgrammingError("solid_blots: ink type " + std::to_string(ink.type()));
    const int side = 2 * int(std::lround(BLOT_CORE * std::max(1.0, stroke_width) / 2.0)) + 1;
    const cv::Mat round = cv::getStructuringElement(cv::MORPH_ELLIPSE, {side, side});
    const cv::Mat solid = dilated_mask(eroded_mask(ink, round), round);
    if (cv::countNonZero(solid) == 0)
        return cv::Mat::zeros(ink.size(), CV_8UC1);
    // The cores are judged whole, a rule crossing them included: the opening leaves no rule.
    cv::Mat labels, stats;
    int n = labelled_components(solid, labels, stats);
    std::vector<unsigned char> compact(std::size_t(n), 0);
    for (int i = 1; i < n; ++i) {
        const int w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        compact[std::size_t(i)] = std::max(w, h) <= BLOT_LONGEST * std::min(w, h) &&
                                  stats.at<int>(i, cv::CC_STAT_AREA) >= BLOT_FILL * w * h;
    }
    // A fill's core lies within the solid ink, and its distances within a disc's width of it.
    cv::Mat cores = flagged_pixels(labels, compact);
    const int pad = int(std::ceil(FILL_CORE * std::max(1.0, stroke_width))) + 2;
    const cv::Rect near = (cv::boundingRect(solid) + cv::Size(2 * pad, 2 * pad) - cv::Point(pad, pad)) &
                          cv::Rect(0, 0, ink.cols, ink.rows);
    cores(near) |= fills(ink(near), std::max(1.0, stroke_width));
    cv::Mat left = ink.clone();
    if (!furniture.empty())
        left.setTo(0, furniture);
    n = labelled_components(left, labels, stats);
    const std::vector<int> core = pixels_per_label(labels, n, cores);
    std::vector<unsigned char> blot(std::size_t(n), 0);
    for (int i = 1; i < n; ++i)
        blot[std::size_t(i)] = core[std::size_t(i)] > 0 && core[std::size_t(i)] >= BLOT_CORE_SHARE * stats.at<int>(i, cv::CC_STAT_AREA);
    return flagged_pixels(labels, blot);
}

cv::Mat soft_pieces(const cv::Mat& divided, const cv::Mat& ink, const cv::Mat& cores)
{
    if (divided.type() != CV_8UC3 || ink.type() != CV_8UC1 || cores.type() != CV_8UC1 || ink.size() != divided.size() ||
        cores.size() != divided.size())
        throw ProgrammingError("soft_pieces: divided type " + std::to_string(divided.type()) + ", ink type " +
                               std::to_string(ink.type()));
    cv::Mat grey, depth;
    cv::cvtColor(divided, grey, cv::COLOR_RGB2GRAY);
    grey.convertTo(depth, CV_32F, -1.0, PAPER_WHITE);
    depth = cv::max(depth, 0.0);
    // Slopes are read within a pixel of the ink only: most of a page is paper. A 3x3 Sobel, the border reflected,
    // answers eight times a pixel's rise; over whole levels its sums are exact in any order.
    std::vector<cv::Point> near;
    cv::findNonZero(dilated_mask(ink, cv::Mat::ones(3, 3, CV_8U)), near);
    const auto reflected = [](int i, int n) { return n == 1 ? 0 : i < 0 ? -i : i >= n ? 2 * n - 2 - i : i; };
    // Padded to whole vector lengths: the library's tail is worked another way, to other last bits.
    const int padded = (int(near.size()) + 63) / 64 * 64;
    cv::Mat dx = cv::Mat::zeros(1, std::max(64, padded), CV_32F), dy = dx.clone(), lengths, angles;
    for (std::size_t k = 0; k < near.size(); ++k) {
        const cv::Point p = near[k];
        const float* above = depth.ptr<float>(reflected(p.y - 1, depth.rows));
        const float* row = depth.ptr<float>(p.y);
        const float* below = depth.ptr<float>(reflected(p.y + 1, depth.rows));
        const int left = reflected(p.x - 1, depth.cols), right = reflected(p.x + 1, depth.cols);
        dx.at<float>(int(k)) = ((above[right] - above[left]) + 2.0f * (row[right] - row[left]) +
                                (below[right] - below[left])) / 8.0f;
        dy.at<float>(int(k)) = ((below[left] + 2.0f * below[p.x] + below[right]) -
                                (above[left] + 2.0f * above[p.x] + above[right])) / 8.0f;
    }
    cv::cartToPolar(dx, dy, lengths, angles);
    // Each slope and the way it faces (four ways, a half turn) at its pixel; nothing else is read.
    constexpr int WAYS = 4;
    cv::Mat slope(ink.size(), CV_32F), way(ink.size(), CV_8U);
    for (std::size_t k = 0; k < near.size(); ++k) {
        const cv::Point p = near[k];
        slope.at<float>(p) = lengths.at<float>(int(k));
        way.at<unsigned char>(p) =
            static_cast<unsigned char>(int(std::lround(angles.at<float>(int(k)) / (CV_PI / WAYS))) % WAYS);
    }
    cv::Mat labels, stats;
    const int n = labelled_components(ink, labels, stats);
    // Each piece's depths, and its slopes by the way they face (four ways, a half turn), each the steepest within
    // a pixel of it: a line a pixel wide is its crest alone, its flanks just beside it. A sheet moved under the
    // scanner blurs its lines across the move and no others, so a piece is weighed against the strokes facing as it
    // does.
    std::vector<std::vector<float>> depths{std::size_t(n)}, slopes{std::size_t(n) * WAYS};
    for (int y = 0; y < ink.rows; ++y) {
        const int* label = labels.ptr<int>(y);
        const float* d = depth.ptr<float>(y);
        for (int x = 0; x < ink.cols; ++x)
            if (label[x] > 0) {
                depths[std::size_t(label[x])].push_back(d[x]);
                std::array<float, WAYS> steepest{};
                for (int v = std::max(0, y - 1); v <= std::min(ink.rows - 1, y + 1); ++v) {
                    const float* s = slope.ptr<float>(v);
                    const unsigned char* k = way.ptr<unsigned char>(v);
                    for (int u = std::max(0, x - 1); u <= std::min(ink.cols - 1, x + 1); ++u)
                        steepest[k[u]] = std::max(steepest[k[u]], s[u]);
                }
                for (int w = 0; w < WAYS; ++w)
                    if (steepest[std::size_t(w)] > 0.0f)
                        slopes[std::size_t(label[x]) * WAYS + std::size_t(w)].push_back(steepest[std::size_t(w)]);
            }
    }
    // A piece's rise: the pixels from the paper to its depth (its deepest tenth) at its steepest (its steepest
    // tenth) each way, so grain on its rim and a lone dark pixel count for nothing.
    const auto upper = [](std::vector<float>& v) {
        const auto at = v.begin() + std::ptrdiff_t(v.size() * 9 / 10);
        std::nth_element(v.begin(), at, v.end());
        return double(*at);
    };
    // A piece faces the ways that hold a good share of its slopes' sum: a rule along the rows faces no other way
    // but for its grain.
    std::vector<double> mass(std::size_t(n) * WAYS, 0.0), whole(std::size_t(n), 0.0);
    for (int i = 1; i < n; ++i)
        for (int w = 0; w < WAYS; ++w) {
            for (const float f : slopes[std::size_t(i) * WAYS + std::size_t(w)])
                mass[std::size_t(i) * WAYS + std::size_t(w)] += f;
            whole[std::size_t(i)] += mass[std::size_t(i) * WAYS + std::size_t(w)];
        }
    const auto faces = [&](int i, int w) {
        return 2 * WAYS * mass[std::size_t(i) * WAYS + std::size_t(w)] >= whole[std::size_t(i)] &&
               !slopes[std::size_t(i) * WAYS + std::size_t(w)].empty();
    };
    const std::vector<int> cored = pixels_per_label(labels, n, cores);
    std::vector<double> rise(std::size_t(n) * WAYS, 0.0);
    std::array<std::vector<std::pair<double, double>>, WAYS> page;
    for (int i = 1; i < n; ++i) {
        const double deep = upper(depths[std::size_t(i)]);
        for (int w = 0; w < WAYS; ++w)
            if (faces(i, w)) {
                auto& v = slopes[std::size_t(i) * WAYS + std::size_t(w)];
                const double share = mass[std::size_t(i) * WAYS + std::size_t(w)] / whole[std::size_t(i)];
                rise[std::size_t(i) * WAYS + std::size_t(w)] = deep / std::max(1e-3, upper(v));
                if (cored[std::size_t(i)] > 0)
                    page[std::size_t(w)].emplace_back(rise[std::size_t(i) * WAYS + std::size_t(w)],
                                                      share * cored[std::size_t(i)]);
            }
    }
    // The page's rise each way: the median over its strokes' cores facing that way.
    std::array<double, WAYS> usual{};
    for (int w = 0; w < WAYS; ++w) {
        auto& p = page[std::size_t(w)];
        std::sort(p.begin(), p.end());
        double total = 0.0, seen = 0.0;
        usual[std::size_t(w)] = std::numeric_limits<double>::infinity();
        for (const auto& [r, count] : p)
            total += count;
        for (const auto& [r, count] : p)
            if ((seen += count) * 2 >= total) {
                usual[std::size_t(w)] = r;
                break;
            }
    }
    // Soft every way it faces that strokes face too, and long enough to show it: the paper on both its sides and its
    // depth between.
    std::vector<unsigned char> soft(std::size_t(n), 0);
    for (int i = 1; i < n; ++i) {
        double least = std::numeric_limits<double>::infinity();
        bool all = true;
        for (int w = 0; w < WAYS; ++w)
            if (faces(i, w) && std::isfinite(usual[std::size_t(w)])) {
                const double r = rise[std::size_t(i) * WAYS + std::size_t(w)];
                least = std::min(least, r);
                all = all && r > SOFT_RIM * usual[std::size_t(w)];
            }
        const int extent = std::max(stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
        soft[std::size_t(i)] = all && std::isfinite(least) && extent >= 2.0 * least;
    }
    return flagged_pixels(labels, soft);
}

cv::Mat held_ink(const cv::Mat& low, const cv::Mat& high)
{
    if (low.type() != CV_8UC1 || high.type() != CV_8UC1 || high.size() != low.size())
        throw ProgrammingError("held_ink: low type " + std::to_string(low.type()) + ", high type " +
                               std::to_string(high.type()));
    cv::Mat labels, stats;
    const int n = labelled_components(low, labels, stats);
    std::vector<unsigned char> held(std::size_t(n), 0);
    flag_touched(labels, high, held, 1);
    held[0] = 0;
    return flagged_pixels(labels, held);
}

}  // namespace korvex::extraction
