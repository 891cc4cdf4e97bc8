// app/extraction/sheet/text.cpp
#include "app/extraction/sheet/text.h"

#include "app/extraction/extraction_geometry.h"
#include "app/extraction/sheet/text_height.h"
#include "app/extraction/sheet/units.h"
#include "app/model/statistics.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvex::extraction {
namespace {

// Text heights: the tallest glyph of a line of notes.
constexpr double TEXT_TALLEST = 2.5;
// Text heights: one line of lettering across, and its largest glyph.
constexpr double LINE_HEIGHT = 1.6;
// Text heights: a label no longer than this ("FIG. 12A").
constexpr double LABEL_LENGTH = 10.0;
// Of the largest glyph's ink: smaller pieces are specks, not glyphs.
constexpr double GLYPH_SHARE = 0.05;
// Width over height: the widest single letter.
constexpr double GLYPH_ASPECT = 1.5;
// Of its convex hull: a word whose letters a smear or heavy compression ran together into one piece fills at
// least this; a drawn outline, its strokes alone, far less.
constexpr double RUN_WORD_SOLIDITY = 0.4;
// Of the tallest glyph: such a piece stands at least this tall; a dash or a rule is as solid but a stroke's width.
constexpr double RUN_WORD_HEIGHT = 0.33;
// Glyph heights: the gap between the words of a notes row, at most.
constexpr double NOTES_WORD_GAP = 2.5;
// Of a word's height (the lower one's, of two): words of one line overlap in height by at least this.
constexpr double WORD_OVERLAP = 0.5;
// The heights of the letters of one text against each other, either way, at most.
constexpr double GLYPH_RATIO = 2.2;
// Words: a row of the notes holds at least this many.
constexpr std::size_t NOTES_ROW_WORDS = 3;
// Glyph heights: a row of the notes runs at least this long.
constexpr int NOTES_ROW_LENGTH = 6;
// Text heights: rows of a notes block stand at most this far below one another.
constexpr double NOTES_ROW_GAP = 1.5;
// Text heights: how far a block of notes reaches beyond its words.
constexpr double NOTES_REACH = 3.0;
// Text heights: a finish mark's extent, at most: its check is three letters tall, and with its value and a
// bracketed second check it runs about four times that.
constexpr double SYMBOL_SIZE = 12.0;
// Text heights: a corner symbol stands at most this far from each of its two rules, twice its check's height.
constexpr double CORNER_REACH = 6.0;
// Glyphs: a finish mark's value and check mark are this many or more.
constexpr int SYMBOL_GLYPHS = 3;
// Text heights: a line's glyphs stand out of its words' boxes by this.
constexpr double BAND_MARGIN = 0.25;
// Text heights: how far a view's stroke is followed into a line of notes.
constexpr double ENTRY_DEPTH = 0.5;
// Text heights: a straight run this long is a view's stroke, not a letter.
constexpr double TALL_STROKE = 1.5;
// Text heights: followed beyond those strokes.
constexpr double STROKE_END = 0.25;
// Of a view's ink: at least this share outside the notes lines for it to be cut.
constexpr double CORE_SHARE = 0.1;
// A ruled table: its cells of one height, at the least (a header and three rows of three columns).
constexpr int TABLE_CELLS = 12;
// Text heights: a cell's height across, from a line of small lettering to a few lines of the notes'.
constexpr double CELL_LOW = 0.5, CELL_HIGH = 4.0;
// Of the median cell's height: how far the heights of a table's cells differ from it.
constexpr double CELL_SPREAD = 0.2;
// Of a cell's height across: the least glyph of its lettering (a table's lettering may be smaller than the notes').
constexpr double CELL_GLYPH = 0.3;
// Of a cell's height across: its middle, where lettering runs, lies this far within its rims.
constexpr double CELL_MIDDLE = 0.25;
// Of its rotated box: the share a cell's paper fills (its rules cross at right angles).
constexpr double CELL_FILL = 0.85;

Box transposed(const Box& b) { return {b[1], b[0], b[3], b[2]}; }

// The ink of `ids` (labels of `labels`) within `window`, unhealed.
cv::Mat own_ink(const cv::Mat& labels, const cv::Mat& clean, const std::vector<int>& ids, const cv::Rect& window)
{
    cv::Mat own = cv::Mat::zeros(window.size(), CV_8UC1);
    for (const int id : ids)
        own.setTo(255, labels(window) == id);
    return own & clean(window);
}

// The middle height, the higher of two: always one of the heights read.
int median_of(const std::vector<int>& values)
{
    return int(model::upper_median(std::vector<double>(values.begin(), values.end())));
}

cv::Rect piece_rect(const cv::Mat& stats, int i)
{
    return {stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP), stats.at<int>(i, cv::CC_STAT_WIDTH),
            stats.at<int>(i, cv::CC_STAT_HEIGHT)};
}

