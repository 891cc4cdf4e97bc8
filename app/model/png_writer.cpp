#include "app/model/png_writer.h"

#include "platform/errors.h"

#include <opencv2/core/utility.hpp>

#include <zlib.h>

// The AVX2 filter kernels only where the compiler knows them; elsewhere (and in the plain build the tests compare
// against) the plain loops do all the work.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(KORVEX_PLAIN_KERNELS)
#include <immintrin.h>
#define KORVEX_PNG_AVX2 1
#else
#define KORVEX_PNG_AVX2 0
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace korvex::model {

namespace {

constexpr std::size_t WINDOW = 32768;               // deflate's history: each band is primed with this much
constexpr std::size_t BAND_BYTES = 1u << 20;        // filtered bytes per deflate band
constexpr std::size_t MAX_CHUNK = 1u << 30;         // bytes per IDAT chunk, well below the format's 2^31 - 1

void put_u32(std::string& out, std::uint32_t value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

void put_chunk(std::string& out, const char* type, const char* data, std::size_t size)
{
    put_u32(out, static_cast<std::uint32_t>(size));
    const std::size_t start = out.size();
    out.append(type, 4);
    out.append(data, size);
    put_u32(out, static_cast<std::uint32_t>(
                     crc32(0, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(size + 4))));
}

inline unsigned char paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return static_cast<unsigned char>(a);
    return static_cast<unsigned char>(pb <= pc ? b : c);
}

inline unsigned magnitude(int residual)
{
    return static_cast<unsigned>(std::abs(static_cast<int>(static_cast<signed char>(residual))));
}

inline int predicted(int filter, int a, int b, int c)
{
    return filter == 0 ? 0 : filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) >> 1 : paeth(a, b, c);
}

// Bytes [from, to) of a row: a is the byte one pixel left (0 before the row), b the byte above, c above-left.
void add_sums(const unsigned char* row, const unsigned char* prior, std::size_t from, std::size_t to, std::size_t step,
              std::uint64_t* sums)
{
    for (std::size_t i = from; i < to; ++i) {
        const int a = i >= step ? row[i - step] : 0;
        const int b = prior[i];
        const int c = i >= step ? prior[i - step] : 0;
        for (int f = 0; f < 5; ++f)
            sums[f] += magnitude(row[i] - predicted(f, a, b, c));
    }
}

void write_residuals(const unsigned char* row, const unsigned char* prior, std::size_t from, std::size_t to,
                     std::size_t step, int filter, unsigned char* out)
{
    for (std::size_t i = from; i < to; ++i) {
        const int a = i >= step ? row[i - step] : 0;
        const int c = i >= step ? prior[i - step] : 0;
        out[i] = static_cast<unsigned char>(row[i] - predicted(filter, a, prior[i], c));
    }
}

#if KORVEX_PNG_AVX2
// Sixteen bytes at a time, the same predictions as predicted(): paeth in 16-bit lanes, the floor average as the
// rounded-up one less the dropped low bit.
__attribute__((target("avx2"))) inline __m128i paeth16(__m128i a, __m128i b, __m128i c)
{
    const __m256i wa = _mm256_cvtepu8_epi16(a), wb = _mm256_cvtepu8_epi16(b), wc = _mm256_cvtepu8_epi16(c);
    const __m256i b_c = _mm256_sub_epi16(wb, wc), a_c = _mm256_sub_epi16(wa, wc);
    const __m256i pa = _mm256_abs_epi16(b_c), pb = _mm256_abs_epi16(a_c);
    const __m256i pc = _mm256_abs_epi16(_mm256_add_epi16(b_c, a_c));
    const __m256i not_a = _mm256_or_si256(_mm256_cmpgt_epi16(pa, pb), _mm256_cmpgt_epi16(pa, pc));
    const __m256i not_b = _mm256_cmpgt_epi16(pb, pc);
    const __m256i pick = _mm256_blendv_epi8(wa, _mm256_blendv_epi8(wb, wc, not_b), not_a);
    return _mm_packus_epi16(_mm256_castsi256_si128(pick), _mm256_extracti128_si256(pick, 1));
}

__attribute__((target("avx2"))) inline __m128i predicted16(int filter, __m128i a, __m128i b, __m128i c)
{
    switch (filter) {
    case 0: return _mm_setzero_si128();
    case 1: return a;
    case 2: return b;
    case 3: return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
    default: return paeth16(a, b, c);
    }
}

// Whole blocks of 16 bytes from `from` (at least one pixel into the row); returns where they end.
__attribute__((target("avx2"))) std::size_t add_sums_avx2(const unsigned char* row, const unsigned char* prior,
                                                          std::size_t from, std::size_t n, std::size_t step,
                                                          std::uint64_t* sums)
{
    __m128i total[5];
    for (__m128i& t : total)
        t = _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128();
    std::size_t i = from;
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i - step));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i - step));
        for (int f = 0; f < 5; ++f)
            total[f] = _mm_add_epi64(total[f], _mm_sad_epu8(_mm_abs_epi8(_mm_sub_epi8(x, predicted16(f, a, b, c))), zero));
    }
    for (int f = 0; f < 5; ++f)
        sums[f] += static_cast<std::uint64_t>(_mm_cvtsi128_si64(total[f])) +
                   static_cast<std::uint64_t>(_mm_extract_epi64(total[f], 1));
    return i;
}

__attribute__((target("avx2"))) void write_residuals_avx2(const unsigned char* row, const unsigned char* prior,
                                                          std::size_t from, std::size_t to, std::size_t step,
                                                          int filter, unsigned char* out)
{
    for (std::size_t i = from; i < to; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i - step));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i - step));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(x, predicted16(filter, a, b, c)));
    }
}
#endif

