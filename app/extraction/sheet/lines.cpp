// app/extraction/sheet/lines.cpp
#include "app/extraction/sheet/lines.h"

#include "app/extraction/deskew.h"
#include "app/extraction/sheet_marks.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

namespace korvex::extraction {
namespace {

// Stroke widths: a segment that gives the turn is at least this long (a letter, a tick or a short hatch is not),
// with gaps of at most TURN_GAP joined (a dashed line stays one).
constexpr double TURN_LENGTH = 40.0;
constexpr double TURN_GAP = 6.0;
constexpr double TURN_LIMIT = 7.0;  // degrees: a sheet's turn is less; lines turned further are drawn so

// Degrees: the turns a pattern's lines are tried at, in coarse steps first, then finely about the best.
constexpr double PATTERN_TURN = 7.0;
constexpr double PATTERN_COARSE = 0.5;
constexpr double PATTERN_FINE = 0.05;
// Pixels: the window a line's dip is measured in, either side (a printed hairline after the scan's blur is
// narrower; a line as wide as the window is drawn, not printed on the paper).
constexpr int DIP_REACH = 5;
// A family: at least PATTERN_LINES lines at one pitch, found on their places along PATTERN_HELD of the page they
// cross, their dips deeper than DIP_NOISE noise sigmas of the profile.
constexpr int PATTERN_LINES = 8;
constexpr double PATTERN_HELD = 0.8;
constexpr double DIP_NOISE = 4.0;
// Pixels: the closest pitch told apart from the picture's grain; of the dips' energy: how strongly they repeat at
// the pitch, at least.
constexpr int MIN_PITCH = 3;
constexpr double REPEAT = 0.4;
// Noise sigmas of a pixel, and grey levels where the noise is below one: a printed line darkens the paper along it
// by more than this (a faint regular texture the scan or its compression leaves does not).
constexpr double LINE_NOISE = 3.0;
// Noise sigmas: ink darker than the pattern's own lines by this much is drawn over them.
constexpr double INK_BELOW = 6.0;

double median_of(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The mean grey of `grey` along each line y = t + slope x (rows) or x = t + slope y (columns), t over the page.
std::vector<double> profile(const cv::Mat& grey, bool rows, double slope)
{
    const int along = rows ? grey.cols : grey.rows, across = rows ? grey.rows : grey.cols;
    std::vector<int> shift(static_cast<std::size_t>(along));
    for (int u = 0; u < along; ++u)
        shift[std::size_t(u)] = int(std::lround(slope * u));
    std::vector<double> sum(std::size_t(across), 0.0);
    std::vector<int> count(std::size_t(across), 0);
    for (int y = 0; y < grey.rows; ++y) {
        const unsigned char* row = grey.ptr<unsigned char>(y);
        for (int x = 0; x < grey.cols; ++x) {
            const int t = rows ? y - shift[std::size_t(x)] : x - shift[std::size_t(y)];
            if (unsigned(t) < unsigned(across)) {
                sum[std::size_t(t)] += row[x];
                ++count[std::size_t(t)];
            }
        }
    }
    std::vector<double> out(std::size_t(across), 0.0);
    for (std::size_t t = 0; t < out.size(); ++t)
        out[t] = count[t] ? sum[t] / count[t] : 0.0;
    return out;
}

// How far each place lies below the lightest within DIP_REACH of it: a line's dip.
std::vector<double> dips(const std::vector<double>& p)
{
    const int n = int(p.size());
    std::vector<double> out(p.size(), 0.0);
    for (int t = 0; t < n; ++t) {
        double light = p[std::size_t(t)];
        for (int d = -DIP_REACH; d <= DIP_REACH; ++d)
            if (t + d >= 0 && t + d < n)
                light = std::max(light, p[std::size_t(t + d)]);
        out[std::size_t(t)] = light - p[std::size_t(t)];
    }
    return out;
}

double sharpness(const std::vector<double>& d)
{
    return std::inner_product(d.begin(), d.end(), d.begin(), 0.0);
}

// The family of lines in one direction, from the turn at which their dips are sharpest; none without one.
std::optional<LineFamily> family(const cv::Mat& grey, bool rows, double noise)
{
    if ((rows ? grey.rows : grey.cols) < PATTERN_LINES * MIN_PITCH || std::min(grey.rows, grey.cols) < 2)
        return std::nullopt;
    // On a half-size copy, coarsely first: the sharpest coarse turn lies within a coarse step of the true one.
    cv::Mat half;
    cv::resize(grey, half, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
    double best = -1, turn = 0;
    for (double a = -PATTERN_TURN; a <= PATTERN_TURN + 1e-9; a += PATTERN_COARSE) {
        const double s = sharpness(dips(profile(half, rows, std::tan(a * CV_PI / 180))));
        if (s > best)
            best = s, turn = a;
    }
    const double coarse = turn;
    best = -1;
    for (double a = coarse - PATTERN_COARSE; a <= coarse + PATTERN_COARSE + 1e-9; a += PATTERN_FINE) {
        const double s = sharpness(dips(profile(half, rows, std::tan(a * CV_PI / 180))));
        if (s > best)
            best = s, turn = a;
    }
    LineFamily f;
    f.rows = rows;
    f.slope = std::tan(turn * CV_PI / 180);
    std::vector<double> d = dips(profile(grey, rows, f.slope));
    const int n = int(d.size());
    // A frame's rule or a row of notes dips far deeper than a printed line, and only here and there: held to the
    // depth the commonest dips reach, they no longer drown the pattern's repeat.
    std::vector<double> sorted = d;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() * 97 / 100), sorted.end());
    const double cap = sorted[sorted.size() * 97 / 100];
    for (double& v : d)
        v = std::min(v, cap);
    const auto dip = [&](double t) {  // the deepest dip within a pixel of t
        double most = 0;
        for (int u = int(std::floor(t)) - 1; u <= int(std::ceil(t)) + 1; ++u)
            if (u >= 0 && u < n)
                most = std::max(most, d[std::size_t(u)]);
        return most;
    };
    // The pitch: the first lag at which the dips repeat strongly, then the pitch and phase whose comb of places
    // gathers the most dip.
    const double energy = sharpness(d);
    if (energy <= 0)
        return std::nullopt;
    int lag = 0;
    for (int t = MIN_PITCH; t <= n / PATTERN_LINES && lag == 0; ++t) {
        const auto r = [&](int u) {
            double sum = 0;
            for (int i = 0; i + u < n; ++i)
                sum += d[std::size_t(i)] * d[std::size_t(i + u)];
            return sum / energy;
        };
        const double here = r(t);
        if (here >= REPEAT && here >= r(t - 1) && here >= r(t + 1))
            lag = t;
    }
    if (lag == 0)
        return std::nullopt;
    double best_comb = -1;
    for (double pitch = lag - 1.0; pitch <= lag + 1.0 + 1e-9; pitch += 0.02)
        for (double phase = 0; phase < pitch; phase += 0.5) {
            double comb = 0;
            for (double t = phase; t < n; t += pitch)
                comb += dip(t);
            if (comb > best_comb)
                best_comb = comb, f.pitch = pitch, f.phase = phase;
        }
    // The lines stand out of the profile's noise (a mean along a whole line of the page, far quieter than a
    // pixel), and stand on their places along most of the page they cross.
    std::vector<double> on;
    for (double t = f.phase; t < n; t += f.pitch)
        on.push_back(dip(t));
    const double depth = median_of(on);
    const double level = std::max(depth / 2, DIP_NOISE * noise / std::sqrt(double(rows ? grey.cols : grey.rows)));
    std::vector<std::size_t> found;
    for (std::size_t k = 0; k < on.size(); ++k)
        if (on[k] >= level)
            found.push_back(k);
    if (int(found.size()) < PATTERN_LINES)
        return std::nullopt;
    const double span = double(found.back() - found.front() + 1);
    f.count = int(found.size());
    if (f.count < PATTERN_HELD * span || depth < level || depth < LINE_NOISE * std::max(noise, 1.0))
        return std::nullopt;
    // Each found line's own middle (the deepest of its dip, to a fraction of a pixel), and the pitch and phase
    // fitted through them: a pitch off by a tenth of a pixel is lines off by pixels across the page.
    std::vector<double> ks, ts;
    for (const std::size_t k : found) {
        const double t = f.phase + double(k) * f.pitch;
        int deepest = -1;
        for (int u = int(std::floor(t)) - 1; u <= int(std::ceil(t)) + 1; ++u)
            if (u >= 1 && u + 1 < n && (deepest < 0 || d[std::size_t(u)] > d[std::size_t(deepest)]))
                deepest = u;
        if (deepest < 0)
            continue;
        const double l = d[std::size_t(deepest - 1)], m = d[std::size_t(deepest)], r = d[std::size_t(deepest + 1)];
        const double bend = l - 2 * m + r;
        ks.push_back(double(k));
        ts.push_back(deepest + (bend < 0 ? std::clamp(0.5 * (l - r) / bend, -0.5, 0.5) : 0.0));
    }
    if (ks.size() >= 2) {
        const double mk = std::accumulate(ks.begin(), ks.end(), 0.0) / double(ks.size());
        const double mt = std::accumulate(ts.begin(), ts.end(), 0.0) / double(ts.size());
        double skk = 0, skt = 0;
        for (std::size_t i = 0; i < ks.size(); ++i)
            skk += (ks[i] - mk) * (ks[i] - mk), skt += (ks[i] - mk) * (ts[i] - mt);
        if (skk > 0) {
            f.pitch = skt / skk;
            f.phase = mt - f.pitch * mk;
        }
    }
    // How wide a line darkens: the mean dip about the lines' places, where it stays above half its depth.
    std::vector<double> shape(std::size_t(2 * DIP_REACH + 1), 0.0);
    for (const double t : ts)
        for (int o = -DIP_REACH; o <= DIP_REACH; ++o)
            if (int(t) + o >= 0 && int(t) + o < n)
                shape[std::size_t(o + DIP_REACH)] += d[std::size_t(int(t) + o)];
    const double peak = shape[std::size_t(DIP_REACH)];
    int width = 0;
    for (const double v : shape)
        width += v >= peak / 2;
    f.half_width = std::max(1, (width + 1) / 2);
    return f;
}

}  // namespace

double page_turn(const cv::Mat& mask, const Cancel& check)
{
    if (mask.dims != 2 || mask.type() != CV_8UC1)
        throw ProgrammingError("page_turn: mask type " + std::to_string(mask.type()));
    const double stroke = stroke_width(mask);
    cv::Mat edges;
    cv::Canny(mask, edges, 70, 150);
    const int length = int(std::lround(TURN_LENGTH * stroke));
    // A stroke's two edges both vote: a segment's votes are about its length.
    const std::vector<cv::Vec4i> segments =
        hough_segments(edges, std::max(8, length / 2), length, int(std::lround(TURN_GAP * stroke)), check);
    std::vector<double> angles;
    for (const cv::Vec4i& l : segments) {
        double angle = std::fmod(std::atan2(double(l[3] - l[1]), double(l[2] - l[0])) * 180.0 / CV_PI + 45.0, 90.0);
        angle = (angle < 0 ? angle + 90.0 : angle) - 45.0;
        if (std::abs(angle) < TURN_LIMIT)
            angles.push_back(angle);
    }
    // Upright lines count too: a view's own slanted outline (a tapered shank) is outvoted by the page's others.
    return skew_from_angles(angles);
}

std::optional<PaperPattern> paper_pattern(const cv::Mat& rgb, double noise)
{
    if (rgb.type() != CV_8UC3)
        throw ProgrammingError("paper_pattern: rgb type " + std::to_string(rgb.type()));
    cv::Mat grey;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    PaperPattern pattern;
    for (const bool rows : {true, false})
        if (std::optional<LineFamily> f = family(grey, rows, noise))
            pattern.families.push_back(*f);
    if (pattern.families.empty())
        return std::nullopt;
    // The band each line darkens, and the lines' own darkness: the darkest across a line, all along it.
    cv::Mat on = cv::Mat::zeros(grey.size(), CV_8UC1);
    std::vector<double> cores;
    for (const LineFamily& f : pattern.families) {
        const int along = f.rows ? grey.cols : grey.rows, across = f.rows ? grey.rows : grey.cols;
        const int reach = f.half_width + 1;  // and the pixel the scan's blur spreads it to
        for (int u = 0; u < along; ++u) {
            const double shift = f.phase + f.slope * u;
            for (double t = shift - std::floor(shift / f.pitch) * f.pitch; t < across; t += f.pitch) {
                int core = 255;
                for (int o = -reach; o <= reach; ++o) {
                    const int v = int(std::lround(t)) + o;
                    if (v < 0 || v >= across)
                        continue;
                    const int y = f.rows ? v : u, x = f.rows ? u : v;
                    on.at<unsigned char>(y, x) = 255;
                    core = std::min<int>(core, grey.at<unsigned char>(y, x));
                }
                if (u % 4 == 0)
                    cores.push_back(core);
            }
        }
    }
    // A line falling between two rows of pixels is half as dark along it as one falling on a row: its level is
    // the darkest it comes, as a tenth of its places show it.
    double line_level = 0.0;
    if (!cores.empty()) {
        std::nth_element(cores.begin(), cores.begin() + std::ptrdiff_t(cores.size() / 10), cores.end());
        line_level = cores[cores.size() / 10];
    }
    pattern.mask = on & (grey >= line_level - INK_BELOW * noise);
    return pattern;
}

cv::Mat without_pattern(const cv::Mat& rgb, const PaperPattern& pattern)
{
    int reach = 1;
    for (const LineFamily& f : pattern.families)
        reach = std::max(reach, f.half_width);
    cv::Mat paper, out = rgb.clone();
    const int side = 2 * reach + 3;
    cv::morphologyEx(rgb, paper, cv::MORPH_CLOSE, cv::Mat::ones(side, side, CV_8U), {-1, -1}, 1, cv::BORDER_REPLICATE);
    paper.copyTo(out, pattern.mask);
    return out;
}

bool upside_down(const std::vector<Box>& titles, const Box& frame)
{
    const auto area = [](const Box& b) { return double(b[2] - b[0]) * double(b[3] - b[1]); };
    const auto largest = std::max_element(titles.begin(), titles.end(),
                                          [&](const Box& a, const Box& b) { return area(a) < area(b); });
    if (largest == titles.end())
        return false;
    const double cx = ((*largest)[0] + (*largest)[2]) / 2.0, cy = ((*largest)[1] + (*largest)[3]) / 2.0;
    return cx < (frame[0] + frame[2]) / 2.0 && cy < (frame[1] + frame[3]) / 2.0;
}

}  // namespace korvex::extraction
