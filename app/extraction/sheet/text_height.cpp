#include "app/extraction/sheet/text_height.h"

#include "app/extraction/sheet_marks.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace korvex::extraction {
namespace {

// Stroke widths: the smallest glyph is this long (a dot or a speck is shorter).
constexpr double GLYPH_MIN = 2.5;
// Stroke widths: the largest glyph is this long (a view's outline is longer).
constexpr double GLYPH_MAX = 40.0;
// Of its extent: a glyph's box is at least this broad ("1" and "l" with their serifs); a dash is a stroke's width.
constexpr double GLYPH_BREADTH = 0.2;
// Of its box: a glyph's strokes cover at most this much; a blot or a punch hole covers it whole.
constexpr double GLYPH_FILL = 0.75;
// Of its box: letters run together into one piece cover at least this much of it.
constexpr double WORD_FILL = 0.3;
// Of the extent: glyphs of one size lie this near it (the letters of a line differ by their ascenders).
constexpr double GLYPH_SPREAD = 0.2;

}  // namespace

double text_height(const cv::Mat& ink, double stroke)
{
    if (ink.dims != 2 || ink.type() != CV_8UC1)
        throw ProgrammingError("text_height: ink type " + std::to_string(ink.type()));
    if (!(stroke >= 1.0) || !std::isfinite(stroke))
        throw ProgrammingError("text_height: stroke width " + std::to_string(stroke));
    cv::Mat labels, stats, centres;
    const int n = cv::connectedComponentsWithStats(ink != 0, labels, stats, centres, 8, CV_32S);
    const int shortest = int(std::ceil(GLYPH_MIN * stroke)), longest = int(std::floor(GLYPH_MAX * stroke));
    if (longest < shortest)
        return 0.0;
    std::vector<int> count(std::size_t(longest) + 1, 0);
    for (int i = 1; i < n; ++i) {
        const int bw = stats.at<int>(i, cv::CC_STAT_WIDTH), bh = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        const int extent = std::max(bw, bh), breadth = std::min(bw, bh);
        const int area = stats.at<int>(i, cv::CC_STAT_AREA);
        if (breadth >= GLYPH_BREADTH * extent) {
            if (extent >= shortest && extent <= longest && area <= GLYPH_FILL * double(bw) * bh)
                ++count[std::size_t(extent)];
            continue;
        }
        // Letters a smear or a heavy print ran together: a word as high as its breadth, counted as the letters
        // its length holds. A dash or a rule is a stroke's width; a drawn outline is mostly paper.
        if (breadth >= shortest && breadth <= longest && area >= WORD_FILL * double(bw) * bh)
            count[std::size_t(breadth)] += extent / breadth;
    }
    // The extent with the most glyphs within GLYPH_SPREAD of it; their median is the height.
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
    int seen = 0;
    for (int k = from; k <= to; ++k)
        if ((seen += count[std::size_t(k)]) * 2 >= best_count)
            return double(k);
    return double(best);
}

double page_stroke_width(const cv::Mat& ink) { return stroke_width(ink); }

}  // namespace korvex::extraction
