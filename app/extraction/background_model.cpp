#include "app/extraction/background_model.h"

#include "app/extraction/boxes.h"
#include "app/extraction/sheet_rules.h"
#include "app/model/statistics.h"
#include "app/model/text.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace korvex::extraction {
namespace {

using namespace sheet_rules;

constexpr int TERMS = 6;
using Coefficients = std::array<std::array<double, 3>, TERMS>;  // [term][channel]

struct Sample {
    double x = 0, y = 0;
    std::array<double, 3> color{};
    double spread = 0;
    double dark_tail = 0, light_tail = 0;
};

std::array<double, TERMS> terms(double x, double y) { return {1.0, x, y, x * y, x * x, y * y}; }

double evaluate(const Coefficients& m, int channel, double x, double y)
{
    const auto t = terms(x, y);
    double v = 0;
    for (int k = 0; k < TERMS; ++k)
        v += m[k][channel] * t[k];
    return v;
}

// Median colour and the 80th percentile of the largest channel deviation from it over one patch; and the 99th
// percentiles of its largest departures towards dark and towards light: the grain's two tails.
Sample sample_patch(const cv::Mat& rgb, const cv::Rect& patch)
{
    const int n = patch.area();
    std::array<std::vector<double>, 3> channels;
    for (auto& c : channels)
        c.reserve(std::size_t(n));
    for (int y = patch.y; y < patch.y + patch.height; ++y) {
        const cv::Vec3b* row = rgb.ptr<cv::Vec3b>(y);
        for (int x = patch.x; x < patch.x + patch.width; ++x)
            for (int c = 0; c < 3; ++c)
                channels[c].push_back(row[x][c]);
    }
    Sample s;
    for (int c = 0; c < 3; ++c)
        s.color[c] = model::median(channels[c]);
    std::vector<double> deviation(static_cast<std::size_t>(n)), darker(static_cast<std::size_t>(n)),
        lighter(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        double d = 0, dark = 0, light = 0;
        for (int c = 0; c < 3; ++c) {
            const double v = channels[c][std::size_t(i)] - s.color[c];
            d = std::max(d, std::abs(v));
            dark = std::max(dark, -v);
            light = std::max(light, v);
        }
        deviation[std::size_t(i)] = d;
        darker[std::size_t(i)] = dark;
        lighter[std::size_t(i)] = light;
    }
    s.spread = model::percentile(deviation, 80.0);
    s.dark_tail = model::percentile(darker, 99.0);
    s.light_tail = model::percentile(lighter, 99.0);
    return s;
}

// The patches about the given positions (rounded to pixels) that lie on the image.
std::vector<Sample> samples_at(const cv::Mat& rgb, const std::vector<std::array<double, 2>>& positions)
{
    const int h = rgb.rows, w = rgb.cols;
    const int radius = int(std::max<std::int64_t>(2, model::round_half_even(0.004 * std::min(w, h))));
    std::vector<Sample> samples;
    for (const auto& [px, py] : positions) {
        const double x = double(model::round_half_even(px));
        const double y = double(model::round_half_even(py));
        const double left = std::max(0.0, x - radius), right = std::min(double(w), x + radius + 1);
        const double top = std::max(0.0, y - radius), bottom = std::min(double(h), y + radius + 1);
        if (right <= left || bottom <= top)
            continue;
        Sample s = sample_patch(rgb, cv::Rect(int(left), int(top), int(right - left), int(bottom - top)));
        s.x = x / std::max(1, w - 1);
        s.y = y / std::max(1, h - 1);
        samples.push_back(s);
    }
    return samples;
}

std::vector<Sample> edge_samples(const cv::Mat& rgb, const std::array<double, 4>& paper)
{
    const auto [x0, y0, x1, y1] = paper;
    std::vector<std::array<double, 2>> positions;
    for (const double inset : {0.018, 0.04}) {
        for (int k = 0; k < 20; ++k) {
            const double t = 0.045 + 0.91 * k / 19.0;
            positions.push_back({x0 + (x1 - x0) * t, y0 + (y1 - y0) * inset});
            positions.push_back({x0 + (x1 - x0) * t, y1 - (y1 - y0) * inset});
            positions.push_back({x0 + (x1 - x0) * inset, y0 + (y1 - y0) * t});
            positions.push_back({x1 - (x1 - x0) * inset, y0 + (y1 - y0) * t});
        }
    }
    return samples_at(rgb, positions);
}

// A drawing sheet shows its paper between the views everywhere, while the rings near its edge cross the frame's
// rules, the filing strip and the corners a turn uncovers: PAPER_GRID x PAPER_GRID patches spread over the whole
// rectangle.
std::vector<Sample> grid_samples(const cv::Mat& rgb, const std::array<double, 4>& paper)
{
    const auto [x0, y0, x1, y1] = paper;
    std::vector<std::array<double, 2>> positions;
    for (int row = 0; row < PAPER_GRID; ++row)
        for (int col = 0; col < PAPER_GRID; ++col)
            positions.push_back({x0 + (x1 - x0) * (col + 0.5) / PAPER_GRID, y0 + (y1 - y0) * (row + 0.5) / PAPER_GRID});
    return samples_at(rgb, positions);
}

std::array<double, 3> median_color(const std::vector<Sample>& samples, const std::vector<bool>& chosen)
{
    std::array<double, 3> out{};
    for (int c = 0; c < 3; ++c) {
        std::vector<double> values;
        for (std::size_t i = 0; i < samples.size(); ++i)
            if (chosen[i])
                values.push_back(samples[i].color[c]);
        out[c] = model::median(values);
    }
    return out;
}

Coefficients flat(const std::array<double, 3>& color)
{
    Coefficients m{};
    m[0] = color;
    return m;
}

std::vector<double> residuals(const std::vector<Sample>& samples, const Coefficients& m)
{
    std::vector<double> out;
    out.reserve(samples.size());
    for (const Sample& s : samples) {
        double r = 0;
        for (int c = 0; c < 3; ++c)
            r = std::max(r, std::abs(s.color[c] - evaluate(m, c, s.x, s.y)));
        out.push_back(r);
    }
    return out;
}

// Minimum-norm least squares by SVD; singular values at or below eps · max(rows, 6) · largest count as zero,
// so a degenerate design (samples on one line) gives the smallest solution instead of a division by zero.
Coefficients least_squares(const std::vector<Sample>& samples, const std::vector<bool>& keep)
{
    std::vector<int> rows;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (keep[i])
            rows.push_back(int(i));
    const int n = int(rows.size());
    cv::Mat a(n, TERMS, CV_64F), b(n, 3, CV_64F);
    for (int r = 0; r < n; ++r) {
        const Sample& s = samples[std::size_t(rows[std::size_t(r)])];
        const auto t = terms(s.x, s.y);
        for (int k = 0; k < TERMS; ++k)
            a.at<double>(r, k) = t[k];
        for (int c = 0; c < 3; ++c)
            b.at<double>(r, c) = s.color[c];
    }
    cv::Mat sv, u, vt;
    cv::SVD::compute(a, sv, u, vt, cv::SVD::MODIFY_A);
    const double largest = sv.empty() ? 0.0 : sv.at<double>(0);
    const double cutoff = std::numeric_limits<double>::epsilon() * std::max(n, TERMS) * largest;
    cv::Mat ub = u.t() * b;  // singular vectors x channels
    for (int i = 0; i < sv.rows; ++i) {
        const double s = sv.at<double>(i);
        ub.row(i) *= (s > cutoff ? 1.0 / s : 0.0);
    }
    const cv::Mat x = vt.t() * ub;  // TERMS x 3
    Coefficients m{};
    for (int k = 0; k < TERMS; ++k)
        for (int c = 0; c < 3; ++c)
            m[k][c] = x.at<double>(k, c);
    return m;
}

// With `clipped_grain`, the record also holds "clipped_grain" when the paper's grain is cut off at white: the
// median dark tail of the kept samples (a median, so that the few kept patches a thin rule crosses do not count).
model::Json fit_samples(const std::vector<Sample>& samples, bool clipped_grain)
{
    if (samples.empty())
        throw ProgrammingError("fit_background: the paper rectangle yields no sample");
    const std::size_t n = samples.size();

    std::vector<double> spreads;
    for (const Sample& s : samples)
        spreads.push_back(s.spread);
    const double busy = std::max(3.0, model::percentile(spreads, 55.0));
    std::vector<bool> stable(n);
    for (std::size_t i = 0; i < n; ++i)
        stable[i] = spreads[i] <= busy;  // the smallest spread always passes, so never empty

    const Coefficients start = flat(median_color(samples, stable));
    Coefficients m = start;
    std::vector<bool> keep(n, false);
    for (int iteration = 0; iteration < 6; ++iteration) {
        const std::vector<double> r = residuals(samples, m);
        std::vector<double> stable_r;
        for (std::size_t i = 0; i < n; ++i)
            if (stable[i])
                stable_r.push_back(r[i]);
        const double limit = std::max(4.0, 1.5 * model::percentile(stable_r, 65.0));
        int kept = 0;
        for (std::size_t i = 0; i < n; ++i) {
            keep[i] = stable[i] && r[i] <= limit;
            kept += keep[i];
        }
        if (kept < 16)
            break;
        m = least_squares(samples, keep);
    }

    const std::vector<double> r = residuals(samples, m);
    std::vector<double> kept_spreads, kept_dark, kept_light;
    for (std::size_t i = 0; i < n; ++i)
        if (keep[i]) {
            kept_spreads.push_back(spreads[i]);
            kept_dark.push_back(samples[i].dark_tail);
            kept_light.push_back(samples[i].light_tail);
        }
    const double noise = kept_spreads.empty() ? 10.0 : model::median(kept_spreads);
    int explained = 0;
    for (std::size_t i = 0; i < n; ++i)
        explained += keep[i] && r[i] < std::max(8.0, 3.0 * noise);
    const double quality = double(explained) / double(n);
    if (quality < 0.45)
        m = start;
    const double threshold = std::max(3.0, std::min(12.0, 2.5 * noise + 2.0));

    double variation = 0;
    for (int c = 0; c < 3; ++c) {
        double low = INFINITY, high = -INFINITY;
        for (const Sample& s : samples) {
            const double v = evaluate(m, c, s.x, s.y);
            low = std::min(low, v);
            high = std::max(high, v);
        }
        variation = std::max(variation, high - low);
    }
    const bool any_kept = !kept_spreads.empty();
    const std::array<double, 3> edge = median_color(samples, any_kept ? keep : stable);

    model::Json coefficients = model::Json::array();
    for (const auto& row : m)
        coefficients.push_back({row[0], row[1], row[2]});
    model::Json record;
    record["model"] = std::move(coefficients);
    record["threshold"] = threshold;
    record["noise"] = model::round_half_even(noise, 3);
    record["reliability"] = model::round_half_even(quality, 3);
    record["type"] = variation > 8.0 ? "渐变／不均匀底色" : "接近纯色底";
    record["edge_color"] = {int(edge[0]), int(edge[1]), int(edge[2])};
    if (clipped_grain && !kept_dark.empty()) {
        const double dark = model::median(kept_dark);
        if (model::median(kept_light) < CLIPPED_TAIL * dark)
            record["clipped_grain"] = model::round_half_even(dark, 3);
    }
    return record;
}

}  // namespace

