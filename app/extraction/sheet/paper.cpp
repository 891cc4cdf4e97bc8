// app/extraction/sheet/paper.cpp
#include "app/extraction/sheet/paper.h"

#include "app/extraction/background_model.h"
#include "app/extraction/boxes.h"
#include "app/extraction/sheet/units.h"
#include "app/model/resample.h"
#include "app/model/statistics.h"
#include "app/model/view_pixels.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace korvex::extraction {
namespace {

// Stroke widths: the paper's light about a pixel is read this far round it, beyond the widest stroke (a frame's
// heavy border) and a letter's counter.
constexpr double LIGHT_REACH = 6.0;
// Reaches: how far the closed light is smoothed where it runs even.
constexpr int SMOOTH_REACHES = 4;
// Noise deviations: the grain's reach. The closed light stays this near its smooth run where it runs even; light
// this far under the light about it, in a patch apart from the picture's edge, is content.
constexpr double GRAIN_REACH = 3.0;
// Pixels: the reach of the first look, before the strokes are measured; it closes over common strokes.
constexpr int FIRST_REACH = 3;
// Of a dip's mean depth: content is this deep at its rim; a shade of the light, deepening over many cells, is not.
constexpr double RIM_DEPTH_SHARE = 0.5;
// The most the paper's light is divided out by: a scanner's noise is added after the shade, and divided by a dark
// band's light it would stand out as ink; a darker shade is lifted by the rest of its depth instead.
constexpr double MOST_GAIN = 2.0;
// How many of its line widths the lines' mean width (their area over their rim) reaches at the most: a drawing's
// fills, arrowheads and bold strokes raise it above one; a solid body's area takes it far beyond.
constexpr double LINE_ART_WIDTHS = 3.0;
// Grey level of the paper over its surface while the local light is read: room above it for paper brighter than
// the surface, as no level can be read above white.
constexpr double OVER_LEVEL = 200.0;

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

// `padded` (CV_8UC3, a picture mirrored `pad` pixels past each edge) turned to the point reflection of its border,
// 2 * edge - mirror: rows first over the whole width, then columns over the whole height, so corners are odd both ways.
void odd_border(cv::Mat& padded, int pad)
{
    const int rows = padded.rows, cols = padded.cols;
    const auto odd = [](unsigned char edge, unsigned char mirror) {
        return cv::saturate_cast<unsigned char>(2 * int(edge) - int(mirror));
    };
    for (int k = 0; k < pad; ++k) {
        for (const auto& [y, e] : {std::pair{k, pad}, std::pair{rows - 1 - k, rows - 1 - pad}}) {
            unsigned char* row = padded.ptr<unsigned char>(y);
            const unsigned char* edge = padded.ptr<unsigned char>(e);
            for (int i = 0; i < 3 * cols; ++i)
                row[i] = odd(edge[i], row[i]);
        }
    }
    for (int y = 0; y < rows; ++y) {
        cv::Vec3b* row = padded.ptr<cv::Vec3b>(y);
        for (int k = 0; k < pad; ++k)
            for (int c = 0; c < 3; ++c) {
                row[k][c] = odd(row[pad][c], row[k][c]);
                row[cols - 1 - k][c] = odd(row[cols - 1 - pad][c], row[cols - 1 - k][c]);
            }
    }
}

// The largest of the three channels of `rgb` (any depth) at each pixel.
cv::Mat brightest_channel(const cv::Mat& rgb)
{
    std::vector<cv::Mat> planes;
    cv::split(rgb, planes);
    return cv::max(cv::max(planes[0], planes[1]), planes[2]);
}

// The light closed over everything narrower than `reach` either side; the grain's and a compression's bright specks
// and rings beside strokes opened away first, as no light shows there. The closing follows the grain's bright end
// from place to place: where it stays within `noise` deviations of its smooth run over SMOOTH_REACHES reaches, the
// smooth run is the light; a shade's edge (a lid's band, a shadow) keeps the closing's.
cv::Mat closed_light(const cv::Mat& rgb, int reach, double noise)
{
    const cv::Size side(2 * reach + 1, 2 * reach + 1);
    const int wide = SMOOTH_REACHES * reach;
    // The page runs on past its edges as the point reflection of its border: a shade rising from an edge (a lid's
    // band) keeps its slope there, where a closing over replicated or reflected pixels would flatten the darkest
    // reach of it to the level a reach in.
    const int pad = wide + reach + 1;
    cv::Mat light;
    cv::copyMakeBorder(rgb, light, pad, pad, pad, pad, cv::BORDER_REFLECT_101);
    odd_border(light, pad);
    cv::morphologyEx(light, light, cv::MORPH_OPEN, cv::Mat::ones(3, 3, CV_8U), {-1, -1}, 1, cv::BORDER_REPLICATE);
    cv::morphologyEx(light, light, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, side), {-1, -1}, 1,
                     cv::BORDER_REPLICATE);
    const cv::Rect inner(pad, pad, rgb.cols, rgb.rows);
    cv::Mat smooth;
    cv::blur(light, smooth, cv::Size(2 * wide + 1, 2 * wide + 1), {-1, -1}, cv::BORDER_REPLICATE);
    const double steep_at = std::max(1.0, GRAIN_REACH * noise);
    if (steep_at >= 255.0)
        return smooth(inner).clone();  // no level lies further off its smooth run
    cv::Mat off;
    cv::absdiff(light, smooth, off);
    cv::Mat steep = brightest_channel(off) > steep_at;
    // The shade's own edge and a reach about it keep the closing, so the two meet on even light.
    cv::dilate(steep, steep, cv::getStructuringElement(cv::MORPH_RECT, side));
    light.copyTo(smooth, steep);
    return smooth(inner).clone();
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

// The dips of `deep` (CV_8UC1, how far each cell lies under its fill from the edge) `depth` or more deep whose rim
// is steep: content (a solid fill, a body) reaches its mean depth within the cell its edge crosses, its own shadow
// deepening part of it further, where a shade of the light (a disc of dust on the lens, a fog's blot) deepens slowly.
// A dip that is not steep at `depth` is looked at again at half its own deepest, once: at a shallow level a body
// joins whatever shallow dips lie beside it (a punch hole by the rules of a frame), whose rims are not its own.
cv::Mat sharp_dips(const cv::Mat& deep, double depth, bool again = true)
{
    const cv::Mat dips = deep >= depth;
    cv::Mat labels, stats;
    const int n = labelled_components(dips, labels, stats, 4);
    std::vector<double> total(std::size_t(n), 0.0), rim(std::size_t(n), 0.0);
    std::vector<int> rim_cells(std::size_t(n), 0), deepest(std::size_t(n), 0);
    for (int y = 0; y < deep.rows; ++y)
        for (int x = 0; x < deep.cols; ++x) {
            const int i = labels.at<int>(y, x);
            if (i == 0)
                continue;
            const int at = deep.at<unsigned char>(y, x);
            const double d = at - depth;
            total[std::size_t(i)] += d;
            deepest[std::size_t(i)] = std::max(deepest[std::size_t(i)], at);
            const bool edge = x == 0 || y == 0 || x == deep.cols - 1 || y == deep.rows - 1 ||
                              labels.at<int>(y, x - 1) != i || labels.at<int>(y, x + 1) != i ||
                              labels.at<int>(y - 1, x) != i || labels.at<int>(y + 1, x) != i;
            if (edge)
                rim[std::size_t(i)] += d, ++rim_cells[std::size_t(i)];
        }
    std::vector<unsigned char> sharp(std::size_t(n), 0);
    std::vector<int> half(std::size_t(n), 256);
    for (int i = 1; i < n; ++i) {
        sharp[std::size_t(i)] = rim[std::size_t(i)] * stats.at<int>(i, cv::CC_STAT_AREA) >=
                                RIM_DEPTH_SHARE * total[std::size_t(i)] * rim_cells[std::size_t(i)];
        if (!sharp[std::size_t(i)] && deepest[std::size_t(i)] >= 2 * depth)
            half[std::size_t(i)] = deepest[std::size_t(i)] / 2;
    }
    cv::Mat out = flagged_pixels(labels, sharp);
    if (!again)
        return out;
    // Each such dip kept where it reaches half its deepest, the rest lifted to nothing.
    cv::Mat cores = cv::Mat::zeros(deep.size(), CV_8UC1);
    for (int y = 0; y < deep.rows; ++y)
        for (int x = 0; x < deep.cols; ++x)
            if (const int i = labels.at<int>(y, x); i > 0 && deep.at<unsigned char>(y, x) >= half[std::size_t(i)])
                cores.at<unsigned char>(y, x) =
                    cv::saturate_cast<unsigned char>(deep.at<unsigned char>(y, x) - half[std::size_t(i)] + 1);
    return out | sharp_dips(cores, 1.0, false);
}

// `light` raised over each dip that no path from the picture's edge reaches without climbing (a grey fill by
// reconstruction), where it lies `depth` or more under the fill behind a steep rim: cells of `cell` pixels.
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
    cv::Mat apart = sharp_dips(brightest_channel(rise), depth);
    if (cv::countNonZero(apart) == 0)
        return;
    cv::dilate(apart, apart, cv::Mat::ones(3, 3, CV_8U));
    const cv::Mat filled_up = model::resample(filled, light.size(), model::Filter::bilinear);
    cv::Mat apart_up;
    cv::resize(apart, apart_up, light.size(), 0, 0, cv::INTER_NEAREST);
    cv::Mat raised = cv::max(light, filled_up);
    raised.copyTo(light, apart_up);
}

