// app/extraction/sheet_marks.cpp
#include "app/extraction/sheet_marks.h"

#include "app/extraction/boxes.h"
#include "app/extraction/extraction_geometry.h"
#include "app/extraction/frame_finder.h"
#include "app/extraction/sheet_rules.h"
#include "app/extraction/sheet/ink.h"
#include "app/extraction/sheet/paper.h"
#include "app/extraction/sheet/text_height.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <utility>
#include <string>
#include <vector>

namespace korvex::extraction {

using namespace sheet_rules;

namespace {

// Of the spread of the page's own ink across its colour (its cores' upper quartile over their median, in grey
// levels): a piece whose cores lie this far beyond the median is drawn in another ink.
constexpr double HUE_SPREAD = 4.0;
// Of a piece's own breadth: a straight line is at least this many times as long as it is broad.
constexpr double STRAIGHT_RATIO = 8.0;
// Pixels: the fewest whose median colour is read; fewer are a speck's, which the dust stage weighs.
constexpr std::size_t HUE_SAMPLES = 8;

// The small pieces of lone_specks: where each stands and how much ink it holds.
struct Dot {
    cv::Point2d at;
    int area;
};

// Flags each dot that stands in a row of at least SPECK_ROW dots alike in size, evenly spaced, each step at most
// `reach` long; the row is followed step by step, so a dotted arc stays too.
std::vector<unsigned char> dots_in_rows(const std::vector<Dot>& dots, double reach)
{
    // Dots filed in cells of the reach, so each dot's neighbours are read from the nine cells about it.
    const auto cell = [reach](const cv::Point2d& p) {
        return std::pair<int, int>{int(std::floor(p.x / reach)), int(std::floor(p.y / reach))};
    };
    std::map<std::pair<int, int>, std::vector<int>> cells;
    for (int i = 0; i < int(dots.size()); ++i)
        if (dots[std::size_t(i)].area > 0)
            cells[cell(dots[std::size_t(i)].at)].push_back(i);
    // Calls visit(i) for each dot filed in the nine cells about `p`.
    const auto each_near = [&](const cv::Point2d& p, auto&& visit) {
        const auto [cx, cy] = cell(p);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (const auto found = cells.find({cx + dx, cy + dy}); found != cells.end())
                    for (int i : found->second)
                        visit(i);
    };
    const auto alike = [&](int a, int b) {
        const int small = std::min(dots[std::size_t(a)].area, dots[std::size_t(b)].area);
        const int large = std::max(dots[std::size_t(a)].area, dots[std::size_t(b)].area);
        return large <= ROW_ALIKE * small;
    };
    std::vector<int> row;
    // Whether dot i is alike in size to every dot of the row so far.
    const auto fits_row = [&](int i) {
        return std::all_of(row.begin(), row.end(), [&](int r) { return alike(i, r); });
    };
    // The dot nearest `want` within `slack` of it that fits the row; -1 when none.
    const auto nearest = [&](const cv::Point2d& want, double slack) {
        int best = -1;
        double best_distance = slack;
        each_near(want, [&](int i) {
            const double d = cv::norm(dots[std::size_t(i)].at - want);
            if (d <= best_distance && fits_row(i))
                best = i, best_distance = d;
        });
        return best;
    };
    std::vector<unsigned char> in_row(dots.size(), 0);
    // From the step a to b, on past b, each next dot where the last step leads.
    const auto follow = [&](int a, int b) {
        int from = a, to = b;
        while (int(row.size()) < SPECK_ROW) {
            const cv::Point2d step = dots[std::size_t(to)].at - dots[std::size_t(from)].at;
            const int next = nearest(dots[std::size_t(to)].at + step, ROW_SLACK * cv::norm(step) + ROW_JITTER);
            if (next < 0 || std::find(row.begin(), row.end(), next) != row.end())
                return;
            row.push_back(next);
            from = to, to = next;
        }
    };
    for (int a = 0; a < int(dots.size()); ++a)
        if (dots[std::size_t(a)].area > 0)
            each_near(dots[std::size_t(a)].at, [&](int b) {
                // A pair both in a row already would find no dot new.
                if (b <= a || (in_row[std::size_t(a)] != 0 && in_row[std::size_t(b)] != 0) || !alike(a, b) ||
                    cv::norm(dots[std::size_t(b)].at - dots[std::size_t(a)].at) > reach)
                    return;
                row = {a, b};
                follow(a, b);
                follow(b, a);
                if (int(row.size()) >= SPECK_ROW)
                    for (int i : row)
                        in_row[std::size_t(i)] = 1;
            });
    return in_row;
}

// The boxes of the clumps of `ink` that stand alone. Two specks a block apart, or one on a block's corner, ring
// into a clump of pieces a stroke's width apart, larger than a speck and no larger than a letter, holding no more
// ink than the largest speck, dark (of `cores`) at its specks at least. Such a clump is dust when no other ink but
// specks lies within SPECK_CLEARANCE stroke widths of it, however dense the dust lies, and it stands in no row of
// clumps alike: a letter stands in its word, a view's smallest part beside the rest of its view, a dash in its
// line.
std::vector<cv::Rect> lone_clumps(const cv::Mat& ink, const cv::Mat& cores, double width)
{
    const int gather = std::max(1, int(std::lround(ROW_GATHER * width / 2.0)));
    cv::Mat blob_of;
    const int blobs = cv::connectedComponents(grown_by(ink != 0, gather), blob_of, 8, CV_32S);
    std::vector<cv::Rect> box(std::size_t(blobs), cv::Rect{});
    std::vector<Dot> dot(std::size_t(blobs), Dot{{0.0, 0.0}, 0});
    std::vector<unsigned char> deep(std::size_t(blobs), 0);
    for (int y = 0; y < ink.rows; ++y) {
        const unsigned char* own = ink.ptr<unsigned char>(y);
        const unsigned char* core = cores.ptr<unsigned char>(y);
        const int* blob = blob_of.ptr<int>(y);
        for (int x = 0; x < ink.cols; ++x) {
            if (own[x] == 0)
                continue;
            const std::size_t b = std::size_t(blob[x]);
            box[b] = box[b].empty() ? cv::Rect(x, y, 1, 1) : box[b] | cv::Rect(x, y, 1, 1);
            dot[b].at += cv::Point2d(x, y);
            ++dot[b].area;
            deep[b] |= core[x] != 0;
        }
    }
    // Ringing spreads a speck's ink out and adds none: a clump holds no more than a solid speck of the largest size.
    const double speck_ink = GLYPH_MIN * width * GLYPH_MIN * width;
    // Ink that is neither a speck nor such a clump: the drawing, its letters and whatever cannot be told.
    std::vector<unsigned char> drawn(std::size_t(blobs), 0);
    std::vector<int> clumps;
    std::vector<Dot> clump_dots;
    for (int b = 1; b < blobs; ++b) {
        const std::size_t k = std::size_t(b);
        const int extent = std::max(box[k].width, box[k].height);
        if (extent <= GLYPH_MIN * width)
            continue;
        if (extent <= LETTER_STROKES * width && dot[k].area <= speck_ink && deep[k] != 0) {
            clumps.push_back(b);
            clump_dots.push_back({dot[k].at / dot[k].area, dot[k].area});
        } else {
            drawn[k] = 1;
        }
    }
    if (clumps.empty())
        return {};
    cv::Mat clear;
    cv::distanceTransform((flagged_pixels(blob_of, drawn) & ink) == 0, clear, cv::DIST_L2, 3);
    const double clearance = SPECK_CLEARANCE * width;
    // Clumps of a row stand a clearance apart, centre to centre a clump's size more.
    const std::vector<unsigned char> in_row = dots_in_rows(clump_dots, clearance + LETTER_STROKES * width);
    std::vector<cv::Rect> lone;
    for (std::size_t c = 0; c < clumps.size(); ++c) {
        const int b = clumps[c];
        const cv::Rect& own = box[std::size_t(b)];
        bool apart = in_row[c] == 0;
        for (int y = own.y; y < own.br().y && apart; ++y) {
            const unsigned char* inked = ink.ptr<unsigned char>(y);
            const int* blob = blob_of.ptr<int>(y);
            const float* far = clear.ptr<float>(y);
            for (int x = own.x; x < own.br().x && apart; ++x)
                apart = inked[x] == 0 || blob[x] != b || far[x] > clearance;
        }
        if (apart)
            lone.push_back(own);
    }
    return lone;
}

}  // namespace

cv::Mat lone_specks(const cv::Mat& ink, const cv::Mat& cores)
{
    if (ink.type() != CV_8UC1 || cores.type() != CV_8UC1 || cores.size() != ink.size())
        throw ProgrammingError("lone_specks: ink type " + std::to_string(ink.type()) + ", cores type " +
                               std::to_string(cores.type()));
    const double width = stroke_width(ink);
    cv::Mat labels, stats;
    const int n = labelled_components(ink, labels, stats);
    const auto extent = [&](int i) {
        return std::max(stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
    };
    // Dust is a dot, about two of its own widths across however large. A piece as small whose dark core runs on for
    // GLYPH_MIN of the cores' width and GLYPH_STROKES_LEAST of its own was drawn with the pen (a letter, a dash of
    // a centre line): on a page whose blur fattens its strokes they are only a few of the page's widths long. The
    // core is read, not the piece: compression rings a speck's ink out into shapes of every kind about its dot, and
    // specks lying close ring into one piece of several cores.
    const double core_width = stroke_width(cores);
    const auto drawn = [&](int i) {
        const cv::Rect box = box_region(stats_box(stats.ptr<int>(i)), labels.size());
        const cv::Mat own = labels(box) == i;
        cv::Mat core_of, core_stats;
        const int found = labelled_components(own & (cores(box) != 0), core_of, core_stats);
        int largest = 0;
        for (int c = 1; c < found; ++c)
            if (largest == 0 || core_stats.at<int>(c, cv::CC_STAT_AREA) > core_stats.at<int>(largest, cv::CC_STAT_AREA))
                largest = c;
        if (largest == 0)
            return false;
        const cv::Rect held = box_region(stats_box(core_stats.ptr<int>(largest)), core_of.size());
        const int run = std::max(held.width, held.height);
        return run >= GLYPH_MIN * core_width && run >= GLYPH_STROKES_LEAST * stroke_width(core_of(held) == largest);
    };
    std::vector<unsigned char> small(std::size_t(n), 0);
    for (int i = 1; i < n; ++i)
        small[std::size_t(i)] = extent(i) <= GLYPH_MIN * width && !drawn(i);
    const cv::Mat pieces = flagged_pixels(labels, small);
    const std::vector<cv::Rect> clumps = lone_clumps(ink, cores, width);
    const auto piece_box = [&](int i) {
        return box_region(stats_box(stats.ptr<int>(i)), labels.size());
    };
    // A compressed speck rings into a clump of pieces a stroke's width apart, in rows of the blocks' own pattern:
    // gathered, each clump is one dot, as each dot of a dotted line is.
    const auto grown = [&](double by) {
        const int r = std::max(1, int(std::lround(by)));
        cv::Mat grown_labels;
        const int count = cv::connectedComponents(grown_by(pieces, r), grown_labels, 8, CV_32S);
        return std::pair{count, grown_labels};
    };
    const auto [count, dot_of] = grown(ROW_GATHER * width / 2.0);
    // Grown by half the clearance, two dots that close meet in one group.
    const auto [groups, group_of] = grown(SPECK_CLEARANCE * width / 2.0);
    std::vector<Dot> dots(std::size_t(count), Dot{{0.0, 0.0}, 0});
    std::vector<unsigned char> deep(std::size_t(count), 0);
    std::vector<int> dot_group(std::size_t(count), 0), piece_dot(std::size_t(n), 0);
    std::vector<cv::Rect> dot_box(dots.size());
    for (int y = 0; y < ink.rows; ++y) {
        const unsigned char* own = pieces.ptr<unsigned char>(y);
        const unsigned char* core = cores.ptr<unsigned char>(y);
        const int* piece = labels.ptr<int>(y);
        const int* dot = dot_of.ptr<int>(y);
        const int* group = group_of.ptr<int>(y);
        for (int x = 0; x < ink.cols; ++x)
            if (own[x] != 0) {
                const std::size_t d = std::size_t(dot[x]);
                dots[d].at += cv::Point2d(x, y);
                ++dots[d].area;
                deep[d] |= core[x] != 0;
                dot_group[d] = group[x];
                piece_dot[std::size_t(piece[x])] = dot[x];
                dot_box[d] = dot_box[d].empty() ? cv::Rect(x, y, 1, 1) : dot_box[d] | cv::Rect(x, y, 1, 1);
            }
    }
    for (std::size_t d = 1; d < dots.size(); ++d)
        dots[d].at /= std::max(1, dots[d].area);
    // The dots of each group and its dark-cored dots.
    std::vector<int> group_dots(std::size_t(groups), 0), group_deep(std::size_t(groups), 0);
    for (std::size_t d = 1; d < dots.size(); ++d)
        if (dots[d].area > 0) {
            ++group_dots[std::size_t(dot_group[d])];
            group_deep[std::size_t(dot_group[d])] += deep[d] != 0;
        }
    // Dust is dark-cored and lies at random, where the dots of a dotted line stand in rows; the pieces a faint line
    // breaks into hold no stroke's dark core but by chance, in a few of them where the grain darkens them: dust is
    // dark in most of the dots about it. A shallow speck standing alone is left to the grouping's specks.
    const std::vector<unsigned char> in_row = dots_in_rows(dots, SPECK_CLEARANCE * width);
    // A line's own pattern (a dash-dot line's dots and its last dot), a skipping pen or sampling leaves gaps about
    // as wide as its strokes: a speck within a stroke's width of where a stroke longer than any letter ends is a
    // piece of its line. Beside a stroke that runs on past it, it is dust lying by the line.
    std::vector<unsigned char> long_stroke(std::size_t(n), 0);
    for (int i = 1; i < n; ++i)
        long_stroke[std::size_t(i)] = extent(i) > LETTER_STROKES * width;
    const int gap = std::max(1, int(std::lround(width)));
    cv::Mat attached = held_ink(pieces, grown_by(flagged_pixels(labels, long_stroke), gap) & pieces);
    {
        cv::Mat near_labels, near_stats;
        const int near_count = labelled_components(attached, near_labels, near_stats);
        std::vector<unsigned char> beside(std::size_t(near_count), 0);
        for (int k = 1; k < near_count; ++k) {
            const cv::Rect own = box_region(stats_box(near_stats.ptr<int>(k)), near_labels.size());
            const cv::Rect window =
                cv::Rect(own.x - gap - 1, own.y - gap - 1, own.width + 2 * gap + 2, own.height + 2 * gap + 2) &
                cv::Rect({}, ink.size());
            // The strokes meeting each side of the window; one meeting two opposite sides runs on past the speck.
            std::array<std::vector<int>, 4> sides;
            for (int y = window.y; y < window.br().y; ++y)
                for (int x = window.x; x < window.br().x; ++x) {
                    const int i = labels.at<int>(y, x);
                    if (i == 0 || long_stroke[std::size_t(i)] == 0)
                        continue;
                    if (x == window.x)
                        sides[0].push_back(i);
                    if (x == window.br().x - 1)
                        sides[1].push_back(i);
                    if (y == window.y)
                        sides[2].push_back(i);
                    if (y == window.br().y - 1)
                        sides[3].push_back(i);
                }
            const auto shared = [](const std::vector<int>& a, const std::vector<int>& b) {
                return std::any_of(a.begin(), a.end(), [&](int i) { return std::find(b.begin(), b.end(), i) != b.end(); });
            };
            beside[std::size_t(k)] = shared(sides[0], sides[1]) || shared(sides[2], sides[3]);
        }
        attached.setTo(0, flagged_pixels(near_labels, beside));
    }
    std::vector<unsigned char> lone(dots.size(), 0);
    for (std::size_t d = 1; d < dots.size(); ++d) {
        const std::size_t g = std::size_t(dot_group[d]);
        lone[d] = deep[d] != 0 && in_row[d] == 0 && group_deep[g] >= SPECK_DEEP * group_dots[g];
    }
    // A short letter of the notes is small and dark as dust is, yet stands in a line of letters: within the height
    // band of two letter-sized pieces of its own height beside it. A view's strokes are longer than any letter and
    // count for none; a full stop or a comma, lower than its letters, is left to the notes' rows.
    std::vector<int> letters;
    for (int i = 1; i < n; ++i) {
        const int w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        if (h <= LETTER_STROKES * width && w <= LETTER_ASPECT * h && h >= LETTER_LEAST * width)
            letters.push_back(i);
    }
    const auto left_of = [&](int i) { return stats.at<int>(i, cv::CC_STAT_LEFT); };
    std::sort(letters.begin(), letters.end(), [&](int a, int b) { return left_of(a) < left_of(b); });
    const int widest = int(std::ceil(LETTER_STROKES * LETTER_ASPECT * width));
    // Whether `box` stands in a line beside `least` letters of its height (and of each other's), those for which
    // `own` holds left out.
    const auto in_a_line = [&](const cv::Rect& box, auto&& own, std::size_t least) {
        const double cy = box.y + box.height / 2.0;
        const double reach = LETTER_REACH * LETTER_STROKES * width;
        std::vector<int> heights;
        for (auto it = std::lower_bound(letters.begin(), letters.end(), int(box.x - reach) - widest,
                                        [&](int i, int x) { return left_of(i) < x; });
             it != letters.end() && left_of(*it) <= box.br().x + reach; ++it) {
            const int i = *it;
            if (own(i))
                continue;
            const int x = left_of(i), y = stats.at<int>(i, cv::CC_STAT_TOP);
            const int w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
            const int gap = std::max({0, x - box.br().x, box.x - (x + w)});
            if (cy >= y && cy <= y + h && gap <= LETTER_REACH * h && box.height <= LETTER_ALIKE * h &&
                h <= LETTER_ALIKE * box.height)
                heights.push_back(h);
        }
        std::sort(heights.begin(), heights.end());
        for (std::size_t k = least - 1; k < heights.size(); ++k)
            if (heights[k] <= LETTER_ALIKE * heights[k + 1 - least])
                return true;
        return false;
    };
    for (std::size_t d = 1; d < dots.size(); ++d)
        if (lone[d] != 0 && in_a_line(dot_box[d], [&](int i) { return piece_dot[std::size_t(i)] == int(d); }, 2))
            lone[d] = 0;
    // A lone clump, itself letter-sized, beside one letter of its height is a short word or a number after its
    // word; a dot, lower, stands between two.
    cv::Mat specks = flagged_pixels(dot_of, lone) & pieces & ~attached;
    for (const cv::Rect& clump : clumps)
        if (!in_a_line(clump, [&](int i) { return (piece_box(i) & clump) == piece_box(i); }, 1))
            specks(clump) |= ink(clump) != 0;
    return specks;
}

namespace {

// Whether piece `i` of `labels` is a straight line, at any turn: it fills half its turned box at least, and that
// box is STRAIGHT_RATIO times as long as it is wide. A coloured line is a grid's or a rule's, or a frame's printed
// in colour, which the frame finder reads; a mark's own underline joins the mark by its reach.
bool straight(const cv::Mat& labels, const cv::Mat& stats, int i)
{
    const cv::Rect box = box_region(stats_box(stats.ptr<int>(i)), labels.size());
    std::vector<cv::Point> points;
    cv::findNonZero(labels(box) == i, points);
    if (points.size() < 2)
        return false;
    const cv::RotatedRect turned = cv::minAreaRect(points);
    const double longer = std::max(turned.size.width, turned.size.height) + 1.0;
    const double shorter = std::min(turned.size.width, turned.size.height) + 1.0;
    return longer >= STRAIGHT_RATIO * shorter && 2.0 * double(points.size()) >= longer * shorter;
}

}  // namespace

bool encloses_paper(const cv::Mat& piece, double speck)
{
    if (piece.type() != CV_8UC1)
        throw ProgrammingError("encloses_paper: piece type " + std::to_string(piece.type()));
    // The paper about the piece, framed by a pixel of paper so all that lies outside is one part.
    cv::Mat paper = cv::Mat::zeros(piece.rows + 2, piece.cols + 2, CV_8UC1), holes, stats;
    paper(cv::Rect(1, 1, piece.cols, piece.rows)).setTo(255, piece == 0);
    paper.row(0).setTo(255), paper.row(paper.rows - 1).setTo(255);
    paper.col(0).setTo(255), paper.col(paper.cols - 1).setTo(255);
    const int n = labelled_components(paper, holes, stats, 4);
    const int outside = holes.at<int>(0, 0);
    for (int i = 1; i < n; ++i)
        if (i != outside &&
            std::max(stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT)) > speck)
            return true;
    return false;
}

cv::Mat off_hue_pieces(const cv::Mat& divided, const cv::Mat& ink, const cv::Mat& cores)
{
    if (divided.type() != CV_8UC3 || ink.type() != CV_8UC1 || cores.type() != CV_8UC1 || ink.size() != divided.size() ||
        cores.size() != divided.size())
        throw ProgrammingError("off_hue_pieces: divided type " + std::to_string(divided.type()) + ", ink type " +
                               std::to_string(ink.type()));
    const cv::Mat deep = cores & ink;
    // The page's own ink: its mean depth below the paper, channel by channel, over the strokes' cores.
    cv::Vec3d page(0, 0, 0);
    long count = 0;
    for (int y = 0; y < ink.rows; ++y) {
        const cv::Vec3b* in = divided.ptr<cv::Vec3b>(y);
        const unsigned char* d = deep.ptr<unsigned char>(y);
        for (int x = 0; x < ink.cols; ++x)
            if (d[x] != 0) {
                page += cv::Vec3d(PAPER_WHITE - in[x][0], PAPER_WHITE - in[x][1], PAPER_WHITE - in[x][2]);
                ++count;
            }
    }
    if (count == 0 || page.dot(page) <= 0)
        return cv::Mat::zeros(ink.size(), CV_8UC1);
    page /= double(count);
    // How far each core pixel's depth lies across the page's ink colour, in grey levels.
    cv::Mat labels, stats;
    const int n = labelled_components(ink, labels, stats);
    std::vector<std::vector<unsigned char>> offs{std::size_t(n)}, whole{std::size_t(n)};
    std::vector<int> histogram(256, 0);
    const double norm = page.dot(page);
    for (int y = 0; y < ink.rows; ++y) {
        const cv::Vec3b* in = divided.ptr<cv::Vec3b>(y);
        const unsigned char* d = deep.ptr<unsigned char>(y);
        const int* label = labels.ptr<int>(y);
        for (int x = 0; x < ink.cols; ++x) {
            if (label[x] == 0)
                continue;
            const cv::Vec3d depth(PAPER_WHITE - in[x][0], PAPER_WHITE - in[x][1], PAPER_WHITE - in[x][2]);
            const cv::Vec3d across = depth - (depth.dot(page) / norm) * page;
            const auto off = (unsigned char)std::min(
                255L, std::lround(std::max({std::abs(across[0]), std::abs(across[1]), std::abs(across[2])})));
            whole[std::size_t(label[x])].push_back(off);
            if (d[x] != 0) {
                ++histogram[std::size_t(off)];
                offs[std::size_t(label[x])].push_back(off);
            }
        }
    }
    const auto quantile = [](const std::vector<int>& h, double q) {
        long total = 0;
        for (int v : h)
            total += v;
        long seen = 0;
        for (std::size_t i = 0; i < h.size(); ++i)
            if ((seen += h[i]) >= q * double(total))
                return double(i);
        return 255.0;
    };
    const double usual = quantile(histogram, 0.5);
    const double spread = std::max(1.0, quantile(histogram, 0.75) - usual);
    const auto median = [](std::vector<unsigned char>& v) {
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        return double(v[v.size() / 2]);
    };
    std::vector<unsigned char> off_hue(std::size_t(n), 0);
    for (int i = 1; i < n; ++i)
        off_hue[std::size_t(i)] = offs[std::size_t(i)].size() >= HUE_SAMPLES &&
                                  median(offs[std::size_t(i)]) > usual + HUE_SPREAD * spread &&
                                  median(whole[std::size_t(i)]) > usual + spread && !straight(labels, stats, i);
    // A mark's faint strokes (a stroke's tail) hold too few cores to be judged alone, and its underline is straight:
    // a piece reaching into a mark's reach (half its smaller side, as far as its strokes stand apart) joins it when
    // its ink as a whole lies across the page's colour.
    std::vector<cv::Rect> reach;
    for (int i = 1; i < n; ++i)
        if (off_hue[std::size_t(i)] != 0) {
            const int w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
            const int by = std::max(1, std::min(w, h) / 2);
            reach.emplace_back(stats.at<int>(i, cv::CC_STAT_LEFT) - by, stats.at<int>(i, cv::CC_STAT_TOP) - by,
                               w + 2 * by, h + 2 * by);
        }
    for (int i = 1; i < n && !reach.empty(); ++i) {
        auto& own = whole[std::size_t(i)];
        if (off_hue[std::size_t(i)] != 0 || own.size() < HUE_SAMPLES)
            continue;
        const cv::Rect box = box_region(stats_box(stats.ptr<int>(i)), labels.size());
        if (std::none_of(reach.begin(), reach.end(), [&](const cv::Rect& r) { return !(box & r).empty(); }))
            continue;
        off_hue[std::size_t(i)] = median(own) > usual + spread;
    }
    return flagged_pixels(labels, off_hue);
}

}  // namespace korvex::extraction