model::Json fit_background(const cv::Mat& rgb, const std::array<double, 4>& paper)
{
    if (rgb.type() != CV_8UC3)
        throw ProgrammingError("fit_background: rgb type " + std::to_string(rgb.type()));
    return fit_samples(edge_samples(rgb, paper), false);
}

model::Json fit_paper(const cv::Mat& rgb, const std::array<double, 4>& paper)
{
    if (rgb.type() != CV_8UC3)
        throw ProgrammingError("fit_paper: rgb type " + std::to_string(rgb.type()));
    return fit_samples(grid_samples(rgb, paper), true);
}

namespace {

// One channel's modelled background along a row, c0 + c1·x + c2·y + c3·x·y + c4·x·x + c5·y·y summed in this order
// and clipped to 0..255, from the column terms `ax` (c1·x), `axy` (c3·x) and `axx` (c4·x·x): four pixels at a time
// where the processor has them, with the same single-precision sums and clipping.
void background_along(const float* ax, const float* axy, const float* axx, float c0, float cy, float y, float cyy,
                      int w, float* out)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128 v0 = _mm_set1_ps(c0), vcy = _mm_set1_ps(cy), vy = _mm_set1_ps(y), vcyy = _mm_set1_ps(cyy);
    const __m128 low = _mm_setzero_ps(), high = _mm_set1_ps(255.0f);
    for (; i + 4 <= w; i += 4) {
        __m128 v = _mm_add_ps(v0, _mm_loadu_ps(ax + i));
        v = _mm_add_ps(v, vcy);
        v = _mm_add_ps(v, _mm_mul_ps(_mm_loadu_ps(axy + i), vy));
        v = _mm_add_ps(v, _mm_loadu_ps(axx + i));
        v = _mm_add_ps(v, vcyy);
        // max(v, 0) is v > 0 ? v : 0 and min(v, 255) is v < 255 ? v : 255, as std::max(0, v) and std::min(255, v).
        _mm_storeu_ps(out + i, _mm_min_ps(_mm_max_ps(v, low), high));
    }
#endif
    for (; i < w; ++i)
        out[i] = std::min(255.0f, std::max(0.0f, c0 + ax[i] + cy + axy[i] * y + axx[i] + cyy));
}

