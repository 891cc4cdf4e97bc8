#include "app/extraction/extraction_geometry.h"

#include "app/extraction/frame_finder.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <map>
#include <string>

namespace korvex::extraction {
namespace {

struct PageLimits {
    double faint_width, piece_pixels, piece_side;
};

constexpr double FAINT_GAP = 0.025;        // of the shorter side: a faint gap wider than this is no bridge to cut
constexpr double FAINT_GAP_MIN = 4.0;      // pixels: that width, at the least
constexpr double PIECE_INK = 1.8e-5;       // of the page area: the ink of a piece on either side of a cut, at least
constexpr double PIECE_INK_MIN = 24.0;     // pixels: that ink, at the least
constexpr double PIECE_SIDE = 0.018;       // of the shorter side: the narrower side of such a piece, at least
constexpr double PIECE_SIDE_MIN = 12.0;    // pixels: that side, at the least
constexpr double PIECE_BOX_SHARE = 0.075;  // of the window's area: the box of such a piece, at least
constexpr int JOIN_SIDE = 5;               // pixels: the square that joins a component's nearby strokes
constexpr int CUT_WINDOW_MIN = 24;         // pixels: a component narrower or lower than this is never cut
constexpr int CUT_RIM = 3;                 // pixels: a gap this near the window's edge is no cut

// A piece of a component's window on one side of a band holds two-dimensional content of some size.
bool substantial(const cv::Mat& piece, const PageLimits& limits, double box_area)
{
    if (piece.empty() || cv::countNonZero(piece) < limits.piece_pixels)
        return false;
    const cv::Rect ink = cv::boundingRect(piece);
    return std::min(ink.width, ink.height) >= limits.piece_side && double(ink.area()) >= PIECE_BOX_SHARE * box_area;
}

}  // namespace

Labels component_labels(const cv::Mat& clean, const cv::Mat* separation, std::vector<Box>* weak_splits)
{
    if (clean.dims != 2 || clean.type() != CV_8UC1)
        throw ProgrammingError("component_labels: mask type " + std::to_string(clean.type()));
    if (separation != nullptr && (separation->size() != clean.size() || separation->type() != CV_8UC1))
        throw ProgrammingError("component_labels: separation differs from the mask");
    const int h = clean.rows, w = clean.cols;
    const double shorter = std::min(h, w);
    const PageLimits limits{std::max(FAINT_GAP_MIN, FAINT_GAP * shorter), std::max(PIECE_INK_MIN, PIECE_INK * h * w),
                            std::max(PIECE_SIDE_MIN, PIECE_SIDE * shorter)};
    cv::Mat joined;
    cv::dilate(clean, joined, cv::Mat::ones(JOIN_SIDE, JOIN_SIDE, CV_8U));
    cv::Mat first_labels, stats;
    const int n = labelled_components(joined, first_labels, stats);

    // The tests read only `clean`, `separation` and the first statistics, so the order of the cuts is free.
    for (int i = 1; i < n; ++i) {
        const int x = stats.at<int>(i, cv::CC_STAT_LEFT), y = stats.at<int>(i, cv::CC_STAT_TOP);
        const int bw = stats.at<int>(i, cv::CC_STAT_WIDTH), bh = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        if (bw < CUT_WINDOW_MIN || bh < CUT_WINDOW_MIN)
            continue;
        const cv::Rect box(x, y, bw, bh);
        const cv::Mat patch = clean(box);
        const cv::Mat strong = separation != nullptr ? (*separation)(box) : patch;
        for (int axis = 0; axis < 2; ++axis) {
            const int extent = axis == 0 ? bw : bh;
            const std::vector<int> blank = axis == 0 ? ink_per_column(strong) : ink_per_row(strong);
            auto lines = [&](const cv::Mat& m, int from, int to) {
                return axis == 0 ? m.colRange(from, to) : m.rowRange(from, to);
            };
            for (int a = 0; a < extent;) {
                if (blank[std::size_t(a)] != 0) {
                    ++a;
                    continue;
                }
                int b = a;
                while (b < extent && blank[std::size_t(b)] == 0)
                    ++b;
                const int run_a = a, run_b = b;
                a = b;
                if (run_a < CUT_RIM || run_b > extent - CUT_RIM)
                    continue;
                const bool weak = cv::countNonZero(lines(patch, run_a, run_b)) > 0;
                if (weak && run_b - run_a > limits.faint_width)
                    continue;
                const double area = double(bw) * bh;
                if (!substantial(lines(patch, 0, run_a), limits, area) ||
                    !substantial(lines(patch, run_b, extent), limits, area))
                    continue;
                if (weak) {
                    const int middle = (run_a + run_b) / 2;
                    const Box line = axis == 0 ? Box{x + middle, y, x + middle + 1, y + bh}
                                               : Box{x, y + middle, x + bw, y + middle + 1};
                    if (weak_splits != nullptr)
                        weak_splits->push_back(line);
                    joined(cv::Rect(line[0], line[1], line[2] - line[0], line[3] - line[1])).setTo(0);
                } else {
                    const cv::Rect band = axis == 0 ? cv::Rect(x + run_a, y, run_b - run_a, bh)
                                                    : cv::Rect(x, y + run_a, bw, run_b - run_a);
                    joined(band).setTo(0);
                }
            }
        }
    }
    Labels out;
    out.count = labelled_components(joined, out.labels, out.stats);
    return out;
}

}  // namespace korvex::extraction

