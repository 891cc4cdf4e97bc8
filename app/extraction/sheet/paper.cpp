// app/extraction/sheet/paper.cpp
#include "app/extraction/sheet/paper.h"

#include "app/extraction/background_model.h"
#include "app/model/resample.h"
#include "app/model/statistics.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace korvex::extraction {
namespace {

// Stroke widths: the paper's light about a pixel is read this far round it, beyond the widest stroke (a frame's
// heavy border) and a letter's counter.
constexpr double LIGHT_REACH = 6.0;
// Reaches: how far the closed light is smoothed where it runs even; noise deviations: how near its smooth run it
// then stays.
constexpr int SMOOTH_REACHES = 4;
constexpr double SMOOTH_NOISE = 3.0;
// Pixels: the reach of the first look, before the strokes are measured; it closes over common strokes.
constexpr int FIRST_REACH = 3;
// Noise deviations: light this far under the light about it, in a patch apart from the picture's edge, is content.
constexpr double APART_DEPTH = 3.0;
// Of the paper's light: a shade leaves at least this much of it; what is darker is ink.
constexpr double SHADE_FLOOR = 0.5;
// Noise deviations: a crossing shade lies this far under the paper beside it, averaged over SHADE_ALONG pixels along
// the line (a compression's noise lies in blocks, which the average does not thin).
constexpr double SHADE_DIP = 4.0;
constexpr int SHADE_ALONG = 5;
// Degrees: a crossing shade runs this near the picture's axes, at most: a fold turns with the sheet on the
// scanner's glass, a streak runs along the scanner.
constexpr double SHADE_TURN = 8.0;
constexpr double SHADE_STEP = 0.2;
// Of its run: the share a crossing shade darkens, at least; the ink it crosses hides the rest.
constexpr double SHADE_COVER = 0.75;
// The most the paper's light is divided out by: a scanner's noise is added after the shade, and divided by a dark
// band's light it would stand out as ink; a darker shade is lifted by the rest of its depth instead.
constexpr double MOST_GAIN = 2.0;
// Stroke widths: a crossing shade's light is read over stretches of this length along it, as its depth and place
// drift along the run.
constexpr double SHADE_STRETCH = 32.0;
// Stroke widths: a crossing shade is looked for this far along at either end of the picture; one that stops short
// of an end runs on this far beyond the drawing's outermost ink (a fold ends where a turned sheet's corner begins),
// and is fainter than SHADE_FAINT of the drawing's ink, as no printed line is.
constexpr double SHADE_RUN_ON = 8.0;
constexpr double SHADE_FAINT = 0.2;

// The median of each channel of `image` (CV_8UC3), among the pixels `mask` (CV_8UC1 or empty) sets.
cv::Vec3d channel_medians(const cv::Mat& image, const cv::Mat& mask)
{
    int histogram[3][256] = {};
    for (int y = 0; y < image.rows; ++y) {
        const cv::Vec3b* row = image.ptr<cv::Vec3b>(y);
        const unsigned char* keep = mask.empty() ? nullptr : mask.ptr<unsigned char>(y);
        for (int x = 0; x < image.cols; ++x) {
            if (keep != nullptr && keep[x] == 0)
                continue;
            for (int c = 0; c < 3; ++c)
                ++histogram[c][row[x][c]];
        }
    }
    cv::Vec3d out(PAPER_WHITE, PAPER_WHITE, PAPER_WHITE);
    for (int c = 0; c < 3; ++c)
        if (const int v = model::histogram_median<int>(histogram[c]); v >= 0)
            out[c] = v;
    return out;
}

// The light closed over everything narrower than `reach` either side; the grain's and a compression's bright specks
// and rings beside strokes opened away first, as no light shows there. The closing follows the grain's bright end
// from place to place: where it stays within `noise` deviations of its smooth run over SMOOTH_REACHES reaches, the
// smooth run is the light; a shade's edge (a lid's band, a shadow) keeps the closing's.
cv::Mat closed_light(const cv::Mat& rgb, int reach, double noise)
{
    const cv::Size side(2 * reach + 1, 2 * reach + 1);
    cv::Mat light;
    cv::morphologyEx(rgb, light, cv::MORPH_OPEN, cv::Mat::ones(3, 3, CV_8U), {-1, -1}, 1, cv::BORDER_REPLICATE);
    cv::morphologyEx(light, light, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, side), {-1, -1}, 1,
                     cv::BORDER_REPLICATE);
    const int wide = SMOOTH_REACHES * reach;
    cv::Mat smooth;
    cv::blur(light, smooth, cv::Size(2 * wide + 1, 2 * wide + 1), {-1, -1}, cv::BORDER_REPLICATE);
    const double steep_at = std::max(1.0, SMOOTH_NOISE * noise);
    if (steep_at >= 255.0)
        return smooth;  // no level lies further off its smooth run
    cv::Mat off;
    cv::absdiff(light, smooth, off);
    std::vector<cv::Mat> planes;
    cv::split(off, planes);
    cv::Mat steep = cv::max(cv::max(planes[0], planes[1]), planes[2]) > steep_at;
    // The shade's own edge and a reach about it keep the closing, so the two meet on even light.
    cv::dilate(steep, steep, cv::getStructuringElement(cv::MORPH_RECT, side));
    light.copyTo(smooth, steep);
    return smooth;
}