// Calls `row(j, bg)` with the modelled background of channels 0 to 2 (bg[c]) along row j of an image of `size`
// placed at `rect`, clipped to 0..255; rows run in parallel, each row on one thread.
template <typename Row>
void for_each_background_row(const model::Json& record, cv::Size size, const std::array<double, 4>& rect,
                             const char* caller, const Row& row)
{
    const model::Json& rows = record.at("model");
    if (!rows.is_array() || rows.size() != TERMS)
        throw ProgrammingError(std::string(caller) + ": model is not 6 x 3");
    float coeff[TERMS][3];
    for (int k = 0; k < TERMS; ++k)
        for (int c = 0; c < 3; ++c)
            coeff[k][c] = rows.at(std::size_t(k)).at(std::size_t(c)).get<float>();
    const int h = size.height, w = size.width;
    const auto [left, top, right, bottom] = rect;
    auto coordinate = [](double from, double to, int i, int count) {
        return count > 1 ? float(from + (to - from) * i / (count - 1)) : float(from);
    };

    // The column terms once per image; each sum keeps the order c0 + c1·x + c2·y + c3·x·y + c4·x·x + c5·y·y.
    std::vector<float> cx[3], cxy[3], cxx[3];
    for (int c = 0; c < 3; ++c) {
        cx[c].resize(std::size_t(w));
        cxy[c].resize(std::size_t(w));
        cxx[c].resize(std::size_t(w));
        for (int i = 0; i < w; ++i) {
            const float x = coordinate(left, right, i, w);
            cx[c][std::size_t(i)] = coeff[1][c] * x;
            cxy[c][std::size_t(i)] = coeff[3][c] * x;
            cxx[c][std::size_t(i)] = coeff[4][c] * x * x;
        }
    }
    cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& range) {
        std::vector<float> bg(3 * static_cast<std::size_t>(w));
        const float* channels[3] = {bg.data(), bg.data() + w, bg.data() + 2 * w};
        for (int j = range.start; j < range.end; ++j) {
            const float y = coordinate(top, bottom, j, h);
            for (int c = 0; c < 3; ++c) {
                const float cy = coeff[2][c] * y, cyy = coeff[5][c] * y * y, c0 = coeff[0][c];
                background_along(cx[c].data(), cxy[c].data(), cxx[c].data(), c0, cy, y, cyy, w,
                                 bg.data() + std::size_t(c) * std::size_t(w));
            }
            row(j, channels);
        }
    });
}