namespace korvex::extraction {
namespace {

constexpr double SLENDER_SHARE = 0.2;         // of the anchor's narrower side: a part this thin is slender
constexpr double PART_INK_SHARE = 0.16;       // of the anchor's ink: a part's ink, at most
constexpr double PART_FOOTPRINT = 0.06;       // of the anchor's box: a part's box, at most, when its ink is larger
constexpr double SATELLITE_FOOTPRINT = 0.22;  // of the anchor's box: a satellite's box, at most
constexpr double SATELLITE_EXTENT = 0.65;     // of the anchor's longer side: a satellite's longer side, at most
constexpr double NATIVE_FRAME_AREA = 2;       // anchor areas: a native drawing larger than this binds no part
constexpr double ANCHOR_SLACK = 4;            // pixels: how far an anchor may stand outside its native drawing
constexpr double PART_SLACK = 2;              // pixels: and a part

}  // namespace

std::vector<int> pixels_per_label(const cv::Mat& labels, int count, const cv::Mat& mask)
{
    std::vector<int> counts(std::size_t(std::max(count, 0)), 0);
    for (int y = 0; y < labels.rows; ++y) {
        const int* label = labels.ptr<int>(y);
        const unsigned char* set = mask.ptr<unsigned char>(y);
        for (int x = 0; x < labels.cols; ++x) {
#if defined(__SSE2__)
            // The mask is mostly unset: 16 unset pixels at once count for no label.
            if (x + 16 <= labels.cols &&
                _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(set + x)),
                                                 _mm_setzero_si128())) == 0xFFFF) {
                x += 15;
                continue;
            }
#endif
            counts[std::size_t(label[x])] += set[x] != 0;
        }
    }
    return counts;
}

double enclosed_fraction(const cv::Mat& labels, const Component& item, const Component& other)
{
    const auto [x, y, right, bottom] = item.box;
    const auto [a, b, c, d] = other.box;
    if (!(x <= a && y <= b && right >= c && bottom >= d))
        return 0.0;
    const cv::Rect window = box_region(item.box, labels.size());
    const cv::Rect part = box_region(other.box, labels.size());
    if (window.empty() || part.empty())
        return 0.0;
    const cv::Mat shape = labels(window) == item.id;
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(shape, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    cv::Mat filled = cv::Mat::zeros(window.size(), CV_8U);
    cv::drawContours(filled, contours, -1, cv::Scalar(1), cv::FILLED);
    const cv::Mat candidate = labels(part) == other.id;
    const cv::Mat over = filled(part - window.tl());
    const int own = cv::countNonZero(candidate);
    const int inside = cv::countNonZero(over & (candidate / 255));
    return double(inside) / std::max(1, own);
}

bool is_satellite(const Component& anchor, const Component& item)
{
    const auto [a, b, c, d] = anchor.box;
    const auto [x, y, r, s] = item.box;
    const double anchor_extent = std::max(c - a, d - b);
    const double part_extent = std::max(r - x, s - y);
    const double footprint = double(r - x) * double(s - y) / std::max(1.0, double(c - a) * double(d - b));
    const bool slender = std::min(r - x, s - y) <= std::min(c - a, d - b) * SLENDER_SHARE;
    const bool part_sized = item.area <= anchor.area * PART_INK_SHARE || footprint <= PART_FOOTPRINT || slender;
    return part_sized && footprint <= SATELLITE_FOOTPRINT &&
           (part_extent <= anchor_extent * SATELLITE_EXTENT || slender);
}

bool native_part_bound(const Component& anchor, const Component& item, const Hints& hints)
{
    const auto [a, b, c, d] = anchor.box;
    const double area = std::max(1.0, double(c - a) * double(d - b));
    for (const BoxF& drawing : hints.geometry) {
        const auto [fx, fy, fr, fs] = drawing;
        if ((fr - fx) * (fs - fy) > area * NATIVE_FRAME_AREA)
            continue;
        if (contains(drawing, anchor.box, ANCHOR_SLACK) && contains(drawing, item.box, PART_SLACK))
            return true;
    }
    return false;
}

bool holds_a_view(const Component& ring, const cv::Mat& labels, const cv::Mat& field)
{
    if (labels.type() != CV_32SC1 || field.size() != labels.size() || field.type() != CV_8UC1)
        throw ProgrammingError("holds_a_view: labels and field differ");
    // What the field holds lies within the ring's box: a component crossing the ring would be one with it.
    const cv::Rect window = box_region(ring.box, labels.size());
    std::map<int, Box> held;  // by label, its box
    for (int y = window.y; y < window.br().y; ++y) {
        const int* label = labels.ptr<int>(y);
        const unsigned char* inside = field.ptr<unsigned char>(y);
        for (int x = window.x; x < window.br().x; ++x) {
            const int id = label[x];
            if (inside[x] == 0 || id == 0 || id == ring.id)
                continue;
            const auto [at, fresh] = held.try_emplace(id, Box{x, y, x + 1, y + 1});
            Box& b = at->second;
            b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x + 1), std::max(b[3], y + 1)};
        }
    }
    for (const auto& [id, b] : held) {
        const cv::Rect box = box_region(b, labels.size());
        std::vector<std::vector<cv::Point>> contours;
        std::vector<cv::Vec4i> tree;
        cv::findContours(labels(box) == id, contours, tree, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
        int outlines = 0, openings = 0;
        for (std::size_t k = 0; k < contours.size(); ++k) {
            if (tree[k][3] < 0)
                ++outlines;
            // An opening smaller than the square that joined the strokes is a gap the joining left.
            else if (cv::contourArea(contours[k]) >= JOIN_SIDE * JOIN_SIDE)
                ++openings;
        }
        if (outlines != 1 || openings != 1)
            return true;
    }
    return false;
}

