#include "app/extraction/grouping.h"

#include "app/extraction/analysis_cancel.h"
#include "app/extraction/extraction_geometry.h"
#include "app/extraction/frame_finder.h"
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
#include <optional>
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

struct Cluster {
    Box box;
    long long area = 0;
    bool frame_shell = false;
    Component anchor;  // the founding component; every attachment test reads it, never the grown box
    std::vector<int> members;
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
        result.items.push_back({i,
                                {row[cv::CC_STAT_LEFT], row[cv::CC_STAT_TOP],
                                 row[cv::CC_STAT_LEFT] + row[cv::CC_STAT_WIDTH],
                                 row[cv::CC_STAT_TOP] + row[cv::CC_STAT_HEIGHT]},
                                row[cv::CC_STAT_AREA]});
    }
    return result;
}

cv::Mat without_furniture(const cv::Mat& mask, const cv::Mat& auxiliary)
{
    cv::Mat clean = mask.clone();
    clean.setTo(0, auxiliary != 0);
    return clean;
}

// Ink pixels of `clean` per label.
std::vector<int> ink_per_label(const cv::Mat& labels, const cv::Mat& clean, std::size_t count)
{
    std::vector<int> counts(count, 0);
    for (int row = 0; row < labels.rows; ++row) {
        const int* label = labels.ptr<int>(row);
        const unsigned char* ink = clean.ptr<unsigned char>(row);
        for (int col = 0; col < labels.cols; ++col)
            if (ink[col] != 0)
                ++counts[std::size_t(label[col])];
    }
    return counts;
}

// 255 in `auxiliary` on every pixel whose label is flagged.
void paint_labels(const cv::Mat& labels, const std::vector<unsigned char>& flagged, cv::Mat& auxiliary)
{
    for (int row = 0; row < labels.rows; ++row) {
        const int* label = labels.ptr<int>(row);
        unsigned char* furniture = auxiliary.ptr<unsigned char>(row);
        for (int col = 0; col < labels.cols; ++col)
            if (flagged[std::size_t(label[col])] != 0)
                furniture[col] = 255;
    }
}

// Light ink around a photographed subject that the anchor holds, and close to it.
bool photographic_fringe(const Component& anchor, const Component& item, double distance, const cv::Mat& clean,
                         const Hints& hints)
{
    if (hints.photographic_subjects.empty() || !(item.area < 0.025 * anchor.area))
        return false;
    const cv::Rect window = box_region(item.box, clean.size());
    if (window.empty() || hints.sample_rgb.size() != clean.size())
        return false;
    int ink = 0, light = 0;
    for (int row = window.y; row < window.y + window.height; ++row) {
        const unsigned char* inked = clean.ptr<unsigned char>(row);
        const cv::Vec3b* colour = hints.sample_rgb.ptr<cv::Vec3b>(row);
        for (int col = window.x; col < window.x + window.width; ++col) {
            if (inked[col] == 0)
                continue;
            ++ink;
            const cv::Vec3b& c = colour[col];
            if (std::min({c[0], c[1], c[2]}) > 242)
                ++light;
        }
    }
    if (ink == 0 || !(light > 0.95 * ink))
        return false;
    const bool holds_subject = std::any_of(hints.photographic_subjects.begin(), hints.photographic_subjects.end(),
                                           [&](const Box& subject) { return contains(anchor.box, subject, 4); });
    const auto [x0, y0, x1, y1] = anchor.box;
    return holds_subject && distance <= 0.1 * std::min(x1 - x0, y1 - y0);
}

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
            all.emplace_back(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                             stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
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
    if (solidity && heights.size() == 1) {
        std::vector<cv::Point> ink, hull;
        cv::findNonZero(glyphs.pieces == glyphs.largest, ink);
        cv::convexHull(ink, hull);
        *solidity = glyphs.largest_area / std::max(1.0, cv::contourArea(hull));
    }
    return heights;
}

// The glyph height of a word of the notes, 0 for anything else: unhealed, its ink falls into glyphs of median
// height at most `tallest` (none taller than two lines, touching), at least two of them, one letter no wider
// than GLYPH_ASPECT times its height, or one solid piece of letters run together (RUN_WORD_SOLIDITY of its hull,
// at least RUN_WORD_HEIGHT tall, of one line or two); the height is their median. Healing may join the words of two
// lines into one cluster, which stays a word of its glyphs' height; a thin view is one long drawn outline, its
// hull mostly paper. `by_glyphs` receives whether it reads as a word by its glyphs alone, not run together.

int word_height(const Cluster& cluster, const cv::Mat& labels, const cv::Mat& clean, double tallest,
                bool* by_glyphs = nullptr)
{
    if (cluster.frame_shell)
        return 0;
    double solidity = 0;
    const std::vector<int> glyphs = glyph_heights(labels, clean, cluster.members, cluster.box, &solidity);
    const int width = cluster.box[2] - cluster.box[0];
    if (by_glyphs)
        *by_glyphs = glyph_word_height(glyphs, width, 0, tallest) > 0;
    return glyph_word_height(glyphs, width, solidity, tallest);
}