// The share of its convex hull that `ink` covers: letters run together are solid, a drawn outline mostly paper.
double hull_share(const cv::Mat& ink)
{
    std::vector<cv::Point> points, hull;
    cv::findNonZero(ink, points);
    cv::convexHull(points, hull);
    return cv::countNonZero(ink) / std::max(1.0, cv::contourArea(hull));
}

// The groups of `members` (indices into `clusters`) chained within `reach` of each other.
std::vector<std::vector<std::size_t>> chains(const std::vector<Cluster>& clusters,
                                             const std::vector<std::size_t>& members, double reach)
{
    std::vector<std::vector<std::size_t>> out;
    std::vector<bool> seen(clusters.size(), false);
    for (const std::size_t k : members) {
        if (seen[k])
            continue;
        seen[k] = true;
        std::vector<std::size_t> chain{k};
        for (std::size_t i = 0; i < chain.size(); ++i)
            for (const std::size_t other : members)
                if (!seen[other] && gap(clusters[chain[i]].box, clusters[other].box) <= reach) {
                    seen[other] = true;
                    chain.push_back(other);
                }
        out.push_back(std::move(chain));
    }
    return out;
}

// The glyphs of the unhealed ink of `ids` (labels of `labels`) within `box`: its pieces, labelled in `pieces`
// (window coordinates), of at least GLYPH_SHARE of the largest piece's ink. Glyphs stand side by side; a piece
// lying inside another's box (a hole inside an outline, a line drawn within it) is part of that drawn shape, not a
// glyph of its own. Every reading of lettering starts from these.
struct Glyphs {
    cv::Mat pieces;
    std::vector<cv::Rect> boxes;
    int largest = 0;  // the label of the piece with the most ink
    int largest_area = 0;
};

Glyphs glyphs_of(const cv::Mat& labels, const cv::Mat& clean, const std::vector<int>& ids, const Box& box)
{
    Glyphs out;
    const cv::Rect window = box_region(box, labels.size());
    if (window.empty())
        return out;
    cv::Mat stats;
    const int n = labelled_components(own_ink(labels, clean, ids, window), out.pieces, stats);
    for (int i = 1; i < n; ++i)
        if (stats.at<int>(i, cv::CC_STAT_AREA) > out.largest_area)
            out.largest_area = stats.at<int>(i, cv::CC_STAT_AREA), out.largest = i;
    std::vector<cv::Rect> all;
    for (int i = 1; i < n; ++i)
        if (stats.at<int>(i, cv::CC_STAT_AREA) >= GLYPH_SHARE * out.largest_area)
            all.push_back(piece_rect(stats, i));
    for (const cv::Rect& glyph : all)
        if (std::none_of(all.begin(), all.end(),
                         [&](const cv::Rect& other) { return other != glyph && (other & glyph) == glyph; }))
            out.boxes.push_back(glyph);
    return out;
}

// The heights of the glyphs of `ids` within `box` (glyphs_of). `solidity` receives, for a single glyph, the share
// of its convex hull the largest piece's ink covers.
std::vector<int> glyph_heights(const cv::Mat& labels, const cv::Mat& clean, const std::vector<int>& ids, const Box& box,
                               double* solidity = nullptr)
{
    const Glyphs glyphs = glyphs_of(labels, clean, ids, box);
    std::vector<int> heights;
    for (const cv::Rect& glyph : glyphs.boxes)
        heights.push_back(glyph.height);
    if (solidity && heights.size() == 1)
        *solidity = hull_share(glyphs.pieces == glyphs.largest);
    return heights;
}

// The glyph height of a word of the notes, 0 for anything else: unhealed, its ink falls into glyphs of median
// height at most `tallest` (none taller than two lines, touching), at least two of them, one letter no wider
// than GLYPH_ASPECT times its height, or one solid piece of letters run together (RUN_WORD_SOLIDITY of its hull,
// at least RUN_WORD_HEIGHT tall, of one line or two); the height is their median. Healing may join the words of two
// lines into one cluster, which stays a word of its glyphs' height; a thin view is one long drawn outline, its
// hull mostly paper. `by_glyphs` receives whether it reads as a word by its glyphs alone, not run together, and
// holds more ink than one straight stroke across it (GLYPH_STROKES_INK of its own width).

int word_height(const Cluster& cluster, const cv::Mat& labels, const cv::Mat& clean, double tallest,
                bool* by_glyphs = nullptr)
{
    if (cluster.frame_shell)
        return 0;
    double solidity = 0;
    const std::vector<int> glyphs = glyph_heights(labels, clean, cluster.members, cluster.box, &solidity);
    const int width = cluster.box[2] - cluster.box[0];
    if (by_glyphs) {
        // A dash, a shading line or a dot is one straight stroke or less, whatever breaks it into; lettering holds
        // more ink than that ("l" and "1" ride along with their words).
        const cv::Rect window = box_region(cluster.box, labels.size());
        const cv::Mat ink = own_ink(labels, clean, cluster.members, window);
        const int extent = std::max(window.width, window.height) - 4;  // the grown box, 2 px past the ink
        *by_glyphs = glyph_word_height(glyphs, width, 0, tallest) > 0 &&
                     cv::countNonZero(ink) > GLYPH_STROKES_INK * stroke_width(ink) * extent;
    }
    return glyph_word_height(glyphs, width, solidity, tallest);
}

