// app/extraction/sheet_marks.cpp
#include "app/extraction/sheet_marks.h"

#include "app/extraction/boxes.h"
#include "app/extraction/extraction_geometry.h"
#include "app/extraction/sheet_rules.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace korvex::extraction {

using namespace sheet_rules;

namespace {

// The black lines under `seals` that run on beyond them: a frame's rule or a view's stroke crossing a seal. JPEG's
// shared colour tints it, yet its brightest channel stays far darker than the seal's own ink (`seal_ink`); cut out
// with the seal, a rule would fall apart into pieces that no longer read as the frame. Black wholly under a seal
// is the seal's own.
cv::Mat black_through(const cv::Mat& rgb, const cv::Mat& ink, const cv::Mat& seal_ink, const cv::Mat& seals)
{
    int histogram[256] = {};
    int count = 0;
    cv::Mat brightest(rgb.size(), CV_8UC1);
    for (int y = 0; y < rgb.rows; ++y) {
        const cv::Vec3b* in = rgb.ptr<cv::Vec3b>(y);
        const unsigned char* set = seal_ink.ptr<unsigned char>(y);
        unsigned char* top = brightest.ptr<unsigned char>(y);
        for (int x = 0; x < rgb.cols; ++x) {
            top[x] = std::max({in[x][0], in[x][1], in[x][2]});
            if (set[x] != 0)
                ++histogram[top[x]], ++count;
        }
    }
    if (count == 0)
        return cv::Mat::zeros(rgb.size(), CV_8UC1);
    int median = 0;
    for (int seen = 0; median < 255 && (seen += histogram[median]) * 2 < count;)
        ++median;
    cv::Mat black = (brightest < MARK_DARK * median) & (ink != 0);
    // Lines only: a dark area (a desk about a photographed sheet) is no line crossing a seal.
    const int side = std::max(STROKE_OPENING_MIN, 2 * int(BLOT_OPENING * std::min(rgb.cols, rgb.rows) / 2) + 1);
    cv::Mat solid;
    cv::morphologyEx(black, solid, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_ELLIPSE, {side, side}));
    black.setTo(0, solid);
    cv::Mat labels;
    const int n = cv::connectedComponents(black, labels, 8, CV_32S);
    const std::vector<int> beyond = pixels_per_label(labels, n, seals == 0);
    std::vector<unsigned char> runs_on(std::size_t(n), 0);
    for (int i = 1; i < n; ++i)
        runs_on[std::size_t(i)] = beyond[std::size_t(i)] > 0;
    return flagged_pixels(labels, runs_on) & seals;
}

}  // namespace