// One row of `n` bytes (bpp per pixel) filtered into out[0] (the filter type) and out[1 … n]; `prior` is the
// row above, or null for the first row. Keeps the filter whose residuals, read as signed bytes, have the
// smallest sum of magnitudes (the common encoders' choice): one pass to compare, one to write.
void filter_row(const unsigned char* row, const unsigned char* prior, std::size_t n, int bpp, unsigned char* out,
                std::vector<unsigned char>& zeros)
{
#if KORVEX_PNG_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");
#endif
    if (!prior) {
        zeros.assign(n, 0);
        prior = zeros.data();
    }
    const std::size_t step = static_cast<std::size_t>(bpp);
    const std::size_t head = std::min(n, step);  // the first pixel has nothing to its left
    std::uint64_t sums[5] = {0, 0, 0, 0, 0};
    add_sums(row, prior, 0, head, step, sums);
    std::size_t blocks_end = head;
#if KORVEX_PNG_AVX2
    if (avx2)
        blocks_end = add_sums_avx2(row, prior, head, n, step, sums);
#endif
    add_sums(row, prior, blocks_end, n, step, sums);
    const int best = static_cast<int>(std::min_element(sums, sums + 5) - sums);
    out[0] = static_cast<unsigned char>(best);
    write_residuals(row, prior, 0, head, step, best, out + 1);
#if KORVEX_PNG_AVX2
    if (avx2)
        write_residuals_avx2(row, prior, head, blocks_end, step, best, out + 1);
#endif
    write_residuals(row, prior, blocks_end, n, step, best, out + 1);
}

// Raw deflate of data[begin, end), primed with up to WINDOW bytes before begin; the last band ends the stream,
// the others end byte-aligned without closing it, so the bands can be joined.
std::string deflate_band(const unsigned char* data, std::size_t begin, std::size_t end, bool last, int level)
{
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw ProgrammingError("parallel_png: deflateInit2 failed");
    if (begin > 0) {
        const std::size_t primed = std::min(begin, WINDOW);
        deflateSetDictionary(&z, data + begin - primed, static_cast<uInt>(primed));
    }
    std::string out(deflateBound(&z, static_cast<uLong>(end - begin)) + 16, '\0');
    z.next_in = const_cast<Bytef*>(data + begin);
    z.avail_in = static_cast<uInt>(end - begin);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    const bool complete = z.avail_out > 0 && (last ? status == Z_STREAM_END : (status == Z_OK && z.avail_in == 0));
    out.resize(z.total_out);
    deflateEnd(&z);
    if (!complete)
        throw ProgrammingError("parallel_png: deflate did not complete a band");
    return out;
}

}  // namespace

std::string parallel_png(const cv::Mat& image, int level)
{
    if (image.empty() || image.depth() != CV_8U || (image.channels() != 1 && image.channels() != 3 && image.channels() != 4))
        throw ProgrammingError("parallel_png: expected a non-empty 8-bit grey, RGB or RGBA image");
    const int bpp = image.channels();
    const std::size_t row_bytes = static_cast<std::size_t>(image.cols) * static_cast<std::size_t>(bpp);
    const std::size_t line = row_bytes + 1;
    const std::size_t rows = static_cast<std::size_t>(image.rows);

    std::vector<unsigned char> filtered(rows * line);
    cv::parallel_for_(cv::Range(0, image.rows), [&](const cv::Range& range) {
        std::vector<unsigned char> zeros;
        for (int y = range.start; y < range.end; ++y)
            filter_row(image.ptr<unsigned char>(y), y > 0 ? image.ptr<unsigned char>(y - 1) : nullptr, row_bytes,
                       bpp, filtered.data() + static_cast<std::size_t>(y) * line, zeros);
    });

    const std::size_t total = filtered.size();
    const std::size_t bands = std::max<std::size_t>(1, (total + BAND_BYTES - 1) / BAND_BYTES);
    std::vector<std::string> pieces(bands);
    std::vector<uLong> checks(bands);
    cv::parallel_for_(cv::Range(0, static_cast<int>(bands)), [&](const cv::Range& range) {
        for (int b = range.start; b < range.end; ++b) {
            const std::size_t begin = static_cast<std::size_t>(b) * BAND_BYTES;
            const std::size_t end = std::min(total, begin + BAND_BYTES);
            pieces[b] = deflate_band(filtered.data(), begin, end, b + 1 == static_cast<int>(bands), level);
            checks[b] = adler32(adler32(0, nullptr, 0), filtered.data() + begin, static_cast<uInt>(end - begin));
        }
    });
    uLong check = checks[0];
    for (std::size_t b = 1; b < bands; ++b)
        check = adler32_combine(check, checks[b], static_cast<z_off_t>(std::min(total, (b + 1) * BAND_BYTES) - b * BAND_BYTES));

    std::string stream("\x78\x01", 2);  // zlib header: deflate, 32 KiB window
    for (const std::string& piece : pieces)
        stream += piece;
    put_u32(stream, static_cast<std::uint32_t>(check));

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put_u32(header, static_cast<std::uint32_t>(image.cols));
    put_u32(header, static_cast<std::uint32_t>(image.rows));
    const char colour_type = bpp == 1 ? 0 : bpp == 3 ? 2 : 6;
    header += std::string{char(8), colour_type, char(0), char(0), char(0)};
    put_chunk(png, "IHDR", header.data(), header.size());
    for (std::size_t at = 0; at < stream.size(); at += MAX_CHUNK)
        put_chunk(png, "IDAT", stream.data() + at, std::min(MAX_CHUNK, stream.size() - at));
    put_chunk(png, "IEND", "", 0);
    return png;
}

}  // namespace korvex::model
