#include "app/model/resample.h"

#include "platform/errors.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

// The AVX2 kernels only where the compiler knows them; elsewhere (and in the plain build the tests compare
// against) the plain loops do all the work.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(KORVEX_PLAIN_KERNELS)
#include <immintrin.h>
#define KORVEX_RESAMPLE_AVX2 1
#else
#define KORVEX_RESAMPLE_AVX2 0
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace korvex::model {

namespace {

// Whether the AVX2 kernels run here: built for this processor family and supported by this processor.
bool has_avx2()
{
#if KORVEX_RESAMPLE_AVX2
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
#else
    return false;
#endif
}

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

// The pixels [lo, hi) of a row outside which every byte is zero. There every pass gives exactly zero (the
// rounding half is less than one level), so the work skips it: a rendered model's canvas is mostly transparent black.
struct Span {
    int lo = 0, hi = 0;
    bool empty() const { return lo >= hi; }
    void add(Span other)
    {
        if (other.empty())
            return;
        *this = empty() ? other : Span{std::min(lo, other.lo), std::max(hi, other.hi)};
    }
};

#if KORVEX_RESAMPLE_AVX2
// How many of the bytes from..to-1 of a row are zero, counted from the start (forward) or from the end; a whole
// 32-byte block at a time, for the zero margins of a canvas are most of its bytes.
__attribute__((target("avx2"))) int zero_run_avx2(const unsigned char* row, int from, int to, bool forward)
{
    int n = 0;
    for (; n + 32 <= to - from; n += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + (forward ? from + n : to - n - 32)));
        if (!_mm256_testz_si256(v, v))
            break;
    }
    return n;
}
#endif

Span nonzero_span(const unsigned char* row, int cols, int n)
{
    const int bytes = cols * n;
    int lo = 0;
#if KORVEX_RESAMPLE_AVX2
    if (has_avx2())
        lo = zero_run_avx2(row, 0, bytes, true);
#endif
    while (lo < bytes && row[lo] == 0)
        ++lo;
    if (lo == bytes)
        return {};
    int hi = bytes;
#if KORVEX_RESAMPLE_AVX2
    if (has_avx2())
        hi -= zero_run_avx2(row, lo, bytes, false);
#endif
    while (row[hi - 1] == 0)
        --hi;
    return {lo / n, (hi + n - 1) / n};
}

// Colour times alpha rounded as OpenCV's RGBA2mRGBA rounds it, (v a + 128) / 255, without the division.
inline unsigned char times_alpha(int v, int a)
{
    const int t = v * a + 128;
    return static_cast<unsigned char>((t + 1 + (t >> 8)) >> 8);
}

// Its inverse as OpenCV's mRGBA2RGBA: (v 255 + a / 2) / a, at most 255, and 0 under alpha 0.
inline unsigned char over_alpha(int v, int a)
{
    return a == 0 ? 0 : static_cast<unsigned char>(std::min(255, (v * 255 + a / 2) / a));
}

// Pixels from..to-1 with each colour weighed by its alpha through `weigh`; opaque ones are left as they are, as
// both roundings leave them.
template <unsigned char (*weigh)(int, int)>
void weigh_plain(const unsigned char* in, unsigned char* out, int from, int to)
{
    for (int x = from; x < to; ++x) {
        const unsigned char* p = in + 4 * x;
        unsigned char* q = out + 4 * x;
        const int a = p[3];
        for (int c = 0; c < 3; ++c)
            q[c] = a == 255 ? p[c] : weigh(p[c], a);
        q[3] = p[3];
    }
}

#if KORVEX_RESAMPLE_AVX2
// Whether the eight RGBA pixels of `v` are all opaque.
__attribute__((target("avx2"))) inline bool opaque8(__m256i v)
{
    const __m256i alpha = _mm256_set1_epi32(int(0xFF000000u));
    return _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(v, alpha), alpha)) == -1;
}

// Four RGBA pixels widened to 16 bits, times their alpha as times_alpha does; alpha itself kept.
__attribute__((target("avx2"))) inline __m256i times_alpha4(__m256i wide)
{
    const __m256i spread = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15,
                                            6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15);
    const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(wide, _mm256_shuffle_epi8(wide, spread)),
                                       _mm256_set1_epi16(128));
    const __m256i q = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(t, _mm256_set1_epi16(1)),
                                                         _mm256_srli_epi16(t, 8)), 8);
    return _mm256_blend_epi16(q, wide, 0x88);
}

