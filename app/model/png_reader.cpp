#include "app/model/png_reader.h"

#include <libdeflate.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#define KORVEX_PNG_VECTORS 1
#else
#define KORVEX_PNG_VECTORS 0
#endif

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace korvex::model {

namespace {

constexpr std::uint32_t MAX_SIDE = 1'000'000;  // the general reader's own limit on either side

std::uint32_t big_endian_32(const unsigned char* at)
{
    return std::uint32_t(at[0]) << 24 | std::uint32_t(at[1]) << 16 | std::uint32_t(at[2]) << 8 | at[3];
}

inline int paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The average or Paeth filter undone a byte at a time; `a` and `c` are the bytes one pixel to the left.
void unfilter_bytes(bool average, unsigned char* row, const unsigned char* prior, std::size_t n, std::size_t bpp)
{
    for (std::size_t i = 0; i < n; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
        row[i] = static_cast<unsigned char>(row[i] + (average ? (a + b) >> 1 : paeth(a, b, c)));
    }
}

#if KORVEX_PNG_VECTORS

// One pixel of BPP (three or four) bytes in the low 16-bit lanes, and back; fixed sizes, so no copy call.
template <int BPP>
inline __m128i load_pixel(const unsigned char* at)
{
    std::uint32_t value = 0;
    std::memcpy(&value, at, BPP);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(value)), _mm_setzero_si128());
}

template <int BPP>
inline void store_pixel(unsigned char* at, __m128i lanes)
{
    const std::uint32_t value = std::uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(lanes, lanes)));
    std::memcpy(at, &value, BPP);
}

inline __m128i absolute(__m128i x)
{
    return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
}

// The byte lanes of a + b, wrapped to a byte as the format adds.
inline __m128i add_wrapped(__m128i a, __m128i b)
{
    return _mm_and_si128(_mm_add_epi16(a, b), _mm_set1_epi16(0xff));
}

// Paeth's choice per lane: a on a tie with either, then b, then c.
inline __m128i paeth_lanes(__m128i a, __m128i b, __m128i c)
{
    const __m128i pa = absolute(_mm_sub_epi16(b, c));
    const __m128i pb = absolute(_mm_sub_epi16(a, c));
    const __m128i pc = absolute(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
    const __m128i smallest = _mm_min_epi16(pa, _mm_min_epi16(pb, pc));
    const __m128i take_a = _mm_cmpeq_epi16(pa, smallest);
    const __m128i take_b = _mm_andnot_si128(take_a, _mm_cmpeq_epi16(pb, smallest));
    const __m128i take_c = _mm_andnot_si128(_mm_or_si128(take_a, take_b), _mm_set1_epi16(-1));
    return _mm_or_si128(_mm_or_si128(_mm_and_si128(take_a, a), _mm_and_si128(take_b, b)), _mm_and_si128(take_c, c));
}

// The average or Paeth filter undone a pixel at a time, the channels side by side in vector lanes.
template <int BPP>
void unfilter_pixels(bool average, unsigned char* row, const unsigned char* prior, std::size_t n)
{
    __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
    for (std::size_t i = 0; i < n; i += BPP) {
        const __m128i b = load_pixel<BPP>(prior + i);
        const __m128i predicted = average ? _mm_srli_epi16(_mm_add_epi16(a, b), 1) : paeth_lanes(a, b, c);
        a = add_wrapped(load_pixel<BPP>(row + i), predicted);
        store_pixel<BPP>(row + i, a);
        c = b;
    }
}

// Two rows that both predict from their left neighbour (average or Paeth), undone side by side: each row's pixels
// form one long dependent chain, and two independent chains keep the core busy where one leaves it waiting.
// `second` predicts from `first`, whose pixel is ready just before it is needed.
template <int BPP>
void unfilter_pixels_pair(bool average_first, bool average_second, unsigned char* first, const unsigned char* prior,
                          unsigned char* second, std::size_t n)
{
    __m128i a0 = _mm_setzero_si128(), c0 = _mm_setzero_si128(), a1 = _mm_setzero_si128(), c1 = _mm_setzero_si128();
    for (std::size_t i = 0; i < n; i += BPP) {
        const __m128i b0 = load_pixel<BPP>(prior + i);
        a0 = add_wrapped(load_pixel<BPP>(first + i),
                         average_first ? _mm_srli_epi16(_mm_add_epi16(a0, b0), 1) : paeth_lanes(a0, b0, c0));
        store_pixel<BPP>(first + i, a0);
        c0 = b0;
        a1 = add_wrapped(load_pixel<BPP>(second + i),
                         average_second ? _mm_srli_epi16(_mm_add_epi16(a1, a0), 1) : paeth_lanes(a1, a0, c1));
        store_pixel<BPP>(second + i, a1);
        c1 = a0;
    }
}

// Both filters 3 or 4; three or four bytes a pixel.
void unfilter_pair(int filter_first, int filter_second, unsigned char* first, const unsigned char* prior,
                   unsigned char* second, std::size_t n, int bpp)
{
    if (bpp == 3)
        unfilter_pixels_pair<3>(filter_first == 3, filter_second == 3, first, prior, second, n);
    else
        unfilter_pixels_pair<4>(filter_first == 3, filter_second == 3, first, prior, second, n);
}
#endif

// Undoes one row's filter: `row` holds the filtered bytes and gets the pixels; `prior` is the row above (zeros
// for the first). With vectors, three- and four-byte pixels go a pixel at a time in vector lanes; grey, and
// every pixel on a processor without them, a byte at a time.
void unfilter(int filter, unsigned char* row, const unsigned char* prior, std::size_t n, int bpp)
{
    switch (filter) {
    case 0: return;
    case 1:
        for (std::size_t i = std::size_t(bpp); i < n; ++i)
            row[i] = static_cast<unsigned char>(row[i] + row[i - std::size_t(bpp)]);
        return;
    case 2: {
        std::size_t i = 0;
#if KORVEX_PNG_VECTORS
        // Sixteen bytes a step: the compiler cannot tell that the two rows never overlap.
        for (; i + 16 <= n; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i),
                             _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i))));