// `filled` (CV_8UC3, its outer rows and columns those of `floor`) lowered to the fill of `floor` from its rim: the
// fixpoint of an erosion by a 3 x 3 square bounded below by `floor`, channel by channel. Raster and anti-raster
// sweeps, each pixel taking its neighbours' values as the sweep leaves them, reach the same fixpoint as whole-image
// erosions in a few sweeps instead of one erosion per pixel of the longest path.
void reconstruct_by_erosion(cv::Mat& filled, const cv::Mat& floor)
{
    const int rows = filled.rows, cols = filled.cols;
    const auto sweep = [&](int y, int x, int dy, int dx) {
        unsigned char* f = filled.ptr<unsigned char>(y) + 3 * x;
        const unsigned char* row = filled.ptr<unsigned char>(y - dy);
        const unsigned char* g = floor.ptr<unsigned char>(y) + 3 * x;
        bool changed = false;
        for (int c = 0; c < 3; ++c) {
            const unsigned char least = std::min({f[c], f[c - 3 * dx], row[3 * (x - 1) + c], row[3 * x + c],
                                                  row[3 * (x + 1) + c]});
            if (const unsigned char v = std::max(least, g[c]); v != f[c])
                f[c] = v, changed = true;
        }
        return changed;
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (int y = 1; y < rows - 1; ++y)
            for (int x = 1; x < cols - 1; ++x)
                changed |= sweep(y, x, 1, 1);
        for (int y = rows - 2; y >= 1; --y)
            for (int x = cols - 2; x >= 1; --x)
                changed |= sweep(y, x, -1, -1);
    }
}

// `light` raised over each dip that no path from the picture's edge reaches without climbing (a grey fill by
// reconstruction), where it lies `depth` or more under the fill: cells of `cell` pixels.
void raise_apart(cv::Mat& light, int cell, double depth)
{
    const cv::Size coarse_size(std::max(1, light.cols / cell), std::max(1, light.rows / cell));
    const cv::Mat coarse = model::resample(light, coarse_size, model::Filter::box);
    if (coarse.cols < 3 || coarse.rows < 3)
        return;
    cv::Mat filled(coarse.size(), coarse.type(), cv::Scalar::all(255));
    coarse.row(0).copyTo(filled.row(0));
    coarse.row(coarse.rows - 1).copyTo(filled.row(coarse.rows - 1));
    coarse.col(0).copyTo(filled.col(0));
    coarse.col(coarse.cols - 1).copyTo(filled.col(coarse.cols - 1));
    reconstruct_by_erosion(filled, coarse);
    cv::Mat rise;
    cv::subtract(filled, coarse, rise);
    std::vector<cv::Mat> planes;
    cv::split(rise, planes);
    cv::Mat apart = cv::max(cv::max(planes[0], planes[1]), planes[2]) >= depth;
    if (cv::countNonZero(apart) == 0)
        return;
    cv::dilate(apart, apart, cv::Mat::ones(3, 3, CV_8U));
    const cv::Mat filled_up = model::resample(filled, light.size(), model::Filter::bilinear);
    cv::Mat apart_up;
    cv::resize(apart, apart_up, light.size(), 0, 0, cv::INTER_NEAREST);
    cv::Mat raised = cv::max(light, filled_up);
    raised.copyTo(light, apart_up);
}

struct Shade {
    bool vertical = true;
    double slope = 0.0;  // across per pixel along
    int middle = 0;      // across, where it crosses the middle of its run
};

int across_at(const Shade& s, int along, int length)
{
    return s.middle + int(std::lround((along - length / 2.0) * s.slope));
}