// Pixels from..to-1 premultiplied, eight at a time: opaque ones are copied, as the rounding leaves them unchanged.
__attribute__((target("avx2"))) int premultiply_avx2(const unsigned char* in, unsigned char* out, int from, int to)
{
    int x = from;
    for (; x + 8 <= to; x += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * x));
        if (opaque8(v)) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x), v);
            continue;
        }
        const __m256i lo = times_alpha4(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
        const __m256i hi = times_alpha4(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8));
    }
    return x;
}

// The inverse needs a division, so only the blocks with translucent pixels take the plain way: a model's edges.
__attribute__((target("avx2"))) int unpremultiply_avx2(const unsigned char* in, unsigned char* out, int from, int to)
{
    int x = from;
    for (; x + 8 <= to; x += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * x));
        if (opaque8(v))
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x), v);
        else
            weigh_plain<over_alpha>(in, out, x, x + 8);
    }
    return x;
}
#endif

// RGBA pixels span.lo..span.hi-1 of `in`, colours multiplied by alpha (or divided, `inverse`), into `out`.
void weigh_by_alpha(const unsigned char* in, unsigned char* out, Span span, bool inverse)
{
    if (span.empty())
        return;
    int done = span.lo;
#if KORVEX_RESAMPLE_AVX2
    if (has_avx2())
        done = inverse ? unpremultiply_avx2(in, out, span.lo, span.hi) : premultiply_avx2(in, out, span.lo, span.hi);
#endif
    if (inverse)
        weigh_plain<over_alpha>(in, out, done, span.hi);
    else
        weigh_plain<times_alpha>(in, out, done, span.hi);
}

// One output row of the vertical pass, values from..to-1: `count` input rows, every value of a row alike.
void vertical_row_plain(const unsigned char* const* rows, int count, const std::int16_t* w, unsigned char* out,
                        int from, int to, std::vector<std::int32_t>& acc)
{
    if (from >= to)
        return;
    acc.assign(size_t(to - from), HALF);
    for (int k = 0; k < count; ++k) {
        const unsigned char* s = rows[k] + from;
        const std::int32_t wk = w[k];
        for (int i = 0; i < to - from; ++i)
            acc[size_t(i)] += s[i] * wk;
    }
    for (int i = 0; i < to - from; ++i)
        out[from + i] = clip8(acc[size_t(i)]);
}

