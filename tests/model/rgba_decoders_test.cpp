#include "app/model/rgba_decoders.h"

#include "app/model/image_codec.h"
#include "platform/files.h"
#include "tests/model/qt_encoded.h"
#include "tests/support/test_support.h"

#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <tiffio.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

namespace korvex::model {
namespace {

namespace fs = std::filesystem;

using testing::qt_encoded;

// A picture with every kind of neighbour: gradients across, a block of colour and, in the alpha layouts, a ramp
// of alpha.
QImage picture(QImage::Format format)
{
    QImage image(37, 23, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, QColor(7 * x, 11 * y, (x * y) % 256, 255 - 5 * x));
    image.setDotsPerMeterX(11811);  // 300 dpi
    image.setDotsPerMeterY(5906);
    if (format == QImage::Format_Indexed8)
        return image.convertToFormat(format, Qt::ThresholdDither);
    return image.convertToFormat(format);
}

// A TIFF written by libtiff row by row: `samples` of 8 bits (1 grey, 3 RGB, 4 RGBA of unassociated alpha),
// `rows_per_strip` rows a strip, LZW or none.
std::string libtiff_file(const fs::path& path, int width, int height, int samples, int rows_per_strip, bool lzw,
                         const std::function<void(int y, unsigned char* row)>& fill)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        return {};
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, std::uint32_t(rows_per_strip));
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, lzw ? COMPRESSION_LZW : COMPRESSION_NONE);
    if (samples == 4) {
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    std::vector<unsigned char> row(std::size_t(width) * samples);
    for (int y = 0; y < height; ++y) {
        fill(y, row.data());
        TIFFWriteScanline(tiff, row.data(), std::uint32_t(y), 0);
    }
    TIFFClose(tiff);
    return platform::read_file(path);
}

// The direct decoders read what the general readers read: the same pixels (alpha by the same rounding, to one
// level) and the same record, so that a file's view does not depend on its size.
TEST(DirectDecoders, ReadAsTheGeneralReaders)
{
    testing::TempDir dir;
    const struct {
        const char* name;
        QImage::Format layout;
        const char* format;
    } qt_files[] = {
        {"grey.png", QImage::Format_Grayscale8, "png"},       {"grey16.png", QImage::Format_Grayscale16, "png"},
        {"rgb.png", QImage::Format_RGB32, "png"},             {"rgba.png", QImage::Format_ARGB32, "png"},
        {"palette.png", QImage::Format_Indexed8, "png"},      {"rgba64.png", QImage::Format_RGBA64, "png"},
        {"mono.png", QImage::Format_Mono, "png"},
        {"grey.tif", QImage::Format_Grayscale8, "tiff"},      {"rgb.tif", QImage::Format_RGB32, "tiff"},
        {"rgba.tif", QImage::Format_ARGB32, "tiff"},          {"palette.tif", QImage::Format_Indexed8, "tiff"},
        {"mono.tif", QImage::Format_Mono, "tiff"},
        {"rgb.bmp", QImage::Format_RGB32, "bmp"},             {"palette.bmp", QImage::Format_Indexed8, "bmp"},
        {"mono.bmp", QImage::Format_Mono, "bmp"},             {"rgb888.bmp", QImage::Format_RGB888, "bmp"},
    };
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& f : qt_files)
        files.emplace_back(f.name, qt_encoded(picture(f.layout), f.format));
    const auto fill_rgba = [](int y, unsigned char* row) {
        for (int x = 0; x < 37; ++x)
            for (int c = 0; c < 4; ++c)
                row[4 * x + c] = static_cast<unsigned char>(c == 3 ? 255 - 6 * x : (x * (c + 3) + y * 7) % 256);
    };
    files.emplace_back("libtiff_rgba_lzw.tif", libtiff_file(dir / "w.tif", 37, 23, 4, 5, true, fill_rgba));
    files.emplace_back("libtiff_grey.tif", libtiff_file(dir / "w.tif", 37, 23, 1, 23, false, [](int y, unsigned char* row) {
                           for (int x = 0; x < 37; ++x)
                               row[x] = static_cast<unsigned char>(x * 5 + y);
                       }));
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(bytes.empty());
        testing::write_text(dir / name, bytes);
        const DecodedImage general = decode_image_file(dir / name);
        const DirectDecode direct = name.ends_with(".png")   ? decode_png_direct(bytes, MAX_IMAGE_PIXELS)
                                    : name.ends_with(".bmp") ? decode_bmp_direct(bytes, MAX_IMAGE_PIXELS)
                                                             : decode_tiff_direct(bytes, MAX_IMAGE_PIXELS, 1 << 30);
        ASSERT_EQ(direct.outcome, DirectDecode::Outcome::Decoded) << direct.words;
        ASSERT_EQ(direct.image.rgba.size(), general.rgba.size());
        cv::Mat difference;
        cv::absdiff(direct.image.rgba, general.rgba, difference);
        double worst = 0;
        cv::minMaxLoc(difference.reshape(1), nullptr, &worst);
        EXPECT_LE(worst, 1) << "largest difference of a sample";
        EXPECT_EQ(direct.image.info.width, general.info.width);
        EXPECT_EQ(direct.image.info.height, general.info.height);
        EXPECT_EQ(direct.image.info.format, general.info.format);
        EXPECT_EQ(direct.image.info.mode, general.info.mode);
        EXPECT_EQ(direct.image.info.orientation, general.info.orientation);
        ASSERT_EQ(direct.image.info.dpi.has_value(), general.info.dpi.has_value());
        if (general.info.dpi) {
            EXPECT_NEAR(direct.image.info.dpi->first, general.info.dpi->first, 1e-9);
            EXPECT_NEAR(direct.image.info.dpi->second, general.info.dpi->second, 1e-9);
        }
    }
}