// The straight shades of `grey` (the page over its closed light) that cross it edge to edge: darker than its
// paper by the grain's reach, lighter than ink, over most of their run and beyond the drawing's ink at both ends.
std::vector<Shade> crossing_shades(const cv::Mat& grey, const PageUnits& units, int reach)
{
    std::vector<Shade> found;
    const double dip = std::max(2.0, SHADE_DIP * units.noise);
    const double floor = SHADE_FLOOR * PAPER_WHITE;
    const int run_on = std::max(2, int(std::lround(SHADE_RUN_ON * units.stroke_width)));
    for (const bool vertical : {true, false}) {
        const cv::Mat laid = vertical ? grey : cv::Mat(grey.t());
        const int length = laid.rows, width = laid.cols;
        if (width <= 4 * reach || length < 4 * SHADE_ALONG)
            continue;
        cv::Mat along;
        cv::blur(laid, along, cv::Size(1, SHADE_ALONG), {-1, -1}, cv::BORDER_REPLICATE);
        const cv::Mat inked = laid < floor;
        // Darker than the paper on both sides of it, a reach away (the larger side: a line may run beside it).
        cv::Mat dips = cv::Mat::zeros(along.size(), CV_8UC1);
        for (int y = 0; y < length; ++y) {
            const unsigned char* a = along.ptr<unsigned char>(y);
            unsigned char* d = dips.ptr<unsigned char>(y);
            for (int x = reach; x < width - reach; ++x)
                d[x] = a[x] >= floor && std::max(a[x - reach], a[x + reach]) - a[x] >= dip ? 255 : 0;
        }
        // A shade a pixel or two wide wanders between columns along its run, and off a turn between the steps.
        cv::dilate(dips, dips, cv::Mat::ones(1, 3, CV_8U));
        // The drawing's ink ends here along the run; a shade still darkens the paper beyond.
        cv::Mat ink_rows;
        cv::reduce(inked, ink_rows, 1, cv::REDUCE_MAX);
        int first = 0, last = length - 1;
        while (first < length && ink_rows.at<unsigned char>(first) == 0)
            ++first;
        while (last > first && ink_rows.at<unsigned char>(last) == 0)
            --last;
        std::vector<float> depths;
        for (int y = 0; y < length; ++y) {
            const unsigned char* row = laid.ptr<unsigned char>(y);
            for (int x = 0; x < width; ++x)
                if (row[x] < floor)
                    depths.push_back(float(PAPER_WHITE - row[x]));
        }
        const auto median = [](std::vector<float>& v) {
            if (v.empty())
                return 0.0f;
            std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
            return v[v.size() / 2];
        };
        const double ink_depth = depths.empty() ? PAPER_WHITE - floor : median(depths);
        std::vector<std::vector<int>> lists(static_cast<std::size_t>(length));
        for (int y = 0; y < length; ++y) {
            const unsigned char* row = dips.ptr<unsigned char>(y);
            for (int x = reach; x < width - reach; ++x)
                if (row[x] != 0)
                    lists[std::size_t(y)].push_back(x);
        }
        const double turn = SHADE_TURN * std::numbers::pi / 180.0;
        const int pad = int(std::ceil(length / 2.0 * std::tan(turn))) + 1;
        const int steps = int(std::lround(SHADE_TURN / SHADE_STEP));
        struct Candidate {
            Shade shade;
            int count;
        };
        std::vector<Candidate> candidates;
        std::vector<int> count(std::size_t(width + 2 * pad));
        for (int s = -steps; s <= steps; ++s) {
            const Shade probe{vertical, std::tan(s * SHADE_STEP * std::numbers::pi / 180.0), 0};
            std::fill(count.begin(), count.end(), 0);
            for (int y = 0; y < length; ++y) {
                int* c = count.data() + pad - across_at(probe, y, length);
                for (const int x : lists[std::size_t(y)])
                    ++c[x];
            }
            for (int m = reach; m < width - reach; ++m)
                if (count[std::size_t(m + pad)] >= SHADE_COVER * length)
                    candidates.push_back({{vertical, probe.slope, m}, count[std::size_t(m + pad)]});
        }
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.count > b.count; });
        std::vector<int> taken;
        for (const Candidate& c : candidates) {
            if (std::any_of(taken.begin(), taken.end(), [&](int m) { return std::abs(m - c.shade.middle) <= 2 * reach; }))
                continue;
            taken.push_back(c.shade.middle);
            const auto runs_on = [&](int from, int to) {
                from = std::max(0, from), to = std::min(length, to);
                if (to - from < run_on / 2)
                    return true;
                int dark = 0;
                for (int y = from; y < to; ++y) {
                    const int x = across_at(c.shade, y, length);
                    dark += x >= 0 && x < width && dips.at<unsigned char>(y, x) != 0;
                }
                return 2 * dark >= to - from;
            };
            const bool edge_to_edge = runs_on(0, run_on) && runs_on(length - run_on, length);
            if (!edge_to_edge) {
                // Its depth where it lies deepest across the few pixels the search's turn may have missed it by.
                float deepest = 0.0f;
                for (int o = -2; o <= 2; ++o) {
                    depths.clear();
                    for (int y = 0; y < length; ++y) {
                        const int x = across_at(c.shade, y, length) + o;
                        if (x >= 0 && x < width && laid.at<unsigned char>(y, x) >= floor)
                            depths.push_back(float(PAPER_WHITE - along.at<unsigned char>(y, x)));
                    }
                    deepest = std::max(deepest, median(depths));
                }
                const bool faint = deepest <= SHADE_FAINT * ink_depth;
                if (!faint || !runs_on(first - run_on, first) || !runs_on(last + 1, last + 1 + run_on))
                    continue;
            }
        }
    }
    return found;
}