// The words of a scanned sheet's notes: rows of at least three words of like glyph height (within a factor 2.2),
// overlapping in height by half the smaller glyph, each within 2.5 glyph heights of the next, together at least
// six glyph heights long. Views stand alone in their row, or are single outlines; a thin view drawn in heavy
// strokes is as solid as letters run together, so a row holds three words read by their glyphs, and those run
// together only ride along.
std::vector<bool> text_rows(const std::vector<Cluster>& clusters, const cv::Mat& labels, const cv::Mat& clean,
                            double tallest, std::vector<Box>& rows, std::vector<int>& heights_out)
{
    std::vector<int> glyph(clusters.size(), 0);
    std::vector<bool> by_glyphs(clusters.size(), false);
    std::vector<std::size_t> low;
    for (std::size_t k = 0; k < clusters.size(); ++k) {
        bool plain = false;
        if ((glyph[k] = word_height(clusters[k], labels, clean, tallest, &plain)) > 0)
            low.push_back(k);
        by_glyphs[k] = plain;
    }
    std::stable_sort(low.begin(), low.end(),
                     [&](std::size_t a, std::size_t b) { return clusters[a].box[0] < clusters[b].box[0]; });
    std::vector<bool> word(clusters.size(), false), used(clusters.size(), false);
    for (const std::size_t seed : low) {
        if (used[seed])
            continue;
        std::vector<std::size_t> row{seed};
        Box span = clusters[seed].box;
        for (const std::size_t next : low) {
            const Box& b = clusters[next].box;
            const Box& last = clusters[row.back()].box;
            if (b[0] - span[2] > NOTES_WORD_GAP * tallest)
                break;  // sorted by their left ends: nothing further on comes near the row
            if (next == seed || b[0] < last[0])
                continue;
            const int height = glyph[next], last_height = glyph[row.back()];
            const int overlap = std::min(b[3], last[3]) - std::max(b[1], last[1]);
            if (b[0] - last[2] <= NOTES_WORD_GAP * std::max(height, last_height) &&
                overlap >= WORD_OVERLAP * std::min(height, last_height) &&
                std::max(height, last_height) <= GLYPH_RATIO * std::min(height, last_height)) {
                row.push_back(next);
                span = union_box(span, b);
            }
        }
        std::vector<int> heights;
        for (const std::size_t k : row)
            heights.push_back(glyph[k]);
        const int median = median_of(heights);
        const auto read = std::count_if(row.begin(), row.end(), [&](std::size_t k) { return by_glyphs[k]; });
        if (std::size_t(read) >= NOTES_ROW_WORDS && span[2] - span[0] >= NOTES_ROW_LENGTH * median) {
            for (const std::size_t k : row)
                word[k] = used[k] = true;
            rows.push_back(span);
            heights_out.push_back(median);
        }
    }
    return word;
}

// A block of notes: two or more rows of words stacked within 1.5 text heights of each other. Whatever lies wholly
// inside it (dashes, fractions, symbols, words of two lines merged by a turned scan) belongs to the notes; the
// block reaches three text heights beyond its rows' ends and one above and below, for the parts no row took in.
// A row standing alone (two lines healed into one) holds only what lies inside its own span.
std::vector<Box> notes_blocks(std::vector<Box> rows, const std::vector<int>& heights)
{
    if (rows.empty())
        return {};
    const int text = median_of(heights);
    std::sort(rows.begin(), rows.end(), [](const Box& a, const Box& b) { return a[1] < b[1]; });
    std::vector<std::pair<Box, int>> blocks;  // the block and its number of rows
    for (const Box& row : rows) {
        const auto near = std::find_if(blocks.begin(), blocks.end(), [&](const std::pair<Box, int>& b) {
            return row[1] <= b.first[3] + NOTES_ROW_GAP * text &&
                   std::min(row[2], b.first[2]) > std::max(row[0], b.first[0]);
        });
        if (near == blocks.end())
            blocks.push_back({row, 1});
        else
            near->first = union_box(near->first, row), ++near->second;
    }
    std::vector<Box> out;
    const int reach = int(NOTES_REACH * text);
    for (const auto& [box, count] : blocks)
        out.push_back(count >= 2 ? Box{box[0] - reach, box[1] - text, box[2] + reach, box[3] + text} : box);
    return out;
}

