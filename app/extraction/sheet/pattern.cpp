// app/extraction/sheet/pattern.cpp
#include "app/extraction/sheet/pattern.h"

#include "app/model/resample.h"
#include "app/model/statistics.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <string>

namespace korvex::extraction {
namespace {

// Degrees: the turns a family is tried at (a sheet's turn on the glass or before the camera is less), in coarse
// steps on a half-size copy first, then finely about the best.
constexpr double PATTERN_TURN = 8.0;
constexpr double PATTERN_COARSE = 0.5;
constexpr double PATTERN_FINE = 0.05;
// Pixels of the searched copy: a line's dip is read this far either side. The copy is reduced until a page's
// shorter side is about SEARCH_SIDE pixels, which keeps a 2 mm grid's pitch over 5 pixels on any A-size sheet.
constexpr int DIP_REACH = 2;
constexpr int SEARCH_SIDE = 900;
// A family: at least PATTERN_LINES lines at one pitch, standing on PATTERN_HELD of the places between its outermost
// lines, the dips correlating with themselves a pitch on by REPEAT deviations of a chance correlation over as many
// places (one over the square root of their number).
constexpr int PATTERN_LINES = 8;
constexpr double PATTERN_HELD = 0.8;
constexpr double REPEAT = 5.0;
// Of the dips standing out of the noise, ranked from the faintest: the share at whose depth the pattern is read.
constexpr double FAINT_SIDE = 0.3;
// Noise deviations: a line's mean along the page stands this far out of the noise of that mean.
constexpr double LINE_NOISE = 3.0;
// Of the lines' spacing: a page set upright from its corners, each placed within a percent of its side, is left
// narrowing by a few percent at most, and its lines across it drawn closer by the square of that; a surface seen at
// a slant (a panel's cells, a tray's ribs) is foreshortened by more. Lines converging along their length are no
// sign of either: the family's turns follow them.
constexpr double NARROWING = 0.05;
// Sub-pixel steps a line's light is read in across it: a turned hairline's light falls by its whole depth over a
// pixel, and an eighth of a pixel off is an eighth of that depth.
constexpr int STEPS = 8;
// Of the paper's light: a line printed on the paper leaves at least this much of it in every channel; a regular
// family of darker lines is ink (a table's rules, a drawing's hatching).
constexpr double PATTERN_FLOOR = 0.5;
// A page reduced with a sharp filter, or sharpened by its scanner, rings: the paper beside a line lies lighter than
// between the lines, and that is the pattern's light too. The ring stays within the line's own depth: never more
// above the paper than the floor lies below it.
constexpr double PATTERN_CEILING = 2.0 - PATTERN_FLOOR;
// A line's place is read stretch by stretch along it, in stretches of at least STRETCH pixels: where ink crosses
// or runs along it, the stretches its darkness puts beyond DEPTH_SPREAD times the pattern's typical (either way)
// are left out. A line's own depth is held within the same spread of the family's.
constexpr int STRETCH = 48;
constexpr double DEPTH_SPREAD = 3.0;
// Of the family's darkest near a step, times a line's own depth where it is bolder: a line's own light read darker
// than this is a view's side or a frame's rule lying along it, and the family's serves there. A sharp line lying
// along the pixels has its depth read from a row or two, often under half its own: a fainter depth never narrows
// the bound.
constexpr double OWN_SPREAD = 1.5;
// Of the family's depth: a line this much deeper is bolder (a grid's major lines are drawn twice as wide or more).
constexpr double BOLD = 1.5;
constexpr int BOLD_LINES = 3;
// Of a printed line's depth: the most of it left a third of a pitch off, where blur spreads a line.
constexpr double THIN_EDGE = 0.25;

// std::lround's value (halves away from zero), inline: the library's call cost more than the rest of the work
// on each pixel near a line. Exact while |x| stays far below 2^52: x less its whole part is then exact.
long nearest(double x)
{
    const long whole = long(x);
    const double part = x - double(whole);
    return whole + (part >= 0.5 ? 1 : part <= -0.5 ? -1 : 0);
}

// The shift that keeps every t = y - slope x of `laid` at a non-negative index.
int shift_of(const cv::Mat& laid, double slope)
{
    return int(std::ceil(std::abs(slope) * laid.cols)) + 1;
}

// Each row of `laid` (CV_8UC1) summed from its start: a stretch of a row is then summed in one step.
cv::Mat row_sums(const cv::Mat& laid)
{
    cv::Mat sums(laid.rows, laid.cols + 1, CV_32SC1);
    for (int y = 0; y < laid.rows; ++y) {
        const unsigned char* row = laid.ptr<unsigned char>(y);
        int* out = sums.ptr<int>(y);
        out[0] = 0;
        for (int x = 0; x < laid.cols; ++x)
            out[x + 1] = out[x] + row[x];
    }
    return sums;
}

// The mean grey of `laid` along each line y = t + slope x, indexed from t = -shift_of; `sums` its row_sums. A line
// crosses each row in runs of columns at one t: a turn of a few degrees makes a few dozen of them a row.
std::vector<double> profile(const cv::Mat& laid, const cv::Mat& sums, double slope)
{
    const int shift = shift_of(laid, slope);
    struct Run {
        int from, to, t;
    };
    std::vector<Run> runs;
    for (int x = 0; x < laid.cols; ++x) {
        const int t = shift - int(nearest(slope * x));
        if (runs.empty() || runs.back().t != t)
            runs.push_back({x, x + 1, t});
        else
            runs.back().to = x + 1;
    }
    std::vector<long long> sum(std::size_t(laid.rows + 2 * shift), 0);
    std::vector<int> count(sum.size(), 0);
    for (const Run& r : runs)
        for (int y = 0; y < laid.rows; ++y)
            count[std::size_t(y + r.t)] += r.to - r.from;
    for (int y = 0; y < laid.rows; ++y) {
        const int* row = sums.ptr<int>(y);
        for (const Run& r : runs)
            sum[std::size_t(y + r.t)] += row[r.to] - row[r.from];
    }
    // The ends, crossed by a few pixels only, hold no line.
    std::vector<double> out(sum.size(), -1.0);
    const double rim = 0.5 * laid.cols;
    for (std::size_t t = 0; t < sum.size(); ++t)
        if (count[t] >= rim)
            out[t] = double(sum[t]) / count[t];
    return out;
}

// How far each place lies below the lightest within DIP_REACH of it: a line's dip.
std::vector<double> dips(const std::vector<double>& p)
{
    const int n = int(p.size());
    std::vector<double> out(p.size(), 0.0);
    for (int t = 0; t < n; ++t) {
        if (p[std::size_t(t)] < 0)
            continue;
        double light = p[std::size_t(t)];
        for (int d = -DIP_REACH; d <= DIP_REACH; ++d)
            if (t + d >= 0 && t + d < n)
                light = std::max(light, p[std::size_t(t + d)]);
        out[std::size_t(t)] = light - p[std::size_t(t)];
    }
    return out;
}

// y = a + b x, and how far a point (x, y, weight) lies off it.
struct Straight {
    double a = 0.0, b = 0.0;
    double off(const std::array<double, 3>& q) const { return q[1] - a - b * q[0]; }
};

// Least squares y = a + b x over (x, y, weight); none with too little spread in x.
std::optional<Straight> line_fit(const std::vector<std::array<double, 3>>& points)
{
    double sw = 0, sx = 0, sy = 0;
    for (const auto& [x, y, w] : points)
        sw += w, sx += w * x, sy += w * y;
    if (sw <= 0)
        return std::nullopt;
    const double mx = sx / sw, my = sy / sw;
    double sxx = 0, sxy = 0;
    for (const auto& [x, y, w] : points)
        sxx += w * (x - mx) * (x - mx), sxy += w * (x - mx) * (y - my);
    if (sxx <= 1e-9 * sw)
        return std::nullopt;
    const double b = sxy / sxx;
    return Straight{my - b * mx, b};
}

// A family as the searched copy shows it: line k's middle at y = places[k] + slope x.
struct Comb {
    double slope = 0.0, pitch = 0.0;
    double depth = 0.0;  // the dip its places typically hold
    std::vector<double> places;
};

// `fit` over `points`, refitted without the points beyond `tolerance` (or three of their median spread, if more) of
// the fit before, `rounds` times or until none is left out.
template <typename Fit>
auto trimmed(std::vector<std::array<double, 3>> points, double tolerance, Fit fit, int rounds = 1)
{
    auto last = fit(points);
    for (int round = 0; round < rounds && last; ++round) {
        std::vector<double> off;
        for (const auto& q : points)
            off.push_back(std::abs(last->off(q)));
        const double keep = std::max(tolerance, 3.0 * model::upper_median(off));
        if (std::erase_if(points, [&](const std::array<double, 3>& q) { return std::abs(last->off(q)) > keep; }) == 0)
            break;
        last = fit(points);
    }
    return last;
}

// Least squares y = (a + b x) / (1 + c x) over (x, y, weight), solved as y = a + b x - c x y: where equally spaced
// lines lie on a plane seen in perspective (c = 0 seen square on).
struct Projective {
    double a = 0.0, b = 0.0, c = 0.0;
    double at(double x) const { return (a + b * x) / (1.0 + c * x); }
    double off(const std::array<double, 3>& q) const { return q[1] - at(q[0]); }
};

std::optional<Projective> projective_fit(const std::vector<std::array<double, 3>>& points)
{
    if (points.size() < 3)
        return std::nullopt;
    cv::Mat a(int(points.size()), 3, CV_64F), y(int(points.size()), 1, CV_64F), x;
    for (int i = 0; i < a.rows; ++i) {
        const auto [u, v, w] = points[std::size_t(i)];
        a.at<double>(i, 0) = w, a.at<double>(i, 1) = w * u, a.at<double>(i, 2) = -w * u * v;
        y.at<double>(i, 0) = w * v;
    }
    if (!cv::solve(a, y, x, cv::DECOMP_SVD))
        return std::nullopt;
    const Projective p{x.at<double>(0), x.at<double>(1), x.at<double>(2)};
    // Past its vanishing line the fit means nothing: the page lies well before it.
    for (const auto& q : points)
        if (1.0 + p.c * q[0] < 0.5)
            return std::nullopt;
    return p;
}

// A profile's dips held to the depth of a printed line, and the lag they repeat at most.
struct Repeat {
    std::vector<double> dips;  // held
    double standing = 0.0;     // the least dip a line holds
    int lag = 0;               // 0 when they repeat at no lag more than by chance
    double value = 0.0;        // their correlation at that lag
    double cap = 0.0;          // the depth they are held to
    double depth = 0.0;        // their mean product with themselves at that lag: the repeat in grey levels squared
};

// `d` held to `cap` in place, less its mean: its sums of products with itself at each lag to `last`.
std::vector<double> lag_sums(std::vector<double>& d, double cap, int last)
{
    for (double& v : d)
        v = std::min(v, cap);
    const double mean = std::accumulate(d.begin(), d.end(), 0.0) / double(std::max<std::size_t>(1, d.size()));
    std::vector<double> c(d.size()), sums(std::size_t(std::max(0, last + 1)), 0.0);
    for (std::size_t i = 0; i < d.size(); ++i)
        c[i] = d[i] - mean;
    for (int u = 0; u <= last && u < int(c.size()); ++u)
        sums[std::size_t(u)] = std::inner_product(c.begin(), c.end() - u, c.begin() + u, 0.0);
    return sums;
}

// `d`, the dips along lines `length` pixels long across a copy `span` pixels wide, of grain `noise`, held and
// correlated with themselves.
Repeat repeat_of(std::vector<double> d, int length, int span, double noise)
{
    Repeat out;
    const int n = int(d.size());
    // A line's mean over the page's width is that much steadier than a pixel: a faint line in heavy grain is still
    // a line the ink would take in.
    const double steady = LINE_NOISE * noise / std::sqrt(double(length));
    // A view's strokes and a frame's rules dip far deeper than a printed line: held to about the depth of the
    // faint side of the dips that stand out of the noise (a pattern's lines are many and the palest ink on the
    // page), they no longer drown the pattern's repeat, at its turn or at theirs. Out of the grain as the dips
    // show it too: a page's resampling or its compression's blocks make the grain repeat along the lines, and
    // most places, lying between a pattern's lines, hold only the grain's dips.
    out.standing = std::max(steady, LINE_NOISE * model::upper_median(d));
    std::vector<double> peaks;
    for (int t = 1; t + 1 < n; ++t)
        if (d[std::size_t(t)] >= out.standing && d[std::size_t(t)] >= d[std::size_t(t - 1)] &&
            d[std::size_t(t)] > d[std::size_t(t + 1)])
            peaks.push_back(d[std::size_t(t)]);
    out.dips = std::move(d);
    if (int(peaks.size()) < PATTERN_LINES)
        return out;
    std::nth_element(peaks.begin(), peaks.begin() + std::ptrdiff_t(peaks.size() * FAINT_SIDE), peaks.end());
    out.cap = 2.0 * peaks[std::size_t(double(peaks.size()) * FAINT_SIDE)];
    // How much the dips repeat at a lag, as a correlation: dips held at the cap all over a busy page repeat at
    // every lag, a pattern's only at its pitch.
    // The lag past a dip's own width at which the dips repeat the most (a lag of two or three pitches repeats as
    // well as one: the comb at a whole part of it is tried on its lines).
    const int shortest = 2 * DIP_REACH + 1, longest = n / PATTERN_LINES;
    std::vector<double> repeats = lag_sums(out.dips, out.cap, std::min(n - 1, longest + 1));
    const double energy = repeats[0];
    if (energy <= 0)
        return out;
    for (double& v : repeats)
        v /= energy;
    const double chance = REPEAT / std::sqrt(double(n));
    for (int t = shortest; t <= longest; ++t)
        if (repeats[std::size_t(t)] >= repeats[std::size_t(t - 1)] &&
            repeats[std::size_t(t)] >= repeats[std::size_t(t + 1)] && repeats[std::size_t(t)] >= chance &&
            repeats[std::size_t(t)] > out.value)
            out.lag = t, out.value = repeats[std::size_t(t)];
    // A pattern's lines stand out of the noise at most of its places: a few deep dips repeating at a lag (a
    // frame's rules, a compression's blocks across them) are no pattern.
    if (out.lag > 0 && double(peaks.size()) < PATTERN_HELD * span / out.lag)
        out.lag = 0, out.value = 0.0;
    out.depth = out.value * energy / std::max(1, n);
    return out;
}

// The family of lines across `page` (CV_8UC1, the searched copy), from the turn at which their dips repeat the
// most; none without one. `noise` is the copy's.
std::optional<Comb> comb_of(const cv::Mat& page, double noise)
{
    // Lines converging on a photographed page lie at one turn along the middle of their length, not along all of
    // it: the comb is read there, and each line's own turn along its whole length when placed.
    const int from = page.cols / 4;
    const cv::Mat laid = page.colRange(from, page.cols - from);
    const cv::Mat half =
        model::resample(laid, cv::Size(std::max(1, laid.cols / 2), std::max(1, laid.rows / 2)), model::Filter::box);
    const cv::Mat half_sums = row_sums(half);
    // By their repeat, not their depth: a pattern's many faint lines are found at their own turn beside a frame's
    // few deep rules at another (a sheet printed turned on ruled paper). The half copy's grain is half the copy's.
    const auto dips_at = [&](double a) { return dips(profile(half, half_sums, std::tan(a * CV_PI / 180.0))); };
    double turn = 0.0;
    Repeat coarse;
    for (double a = -PATTERN_TURN; a <= PATTERN_TURN + 1e-9; a += PATTERN_COARSE)
        if (Repeat r = repeat_of(dips_at(a), half.cols, half.rows, noise / 2); r.depth > coarse.depth)
            coarse = std::move(r), turn = a;
    if (coarse.lag == 0)
        return std::nullopt;
    // About it, where the lines' dips held at that depth repeat deepest at that pitch: the sharper they lie, the
    // deeper; a view's lines at a turn close by stand at another pitch, or at none. Their repeat there: their mean
    // product with themselves a pitch on, or a place either side.
    double most = -1.0;
    const double about = turn;
    for (double a = about - PATTERN_COARSE; a <= about + PATTERN_COARSE + 1e-9; a += PATTERN_FINE) {
        std::vector<double> d = dips_at(a);
        const std::vector<double> sums = lag_sums(d, coarse.cap, coarse.lag + 1);
        double r = 0.0;
        for (int u = coarse.lag - 1; u <= coarse.lag + 1 && u < int(d.size()); ++u)
            r = std::max(r, sums[std::size_t(u)] / double(d.size() - u));
        if (r > most)
            most = r, turn = a;
    }
    Comb comb;
    comb.slope = std::tan(turn * CV_PI / 180.0);
    const int shift = shift_of(laid, comb.slope);
    const Repeat r = repeat_of(dips(profile(laid, row_sums(laid), comb.slope)), laid.cols, laid.rows, noise);
    if (r.lag == 0)
        return std::nullopt;
    const std::vector<double>& d = r.dips;
    const double standing = r.standing;
    const int n = int(d.size()), shortest = 2 * DIP_REACH + 1, lag = r.lag;
    const auto deepest = [&](double t) {  // the place of the deepest dip within a pixel or two of t, or -1
        int top = -1;
        for (int u = int(std::floor(t)) - 1; u <= int(std::ceil(t)) + 1; ++u)
            if (u >= 0 && u < n && (top < 0 || d[std::size_t(u)] > d[std::size_t(top)]))
                top = u;
        return top;
    };
    const auto dip = [&](double t) {
        const int top = deepest(t);
        return top < 0 ? 0.0 : d[std::size_t(top)];
    };
    // The comb at a lag: the pitch and phase whose places gather the most dip; none unless it holds a family of
    // lines, each at least `least` deep.
    const auto combed = [&](int at, double least) -> std::optional<Comb> {
        double best = -1, pitch = at, phase = 0;
        for (double p = at - 1.0; p <= at + 1.0 + 1e-9; p += 0.02)
            for (double o = 0; o < p; o += 0.5) {
                double gathered = 0;
                for (double t = o; t < n; t += p)
                    gathered += dip(t);
                if (gathered > best)
                    best = gathered, pitch = p, phase = o;
            }
        std::vector<double> on;
        for (double t = phase; t < n; t += pitch)
            on.push_back(dip(t));
        const double depth = model::upper_median(on);
        const double level = std::max({depth / 2, standing, least});
        // The deepest dip near `t`, if it holds a line.
        const auto line_at = [&](double t) -> std::optional<double> {
            const int top = deepest(t);
            if (top < 0 || d[std::size_t(top)] < level)
                return std::nullopt;
            return double(top);
        };
        // The comb's longest run of lines, followed outward line by line, each where the spacing of the last
        // PATTERN_LINES found puts it: a page photographed at a slant, or set upright from corners a little off,
        // spaces its lines evenly in its middle only.
        int first = 0, run = 0;
        for (int k = 0, length = 0; k < int(on.size()); ++k)
            if (length = on[std::size_t(k)] >= level ? length + 1 : 0; length > run)
                run = length, first = k - length + 1;
        if (run < 2)
            return std::nullopt;
        std::vector<std::array<double, 3>> held;
        for (int k = first; k < first + run; ++k)
            if (const std::optional<double> t = line_at(phase + k * pitch))
                held.push_back({double(k), *t, 1.0});
        const auto follow = [&](int step) {
            std::vector<std::array<double, 3>> trail = held;
            if (step < 0)
                std::reverse(trail.begin(), trail.end());
            for (int k = step > 0 ? first + run : first - 1;; k += step) {
                const std::optional<Straight> spacing = line_fit(std::vector<std::array<double, 3>>(
                    trail.end() - std::min<std::ptrdiff_t>(PATTERN_LINES, std::ssize(trail)), trail.end()));
                if (!spacing || spacing->b < pitch / 2 || spacing->b > 2 * pitch)
                    return;
                const double t = spacing->a + spacing->b * k;
                if (t < 0 || t >= n)
                    return;
                if (const std::optional<double> found = line_at(t)) {
                    trail.push_back({double(k), *found, 1.0});
                    held.push_back(trail.back());
                }
            }
        };
        follow(1);
        follow(-1);
        std::sort(held.begin(), held.end());
        const int low = int(held.front()[0]), high = int(held.back()[0]);
        if (int(held.size()) < PATTERN_LINES || int(held.size()) < PATTERN_HELD * (high - low + 1))
            return std::nullopt;
        const std::optional<Projective> spaced = trimmed(held, 1.0, projective_fit);
        if (!spaced)
            return std::nullopt;
        Comb out = comb;
        for (int k = low; k <= high; ++k)
            out.places.push_back(spaced->at(k) - shift - comb.slope * from);
        out.pitch = (out.places.back() - out.places.front()) / std::max(1, high - low);
        out.depth = depth;
        return out;
    };
    // Lines alternating in their fraction of a pixel repeat more at two or three pitches than at one: a comb at a
    // whole part of the pitch found, each of whose places holds a line half as deep as the comb's, is the pattern.
    const auto finest = [&](std::optional<Comb> found) {
        for (int part = 6; found && part >= 2; --part)
            if (const int at = int(nearest(found->pitch / part)); at >= shortest)
                if (std::optional<Comb> finer = combed(at, found->depth / 2))
                    return finer;
        return found;
    };
    return finest(combed(lag, 0.0));
}

// A page's pixels seen along a family's lines: `along` runs with them, `across` over them, without copying.
struct Laid {
    const cv::Mat* image;
    bool rows;
    int length() const { return rows ? image->cols : image->rows; }
    int width() const { return rows ? image->rows : image->cols; }
    const cv::Vec3b& at(int along, int across) const
    {
        return rows ? image->at<cv::Vec3b>(across, along) : image->at<cv::Vec3b>(along, across);
    }
};

int grey_of(const cv::Vec3b& px)
{
    return (px[0] + px[1] + px[2]) / 3;
}

// Whether `lines` are drawn closer at one end of the family than at the other by more than a page set upright
// leaves: seen at a slant, the lines across a page draw closer by the square of its narrowing along them. Their
// spacing over the first quarter of them against the last's.
bool foreshortened(const std::vector<PatternLine>& lines)
{
    const std::size_t n = lines.size(), q = n / 4;
    const double near = lines[q].at - lines[0].at, far = lines[n - 1].at - lines[n - 1 - q].at;
    return std::max(near, far) > (1 + NARROWING) * (1 + NARROWING) * std::min(near, far);
}

// Each line of the comb read on the page itself (`laid` at full size, `paper` its light between the lines): its
// middle stretch by stretch, as the darkness' centre within `window` of where it was thought to be, fitted by a
// straight line whose turn follows the family's over all lines (a photographed page's converge a little).
std::vector<PatternLine> placed_lines(const Laid& laid, double paper, const std::vector<double>& slopes,
                                      const std::vector<double>& guessed, int window, bool follow,
                                      std::vector<bool>& seen)
{
    const int length = laid.length(), width = laid.width();
    const int stretches = std::max(1, length / STRETCH);
    struct Stretch {
        double along, across, darkness;
    };
    // Line k's darkness over the pixels `from` to `to` along, `shift` off its guessed middle: the shift re-centred
    // until the window lies even about the darkness, each pixel weighed by the share of it inside (a window cut at
    // whole pixels would lean the centre to its longer side), and the darkness a pixel along holds there. None where
    // the window leaves the page over half the stretch.
    const auto centred = [&](std::size_t k, int from, int to, double shift) -> std::optional<std::array<double, 2>> {
        double darkness = 0.0;
        int n = 0;
        for (int pass = 0; pass < 3; ++pass) {
            double sum = 0, moment = 0;
            n = 0;
            for (int a = from; a < to; ++a) {
                const double middle = guessed[k] + slopes[k] * a + shift;
                const int c0 = int(std::floor(middle - window)), c1 = int(std::ceil(middle + window));
                if (c0 < 0 || c1 >= width)
                    continue;
                ++n;
                for (int c = c0; c <= c1; ++c) {
                    // Paper as light as the paper's weighs nothing: adding its zero leaves both sums as they are.
                    const double dark = paper - grey_of(laid.at(a, c));
                    if (!(dark > 0.0))
                        continue;
                    const double inside = std::clamp(std::min(c + 0.5, middle + window + 0.5) -
                                                         std::max(c - 0.5, middle - window - 0.5),
                                                     0.0, 1.0);
                    const double w = inside * dark;
                    sum += w;
                    moment += w * (c - middle);
                }
            }
            if (n == 0 || sum <= 0)
                break;
            shift += std::clamp(moment / sum, -0.5 * window, 0.5 * window);
            darkness = sum / n;
        }
        if (2 * n < to - from || darkness <= 0)
            return std::nullopt;
        return std::array<double, 2>{shift, darkness};
    };
    std::vector<std::vector<Stretch>> read(guessed.size());
    std::vector<double> all;
    for (std::size_t k = 0; k < guessed.size(); ++k) {
        // When following, each stretch is looked for where those read before it, from the middle outward, lead: a
        // line turned off its guess (a photographed page's converging lines, read at the comb's one turn) drifts
        // from it steadily, by more than a window at the page's ends, and a window laid far off leans to where it
        // was laid. A stretch pulled far off where the line leads lies on another mark and leads nothing on.
        std::vector<std::array<double, 3>> first, led;
        for (const int step : {1, -1}) {
            led.assign(first.rend() - std::min<std::ptrdiff_t>(PATTERN_LINES, std::ssize(first)), first.rend());
            for (int s = step > 0 ? stretches / 2 : stretches / 2 - 1; s >= 0 && s < stretches; s += step) {
                const int from = s * length / stretches, to = (s + 1) * length / stretches;
                const double along = 0.5 * (from + to - 1);
                const std::optional<Straight> drift = line_fit(std::vector<std::array<double, 3>>(
                    led.end() - std::min<std::ptrdiff_t>(PATTERN_LINES, std::ssize(led)), led.end()));
                const double expected = !follow || led.empty() ? 0.0 : drift ? drift->a + drift->b * along
                                                                              : led.back()[1];
                const std::optional<std::array<double, 2>> found = centred(k, from, to, expected);
                if (!found || (follow && std::abs((*found)[0] - expected) > 0.5 * window))
                    continue;
                led.push_back({along, (*found)[0], 1.0});
                if (step > 0)
                    first.push_back(led.back());
                read[k].push_back({along, guessed[k] + slopes[k] * along + (*found)[0], (*found)[1]});
                all.push_back((*found)[1]);
            }
        }
    }
    const double typical = model::upper_median(all);
    const auto clean = [&](const Stretch& s) {
        return s.darkness <= DEPTH_SPREAD * typical && s.darkness * DEPTH_SPREAD >= typical;
    };
    // Each line's own turn, where it was read over enough of the page; the family's follows them smoothly.
    std::vector<std::array<double, 3>> turns;
    for (std::size_t k = 0; k < read.size(); ++k) {
        std::vector<std::array<double, 3>> points;
        for (const Stretch& s : read[k])
            if (clean(s))
                points.push_back({s.along, s.across, 1.0});
        if (int(points.size()) * 3 >= stretches && points.size() >= 3)
            if (const std::optional<Straight> fit = trimmed(points, 1.0, line_fit))
                turns.push_back({double(k), fit->b, double(points.size())});
    }
    const double slope = slopes[slopes.size() / 2];
    // Trimmed until it holds: lines a view or a seal hides read turns at random, and a fit pulled by many of them
    // leaves some in and puts the true turns at the family's ends, the steepest, beyond it.
    const std::optional<Straight> turning = turns.size() < 3 ? std::nullopt : trimmed(turns, 1e-3, line_fit, 4);
    const double turn0 = turning ? turning->a : slope, turn1 = turning ? turning->b : 0.0;
    std::vector<PatternLine> lines(guessed.size());
    std::vector<std::array<double, 3>> places;
    for (std::size_t k = 0; k < read.size(); ++k) {
        lines[k].slope = turn0 + turn1 * double(k);
        std::vector<double> at;
        for (const Stretch& s : read[k])
            if (clean(s))
                at.push_back(s.across - lines[k].slope * s.along);
        if (at.empty()) {
            lines[k].at = std::nan("");
            continue;
        }
        // The stretches a view's side or a note shifts off the line's own place are left out.
        const double middle = model::upper_median(at);
        double sum = 0;
        int n = 0;
        for (const double v : at)
            if (std::abs(v - middle) <= 1.0)
                sum += v, ++n;
        lines[k].at = sum / n;
        places.push_back({double(k), lines[k].at, double(n)});
    }
    // A line read nowhere clear of ink keeps the place the others' spacing gives it, or its guessed one.
    const std::optional<Projective> spaced = trimmed(places, 1.0, projective_fit);
    seen.resize(lines.size());
    for (std::size_t k = 0; k < lines.size(); ++k)
        if (seen[k] = !std::isnan(lines[k].at); !seen[k])
            lines[k].at = spaced ? spaced->at(double(k)) : guessed[k];
    return lines;
}

// Calls `visit(along, across, step)` for each pixel of `laid` within `reach` of `line`, `step` its offset from the
// line's middle in sub-pixel steps from -reach (0 to 2 reach STEPS, fractional).
template <typename Visit>
void near_line(const Laid& laid, const PatternLine& line, int reach, Visit visit)
{
    const int length = laid.length(), width = laid.width();
    for (int a = 0; a < length; ++a) {
        const double middle = line.at + line.slope * a;
        const int c0 = std::max(0, int(std::ceil(middle - reach)));
        const int c1 = std::min(width - 1, int(std::floor(middle + reach)));
        for (int c = c0; c <= c1; ++c)
            visit(a, c, (c - middle + reach) * STEPS);
    }
}

// The same for each of the family's lines, `line` its number among them.
template <typename Visit>
void near_lines(const Laid& laid, const LineFamily& f, int reach, Visit visit)
{
    for (std::size_t k = 0; k < f.lines.size(); ++k)
        near_line(laid, f.lines[k], reach, [&](int a, int c, double at) { visit(a, c, k, at); });
}

// A grid's bolder lines recur, every few lines all over the family (every fifth or tenth); a line read bolder alone
// is a drawing's line running along it all its length (a frame's rule, a sheet's trim), and the paper there is as
// deep as the family's. Recurring: at least BOLD_LINES of them, on PATTERN_HELD of the places one period apart.
void lone_bold_lines_of_the_family(LineFamily& f)
{
    const std::size_t n = f.lines.size();
    std::vector<bool> bold(n), recurs(n, false);
    for (std::size_t k = 0; k < n; ++k)
        bold[k] = f.lines[k].depth >= BOLD;
    for (std::size_t period = 2; period * (BOLD_LINES - 1) < n; ++period)
        for (std::size_t first = 0; first < period; ++first) {
            int places = 0, held = 0;
            for (std::size_t k = first; k < n; k += period)
                ++places, held += bold[k] ? 1 : 0;
            if (held >= BOLD_LINES && held >= PATTERN_HELD * places)
                for (std::size_t k = first; k < n; k += period)
                    recurs[k] = recurs[k] || bold[k];
        }
    for (std::size_t k = 0; k < n; ++k)
        if (bold[k] && !recurs[k])
            f.lines[k].depth = 1.0f;
}

// A printed line is thin against its pitch: at the end of its reach the paper is back, within the two grey levels
// its median and the paper's may each be rounded by, or within THIN_EDGE of the line's own depth where blur spreads
// it. Broad dark bands with light only midway between them (a table's planks, a fabric's weave) are a picture's.
bool thin_lines(const LineFamily& f)
{
    for (std::size_t ch = 0; ch < 3; ++ch) {
        float lightest = 1.0f;
        for (const std::array<float, 3>& s : f.shade)
            lightest = std::min(lightest, s[ch]);
        const double depth = 1.0 - lightest;
        const double edge = 1.0 - std::min(f.shade.front()[ch], f.shade.back()[ch]);
        const double level = 2.0 / std::max(1.0f, f.paper[ch]);
        if (edge > std::max(THIN_EDGE * depth, level))
            return false;
    }
    return true;
}

// Printed on the paper: every channel keeps at least PATTERN_FLOOR of the light across the lines, the lines are
// thin, and they darken some channel by more than the one grey level a line's median and the paper's span by their
// rounding together. A family no darker than that is the grain's or a compression's blocks repeating: no ink there.
bool printed(const LineFamily& f)
{
    bool dark = false;
    for (const std::array<float, 3>& s : f.shade)
        for (std::size_t ch = 0; ch < 3; ++ch)
            dark = dark || (1.0f - s[ch]) * f.paper[ch] > 1.0f + 1e-3f;
    return dark && std::all_of(f.shade.begin(), f.shade.end(), [](const std::array<float, 3>& s) {
               return *std::min_element(s.begin(), s.end()) >= PATTERN_FLOOR;
           }) && thin_lines(f);
}

// The light the family leaves across its lines, per channel and sub-pixel step: the median over all its lines at
// that step, over the median between the lines; and each line's depth against the family's. False, the lines' own
// depths and light left unread, when that light is no printed pattern's: the family is dropped.
bool read_shade(const Laid& laid, LineFamily& f)
{
    const int steps = 2 * f.reach * STEPS + 1;
    std::vector<std::array<std::array<int, 256>, 3>> near(static_cast<std::size_t>(steps));
    std::array<std::array<int, 256>, 3> between{};
    // How many pixels each line puts on each step.
    std::vector<std::vector<int>> by_line(std::size_t(steps), std::vector<int>(f.lines.size(), 0));
    near_lines(laid, f, f.reach, [&](int a, int c, std::size_t k, double at) {
        const cv::Vec3b& px = laid.at(a, c);
        const std::size_t step = std::size_t(nearest(at));
        ++by_line[step][k];
        for (int ch = 0; ch < 3; ++ch)
            ++near[step][std::size_t(ch)][px[ch]];
    });
    const int length = laid.length(), width = laid.width();
    // Between two lines, half a pitch from each.
    for (const PatternLine& line : f.lines)
        for (int a = 0; a < length; ++a)
            if (const int c = int(nearest(line.at + line.slope * a + f.pitch / 2)); c >= 0 && c < width) {
                const cv::Vec3b& px = laid.at(a, c);
                for (int ch = 0; ch < 3; ++ch)
                    ++between[std::size_t(ch)][px[ch]];
            }
    std::array<double, 3> paper{};
    for (int ch = 0; ch < 3; ++ch) {
        paper[std::size_t(ch)] = std::max(1.0, double(model::histogram_median<int>(between[std::size_t(ch)])));
        f.paper[std::size_t(ch)] = float(paper[std::size_t(ch)]);
    }
    // A step that few of the lines fall on (lines lying along the pixels fall on a few steps only) takes its
    // nearest well-read neighbour's light: the few there may be a frame's rules along the lines. Few by pixels,
    // or by lines: a rule lying along one line the whole page's length fills a step alone.
    const double even = double(f.lines.size()) * length / STEPS;
    std::vector<int> held;
    for (int s = 0; s < steps; ++s) {
        const auto& counts = by_line[std::size_t(s)];
        const auto lines = std::count_if(counts.begin(), counts.end(), [&](int n) { return 4 * n * STEPS >= length; });
        if (4.0 * std::accumulate(near[std::size_t(s)][0].begin(), near[std::size_t(s)][0].end(), 0) >= even &&
            lines >= BOLD_LINES)
            held.push_back(s);
    }
    f.shade.assign(std::size_t(steps), {1.0f, 1.0f, 1.0f});
    for (int s = 0; s < steps && !held.empty(); ++s) {
        const int from = *std::min_element(held.begin(), held.end(), [&](int p, int q) {
            return std::abs(p - s) < std::abs(q - s);
        });
        for (int ch = 0; ch < 3; ++ch)
            f.shade[std::size_t(s)][std::size_t(ch)] = float(
                std::min(PATTERN_CEILING, double(model::histogram_median<int>(near[std::size_t(from)][std::size_t(ch)])) /
                                  paper[std::size_t(ch)]));
    }
    // The lines' light read, only the pixels it changes by a grey level or more are read and changed again. That
    // light spreads from the lines' middle: it ends at the first whole pixel left as the paper is, and a darker step
    // past it is another mark beside a few of the lines (a frame's rule), not theirs.
    int darkened = 0;
    for (const int side : {-1, 1})
        for (int o = 0, quiet = 0; o <= f.reach * STEPS && quiet < STEPS; ++o) {
            const std::array<float, 3>& v = f.shade[std::size_t(f.reach * STEPS + side * o)];
            if (std::any_of(v.begin(), v.end(), [](float c) { return std::abs(c - 1.0f) > 1.0f / 255.0f; }))
                darkened = std::max(darkened, o), quiet = 0;
            else
                ++quiet;
        }
    if (const int reach = std::min(f.reach, darkened / STEPS + 1); reach < f.reach) {
        const int cut = (f.reach - reach) * STEPS;
        f.shade = std::vector<std::array<float, 3>>(f.shade.begin() + cut, f.shade.end() - cut);
        f.reach = reach;
    }
    if (!printed(f))
        return false;
    const int kept = int(f.shade.size());
    // Each line's depth: the median of its darkness over the family's, where the family's is at least half its
    // deepest.
    std::vector<double> expected(std::size_t(kept), 0.0);
    for (int s = 0; s < kept; ++s)
        for (int ch = 0; ch < 3; ++ch)
            expected[std::size_t(s)] += paper[std::size_t(ch)] * (1.0 - f.shade[std::size_t(s)][std::size_t(ch)]);
    const double deepest = *std::max_element(expected.begin(), expected.end());
    if (deepest <= 0)
        return true;
    constexpr int RATIO_BINS = 64;
    const double most = 2 * DEPTH_SPREAD;
    std::vector<int> ratios(f.lines.size() * RATIO_BINS, 0);
    const double total_paper = paper[0] + paper[1] + paper[2];
    near_lines(laid, f, f.reach, [&](int a, int c, std::size_t k, double at) {
        const double e = expected[std::size_t(nearest(at))];
        if (2 * e < deepest)
            return;
        const cv::Vec3b& px = laid.at(a, c);
        const double r = (total_paper - px[0] - px[1] - px[2]) / e;
        ++ratios[k * RATIO_BINS + std::size_t(std::clamp(int(r / most * RATIO_BINS), 0, RATIO_BINS - 1))];
    });
    for (std::size_t k = 0; k < f.lines.size(); ++k) {
        const double m = double(model::histogram_median<int>({ratios.data() + k * RATIO_BINS, std::size_t(RATIO_BINS)}));
        if (m >= 0)
            f.lines[k].depth =
                float(std::clamp((m + 0.5) * most / RATIO_BINS, 1.0 / DEPTH_SPREAD, DEPTH_SPREAD));
    }
    lone_bold_lines_of_the_family(f);
    // Each line's own light at the steps its pixels fall on often: the median of its pixels there.
    // The family's darkest within half a pixel of each step: a line's own light may lie sharper than the family's,
    // never darker where the family leaves the paper as it is (a rule running beside the line).
    std::vector<std::array<float, 3>> near_darkest(std::size_t(kept), {1.0f, 1.0f, 1.0f});
    for (int s = 0; s < kept; ++s)
        for (int d = std::max(0, s - STEPS / 2); d <= std::min(kept - 1, s + STEPS / 2); ++d)
            for (int ch = 0; ch < 3; ++ch)
                near_darkest[std::size_t(s)][std::size_t(ch)] =
                    std::min(near_darkest[std::size_t(s)][std::size_t(ch)], f.shade[std::size_t(d)][std::size_t(ch)]);
    const std::size_t enough = std::size_t(std::max(16, length / 32));
    std::vector<std::array<std::vector<unsigned char>, 3>> own(static_cast<std::size_t>(kept));
    for (PatternLine& line : f.lines) {
        for (auto& s : own)
            for (auto& v : s)
                v.clear();
        near_line(laid, line, f.reach, [&](int a, int c, double at) {
            const cv::Vec3b& px = laid.at(a, c);
            for (int ch = 0; ch < 3; ++ch)
                own[std::size_t(nearest(at))][std::size_t(ch)].push_back(px[ch]);
        });
        line.shade.assign(std::size_t(kept), {-1.0f, -1.0f, -1.0f});
        for (int s = 0; s < kept; ++s)
            for (int ch = 0; ch < 3; ++ch)
                if (std::vector<unsigned char>& v = own[std::size_t(s)][std::size_t(ch)]; v.size() >= enough) {
                    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
                    const float own =
                        std::min(float(PATTERN_CEILING), float(v[v.size() / 2] / paper[std::size_t(ch)]));
                    const float least = 1.0f - float(OWN_SPREAD) * std::max(1.0f, line.depth) *
                                                   (1.0f - near_darkest[std::size_t(s)][std::size_t(ch)]);
                    if (own >= std::max(least, float(PATTERN_FLOOR)))
                        line.shade[std::size_t(s)][std::size_t(ch)] = own;
                }
        // A line lying along the pixels is read at a few steps only; a step it was not read at takes its own
        // nearest within half a pixel. Its place was read with the same bias it is darkened with, so its own light
        // fits it better than the family's, whose lines each lie a little off their read places.
        const std::vector<std::array<float, 3>> read = line.shade;
        for (int s = 0; s < kept; ++s)
            for (int ch = 0; ch < 3; ++ch)
                for (int d = 1; d <= STEPS / 2 && read[std::size_t(s)][std::size_t(ch)] < 0; ++d)
                    if (const int n = s - d >= 0 && read[std::size_t(s - d)][std::size_t(ch)] >= 0 ? s - d
                                      : s + d < kept && read[std::size_t(s + d)][std::size_t(ch)] >= 0 ? s + d
                                                                                                        : -1;
                        n >= 0) {
                        line.shade[std::size_t(s)][std::size_t(ch)] = read[std::size_t(n)][std::size_t(ch)];
                        break;
                    }
    }
    return true;
}

// The two steps about `at` and the weight of the upper: the same for every channel of a pixel.
struct Between {
    std::size_t low, high;
    float t;
};

Between steps_about(const LineFamily& f, double at)
{
    const std::size_t last = f.shade.size() - 1;
    const std::size_t low = std::min(last, std::size_t(std::max(0.0, at))), high = std::min(last, low + 1);
    return {low, high, float(std::clamp(at - double(low), 0.0, 1.0))};
}

// The share of the paper's light `line` of `f` leaves in channel `i` between the steps `b`: the line's own light
// where it was read at both, else the family's times its depth.
float share_between(const LineFamily& f, const PatternLine& line, const Between& b, std::size_t i)
{
    const auto [low, high, t] = b;
    if (!line.shade.empty() && line.shade[low][i] >= 0 && line.shade[high][i] >= 0)
        return (1 - t) * line.shade[low][i] + t * line.shade[high][i];
    const float shade = (1 - t) * f.shade[low][i] + t * f.shade[high][i];
    return 1.0f - line.depth * (1.0f - shade);
}

// The deepest any line of `families` leaves the paper, per channel.
std::array<float, 3> deepest_of(const std::vector<LineFamily>& families)
{
    std::array<float, 3> full{};
    for (const LineFamily& f : families)
        for (const auto& s : f.shade)
            for (int ch = 0; ch < 3; ++ch)
                full[std::size_t(ch)] = std::max(full[std::size_t(ch)], 1.0f - s[std::size_t(ch)]);
    return full;
}

// The union of two covers, `held` and `own` the shares of light each leaves and `ink` the share the whole ink
// takes: each cover is a share of the ink, and the pixel loses the share of it either covers.
float joined(float held, float own, float ink)
{
    ink = std::max({ink, 1.0f - held, 1.0f - own});
    return ink > 0 ? held + own - 1.0f + (1.0f - held) * (1.0f - own) / ink : own;
}

// The index of the line of `f` within its reach of `across` at `along`, or -1.
int line_near(const LineFamily& f, double along, double across, double& at)
{
    const int n = int(f.lines.size());
    if (n < 2)
        return -1;
    const auto off = [&](int k) { return across - f.lines[std::size_t(k)].at - f.lines[std::size_t(k)].slope * along; };
    // The lines lie in order across the page, their spacing changing a little along it: from the line the mean pitch
    // points at, on to the last whose middle lies before `across`.
    int k = std::clamp(int((across - f.lines.front().at - f.slope * along) / f.pitch), 0, n - 1);
    while (k > 0 && off(k) < 0)
        --k;
    while (k + 1 < n && off(k + 1) >= 0)
        ++k;
    for (const int j : {k, k + 1})
        if (j < n && std::abs(off(j)) <= f.reach) {
            at = (off(j) + f.reach) * STEPS;
            return j;
        }
    return -1;
}

// Where a grid's two families cross, how their covers join, as the crossings of `divided` show it: printed in one
// pass a crossing is as dark as either line, a cross of two inks (or a scan's blur over lines thinner than a pixel)
// darker. Read where both lines cover at least half of their deepest; the median over the crossings, so that the
// drawing's ink over a few of them does not count.
void read_crossings(const cv::Mat& divided, std::vector<LineFamily>& families)
{
    const std::array<float, 3> full = deepest_of(families);
    if (families.size() != 2 || families[0].rows == families[1].rows)
        return;
    const LineFamily& across = families[0].rows ? families[0] : families[1];
    const LineFamily& down = families[0].rows ? families[1] : families[0];
    std::array<std::vector<float>, 3> ratios;
    const Laid laid{&divided, true};
    near_lines(laid, across, across.reach, [&](int x, int y, std::size_t k, double at) {
        double at_down = 0;
        const int j = line_near(down, y, x, at_down);
        if (j < 0)
            return;
        const cv::Vec3b& px = divided.at<cv::Vec3b>(y, x);
        for (int ch = 0; ch < 3; ++ch) {
            const std::size_t i = std::size_t(ch);
            const float a = 1.0f - share_between(across, across.lines[k], steps_about(across, at), i);
            const float b = 1.0f - share_between(down, down.lines[std::size_t(j)], steps_about(down, at_down), i);
            if (2 * a < full[i] || 2 * b < full[i] || full[i] <= 0)
                continue;
            const float seen = 1.0f - float(px[ch]) / (0.5f * (across.paper[i] + down.paper[i]));
            // seen = a + b - a b / ink
            ratios[i].push_back((a + b - seen) / (a * b));
        }
    });
    std::array<float, 3> ink = full;
    for (int ch = 0; ch < 3; ++ch) {
        std::vector<double> r(ratios[std::size_t(ch)].begin(), ratios[std::size_t(ch)].end());
        if (r.size() >= std::size_t(PATTERN_LINES)) {
            const double k = model::upper_median(r);
            ink[std::size_t(ch)] = float(std::clamp(k > 0 ? 1.0 / k : 1.0, double(full[std::size_t(ch)]), 1.0));
        }
    }
    for (LineFamily& f : families)
        f.ink = ink;
}

}  // namespace

std::vector<LineFamily> paper_pattern(const cv::Mat& divided, double noise)
{
    if (divided.type() != CV_8UC3 || divided.empty())
        throw ProgrammingError("paper_pattern: type " + std::to_string(divided.type()));
    // The search needs a few pixels a pitch only: it runs on a copy reduced by a whole factor, the lines then placed
    // on the page itself.
    const int factor = std::max(1, std::min(divided.rows, divided.cols) / SEARCH_SIDE);
    cv::Mat grey;
    cv::cvtColor(divided, grey, cv::COLOR_RGB2GRAY);
    if (factor > 1) {
        const cv::Size reduced(divided.cols / factor, divided.rows / factor);
        grey = model::resample(grey(cv::Rect(0, 0, reduced.width * factor, reduced.height * factor)), reduced,
                               model::Filter::box);
    }
    std::vector<LineFamily> out;
    for (const bool rows : {true, false}) {
        const cv::Mat searched = rows ? grey : cv::Mat(grey.t());
        if (searched.rows < PATTERN_LINES * (2 * DIP_REACH + 1) || searched.cols < 4 * DIP_REACH)
            continue;
        const std::optional<Comb> comb = comb_of(searched, noise / factor);
        if (!comb)
            continue;
        LineFamily f;
        f.rows = rows;
        f.slope = comb->slope;
        f.pitch = comb->pitch * factor;
        // Line k's middle on the page: the copy's pixel i covers the page's factor i to factor (i + 1) - 1.
        std::vector<double> guessed;
        for (const double place : comb->places)
            guessed.push_back(factor * place + comb->slope * (0.5 - factor / 2.0) + (factor - 1) / 2.0);
        std::vector<double> slopes(guessed.size(), f.slope);
        const Laid laid{&divided, rows};
        // The paper's grey between the lines, as the copy shows it half a pitch from each.
        std::vector<double> paper;
        for (int x = 0; x < searched.cols; ++x)
            for (std::size_t k = 0; k + 1 < comb->places.size(); k += 2)
                if (const int y = int(nearest((comb->places[k] + comb->places[k + 1]) / 2 + comb->slope * x));
                    y >= 0 && y < searched.rows)
                    paper.push_back(searched.at<unsigned char>(y, x));
        const int window = std::clamp(int(f.pitch / 4), 2, 6);
        // Read twice, the second time from the evenly spaced places and the turns the first read gives: a window
        // laid at the comb's turn, a few hundredths of a degree off on lines lying along the pixels, leans each
        // stretch's centre to that turn, and a long line's far end then lies a pixel beside where it is lifted.
        // Lines converging evenly stay evenly spaced where they cross the page's first column or row.
        // The paper's lines run on to the page's edge: those the comb's profile left out, crossing the page in
        // part only, are looked for where the spacing and turns put them, and kept where they are read.
        const auto crosses = [&](double at, double slope) {
            const double end = at + slope * (laid.length() - 1);
            return std::max(at, end) >= window && std::min(at, end) <= laid.width() - 1 - window;
        };
        std::vector<bool> seen;
        std::size_t before = 0, after = 0;  // the lines added at each end
        for (int pass = 0; pass < 4; ++pass) {
            f.lines = placed_lines(laid, model::upper_median(paper), slopes, guessed, window, pass == 0, seen);
            f.slope = f.lines[f.lines.size() / 2].slope;
            for (std::size_t k = 0; k < f.lines.size(); ++k)
                slopes[k] = f.lines[k].slope;
            std::vector<std::array<double, 3>> places;
            for (std::size_t k = 0; k < f.lines.size(); ++k)
                places.push_back({double(k), f.lines[k].at, 1.0});
            const std::optional<Projective> spaced = trimmed(places, 1.0, projective_fit);
            if (!spaced)
                continue;
            for (std::size_t k = 0; k < guessed.size(); ++k)
                guessed[k] = spaced->at(double(k));
            const int n = int(guessed.size());
            for (int k = -1; pass == 0 && k >= -n; --k) {
                const double at = spaced->at(k), slope = 2 * slopes[0] - slopes[1];
                if (!(at < guessed.front() - f.pitch / 2) || !crosses(at, slope))
                    break;
                guessed.insert(guessed.begin(), at), slopes.insert(slopes.begin(), slope), ++before;
            }
            for (int k = n; pass == 0 && k < 2 * n; ++k) {
                const double at = spaced->at(k), slope = 2 * slopes.back() - slopes[slopes.size() - 2];
                if (!(at > guessed.back() + f.pitch / 2) || !crosses(at, slope))
                    break;
                guessed.push_back(at), slopes.push_back(slope), ++after;
            }
        }
        // The family is judged and its light read on the comb's lines; those added at its ends, where read, take
        // that light.
        std::vector<PatternLine> head, tail, comb_lines;
        for (std::size_t k = 0; k < f.lines.size(); ++k)
            if (k >= before && k + after < f.lines.size())
                comb_lines.push_back(f.lines[k]);
            else if (seen[k])
                (k < before ? head : tail).push_back(f.lines[k]);
        f.lines = std::move(comb_lines);
        if (foreshortened(f.lines))
            continue;
        f.pitch = (f.lines.back().at - f.lines.front().at) / double(f.lines.size() - 1);
        f.reach = std::clamp(int(nearest(f.pitch / 3)), 1, 2 * window);
        if (!read_shade(laid, f))
            continue;
        f.lines.insert(f.lines.begin(), head.begin(), head.end());
        f.lines.insert(f.lines.end(), tail.begin(), tail.end());
        out.push_back(std::move(f));
    }
    read_crossings(divided, out);
    return out;
}

namespace {

// `image` (CV_8UC3) multiplied by the share of light `families` leave at each pixel, or divided by it: only the
// pixels by the lines are read and changed, each family's share joined to those of the families before it, found by
// place.
void apply_pattern(cv::Mat& image, const std::vector<LineFamily>& families, bool divide, const char* caller)
{
    if (image.type() != CV_8UC3)
        throw ProgrammingError(std::string(caller) + ": type " + std::to_string(image.type()));
    std::array<float, 3> ink = deepest_of(families);
    for (const LineFamily& f : families)
        for (int ch = 0; ch < 3; ++ch)
            ink[std::size_t(ch)] = std::max(ink[std::size_t(ch)], f.ink[std::size_t(ch)]);
    // `held` joined with the cover of line `k` of `g` at `at`, per channel.
    const auto join = [&](const std::array<float, 3>& held, const LineFamily& g, std::size_t k, double at) {
        const Between b = steps_about(g, at);
        std::array<float, 3> out{};
        for (std::size_t i = 0; i < 3; ++i)
            out[i] = std::clamp(joined(held[i], share_between(g, g.lines[k], b, i), ink[i]), float(PATTERN_FLOOR),
                                float(PATTERN_CEILING));
        return out;
    };
    for (std::size_t n = 0; n < families.size(); ++n) {
        const LineFamily& f = families[n];
        const Laid laid{&image, f.rows};
        near_lines(laid, f, f.reach, [&](int a, int c, std::size_t k, double at) {
            cv::Vec3b& px = const_cast<cv::Vec3b&>(laid.at(a, c));
            const double x = f.rows ? a : c, y = f.rows ? c : a;
            // The share of light the families before leave the pixel: 1 until one covers it.
            std::array<float, 3> held{1.0f, 1.0f, 1.0f};
            for (std::size_t m = 0; m < n; ++m) {
                const LineFamily& before = families[m];
                double at_before = 0;
                if (const int j = before.rows ? line_near(before, x, y, at_before) : line_near(before, y, x, at_before);
                    j >= 0)
                    held = join(held, before, std::size_t(j), at_before);
            }
            const std::array<float, 3> both = join(held, f, k, at);
            // The families before left the pixel at `held` of its light (or lifted it by as much).
            for (int ch = 0; ch < 3; ++ch)
                px[ch] = cv::saturate_cast<unsigned char>(divide ? px[ch] * held[std::size_t(ch)] / both[std::size_t(ch)]
                                                                 : px[ch] * both[std::size_t(ch)] / held[std::size_t(ch)]);
        });
    }
}

}  // namespace

void darken_by_pattern(cv::Mat& light, const std::vector<LineFamily>& families)
{
    apply_pattern(light, families, false, "darken_by_pattern");
}

void lift_pattern(cv::Mat& rgb, const std::vector<LineFamily>& families)
{
    apply_pattern(rgb, families, true, "lift_pattern");
}

}  // namespace korvex::extraction