#endif
        for (; i < n; ++i)
            row[i] = static_cast<unsigned char>(row[i] + prior[i]);
        return;
    }
    default: break;
    }
#if KORVEX_PNG_VECTORS
    if (bpp == 3)
        return unfilter_pixels<3>(filter == 3, row, prior, n);
    if (bpp == 4)
        return unfilter_pixels<4>(filter == 3, row, prior, n);
#endif
    unfilter_bytes(filter == 3, row, prior, n, std::size_t(bpp));
}

struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 0;
};

std::optional<Header> header_of(const unsigned char* data, std::uint32_t length)
{
    if (length != 13)
        return std::nullopt;
    Header header{big_endian_32(data), big_endian_32(data + 4), 0};
    const int depth = data[8], colour = data[9];
    header.channels = colour == 0 ? 1 : colour == 2 ? 3 : colour == 6 ? 4 : 0;
    if (depth != 8 || header.channels == 0 || data[10] != 0 || data[11] != 0 || data[12] != 0)
        return std::nullopt;
    if (header.width == 0 || header.height == 0 || header.width > MAX_SIDE || header.height > MAX_SIDE)
        return std::nullopt;
    return header;
}

// The image of a checked header and its data chunks; none for a stream that is not exactly its rows, or a bad
// filter type.
std::optional<PlainPng> decode_rows(const Header& header,
                                    const std::vector<std::pair<const unsigned char*, std::size_t>>& parts)
{
    std::string joined;
    const unsigned char* stream = parts.front().first;
    std::size_t stream_size = parts.front().second;
    if (parts.size() > 1) {
        for (const auto& [start, size] : parts)
            joined.append(reinterpret_cast<const char*>(start), size);
        stream = reinterpret_cast<const unsigned char*>(joined.data());
        stream_size = joined.size();
    }
    const int bpp = header.channels;
    const std::size_t line = std::size_t(header.width) * std::size_t(bpp);
    // Left unset: the inflater fills every byte or the read fails.
    const std::size_t raw_size = std::size_t(header.height) * (line + 1);
    const std::unique_ptr<unsigned char[]> raw = std::make_unique_for_overwrite<unsigned char[]>(raw_size);
    const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    if (!inflater || libdeflate_zlib_decompress(inflater.get(), stream, stream_size, raw.get(), raw_size,
                                                nullptr) != LIBDEFLATE_SUCCESS)
        return std::nullopt;  // short, long or damaged: exactly the rows the header declares, or the general reader

    PlainPng out{cv::Mat(int(header.height), int(header.width), CV_8UC4), bpp == 1 ? "L" : bpp == 3 ? "RGB" : "RGBA"};
    const std::vector<unsigned char> zeros(line, 0);
    const auto filter_of = [&](int y) { return int(raw[std::size_t(y) * (line + 1)]); };
    // The row's bytes to undo in place: the image's own row for four channels, else the inflated row.
    const auto work_row = [&](int y) {
        unsigned char* from = raw.get() + std::size_t(y) * (line + 1) + 1;
        if (bpp != 4)
            return from;
        std::memcpy(out.rgba.ptr<unsigned char>(y), from, line);
        return out.rgba.ptr<unsigned char>(y);
    };
    for (int y = 0; y < out.rgba.rows;) {
        const bool pair = KORVEX_PNG_VECTORS && bpp > 1 && y + 1 < out.rgba.rows && filter_of(y) >= 3 &&
                          filter_of(y + 1) >= 3;
        const int count = pair ? 2 : 1;
        for (int k = 0; k < count; ++k)
            if (filter_of(y + k) > 4)
                return std::nullopt;
        unsigned char* first = work_row(y);
        const unsigned char* prior = y == 0 ? zeros.data() : bpp == 4 ? out.rgba.ptr<unsigned char>(y - 1) : first - (line + 1);
#if KORVEX_PNG_VECTORS
        if (pair)
            unfilter_pair(filter_of(y), filter_of(y + 1), first, prior, work_row(y + 1), line, bpp);
        else
#endif
            unfilter(filter_of(y), first, prior, line, bpp);
        if (bpp != 4)
            for (int k = 0; k < count; ++k) {
                const unsigned char* from = first + std::size_t(k) * (line + 1);
                unsigned char* to = out.rgba.ptr<unsigned char>(y + k);
                for (int x = 0; x < out.rgba.cols; ++x, from += bpp, to += 4) {
                    to[0] = from[0];
                    to[1] = from[bpp == 1 ? 0 : 1];
                    to[2] = from[bpp == 1 ? 0 : 2];
                    to[3] = 255;
                }
            }
        y += count;
    }
    return out;
}

}  // namespace

