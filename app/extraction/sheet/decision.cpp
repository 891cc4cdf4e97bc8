// app/extraction/sheet/decision.cpp
#include "app/extraction/sheet/decision.h"

#include "app/extraction/background_model.h"
#include "app/extraction/boxes.h"
#include "app/extraction/frame_finder.h"
#include "app/extraction/sheet/units.h"
#include "app/model/statistics.h"
#include "app/model/view_pixels.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace korvex::extraction {
namespace {

// Grey levels between the paper's channels: printing paper, white to cream, is less coloured than this; a tinted
// sheet is read again on its evened paper, which is neutral.
constexpr int PAPER_CHROMA = 30;
// Pixels: a drawing's typical stroke, net of the halo blur spreads it by, is narrower than this at the analysis size
// (at most 1600 pixels along the longer side): 1 mm on an A5 sheet, where its lines are a third of that. Ink whose
// typical piece is wider holds bodies, not strokes.
constexpr double STROKE_MOST = 8.0;
// Stroke widths: the side of the opening that takes every drawn stroke away, the heaviest rule of a frame with its
// halo too, and the solid marks a sheet may carry (a punch hole of 6 mm, a seal, a toner blot: under 20 strokes of
// 0.35 mm); a photographed body is wider.
constexpr double SOLID_STROKES = 20.0;
// Of the ink: a drawing's ink that survives that opening (filled arrowheads, dots, a seal's ring) stays under this.
constexpr double SOLID_SHARE = 0.1;
// Of the paper's light: paper returns the most light of anything on a sheet, and the same paper in other light (a
// dog-ear's turned back, correction fluid, a lighter band of a shade the paper's model missed) returns little more;
// a patch returning this much more lies on no paper of that light.
constexpr double LIGHTER_RATIO = 1.5;
// Stroke widths: the paper's margin outside any drawing (5 mm at least, against strokes of 0.35 mm), where punch
// holes and what is left of a lid's shade lie.
constexpr double MARGIN_STROKES = 14.0;
// The square of a piece's length along the picture's sides over its area: a disc cut through its middle gives 8/pi,
// one of which the picture holds less gives more; a strip of desk along a side gives its length over its breadth.
constexpr double CUT_SHAPE = 4.0;
// Of its box: a body fills a quarter of it at least (a disc pi/4, a tool lying aslant less), where a drawing's
// strokes joined to a sliver of desk fill a tenth.
constexpr double BODY_FILL = 0.25;

// Pixels: the width of the strokes that hold half of `ink`, twice the distance to the paper along their middles,
// each middle's pixel weighed by the ink it stands for: a drawing's strokes are of a few widths, a body's middle
// lies deep whatever its outline.
double body_weighted_width(const cv::Mat& ink)
{
    std::vector<float> ridge = ridge_depths(ink);
    const double total = std::accumulate(ridge.begin(), ridge.end(), 0.0);
    std::sort(ridge.begin(), ridge.end());
    double seen = 0.0;
    for (const float d : ridge)
        if ((seen += d) * 2 >= total)
            return std::max(1.0, 2.0 * d - 1.0);
    return 1.0;
}

// Noise deviations: a step of the paper's light across a stroke this high is no light falling on paper; grey levels:
// the least such step, above the few levels a JPEG's blocks and ringing leave about an edge on even paper.
constexpr double LIGHT_STEP_NOISE = 12.0;
constexpr double LIGHT_STEP_LEAST = 8.0;
// Stroke widths: the light is read this far either side of the ink, once drawn lines (DRAWN_STROKE wide) are taken
// out of it.
constexpr double LIGHT_SIDES = 4.0;
// Of the ink: more than this on steps of the light is a body's rim, not a drawing.
constexpr double STEP_SHARE = 0.5;
// Stroke widths: paper farther than this from any ink is bare, as between a drawing's views and in its margins;
// of the page: a drawing leaves more than this of its paper bare, where a backdrop's grain or weave taken for ink
// leaves none so far from it however fine its pieces.
constexpr double BARE_STROKES = 5.0;
constexpr double BARE_SHARE = 0.125;

// Line widths: a view's lines run longer than this along the page's rows or columns (14 mm of lines 0.35 mm wide),
// where a letter's strokes and a texture's or a body's grain are shorter.
constexpr double STRAIGHT_RUN = 40.0;
// Of the thin ink: a drawing's lies along such runs more than this (its frame, outlines and dimension lines), a
// backdrop's grain or a body's sheen and rims seldom.
constexpr double STRAIGHT_SHARE = 0.125;
// Line widths: how far either side of a solid's rim the grey is read; of the solid's depth below the paper: the step
// across that reach of a mark lying on the paper (a label, a blot, a bar, a magnet), whose rim is as sharp as a
// stroke's. Light falling on the paper (a hand's shadow, a leak, a scorch) darkens it over many widths.
constexpr double RIM_REACH = 3.0;
constexpr double SHARP_RIM = 0.5;
// Of the step across a rim within RIM_FAR times that reach, the share a body's rim takes within the reach: a step
// done within a stroke's reach takes all of it, light falling across the paper in a linear ramp a third, a shade
// easing out (a band's or a shadow's rounded edge) up to about a half.
constexpr double RIM_FAR = 3.0;
constexpr double SHARP_SHARE = 0.6;

// Whether piece `i` of `stats` (labelled_components') lies clear of the sides of a picture of `size`, farther than
// `off` pixels from each.
bool clear_of_sides(const cv::Mat& stats, int i, cv::Size size, int off = 0)
{
    const int x = stats.at<int>(i, cv::CC_STAT_LEFT), y = stats.at<int>(i, cv::CC_STAT_TOP);
    return x > off && y > off && x + stats.at<int>(i, cv::CC_STAT_WIDTH) < size.width - off &&
           y + stats.at<int>(i, cv::CC_STAT_HEIGHT) < size.height - off;
}

// The pieces of `mask` (CV_8UC1) that lie clear of the picture's sides, farther than `off` pixels from each.
cv::Mat clear_pieces(const cv::Mat& mask, int off = 0)
{
    cv::Mat labels, stats;
    const int n = labelled_components(mask, labels, stats);
    std::vector<unsigned char> clear(std::size_t(n), 0);
    for (int i = 1; i < n; ++i)
        clear[std::size_t(i)] = clear_of_sides(stats, i, mask.size(), off);
    return flagged_pixels(labels, clear);
}

// The median of `grey` (CV_8UC1) over `where` (CV_8UC1), or -1 where it sets nothing.
int median_over(const cv::Mat& grey, const cv::Mat& where)
{
    const std::array<long long, 256> levels = grey_levels(grey, where == 0);
    return model::histogram_median<long long>(levels);
}

// Whether the solid pieces `solid` of `ink` (CV_8UC1, the solids' side `side` pixels) are marks lying on a drawing
// rather than a body: the ink clear of them and of any solid core lies mostly along long straight lines, and their rims
// step from the paper to their depth within a few line widths on `grey` (CV_8UC1).
bool marks_on_drawing(const cv::Mat& ink, const cv::Mat& solid, const cv::Mat& grey, int side)
{
    const double line = line_width(ink);
    const int across = 2 * int(std::ceil(FILL_CORE * line / 2)) + 1;
    cv::Mat core;
    cv::morphologyEx(ink, core, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_ELLIPSE, {across, across}));
    // A solid's own rim (a body's straight edge, the grain of its shading) is no drawn line.
    const cv::Mat thin = ink & ~grown_by(core, int(std::ceil(DRAWN_STROKE * line))) & ~grown_by(solid, side);
    const int length = int(std::lround(STRAIGHT_RUN * line));
    const int slack = int(std::ceil(length * std::tan(RULE_TURN * CV_PI / 180.0) / 2.0));
    // A line has bare paper along both its sides; the strips between a texture's rows of dots or its weave have more
    // of it within reach.
    const int off = slack + int(std::ceil(DRAWN_STROKE * line));
    const cv::Mat bare = ink == 0;
    cv::Mat runs = cv::Mat::zeros(ink.size(), CV_8UC1);
    for (const bool rows : {true, false}) {
        const int w = rows ? length : 1, h = rows ? 1 : length, dx = rows ? 0 : off, dy = rows ? off : 0;
        const cv::Mat across = cv::Mat::ones(rows ? 2 * slack + 1 : 1, rows ? 1 : 2 * slack + 1, CV_8U);
        // Paper runs as long `off` to either side: an erosion by the two points that far.
        cv::Mat beside = cv::Mat::zeros(2 * dy + 1, 2 * dx + 1, CV_8U), clear;
        beside.at<unsigned char>(0, 0) = beside.at<unsigned char>(2 * dy, 2 * dx) = 1;
        cv::erode(line_opening(bare, w, h), clear, beside, {-1, -1}, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
        runs |= line_opening(dilated_mask(thin, across), w, h) & clear;
    }
    const int thin_count = cv::countNonZero(thin), straight = cv::countNonZero(thin & runs);
    const int rim = cv::countNonZero(solid & ~eroded_mask(solid, cv::Mat::ones(3, 3, CV_8U)));
    // Marks lying on a drawing are fewer than its lines: its straight lines run longer than the marks' rims, where a
    // body's few straight strokes (a table's edge, a reflection) are shorter than its outline.
    if (thin_count == 0 || straight <= STRAIGHT_SHARE * thin_count || straight <= line * rim)
        return false;
    cv::Mat inside, outside;
    cv::distanceTransform(solid, inside, cv::DIST_L2, 3);
    cv::distanceTransform(solid == 0, outside, cv::DIST_L2, 3);
    const double reach = RIM_REACH * line;
    const int paper = median_over(grey, (outside > side) & (ink == 0));
    const int deep = median_over(grey, inside > side / 2);
    const int in = median_over(grey, (inside > reach) & (inside <= reach + 2));
    const int out = median_over(grey, (outside > reach) & (outside <= reach + 2) & (ink == 0));
    if (paper < 0 || deep < 0 || in < 0 || out < 0)
        return false;
    return out - in >= SHARP_RIM * std::max(1, paper - deep);
}

// Whether `ink` (CV_8UC1, some set) of `grey` (CV_8UC1, the page it was read on) holds bodies, not strokes: its
// typical piece too wide once the blur's halo is taken off (a blurred or enlarged sheet's mask is wider by the
// same pixels whatever its lines, a body's by a rim only), or too much of it solid beyond what a drawing's marks
// fill, away from the paper's margin, marks lying on a drawing apart. `width` is `ink`'s body_weighted_width.
bool holds_bodies(const cv::Mat& ink, const cv::Mat& grey, double width)
{
    // The halo is never negative: a typical piece no wider than a stroke needs it not.
    if (width > STROKE_MOST && width - line_units(ink, grey).halo > STROKE_MOST)
        return true;
    const int side = 2 * int(SOLID_STROKES * width / 2) + 1;
    cv::Mat solid;
    cv::morphologyEx(ink, solid, cv::MORPH_OPEN, cv::Mat::ones(side, side, CV_8U));
    const int rim = int(MARGIN_STROKES * width);
    cv::Rect inner(rim, rim, ink.cols - 2 * rim, ink.rows - 2 * rim);
    if (inner.width <= 0 || inner.height <= 0)
        inner = cv::Rect(0, 0, ink.cols, ink.rows);
    const double most = SOLID_SHARE * cv::countNonZero(ink);
    int solids = cv::countNonZero(solid(inner));
    if (solids < most)
        return false;
    // A mark lies on the paper; a solid the picture's edge cuts runs beyond it.
    const cv::Mat marks = clear_pieces(solid);
    if (cv::countNonZero(marks) > 0 && marks_on_drawing(ink, marks, grey, side))
        solids -= cv::countNonZero(marks(inner));
    return solids >= most;
}

// `ink` without its pieces that reach a side of the picture: a desk or a scanner's bed about a page whose edges were
// not found is such a piece, solid as any body up to that side; a body the frame cuts is told by the light's step
// across its rim. A piece whose solid part lies clear of the sides (a body hung on a string, a lead or a cord that
// runs out of the picture) is kept: only its thin tether reaches the side. With `cut` a piece the picture's edge
// cuts is kept too: it meets the sides along no more than its breadth and fills its box as a body does, where a desk
// or a bed lies along them.
cv::Mat without_surround(const cv::Mat& ink, bool cut = false)
{
    const auto on_sides = [&](const cv::Mat& m) {
        return cv::countNonZero(m.row(0)) > 0 || cv::countNonZero(m.row(m.rows - 1)) > 0 ||
               cv::countNonZero(m.col(0)) > 0 || cv::countNonZero(m.col(m.cols - 1)) > 0;
    };
    // Most pages' ink keeps clear of the picture's sides: every piece is kept.
    if (ink.empty() || !on_sides(ink))
        return ink != 0;
    const int side = 2 * int(SOLID_STROKES * line_width(ink) / 2) + 1;
    cv::Mat solid;
    cv::morphologyEx(ink, solid, cv::MORPH_OPEN, cv::Mat::ones(side, side, CV_8U));
    cv::Mat labels, stats, solid_labels, solid_stats;
    const int n = labelled_components(ink, labels, stats);
    const int solids = labelled_components(solid, solid_labels, solid_stats);
    std::vector<unsigned char> kept(std::size_t(n), 0), solid_clear(std::size_t(solids), 0);
    for (int i = 1; i < n; ++i)
        kept[std::size_t(i)] = clear_of_sides(stats, i, ink.size());
    for (int j = 1; j < solids; ++j)
        solid_clear[std::size_t(j)] = clear_of_sides(solid_stats, j, ink.size()) ? 1 : 2;
    // Per piece of ink: 1 when some of its solid lies clear of the sides, 2 when some reaches one; and how many of
    // its pixels lie on the picture's sides, which a tether meets across its width only. The solid lies within its
    // piece of ink.
    std::vector<unsigned char> solid_at(std::size_t(n), 0);
    std::vector<int> contact(std::size_t(n), 0);
    for (int y = 0; y < ink.rows; ++y) {
        const int* label = labels.ptr<int>(y);
        const int* solid_label = solid_labels.ptr<int>(y);
        for (int x = 0; x < ink.cols; ++x)
            if (const int j = solid_label[x]; j > 0)
                solid_at[std::size_t(label[x])] |= solid_clear[std::size_t(j)];
        if (y == 0 || y == ink.rows - 1) {
            for (int x = 0; x < ink.cols; ++x)
                ++contact[std::size_t(label[x])];
        } else {
            ++contact[std::size_t(label[0])];
            if (ink.cols > 1)
                ++contact[std::size_t(label[ink.cols - 1])];
        }
    }
    for (int i = 1; i < n; ++i) {
        const double met = contact[std::size_t(i)], area = stats.at<int>(i, cv::CC_STAT_AREA);
        const double box = double(stats.at<int>(i, cv::CC_STAT_WIDTH)) * stats.at<int>(i, cv::CC_STAT_HEIGHT);
        kept[std::size_t(i)] |= (solid_at[std::size_t(i)] == 1 && met < side) ||
                                (cut && met * met <= CUT_SHAPE * area && area >= BODY_FILL * box);
    }
    return flagged_pixels(labels, kept);
}

// Whether `light` (CV_32F) holds a patch standing `high` or more above every path from it to the picture's edge
// and above the light's middle level, most of its outline on a step (`step`, CV_32F, at least `high`): read on cells
// of `cell` pixels. Light reaches a
// page from outside it, so its brightest part is never an island with a sharp rim; a body lit brighter than its
// backdrop is, when the light followed it.
bool lit_island(const cv::Mat& light, const cv::Mat& step, double high, int cell)
{
    const cv::Size cells(std::max(1, light.cols / cell), std::max(1, light.rows / cell));
    if (cells.width < 3 || cells.height < 3)
        return false;
    cv::Mat dark;
    cv::resize(light, dark, cells, 0, 0, cv::INTER_AREA);
    dark = 255.0 - dark;
    // The lowest darkness a path from the edge keeps to on its way to each cell: a fill by reconstruction.
    cv::Mat filled(cells, CV_32F, cv::Scalar(255.0));
    dark.row(0).copyTo(filled.row(0));
    dark.row(dark.rows - 1).copyTo(filled.row(dark.rows - 1));
    dark.col(0).copyTo(filled.col(0));
    dark.col(dark.cols - 1).copyTo(filled.col(dark.cols - 1));
    const cv::Mat cross = cv::getStructuringElement(cv::MORPH_CROSS, {3, 3});
    for (cv::Mat last; last.empty() || cv::countNonZero(last != filled) > 0;) {
        last = filled.clone();
        cv::erode(filled, filled, cross, {-1, -1}, 1, cv::BORDER_REPLICATE);
        filled = cv::max(filled, dark);
    }
    // Nothing on a sheet is lighter than its paper, the most of the page: a bright patch inside a colour card or a
    // pasted photo lies under it.
    std::vector<float> levels(dark.begin<float>(), dark.end<float>());
    const auto middle = levels.begin() + std::ptrdiff_t(levels.size() / 2);
    std::nth_element(levels.begin(), middle, levels.end());
    cv::Mat island = ((filled - dark) >= high) & ((*middle - dark) >= high), full;
    if (cv::countNonZero(island) == 0)
        return false;
    cv::resize(island, full, light.size(), 0, 0, cv::INTER_NEAREST);
    cv::Mat inner;
    cv::erode(full, inner, cv::Mat::ones(3, 3, CV_8U));
    const cv::Mat outline = full & ~inner;
    cv::Mat labels, stats;
    const int n = labelled_components(full, labels, stats);
    std::vector<int> rim(std::size_t(n), 0), on_step(std::size_t(n), 0);
    for (int y = 0; y < full.rows; ++y)
        for (int x = 0; x < full.cols; ++x)
            if (outline.at<unsigned char>(y, x)) {
                const auto i = std::size_t(labels.at<int>(y, x));
                ++rim[i];
                on_step[i] += step.at<float>(y, x) >= high;
            }
    for (std::size_t i = 1; i < rim.size(); ++i)
        if (rim[i] > 0 && on_step[i] > STEP_SHARE * rim[i])
            return true;
    return false;
}

}  // namespace