// The luma weights of the compression's own colour transform: its colour ringing shifts the channels about a
// light it keeps.
constexpr float LUMA[3] = {0.299f, 0.587f, 0.114f};

// The largest channel departure from the modelled background along row j of `rgb` (8-bit, 3 or more channels),
// handed pixel by pixel to `take(i, departure)`: both ways, or only darker than the background when `darker`
// (lighter pixels read 0), each channel counting no more than DARK_OVER_LIGHT times the light the pixel lost. Both
// readings go four pixels at a time where the processor has them, with the same single-precision operations in the
// same order, so both give the same bits.
template <bool darker, typename Take>
void departures_along(const uchar* in, int w, int channels, const float* const bg[3], const Take& take)
{
    const float over_light = float(DARK_OVER_LIGHT);
    int i = 0;
#if defined(__SSE2__)
    const __m128 over = _mm_set1_ps(over_light), zero = _mm_setzero_ps();
    const __m128 luma0 = _mm_set1_ps(LUMA[0]), luma1 = _mm_set1_ps(LUMA[1]), luma2 = _mm_set1_ps(LUMA[2]);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128i byte = _mm_set1_epi32(0xff);
    const std::size_t step = std::size_t(channels), row = std::size_t(w) * step;
    const auto word = [&](int k) {
        int v;
        std::memcpy(&v, in + std::size_t(i + k) * step, 4);
        return v;
    };
    // Each pixel is read as 4 bytes, so a 3-channel row's last pixel is left to the scalar tail.
    for (; (std::size_t(i) + 3) * step + 4 <= row; i += 4) {
        const __m128i pixels = _mm_setr_epi32(word(0), word(1), word(2), word(3));
        const __m128 d0 = _mm_sub_ps(_mm_loadu_ps(bg[0] + i), _mm_cvtepi32_ps(_mm_and_si128(pixels, byte)));
        const __m128 d1 =
            _mm_sub_ps(_mm_loadu_ps(bg[1] + i), _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(pixels, 8), byte)));
        const __m128 d2 =
            _mm_sub_ps(_mm_loadu_ps(bg[2] + i), _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(pixels, 16), byte)));
        __m128 distance;
        if constexpr (darker) {
            const __m128 bound =
                _mm_mul_ps(over, _mm_add_ps(_mm_add_ps(_mm_mul_ps(luma0, d0), _mm_mul_ps(luma1, d1)),
                                            _mm_mul_ps(luma2, d2)));
            // std::min(d, bound) is bound < d ? bound : d, and std::max(m, c) is m < c ? c : m: min_ps(bound, d)
            // and max_ps(c, m).
            distance = _mm_max_ps(_mm_min_ps(bound, d0), zero);
            distance = _mm_max_ps(_mm_min_ps(bound, d1), distance);
            distance = _mm_max_ps(_mm_min_ps(bound, d2), distance);
        } else {
            // std::abs clears the sign bit; the magnitudes are never -0, so max_ps picks as std::max does.
            distance = _mm_max_ps(_mm_and_ps(d0, magnitude), zero);
            distance = _mm_max_ps(_mm_and_ps(d1, magnitude), distance);
            distance = _mm_max_ps(_mm_and_ps(d2, magnitude), distance);
        }
        alignas(16) float out[4];
        _mm_store_ps(out, distance);
        for (int k = 0; k < 4; ++k)
            take(i + k, out[k]);
    }