#if KORVEX_RESAMPLE_AVX2
// The same in blocks of 32 values from `from`; returns where the blocks end.
__attribute__((target("avx2"))) int vertical_row_avx2(const unsigned char* const* rows, int count,
                                                      const std::int16_t* w, unsigned char* out, int from, int to)
{
    const __m256i half = _mm256_set1_epi32(HALF);
    int i = from;
    for (; i + 32 <= to; i += 32) {
        __m256i acc[4] = {half, half, half, half};
        int k = 0;
        for (; k + 1 < count; k += 2) {
            const __m256i pair = _mm256_set1_epi32(int((std::uint32_t(std::uint16_t(w[k + 1])) << 16) |
                                                       std::uint16_t(w[k])));
            const unsigned char* r0 = rows[k] + i;
            const unsigned char* r1 = rows[k + 1] + i;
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
            const unsigned char* r0 = rows[k] + i;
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
#endif

// Zeroes the bytes of `was` outside `now`: a buffer that held a row of span `was` gets one of span `now`.
void clear_outside(unsigned char* row, Span was, Span now)
{
    if (was.empty())
        return;
    if (now.empty())
        now = {was.hi, was.hi};
    std::memset(row + was.lo, 0, size_t(std::max(0, std::min(was.hi, now.lo) - was.lo)));
    const int from = std::max(was.lo, now.hi);
    std::memset(row + from, 0, size_t(std::max(0, was.hi - from)));
}

// One output row from `count` input rows: values from..to-1 computed, and those of `dirty` (which may not be
// zero) outside them zeroed; `dirty` becomes from..to-1.
void vertical_row(const unsigned char* const* rows, int count, const std::int16_t* w, unsigned char* out, int from,
                  int to, Span& dirty, std::vector<std::int32_t>& acc)
{
    clear_outside(out, dirty, {from, to});
    dirty = {from, to};
    int done = from;
#if KORVEX_RESAMPLE_AVX2
    if (has_avx2())
        done = vertical_row_avx2(rows, count, w, out, from, to);
#endif
    vertical_row_plain(rows, count, w, out, done, to, acc);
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

// The horizontal taps with their weights laid out for the RGBA kernel: per output pixel, per group of four taps,
// (w0 w1) x4 then (w2 w3) x4.
struct Across {
    Taps taps;
    int groups = 0;
    std::vector<std::int16_t> laid;  // empty where the RGBA kernel does not run
};

Across make_across(Taps taps, int channels)
{
    Across across;
    across.groups = (taps.width + 3) / 4;
    if (channels == 4 && has_avx2()) {
        const size_t outputs = taps.first.size();
        const int groups = across.groups;
        across.laid.assign(outputs * size_t(groups) * 16, 0);
        for (size_t x = 0; x < outputs; ++x) {
            const std::int16_t* w = &taps.weights[x * size_t(taps.width)];
            for (int g = 0; g < groups; ++g) {
                std::int16_t* d = &across.laid[(x * size_t(groups) + size_t(g)) * 16];
                for (int half = 0; half < 2; ++half)
                    for (int c = 0; c < 4; ++c)
                        for (int t = 0; t < 2; ++t) {
                            const int k = 4 * g + 2 * half + t;
                            d[half * 8 + c * 2 + t] = k < taps.count[x] ? w[k] : 0;
                        }
            }
        }
    }
    across.taps = std::move(taps);
    return across;
}

// Whether output pixel x reads any source pixel of `span`; where it does not, it is zero. Every pixel reads some
// source pixel, so a span of the whole row needs no test.
inline bool reaches(const Taps& taps, int x, Span span, bool whole)
{
    const int first = taps.first[size_t(x)];
    return whole || (first < span.hi && first + taps.count[size_t(x)] > span.lo);
}

// Adds output pixel x, the pixels coming in order, to the span of those made.
inline void extend(Span& made, int x)
{
    if (made.hi == 0)
        made.lo = x;
    made.hi = x + 1;
}

#if KORVEX_RESAMPLE_AVX2
// One RGBA output pixel from four taps per step, the row's last pixels through the plain kernel where the last
// load would read past the row. Returns the span of pixels that may not be zero.
__attribute__((target("avx2"))) Span horizontal_row_rgba_avx2(const unsigned char* row, int in_cols, Span span,
                                                              const Across& across, unsigned char* out, int out_cols)
{
    // (R0 R1 G0 G1 B0 B1 A0 A1 R2 R3 G2 G3 B2 B3 A2 A3) from four RGBA pixels.
    const __m128i order = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const Taps& taps = across.taps;
    const bool whole = span.lo <= 0 && span.hi >= in_cols;
    Span made;
    for (int x = 0; x < out_cols; ++x) {
        if (!reaches(taps, x, span, whole)) {
            std::memset(out + 4 * x, 0, 4);
            continue;
        }
        extend(made, x);
        const int first = taps.first[size_t(x)];
        const int count = taps.count[size_t(x)];
        const int steps = (count + 3) / 4;
        if (first + 4 * steps > in_cols) {
            horizontal_pixel_plain<4>(row, first, count, &taps.weights[size_t(x) * size_t(taps.width)], out + 4 * x);
            continue;
        }
        __m256i acc = _mm256_setzero_si256();
        const std::int16_t* w = &across.laid[size_t(x) * size_t(across.groups) * 16];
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
    return made;
}
#endif

template <int N>
Span horizontal_row_plain(const unsigned char* row, int in_cols, Span span, const Taps& taps, unsigned char* out,
                          int out_cols)
{
    const bool whole = span.lo <= 0 && span.hi >= in_cols;
    Span made;
    for (int x = 0; x < out_cols; ++x) {
        if (!reaches(taps, x, span, whole)) {
            std::memset(out + N * x, 0, N);
            continue;
        }
        extend(made, x);
        horizontal_pixel_plain<N>(row, taps.first[size_t(x)], taps.count[size_t(x)],
                                  &taps.weights[size_t(x) * size_t(taps.width)], out + N * x);
    }
    return made;
}

// One row of `in_cols` pixels, zero outside `span`, through the horizontal pass. Returns the span of output pixels
// that may not be zero.
Span horizontal_row(const unsigned char* row, int in_cols, int n, Span span, const Across& across, unsigned char* out,
                    int out_cols)
{
#if KORVEX_RESAMPLE_AVX2
    if (!across.laid.empty())
        return horizontal_row_rgba_avx2(row, in_cols, span, across, out, out_cols);
#endif
    switch (n) {
    case 1: return horizontal_row_plain<1>(row, in_cols, span, across.taps, out, out_cols);
    case 3: return horizontal_row_plain<3>(row, in_cols, span, across.taps, out, out_cols);
    default: return horizontal_row_plain<4>(row, in_cols, span, across.taps, out, out_cols);
    }
}

#if KORVEX_RESAMPLE_AVX2
// Stops at the first pixel that is not opaque: a rendered canvas answers at its transparent corner.
__attribute__((target("avx2"))) int opaque_run_avx2(const unsigned char* row, int cols)
{
    int x = 0;
    while (x + 8 <= cols && opaque8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4 * x))))
        x += 8;
    return x;
}
#endif

bool fully_opaque(const cv::Mat& rgba)
{
    for (int y = 0; y < rgba.rows; ++y) {
        const unsigned char* pixel = rgba.ptr<unsigned char>(y);
        int x = 0;
#if KORVEX_RESAMPLE_AVX2
        if (has_avx2())
            x = opaque_run_avx2(pixel, rgba.cols);
#endif
        for (; x < rgba.cols; ++x)
            if (pixel[4 * x + 3] != 255)
                return false;
    }
    return true;
}

// The last few rows a run of output rows needs, each made once: a ring indexed by row number.
class RowRing {
public:
    RowRing(int rows, size_t row_bytes)
        : m_data(size_t(rows) * row_bytes, 0), m_rows(size_t(rows), -1), m_spans(size_t(rows)), m_bytes(row_bytes)
    {
    }

    // Row r, made by `make(r, buffer, span of the buffer's previous row)`, which returns the new row's span.
    template <class Make>
    const unsigned char* get(int r, Span& span, Make&& make)
    {
        const size_t slot = size_t(r) % m_rows.size();
        unsigned char* row = &m_data[slot * m_bytes];
        if (m_rows[slot] != r) {
            m_spans[slot] = make(r, row, m_spans[slot]);
            m_rows[slot] = r;
        }
        span = m_spans[slot];
        return row;
    }

private:
    std::vector<unsigned char> m_data;
    std::vector<int> m_rows;
    std::vector<Span> m_spans;
    size_t m_bytes;
};

// Both passes without a full-size premultiplied copy: source rows are premultiplied a few at a time into a small
// ring. Rows first (the halving of a fine view's canvas): each output row goes through a one-row buffer, so no
// intermediate image is written either; at 3486 x 5140 those copies cost more than the filtering. Columns first:
// the columns pass writes the narrower intermediate, as making its rows again for each run of output rows would
// cost more.
class TwoPasses {
public:
    TwoPasses(const cv::Mat& image, cv::Size size, Taps across, Taps down, bool weighted, bool rows_first)
        : m_in(image), m_size(size), m_n(image.channels()), m_weighted(weighted), m_rows_first(rows_first),
          m_resize_x(size.width != image.cols), m_resize_y(size.height != image.rows),
          m_across(make_across(std::move(across), image.channels())), m_down(std::move(down)),
          m_spans(size_t(image.rows))
    {
    }

    cv::Mat run()
    {
        cv::parallel_for_(cv::Range(0, m_in.rows), [&](const cv::Range& rows) {
            for (int y = rows.start; y < rows.end; ++y)
                m_spans[size_t(y)] = nonzero_span(m_in.ptr<unsigned char>(y), m_in.cols, m_n);
        }, std::max(1.0, m_in.rows / 64.0));
        if (m_resize_y && !m_rows_first) {
            m_columns.create(m_in.rows, m_size.width, m_in.type());
            m_column_spans.resize(size_t(m_in.rows));
            cv::parallel_for_(cv::Range(0, m_in.rows), [&](const cv::Range& rows) {
                Rows source(*this, 1);
                for (int y = rows.start; y < rows.end; ++y)
                    m_column_spans[size_t(y)] = reduce_row(source, y, m_columns.ptr<unsigned char>(y));
            });
        }
        cv::Mat out(m_size, m_in.type());
        // Each run of output rows premultiplies again the few source rows it shares with the run before.
        const double runs = std::clamp(m_size.height / 16, 1, 4 * cv::getNumThreads());
        cv::parallel_for_(cv::Range(0, m_size.height), [&](const cv::Range& rows) { make_rows(out, rows); }, runs);
        return out;
    }

private:
    // The source rows as the first pass reads them: the image's own, or premultiplied in a ring of `ring` rows.
    class Rows {
    public:
        Rows(const TwoPasses& passes, int ring)
            : m_passes(passes), m_ring(passes.m_weighted ? ring : 0, size_t(passes.m_in.cols) * 4)
        {
        }

        const unsigned char* get(int r, Span& span)
        {
            const cv::Mat& in = m_passes.m_in;
            span = m_passes.m_spans[size_t(r)];
            if (!m_passes.m_weighted)
                return in.ptr<unsigned char>(r);
            return m_ring.get(r, span, [&](int, unsigned char* row, Span old) {
                clear_outside(row, {4 * old.lo, 4 * old.hi}, {4 * span.lo, 4 * span.hi});
                weigh_by_alpha(in.ptr<unsigned char>(r), row, span, false);
                return span;
            });
        }

    private:
        const TwoPasses& m_passes;
        RowRing m_ring;
    };

    Span reduce_row(Rows& source, int y, unsigned char* out) const
    {
        Span span;
        const unsigned char* row = source.get(y, span);
        return horizontal_row(row, m_in.cols, m_n, span, m_across, out, m_size.width);
    }

    void make_rows(cv::Mat& out, const cv::Range& rows) const
    {
        const size_t in_bytes = size_t(m_in.cols) * size_t(m_n), out_bytes = size_t(out.cols) * size_t(m_n);
        Rows source(*this, m_rows_first ? m_down.width : 1);
        std::vector<unsigned char> line(m_rows_first && m_resize_x ? in_bytes : 0);
        std::vector<unsigned char> weighted_row(m_weighted ? out_bytes : 0);
        std::vector<const unsigned char*> inputs(size_t(m_down.width));
        std::vector<std::int32_t> acc;
        Span line_dirty;  // the line buffer starts zero
        for (int y = rows.start; y < rows.end; ++y) {
            unsigned char* target = m_weighted ? weighted_row.data() : out.ptr<unsigned char>(y);
            Span made;
            if (!m_resize_y) {
                made = reduce_row(source, y, target);
            } else {
                const int first = m_down.first[size_t(y)], count = m_down.count[size_t(y)];
                for (int k = 0; k < count; ++k) {
                    Span span;
                    if (m_rows_first) {
                        inputs[size_t(k)] = source.get(first + k, span);
                    } else {
                        inputs[size_t(k)] = m_columns.ptr<unsigned char>(first + k);
                        span = m_column_spans[size_t(first + k)];
                    }
                    made.add(span);
                }
                const std::int16_t* w = &m_down.weights[size_t(y) * size_t(m_down.width)];
                const bool through_line = m_rows_first && m_resize_x;
                // A new output row holds anything; the weighted row is read only within `made`.
                Span fresh = m_weighted ? Span{} : Span{0, int(out_bytes)};
                vertical_row(inputs.data(), count, w, through_line ? line.data() : target, made.lo * m_n,
                             made.hi * m_n, through_line ? line_dirty : fresh, acc);
                if (through_line)
                    made = horizontal_row(line.data(), m_in.cols, m_n, made, m_across, target, out.cols);
            }
            if (m_weighted) {
                unsigned char* d = out.ptr<unsigned char>(y);
                clear_outside(d, {0, int(out_bytes)}, {4 * made.lo, 4 * made.hi});
                weigh_by_alpha(target, d, made, true);
            }
        }
    }

    const cv::Mat& m_in;
    cv::Size m_size;
    int m_n;
    bool m_weighted, m_rows_first, m_resize_x, m_resize_y;
    Across m_across;
    Taps m_down;
    std::vector<Span> m_spans;  // of the source rows
    cv::Mat m_columns;          // columns first: the columns pass, and its rows' spans
    std::vector<Span> m_column_spans;
};

// The plain form: a premultiplied copy, then each pass over the whole image, every pixel computed.
cv::Mat every_pixel(const cv::Mat& image, cv::Size size, const Taps& across, const Taps& down, bool weighted,
                    bool rows_first)
{
    cv::Mat source;  // a new image when weighted: converting into a header of `image` would change the caller's
    if (weighted)
        cv::cvtColor(image, source, cv::COLOR_RGBA2mRGBA);
    else
        source = image;
    const int n = image.channels();
    auto rows_pass = [&](const cv::Mat& in) {
        cv::Mat out(size.height, in.cols, in.type());
        std::vector<std::int32_t> acc;
        std::vector<const unsigned char*> inputs(size_t(down.width));
        for (int y = 0; y < out.rows; ++y) {
            for (int k = 0; k < down.count[size_t(y)]; ++k)
                inputs[size_t(k)] = in.ptr<unsigned char>(down.first[size_t(y)] + k);
            Span all{0, in.cols * n};
            vertical_row(inputs.data(), down.count[size_t(y)], &down.weights[size_t(y) * size_t(down.width)],
                         out.ptr<unsigned char>(y), 0, in.cols * n, all, acc);
        }
        return out;
    };
    auto columns_pass = [&](const cv::Mat& in) {
        const Across laid = make_across(across, n);
        cv::Mat out(in.rows, size.width, in.type());
        for (int y = 0; y < out.rows; ++y)
            horizontal_row(in.ptr<unsigned char>(y), in.cols, n, {0, in.cols}, laid, out.ptr<unsigned char>(y),
                           out.cols);
        return out;
    };
    cv::Mat out;
    if (size.height == source.rows)
        out = columns_pass(source);
    else if (size.width == source.cols)
        out = rows_pass(source);
    else
        out = rows_first ? columns_pass(rows_pass(source)) : rows_pass(columns_pass(source));
    if (weighted)
        cv::cvtColor(out, out, cv::COLOR_mRGBA2RGBA);
    return out;
}

cv::Mat resample_checked(const cv::Mat& image, cv::Size size, Filter filter, AlphaWeighting weighting,
                         bool every)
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
        cv::cvtColor(resample_checked(rgba, size, filter, AlphaWeighting::straight, every), out, cv::COLOR_RGBA2RGB);
        return out;
    }
    const bool weighted = image.channels() == 4 && weighting == AlphaWeighting::premultiplied && !fully_opaque(image);
    Taps across = make_taps(image.cols, size.width, filter);
    Taps down = make_taps(image.rows, size.height, filter);
    // Take first the pass that leaves less work for the other (the results differ only in rounding).
    const double y_first = double(size.height) * image.cols * (down.width + 2) +
                           double(size.height) * size.width * across.width;
    const double x_first = double(image.rows) * size.width * (across.width + 2) +
                           double(size.height) * size.width * down.width;
    const bool rows_first = size.height != image.rows && (size.width == image.cols || y_first <= x_first);
    if (every)
        return every_pixel(image, size, across, down, weighted, rows_first);
    return TwoPasses(image, size, std::move(across), std::move(down), weighted, rows_first).run();
}

}  // namespace

cv::Mat resample(const cv::Mat& image, cv::Size size, Filter filter, AlphaWeighting weighting)
{
    return resample_checked(image, size, filter, weighting, false);
}

namespace detail {

cv::Mat resample_every_pixel(const cv::Mat& image, cv::Size size, Filter filter, AlphaWeighting weighting)
{
    return resample_checked(image, size, filter, weighting, true);
}

}  // namespace detail

}  // namespace korvex::model