bool sharp_body(const cv::Mat& shown, const cv::Mat& strokes)
{
    if (strokes.type() != CV_8UC1 || shown.type() != CV_8UC3 || shown.size() != strokes.size())
        throw ProgrammingError("sharp_body: shown type " + std::to_string(shown.type()) + ", strokes type " +
                               std::to_string(strokes.type()));
    if (cv::countNonZero(strokes) == 0)
        return false;
    cv::Mat grey;
    cv::cvtColor(shown, grey, cv::COLOR_RGB2GRAY);
    // The pieces as wide as the typical one where that is wider than any stroke, else the solids beyond a drawing's
    // marks, as holds_bodies reads them.
    const double width = body_weighted_width(strokes);
    const bool wide = width > STROKE_MOST && width - line_units(strokes, grey).halo > STROKE_MOST;
    const int side = 2 * int((wide ? 1.0 : SOLID_STROKES) * width / 2) + 1;
    cv::Mat solid;
    cv::morphologyEx(strokes, solid, cv::MORPH_OPEN, cv::Mat::ones(side, side, CV_8U));
    if (!wide && cv::countNonZero(solid) < SOLID_SHARE * cv::countNonZero(strokes))
        return false;
    // Light reaches a page from beyond it, so a shade runs to the picture's sides (a gutter, a band, a hand's
    // shadow); a body's piece of ink lies within them, far enough off for the step across its rim to be read.
    const double reach = RIM_REACH * line_width(strokes);
    solid &= clear_pieces(strokes, int(std::ceil(RIM_FAR * reach)));
    if (cv::countNonZero(solid) == 0 || (!wide && marks_on_drawing(strokes, solid, grey, side)))
        return false;
    cv::Mat inside, outside;
    cv::distanceTransform(solid, inside, cv::DIST_L2, 3);
    cv::distanceTransform(solid == 0, outside, cv::DIST_L2, 3);
    // The step from the solid to the paper beyond it, read on rings `at` pixels either side of its rim.
    const auto step = [&](double at) {
        const int in = median_over(grey, (inside > at) & (inside <= at + 2));
        const int out = median_over(grey, (outside > at) & (outside <= at + 2) & (strokes == 0));
        return in < 0 || out < 0 ? 0 : out - in;
    };
    const int far = step(RIM_FAR * reach);
    return far > 0 && step(reach) >= SHARP_SHARE * far;
}

