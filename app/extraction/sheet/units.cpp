// app/extraction/sheet/units.cpp
#include "app/extraction/sheet/units.h"

#include "app/extraction/boxes.h"

#include "app/model/statistics.h"

#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace korvex::extraction {
namespace {

// Grey levels: the least noise assumed, as a clean render's paper has none and every level is a whole number.
constexpr double NOISE_FLOOR = 0.5;
// Half pixels: the deepest stroke middle told apart; deeper ones are blots of one kind.
constexpr int RIDGE_BINS = 64;

// The median absolute deviation from `paper` of the pixels of `grey` within `reach` of it, read off the histogram
// of its levels.
double deviation(const std::array<long long, 256>& levels, double paper, double reach)
{
    std::array<long long, 512> histogram{};
    for (int v = 0; v < 256; ++v)
        if (const double d = std::abs(v - paper); d <= reach)
            histogram[std::size_t(std::lround(d))] += levels[std::size_t(v)];
    return double(std::max(0, model::histogram_median<long long>(histogram)));
}

// 255 where `grey` lies at least `depth` levels below `paper`: the confident ink the units are read on.
cv::Mat darker_than(const cv::Mat& grey, double paper, double depth)
{
    cv::Mat out;
    cv::threshold(grey, out, paper - depth, 255, cv::THRESH_BINARY_INV);
    return out;
}

}  // namespace

std::array<long long, 256> grey_levels(const cv::Mat& grey, const cv::Mat& leave_out)
{
    std::array<long long, 256> levels{};
    for (int y = 0; y < grey.rows; ++y) {
        const unsigned char* g = grey.ptr<unsigned char>(y);
        const unsigned char* m = leave_out.empty() ? nullptr : leave_out.ptr<unsigned char>(y);
        for (int x = 0; x < grey.cols; ++x)
            if (m == nullptr || m[x] == 0)
                ++levels[g[x]];
    }
    return levels;
}

double stroke_width(const cv::Mat& ink)
{
    if (ink.type() != CV_8UC1)
        throw ProgrammingError("stroke_width: ink type " + std::to_string(ink.type()));
    const cv::Mat inked = ink != 0;
    cv::Mat inner;
    cv::erode(inked, inner, cv::Mat::ones(3, 3, CV_8U), {-1, -1}, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    const int area = cv::countNonZero(inked), rim = area - cv::countNonZero(inner);
    return rim == 0 ? 1.0 : std::max(1.0, 2.0 * area / rim);
}

namespace {

// The distances to the paper along the middles of the strokes whose distance transform is `distance`.
std::vector<float> ridge_of(const cv::Mat& distance)
{
    // Along a stroke's middle the distance peaks at half its width: no neighbour within the page lies deeper.
    // Only ink is compared with its neighbours, the paper being most of a page.
    std::vector<float> ridge;
    const int w = distance.cols, h = distance.rows;
    for (int y = 0; y < h; ++y) {
        const float* above = y > 0 ? distance.ptr<float>(y - 1) : nullptr;
        const float* d = distance.ptr<float>(y);
        const float* below = y + 1 < h ? distance.ptr<float>(y + 1) : nullptr;
        for (int x = 0; x < w; ++x) {
#if defined(__SSE2__)
            // Four pixels of paper at once: most of a page.
            if (x + 4 <= w && _mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(d + x), _mm_setzero_ps())) == 0) {
                x += 3;
                continue;
            }
#endif
            const float v = d[x];
            if (!(v > 0.0f))
                continue;
            const int left = std::max(0, x - 1), right = std::min(w - 1, x + 1);
            bool peak = true;
            for (int k = left; k <= right && peak; ++k)
                peak = d[k] <= v && (above == nullptr || above[k] <= v) && (below == nullptr || below[k] <= v);
            if (peak)
                ridge.push_back(v);
        }
    }
    return ridge;
}

}  // namespace

std::vector<float> ridge_depths(const cv::Mat& ink)
{
    if (ink.type() != CV_8UC1)
        throw ProgrammingError("ridge_depths: ink type " + std::to_string(ink.type()));
    return ridge_of(ink_distances(ink));
}