// A component written as a word: two glyphs or more, of median height at most `tallest` and none taller than
// two lines.
bool written_word(const Component& item, const cv::Mat& labels, const cv::Mat& clean, double tallest)
{
    const std::vector<int> glyphs = glyph_heights(labels, clean, {item.id}, item.box);
    return glyphs.size() >= 2 && glyph_word_height(glyphs, item.box[2] - item.box[0], 0, tallest) > 0;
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
            if (used[next] || next == seed || b[0] < last[0])
                continue;
            const int height = glyph[next], last_height = glyph[row.back()];
            const int overlap = std::min(b[3], last[3]) - std::max(b[1], last[1]);
            if (b[0] - last[2] <= NOTES_WORD_GAP * std::max(height, last_height) &&
                overlap >= NOTES_WORD_OVERLAP * std::min(height, last_height) &&
                std::max(height, last_height) <= NOTES_GLYPH_RATIO * std::min(height, last_height)) {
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
// of clusters chained within SYMBOL_CHAIN of each other whose ink, taken unhealed, falls into at least
// SYMBOL_GLYPHS separate glyphs (each at least GLYPH_SHARE of the largest, one of text height), the whole no larger
// than SYMBOL_SIZE either way, within CORNER_REACH of two adjacent inner rules and clear of the box holding the
// views. A small view near a corner is one drawn outline, not digits with a mark beside them, and stays.

std::vector<bool> corner_symbols(const std::vector<Cluster>& clusters, const std::vector<bool>& words, const Box& inner,
                                 const cv::Mat& labels, const cv::Mat& clean, double tallest)
{
    const cv::Size page = labels.size();
    std::vector<bool> symbol(clusters.size(), false);
    const double side = sheet_side(page);
    auto fits = [&](const Box& b) { return std::max(b[2] - b[0], b[3] - b[1]) <= SYMBOL_SIZE * side; };
    std::vector<std::size_t> candidates;
    for (std::size_t k = 0; k < clusters.size(); ++k)
        if (!clusters[k].frame_shell && !words[k] && fits(clusters[k].box))
            candidates.push_back(k);
    std::vector<int> group(clusters.size(), -1);
    std::vector<Box> boxes;
    std::vector<std::vector<std::size_t>> members;
    for (const std::size_t k : candidates) {
        if (group[k] >= 0)
            continue;
        // Chain the clusters close to this one, and to those, into one group.
        const int id = int(boxes.size());
        boxes.push_back(clusters[k].box);
        members.emplace_back();
        std::vector<std::size_t> open{k};
        group[k] = id;
        while (!open.empty()) {
            const std::size_t at = open.back();
            open.pop_back();
            members.back().push_back(at);
            boxes.back() = union_box(boxes.back(), clusters[at].box);
            for (const std::size_t other : candidates)
                if (group[other] < 0 && gap(clusters[at].box, clusters[other].box) <= SYMBOL_CHAIN * side) {
                    group[other] = id;
                    open.push_back(other);
                }
        }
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
    const auto [fx, fy, fr, fs] = inner;
    auto in_corner = [&](const Box& b) {
        const double reach = CORNER_REACH * side;
        return std::min(b[0] - fx, fr - b[2]) <= reach && std::min(b[1] - fy, fs - b[3]) <= reach;
    };
    std::vector<bool> mark(boxes.size(), false);
    for (std::size_t id = 0; id < boxes.size(); ++id)
        mark[id] = labelled_mark(id) && in_corner(boxes[id]);
    std::optional<Box> views;
    for (std::size_t k = 0; k < clusters.size(); ++k)
        if (!clusters[k].frame_shell && !words[k] && (group[k] < 0 || !mark[std::size_t(group[k])]) &&
            clusters[k].area > VIEW_SHARE * double(page.width) * page.height)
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

// A letter of the notes written next to a view joins it by placement before the notes are known: a view's member
// other than its anchor, no taller than `tallest`, lying wholly inside a block of notes, goes back to the notes.
// Returns the labels taken out of their clusters, whose boxes and areas shrink to what remains.
std::vector<int> notes_letters(std::vector<Cluster>& clusters, const std::vector<bool>& words,
                               const std::vector<Box>& blocks, const std::vector<Component>& items, double tallest)
{
    std::vector<int> taken;
    if (blocks.empty())
        return taken;
    std::vector<const Component*> by_id;
    for (const Component& item : items) {
        if (by_id.size() <= std::size_t(item.id))
            by_id.resize(std::size_t(item.id) + 1, nullptr);
        by_id[std::size_t(item.id)] = &item;
    }
    for (std::size_t k = 0; k < clusters.size(); ++k) {
        Cluster& cluster = clusters[k];
        if (cluster.frame_shell || words[k] || cluster.members.size() < 2)
            continue;
        std::vector<int> kept;
        for (const int id : cluster.members) {
            const Component& item = *by_id[std::size_t(id)];
            const bool letter = id != cluster.anchor.id && item.box[3] - item.box[1] <= tallest &&
                                std::any_of(blocks.begin(), blocks.end(),
                                            [&](const Box& block) { return contains(block, item.box); });
            (letter ? taken : kept).push_back(id);
        }
        if (kept.size() == cluster.members.size())
            continue;
        cluster.members = kept;
        cluster.box = cluster.anchor.box;
        cluster.area = 0;
        for (const int id : kept) {
            cluster.box = union_box(cluster.box, by_id[std::size_t(id)]->box);
            cluster.area += by_id[std::size_t(id)]->area;
        }
    }
    return taken;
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

// The pixels of `mask` on a column run of at least `length`.
cv::Mat tall_runs(const cv::Mat& mask, int length)
{
    cv::Mat tall = cv::Mat::zeros(mask.size(), CV_8UC1);
    for (int col = 0; col < mask.cols; ++col)
        for (int row = 0; row < mask.rows;) {
            int end = row;
            while (end < mask.rows && mask.at<unsigned char>(end, col) != 0)
                ++end;
            if (end - row >= length)
                tall.col(col).rowRange(row, end).setTo(255);
            row = std::max(end, row) + 1;
        }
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
    for (int i = 1; i < n; ++i) {
        const cv::Rect piece(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                             stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
        if ((piece & kept) != piece)
            heights.push_back(piece.height);
    }
    if (heights.size() < 2)
        return false;
    const int median = median_of(heights);
    return median <= LINE_GLYPH_RATIO * text && LINE_GLYPH_RATIO * median >= text;
}

// Returns the labels taken out of the views; `lines` receives the band of each line beside a view across the
// view's box as it was (a line runs on through a view standing in it), `cut` marks the views cut.
std::vector<int> notes_line_cut(std::vector<Cluster>& clusters, const std::vector<bool>& words,
                                const std::vector<bool>& furniture, int text, const cv::Mat& labels,
                                const cv::Mat& clean, const std::vector<Component>& items, double view_ink,
                                std::vector<Box>& lines, std::vector<bool>& cut)
{
    std::vector<int> taken;
    if (text <= 0)
        return taken;
    for (std::size_t k = 0; k < clusters.size(); ++k) {
        Cluster& view = clusters[k];
        if (furniture[k] || view.frame_shell || !(view.area > view_ink))
            continue;
        const std::vector<std::pair<int, int>> bands = lines_beside(view.box, clusters, words, text);
        for (const auto& [top, bottom] : bands)
            lines.push_back({view.box[0], top, view.box[2], bottom});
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
        cut[k] = true;
        view.members = members;
        view.box = box;
    }
    return taken;
}

// A word of the notes left out of every row, its line crossed by a view ("2." before a view, the end of a line
// after it, a line whose other words a view took in): a cluster read as a word of the notes' height, standing in
// a line of the notes (a block of theirs, a word of theirs or a line running through a view) within NOTES_REACH text
// heights of it along the line. A cluster with a view's ink, or inside a view's box, is never one word.
void words_in_lines(const std::vector<Cluster>& clusters, std::vector<bool>& words, const std::vector<bool>& furniture,
                    std::vector<Box> lines, int text, const cv::Mat& labels, const cv::Mat& clean, double view_ink,
                    double tallest)
{
    std::vector<std::size_t> candidates;
    for (std::size_t k = 0; k < clusters.size(); ++k) {
        const Box& b = clusters[k].box;
        if (words[k]) {
            lines.push_back(b);
            continue;
        }
        const bool on_view = std::any_of(clusters.begin(), clusters.end(), [&](const Cluster& view) {
            return view.area > view_ink && contains(view.box, b);
        });
        if (furniture[k] || b[3] - b[1] > LINE_GLYPH_RATIO * text || clusters[k].area > view_ink || on_view)
            continue;
        const int height = word_height(clusters[k], labels, clean, tallest);
        if (height > 0 && height <= LINE_GLYPH_RATIO * text && LINE_GLYPH_RATIO * height >= text)
            candidates.push_back(k);
    }
    // Each word found carries the line on to the next.
    for (bool found = true; found;) {
        found = false;
        for (const std::size_t k : candidates) {
            const Box& b = clusters[k].box;
            if (words[k] || std::none_of(lines.begin(), lines.end(), [&](const Box& line) {
                    const int overlap = std::min(b[3], line[3]) - std::max(b[1], line[1]);
                    const double dx = std::max({0, b[0] - line[2], line[0] - b[2]});
                    return overlap >= LINE_WORD_OVERLAP * (b[3] - b[1]) && dx <= NOTES_REACH * text;
                }))
                continue;
            words[k] = found = true;
            lines.push_back(b);
        }
    }
}

// The frame of a drawing sheet, confirmed or not: a component spanning a good part of the page both ways, ruled
// along all four sides of its box, whose largest opening, its drawing field, is a sizeable part of the page. A
// view never spans a sheet's frame, and a ring touches its box at four points only; title blocks and margin
// strips are printed on the frame. `span` is the least share of the page it covers both ways. Returns the field
// (255 inside the opening), empty for any other component.
cv::Mat sheet_frame_field(const Component& item, const cv::Mat& labels, double span)
{
    const auto [x, y, r, s] = item.box;
    if (r - x < span * labels.cols || s - y < span * labels.rows)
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

// Drawn line widths: the pieces of one view broken apart come this near each other at most, as drawn (a dashed
// line's gaps are three or four widths, a stroke's faint stretch lost a few more).
constexpr double VIEW_REACH = 8.0;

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
        const double beside = 2 * closest + BESIDE_SLACK;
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

constexpr double LABEL_LINE = 1.6;            // text heights: a view's label is one line across
constexpr double LABEL_LENGTH = 10.0;         // text heights: and no longer than this ("FIG. 12A")
constexpr double LABEL_GLYPH = 1.6;           // text heights: the largest glyph of a label
constexpr double LABEL_SPACE = 1.5;           // text heights: the space between a label's words, at most

// The glyphs of a cluster written as lettering, 0 for anything else: its unhealed ink falls into pieces no larger
// than LABEL_GLYPH text heights along their longer side, those of half a text height or more its glyphs, the
// whole one line across (LABEL_LINE text heights) and at most LABEL_LENGTH long. A small view is one drawn
// outline, its details inside it, or larger than lettering.
int lettering_glyphs(const Cluster& cluster, const cv::Mat& labels, const cv::Mat& clean, double text)
{
    const auto [x0, y0, x1, y1] = cluster.box;
    // The grown box reaches 2 pixels beyond the ink on every side.
    const double along = std::max(x1 - x0, y1 - y0) - 4, across = std::min(x1 - x0, y1 - y0) - 4;
    if (across > LABEL_LINE * text || along > LABEL_LENGTH * text)
        return 0;
    const Glyphs glyphs = glyphs_of(labels, clean, cluster.members, cluster.box);
    int count = 0;
    for (const cv::Rect& glyph : glyphs.boxes) {
        // Smaller pieces are parts of a glyph (a dot, an accent, the strokes of a character written apart).
        // Letters a blur ran together are one line high and keep their uprights.
        const int extent = std::max(glyph.width, glyph.height), high = std::min(glyph.width, glyph.height);
        const bool word = high <= LABEL_GLYPH * text &&
                          letter_uprights(glyphs.pieces(glyph) != 0) >= extent / std::max(1, high);
        if (extent > LABEL_GLYPH * text && !word)
            return 0;
        count += extent >= 0.5 * text ? 1 : 0;
    }
    return count;
}

// The labels written beside views ("图1", "FIG. 1"): lettering standing in one line, its words and numbers
// chained within LABEL_SPACE text heights of each other, one line across and at most LABEL_LENGTH long, of two
// glyphs or more, or of one standing within LABEL_SPACE of a view's box (a figure's number whose other glyphs the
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
    std::vector<bool> label(n, false), seen(n, false);
    for (std::size_t k = 0; k < n; ++k) {
        if (glyphs[k] == 0 || seen[k])
            continue;
        std::vector<std::size_t> chain{k}, open{k};
        seen[k] = true;
        Box span = clusters[k].box;
        while (!open.empty()) {
            const std::size_t at = open.back();
            open.pop_back();
            for (std::size_t other = 0; other < n; ++other)
                if (glyphs[other] > 0 && !seen[other] &&
                    gap(clusters[at].box, clusters[other].box) <= LABEL_SPACE * text) {
                    seen[other] = true;
                    chain.push_back(other);
                    open.push_back(other);
                    span = union_box(span, clusters[other].box);
                }
        }
        int total = 0;
        for (const std::size_t c : chain)
            total += glyphs[c];
        const int along = std::max(span[2] - span[0], span[3] - span[1]) - 4;
        const int across = std::min(span[2] - span[0], span[3] - span[1]) - 4;
        const bool beside_view = std::any_of(views.begin(), views.end(), [&](const Box& view) {
            return !contains(view, span) && gap(view, span) <= LABEL_SPACE * text;
        });
        if ((total >= 2 || beside_view) && along <= LABEL_LENGTH * text && across <= LABEL_LINE * text)
            for (const std::size_t c : chain)
                label[c] = true;
    }
    return label;
}

Box transposed(const Box& b) { return {b[1], b[0], b[3], b[2]}; }

// What the notes of a framed sheet hold: their words, the corner symbols, and the letters taken out of views.
struct Notes {
    std::vector<bool> words, corner;
    std::vector<int> taken;
};

// Reads the notes along the rows of `labels` into `notes`, which keeps what an earlier reading found; `tallest` is
// the tallest glyph of a line of notes, `view_ink` the least ink of a view. Views cut by a line of notes shrink.
void read_notes(std::vector<Cluster>& merged, const cv::Mat& labels, const cv::Mat& clean,
                const std::vector<Component>& items, const std::optional<Box>& inner, double tallest, double view_ink,
                Notes& notes)
{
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
    const std::vector<int> letters = notes_letters(merged, words, blocks, items, tallest);
    std::vector<bool> corner = inner ? corner_symbols(merged, words, *inner, labels, clean, tallest)
                                     : std::vector<bool>(merged.size());
    std::vector<bool> set_apart(merged.size());
    for (std::size_t k = 0; k < merged.size(); ++k)
        set_apart[k] = merged[k].frame_shell || words[k] || corner[k] || notes.corner[k];
    std::vector<int> line_letters;
    if (!rows.empty()) {
        std::vector<Box> lines;
        const int text = median_of(row_heights);
        words_in_lines(merged, words, set_apart, blocks, text, labels, clean, view_ink, tallest);
        std::vector<bool> cut(merged.size(), false);
        line_letters = notes_line_cut(merged, words, set_apart, text, labels, clean, items, view_ink, lines, cut);
        for (std::size_t k = 0; k < merged.size(); ++k)
            set_apart[k] = set_apart[k] || cut[k];
        words_in_lines(merged, words, set_apart, lines, text, labels, clean, view_ink, tallest);
    }
    for (std::size_t k = 0; k < merged.size(); ++k) {
        notes.words[k] = words[k];
        notes.corner[k] = notes.corner[k] || corner[k];
    }
    notes.taken.insert(notes.taken.end(), letters.begin(), letters.end());
    notes.taken.insert(notes.taken.end(), line_letters.begin(), line_letters.end());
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
constexpr double SATELLITE_REACH = 0.009;     // of the sheet's side: how near a satellite stands to its view
constexpr double TIE_SHARE = 0.2;             // of that reach: two claims closer than this are a tie
constexpr double ENCLOSED_SHARE = 0.9;        // of a part's pixels within a view's outline for it to be enclosed
constexpr double TINY_SHARE = 0.00012;        // of the area: a cluster with less ink is tiny
constexpr double READING_BAND = 0.04;         // of the height: regions in one band read left to right
constexpr double TEXT_TALLEST = 2.5;          // text heights: the tallest glyph of a line of notes
constexpr double TEXT_STROKES = 7.0;          // stroke widths: lettering's height, drawn a tenth as thick as its
                                              // height with the drawing's lines heavier
constexpr double PEN_DOT = 0.785;             // squared line widths: the ink of the least dot a pen draws,
                                              // round and as wide as its line (pi / 4)
constexpr double SHORT_STROKE = 4.0;          // line widths: the length of a short stroke, as wide as its line

// A page whose lines are not measured (a photograph, a native page) weighs its pieces by its size.
constexpr double DOT_INK = 0.000004;          // of the area: the ink of an isolated dot, at most
constexpr double DOT_INK_MIN = 3.0;           // pixels: that ink, at the least
constexpr double DOT_SIZE = 0.02;             // of the sheet's side: the extent of a dot, under
constexpr double LITTLE_INK = 0.000018;       // of the area: less ink than this, and small, is doubtful
constexpr double LITTLE_INK_MIN = 16.0;       // pixels: that ink, at the least
constexpr double LITTLE_SIZE = 0.025;         // of the sheet's side: the extent under which little ink is doubtful

}  // namespace

bool frame_is_shell(const Component& item, const cv::Mat& labels, const Hints& hints)
{
    if (!hints.confirmed_frame)
        return false;
    const Box& frame = *hints.confirmed_frame;
    const double h = labels.rows, w = labels.cols;
    const auto [x, y, right, bottom] = item.box;
    if (right - x < SHELL_SPAN * w || bottom - y < SHELL_SPAN * h)
        return false;
    if (std::max(std::abs(x - frame[0]), std::abs(right - frame[2])) > SHELL_OFFSET * w ||
        std::max(std::abs(y - frame[1]), std::abs(bottom - frame[3])) > SHELL_OFFSET * h)
        return false;
    const int dx = int(std::max<std::int64_t>(SHELL_RIM_MIN, model::round_half_even(SHELL_RIM * w)));
    const int dy = int(std::max<std::int64_t>(SHELL_RIM_MIN, model::round_half_even(SHELL_RIM * h)));
    const cv::Rect center = box_region({x + dx, y + dy, right - dx, bottom - dy}, labels.size());
    const int own = center.empty() ? 0 : cv::countNonZero(labels(center) == item.id);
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
    const std::vector<int> counts = ink_per_label(labels, clean, second.items.size() + 1);
    // Notes, labels, remnants and the pieces of a view are weighed by the page's own strokes and lettering, which
    // turn and scale with it.
    // The ink's mean breadth, heavy rules weighing by their area, sizes the furniture's zones; the lettering and
    // the reaches between a view's pieces go by the lines' own width.
    const double stroke = stroke_width(clean), line = page_stroke_width(clean);
    // Too little lettering to measure (a finish mark's digits alone) is drawn at the size lettering is drawn at.
    double text = text_height(clean, line);
    if (text <= 0)
        text = TEXT_STROKES * stroke;
    // A grain of dust on a drawing sheet holds less ink than the least dot its pen draws and is smaller than its
    // lettering: a dash-dot line's dots and a stipple's are the pen's and stay, however large the page.
    auto isolated_dot = [&](int ink, int extent) {
        if (hints.drawing_sheet)
            return ink < PEN_DOT * line * line && extent < text;
        return ink < std::max(DOT_INK_MIN, page * DOT_INK) && extent < side * DOT_SIZE;
    };
    // Doubtful on a drawing sheet: less ink than a stroke a few widths long and smaller than a letter, where a
    // share of the page takes a fine-lined sheet's short strokes for blots.
    auto little_ink = [&](int ink, int extent) {
        if (hints.drawing_sheet)
            return ink < SHORT_STROKE * line * line && extent < text;
        return ink < std::max(LITTLE_INK_MIN, page * LITTLE_INK) && extent < side * LITTLE_SIZE;
    };
    std::vector<Item> kept;
    std::vector<unsigned char> excluded(second.items.size() + 1, 0);
    bool any_excluded = false;
    for (const Component& item : second.items) {
        const auto [x0, y0, x1, y1] = item.box;
        const int bw = x1 - x0, bh = y1 - y0;
        const int actual = counts[std::size_t(item.id)];
        const bool speck = isolated_dot(actual, std::max(bw, bh));
        const bool edge_label = bh < h * EDGE_LABEL_HEIGHT && bw < w * EDGE_LABEL_WIDTH &&
                                (x0 < w * EDGE_BAND || x1 > w * (1 - EDGE_BAND));
        const bool rail = in_frame_margin(item, hints, stroke);
        // A native page's text bands are furniture too, and a view's line may run along one.
        const bool sliver = !rail && hints.drawing_sheet && hints.text.empty() &&
                            rule_remnant(item, labels, clean, auxiliary, stroke);
        if (rail)
            result.boxes.push_back({item.box, RAIL_REASON});
        if (sliver)
            result.boxes.push_back({item.box, RULE_SLIVER_REASON});
        if (speck || edge_label || rail || sliver) {
            excluded[std::size_t(item.id)] = 1;
            any_excluded = true;
            if (edge_label)
                result.boxes.push_back({item.box, MARGIN_MARK_REASON});
            continue;
        }
        if (little_ink(actual, std::max(bw, bh)))
            result.suspects.push_back(item.box);
        kept.push_back({item, frame_is_shell(item, labels, hints)});
    }
    // A drawing sheet's frames found by their shape: they and whatever stands outside their drawing field (title
    // block cells, margin strips, legends beyond the border) are furniture. A vector page's plain border that the
    // frame finder could not confirm is one too, or every view inside it would fold into its region; there only
    // a border around most of the page counts, and the sheet rules below stay with raster sheets.
    std::optional<Box> field_box;  // the drawing field of a frame found by its shape
    const bool vector_page = hints.paths.value_or(0) > 0;
    if (hints.drawing_sheet || vector_page) {
        const double span = hints.drawing_sheet ? FRAME_SPAN : SHELL_SPAN;
        const double frame_stroke = hints.drawing_sheet ? stroke : 1.0;
        cv::Mat field;
        for (const Item& entry : kept) {
            const cv::Mat own = sheet_frame_field(entry.component, labels, span);
            if (own.empty() || (hints.drawing_sheet && !corroborated_frame(entry.component, clean, frame_stroke)) ||
                (!hints.drawing_sheet && !holds_a_view(entry.component, labels, own)))
                continue;
            field = field.empty() ? own : (field & own);
            excluded[std::size_t(entry.component.id)] = 1;
            any_excluded = true;
            result.boxes.push_back({entry.component.box, FRAME_REASON});
        }
        std::vector<Item> inside;
        for (const Item& entry : kept) {
            if (excluded[std::size_t(entry.component.id)] != 0)
                continue;
            if (!field.empty() && share_on(labels, entry.component, field) < FIELD_HELD) {
                excluded[std::size_t(entry.component.id)] = 1;
                result.boxes.push_back({entry.component.box, TITLE_REASON});
                continue;
            }
            inside.push_back(entry);
        }
        kept = std::move(inside);
        if (!field.empty())
            field_box = bounding_box_of(field);
    }
    if (hints.drawing_sheet && hints.confirmed_frame && hints.frame_inner && !field_box) {
        // A scanned sheet's field lies within its frame's inner rules: what holds most of its ink beyond them (a
        // filing strip's cells, a box on the rule, a mark crossing it) is furniture; a view reaching across is not.
        const auto [fx, fy, fr, fs] = *hints.frame_inner;
        cv::Mat inner_field = cv::Mat::zeros(size, CV_8UC1);
        inner_field(box_region({fx + 1, fy + 1, fr, fs}, size)).setTo(255);
        std::vector<Item> inside;
        for (const Item& entry : kept) {
            if (share_on(labels, entry.component, inner_field) < FIELD_HELD) {
                excluded[std::size_t(entry.component.id)] = 1;
                any_excluded = true;
                result.boxes.push_back({entry.component.box, TITLE_REASON});
                continue;
            }
            inside.push_back(entry);
        }
        kept = std::move(inside);
    }
    if (any_excluded)
        paint_labels(labels, excluded, auxiliary);
    if (kept.size() > MAX_PIECES) {
        const Box whole{0, 0, w, h};
        result.regions.push_back({whole, true, true});
        result.suspects.push_back(whole);
        result.crowded = true;
        return result;
    }

    const bool framed_sheet = (hints.confirmed_frame || (field_box && hints.drawing_sheet)) && hints.text.empty();
    // The lines as drawn and the halo the mask holds about them, read on the page the mask was read on.
    LineUnits lines;
    if (hints.drawing_sheet && hints.sample_rgb.size() == size && hints.sample_rgb.type() == CV_8UC3) {
        cv::Mat grey;
        cv::cvtColor(hints.sample_rgb, grey, cv::COLOR_RGB2GRAY);
        lines = line_units(clean, grey);
    }
    // Placement, largest first: a component joins an earlier anchor only on positive evidence, and one that two
    // clusters claim about equally well stays apart as a suspect.
    const double distance_limit = std::max(3.0, SATELLITE_REACH * side);
    const double tie = std::max(2.0, TIE_SHARE * distance_limit);
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Item& a, const Item& b) { return a.component.area > b.component.area; });
    std::vector<Cluster> merged;
    struct Choice {
        double cost;
        std::size_t cluster;
    };
    for (const Item& entry : kept) {
        cancelled(check);  // each piece is weighed against every cluster so far
        const Component& item = entry.component;
        // A word of a framed sheet's notes written close to a view is no part of it: it joins only what encloses it.
        const bool wordy = framed_sheet && written_word(item, labels, clean, TEXT_TALLEST * text);
        // On a drawing sheet a piece with a view's ink joins another only as its broken-off part, which the pieces
        // of views weigh by where their strokes meet: near by boxes is no evidence, views stand close.
        const bool near_by_box = !(hints.drawing_sheet && item.area > VIEW_SHARE * page);
        std::vector<Choice> choices;
        for (std::size_t k = 0; k < merged.size(); ++k) {
            const Component& anchor = merged[k].anchor;
            if (entry.frame_shell || merged[k].frame_shell)
                continue;
            const double distance = gap(anchor.box, item.box);
            const bool enclosed =
                contains(anchor.box, item.box) && enclosed_fraction(labels, anchor, item) >= ENCLOSED_SHARE;
            const bool satellite = is_satellite(anchor, item);
            const bool fringe = photographic_fringe(anchor, item, distance, clean, hints);
            const bool native_part = satellite && native_part_bound(anchor, item, hints);
            const bool near = satellite && near_by_box && distance <= distance_limit;
            if (enclosed || (!wordy && (fringe || near || native_part)))
                choices.push_back({enclosed ? 0.0 : distance, k});
        }
        std::stable_sort(choices.begin(), choices.end(),
                         [](const Choice& a, const Choice& b) { return a.cost < b.cost; });
        const bool ambiguous = choices.size() >= 2 && choices[1].cost - choices[0].cost < tie;
        if (choices.empty() || ambiguous) {
            merged.push_back({item.box, item.area, entry.frame_shell, item, {item.id}});
            if (ambiguous)
                result.suspects.push_back(item.box);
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
    const std::optional<Box> inner = hints.frame_inner ? hints.frame_inner : field_box;
    const bool scanned_frame = framed_sheet;
    Notes notes{std::vector<bool>(merged.size()), std::vector<bool>(merged.size()), {}};
    if (scanned_frame) {
        // Notes run along the sheet's rows, or down its columns on a sheet turned on its side: read both ways.
        read_notes(merged, labels, clean, second.items, inner, TEXT_TALLEST * text, VIEW_SHARE * page, notes);
        std::vector<Cluster> across = merged;
        for (Cluster& cluster : across)
            cluster.box = transposed(cluster.box), cluster.anchor.box = transposed(cluster.anchor.box);
        std::vector<Component> items = second.items;
        for (Component& item : items)
            item.box = transposed(item.box);
        const std::optional<Box> inner_across = inner ? std::optional<Box>(transposed(*inner)) : std::nullopt;
        read_notes(across, cv::Mat(labels.t()), cv::Mat(clean.t()), items, inner_across, TEXT_TALLEST * text,
                   VIEW_SHARE * page, notes);
        for (std::size_t k = 0; k < merged.size(); ++k)
            merged[k].box = transposed(across[k].box), merged[k].members = across[k].members,
            merged[k].area = across[k].area;
    }
    const std::vector<bool>& words = notes.words;
    const std::vector<bool>& corner = notes.corner;
    auto furniture = [&](std::size_t k) { return merged[k].frame_shell || words[k] || corner[k]; };
    // The views of a drawing sheet: clusters that are pieces of one view broken apart join the first of them,
    // itself no furniture.
    std::vector<bool> absorbed(merged.size(), false);
    if (hints.drawing_sheet) {
        std::vector<bool> apart(merged.size());
        for (std::size_t k = 0; k < merged.size(); ++k)
            apart[k] = furniture(k);
        const int reach = view_reach(lines);
        const std::vector<std::size_t> view_of = pieces_of_views(merged, apart, labels, clean, reach, check);
        for (std::size_t b = 0; b < merged.size(); ++b) {
            const std::size_t a = view_of[b];
            if (a == b)
                continue;
            Cluster& into = merged[a];
            into.box = union_box(into.box, merged[b].box);
            into.area += merged[b].area;
            into.members.insert(into.members.end(), merged[b].members.begin(), merged[b].members.end());
            absorbed[b] = true;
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
    const std::vector<Box> padded = padded_regions(boxes, size);
    std::vector<unsigned char> stray(second.items.size() + 1, 0);
    bool any_stray = false;
    // Views never nest on a sheet: a cluster whose box lies within another's, or within a stroke's halo of it (a
    // broken stroke along its edge), belongs to that one, and the region of the outer one already holds it; a
    // view-sized one only when the other's drawing bounds it on three sides or more (the inner circle of a ring, a
    // part in the mouth of a U), so a view standing in the bend of an L-shaped one stays a view. Of two clusters
    // each within the other, the first stays.
    const int halo = halo_reach(size);
    std::vector<bool> nested = absorbed;
    for (std::size_t inner = 0; inner < merged.size(); ++inner) {
        cancelled(check);
        for (std::size_t outer = 0; outer < merged.size() && !nested[inner]; ++outer) {
            if (inner == outer || absorbed[outer] || furniture(inner) || furniture(outer) ||
                !contains(merged[outer].box, merged[inner].box, halo) ||
                (contains(merged[inner].box, merged[outer].box, halo) && inner < outer))
                continue;
            // A piece smaller than a view (a broken stroke, a dash of its outline) belongs to the view whose box
            // holds it; a view in another's box stays apart unless that one's outline encloses it.
            if (!(merged[inner].area > VIEW_SHARE * page)) {
                nested[inner] = true;
                continue;
            }
            nested[inner] = held_in(merged[outer], merged[inner].box, labels);
        }
    }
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
        const bool tiny = cluster.area < TINY_SHARE * page;
        const bool weak_split =
            std::any_of(hints.weak_separators.begin(), hints.weak_separators.end(),
                        [&](const Box& cut) { return gap(cluster.box, cut) <= 3; });
        const bool isolated_tiny =
            tiny && !large.empty() &&
            std::none_of(large.begin(), large.end(),
                         [&](const Cluster* big) { return contains(big->box, cluster.box, 5); });
        // Inside a confirmed drawing frame the views are drawn at a readable size: a tiny mark apart from them
        // is a stub of the frame's furniture or a clump of paper grain, not a view of its own.
        const bool label = figure_label[k];
        if ((isolated_tiny && scanned_frame && !cluster.frame_shell) || words[k] || corner[k] || label) {
            for (const int id : cluster.members)
                stray[std::size_t(id)] = 1;
            any_stray = true;
            result.boxes.push_back({cluster.box, label      ? FIGURE_LABEL_REASON
                                                 : words[k]  ? TEXT_ROW_REASON
                                                 : corner[k] ? CORNER_MARK_REASON
                                                             : STRAY_MARK_REASON});
            continue;
        }
        const bool questionable = cluster.frame_shell || weak_split || isolated_tiny;
        if (questionable)
            result.suspects.push_back(cluster.box);
        const Box& grown = padded[k];
        result.regions.push_back({clamp_box({double(grown[0]), double(grown[1]), double(grown[2]), double(grown[3])},
                                            size),
                                  !cluster.frame_shell, questionable});
    }
    for (const int id : notes.taken)
        stray[std::size_t(id)] = 1;
    if (any_stray || !notes.taken.empty())
        paint_labels(labels, stray, auxiliary);
    // Reading order: bands of 4 % of the page height, then left to right.
    const int band = std::max(1, int(READING_BAND * h));
    std::stable_sort(result.regions.begin(), result.regions.end(), [band](const Region& a, const Region& b) {
        const int row_a = a.box[1] / band, row_b = b.box[1] / band;
        return row_a != row_b ? row_a < row_b : a.box[0] < b.box[0];
    });
    return result;
}

}  // namespace korvex::extraction