bool drawn_on_paper(const cv::Mat& picture, const cv::Mat& page, const cv::Mat& ink, double noise)
{
    if (picture.type() != CV_8UC3 || page.type() != CV_8UC3 || ink.type() != CV_8UC1 ||
        picture.size() != page.size() || picture.size() != ink.size())
        throw ProgrammingError("drawn_on_paper: picture type " + std::to_string(picture.type()) + ", page type " +
                               std::to_string(page.type()) + ", ink type " + std::to_string(ink.type()));
    const int inked = cv::countNonZero(ink);
    const double width = stroke_width(ink);
    // A drawing is mostly paper, bare between its views: ink close to every point of the page is a backdrop's.
    if (inked > 0) {
        cv::Mat reach;
        cv::distanceTransform(ink == 0, reach, cv::DIST_L2, 3);
        if (cv::countNonZero(reach > BARE_STROKES * width) <= BARE_SHARE * double(reach.total()))
            return false;
    }
    // The ink decided may hold what the stroke level the sheet was judged at left out: a body's paler rest.
    const cv::Mat inside = without_surround(ink, true);
    cv::Mat shown, read;
    cv::cvtColor(picture, shown, cv::COLOR_RGB2GRAY);
    cv::cvtColor(page, read, cv::COLOR_RGB2GRAY);
    if (cv::countNonZero(inside) > 0 && holds_bodies(inside, read, body_weighted_width(inside)))
        return false;
    // The light the page was divided by, in the page's grey levels; lines narrower than a few strokes taken out of
    // it (the ink's own pixels, a ruled or grid paper's lines divided out as paper), so only broad light is left.
    shown.convertTo(shown, CV_32F);
    read.convertTo(read, CV_32F, 1.0, 1.0);
    cv::Mat light;
    cv::divide(shown, read, light, 255.0);
    const int thin = int(std::ceil(DRAWN_STROKE * width));
    const cv::Mat clean = cv::getStructuringElement(cv::MORPH_RECT, {2 * thin + 1, 2 * thin + 1});
    cv::morphologyEx(light, light, cv::MORPH_CLOSE, clean);
    cv::morphologyEx(light, light, cv::MORPH_OPEN, clean);
    const int reach = int(std::ceil(LIGHT_SIDES * width));
    const cv::Mat window = cv::getStructuringElement(cv::MORPH_RECT, {2 * reach + 1, 2 * reach + 1});
    cv::Mat brightest, darkest;
    cv::dilate(light, brightest, window);
    cv::erode(light, darkest, window);
    const cv::Mat step = brightest - darkest;
    if (lit_island(light, step, LIGHT_STEP_LEAST, reach))
        return false;
    // Blank paper shows no step of its light; a page whose light followed a body may keep no ink at all.
    if (inked == 0)
        return cv::countNonZero(step >= LIGHT_STEP_LEAST) == 0;
    const double high = std::max(LIGHT_STEP_LEAST, LIGHT_STEP_NOISE * noise);
    const int on_steps = cv::countNonZero((step >= high) & (ink != 0));
    return on_steps <= STEP_SHARE * inked;
}