#endif
    for (; i < w; ++i) {
        const uchar* pixel = in + std::size_t(i) * std::size_t(channels);
        float d[3];
        for (int c = 0; c < 3; ++c)
            d[c] = bg[c][i] - float(pixel[c]);
        float distance = 0.0f;
        if constexpr (darker) {
            const float bound = over_light * (LUMA[0] * d[0] + LUMA[1] * d[1] + LUMA[2] * d[2]);
            for (int c = 0; c < 3; ++c)
                distance = std::max(distance, std::min(d[c], bound));
        } else {
            for (int c = 0; c < 3; ++c)
                distance = std::max(distance, std::abs(d[c]));
        }
        take(i, distance);
    }
}

template <typename Take>
void for_each_departure_row(const cv::Mat& rgb, const model::Json& record, bool darker,
                            const std::array<double, 4>& rect, const char* caller, const Take& take)
{
    if (rgb.depth() != CV_8U || rgb.channels() < 3)
        throw ProgrammingError(std::string(caller) + ": rgb type " + std::to_string(rgb.type()));
    const int w = rgb.cols, channels = rgb.channels();
    for_each_background_row(record, rgb.size(), rect, caller, [&](int j, const float* const bg[3]) {
        const uchar* in = rgb.ptr<uchar>(j);
        if (darker)
            departures_along<true>(in, w, channels, bg, [&](int i, float d) { take(j, i, d); });
        else
            departures_along<false>(in, w, channels, bg, [&](int i, float d) { take(j, i, d); });
    });
}