cv::Mat coloured_marks(const cv::Mat& rgb, const cv::Mat& ink)
{
    if (rgb.type() != CV_8UC3 || ink.type() != CV_8UC1 || ink.size() != rgb.size())
        throw ProgrammingError("coloured_marks: rgb type " + std::to_string(rgb.type()));
    cv::Mat chroma(rgb.size(), CV_8UC1);
    for (int y = 0; y < rgb.rows; ++y) {
        const cv::Vec3b* in = rgb.ptr<cv::Vec3b>(y);
        unsigned char* out = chroma.ptr<unsigned char>(y);
        for (int x = 0; x < rgb.cols; ++x)
            out[x] = cv::saturate_cast<unsigned char>(std::max({in[x][0], in[x][1], in[x][2]}) -
                                                      std::min({in[x][0], in[x][1], in[x][2]}));
    }
    const cv::Mat core = (chroma >= MARK_CHROMA) & (ink != 0);
    const int inked = cv::countNonZero(ink), coloured = cv::countNonZero(core);
    if (coloured == 0 || coloured >= MARK_INK_SHARE * inked)
        return cv::Mat::zeros(rgb.size(), CV_8UC1);
    // The fringe that blur and compression leave about a coloured stroke is less colourful; black drawing ink
    // crossing a seal stays. A stamp is compact; coloured lines of the drawing itself (a centre line, a frame
    // printed in colour) run on and stay.
    cv::Mat near;
    cv::dilate(core, near, cv::getStructuringElement(cv::MORPH_ELLIPSE, {5, 5}));
    // A stamp's ring, its emblem and its words stand apart by less than MARK_GATHER: they are judged together.
    const int gather = std::max(2, int(std::lround(MARK_GATHER * std::min(rgb.cols, rgb.rows))));
    cv::Mat gathered;
    cv::dilate(core, gathered, cv::getStructuringElement(cv::MORPH_ELLIPSE, {2 * gather + 1, 2 * gather + 1}));
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(gathered, labels, stats, centroids, 8, CV_32S);
    const double largest = MARK_SIZE * std::min(rgb.cols, rgb.rows);
    const double smallest_seal = SEAL_SPAN * std::min(rgb.cols, rgb.rows);
    std::vector<unsigned char> stamp(std::size_t(n), 0), seal(std::size_t(n), 0);
    for (int i = 1; i < n; ++i) {
        const int bw = stats.at<int>(i, cv::CC_STAT_WIDTH) - 2 * gather;
        const int bh = stats.at<int>(i, cv::CC_STAT_HEIGHT) - 2 * gather;
        stamp[std::size_t(i)] = std::max(bw, bh) <= largest && std::max(bw, bh) <= BLOT_ASPECT * std::min(bw, bh);
        seal[std::size_t(i)] = stamp[std::size_t(i)] && std::max(bw, bh) >= smallest_seal;
    }
    const cv::Mat footprint = flagged_pixels(labels, stamp), seals = flagged_pixels(labels, seal);
    const cv::Mat spared = black_through(rgb, ink, core & seals, seals);
    cv::Mat marks = (core | (near & (chroma >= MARK_FRINGE_CHROMA) & (ink != 0))) & footprint & ~spared;
    if (cv::countNonZero(marks) == 0)
        return marks;
    // What compression and blur leave of a stamp about it has lost its colour, yet lies wholly within the stamp's
    // reach; a drawn line crossing the stamp runs on beyond it and stays. The black line under a seal is left out
    // of these pieces, so that what the seal left beside it is not carried on with it.
    cv::Mat left_labels;
    const int pieces = cv::connectedComponents((ink != 0) & (marks == 0) & ~spared, left_labels, 8, CV_32S);
    const std::vector<int> outside = pixels_per_label(left_labels, pieces, footprint == 0);
    std::vector<unsigned char> within(std::size_t(pieces), 0);
    for (int i = 1; i < pieces; ++i)
        within[std::size_t(i)] = outside[std::size_t(i)] == 0;
    return marks | flagged_pixels(left_labels, within);
}

cv::Mat solid_blots(const cv::Mat& ink, const cv::Mat& furniture)
{
    if (ink.type() != CV_8UC1 || (!furniture.empty() && (furniture.type() != CV_8UC1 || furniture.size() != ink.size())))
        throw ProgrammingError("solid_blots: ink type " + std::to_string(ink.type()));
    const int shorter = std::min(ink.cols, ink.rows);
    const int side = std::max(STROKE_OPENING_MIN, 2 * int(BLOT_OPENING * shorter / 2) + 1);
    cv::Mat solid;
    cv::morphologyEx(ink, solid, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_ELLIPSE, {side, side}));
    if (cv::countNonZero(solid) == 0)
        return cv::Mat::zeros(ink.size(), CV_8UC1);
    // The solid cores are judged whole, a rule crossing them included: the opening leaves no rule, so a hole
    // punched through the frame's rule keeps its round core.
    cv::Mat core_labels, stats, centroids;
    const int cores = cv::connectedComponentsWithStats(solid, core_labels, stats, centroids, 8, CV_32S);
    // Holes are punched in the page's margin; a solid piece further in may be a view's filled part.
    const int margin = int(BLOT_MARGIN * shorter);
    std::vector<unsigned char> compact(std::size_t(cores), 0);
    for (int i = 1; i < cores; ++i) {
        const int bx = stats.at<int>(i, cv::CC_STAT_LEFT), by = stats.at<int>(i, cv::CC_STAT_TOP);
        const int bw = stats.at<int>(i, cv::CC_STAT_WIDTH), bh = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        const bool in_margin =
            bx < margin || by < margin || bx + bw > ink.cols - margin || by + bh > ink.rows - margin;
        compact[std::size_t(i)] = in_margin && std::max(bw, bh) <= BLOT_SIZE * shorter &&
                                  std::max(bw, bh) <= BLOT_ASPECT * std::min(bw, bh);
    }
    const cv::Mat blot_cores = flagged_pixels(core_labels, compact);
    // A piece of the ink left beside the furniture is a blot when it is mostly such a core; a view's strokes
    // joined to a solid fill are mostly strokes and stay.
    cv::Mat left = ink.clone();
    if (!furniture.empty())
        left.setTo(0, furniture);
    cv::Mat labels;
    const int n = cv::connectedComponents(left, labels, 8, CV_32S);
    const std::vector<int> kept = pixels_per_label(labels, n, blot_cores);
    const std::vector<int> area = pixels_per_label(labels, n, left);
    std::vector<unsigned char> blot(std::size_t(n), 0);
    for (int i = 1; i < n; ++i)
        blot[std::size_t(i)] = kept[std::size_t(i)] > 0 && kept[std::size_t(i)] >= BLOT_SOLID * area[std::size_t(i)];
    return flagged_pixels(labels, blot);
}

