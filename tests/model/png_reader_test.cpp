#include "app/model/png_reader.h"

#include "app/model/image_codec.h"
#include "platform/errors.h"
#include "tests/support/test_support.h"

#include <QImage>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <zlib.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace korvex::model::png_reader_test {
namespace {

void put_u32(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(char(value >> shift));
}

void put_chunk(std::string& out, const std::string& type, const std::string& data)
{
    put_u32(out, std::uint32_t(data.size()));
    const std::string body = type + data;
    out += body;
    put_u32(out, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

int paeth(int a, int b, int c)
{
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

struct Recipe {
    int width = 0, height = 0, colour = 6, depth = 8, interlace = 0;
    std::string extra_chunk;   // type of an ancillary chunk put before the data, none when empty
    int idat_parts = 1;        // the stream split over this many IDAT chunks
    bool bad_crc = false;      // the first IDAT's checksum spoiled
    std::size_t cut = 0;       // bytes cut from the end of the compressed stream
    std::string filters = "01234";  // row y uses filters[y % size]
    int declared_height = 0;   // the height IHDR states, when not 0 (the stream keeps `height` rows)
};

// A PNG whose rows use the recipe's filters in turn (by default 0 to 4, so that each one is undone somewhere).
std::string make_png(const Recipe& r, const std::vector<unsigned char>& pixels)
{
    const int bpp = r.colour == 0 ? 1 : r.colour == 2 ? 3 : r.colour == 3 ? 1 : 4;
    const std::size_t line = std::size_t(r.width) * bpp;
    std::string filtered;
    for (int y = 0; y < r.height; ++y) {
        const int filter = r.filters[std::size_t(y) % r.filters.size()] - '0';
        filtered.push_back(char(filter));
        for (std::size_t i = 0; i < line; ++i) {
            const int x = pixels[y * line + i];
            const int a = i >= std::size_t(bpp) ? pixels[y * line + i - bpp] : 0;
            const int b = y > 0 ? pixels[(y - 1) * line + i] : 0;
            const int c = y > 0 && i >= std::size_t(bpp) ? pixels[(y - 1) * line + i - bpp] : 0;
            const int predicted = filter == 0 ? 0 : filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2
                                                                                                     : paeth(a, b, c);
            filtered.push_back(char(x - predicted));
        }
    }
    uLongf size = compressBound(uLong(filtered.size()));
    std::string stream(size, '\0');
    compress2(reinterpret_cast<Bytef*>(stream.data()), &size, reinterpret_cast<const Bytef*>(filtered.data()),
              uLong(filtered.size()), 6);
    stream.resize(size - r.cut);

    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put_u32(header, std::uint32_t(r.width));
    put_u32(header, std::uint32_t(r.declared_height != 0 ? r.declared_height : r.height));
    header += {char(r.depth), char(r.colour), 0, 0, char(r.interlace)};
    put_chunk(out, "IHDR", header);
    if (!r.extra_chunk.empty())
        put_chunk(out, r.extra_chunk, r.extra_chunk == "tEXt" ? std::string("Comment\0x", 9) : std::string(9, '\1'));
    const std::size_t part = stream.size() / std::size_t(r.idat_parts) + 1;
    for (std::size_t at = 0; at < stream.size(); at += part) {
        const std::size_t crc_at = out.size() + 8 + std::min(part, stream.size() - at);
        put_chunk(out, "IDAT", stream.substr(at, part));
        if (r.bad_crc && at == 0)
            out[crc_at] = char(out[crc_at] ^ 1);
    }
    put_chunk(out, "IEND", "");
    return out;
}

std::vector<unsigned char> noise_and_ramps(std::size_t count)
{
    std::vector<unsigned char> pixels(count);
    cv::randu(cv::Mat(1, int(count), CV_8UC1, pixels.data()), 0, 256);
    for (std::size_t i = 0; i < count / 2; ++i)
        pixels[i] = static_cast<unsigned char>(i * 7 / 3);
    return pixels;
}

// The general reader's pixels, by the standard conversion.
cv::Mat reference(const std::string& png)
{
    const QImage image = QImage::fromData(QByteArray(png.data(), qsizetype(png.size()))).convertToFormat(
        QImage::Format_RGBA8888);
    cv::Mat out(image.height(), image.width(), CV_8UC4);
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(out.ptr(y), image.constScanLine(y), std::size_t(image.width()) * 4);
    return out;
}

TEST(PlainPng, EveryFilterAndLayoutDecodesAsTheGeneralReader)
{
    struct Case { int colour, width, height; const char* mode; };
    for (const Case& c : {Case{0, 37, 23, "L"}, Case{2, 41, 19, "RGB"}, Case{6, 33, 29, "RGBA"}, Case{6, 1, 1, "RGBA"},
                          Case{2, 1, 7, "RGB"}, Case{0, 300, 11, "L"}}) {
        SCOPED_TRACE(std::to_string(c.colour) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        const int bpp = c.colour == 0 ? 1 : c.colour == 2 ? 3 : 4;
        const std::string png = make_png({.width = c.width, .height = c.height, .colour = c.colour},
                                         noise_and_ramps(std::size_t(c.width) * c.height * bpp));
        const std::optional<PlainPng> plain = decode_plain_png(png, MAX_IMAGE_PIXELS);
        ASSERT_TRUE(plain);
        EXPECT_STREQ(plain->mode, c.mode);
        EXPECT_EQ(cv::norm(plain->rgba, reference(png), cv::NORM_INF), 0);
    }
}

// Runs of rows predicting from the left (average, Paeth) are undone two at a time; every mix of them, runs of odd
// length and a lone one at the end decode as the general reader does.
TEST(PlainPng, RunsOfLeftPredictingRowsDecodeAsTheGeneralReader)
{
    for (const char* filters : {"4", "3", "34", "43", "3344", "441", "4440", "2443"})
        for (const int colour : {2, 6}) {
            SCOPED_TRACE(std::string(filters) + " colour " + std::to_string(colour));
            const int bpp = colour == 2 ? 3 : 4;
            for (const cv::Size size : {cv::Size(37, 9), cv::Size(1, 5), cv::Size(64, 2)}) {
                const std::string png = make_png({.width = size.width, .height = size.height, .colour = colour,
                                                  .filters = filters},
                                                 noise_and_ramps(std::size_t(size.area()) * bpp));
                const std::optional<PlainPng> plain = decode_plain_png(png, MAX_IMAGE_PIXELS);
                ASSERT_TRUE(plain);
                EXPECT_EQ(cv::norm(plain->rgba, reference(png), cv::NORM_INF), 0);
            }
        }
}

TEST(PlainPng, SplitDataAndTheFileReaderAgreeWithTheGeneralReader)
{
    const std::vector<unsigned char> pixels = noise_and_ramps(64 * 40 * 4);
    const std::string whole = make_png({.width = 64, .height = 40}, pixels);
    const std::string split = make_png({.width = 64, .height = 40, .idat_parts = 3}, pixels);
    EXPECT_EQ(cv::norm(decode_plain_png(split, MAX_IMAGE_PIXELS)->rgba, reference(whole), cv::NORM_INF), 0);

    // Each layout through the quick road and, with a text chunk, through the general one: the same record.
    testing::TempDir dir;
    for (const int colour : {0, 2, 6}) {
        SCOPED_TRACE(colour);
        std::ofstream(dir / "plain.png", std::ios::binary | std::ios::trunc)
            << make_png({.width = 64, .height = 40, .colour = colour}, pixels);
        std::ofstream(dir / "text.png", std::ios::binary | std::ios::trunc)
            << make_png({.width = 64, .height = 40, .colour = colour, .extra_chunk = "tEXt"}, pixels);
        const DecodedImage quick = decode_image_file(dir / "plain.png");
        const DecodedImage general = decode_image_file(dir / "text.png");
        EXPECT_EQ(cv::norm(quick.rgba, general.rgba, cv::NORM_INF), 0);
        EXPECT_EQ(quick.info.width, general.info.width);
        EXPECT_EQ(quick.info.height, general.info.height);
        EXPECT_EQ(quick.info.mode, general.info.mode);
        EXPECT_EQ(quick.info.format, general.info.format);
        EXPECT_EQ(quick.info.orientation, general.info.orientation);
        EXPECT_EQ(quick.info.dpi, general.info.dpi);
        EXPECT_EQ(quick.info.icc, general.info.icc);
    }
}

// Everything else is left to the general reader, which decodes or refuses it in its own words.
TEST(PlainPng, LeavesOtherAndDamagedFilesToTheGeneralReader)
{
    const std::vector<unsigned char> pixels = noise_and_ramps(20 * 10 * 4);
    struct Case { const char* what; Recipe recipe; std::int64_t limit; };
    for (const Case& c : {Case{"interlaced", {.width = 20, .height = 10, .interlace = 1}, MAX_IMAGE_PIXELS},
                          Case{"16-bit", {.width = 10, .height = 10, .depth = 16}, MAX_IMAGE_PIXELS},
                          Case{"palette", {.width = 20, .height = 10, .colour = 3}, MAX_IMAGE_PIXELS},
                          Case{"grey and alpha", {.width = 20, .height = 10, .colour = 4}, MAX_IMAGE_PIXELS},
                          Case{"resolution chunk", {.width = 20, .height = 10, .extra_chunk = "pHYs"}, MAX_IMAGE_PIXELS},
                          Case{"bad checksum", {.width = 20, .height = 10, .bad_crc = true}, MAX_IMAGE_PIXELS},
                          Case{"cut stream", {.width = 20, .height = 10, .cut = 9}, MAX_IMAGE_PIXELS},
                          Case{"stream longer than the rows", {.width = 20, .height = 10, .declared_height = 9},
                               MAX_IMAGE_PIXELS},
                          Case{"filter type 5", {.width = 20, .height = 10, .filters = "01235"}, MAX_IMAGE_PIXELS},
                          Case{"over the pixel limit", {.width = 20, .height = 10}, 199}}) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(decode_plain_png(make_png(c.recipe, pixels), c.limit));
    }
    EXPECT_TRUE(decode_plain_png(make_png({.width = 20, .height = 10}, pixels), 200));
    const std::string good = make_png({.width = 20, .height = 10}, pixels);
    EXPECT_FALSE(decode_plain_png(good.substr(0, good.size() - 12), MAX_IMAGE_PIXELS)) << "no IEND";
    EXPECT_FALSE(decode_plain_png(good.substr(0, 40), MAX_IMAGE_PIXELS));
    EXPECT_FALSE(decode_plain_png("", MAX_IMAGE_PIXELS));
}

// In a process given little more address space than it holds: the quick decoder must decline the file, and
// the general reader then refuse it with a sentence of ours. Exits 0 when both do.
[[noreturn]] void decode_with_little_memory(const std::string& png, const std::filesystem::path& file)
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    const rlim_t room = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (256u << 20);
    const rlimit limit{room, room};
    ::setrlimit(RLIMIT_AS, &limit);
    if (decode_plain_png(png, MAX_IMAGE_PIXELS))
        std::exit(1);
    try {
        decode_image_file(file);
    } catch (const UserError&) {
        std::exit(0);
    }
    std::exit(2);
}

// A header within the pixel limit whose rows this process cannot be given: no std::bad_alloc escapes.
TEST(PlainPngDeathTest, RowsThatCannotBeAllocatedGoToTheGeneralReader)
{
    const std::vector<unsigned char> pixels = noise_and_ramps(20 * 10 * 4);
    // 15000 × 15000 RGBA is 225 million pixels, under the limit, and 900 MB of rows.
    std::string png = make_png({.width = 20, .height = 10, .declared_height = 15000}, pixels);
    png.replace(16, 4, std::string{0, 0, char(0x3a), char(0x98)});  // the width, 15000
    const std::string header = png.substr(12, 17);                  // "IHDR" and its data
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(header.data()), uInt(header.size()));
    for (int i = 0; i < 4; ++i)
        png[29 + std::size_t(i)] = char(crc >> (24 - 8 * i));
    testing::TempDir dir;
    std::ofstream(dir / "huge.png", std::ios::binary) << png;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(decode_with_little_memory(png, dir / "huge.png"), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korvex::model::png_reader_test