// A symbol standing alone in a corner of the frame (the general surface finish mark of a machined part): a group
// of clusters chained within a word's space (GLYPH_GAP) of each other whose ink, taken unhealed, falls into at
// least SYMBOL_GLYPHS separate glyphs (each at least GLYPH_SHARE of the largest, one of text height), the whole no
// larger than SYMBOL_SIZE text heights either way, within CORNER_REACH of two adjacent inner rules and clear of the
// box holding the views. Sized by the lettering, not the sheet: a finish mark is written as large on an A4 sheet as
// on an A0 one. A small view near a corner is one drawn outline, not digits with a mark beside them, and stays;
// the views are the clusters of more than `view_ink`.
std::vector<bool> corner_symbols(const std::vector<Cluster>& clusters, const std::vector<bool>& words,
                                 const std::vector<Box>& inners,
                                 const cv::Mat& labels, const cv::Mat& clean, double text, double view_ink)
{
    std::vector<bool> symbol(clusters.size(), false);
    const double tallest = TEXT_TALLEST * text;
    auto fits = [&](const Box& b) { return std::max(b[2] - b[0], b[3] - b[1]) <= SYMBOL_SIZE * text; };
    std::vector<std::size_t> candidates;
    for (std::size_t k = 0; k < clusters.size(); ++k)
        if (!clusters[k].frame_shell && !words[k] && fits(clusters[k].box))
            candidates.push_back(k);
    const std::vector<std::vector<std::size_t>> members = chains(clusters, candidates, GLYPH_GAP * text);
    std::vector<int> group(clusters.size(), -1);
    std::vector<Box> boxes;
    for (const std::vector<std::size_t>& chain : members) {
        boxes.push_back(clusters[chain[0]].box);
        for (const std::size_t k : chain)
            group[k] = int(boxes.size()) - 1, boxes.back() = union_box(boxes.back(), clusters[k].box);
    }
    auto labelled_mark = [&](std::size_t id) {
        const Box& b = boxes[id];
        if (!fits(b))
            return false;
        std::vector<int> ids;
        for (const std::size_t k : members[id])
            ids.insert(ids.end(), clusters[k].members.begin(), clusters[k].members.end());
        const std::vector<int> glyphs = glyph_heights(labels, clean, ids, b);
        return int(glyphs.size()) >= SYMBOL_GLYPHS &&
               std::any_of(glyphs.begin(), glyphs.end(), [&](int g) { return g <= tallest; });
    };
    auto in_corner = [&](const Box& b) {
        const double reach = CORNER_REACH * text;
        return std::any_of(inners.begin(), inners.end(), [&](const Box& inner) {
            const auto [fx, fy, fr, fs] = inner;
            return std::min(b[0] - fx, fr - b[2]) <= reach && std::min(b[1] - fy, fs - b[3]) <= reach;
        });
    };
    std::vector<bool> mark(boxes.size(), false);
    for (std::size_t id = 0; id < boxes.size(); ++id)
        mark[id] = labelled_mark(id) && in_corner(boxes[id]);
    std::optional<Box> views;
    for (std::size_t k = 0; k < clusters.size(); ++k)
        if (!clusters[k].frame_shell && !words[k] && (group[k] < 0 || !mark[std::size_t(group[k])]) &&
            clusters[k].area > view_ink)
            views = views ? union_box(*views, clusters[k].box) : clusters[k].box;
    if (!views)
        return symbol;
    for (std::size_t id = 0; id < boxes.size(); ++id) {
        const auto [x, y, r, s] = boxes[id];
        const bool apart = r <= (*views)[0] || x >= (*views)[2] || s <= (*views)[1] || y >= (*views)[3];
        if (mark[id] && apart)
            for (const std::size_t k : members[id])
                symbol[k] = true;
    }
    return symbol;
}

// `seed` grown `steps` pixels within `mask`, along it.
cv::Mat grown_within(cv::Mat seed, const cv::Mat& mask, int steps)
{
    const cv::Mat cross = cv::Mat::ones(3, 3, CV_8U);
    for (int i = 0; i < steps; ++i) {
        cv::Mat next;
        cv::dilate(seed, next, cross);
        next &= mask;
        if (cv::countNonZero(next != seed) == 0)
            break;
        seed = next;
    }
    return seed;
}

// The connected parts of `mask` holding a pixel of `seed`.
cv::Mat parts_holding(const cv::Mat& mask, const cv::Mat& seed)
{
    cv::Mat parts;
    const int n = cv::connectedComponents(mask, parts, 8, CV_32S);
    std::vector<unsigned char> held(std::size_t(n), 0);
    flag_touched(parts, seed, held, 1);
    held[0] = 0;
    return flagged_pixels(parts, held);
}