// `light` darkened along `shade` as far as `reach` across by the paper's light left there, each channel by its own
// share (a streak takes about the same levels off each, so tinted paper's weaker channels lose more of theirs),
// read stretch by stretch of `stretch` pixels along it.
void shade_light(cv::Mat& light, const cv::Mat& rgb, const Shade& shade, int reach, int stretch)
{
    const cv::Mat laid_rgb = shade.vertical ? rgb : cv::Mat(rgb.t());
    cv::Mat laid = shade.vertical ? light : cv::Mat(light.t());
    const int length = laid_rgb.rows, width = laid_rgb.cols, span = 2 * reach + 1;
    // ratios[y][c * span + o]: the pixel over its light, -1 where it is ink or off the picture.
    cv::Mat ratios(length, 3 * span, CV_32F, cv::Scalar(-1.0f));
    for (int y = 0; y < length; ++y) {
        const int x = across_at(shade, y, length);
        const cv::Vec3b* pixel = laid_rgb.ptr<cv::Vec3b>(y);
        const cv::Vec3b* paper = laid.ptr<cv::Vec3b>(y);
        float* r = ratios.ptr<float>(y);
        for (int o = -reach; o <= reach; ++o)
            if (x + o >= 0 && x + o < width)
                for (int c = 0; c < 3; ++c)
                    if (const float v = pixel[x + o][c] / std::max(1.0f, float(paper[x + o][c])); v >= SHADE_FLOOR)
                        r[c * span + o + reach] = v;
    }
    // The light left over rows [from, to) at each channel and offset: their median, 1 where too few are paper.
    std::vector<float> scratch;
    const auto profile = [&](int from, int to) {
        std::vector<float> out(std::size_t(3 * span), 1.0f);
        for (int k = 0; k < 3 * span; ++k) {
            scratch.clear();
            for (int y = from; y < to; ++y)
                if (const float v = ratios.at<float>(y, k); v >= 0.0f)
                    scratch.push_back(v);
            if (2 * int(scratch.size()) < to - from)
                continue;
            std::nth_element(scratch.begin(), scratch.begin() + std::ptrdiff_t(scratch.size() / 2), scratch.end());
            out[std::size_t(k)] = std::min(1.0f, scratch[scratch.size() / 2]);
        }
        return out;
    };
    const int pieces = std::max(1, length / std::max(1, stretch));
    std::vector<std::vector<float>> shades;
    for (int p = 0; p < pieces; ++p) {
        // Each stretch read with its neighbours: a view's side lying along the shade covers a few at most.
        const int from = std::max(0, (p - 1) * length / pieces), to = std::min(length, (p + 2) * length / pieces);
        shades.push_back(profile(from, to));
    }
    const double piece = double(length) / pieces;
    for (int y = 0; y < length; ++y) {
        const int x = across_at(shade, y, length);
        const double at = std::clamp((y + 0.5) / piece - 0.5, 0.0, double(pieces - 1));
        const std::size_t p = std::size_t(at), q = std::min(p + 1, std::size_t(pieces - 1));
        const float f = float(at - double(p));
        cv::Vec3b* paper = laid.ptr<cv::Vec3b>(y);
        for (int o = -reach; o <= reach; ++o)
            if (x + o >= 0 && x + o < width)
                for (int c = 0; c < 3; ++c) {
                    const std::size_t k = std::size_t(c * span + o + reach);
                    const float share = (1.0f - f) * shades[p][k] + f * shades[q][k];
                    paper[x + o][c] = cv::saturate_cast<unsigned char>(paper[x + o][c] * share);
                }
    }
    if (!shade.vertical)
        light = laid.t();
}

cv::Mat grey_of(const cv::Mat& rgb)
{
    cv::Mat grey;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    return grey;
}

}  // namespace