double stroke_width(const cv::Mat& ink)
{
    if (ink.type() != CV_8UC1)
        throw ProgrammingError("stroke_width: ink type " + std::to_string(ink.type()));
    const cv::Mat inked = ink != 0;
    cv::Mat inner;
    cv::erode(inked, inner, cv::Mat::ones(3, 3, CV_8U), {-1, -1}, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    const int area = cv::countNonZero(inked), rim = area - cv::countNonZero(inner);
    return rim == 0 ? 1.0 : std::max(1.0, 2.0 * area / rim);
}

cv::Mat lone_specks(const cv::Mat& ink)
{
    if (ink.type() != CV_8UC1)
        throw ProgrammingError("lone_specks: ink type " + std::to_string(ink.type()));
    const double width = stroke_width(ink);
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
    std::vector<unsigned char> small(std::size_t(n), 0);
    for (int i = 1; i < n; ++i)
        small[std::size_t(i)] = std::max(stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT)) <=
                                SPECK_STROKES * width;
    const cv::Mat pieces = flagged_pixels(labels, small);
    if (cv::countNonZero(pieces) == 0)
        return pieces;
    // Grown by half the clearance, two pieces that close meet; a lone speck's growth holds it alone.
    const int reach = std::max(1, int(std::lround(SPECK_CLEARANCE * width / 2.0)));
    cv::Mat grown, grown_labels;
    cv::dilate(pieces, grown, cv::getStructuringElement(cv::MORPH_ELLIPSE, {2 * reach + 1, 2 * reach + 1}));
    const int groups = cv::connectedComponents(grown, grown_labels, 8, CV_32S);
    // The pieces of each group, counted once each.
    std::vector<std::vector<int>> members(static_cast<std::size_t>(groups));
    auto each_piece_pixel = [&](auto&& visit) {
        for (int y = 0; y < ink.rows; ++y) {
            const int* label = labels.ptr<int>(y);
            const int* group = grown_labels.ptr<int>(y);
            for (int x = 0; x < ink.cols; ++x)
                if (label[x] != 0 && small[std::size_t(label[x])] != 0)
                    visit(label[x], std::size_t(group[x]));
        }
    };
    each_piece_pixel([&](int own, std::size_t group) {
        std::vector<int>& seen = members[group];
        if (int(seen.size()) <= SPECK_FEW && std::find(seen.begin(), seen.end(), own) == seen.end())
            seen.push_back(own);
    });
    std::vector<unsigned char> lone(std::size_t(n), 0);
    each_piece_pixel([&](int own, std::size_t group) { lone[std::size_t(own)] = int(members[group].size()) <= SPECK_FEW; });
    return flagged_pixels(labels, lone);
}

}  // namespace korvex::extraction
