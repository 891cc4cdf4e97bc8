#include "app/extraction/sheet/text_height.h"

#include "app/extraction/boxes.h"
#include "app/extraction/sheet/units.h"
#include "app/extraction/sheet_marks.h"
#include "app/model/statistics.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace korvex::extraction {
namespace {

// Stroke widths: the largest glyph is this high (a view's outline is higher).
constexpr double GLYPH_MAX = 40.0;
// Of its extent: a glyph's box is at least this broad ("1" and "l" with their serifs); a dash is a stroke's width.
constexpr double GLYPH_BREADTH = 0.2;
// Of the height: glyphs of one size lie this near it (the letters of a line differ by their ascenders).
constexpr double GLYPH_SPREAD = 0.2;

// Pixels: the least stroke the page's measures are weighed by. A thresholded stroke's edges are whole pixels, each
// partly ink: a one-pixel line and its blurred, half-inked neighbours span two.
constexpr double STROKE_LEAST = 2.0;

// Of a word's height: a letter's upright stroke spans this much of it.
constexpr double UPRIGHT_SPAN = 0.75;

// The heights of the glyphs that stand in rows along x: each beside another of about its height, their boxes
// overlapping across the row by half the lower one's height, within GLYPH_GAP of the taller one's height.
void heights_in_rows(std::vector<cv::Rect> glyphs, int longest, std::vector<int>& count)
{
    std::sort(glyphs.begin(), glyphs.end(), [](const cv::Rect& a, const cv::Rect& b) { return a.x < b.x; });
    std::vector<bool> in_row(glyphs.size(), false);
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        const cv::Rect& a = glyphs[i];
        for (std::size_t j = i + 1; j < glyphs.size(); ++j) {
            const cv::Rect& b = glyphs[j];
            const int taller = std::max(a.height, b.height), lower = std::min(a.height, b.height);
            if (b.x - (a.x + a.width) > GLYPH_GAP * longest)
                break;
            const int across = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
            if (lower < (1 - 2 * GLYPH_SPREAD) * taller || 2 * across < lower ||
                b.x - (a.x + a.width) > GLYPH_GAP * taller)
                continue;
            in_row[i] = in_row[j] = true;
        }
    }
    for (std::size_t i = 0; i < glyphs.size(); ++i)
        if (in_row[i] && std::size_t(glyphs[i].height) < count.size())
            ++count[std::size_t(glyphs[i].height)];
}

}  // namespace

double text_height(const cv::Mat& ink, double stroke)
{
    if (ink.dims != 2 || ink.type() != CV_8UC1)
        throw ProgrammingError("text_height: ink type " + std::to_string(ink.type()));
    if (!(stroke >= 1.0) || !std::isfinite(stroke))
        throw ProgrammingError("text_height: stroke width " + std::to_string(stroke));
    cv::Mat labels, stats;
    const int n = labelled_components(ink, labels, stats);
    const int shortest = int(std::ceil(GLYPH_MIN * stroke)), longest = int(std::floor(GLYPH_MAX * stroke));
    if (longest < shortest)
        return 0.0;
    // Glyphs as they stand in rows across the page and, transposed, down it (a sheet turned on its side).
    std::vector<cv::Rect> along, down;
    for (int i = 1; i < n; ++i) {
        const cv::Rect box(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                           stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
        const int extent = std::max(box.width, box.height), breadth = std::min(box.width, box.height);
        const int area = stats.at<int>(i, cv::CC_STAT_AREA);
        const cv::Rect turned(box.y, box.x, box.height, box.width);
        if (breadth < GLYPH_BREADTH * extent || extent < shortest || extent > longest)
            continue;
        const double own = stroke_width(labels(box) == i);
        if (extent < GLYPH_STROKES_LEAST * own || extent > GLYPH_STROKES * own ||
            area <= GLYPH_STROKES_INK * own * extent)
            continue;
        // Low pieces (a dash, a bar of a letter) are no glyph of a row they stand along.
        if (box.height >= shortest)
            along.push_back(box);
        if (box.width >= shortest)
            down.push_back(turned);
    }
    std::vector<int> count(std::size_t(longest) + 1, 0);
    heights_in_rows(std::move(along), longest, count);
    heights_in_rows(std::move(down), longest, count);
    // The height with the most glyphs within GLYPH_SPREAD of it; their median is the text height.
    const auto near = [&](int e) {
        return std::pair(std::max(shortest, int(std::ceil(e * (1 - GLYPH_SPREAD)))),
                         std::min(longest, int(std::floor(e * (1 + GLYPH_SPREAD)))));
    };
    int best = 0, best_count = 0;
    for (int e = shortest; e <= longest; ++e) {
        const auto [from, to] = near(e);
        int alike = 0;
        for (int k = from; k <= to; ++k)
            alike += count[std::size_t(k)];
        if (alike > best_count)
            best = e, best_count = alike;
    }
    if (best_count < TEXT_GLYPHS_MIN)
        return 0.0;
    const auto [from, to] = near(best);
    return double(from + model::histogram_median<int>({count.data() + from, std::size_t(to - from + 1)}));
}

int letter_uprights(const cv::Mat& piece)
{
    if (piece.dims != 2 || piece.type() != CV_8UC1)
        throw ProgrammingError("letter_uprights: piece type " + std::to_string(piece.type()));
    const bool wide = piece.cols >= piece.rows;
    cv::Mat across;
    cv::reduce(piece != 0, across, wide ? 0 : 1, cv::REDUCE_SUM, CV_32S);
    const double span = UPRIGHT_SPAN * (wide ? piece.rows : piece.cols) * 255;
    int count = 0;
    bool in_upright = false;
    for (int k = 0; k < int(across.total()); ++k) {
        const bool spans = across.at<int>(k) >= span;
        count += spans && !in_upright ? 1 : 0;
        in_upright = spans;
    }
    return count;
}

double page_stroke_width(const cv::Mat& ink) { return std::max(STROKE_LEAST, line_width(ink)); }

}  // namespace korvex::extraction