bool drawing_sheet(const cv::Mat& shown, const cv::Mat& strokes, const model::Json& paper)
{
    if (strokes.type() != CV_8UC1 || shown.type() != CV_8UC4 || shown.size() != strokes.size())
        throw ProgrammingError("drawing_sheet: shown type " + std::to_string(shown.type()) + ", strokes type " +
                               std::to_string(strokes.type()));
    const auto& edge = paper.at("edge_color");
    const int low = std::min({edge[0].get<int>(), edge[1].get<int>(), edge[2].get<int>()});
    const int high = std::max({edge[0].get<int>(), edge[1].get<int>(), edge[2].get<int>()});
    if (high - low > PAPER_CHROMA)
        return false;
    if (cv::countNonZero(strokes) == 0)
        return model::classify(shown) == "line";
    cv::Mat grey;
    cv::cvtColor(shown, grey, cv::COLOR_RGBA2GRAY);
    const double width = body_weighted_width(strokes);
    if (holds_bodies(strokes, grey, width))
        return false;
    // Paper is the lightest thing a sheet holds: a solid patch lighter than it by a stroke's least contrast (a
    // card, a label, a body lit on a dark cloth) shows that what was taken for paper is a backdrop. Light from
    // outside the page (a bed or a desk beyond its edge, light falling across it) reaches the picture's sides.
    cv::Mat paper_grey, lighter, shown_light, paper_light;
    cv::cvtColor(modelled_background(paper, grey.size()), paper_grey, cv::COLOR_RGB2GRAY);
    cv::subtract(grey, paper_grey, lighter);
    grey.convertTo(shown_light, CV_32F);
    paper_grey.convertTo(paper_light, CV_32F, LIGHTER_RATIO);
    const cv::Mat far_lighter = shown_light >= paper_light;
    // The paper is the most of a sheet: a picture lighter than that paper over more of it than not holds no paper
    // of that light, whatever reaches its sides.
    if (2 * cv::countNonZero(far_lighter) > int(far_lighter.total()))
        return false;
    lighter = (lighter >= stroke_level(paper)) & far_lighter;
    const int side = 2 * int(SOLID_STROKES * width / 2) + 1;
    cv::morphologyEx(lighter, lighter, cv::MORPH_OPEN, cv::Mat::ones(side, side, CV_8U));
    lighter = without_surround(lighter);
    return cv::countNonZero(lighter) == 0;
}

}  // namespace korvex::extraction
