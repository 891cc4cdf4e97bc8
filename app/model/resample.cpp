#include "app/model/resample.h"

#include "platform/errors.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace korvex::model {

namespace {

// Fixed-point weights of 14 bits fit 16-bit lanes, so two taps go through one multiply-add instruction.
constexpr int PRECISION_BITS = 14;
constexpr double PI = 3.14159265358979323846;

double filter_support(Filter filter)
{
    switch (filter) {
    case Filter::box: return 0.5;
    case Filter::bilinear: return 1.0;
    case Filter::bicubic: return 2.0;
    case Filter::lanczos: return 3.0;
    }
    return 1.0;
}

double sinc(double x)
{
    if (x == 0.0)
        return 1.0;
    x *= PI;
    return std::sin(x) / x;
}

double filter_value(Filter filter, double x)
{
    switch (filter) {
    case Filter::box: return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0;
    case Filter::bilinear: x = std::abs(x); return x < 1.0 ? 1.0 - x : 0.0;
    case Filter::bicubic: {
        constexpr double a = -0.5;
        x = std::abs(x);
        if (x < 1.0)
            return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
        if (x < 2.0)
            return (((x - 5.0) * x + 8.0) * x - 4.0) * a;
        return 0.0;
    }
    case Filter::lanczos: return (x > -3.0 && x < 3.0) ? sinc(x) * sinc(x / 3.0) : 0.0;
    }
    return 0.0;
}

// For each output index: the first contributing source index and its fixed-point weights.
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<std::int16_t> weights;  // `width` weights per output index, each row summing to 2^14 exactly
    int width = 0;
};

Taps make_taps(int in_size, int out_size, Filter filter)
{
    const double scale = double(in_size) / out_size;
    const double widen = std::max(scale, 1.0);  // reduction widens the kernel, or thin CAD lines alias away
    const double support = filter_support(filter) * widen;
    Taps taps;
    taps.width = int(std::ceil(support)) * 2 + 1;
    taps.first.resize(size_t(out_size));
    taps.count.resize(size_t(out_size));
    taps.weights.assign(size_t(out_size) * size_t(taps.width), 0);
    std::vector<double> w(size_t(taps.width));
    for (int i = 0; i < out_size; ++i) {
        const double centre = (i + 0.5) * scale;
        int lo = std::max(int(centre - support + 0.5), 0);
        int hi = std::min(int(centre + support + 0.5), in_size);
        hi = std::min(hi, lo + taps.width);
        double total = 0.0;
        for (int j = lo; j < hi; ++j) {
            w[size_t(j - lo)] = filter_value(filter, (j - centre + 0.5) / widen);
            total += w[size_t(j - lo)];
        }
        if (total == 0.0) {  // a box narrower than one source pixel: take the nearest
            lo = std::clamp(int(centre), 0, in_size - 1);
            hi = lo + 1;
            w[0] = total = 1.0;
        }
        taps.first[size_t(i)] = lo;
        taps.count[size_t(i)] = hi - lo;
        std::int16_t* out = &taps.weights[size_t(i) * size_t(taps.width)];
        int sum = 0, largest = 0;
        for (int j = 0; j < hi - lo; ++j) {
            const double v = w[size_t(j)] / total * (1 << PRECISION_BITS);
            out[j] = std::int16_t(std::lround(v));
            sum += out[j];
            if (out[j] > out[largest])
                largest = j;
        }
        // Rounded weights must still sum to one, or flat white paper comes out 254.
        out[largest] = std::int16_t(out[largest] + (1 << PRECISION_BITS) - sum);
    }
    return taps;
}

constexpr std::int32_t HALF = 1 << (PRECISION_BITS - 1);

inline unsigned char clip8(std::int32_t accumulated)
{
    const std::int32_t v = accumulated >> PRECISION_BITS;
    return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
}


// One output row of the vertical pass, values from..values-1: rows first..first+count of `in`, every value of a
// row alike.
void vertical_row_plain(const cv::Mat& in, int first, int count, const std::int16_t* w, unsigned char* out, int from,
                        int values, std::vector<std::int32_t>& acc)
{
    if (from >= values)
        return;
    acc.assign(size_t(values - from), HALF);
    for (int k = 0; k < count; ++k) {
        const unsigned char* s = in.ptr<unsigned char>(first + k) + from;
        const std::int32_t wk = w[k];
        for (int i = 0; i < values - from; ++i)
            acc[size_t(i)] += s[i] * wk;
    }
    for (int i = 0; i < values - from; ++i)
        out[from + i] = clip8(acc[size_t(i)]);
}