// The largest channel departure from the modelled background, CV_32FC1: both ways, or only darker than the
// background when `darker` (lighter pixels read 0).
cv::Mat departures(const cv::Mat& rgb, const model::Json& record, bool darker, const std::array<double, 4>& rect,
                   const char* caller)
{
    cv::Mat out(rgb.rows, rgb.cols, CV_32FC1);
    for_each_departure_row(rgb, record, darker, rect, caller,
                           [&](int j, int i, float d) { out.ptr<float>(j)[i] = d; });
    return out;
}

// 255 where that departure reaches `threshold`, written straight into the mask.
cv::Mat departure_mask(const cv::Mat& rgb, const model::Json& record, float threshold, bool darker,
                       const std::array<double, 4>& rect, const char* caller)
{
    cv::Mat out(rgb.rows, rgb.cols, CV_8UC1);
    for_each_departure_row(rgb, record, darker, rect, caller,
                           [&](int j, int i, float d) { out.ptr<uchar>(j)[i] = d >= threshold ? 255 : 0; });
    return out;
}

}  // namespace

cv::Mat background_mask(const cv::Mat& rgb, const model::Json& record, const std::array<double, 4>& rect)
{
    return departure_mask(rgb, record, record.at("threshold").get<float>(), false, rect, "background_mask");
}

cv::Mat ink_mask(const cv::Mat& rgb, const model::Json& record, double level, const std::array<double, 4>& rect)
{
    return departure_mask(rgb, record, float(level), true, rect, "ink_mask");
}

cv::Mat modelled_background(const model::Json& record, cv::Size size, const std::array<double, 4>& rect)
{
    cv::Mat out(size, CV_8UC3);
    for_each_background_row(record, size, rect, "modelled_background", [&](int j, const float* const bg[3]) {
        uchar* pixel = out.ptr<uchar>(j);
        const int w = size.width;
        std::vector<uchar> levels(3 * std::size_t(w));
        for (int c = 0; c < 3; ++c) {
            uchar* level = levels.data() + std::size_t(c) * std::size_t(w);
            int i = 0;
#if defined(__SSE2__)
            // Eight at a time, rounded to nearest even and clamped as cv::saturate_cast rounds and clamps one.
            for (; i + 8 <= w; i += 8) {
                const __m128i low = _mm_cvtps_epi32(_mm_loadu_ps(bg[c] + i));
                const __m128i high = _mm_cvtps_epi32(_mm_loadu_ps(bg[c] + i + 4));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(level + i),
                                 _mm_packus_epi16(_mm_packs_epi32(low, high), _mm_setzero_si128()));
            }
#endif
            for (; i < w; ++i)
                level[i] = cv::saturate_cast<uchar>(bg[c][i]);
        }
        for (int i = 0; i < w; ++i)
            for (int c = 0; c < 3; ++c)
                pixel[3 * i + c] = levels[std::size_t(c) * std::size_t(w) + std::size_t(i)];
    });
    return out;
}