// The pixels of `mask` on a column run of at least `length`: the runs' starts, grown back down their length.
cv::Mat tall_runs(const cv::Mat& mask, int length)
{
    const cv::Mat line = cv::Mat::ones(std::max(1, length), 1, CV_8U);
    cv::Mat starts, tall;
    cv::erode(mask != 0, starts, line, {0, 0}, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::dilate(starts, tall, line, {0, line.rows - 1}, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    return tall;
}

// A view drawn over the notes takes in the words of the lines crossing it, by healing (letters touching its
// outline) or by placement, and its box runs along those lines. Near such a view the lines of the notes words
// beside it are bands: its ink outside them is its own, inside them only what its strokes reach (ENTRY_DEPTH from
// where they enter, a tall straight stroke all along, STROKE_END round those). The cut holds only when what it
// leaves outside the view reads as letters of the notes' height; a member left wholly outside goes to the notes.

// The bands (rows) of the notes lines beside `view`: words overlapping it in height within NOTES_REACH of it.
std::vector<std::pair<int, int>> lines_beside(const Box& view, const std::vector<Cluster>& clusters,
                                              const std::vector<bool>& words, int text)
{
    std::vector<std::pair<int, int>> bands;
    const int margin = int(std::lround(BAND_MARGIN * text));
    for (std::size_t k = 0; k < clusters.size(); ++k) {
        const Box& b = clusters[k].box;
        const double dx = std::max({0, b[0] - view[2], view[0] - b[2]});
        if (words[k] && !clusters[k].frame_shell && std::min(b[3], view[3]) > std::max(b[1], view[1]) &&
            dx <= NOTES_REACH * text)
            bands.push_back({b[1] - margin, b[3] + margin});
    }
    std::sort(bands.begin(), bands.end());
    std::vector<std::pair<int, int>> merged;
    for (const auto& band : bands)
        if (!merged.empty() && band.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, band.second);
        else
            merged.push_back(band);
    return merged;
}

// Pieces of `removed` reaching outside `kept` (window coordinates) read as letters of height `text`.
bool cut_off_letters(const cv::Mat& removed, const cv::Rect& kept, int text)
{
    cv::Mat pieces, stats;
    const int n = labelled_components(removed, pieces, stats);
    std::vector<int> heights;
    for (int i = 1; i < n; ++i)
        if (const cv::Rect piece = piece_rect(stats, i); (piece & kept) != piece)
            heights.push_back(piece.height);
    if (heights.size() < 2)
        return false;
    const int median = median_of(heights);
    return median <= GLYPH_RATIO * text && GLYPH_RATIO * median >= text;
}

// Returns the labels taken out of the views.
std::vector<int> notes_line_cut(std::vector<Cluster>& clusters, const std::vector<bool>& words,
                                const std::vector<bool>& furniture, int text, const cv::Mat& labels,
                                const cv::Mat& clean, const std::vector<Component>& items, double view_ink)
{
    std::vector<int> taken;
    if (text <= 0)
        return taken;
    for (std::size_t k = 0; k < clusters.size(); ++k) {
        Cluster& view = clusters[k];
        if (furniture[k] || view.frame_shell || !(view.area > view_ink))
            continue;
        const std::vector<std::pair<int, int>> bands = lines_beside(view.box, clusters, words, text);
        if (bands.empty())
            continue;
        const cv::Rect window = box_region(view.box, labels.size());
        const cv::Mat own = own_ink(labels, clean, view.members, window);
        cv::Mat core = own.clone();
        for (const auto& [top, bottom] : bands) {
            const int from = std::clamp(top - window.y, 0, window.height);
            const int to = std::clamp(bottom - window.y, 0, window.height);
            if (to > from)
                core.rowRange(from, to).setTo(0);
        }
        const int ink = cv::countNonZero(own), kept_ink = cv::countNonZero(core);
        if (kept_ink == 0 || kept_ink < CORE_SHARE * ink || kept_ink == ink)
            continue;
        const cv::Mat entered = grown_within(core, own, int(std::lround(ENTRY_DEPTH * text)));
        const cv::Mat support = entered | tall_runs(own, int(std::lround(TALL_STROKE * text)));
        const cv::Mat reached =
            grown_within(parts_holding(support, entered), own, int(std::lround(STROKE_END * text)));
        const cv::Rect kept = cv::boundingRect(reached);
        if (kept.area() == 0 || kept == cv::Rect(0, 0, window.width, window.height) ||
            !cut_off_letters(own & ~reached, kept, text))
            continue;
        const Box box{window.x + kept.x, window.y + kept.y, window.x + kept.x + kept.width,
                      window.y + kept.y + kept.height};
        std::vector<int> members;
        for (const int id : view.members) {
            const Box& part =
                std::find_if(items.begin(), items.end(), [&](const Component& c) { return c.id == id; })->box;
            const bool outside = part[2] <= box[0] || part[0] >= box[2] || part[3] <= box[1] || part[1] >= box[3];
            (outside && id != view.anchor.id ? taken : members).push_back(id);
        }
        view.members = members;
        view.box = box;
    }
    return taken;
}

// Reads the notes along the rows of `labels` into `notes`, which keeps what an earlier reading found; `page_text`
// is the page's text height, `view_ink` the least ink of a view. Views cut by a line of notes shrink.
void read_notes_along(std::vector<Cluster>& merged, const cv::Mat& labels, const cv::Mat& clean,
                      const std::vector<Component>& items, const std::vector<Box>& inners, double page_text,
                      double view_ink, Notes& notes)
{
    const double tallest = TEXT_TALLEST * page_text;
    std::vector<Box> rows;
    std::vector<int> row_heights;
    std::vector<bool> words = text_rows(merged, labels, clean, tallest, rows, row_heights);
    for (std::size_t k = 0; k < merged.size(); ++k)
        words[k] = words[k] || notes.words[k];
    std::vector<Box> blocks = notes_blocks(rows, row_heights);
    // A view drawn among the notes lies inside their block but holds ink far beyond a word's and is no row's.
    auto drawn_in_notes = [&](const Cluster& cluster) {
        return cluster.area > view_ink && word_height(cluster, labels, clean, tallest) == 0;
    };
    // A block reaches NOTES_REACH text heights beyond every word it holds, not only beyond its rows: the last
    // words of a line (and a fraction under them) may fall out of the rows when healing joins lines.
    for (Box& block : blocks) {
        const bool lone_row = std::find(rows.begin(), rows.end(), block) != rows.end();
        const int reach = lone_row ? 0 : int(NOTES_REACH * median_of(row_heights));
        for (bool grown = true; grown;) {
            grown = false;
            for (std::size_t k = 0; k < merged.size(); ++k) {
                if (merged[k].frame_shell || !contains(block, merged[k].box) || drawn_in_notes(merged[k]))
                    continue;
                words[k] = true;
                const Box wider{std::min(block[0], merged[k].box[0] - reach), block[1],
                                std::max(block[2], merged[k].box[2] + reach), block[3]};
                grown = grown || wider != block;
                block = wider;
            }
        }
    }
    std::vector<bool> corner = !inners.empty()
                                   ? corner_symbols(merged, words, inners, labels, clean, page_text, view_ink)
                                   : std::vector<bool>(merged.size());
    std::vector<bool> set_apart(merged.size());
    for (std::size_t k = 0; k < merged.size(); ++k)
        set_apart[k] = merged[k].frame_shell || words[k] || corner[k] || notes.corner[k];
    std::vector<int> line_letters;
    if (!rows.empty()) {
        const int text = median_of(row_heights);
        line_letters = notes_line_cut(merged, words, set_apart, text, labels, clean, items, view_ink);
    }
    for (std::size_t k = 0; k < merged.size(); ++k) {
        notes.words[k] = words[k];
        notes.corner[k] = notes.corner[k] || corner[k];
    }
    notes.taken.insert(notes.taken.end(), line_letters.begin(), line_letters.end());
}


// The glyphs of a cluster written as lettering, 0 for anything else: its unhealed ink falls into pieces no larger
// than LINE_HEIGHT text heights along their longer side, those of half a text height or more its glyphs, the
// whole one line across (LINE_HEIGHT text heights) and at most LABEL_LENGTH long. A small view is one drawn
// outline, its details inside it, or larger than lettering.
int lettering_glyphs(const Cluster& cluster, const cv::Mat& labels, const cv::Mat& clean, double text)
{
    const auto [x0, y0, x1, y1] = cluster.box;
    // The grown box reaches 2 pixels beyond the ink on every side.
    const double along = std::max(x1 - x0, y1 - y0) - 4, across = std::min(x1 - x0, y1 - y0) - 4;
    if (across > LINE_HEIGHT * text || along > LABEL_LENGTH * text)
        return 0;
    const Glyphs glyphs = glyphs_of(labels, clean, cluster.members, cluster.box);
    int count = 0;
    for (const cv::Rect& glyph : glyphs.boxes) {
        // Smaller pieces are parts of a glyph (a dot, an accent, the strokes of a character written apart).
        // Letters a blur ran together are one line high and keep their uprights.
        const int extent = std::max(glyph.width, glyph.height), high = std::min(glyph.width, glyph.height);
        const cv::Mat ink = glyphs.pieces(glyph) != 0;
        const int uprights = letter_uprights(ink);
        const bool word = high <= LINE_HEIGHT * text && uprights >= extent / std::max(1, high);
        if (extent > LINE_HEIGHT * text && !word)
            return 0;
        if (extent >= 0.5 * text)
            ++count;
    }
    return count;
}

}  // namespace

// Read as word_height reads a cluster.
int glyph_word_height(std::vector<int> glyphs, int width, double solidity, double tallest)
{
    const bool wide = glyphs.size() == 1 && width > GLYPH_ASPECT * glyphs[0];
    const bool run_together =
        wide && solidity >= RUN_WORD_SOLIDITY && glyphs[0] >= RUN_WORD_HEIGHT * tallest;
    if (glyphs.empty() || (wide && !run_together) ||
        std::any_of(glyphs.begin(), glyphs.end(), [&](int g) { return g > 2 * tallest; }))
        return 0;
    // Run together and taller than a line, it is the words of two lines touching: half its height reads the line.
    if (run_together && glyphs[0] > tallest)
        glyphs[0] = (glyphs[0] + 1) / 2;
    // Of an even count, the upper middle glyph may be letters of two lines touching (two glyphs: such a piece
    // beside a letter); the lower one then reads the line.
    std::sort(glyphs.begin(), glyphs.end());
    const int upper = glyphs[glyphs.size() / 2], lower = glyphs[(glyphs.size() - 1) / 2];
    const int median = upper <= tallest ? upper : lower;
    return median <= tallest ? std::max(1, median) : 0;
}

bool written_word(const Component& item, const cv::Mat& labels, const cv::Mat& clean, double text)
{
    const double tallest = TEXT_TALLEST * text;
    const std::vector<int> glyphs = glyph_heights(labels, clean, {item.id}, item.box);
    return glyphs.size() >= 2 && glyph_word_height(glyphs, item.box[2] - item.box[0], 0, tallest) > 0;
}

std::vector<bool> text_line_pieces(const std::vector<Component>& items, const cv::Mat& labels, const cv::Mat& clean,
                                   double text, double line)
{
    std::vector<bool> in_line(items.size(), false);
    if (!(text > 0))
        return in_line;
    // A heading is lettering too, larger than the page's text but drawn with its pen.
    const double tallest = std::max(TEXT_TALLEST * text, GLYPH_STROKES * line);
    std::vector<Cluster> along, down;
    for (const Component& item : items) {
        along.push_back({item.box, item.area, false, item, {item.id}});
        Component turned = item;
        turned.box = transposed(item.box);
        down.push_back({turned.box, item.area, false, turned, {item.id}});
    }
    // The rows, and a paragraph's short lines (its last, of a word or two): words of a row's height standing along
    // it, within NOTES_ROW_GAP of its height above or below.
    auto read = [&](const std::vector<Cluster>& pieces, const cv::Mat& ids, const cv::Mat& ink) {
        std::vector<Box> rows;
        std::vector<int> heights;
        std::vector<bool> word = text_rows(pieces, ids, ink, tallest, rows, heights);
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            bool plain = false;
            const int height = word[k] ? 0 : word_height(pieces[k], ids, ink, tallest, &plain);
            const Box& b = pieces[k].box;
            for (std::size_t r = 0; r < rows.size() && plain && !word[k]; ++r) {
                const Box& row = rows[r];
                const int h = heights[r];
                word[k] = std::max(b[1] - row[3], row[1] - b[3]) <= NOTES_ROW_GAP * h && b[0] >= row[0] - h &&
                          b[2] <= row[2] + h && std::max(height, h) <= GLYPH_RATIO * std::min(height, h);
            }
        }
        return word;
    };
    const std::vector<bool> across = read(along, labels, clean);
    const std::vector<bool> upright = read(down, cv::Mat(labels.t()), cv::Mat(clean.t()));
    for (std::size_t k = 0; k < items.size(); ++k)
        in_line[k] = across[k] || upright[k];
    return in_line;
}

