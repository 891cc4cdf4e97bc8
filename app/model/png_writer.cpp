#include "app/model/png_writer.h"

#include "platform/errors.h"

#include <opencv2/core/utility.hpp>

#include <zlib.h>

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

// One row of `n` bytes (bpp per pixel) filtered into out[0] (the filter type) and out[1 … n]; `prior` is the
// row above, or null for the first row. Keeps the filter whose residuals, read as signed bytes, have the
// smallest sum of magnitudes (the common encoders' choice): one pass to compare, one to write.
void filter_row(const unsigned char* row, const unsigned char* prior, std::size_t n, int bpp, unsigned char* out,
                std::vector<unsigned char>& zeros)
{
    if (!prior) {
        zeros.assign(n, 0);
        prior = zeros.data();
    }
    const std::size_t step = static_cast<std::size_t>(bpp);
    std::uint64_t sums[5] = {0, 0, 0, 0, 0};
    for (std::size_t i = 0; i < n; ++i) {
        const int a = i >= step ? row[i - step] : 0;
        const int b = prior[i];
        const int c = i >= step ? prior[i - step] : 0;
        const int x = row[i];
        sums[0] += magnitude(x);
        sums[1] += magnitude(x - a);
        sums[2] += magnitude(x - b);
        sums[3] += magnitude(x - ((a + b) >> 1));
        sums[4] += magnitude(x - paeth(a, b, c));
    }
    const int best = static_cast<int>(std::min_element(sums, sums + 5) - sums);
    out[0] = static_cast<unsigned char>(best);
    for (std::size_t i = 0; i < n; ++i) {
        const int a = i >= step ? row[i - step] : 0;
        const int b = prior[i];
        const int c = i >= step ? prior[i - step] : 0;
        const int predicted = best == 0 ? 0 : best == 1 ? a : best == 2 ? b : best == 3 ? (a + b) >> 1 : paeth(a, b, c);
        out[i + 1] = static_cast<unsigned char>(row[i] - predicted);
    }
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