cv::Mat grey_of(const cv::Mat& rgb)
{
    cv::Mat grey;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    return grey;
}

}  // namespace

std::optional<cv::Mat> paper_behind(const cv::Mat& picture)
{
    if (picture.type() != CV_8UC4 || picture.empty())
        return std::nullopt;
    cv::Mat alpha;
    cv::extractChannel(picture, alpha, 3);
    const cv::Mat held = alpha > 0;
    const int opaque = cv::countNonZero(held);
    if (opaque == 0 || opaque == int(picture.total()) || stroke_width(held) > LINE_ART_WIDTHS * line_width(held))
        return std::nullopt;
    cv::Mat out;
    cv::cvtColor(model::flatten(picture), out, cv::COLOR_RGB2RGBA);
    return out;
}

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
    // The page over the surface as a ratio, not lifted: a shade many times darker than the surface (the dark end
    // of a lid's band) keeps its level instead of running out at black.
    // A tint or a light pool the smooth surface cannot follow lies far over it: the level is lowered until the
    // paper brightest over it stays under white, as a clipped light would be read too dark and its paper as ink.
    cv::Mat ratio, bright, over;
    cv::divide(rgb, cv::Mat(cv::max(surface, 1)), ratio, 1.0, CV_32F);
    cv::morphologyEx(ratio, bright, cv::MORPH_OPEN, cv::Mat::ones(3, 3, CV_8U));
    double top = 0.0;
    cv::minMaxLoc(bright.reshape(1), nullptr, &top);
    ratio.convertTo(over, CV_8U, std::min(OVER_LEVEL, 254.0 / std::max(top, 1e-3)));
    // A first look closes over the common strokes, enough to measure them and the grain.
    const PageUnits first =
        page_units(grey_of(divided_by(over, closed_light(over, FIRST_REACH, 255.0))), PAPER_WHITE);
    const int reach = std::max(FIRST_REACH, int(std::lround(LIGHT_REACH * first.stroke_width)));
    cv::Mat local = closed_light(over, reach, first.noise);
    raise_apart(local, reach, GRAIN_REACH * first.noise);
    // The closing reads the light at its grain's bright end, the surface at the paper's middle: brought down by
    // their ratio, and where it then lies within the grain's reach of the surface the surface alone is the light.
    const cv::Vec3d high = channel_medians(local, cv::Mat()), middle = channel_medians(over, cv::Mat());
    // Each channel's light is the surface times the local light over its middle: the surface holds the tint.
    paper.light.create(rgb.size(), CV_8UC3);
    const cv::Vec3d scale(middle[0] / std::max(1.0, high[0]), middle[1] / std::max(1.0, high[1]),
                          middle[2] / std::max(1.0, high[2]));
    const cv::Vec3d within = middle * (GRAIN_REACH * first.noise / PAPER_WHITE);
    for (int y = 0; y < rgb.rows; ++y) {
        const cv::Vec3b* near = local.ptr<cv::Vec3b>(y);
        const cv::Vec3b* flat = surface.ptr<cv::Vec3b>(y);
        cv::Vec3b* out = paper.light.ptr<cv::Vec3b>(y);
        for (int x = 0; x < rgb.cols; ++x) {
            double at[3];
            bool even = true;
            for (int c = 0; c < 3; ++c) {
                at[c] = near[x][c] * scale[c];
                even = even && std::abs(at[c] - middle[c]) <= within[c];
            }
            for (int c = 0; c < 3; ++c)
                out[x][c] = even ? flat[x][c]
                                 : cv::saturate_cast<unsigned char>(flat[x][c] * at[c] / std::max(1.0, middle[c]));
        }
    }
    paper.divided = divided_by(rgb, paper.light);
    paper.units = page_units(grey_of(paper.divided), PAPER_WHITE);
    return paper;
}

}  // namespace korvex::extraction