bool ruled_table(const Component& grid, const cv::Mat& labels, const cv::Mat& clean, double text)
{
    if (!(text > 0))
        return false;
    const cv::Rect window = box_region(grid.box, labels.size());
    const cv::Mat rules = (labels(window) == grid.id) & (clean(window) != 0), ink = clean(window) != 0;
    // The cells are read between its straight rules alone, so lettering touching a rule leaves them whole.
    const int run = std::max(3, int(std::lround(CELL_LOW * text)));
    cv::Mat along, down;
    cv::morphologyEx(rules, along, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, {run, 1}));
    cv::morphologyEx(rules, down, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, {1, run}));
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> tree;
    cv::findContours(along | down, contours, tree, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
    std::vector<std::pair<double, bool>> rows;  // a row's cell: its height across, whether it holds lettering
    // Lettering stands clear of the rules, beyond the ragged edge the straight runs leave of them.
    const int rim = 2 * int(std::lround(stroke_width(rules) / 2)) + 1;
    const cv::Mat margin = cv::getStructuringElement(cv::MORPH_RECT, {rim, rim});
    for (std::size_t c = 0; c < contours.size(); ++c) {
        if (tree[c][3] < 0)
            continue;  // an outer rim; the holes are the cells
        const cv::RotatedRect rect = cv::minAreaRect(contours[c]);
        const double across = std::min(rect.size.width, rect.size.height);
        const double turn = std::fmod(std::abs(double(rect.angle)), 90.0);
        if (across < CELL_LOW * text || across > CELL_HIGH * text || std::min(turn, 90.0 - turn) > RULE_TURN ||
            cv::contourArea(contours[c]) < CELL_FILL * rect.size.area())
            continue;
        const cv::Rect bound = cv::boundingRect(contours[c]);
        cv::Mat cell = cv::Mat::zeros(bound.size(), CV_8UC1);
        cv::drawContours(cell, contours, int(c), 255, cv::FILLED, cv::LINE_8, cv::noArray(), 0, -bound.tl());
        // Lettering healed onto the rules is one component with them, yet no pixel of theirs.
        cv::erode(cell, cell, margin, {-1, -1}, 1, cv::BORDER_CONSTANT, 0);
        cv::Mat ids, stats, centres;
        const int count = cv::connectedComponentsWithStats(cell & ink(bound), ids, stats, centres, 8, CV_32S);
        // A row's lettering crosses its middle; what hugs the rims (a double rule's inner line) does not.
        const int middle = 2 * int(std::lround(CELL_MIDDLE * across)) + 1;
        cv::erode(cell, cell, cv::getStructuringElement(cv::MORPH_RECT, {middle, middle}), {-1, -1}, 1,
                  cv::BORDER_CONSTANT, 0);
        const std::vector<int> central = pixels_per_label(ids, count, cell);
        bool lettered = false;
        for (int i = 1; i < count && !lettered; ++i)
            lettered = central[std::size_t(i)] > 0 &&
                       std::max(stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT)) >=
                           CELL_GLYPH * across;
        rows.emplace_back(across, lettered);
    }
    if (rows.size() < std::size_t(TABLE_CELLS))
        return false;
    // The rows of a table are ruled alike: its cells are one height across, give or take CELL_SPREAD.
    std::vector<double> heights;
    for (const auto& [across, lettered] : rows)
        heights.push_back(across);
    std::nth_element(heights.begin(), heights.begin() + long(heights.size() / 2), heights.end());
    const double row = heights[heights.size() / 2];
    int alike = 0, lettered = 0;
    for (const auto& [across, holds] : rows)
        if (std::abs(across - row) <= CELL_SPREAD * row)
            ++alike, lettered += holds;
    return alike >= TABLE_CELLS && 2 * lettered >= alike;
}