model::Json with_threshold(model::Json record, double threshold)
{
    record["threshold"] = threshold;
    return record;
}

double stroke_level(const model::Json& record)
{
    // The grain's 80th percentile lies near 1.28 standard deviations; 4.5 of them reach about 5.8, beyond which
    // fewer than one pixel of a 1600 x 1600 page falls by chance.
    // Ink departs from its paper by an eighth of the scale at the least, even a thin stroke blurred, reduced and
    // lit unevenly; the paper's tone that its smooth model misses (a light falling off, a fold) stays below it.
    return std::max({record.at("threshold").get<double>(), STROKE_OVER_NOISE * record.value("noise", 0.0),
                     INK_CONTRAST});
}

cv::Mat halo_ink(const cv::Mat& rgb, const model::Json& record, double halo, const cv::Mat& drawn, double core,
                 int reach)
{
    if (drawn.size() != rgb.size() || drawn.type() != CV_8UC1)
        throw ProgrammingError("halo_ink: drawn mask differs from the page");
    const cv::Mat depth = departures(rgb, record, true, {0.0, 0.0, 1.0, 1.0}, "halo_ink");
    cv::Mat peak = cv::Mat::zeros(depth.size(), CV_32FC1);
    depth.copyTo(peak, drawn);
    const int side = 2 * std::max(0, reach) + 1;
    cv::dilate(peak, peak, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(side, side)));
    const float strong = float(halo), floor = record.at("threshold").get<float>(), share = float(core);
    cv::Mat out(depth.size(), CV_8UC1);
    for (int y = 0; y < depth.rows; ++y) {
        const float* d = depth.ptr<float>(y);
        const float* p = peak.ptr<float>(y);
        unsigned char* o = out.ptr<unsigned char>(y);
        for (int x = 0; x < depth.cols; ++x) {
            const float level = p[x] > 0.0f ? std::max(floor, std::min(strong, share * p[x])) : strong;
            o[x] = d[x] >= level ? 255 : 0;
        }
    }
    // Only what carries on ink that reaches the halo: the faint stretch of a stroke, never a faint piece alone.
    cv::Mat labels, stats;
    const int n = labelled_components(out, labels, stats);
    std::vector<unsigned char> held(std::size_t(n), 0);
    flag_touched(labels, depth >= strong, held, 1);
    held[0] = 0;
    return flagged_pixels(labels, held);
}

cv::Mat stroke_mask(const cv::Mat& rgb, const model::Json& record, double line_width)
{
    const double level = stroke_level(record);
    cv::Mat strokes = ink_mask(rgb, record, level);
    const double tail = STROKE_OVER_TAIL * record.value("clipped_grain", 0.0);
    if (tail <= level)
        return strokes;
    cv::Mat labels, stats;
    const int n = labelled_components(strokes, labels, stats);
    const double speck = std::max(1.0, SPECK_CORE * line_width);
    std::vector<unsigned char> grain(std::size_t(n), 0);
    for (int i = 1; i < n; ++i)
        grain[std::size_t(i)] =
            std::max(stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT)) <= speck;
    flag_touched(labels, ink_mask(rgb, record, tail), grain, 0);
    strokes.setTo(0, flagged_pixels(labels, grain));
    return strokes;
}