// Damage is refused, not padded: rows cut off, a strip missing, a checksum wrong.
TEST(DirectDecoders, DamageIsNoPicture)
{
    const std::string png = qt_encoded(picture(QImage::Format_RGB32), "png");
    const std::string tiff = qt_encoded(picture(QImage::Format_RGB32), "tiff");
    const std::string bmp = qt_encoded(picture(QImage::Format_RGB32), "bmp");
    std::string bad_crc = png;
    bad_crc[bad_crc.find("IDAT") + 10] ^= 0x55;
    EXPECT_EQ(decode_png_direct(png.substr(0, png.size() / 2), MAX_IMAGE_PIXELS).outcome, DirectDecode::Outcome::Damaged);
    EXPECT_EQ(decode_png_direct(bad_crc, MAX_IMAGE_PIXELS).outcome, DirectDecode::Outcome::Damaged);
    EXPECT_EQ(decode_png_direct(png.substr(0, 40), MAX_IMAGE_PIXELS).outcome, DirectDecode::Outcome::Damaged);
    EXPECT_NE(decode_tiff_direct(tiff.substr(0, tiff.size() / 2), MAX_IMAGE_PIXELS, 1 << 30).outcome,
              DirectDecode::Outcome::Decoded);
    EXPECT_EQ(decode_bmp_direct(bmp.substr(0, bmp.size() / 2), MAX_IMAGE_PIXELS).outcome, DirectDecode::Outcome::Damaged);
    // Not theirs: other formats and layouts, and a size past the limit.
    EXPECT_EQ(decode_png_direct(tiff, MAX_IMAGE_PIXELS).outcome, DirectDecode::Outcome::NotMine);
    EXPECT_EQ(decode_bmp_direct(png, MAX_IMAGE_PIXELS).outcome, DirectDecode::Outcome::NotMine);
    EXPECT_EQ(decode_png_direct(png, 37 * 23 - 1).outcome, DirectDecode::Outcome::NotMine);
    const DirectDecode one_strip = decode_tiff_direct(tiff, MAX_IMAGE_PIXELS, 100);
    EXPECT_EQ(one_strip.outcome, DirectDecode::Outcome::NotMine);
    EXPECT_GT(one_strip.extra, 100);
}

