#include "app/extraction/frame_finder.h"

#include "app/extraction/extraction_geometry.h"
#include "app/extraction/sheet_rules.h"
#include "app/model/text.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace korvex::extraction {
namespace {

// The frame's rules: a run this long (of the page's side along it, at least RULE_RUN_MIN pixels) is a long rule,
// and its row or column holds more than RULE_COVER of that side; it stands within RULE_SIDE of its side of the page.
constexpr double RULE_RUN = 0.55;
constexpr int RULE_RUN_MIN = 20;
constexpr double RULE_COVER = 0.65;
using sheet_rules::RULE_SIDE;
// Of the page's shorter side: a double border's inner rule is at most this far in; a filing margin's inner rule
// (20 mm on the standard frames, 9.5 % of an A4 sheet's short side) at most FILING_RIM.
constexpr double BORDER_RIM = 0.06;
constexpr double FILING_RIM = 0.1;
// Of the page's sides: the inner rules hold a field at least this wide and high, as a frame's shell spans.
using sheet_rules::SHELL_SPAN;
// Of a margin band's depth: a side rule inked that much runs on across it.
constexpr double RULE_CONTINUES = 0.9;
// Rule half-widths: the band beside a rule where its halo and the marks along it lie; a part whose dilated box
// comes RULE_CONTACT of them near an inner rule reaches it.
constexpr int RULE_ZONE = 3;
constexpr int RULE_CONTACT = 4;
// A title block's grid: its lines run at least GRID_LINE (of the page's side along them, at least GRID_LINE_MIN
// pixels); its row lines cover more than GRID_ROW_COVER of its width, its column lines GRID_COLUMN_COVER of its
// height. Its longer side spans TITLE_LONG of the page's side along it, its shorter side TITLE_SHORT (a full block
// on the smallest sheet turned landscape, with the rules' halo, stands 0.3 high): measured so, a turned sheet's block,
// standing along a side rule, is read as it is upright.
constexpr double GRID_LINE_WIDTH = 0.025;
constexpr double GRID_LINE_HEIGHT = 0.015;
constexpr int GRID_LINE_MIN = 12;
constexpr double GRID_ROW_COVER = 0.6;
constexpr double GRID_COLUMN_COVER = 0.45;
constexpr double TITLE_LONG[2] = {0.08, 0.99};
constexpr double TITLE_SHORT[2] = {0.025, 0.3};
// Of the page's shorter side: a title block stands this near the inner rules.
constexpr double TITLE_REACH = 0.025;
// Of the page's area: the ink inside the field for a drawing to be there, a view's least (VIEW_SHARE); the ink of a
// part of the drawing that reaches into the frame, whose narrower side is CROSSING_SIDE of the page's shorter side,
// at least.
using sheet_rules::VIEW_SHARE;
constexpr double CROSSING_INK = 0.0006;
constexpr double CROSSING_SIDE = 0.03;
// Of a part's dilated ink: the share inside the field of a part that reaches into it.
constexpr double MARGIN_INK_SHARE = 0.1;
// A mark in the margin band (a zone tick, a letter) is shorter than MARGIN_MARK_ALONG of the page's side along it
// and lower than MARGIN_MARK_ACROSS of the side across it.
constexpr double MARGIN_MARK_ALONG = 0.1;
constexpr double MARGIN_MARK_ACROSS = 0.03;
// A box drawn into a corner of the inner frame: it reaches at most CORNER_BOX_DEPTH of the page's side across the
// end rule it hangs from, its line leaving the side rule runs CORNER_BOX_WIDTH of the side along it, and its line
// leaving the end rule covers CORNER_BOX_SIDE of its depth.
constexpr double CORNER_BOX_DEPTH = 0.15;
constexpr double CORNER_BOX_WIDTH[2] = {0.08, 0.6};
constexpr double CORNER_BOX_SIDE = 0.9;
// Of a corner table's ink: the share on its horizontal and vertical rules, at the least.
constexpr double STRAIGHT_SHARE = 0.9;

// Whether `own`, turned so that its table's corner is top-left, reaches no further into the field away from the
// corner: its lowest ink per column never falls and its rightmost per row never moves right by more than `jut`.
bool steps_back_to_corner(const cv::Mat& own, int jut)
{
    auto steps_back = [jut](const cv::Mat& m) {
        int nearest = m.rows;
        for (int x = 0; x < m.cols; ++x) {
            int lowest = -1;
            for (int y = m.rows - 1; y >= 0 && lowest < 0; --y)
                if (m.at<unsigned char>(y, x) != 0)
                    lowest = y;
            if (lowest < 0)
                continue;
            if (lowest > nearest + jut)
                return false;
            nearest = std::min(nearest, lowest);
        }
        return true;
    };
    return steps_back(own) && steps_back(own.t());
}

// Whether a box of `bw` x `bh` fits the title block's bands on a page of w x h, whichever way the sheet is turned.
bool title_sized(int bw, int bh, int w, int h)
{
    const bool wide = bw >= bh;
    const double along = wide ? double(bw) / w : double(bh) / h, across = wide ? double(bh) / h : double(bw) / w;
    return TITLE_LONG[0] < along && along < TITLE_LONG[1] && TITLE_SHORT[0] < across && across < TITLE_SHORT[1];
}

cv::Mat square(int side) { return cv::Mat::ones(side, side, CV_8U); }

// Opens each row of `m` by a line of `length` ones. The erosion and the dilation both read the window
// [x - anchor, x - anchor + length) clipped to the row: the erosion's border counts as ink, the dilation's as none.
// So a run of ink [s, e] erodes to [s + anchor, e + anchor + 1 - length] (from 0 when it starts the row, to the end
// when it ends it), which dilates to [that start + anchor + 1 - length, that end + anchor]: run by run, not pixel by
// pixel.
void open_rows(const cv::Mat& m, int length, cv::Mat& out)
{
    const int w = m.cols, anchor = length / 2;
    out.setTo(0);
    for (int y = 0; y < m.rows; ++y) {
        const unsigned char* in = m.ptr<unsigned char>(y);
        unsigned char* row = out.ptr<unsigned char>(y);
        for (int x = 0; x < w;) {
            if (in[x] == 0) {
                ++x;
                continue;
            }
            const int s = x;
            while (x < w && in[x] != 0)
                ++x;
            const int e = x - 1;
            const int first = s == 0 ? 0 : s + anchor, last = e == w - 1 ? w - 1 : e + anchor + 1 - length;
            if (first > last)
                continue;
            const int from = std::max(0, first + anchor + 1 - length), to = std::min(w - 1, last + anchor);
            std::fill(row + from, row + to + 1, 255);
        }
    }
}

cv::Mat dilated(const cv::Mat& m, int side)
{
    cv::Mat out;
    cv::dilate(m, out, square(side));
    return out;
}

std::vector<int> runs_above(const std::vector<int>& values, double limit)
{
    std::vector<bool> flags(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        flags[i] = values[i] > limit;
    return frame_rule_runs(flags);
}

struct Stats {
    cv::Mat labels, table;
    int count = 0;
    int x(int i) const { return table.at<int>(i, cv::CC_STAT_LEFT); }
    int y(int i) const { return table.at<int>(i, cv::CC_STAT_TOP); }
    int bw(int i) const { return table.at<int>(i, cv::CC_STAT_WIDTH); }
    int bh(int i) const { return table.at<int>(i, cv::CC_STAT_HEIGHT); }
    int area(int i) const { return table.at<int>(i, cv::CC_STAT_AREA); }
};

Stats labelled(const cv::Mat& m)
{
    Stats s;
    s.count = labelled_components(m, s.labels, s.table);
    return s;
}

// The evidence of one call, from the long rules up to the title-block candidates.
struct Candidate {
    int h = 0, w = 0, r = 0;
    cv::Mat joined, rules, short_h, short_v;
    Box outer, inner;  // inclusive rule positions [left, top, right, bottom]
    std::array<bool, 4> cut_inner{};  // by side of `inner`: no rule there, the print ends
    std::vector<Box> titles;
};

// Whether the rule at `at`, standing across the band [from, to), inks it: rows of a vertical rule (axis 0), columns
// of a horizontal one (axis 1), each within r of `at` for a slightly turned scan.
bool runs_across(const cv::Mat& joined, int at, int from, int to, int r, int axis)
{
    const int size = axis == 0 ? joined.cols : joined.rows;
    if (to <= from || at < 0 || at >= size)
        return false;
    const cv::Range band(from, to), near(std::max(0, at - r), std::min(size, at + r + 1));
    cv::Mat line;
    if (axis == 0)
        cv::reduce(joined(band, near), line, 1, cv::REDUCE_MAX);
    else
        cv::reduce(joined(near, band), line, 0, cv::REDUCE_MAX);
    return cv::countNonZero(line) >= RULE_CONTINUES * (to - from);
}

// Where the lines of a table's cells, the columns `at` of `cells`, end: the median over them of their first inked
// row, or their last one.
int cells_edge(const cv::Mat& cells, const std::vector<int>& at, bool last)
{
    std::vector<int> ends;
    for (const int x : at) {
        if (x < 0 || x >= cells.cols)
            continue;
        std::vector<cv::Point> ink;
        cv::findNonZero(cells.col(x), ink);
        if (ink.empty())
            continue;
        ends.push_back(last ? ink.back().y : ink.front().y);
    }
    if (ends.empty())
        return last ? cells.rows - 1 : 0;
    std::nth_element(ends.begin(), ends.begin() + std::ptrdiff_t(ends.size() / 2), ends.end());
    return ends[ends.size() / 2];
}

std::optional<Candidate> candidate_frame(const cv::Mat& mask, const cv::Mat& picture)
{
    Candidate c;
    c.h = mask.rows;
    c.w = mask.cols;
    const int h = c.h, w = c.w;
    c.joined = dilated(mask, 3);
    const cv::Mat horizontal = line_opening(c.joined, std::max(RULE_RUN_MIN, int(RULE_RUN * w)), 1);
    const cv::Mat vertical = line_opening(c.joined, 1, std::max(RULE_RUN_MIN, int(RULE_RUN * h)));
    const std::vector<int> row_ink = ink_per_row(horizontal), column_ink = ink_per_column(vertical);
    std::vector<int> ys = runs_above(row_ink, RULE_COVER * w);
    std::vector<int> xs = runs_above(column_ink, RULE_COVER * h);
    std::vector<int> tops, bottoms, lefts, rights;
    // A line on the outermost two rows or columns is the sheet's own edge (a page border, a trimmed or cropped
    // scan), not a frame rule: counting it would put the outer frame there and push the real frame rules,
    // standing a filing margin further in, out of their side's cluster.
    std::erase_if(ys, [&](int y) { return y < 2 || y >= h - 2; });
    std::erase_if(xs, [&](int x) { return x < 2 || x >= w - 2; });
    for (const int y : ys) {
        if (y < RULE_SIDE * h)
            tops.push_back(y);
        if (y > (1 - RULE_SIDE) * h)
            bottoms.push_back(y);
    }
    for (const int x : xs) {
        if (x < RULE_SIDE * w)
            lefts.push_back(x);
        if (x > (1 - RULE_SIDE) * w)
            rights.push_back(x);
    }
    // A side's rules are judged from its outermost one: where the scan shows the paper's own edge, a frame's rule
    // a filing margin further in may stand past RULE_SIDE of the picture.
    {
        const double reach = std::min(w, h) * FILING_RIM;
        auto widen = [&](std::vector<int>& side, const std::vector<int>& all, bool from_start) {
            if (side.empty())
                return;
            const int outermost = from_start ? side.front() : side.back();
            for (const int p : all)
                if (std::abs(p - outermost) <= reach && std::find(side.begin(), side.end(), p) == side.end())
                    side.push_back(p);
            std::sort(side.begin(), side.end());
        };
        widen(tops, ys, true);
        widen(bottoms, ys, false);
        widen(lefts, xs, true);
        widen(rights, xs, false);
    }
    // A picture framed tight or cropped cuts through the frame: a side holds no rule, and the rules across it run
    // on to the picture's edge there, which then closes the frame. A print shifted on its paper is cut by the
    // paper's unprinted rim instead: paper lies beyond the print's edge, the ink's own extent, the rules across run
    // on to that edge, no line runs along it (its ink is the ends of the lines crossing it), and the side's rules
    // are gone or only lines inside the cut are left (a title block's top). The edge where the print ends closes the
    // frame as its outermost rule, and as its inner one when nothing else is left there.
    bool cut_top = false, cut_bottom = false, cut_left = false, cut_right = false;
    {
        const int reach = frame_rule_radius({w, h}) + 2;
        const cv::Rect print = cv::boundingRect(mask);
        const int print_top = print.y, print_bottom = print.y + print.height - 1;
        const int print_left = print.x, print_right = print.x + print.width - 1;
        // Whether the rule at `at` of `lines` (axis 0: a vertical rule, axis 1: a horizontal one) inks the band
        // within `reach` of the picture's edge (or of the print's, `printed`) before its start (end false) or after
        // its end. On a straightened page the picture's edge is turned with it, and lies where the picture ends
        // along the rule.
        auto runs_off = [&](const cv::Mat& lines, int at, int axis, bool end, bool printed) {
            const int size = axis == 0 ? h : w, across = axis == 0 ? w : h;
            const cv::Range near(std::max(0, at - reach), std::min(across, at + reach + 1));
            int first = 0, last = size;
            if (printed) {
                first = axis == 0 ? print_top : print_left;
                last = (axis == 0 ? print_bottom : print_right) + 1;
            } else if (!picture.empty()) {
                std::vector<cv::Point> inside;
                cv::findNonZero(axis == 0 ? picture.col(at) : picture.row(at), inside);
                if (!inside.empty()) {
                    first = axis == 0 ? inside.front().y : inside.front().x;
                    last = (axis == 0 ? inside.back().y : inside.back().x) + 1;
                }
            }
            const cv::Range edge = end ? cv::Range(std::max(0, last - reach), last)
                                       : cv::Range(first, std::min(size, first + reach));
            return cv::countNonZero(axis == 0 ? lines(edge, near) : lines(near, edge)) > 0;
        };
        // Any rule of a side may be the one cut: a side's outermost rule may bound a strip hung outside the frame
        // (a filing strip's columns), which ends short of the cut. Two sides meeting at a corner may both be cut (a
        // sheet larger than the scanner's bed): a side cut too ends at the picture's corner.
        auto closes = [&](const cv::Mat& lines, const std::vector<int>& rules, int axis, bool end, bool printed) {
            return rules.empty() || std::any_of(rules.begin(), rules.end(), [&](int at) {
                       return runs_off(lines, at, axis, end, printed);
                   });
        };
        // The band within `reach` inside the print's edge is inked along less than a rule's share of it: a rule
        // too broken or faint to be found (a filing strip's outer line) still runs there.
        auto clear_edge = [&](int axis, bool end) {
            const cv::Rect band = axis == 0 ? cv::Rect(print.x, end ? print_bottom + 1 - reach : print_top,
                                                       print.width, reach)
                                            : cv::Rect(end ? print_right + 1 - reach : print_left, print.y, reach,
                                                       print.height);
            cv::Mat along;
            cv::reduce(c.joined(band & cv::Rect(0, 0, w, h)), along, axis == 0 ? 0 : 1, cv::REDUCE_MAX);
            return cv::countNonZero(along) < (1 - RULE_COVER) * double(along.total());
        };
        // Closes the side with its rules `own` (at `print_edge` of the print, `axis` 0 for a horizontal side) that
        // `first` and `second`, on `lines`, run across; true where the paper's rim cut it.
        auto cut = [&](std::vector<int>& own, const cv::Mat& lines, const std::vector<int>& first,
                       const std::vector<int>& second, int axis, bool end, int print_edge) {
            if (own.empty() && closes(lines, first, axis, end, false) && closes(lines, second, axis, end, false)) {
                own.insert(end ? own.end() : own.begin(), print_edge);
                return false;
            }
            const int rim = end ? (axis == 0 ? h : w) - 1 - print_edge : print_edge;
            const int inside = own.empty() ? 0 : end ? print_edge - own.back() : own.front() - print_edge;
            if (rim <= reach || (!own.empty() && (inside <= reach || first.empty() || second.empty())))
                return false;
            if (!closes(lines, first, axis, end, true) || !closes(lines, second, axis, end, true) ||
                !clear_edge(axis, end))
                return false;
            own.insert(end ? own.end() : own.begin(), print_edge);
            return true;
        };
        if (!(tops.empty() && bottoms.empty()) && !(lefts.empty() && rights.empty())) {
            const std::vector<int> t = tops, b = bottoms, l = lefts, r = rights;
            cut_top = cut(tops, vertical, l, r, 0, false, print_top);
            cut_bottom = cut(bottoms, vertical, l, r, 0, true, print_bottom);
            cut_left = cut(lefts, horizontal, t, b, 1, false, print_left);
            cut_right = cut(rights, horizontal, t, b, 1, true, print_right);
        }
    }
    if (tops.empty() || bottoms.empty() || lefts.empty() || rights.empty())
        return std::nullopt;
    // Each side keeps its outermost rule and the rules within BORDER_RIM of it (a double border's inner line). The
    // 20 mm filing margin of the standard frames, 6.7 % of an A3 sheet's short side and 9.5 % of an A4 sheet's,
    // stands on the left as drawn, on top when the sheet is bound there, on the right when it lies upside down and
    // at the bottom turned: every side looks that deep. A rule farther in than BORDER_RIM that the side rules run
    // on across (a full-width title-block line) is no frame rule.
    const double side = std::min(w, h), rim = side * BORDER_RIM, filing_rim = side * FILING_RIM;
    auto keep = [](std::vector<int>& v, auto pass) { std::erase_if(v, [&](int p) { return !pass(p); }); };
    const int top0 = tops.front(), bottom0 = bottoms.back(), left0 = lefts.front(), right0 = rights.back();
    keep(tops, [&](int y) { return y <= top0 + filing_rim; });
    keep(bottoms, [&](int y) { return y >= bottom0 - filing_rim; });
    keep(lefts, [&](int x) { return x <= left0 + filing_rim; });
    keep(rights, [&](int x) { return x >= right0 - filing_rim; });
    const int half = frame_rule_radius({w, h});
    // `inner_last`: the side's rules run from the page's edge inwards; `ends` are the inner rules across them, a
    // cut one running across all. A cut side keeps no double border: what stands inside its cut is crossed or not.
    struct End {
        int at;
        bool cut;
    };
    auto open_margin = [&](std::vector<int>& v, bool inner_last, int axis, bool cut, std::initializer_list<End> ends) {
        while (v.size() >= 2) {
            const int outermost = inner_last ? v.front() : v.back(), inner = inner_last ? v.back() : v.front();
            const int next = inner_last ? v[v.size() - 2] : v[1];
            const int from = std::min(next, inner) + half, to = std::max(next, inner) - half;
            auto crosses = [&](End e) { return e.cut || runs_across(c.joined, e.at, from, to, half, axis); };
            if ((!cut && std::abs(inner - outermost) <= rim) || !std::all_of(ends.begin(), ends.end(), crosses))
                break;
            v.erase(inner_last ? v.end() - 1 : v.begin());
        }
    };
    // A side the rim cut with nothing else on it has no rule where it closes the frame.
    const bool lone_left = cut_left && lefts.size() == 1, lone_right = cut_right && rights.size() == 1;
    const bool lone_top = cut_top && tops.size() == 1, lone_bottom = cut_bottom && bottoms.size() == 1;
    open_margin(tops, true, 0, cut_top, {{lefts.back(), lone_left}, {rights.front(), lone_right}});
    open_margin(bottoms, false, 0, cut_bottom, {{lefts.back(), lone_left}, {rights.front(), lone_right}});
    open_margin(lefts, true, 1, cut_left, {{tops.back(), lone_top}, {bottoms.front(), lone_bottom}});
    open_margin(rights, false, 1, cut_right, {{tops.back(), lone_top}, {bottoms.front(), lone_bottom}});
    c.outer = {lefts.front(), tops.front(), rights.back(), bottoms.back()};
    c.inner = {lefts.back(), tops.back(), rights.front(), bottoms.front()};
    c.cut_inner = {cut_left && lefts.size() == 1, cut_top && tops.size() == 1, cut_right && rights.size() == 1,
                   cut_bottom && bottoms.size() == 1};
    const auto [x0, y0, x1, y1] = c.inner;
    if (x1 - x0 < SHELL_SPAN * w || y1 - y0 < SHELL_SPAN * h)
        return std::nullopt;

    c.r = half;
    const int r = c.r;
    c.rules = cv::Mat::zeros(h, w, CV_8U);
    // A rule's band covers at least `r` about its position and the whole run of rule rows (columns): a thick
    // printed border with its scanned halo is wider than 2r + 1 and its edge must not stay behind as ink.
    auto band_of = [](const std::vector<int>& ink, double limit, int p, int r, int size) {
        int first = p, last = p;
        while (first > 0 && ink[std::size_t(first - 1)] > limit)
            --first;
        while (last + 1 < size && ink[std::size_t(last + 1)] > limit)
            ++last;
        return cv::Range(std::max(0, std::min(p - r, first - 1)), std::min(size, std::max(p + r, last + 1) + 1));
    };
    for (const auto* side : {&tops, &bottoms})
        for (const int y : *side) {
            const cv::Range rows = band_of(row_ink, RULE_COVER * w, y, r, h);
            cv::Mat band = c.rules.rowRange(rows);
            cv::bitwise_or(band, horizontal.rowRange(rows), band);
        }
    for (const auto* side : {&lefts, &rights})
        for (const int x : *side) {
            const cv::Range cols = band_of(column_ink, RULE_COVER * h, x, r, w);
            cv::Mat band = c.rules.colRange(cols);
            cv::bitwise_or(band, vertical.colRange(cols), band);
        }
    c.rules = dilated(c.rules, 3);

    c.short_h = line_opening(c.joined, std::max(GRID_LINE_MIN, int(GRID_LINE_WIDTH * w)), 1);
    c.short_v = line_opening(c.joined, 1, std::max(GRID_LINE_MIN, int(GRID_LINE_HEIGHT * h)));
    cv::Mat grid = c.short_h | c.short_v;
    grid.setTo(0, c.rules);
    const Stats stats = labelled(grid);
    const double tolerance = std::max(RULE_ZONE * r + 2.0, std::min(w, h) * TITLE_REACH);
    for (int i = 1; i < stats.count; ++i) {
        const int x = stats.x(i), y = stats.y(i), bw = stats.bw(i), bh = stats.bh(i);
        if (!title_sized(bw, bh, w, h))
            continue;
        // A title block, or the reversed document-number box, hangs in a corner of the field: on the bottom or
        // top rule (a sheet may be bound at the top, or scanned upside down) and on a side rule.
        const int right = x + bw, bottom = y + bh;
        const bool attached_end = std::abs(bottom - y1) <= tolerance || std::abs(y - y0) <= tolerance;
        const bool attached_side = std::min(std::abs(x - x0), std::abs(right - x1)) <= tolerance;
        if (!attached_end || !attached_side)
            continue;
        // Its long lines run along its longer side: along a side rule on a turned sheet. The rule it stands on
        // is its own last long line, taken out of the grid with the frame: its rows (columns) are read up to that
        // rule, so a block of one band of cells is a table as much as one of many.
        const cv::Rect box(x, y, bw, bh);
        const bool wide = bw >= bh;
        cv::Rect rows_read = box, columns_read = box;
        if (wide && std::abs(bottom - y1) <= tolerance)
            rows_read |= cv::Rect(x, y, bw, std::min(h, y1 + r + 1) - y);
        else if (wide)
            rows_read |= cv::Rect(x, std::max(0, y0 - r), bw, bottom - std::max(0, y0 - r));
        else if (std::abs(right - x1) <= tolerance)
            columns_read |= cv::Rect(x, y, std::min(w, x1 + r + 1) - x, bh);
        else
            columns_read |= cv::Rect(std::max(0, x0 - r), y, right - std::max(0, x0 - r), bh);
        const double row_cover = (wide ? GRID_ROW_COVER : GRID_COLUMN_COVER) * bw;
        const double column_cover = (wide ? GRID_COLUMN_COVER : GRID_ROW_COVER) * bh;
        const std::vector<int> row_lines = runs_above(ink_per_row(c.short_h(rows_read)), row_cover);
        const std::vector<int> column_lines = runs_above(ink_per_column(c.short_v(columns_read)), column_cover);
        // A block the print's edge cuts has lost its last long line with the rule.
        const bool on_cut = wide ? c.cut_inner[std::abs(bottom - y1) <= tolerance ? 3 : 1]
                                 : c.cut_inner[std::abs(right - x1) <= tolerance ? 2 : 0];
        const std::size_t long_lines = (wide ? row_lines.size() : column_lines.size()) + (on_cut ? 1 : 0);
        const std::size_t cell_lines = wide ? column_lines.size() : row_lines.size();
        if (long_lines < 2 || cell_lines < 3)
            continue;
        // Held only with the rule, a table is one band of cells: a long line closes it on the field's side too (a
        // drawing hung from a box's line ends in its own short edge there).
        const std::vector<int> own_lines = wide ? runs_above(ink_per_row(c.short_h(box)), row_cover)
                                                : runs_above(ink_per_column(c.short_v(box)), column_cover);
        if (own_lines.size() < 2) {
            const bool field_below = wide ? rows_read.y < y : columns_read.x < x;
            // The block's edge there is where its cell lines end, not its box: a grain or a letter touching the
            // block stretches the box.
            const cv::Mat cells = wide ? cv::Mat(c.short_v(box)) : cv::Mat(c.short_h(box).t());
            const int far = cells_edge(cells, wide ? column_lines : row_lines, field_below);
            if (own_lines.empty() || std::abs((field_below ? own_lines.back() : own_lines.front()) - far) > 2 * r)
                continue;
        }
        c.titles.push_back({std::max(x0, x - r), std::max(y0, y - r), std::min(x1 + r + 1, right + r),
                            std::min(y1 + r + 1, bottom + r)});
    }
    return c;
}

// Gives back the rule pixels near a part of the drawing that reaches into the frame.
void release_crossings(const Candidate& c, const cv::Mat& mask, cv::Mat& aux)
{
    const int h = c.h, w = c.w, r = c.r;
    const auto [left, top, right, bottom] = c.outer;
    const auto [x0, y0, x1, y1] = c.inner;
    cv::Mat outside_rules = mask.clone();
    outside_rules.setTo(0, c.rules);
    const Stats branches = labelled(dilated(outside_rules, 3));
    for (int i = 1; i < branches.count; ++i) {
        const int x = branches.x(i), y = branches.y(i), bw = branches.bw(i), bh = branches.bh(i);
        if (branches.area(i) < CROSSING_INK * w * h || std::min(bw, bh) < CROSSING_SIDE * std::min(w, h))
            continue;
        const Box box{x, y, x + bw, y + bh};
        const auto holds = [&](const Box& t) { return contains(t, box, RULE_ZONE * r); };
        if (std::any_of(c.titles.begin(), c.titles.end(), holds))
            continue;
        const int zone = RULE_ZONE * r;
        if (x + bw <= x0 + zone || x >= x1 - zone || y + bh <= y0 + zone || y >= y1 - zone)
            continue;
        // Ink along the margins that hardly enters the field (the shade of an unevenly lit scan's edge, round a
        // corner) reaches into no frame.
        const cv::Rect field =
            box_region({x0 + zone, y0 + zone, x1 - zone, y1 - zone}, {w, h}) & cv::Rect(x, y, bw, bh);
        if (field.empty() || cv::countNonZero(branches.labels(field) == i) < MARGIN_INK_SHARE * branches.area(i))
            continue;
        // Rule pixels within 2r of the component: the dilation only reaches 2r beyond its box.
        const cv::Rect near = box_region({x - 2 * r, y - 2 * r, x + bw + 2 * r, y + bh + 2 * r}, {w, h});
        const cv::Mat branch = branches.labels(near) == i;
        const cv::Mat contact = dilated(branch, 4 * r + 1);
        aux(near).setTo(0, contact & c.rules(near));

        // Only a part that reaches the inner rule crosses the margin: a view standing clear of it, however near,
        // leaves the rule between it and the filing strip, which would otherwise join the two.
        const int reach = RULE_CONTACT * r;
        int ax = std::max(0, x - zone), ay = std::max(0, y - zone);
        int bx = std::min(w, x + bw + zone), by = std::min(h, y + bh + zone);
        if (x <= x0 + reach)
            ax = std::max(0, std::min(ax, left - zone));
        if (x + bw >= x1 - reach)
            bx = std::min(w, std::max(bx, right + zone));
        if (y <= y0 + reach)
            ay = std::max(0, std::min(ay, top - zone));
        if (y + bh >= y1 - reach)
            by = std::min(h, std::max(by, bottom + zone));
        const cv::Rect window = box_region({ax, ay, bx, by}, {w, h});
        aux(window).setTo(0, c.rules(window));
    }
}

// Small marks in the margin band (zone ticks, letters).
void mark_margins(const Candidate& c, const cv::Mat& mask, cv::Mat& aux)
{
    const int h = c.h, w = c.w, r = c.r;
    const auto [x0, y0, x1, y1] = c.inner;
    cv::Mat clean = mask.clone();
    clean.setTo(0, aux);
    const Stats marks = labelled(dilated(clean, 3));
    for (int i = 1; i < marks.count; ++i) {
        const int x = marks.x(i), y = marks.y(i), bw = marks.bw(i), bh = marks.bh(i);
        const int zone = RULE_ZONE * r;
        const bool in_band = x + bw <= x0 + zone || x >= x1 - zone || y + bh <= y0 + zone || y >= y1 - zone;
        const bool small = bw < MARGIN_MARK_ALONG * w && bh < MARGIN_MARK_ACROSS * h;
        if (in_band && small) {
            const cv::Rect box(x, y, bw, bh);
            aux(box).setTo(255, marks.labels(box) == i);
        }
    }
}

// A small box drawn into a corner of the inner frame (the reversed document-number box of a standard sheet): a
// line leaving one side rule and a line leaving the adjacent rule that meet. Its two lines with their halo and the
// marks wholly inside it are furniture; a drawing beside it, or crossing its lines into the field, keeps its ink.
// Found in the top-left corner of the page read in each of its eight orientations, so that a turned sheet's box,
// hanging from a side rule, is read as it is upright; one box a corner.
std::vector<Box> mark_corner_boxes(const Candidate& c, const cv::Mat& mask, cv::Mat& aux)
{
    const int r = c.r;
    std::vector<Box> boxes;
    bool taken[2][2] = {};  // by corner: right, lower
    for (const bool across : {false, true})    // read transposed: the box's line leaves an end rule
    for (const int flip : {2, 1, 0, -1}) {     // none, mirrored left-right, top-bottom, both
        auto flipped = [&](const cv::Mat& m) {
            const cv::Mat turned = across ? cv::Mat(m.t()) : m;
            if (flip == 2)
                return turned;
            cv::Mat out;
            cv::flip(turned, out, flip);
            return out;
        };
        // Back from this orientation to the page.
        auto unflipped = [&](const cv::Mat& m) {
            cv::Mat out;
            if (flip != 2)
                cv::flip(m, out, flip);
            else
                out = m;
            return across ? cv::Mat(out.t()) : out;
        };
        const int w = across ? c.h : c.w, h = across ? c.w : c.h;
        const Box inner = across ? Box{c.inner[1], c.inner[0], c.inner[3], c.inner[2]} : c.inner;
        const bool mirror_x = flip == 1 || flip == -1, mirror_y = flip == 0 || flip == -1;
        const bool right_corner = across ? mirror_y : mirror_x, lower_corner = across ? mirror_x : mirror_y;
        if (taken[right_corner][lower_corner])
            continue;
        // The search reads a corner's few rows and columns only: the rules are read in place, as this orientation
        // shows them, and the whole page is flipped only for a box found.
        const cv::Mat& rows_of = across ? c.short_v : c.short_h;
        const cv::Mat& columns_of = across ? c.short_h : c.short_v;
        const auto set = [&](const cv::Mat& m, int x, int y) {
            const int u = mirror_x ? w - 1 - x : x, v = mirror_y ? h - 1 - y : y;
            return (across ? m.at<unsigned char>(u, v) : m.at<unsigned char>(v, u)) != 0;
        };
        const int x0 = mirror_x ? w - 1 - inner[2] : inner[0];
        const int y0 = mirror_y ? h - 1 - inner[3] : inner[1];
        std::optional<cv::Rect> found;
        // The side rule's position is its middle down the whole page; where a turn left by the deskew moves it a
        // pixel or two, the box's line starts beside that position, so it may start anywhere in the rule's zone.
        // The column past the end of row `y`'s line from there.
        const auto line_end = [&](int y) {
            const int zone_end = std::min(w, x0 + RULE_ZONE * r + 1);
            int x = std::max(0, x0 - RULE_ZONE * r);
            while (x < zone_end && !set(rows_of, x, y))
                ++x;
            while (x < w && set(rows_of, x, y))
                ++x;
            return x;
        };
        const auto fits = [&](int length) {
            return length >= CORNER_BOX_WIDTH[0] * w && length <= CORNER_BOX_WIDTH[1] * w;
        };
        for (int y = std::min(h - 1, y0 + int(CORNER_BOX_DEPTH * h)); y > y0 + 4 * r && !found; --y) {
            if (!fits(line_end(y) - x0))
                continue;
            // A line heavier under one of the box's cells reaches no further on its lowest rows: the box ends where
            // the line's longest row across the rule's zone does.
            int x = x0;
            for (int up = y; up >= std::max(y0 + 1, y - RULE_ZONE * r); --up)
                if (const int end = line_end(up); fits(end - x0))
                    x = std::max(x, end);
            for (int xc = x - 1; xc >= std::max(x0, x - RULE_ZONE * r) && !found; --xc) {
                int column = 0;
                for (int yc = y0; yc <= y; ++yc)
                    column += set(columns_of, xc, yc) ? 1 : 0;
                if (column >= CORNER_BOX_SIDE * (y + 1 - y0))
                    found = cv::Rect(x0, y0, xc + 1 - x0, y + 1 - y0);
            }
        }
        if (!found)
            continue;
        const cv::Mat hs = flipped(rows_of), vs = flipped(columns_of);
        const cv::Mat ink = flipped(mask), rules = flipped(c.rules);
        const cv::Rect page({}, ink.size());
        const cv::Rect box = *found;
        cv::Mat marks = cv::Mat::zeros(ink.size(), CV_8U);
        const cv::Rect bottom = cv::Rect(box.x, box.br().y - r - 1, box.width + r + 1, 2 * r + 3) & page;
        const cv::Rect right = cv::Rect(box.br().x - r - 2, box.y, 2 * r + 3, box.height + r + 1) & page;
        marks(bottom).setTo(255, hs(bottom));
        marks(right).setTo(255, vs(right));
        // The marks, and all that is grown from them below, stay near the box: each window holds every pixel a
        // dilation can reach from the marks (or the parts) it needs, so it gives what the whole page would.
        const auto grown = [&](const cv::Rect& rect, int by) {
            return cv::Rect(rect.x - by, rect.y - by, rect.width + 2 * by, rect.height + 2 * by) & page;
        };
        const cv::Rect lines = bottom | right, near_lines = grown(lines, r + 1);
        // The lines' scanned halo: cut off next to them inside the box, and whatever lies wholly along them.
        const cv::Mat zone = dilated(marks(near_lines), 2 * r + 3);
        const cv::Rect banded = bottom | right | box;
        const cv::Mat halo = ink(banded) & ~rules(banded) & dilated(marks(banded), 2 * r + 1);
        for (const cv::Rect& band : {bottom, right, box})
            marks(band).setTo(255, halo(band - banded.tl()));
        cv::Mat rest = ink.clone();
        rest.setTo(0, marks);
        rest.setTo(0, rules);
        const Stats parts = labelled(rest);
        auto inside = [&](int i) {
            return box.contains({parts.x(i), parts.y(i)}) &&
                   box.contains({parts.x(i) + parts.bw(i) - 1, parts.y(i) + parts.bh(i) - 1});
        };
        const std::vector<int> in_zone = pixels_per_label(parts.labels(near_lines), parts.count, zone);
        auto fringe = [&](int i) { return in_zone[std::size_t(i)] == parts.area(i); };
        // Ink going on across the box's lines in the field is a drawing crossing them, not a mark of the box. Only
        // the parts inside the box or wholly in the zone read it.
        std::vector<unsigned char> outer(std::size_t(parts.count), 0);
        for (int i = 1; i < parts.count; ++i)
            outer[std::size_t(i)] = !inside(i) && !fringe(i) && parts.x(i) > x0 + r && parts.y(i) > y0 + r ? 255 : 0;
        const int across = 8 * r + 9;  // across a line with its halo
        const cv::Rect read = grown(box | near_lines, across / 2 + 1);
        cv::Mat beyond(read.size(), CV_8U);
        for (int y = 0; y < read.height; ++y) {
            const int* label = parts.labels.ptr<int>(read.y + y) + read.x;
            unsigned char* out = beyond.ptr<unsigned char>(y);
            for (int x = 0; x < read.width; ++x)
                out[x] = outer[std::size_t(label[x])];
        }
        beyond = dilated(beyond, across);
        for (int i = 1; i < parts.count; ++i)
            if (inside(i) || fringe(i)) {
                const cv::Rect part(parts.x(i), parts.y(i), parts.bw(i), parts.bh(i));
                const cv::Mat own = parts.labels(part) == i;
                if (cv::countNonZero(own & beyond(part - read.tl())) == 0)
                    marks(part).setTo(255, own);
            }
        cv::max(aux, unflipped(marks), aux);
        const int left = mirror_x ? w - box.br().x : box.x, top = mirror_y ? h - box.br().y : box.y;
        boxes.push_back(across ? Box{top, left, top + box.height, left + box.width}
                               : Box{left, top, left + box.width, top + box.height});
        taken[right_corner][lower_corner] = true;
    }
    return boxes;
}

// A table hung in a corner of the field (the reversed document-number box of a standard sheet, or a title block
// whose lines the grid test misses): a component of axis-parallel rules touching two adjacent inner rules, whose
// sides facing the field step back towards its corner (a stepped title block) and never out again. A view keeps
// clear of the frame and is rarely drawn in straight rules alone; one touching a table juts out of its edge.
std::vector<Box> mark_corner_tables(const Candidate& c, const cv::Mat& mask, cv::Mat& aux)
{
    const int h = c.h, w = c.w, r = c.r;
    const auto [x0, y0, x1, y1] = c.inner;
    const int reach = RULE_ZONE * r + 2;
    cv::Mat rest = mask.clone();
    rest.setTo(0, c.rules);
    const cv::Mat straight = c.short_h | c.short_v;
    const Stats parts = labelled(dilated(rest, 3));
    std::vector<Box> boxes;
    for (int i = 1; i < parts.count; ++i) {
        const int x = parts.x(i), y = parts.y(i), bw = parts.bw(i), bh = parts.bh(i);
        const bool side = std::abs(x - x0) <= reach || std::abs(x + bw - 1 - x1) <= reach;
        const bool end = std::abs(y - y0) <= reach || std::abs(y + bh - 1 - y1) <= reach;
        const bool wide = bw >= bh;
        const bool too_big = wide ? bw > TITLE_LONG[1] * w || bh > TITLE_SHORT[1] * h
                                  : bh > TITLE_LONG[1] * h || bw > TITLE_SHORT[1] * w;
        if (!side || !end || too_big || bw < 2 * reach || bh < 2 * reach)
            continue;
        const cv::Rect box(x, y, bw, bh);
        const cv::Mat own = (parts.labels(box) == i) & rest(box);
        const int ink = cv::countNonZero(own);
        if (ink == 0 || cv::countNonZero(own & straight(box)) < STRAIGHT_SHARE * ink)
            continue;
        const bool right = std::abs(x - x0) > reach, lower = std::abs(y - y0) > reach;
        cv::Mat turned = own;
        if (right || lower)
            cv::flip(own, turned, right && lower ? -1 : right ? 1 : 0);
        // A step of the table's edge wanders within the rules' zone of halo and turn.
        if (!steps_back_to_corner(turned, RULE_ZONE * r))
            continue;
        aux(box).setTo(255, parts.labels(box) == i);
        boxes.push_back({x, y, x + bw, y + bh});
    }
    return boxes;
}

}  // namespace

int frame_rule_radius(cv::Size page)
{
    return int(std::max<std::int64_t>(1, model::round_half_even(std::min(page.width, page.height) * 0.003)));
}

cv::Mat line_opening(const cv::Mat& mask, int width, int height)
{
    if (mask.dims != 2 || mask.type() != CV_8UC1 || width < 1 || height < 1 || (width > 1 && height > 1))
        throw ProgrammingError("line_opening: mask type " + std::to_string(mask.type()) + ", line " +
                               std::to_string(width) + " x " + std::to_string(height));
    cv::Mat out(mask.size(), CV_8UC1);
    if (height == 1) {
        open_rows(mask, width, out);
        return out;
    }
    // Columns are opened as the rows of the transposed mask.
    cv::Mat across, opened_across(mask.cols, mask.rows, CV_8UC1);
    cv::transpose(mask, across);
    open_rows(across, height, opened_across);
    cv::transpose(opened_across, out);
    return out;
}

std::vector<int> frame_rule_runs(const std::vector<bool>& values)
{
    std::vector<int> out;
    const int n = int(values.size());
    for (int i = 0; i < n;) {
        if (!values[std::size_t(i)]) {
            ++i;
            continue;
        }
        const int first = i;
        while (i < n && values[std::size_t(i)])
            ++i;
        out.push_back((first + i - 1) / 2);
    }
    return out;
}

FrameResult frame_and_title(const cv::Mat& input, Hints& hints, const cv::Mat& picture)
{
    if (input.dims != 2 || input.type() != CV_8UC1)
        throw ProgrammingError("frame_and_title: mask type " + std::to_string(input.type()));
    if (!picture.empty() && (picture.size() != input.size() || picture.type() != CV_8UC1))
        throw ProgrammingError("frame_and_title: picture differs from the mask");
    FrameResult out{cv::Mat::zeros(input.size(), CV_8UC1), {}, {}};
    hints.confirmed_frame.reset();
    hints.frame_inner.reset();
    const cv::Mat mask = input != 0;
    const std::optional<Candidate> found = candidate_frame(mask, picture);
    if (!found)
        return out;
    const Candidate& c = *found;
    const int h = c.h, w = c.w, r = c.r;
    const auto [left, top, right, bottom] = c.outer;
    const auto [x0, y0, x1, y1] = c.inner;
    const Box frame_box{left, top, right + 1, bottom + 1};

    cv::Mat probe = mask.clone();
    probe.setTo(0, c.rules);
    for (const Box& t : c.titles)
        probe(box_region(t, {w, h})).setTo(0);
    const Stats interior = labelled(dilated(probe, 5));
    bool inside = false;
    for (int i = 1; i < interior.count && !inside; ++i) {
        const int x = interior.x(i), y = interior.y(i), bw = interior.bw(i), bh = interior.bh(i);
        inside = interior.area(i) > VIEW_SHARE * w * h && x > x0 + 2 * r && y > y0 + 2 * r && x + bw < x1 - 2 * r &&
                 y + bh < y1 - 2 * r;
    }
    if (!inside || c.titles.empty()) {
        out.uncertain.push_back(frame_box);
        return out;
    }

    c.rules.copyTo(out.aux);
    cv::Mat corner_marks = cv::Mat::zeros(input.size(), CV_8UC1);
    mark_corner_boxes(c, mask, corner_marks);
    mark_corner_tables(c, mask, corner_marks);
    release_crossings(c, mask & ~corner_marks, out.aux);
    cv::max(out.aux, corner_marks, out.aux);
    out.boxes.push_back({frame_box, FRAME_REASON});
    for (const Box& t : c.titles) {
        out.aux(box_region(t, {w, h})).setTo(255);
        out.boxes.push_back({t, TITLE_REASON});
    }
    mark_margins(c, mask, out.aux);
    hints.confirmed_frame = frame_box;
    hints.frame_inner = c.inner;
    return out;
}

}  // namespace korvex::extraction