cv::Mat divided_by(const cv::Mat& rgb, const cv::Mat& light)
{
    if (rgb.type() != CV_8UC3 || light.type() != CV_8UC3 || rgb.size() != light.size())
        throw ProgrammingError("divided_by: rgb type " + std::to_string(rgb.type()) + ", light type " +
                               std::to_string(light.type()));
    // Every pair of light and level once: out = white - (light - level) * gain(light).
    static const std::vector<unsigned char> table = [] {
        std::vector<unsigned char> t(256 * 256);
        for (int l = 0; l < 256; ++l) {
            const float light = std::max(1.0f, float(l));
            const float gain = std::min(float(MOST_GAIN), float(PAPER_WHITE) / light);
            for (int v = 0; v < 256; ++v)
                t[std::size_t(l * 256 + v)] =
                    cv::saturate_cast<unsigned char>(PAPER_WHITE - (light - float(v)) * gain);
        }
        return t;
    }();
    cv::Mat out(rgb.size(), CV_8UC3);
    for (int y = 0; y < rgb.rows; ++y) {
        const unsigned char* in = rgb.ptr<unsigned char>(y);
        const unsigned char* paper = light.ptr<unsigned char>(y);
        unsigned char* o = out.ptr<unsigned char>(y);
        for (int k = 0; k < 3 * rgb.cols; ++k)
            o[k] = table[std::size_t(paper[k]) * 256 + in[k]];
    }
    return out;
}

Paper paper_of(const cv::Mat& rgb)
{
    if (rgb.type() != CV_8UC3 || rgb.empty())
        throw ProgrammingError("paper_of: rgb type " + std::to_string(rgb.type()));
    Paper paper;
    // The light at the largest scale: a smooth surface through the paper between the views all over the page. Over
    // it, what is left of the paper's light is local: a lid's band, a shadow's edge, a desk, a fold.
    const cv::Mat surface =
        modelled_background(fit_paper(rgb, {0.0, 0.0, double(rgb.cols), double(rgb.rows)}), rgb.size());
    const cv::Mat over = divided_by(rgb, surface);
    // A first look closes over the common strokes, enough to measure them and the grain.
    const PageUnits first =
        page_units(grey_of(divided_by(over, closed_light(over, FIRST_REACH, 255.0))), PAPER_WHITE);
    const int reach = std::max(FIRST_REACH, int(std::lround(LIGHT_REACH * first.stroke_width)));
    cv::Mat local = closed_light(over, reach, first.noise);
    raise_apart(local, reach, APART_DEPTH * first.noise);
    // The closing reads the light at its grain's bright end, the surface at the paper's middle: brought down by the
    // difference, and where it then lies within the grain's reach of the surface the surface alone is the light.
    const cv::Vec3d high = channel_medians(local, cv::Mat()), middle = channel_medians(over, cv::Mat());
    cv::subtract(local, cv::Scalar(high[0] - middle[0], high[1] - middle[1], high[2] - middle[2]), local);
    cv::Mat off;
    cv::absdiff(local, cv::Scalar::all(PAPER_WHITE), off);
    std::vector<cv::Mat> planes;
    cv::split(off, planes);
    const cv::Mat even = cv::max(cv::max(planes[0], planes[1]), planes[2]) <= SMOOTH_NOISE * first.noise;
    local.setTo(cv::Scalar::all(PAPER_WHITE), even);
    cv::multiply(surface, local, paper.light, 1.0 / PAPER_WHITE);
    paper.shades = cv::Mat::zeros(rgb.size(), CV_8UC1);
    paper.divided = divided_by(rgb, paper.light);
    cv::Mat grey = grey_of(paper.divided);
    const std::vector<Shade> shades = crossing_shades(grey, first, reach);
    for (const Shade& shade : shades) {
        shade_light(paper.light, rgb, shade, reach,
                    std::max(SHADE_ALONG, int(std::lround(SHADE_STRETCH * first.stroke_width))));
        const int length = shade.vertical ? rgb.rows : rgb.cols;
        const auto at = [&](int along) {
            const int across = across_at(shade, along, length);
            return shade.vertical ? cv::Point(across, along) : cv::Point(along, across);
        };
        cv::line(paper.shades, at(0), at(length - 1), cv::Scalar(255), 2 * reach + 1);
    }
    if (!shades.empty()) {
        paper.divided = divided_by(rgb, paper.light);
        grey = grey_of(paper.divided);
    }
    paper.units = page_units(grey, PAPER_WHITE);
    return paper;
}

}  // namespace korvex::extraction