Notes read_notes(std::vector<Cluster>& clusters, const cv::Mat& labels, const cv::Mat& clean,
                 const std::vector<Component>& items, const std::vector<Box>& inners, double text,
                 double view_ink)
{
    Notes notes{std::vector<bool>(clusters.size()), std::vector<bool>(clusters.size()), {}};
    read_notes_along(clusters, labels, clean, items, inners, text, view_ink, notes);
    std::vector<Cluster> across = clusters;
    for (Cluster& cluster : across)
        cluster.box = transposed(cluster.box), cluster.anchor.box = transposed(cluster.anchor.box);
    std::vector<Component> turned = items;
    for (Component& item : turned)
        item.box = transposed(item.box);
    std::vector<Box> inners_across;
    for (const Box& inner : inners)
        inners_across.push_back(transposed(inner));
    read_notes_along(across, cv::Mat(labels.t()), cv::Mat(clean.t()), turned, inners_across, text, view_ink,
                     notes);
    for (std::size_t k = 0; k < clusters.size(); ++k)
        clusters[k].box = transposed(across[k].box), clusters[k].members = across[k].members,
        clusters[k].area = across[k].area;
    return notes;
}

// The labels written beside views ("图1", "FIG. 1"): lettering standing in one line, its words and numbers
// chained within GLYPH_GAP text heights of each other, one line across and at most LABEL_LENGTH long, of two
// glyphs or more, or of one standing within GLYPH_GAP of a view's box (a figure's number whose other glyphs the
// ink lost). `candidate` marks the clusters that may be lettering, `views` the boxes of the views.
std::vector<bool> figure_labels(const std::vector<Cluster>& clusters, const std::vector<bool>& candidate,
                                const std::vector<Box>& views, const cv::Mat& labels, const cv::Mat& clean,
                                double text)
{
    const std::size_t n = clusters.size();
    std::vector<int> glyphs(n, 0);
    for (std::size_t k = 0; k < n; ++k)
        if (candidate[k])
            glyphs[k] = lettering_glyphs(clusters[k], labels, clean, text);
    std::vector<std::size_t> lettered;
    for (std::size_t k = 0; k < n; ++k)
        if (glyphs[k] > 0)
            lettered.push_back(k);
    std::vector<bool> label(n, false);
    for (const std::vector<std::size_t>& chain : chains(clusters, lettered, GLYPH_GAP * text)) {
        Box span = clusters[chain[0]].box;
        int total = 0;
        for (const std::size_t c : chain)
            total += glyphs[c], span = union_box(span, clusters[c].box);
        const int along = std::max(span[2] - span[0], span[3] - span[1]) - 4;
        const int across = std::min(span[2] - span[0], span[3] - span[1]) - 4;
        const bool beside_view = std::any_of(views.begin(), views.end(), [&](const Box& view) {
            return !contains(view, span) && gap(view, span) <= GLYPH_GAP * text;
        });
        if ((total >= 2 || beside_view) && along <= LABEL_LENGTH * text && across <= LINE_HEIGHT * text)
            for (const std::size_t c : chain)
                label[c] = true;
    }
    return label;
}

}  // namespace korvex::extraction