double line_width(const cv::Mat& ink)
{
    if (ink.type() != CV_8UC1)
        throw ProgrammingError("line_width: ink type " + std::to_string(ink.type()));
    const cv::Mat inked = ink != 0;
    // The 5x5 mask's distances are exact along rows and columns and within a few hundredths elsewhere, which the
    // half-pixel bins do not see, at half the precise transform's time.
    cv::Mat distance;
    cv::distanceTransform(inked, distance, cv::DIST_L2, cv::DIST_MASK_5);
    std::array<long long, RIDGE_BINS + 1> bins{};
    for (const float d : ridge_of(distance))
        ++bins[std::size_t(std::min<long>(RIDGE_BINS, std::lround(2.0f * d)))];
    // The commonest depth, each bin with its neighbours, as a slanting line's depths fall between the bins.
    std::size_t mode = 0;
    long long most = 0;
    for (std::size_t k = 1; k < RIDGE_BINS; ++k)
        if (const long long near = bins[k - 1] + bins[k] + bins[k + 1]; near > most)
            mode = k, most = near;
    if (most == 0)
        return 1.0;
    // The ink of strokes no deeper than the commonest (its neighbouring bin included): their area and perimeter
    // give the width to a fraction of a pixel, where the depths give it only to a whole one.
    const double deepest = (double(mode) + 1.0) / 2.0;
    const int reach = int(std::ceil(deepest)) + 1;
    const cv::Mat deeper = grown_by(distance > deepest + 0.25, reach);
    const cv::Mat thin = inked & ~deeper;
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(thin, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    double perimeter = 0;
    for (const std::vector<cv::Point>& contour : contours)
        perimeter += cv::arcLength(contour, true);
    return perimeter <= 0 ? 1.0 : std::max(1.0, 2.0 * cv::countNonZero(thin) / perimeter);
}

LineUnits line_units(const cv::Mat& mask, const cv::Mat& grey)
{
    if (mask.type() != CV_8UC1 || grey.type() != CV_8UC1 || mask.size() != grey.size())
        throw ProgrammingError("line_units: mask and page differ");
    LineUnits units;
    const cv::Mat inked = mask != 0;
    if (cv::countNonZero(inked) == 0)
        return units;
    // The paper is what the mask leaves: its median level.
    const int median = model::histogram_median<long long>(grey_levels(grey, inked));
    const int paper = median < 0 ? 255 : median;
    const double masked = line_width(inked);
    cv::Mat depth;
    cv::subtract(cv::Scalar(paper), grey, depth, inked, CV_16S);
    // The deepest within half the mask's width and a pixel lies on the line's middle.
    const int reach = int(std::ceil(masked / 2)) + 1;
    cv::Mat deepest;
    cv::dilate(depth, deepest, cv::Mat::ones(2 * reach + 1, 2 * reach + 1, CV_8U));
    const cv::Mat core = inked & (depth > 0) & (2 * depth >= deepest);
    units.drawn = cv::countNonZero(core) == 0 ? 1.0 : line_width(core);
    units.halo = std::max(0.0, masked - units.drawn);
    return units;
}

double paper_noise(const cv::Mat& grey, double paper)
{
    if (grey.type() != CV_8UC1 || grey.empty())
        throw ProgrammingError("paper_noise: grey type " + std::to_string(grey.type()));
    // Ink covers a small share of a sheet: the deviation of all pixels near the paper is the grain's, once the
    // far ones (ink, a first wide look) are left out.
    const std::array<long long, 256> levels = grey_levels(grey);
    const double wide = deviation(levels, paper, 255.0);
    const double mad = deviation(levels, paper, std::max(3.0, 6.0 * wide));
    return std::max(NOISE_FLOOR, mad / MAD_PER_SIGMA);
}

double confident_line_width(const cv::Mat& grey, double paper, double noise)
{
    return line_width(darker_than(grey, paper, CONFIDENT_INK * noise));
}

namespace {

// The typical width of the strokes of `ink`, in pixels: the median of the distance transform along their middles,
// doubled; 1 without ink.
double ridge_width(const cv::Mat& ink)
{
    // The ridge's median is the typical stroke's half width.
    int histogram[64] = {};
    const std::vector<float> ridge = ridge_depths(ink);
    for (const float d : ridge)
        ++histogram[std::min(63, int(std::lround(2.0f * d)))];
    const int k = model::histogram_median<int>(histogram);
    return k < 0 ? 1.0 : std::max(1.0, k - 1.0);
}

}  // namespace

PageUnits page_units(const cv::Mat& grey, double paper)
{
    if (grey.type() != CV_8UC1 || grey.empty())
        throw ProgrammingError("page_units: grey type " + std::to_string(grey.type()));
    PageUnits units;
    units.noise = paper_noise(grey, paper);
    units.stroke_width = ridge_width(darker_than(grey, paper, CONFIDENT_INK * units.noise));
    return units;
}

}  // namespace korvex::extraction