std::optional<PlainPng> decode_plain_png(std::string_view bytes, std::int64_t max_pixels)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() < 8 || std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) != 0)
        return std::nullopt;
    std::optional<Header> header;
    std::vector<std::pair<const unsigned char*, std::size_t>> parts;
    bool ended = false;
    for (std::size_t at = 8; !ended;) {
        if (bytes.size() - at < 12)
            return std::nullopt;
        const std::uint32_t length = big_endian_32(data + at);
        if (length > bytes.size() - at - 12)
            return std::nullopt;
        const unsigned char* type = data + at + 4;
        const unsigned char* body = type + 4;
        if (libdeflate_crc32(0, type, std::size_t(length) + 4) != big_endian_32(body + length))
            return std::nullopt;
        if (std::memcmp(type, "IHDR", 4) == 0 && !header && parts.empty())
            header = header_of(body, length);
        else if (std::memcmp(type, "IDAT", 4) == 0 && header)
            parts.emplace_back(body, length);
        else if (std::memcmp(type, "IEND", 4) == 0 && header && !parts.empty())
            ended = true;
        else
            return std::nullopt;  // profiles, resolution, text, palettes: the general reader's business
        if (!header)
            return std::nullopt;
        at += 12 + std::size_t(length);
    }
    if (std::int64_t(header->width) * header->height > max_pixels)
        return std::nullopt;
    // A header within the pixel limit can still ask for more memory than there is to give: the general reader
    // then decodes the file or refuses it in its own words.
    try {
        return decode_rows(*header, parts);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const cv::Exception& error) {
        if (error.code != cv::Error::StsNoMem)
            throw;
        return std::nullopt;
    }
}

}  // namespace korvex::model