namespace {

// Sets `lines` where `along` stands at least `level` above the larger of its values (dx, dy) away either side, the
// border repeated: along(x, y) - max(along(x + dx, y + dy), along(x - dx, y - dy)) >= level, in single precision
// as cv::compare takes a scalar against a float image. One pass, no padded copy of the page.
void mark_standing_out(const cv::Mat& along, int dx, int dy, double level, cv::Mat& lines)
{
    const int w = along.cols, h = along.rows;
    const float limit = float(level);
    for (int y = 0; y < h; ++y) {
        const float* centre = along.ptr<float>(y);
        const float* ahead = along.ptr<float>(std::clamp(y + dy, 0, h - 1));
        const float* behind = along.ptr<float>(std::clamp(y - dy, 0, h - 1));
        unsigned char* out = lines.ptr<unsigned char>(y);
        const auto at = [&](int x) {
            const float side = std::max(ahead[std::clamp(x + dx, 0, w - 1)], behind[std::clamp(x - dx, 0, w - 1)]);
            if (centre[x] - side >= limit)
                out[x] = 255;
        };
        // Only the ends of a row reach past the border.
        const int reach = std::abs(dx), first = std::min(reach, w), last = std::max(first, w - reach);
        for (int x = 0; x < first; ++x)
            at(x);
        int x = first;
#if defined(__SSE2__)
        // Four at a time, the same single-precision difference and comparison: max_ps(b, a) is std::max(a, b).
        const __m128 bound = _mm_set1_ps(limit);
        for (; x + 4 <= last; x += 4) {
            const __m128 side = _mm_max_ps(_mm_loadu_ps(behind + x - dx), _mm_loadu_ps(ahead + x + dx));
            const int standing = _mm_movemask_ps(_mm_cmpge_ps(_mm_sub_ps(_mm_loadu_ps(centre + x), side), bound));
            for (int k = 0; k < 4; ++k)
                if (standing & (1 << k))
                    out[x + k] = 255;
        }
#endif
        for (; x < last; ++x)
            if (centre[x] - std::max(ahead[x + dx], behind[x - dx]) >= limit)
                out[x] = 255;
        for (int x = last; x < w; ++x)
            at(x);
    }
}

}  // namespace

cv::Mat faint_lines(const cv::Mat& rgb, const model::Json& record, double level, const cv::Mat& strokes)
{
    if (strokes.type() != CV_8UC1 || strokes.size() != rgb.size())
        throw ProgrammingError("faint_lines: strokes type " + std::to_string(strokes.type()));
    const cv::Mat depth = departures(rgb, record, true, {0.0, 0.0, 1.0, 1.0}, "faint_lines");
    const int shorter = std::min(depth.cols, depth.rows);
    const double probe = std::max(double(LINE_PROBE_MIN), LINE_PROBE * shorter);
    const int n = int(std::lround(probe));
    const cv::Mat diagonal = cv::Mat::eye(n, n, CV_32F) / double(n);
    cv::Mat anti;
    cv::flip(diagonal, anti, 1);
    struct Probe {
        cv::Mat kernel;
        int dx, dy;  // towards one side of the stretch, a pixel each way along that side
    };
    const Probe probes[] = {{cv::Mat::ones(1, n, CV_32F) / double(n), 0, 1},
                            {cv::Mat::ones(n, 1, CV_32F) / double(n), 1, 0},
                            {diagonal, 1, -1},
                            {anti, 1, 1}};
    cv::Mat lines = cv::Mat::zeros(depth.size(), CV_8UC1);
    for (const Probe& probe : probes) {
        cv::Mat along;
        cv::filter2D(depth, along, CV_32F, probe.kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        for (const double share : LINE_SIDES) {
            const int off = std::max(2, int(share * n));
            const bool slanted = probe.dx != 0 && probe.dy != 0;
            const int step = slanted ? std::max(2, int(std::lround(off / std::sqrt(2.0)))) : off;
            mark_standing_out(along, probe.dx * step, probe.dy * step, level, lines);
        }
    }
    const int side = std::max(2, n / 2);
    // Beside a stroke the probes see its blurred flank, which the stroke already stands for.
    cv::Mat flanks;
    cv::dilate(strokes, flanks, cv::Mat::ones(2 * side + 1, 2 * side + 1, CV_8U));
    lines.setTo(0, flanks);
    cv::Mat labels, stats;
    const int count = labelled_components(lines, labels, stats);
    std::vector<unsigned char> long_run(std::size_t(count), 0);
    for (int i = 1; i < count; ++i) {
        const int extent = std::max(stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
        long_run[std::size_t(i)] = extent >= FAINT_LINE_PROBES * probe;
    }
    return flagged_pixels(labels, long_run);
}

}  // namespace korvex::extraction