__attribute__((target("avx2"))) int vertical_row_avx2(const cv::Mat& in, int first, int count, const std::int16_t* w,
                                                      unsigned char* out, int values)
{
    const __m256i half = _mm256_set1_epi32(HALF);
    int i = 0;
    for (; i + 32 <= values; i += 32) {
        __m256i acc[4] = {half, half, half, half};
        int k = 0;
        for (; k + 1 < count; k += 2) {
            const __m256i pair = _mm256_set1_epi32(int((std::uint32_t(std::uint16_t(w[k + 1])) << 16) |
                                                       std::uint16_t(w[k])));
            const unsigned char* r0 = in.ptr<unsigned char>(first + k) + i;
            const unsigned char* r1 = in.ptr<unsigned char>(first + k + 1) + i;
            for (int h = 0; h < 2; ++h) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 16 * h));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 16 * h));
                const __m256i lo = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(a, b));
                const __m256i hi = _mm256_cvtepu8_epi16(_mm_unpackhi_epi8(a, b));
                acc[2 * h] = _mm256_add_epi32(acc[2 * h], _mm256_madd_epi16(lo, pair));
                acc[2 * h + 1] = _mm256_add_epi32(acc[2 * h + 1], _mm256_madd_epi16(hi, pair));
            }
        }
        if (k < count) {
            const __m256i single = _mm256_set1_epi32(std::uint16_t(w[k]));
            const unsigned char* r0 = in.ptr<unsigned char>(first + k) + i;
            const __m128i zero = _mm_setzero_si128();
            for (int h = 0; h < 2; ++h) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 16 * h));
                const __m256i lo = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(a, zero));
                const __m256i hi = _mm256_cvtepu8_epi16(_mm_unpackhi_epi8(a, zero));
                acc[2 * h] = _mm256_add_epi32(acc[2 * h], _mm256_madd_epi16(lo, single));
                acc[2 * h + 1] = _mm256_add_epi32(acc[2 * h + 1], _mm256_madd_epi16(hi, single));
            }
        }
        // acc[0] holds values i..i+7, acc[1] i+8..i+15, acc[2] i+16..i+23, acc[3] i+24..i+31.
        for (auto& a : acc)
            a = _mm256_srai_epi32(a, PRECISION_BITS);
        const __m256i words01 = _mm256_permute4x64_epi64(_mm256_packs_epi32(acc[0], acc[1]), 0xD8);
        const __m256i words23 = _mm256_permute4x64_epi64(_mm256_packs_epi32(acc[2], acc[3]), 0xD8);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words01, words23), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), bytes);
    }
    return i;
}

// Resizes the rows of `in` (all its columns and channels alike) with `taps`.
void vertical(const cv::Mat& in, cv::Mat& out, const Taps& taps)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    const int values = out.cols * out.channels();
    cv::parallel_for_(cv::Range(0, out.rows), [&](const cv::Range& rows) {
        std::vector<std::int32_t> acc;
        for (int y = rows.start; y < rows.end; ++y) {
            const std::int16_t* w = &taps.weights[size_t(y) * size_t(taps.width)];
            const int first = taps.first[size_t(y)];
            const int count = taps.count[size_t(y)];
            unsigned char* d = out.ptr<unsigned char>(y);
            const int done = avx2 ? vertical_row_avx2(in, first, count, w, d, values) : 0;
            vertical_row_plain(in, first, count, w, d, done, values, acc);
        }
    });
}

template <int N>
void horizontal_pixel_plain(const unsigned char* row, int first, int count, const std::int16_t* w, unsigned char* out)
{
    std::int32_t acc[N];
    for (int c = 0; c < N; ++c)
        acc[c] = HALF;
    const unsigned char* p = row + first * N;
    for (int k = 0; k < count; ++k, p += N)
        for (int c = 0; c < N; ++c)
            acc[c] += p[c] * w[k];
    for (int c = 0; c < N; ++c)
        out[c] = clip8(acc[c]);
}

// Weights laid out for the RGBA kernel: per output pixel, per group of four taps, (w0 w1) x4 then (w2 w3) x4.
std::vector<std::int16_t> rgba_weights(const Taps& taps, int groups)
{
    const size_t outputs = taps.first.size();
    std::vector<std::int16_t> laid(outputs * size_t(groups) * 16, 0);
    for (size_t x = 0; x < outputs; ++x) {
        const std::int16_t* w = &taps.weights[x * size_t(taps.width)];
        for (int g = 0; g < groups; ++g) {
            std::int16_t* d = &laid[(x * size_t(groups) + size_t(g)) * 16];
            for (int half = 0; half < 2; ++half)
                for (int c = 0; c < 4; ++c)
                    for (int t = 0; t < 2; ++t) {
                        const int k = 4 * g + 2 * half + t;
                        d[half * 8 + c * 2 + t] = k < taps.count[x] ? w[k] : 0;
                    }
        }
    }
    return laid;
}