std::vector<Box> padded_regions(const std::vector<Box>& boxes, cv::Size page, int padding)
{
    std::vector<Box> result;
    result.reserve(boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const auto [x, y, r, s] = boxes[i];
        int left = std::max(0, x - padding), top = std::max(0, y - padding);
        int right = std::min(page.width, r + padding), bottom = std::min(page.height, s + padding);
        for (std::size_t j = 0; j < boxes.size(); ++j) {
            if (j == i)
                continue;
            const auto [a, b, c, d] = boxes[j];
            // Floor halves; the left or upper neighbour's end rounds up so an odd gap's middle stays free.
            if (std::min(s, d) > std::max(y, b)) {
                if (r <= a)
                    right = std::min(right, (r + a) / 2);
                else if (c <= x)
                    left = std::max(left, (c + x + 1) / 2);
            }
            if (std::min(r, c) > std::max(x, a)) {
                if (s <= b)
                    bottom = std::min(bottom, (s + b) / 2);
                else if (d <= y)
                    top = std::max(top, (d + y + 1) / 2);
            }
        }
        result.push_back({left, top, right, bottom});
    }
    return result;
}

cv::Mat refine_native_support(const cv::Mat& mask, const cv::Mat& support)
{
    if (mask.dims != 2 || mask.type() != CV_8UC1 || support.size() != mask.size() || support.type() != CV_8UC1)
        throw ProgrammingError("refine_native_support: mask and support differ");
    const cv::Mat seed = support != 0;
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(seed, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    cv::Mat enclosed = cv::Mat::zeros(seed.size(), CV_8U);
    cv::drawContours(enclosed, contours, -1, cv::Scalar(1), cv::FILLED);
    cv::Mat labels;
    const int n = cv::connectedComponents(mask != 0, labels, 8, CV_32S);
    // One weighted count over the label image decides every component at once.
    std::vector<unsigned char> touched(std::size_t(n), 0);
    for (int row = 0; row < labels.rows; ++row) {
        const int* label = labels.ptr<int>(row);
        const unsigned char* inside = enclosed.ptr<unsigned char>(row);
        for (int col = 0; col < labels.cols; ++col)
            if (inside[col] != 0)
                touched[std::size_t(label[col])] = 1;
    }
    touched[0] = 0;
    cv::Mat result = cv::Mat::zeros(mask.size(), CV_8U);
    for (int row = 0; row < labels.rows; ++row) {
        const int* label = labels.ptr<int>(row);
        const unsigned char* source = mask.ptr<unsigned char>(row);
        unsigned char* target = result.ptr<unsigned char>(row);
        for (int col = 0; col < labels.cols; ++col)
            if (touched[std::size_t(label[col])] != 0)
                target[col] = source[col];
    }
    return result;
}

}  // namespace korvex::extraction