// An A1 drawing scanned at 600 dpi in grey is 277 Mpx: 8-bit PNG, TIFF and BMP scans below the pixel limit were
// refused by the decode bound, blamed on a high bit depth, as their general readers hold the picture twice.
// Decoded straight into the result they stay within the bound.
TEST(ReadImage, LargeEightBitScansDecodeWithinTheBound)
{
    testing::TempDir dir;
    const bool peaks = testing::reset_peak_memory() && testing::peak_memory_kib() >= 0;
    const auto decode_within = [&](const fs::path& path, const std::function<void(const cv::Mat&)>& check) {
        SCOPED_TRACE(path.filename());
        const std::int64_t file_kib = std::int64_t(fs::file_size(path) / 1024);
        testing::reset_peak_memory();
        const std::int64_t before = testing::peak_memory_kib();
        {
            const cv::Mat rgba = read_rgba(path);
            check(rgba);
        }
        if (peaks) {  // the file's bytes, the result and the decoder's few rows: 1.3 GB and the file at most
            EXPECT_LT(testing::peak_memory_kib() - before, 1'300'000'000 / 1024 + file_kib + 64 * 1024);
        }
    };
    {
        // 16,700 x 16,700 grey (279 Mpx): 1.39 GB by the quick reader, 1.39 GB by the general one.
        cv::Mat grey(16'700, 16'700, CV_8UC1, cv::Scalar(230));
        cv::rectangle(grey, cv::Rect(16'000, 300, 500, 200), cv::Scalar(17), cv::FILLED);
        testing::write_text(dir / "a1-grey.png", encode_png(grey));
    }
    decode_within(dir / "a1-grey.png", [](const cv::Mat& rgba) {
        ASSERT_EQ(rgba.size(), cv::Size(16'700, 16'700));
        EXPECT_EQ(rgba.at<cv::Vec4b>(16'699, 0), cv::Vec4b(230, 230, 230, 255));
        EXPECT_EQ(rgba.at<cv::Vec4b>(400, 16'100), cv::Vec4b(17, 17, 17, 255));
    });
    fs::remove(dir / "a1-grey.png");

    // 13,000 x 13,000 RGB (169 Mpx): 1.35 GB by the general reader.
    libtiff_file(dir / "rgb.tif", 13'000, 13'000, 3, 64, true, [](int y, unsigned char* row) {
        for (int x = 0; x < 13'000; ++x) {
            row[3 * x] = static_cast<unsigned char>(y / 100);
            row[3 * x + 1] = static_cast<unsigned char>(x / 100);
            row[3 * x + 2] = 77;
        }
    });
    decode_within(dir / "rgb.tif", [](const cv::Mat& rgba) {
        ASSERT_EQ(rgba.size(), cv::Size(13'000, 13'000));
        EXPECT_EQ(rgba.at<cv::Vec4b>(12'999, 500), cv::Vec4b(129, 5, 77, 255));
        EXPECT_EQ(rgba.at<cv::Vec4b>(0, 12'999), cv::Vec4b(0, 129, 77, 255));
    });
    fs::remove(dir / "rgb.tif");

    {
        // 13,000 x 13,000 at 24 bits, stored bottom-up.
        const std::uint32_t side = 13'000, row_bytes = side * 3, data = row_bytes * side;
        std::string head = "BM";
        const auto le = [&head](std::uint32_t value, int bytes) {
            for (int i = 0; i < bytes; ++i)
                head += char((value >> (8 * i)) & 0xFF);
        };
        le(54 + data, 4);
        le(0, 4);
        le(54, 4);
        for (const std::uint32_t v : {40u, side, side})
            le(v, 4);
        le(1, 2);
        le(24, 2);
        for (const std::uint32_t v : {0u, data, 23622u, 23622u, 0u, 0u})
            le(v, 4);
        std::ofstream out(dir / "scan.bmp", std::ios::binary);
        out.write(head.data(), std::streamsize(head.size()));
        std::string row(row_bytes, char(200));
        for (std::uint32_t y = 0; y < side; ++y) {
            row[0] = char(y % 256);  // blue of the first pixel of each stored row
            out.write(row.data(), std::streamsize(row.size()));
        }
    }
    decode_within(dir / "scan.bmp", [](const cv::Mat& rgba) {
        ASSERT_EQ(rgba.size(), cv::Size(13'000, 13'000));
        EXPECT_EQ(rgba.at<cv::Vec4b>(12'999, 0), cv::Vec4b(200, 200, 0, 255));  // the first row stored
        EXPECT_EQ(rgba.at<cv::Vec4b>(0, 0), cv::Vec4b(200, 200, 12'999 % 256, 255));
        EXPECT_EQ(rgba.at<cv::Vec4b>(6'000, 9'000), cv::Vec4b(200, 200, 200, 255));
    });
    fs::remove(dir / "scan.bmp");

    // A header of 289 Mpx over a token of image data: damaged, which the first row shows.
    std::string header;
    for (const std::uint32_t v : {17'000u, 17'000u})
        for (int shift = 24; shift >= 0; shift -= 8)
            header += char((v >> shift) & 0xFF);
    header += std::string("\x08\x06\0\0\0", 5);
    const auto chunk = [](const std::string& type, const std::string& body) {
        std::string out;
        for (int shift = 24; shift >= 0; shift -= 8)
            out += char((body.size() >> shift) & 0xFF);
        const std::string crc_input = type + body;
        const auto crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(crc_input.data()), uInt(crc_input.size())));
        out += crc_input;
        for (int shift = 24; shift >= 0; shift -= 8)
            out += char((crc >> shift) & 0xFF);
        return out;
    };
    testing::write_text(dir / "token.png", "\x89PNG\r\n\x1a\n" + chunk("IHDR", header) +
                                               chunk("IDAT", std::string("\x78\x9c\x03\0\0\0\0\x01", 8)) +
                                               chunk("IEND", ""));
    const std::string refusal = testing::user_error_of([&] { read_rgba(dir / "token.png"); });
    EXPECT_NE(refusal.find("图片数据已损坏"), std::string::npos) << refusal;
}

}  // namespace
}  // namespace korvex::model