// One RGBA output pixel from four taps per step; false when the last load would read past the row.
__attribute__((target("avx2"))) void horizontal_row_rgba_avx2(const unsigned char* row, int in_cols, const Taps& taps,
                                                              const std::vector<std::int16_t>& laid, int groups,
                                                              unsigned char* out, int out_cols)
{
    // (R0 R1 G0 G1 B0 B1 A0 A1 R2 R3 G2 G3 B2 B3 A2 A3) from four RGBA pixels.
    const __m128i order = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    for (int x = 0; x < out_cols; ++x) {
        const int first = taps.first[size_t(x)];
        const int count = taps.count[size_t(x)];
        const int steps = (count + 3) / 4;
        if (first + 4 * steps > in_cols) {
            horizontal_pixel_plain<4>(row, first, count, &taps.weights[size_t(x) * size_t(taps.width)], out + 4 * x);
            continue;
        }
        __m256i acc = _mm256_setzero_si256();
        const std::int16_t* w = &laid[size_t(x) * size_t(groups) * 16];
        const unsigned char* p = row + 4 * first;
        for (int g = 0; g < steps; ++g, p += 16, w += 16) {
            const __m128i pixels = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), order);
            const __m256i weights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_cvtepu8_epi16(pixels), weights));
        }
        __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
        sum = _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(HALF)), PRECISION_BITS);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(sum, sum), sum);
        const int packed = _mm_cvtsi128_si32(bytes);
        std::memcpy(out + 4 * x, &packed, 4);
    }
}

void horizontal(const cv::Mat& in, cv::Mat& out, const Taps& taps)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    const int n = in.channels();
    const int groups = (taps.width + 3) / 4;
    const std::vector<std::int16_t> laid = n == 4 && avx2 ? rgba_weights(taps, groups) : std::vector<std::int16_t>();
    cv::parallel_for_(cv::Range(0, out.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const unsigned char* s = in.ptr<unsigned char>(y);
            unsigned char* d = out.ptr<unsigned char>(y);
            if (n == 4 && avx2) {
                horizontal_row_rgba_avx2(s, in.cols, taps, laid, groups, d, out.cols);
                continue;
            }
            for (int x = 0; x < out.cols; ++x) {
                const std::int16_t* w = &taps.weights[size_t(x) * size_t(taps.width)];
                const int first = taps.first[size_t(x)], count = taps.count[size_t(x)];
                switch (n) {
                case 1: horizontal_pixel_plain<1>(s, first, count, w, d + x); break;
                case 3: horizontal_pixel_plain<3>(s, first, count, w, d + 3 * x); break;
                default: horizontal_pixel_plain<4>(s, first, count, w, d + 4 * x); break;
                }
            }
        }
    });
}

// Stops at the first pixel that is not opaque: a rendered canvas answers at its transparent corner.
bool fully_opaque(const cv::Mat& rgba)
{
    for (int y = 0; y < rgba.rows; ++y) {
        const unsigned char* pixel = rgba.ptr<unsigned char>(y);
        for (int x = 0; x < rgba.cols; ++x)
            if (pixel[4 * x + 3] != 255)
                return false;
    }
    return true;
}

}  // namespace

cv::Mat resample(const cv::Mat& image, cv::Size size, Filter filter, AlphaWeighting weighting)
{
    if (image.empty() || image.depth() != CV_8U || (image.channels() != 1 && image.channels() != 3 && image.channels() != 4))
        throw ProgrammingError("resample: expected a non-empty 8-bit grey, RGB or RGBA image");
    if (size.width <= 0 || size.height <= 0)
        throw ProgrammingError("resample: invalid target size " + std::to_string(size.width) + "x" +
                               std::to_string(size.height));
    if (size == image.size())
        return image.clone();

    if (image.channels() == 3 && size.width != image.cols) {
        // The horizontal pass has a vectorised kernel for four channels only; the detour costs less than it saves.
        cv::Mat rgba, out;
        cv::cvtColor(image, rgba, cv::COLOR_RGB2RGBA);
        cv::cvtColor(resample(rgba, size, filter, AlphaWeighting::straight), out, cv::COLOR_RGBA2RGB);
        return out;
    }
    const bool weighted = image.channels() == 4 && weighting == AlphaWeighting::premultiplied && !fully_opaque(image);
    cv::Mat source = image;
    if (weighted)
        cv::cvtColor(image, source, cv::COLOR_RGBA2mRGBA);

    const Taps across = make_taps(source.cols, size.width, filter);
    const Taps down = make_taps(source.rows, size.height, filter);
    const bool resize_x = size.width != source.cols;
    const bool resize_y = size.height != source.rows;
    auto rows_pass = [&](const cv::Mat& in, int out_rows, const Taps& taps) {
        cv::Mat out(out_rows, in.cols, in.type());
        vertical(in, out, taps);
        return out;
    };
    auto columns_pass = [&](const cv::Mat& in, int out_cols) {
        cv::Mat out(in.rows, out_cols, in.type());
        horizontal(in, out, across);
        return out;
    };
    cv::Mat out;
    if (!resize_x) {
        out = rows_pass(source, size.height, down);
    } else if (!resize_y) {
        out = columns_pass(source, size.width);
    } else {
        // Take first the pass that leaves less work for the other (the results differ only in rounding).
        const double y_first = double(size.height) * source.cols * (down.width + 2) +
                               double(size.height) * size.width * across.width;
        const double x_first = double(source.rows) * size.width * (across.width + 2) +
                               double(size.height) * size.width * down.width;
        out = y_first <= x_first ? columns_pass(rows_pass(source, size.height, down), size.width)
                                 : rows_pass(columns_pass(source, size.width), size.height, down);
    }
    if (weighted)
        cv::cvtColor(out, out, cv::COLOR_mRGBA2RGBA);
    return out;
}

}  // namespace korvex::model
