#include "app/model/image_codec.h"

#include "app/model/view_pixels.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "tests/model/qt_encoded.h"
#include "tests/support/test_support.h"
#include "tests/support/hang_guard.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <jpeglib.h>
#include <lcms2.h>
#include <zlib.h>

namespace korvex::model {
namespace {

namespace fs = std::filesystem;

fs::path photo(const std::string& name)
{
    return testing::fixtures_dir() / "photos" / name;
}

// A small JPEG written with libjpeg, optionally carrying an ICC profile.
void write_jpeg(const fs::path& path, const cv::Mat& rgb, const std::string& icc = {})
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    FILE* file = std::fopen(path.c_str(), "wb");
    jpeg_stdio_dest(&info, file);
    info.image_width = JDIMENSION(rgb.cols);
    info.image_height = JDIMENSION(rgb.rows);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    if (!icc.empty())
        jpeg_write_icc_profile(&info, reinterpret_cast<const JOCTET*>(icc.data()), unsigned(icc.size()));
    for (int y = 0; y < rgb.rows; ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.ptr<JSAMPLE>(y));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

std::string profile_bytes(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::string bytes(size, '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

double mean_difference(const cv::Mat& a, const cv::Mat& b)
{
    return cv::norm(a, b, cv::NORM_L1) / double(a.total() * a.channels());
}

// The fixtures are one picture stored in every orientation: applied, each must match the upright original.
TEST(ReadImage, AppliesEveryExifOrientation)
{
    const auto [upright, upright_info] = read_image(photo("Landscape_1.jpg"));
    EXPECT_EQ(upright_info["orientation"], 1);
    EXPECT_EQ(upright.size(), cv::Size(1800, 1200));
    EXPECT_EQ(upright_info["format"], "JPEG");
    EXPECT_EQ(upright_info["mode"], "RGB");
    EXPECT_EQ(upright_info["dpi"], Json::array({72, 72}));
    EXPECT_EQ(upright_info["icc"], false);
    EXPECT_FALSE(upright_info.contains("icc_warning"));
    const struct {
        const char* file;
        int orientation;
        Json stored;
    } rows[] = {{"Landscape_3.jpg", 3, {1800, 1200}}, {"Landscape_6.jpg", 6, {1200, 1800}},
                {"Landscape_8.jpg", 8, {1200, 1800}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        const auto [image, info] = read_image(photo(row.file));
        EXPECT_EQ(info["orientation"], row.orientation);
        EXPECT_EQ(info["pixels"], row.stored);
        ASSERT_EQ(image.size(), upright.size());
        EXPECT_LT(mean_difference(image, upright), 6.0);  // JPEG noise only; a wrong turn differs by ~50
    }
    const auto [portrait, portrait_info] = read_image(photo("Portrait_5.jpg"));
    EXPECT_EQ(portrait_info["orientation"], 5);
    EXPECT_EQ(portrait_info["pixels"], Json::array({1800, 1200}));
    EXPECT_EQ(portrait.size(), cv::Size(1200, 1800));
    EXPECT_EQ(portrait.type(), CV_8UC4);
}

TEST(ReadImage, BadFilesEndInAClearError)
{
    testing::TempDir dir;
    const std::string jpeg = platform::read_file(photo("Landscape_1.jpg"));
    testing::write_text(dir / "empty.jpg", "");
    testing::write_text(dir / "cut.jpg", jpeg.substr(0, jpeg.size() / 2));
    testing::write_text(dir / "text.png", "this is not an image at all");
    testing::write_text(dir / "header_only.jpg", jpeg.substr(0, 200));
    for (const char* name : {"empty.jpg", "cut.jpg", "text.png", "header_only.jpg"}) {
        SCOPED_TRACE(name);
        try {
            read_image(dir / name);
            ADD_FAILURE() << "read";
        } catch (const UserError& error) {
            EXPECT_NE(std::string(error.what()).find(name), std::string::npos) << error.what();
        }
    }
    EXPECT_THROW(read_image(dir / "missing.jpg"), MissingFile);
}

// A PNG chunk: big-endian length, type, data and the CRC over type and data.
std::string png_chunk(const std::string& type, const std::string& data, std::uint32_t declared)
{
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((declared >> shift) & 0xFF);
    const std::string body = type + data;
    out += body;
    const auto crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((crc >> shift) & 0xFF);
    return out;
}

TEST(ReadImage, PngChunkLengthsAreCheckedBeforeDecoding)
{
    testing::TempDir dir;
    const cv::Mat rgba(48, 72, CV_8UC4, cv::Scalar(10, 20, 30, 255));
    const std::string png = encode_png(rgba);
    const std::size_t after_header = 8 + 25;  // signature, then IHDR (13 data bytes)
    const std::string text = "Comment\0hello";
    const struct {
        const char* name;
        std::string bytes;
        bool reads;
    } cases[] = {
        {"text.png", png.substr(0, after_header) + png_chunk("tEXt", text, text.size()) + png.substr(after_header), true},
        // Declared far beyond the file: libpng would allocate and clear the claimed length before failing.
        {"claims_2gb.png", png.substr(0, after_header) + png_chunk("tEXt", text, 1'924'787'493u) + png.substr(after_header), false},
        {"claims_max.png", png.substr(0, after_header) + png_chunk("zTXt", text, 0x7FFFFFFFu) + png.substr(after_header), false},
        {"cut_idat.png", png.substr(0, png.size() - 20), false},
        {"cut_in_header.png", png.substr(0, 8 + 10), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_text(dir / c.name, c.bytes);
        const auto started = std::chrono::steady_clock::now();
        if (c.reads) {
            EXPECT_EQ(cv::norm(read_rgba(dir / c.name), rgba, cv::NORM_INF), 0);
            continue;
        }
        const std::string error = testing::user_error_of([&] { read_rgba(dir / c.name); });
        EXPECT_NE(error.find(std::string("无法读取图片“") + c.name + "”"), std::string::npos) << error;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::duration<double>(testing::HANG_SECONDS)) << "hang guard";
    }
}

using testing::qt_encoded;

// A BMP of 8-bit palette indices, 4 x `rows`, run-length coded: `runs` after the headers and a grey palette.
std::string rle8_bmp(int rows, const std::string& runs)
{
    const auto le = [](std::string& out, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out += char((value >> (8 * i)) & 0xFF);
    };
    const std::uint32_t data = 14 + 40 + 256 * 4;
    std::string out = "BM";
    le(out, data + std::uint32_t(runs.size()), 4);
    le(out, 0, 4);
    le(out, data, 4);
    for (const std::uint32_t value : {40u, 4u, std::uint32_t(rows)})
        le(out, value, 4);
    le(out, 1, 2);
    le(out, 8, 2);
    for (const std::uint32_t value : {1u, std::uint32_t(runs.size()), 2835u, 2835u, 256u, 0u})
        le(out, value, 4);
    for (int i = 0; i < 256; ++i)
        le(out, std::uint32_t(i * 0x010101), 4);
    return out + runs;
}

TEST(ReadImage, OnlyPhotoFormatsOfKnownSizeAndWithAllTheirDataAreRead)
{
    testing::TempDir dir;
    QImage picture(30, 20, QImage::Format_RGB32);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            picture.setPixel(x, y, qRgb(8 * x, 12 * y, 100));
    const std::string bmp = qt_encoded(picture, "bmp"), tiff = qt_encoded(picture, "tiff");
    // A TIFF whose directory comes first, so that a cut leaves it whole and only the pixels short.
    std::string tiff_first = std::string("II*\0\x08\0\0\0\x08\0", 10);
    const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
        for (const std::uint32_t v : {std::uint32_t(tag) | std::uint32_t(type) << 16, 1u, value})
            for (int i = 0; i < 4; ++i)
                tiff_first += char((v >> (8 * i)) & 0xFF);
    };
    const std::uint32_t pixels_at = 10 + 8 * 12 + 4;
    // Width, height, 8 bits, no compression, black is zero, one strip of 20 rows and 600 bytes.
    const std::uint32_t entries[][3] = {{256, 4, 30}, {257, 4, 20}, {258, 3, 8},         {259, 3, 1},
                                        {262, 3, 1},  {273, 4, pixels_at}, {278, 4, 20}, {279, 4, 600}};
    for (const auto& [tag, type, value] : entries)
        entry(std::uint16_t(tag), std::uint16_t(type), value);
    tiff_first += std::string(4, '\0') + std::string(600, '\x80');
    // Two rows of four: a run of four, end of line, a run of four, end of bitmap.
    const std::string runs = std::string("\x04\x10\0\0\x04\x90\0\x01", 8);
    // MNG (no size before the whole animation is decoded): 20,000 x 20,000, drawn in seconds before any check.
    const auto mng_chunk = [](const std::string& type, const std::string& data) {
        return png_chunk(type, data, std::uint32_t(data.size()));
    };
    std::string header;
    for (const std::uint32_t v : {20000u, 20000u, 1u, 0u, 0u, 0u, 1u})
        for (int shift = 24; shift >= 0; shift -= 8)
            header += char((v >> shift) & 0xFF);
    const std::string mng = "\x8AMNG\r\n\x1A\n" + mng_chunk("MHDR", header) +
                            mng_chunk("BACK", std::string("\xFF\xFF\0\0\0\0\x01", 7)) + mng_chunk("MEND", "");
    // GIF cut after its first code, declaring 12,169 x 18,254: Qt drew the rest as blank.
    const std::string gif = std::string("GIF89a\x89\x2F\x4E\x47\x80\0\0\0\0\0\xFF\xFF\xFF", 19) +
                            std::string("\x21\xF9\x04\0\0\0\0\0\x2C\0\0\0\0\x89\x2F\x4E\x47\0\x02\x02\x44\x01", 22);
    const struct {
        const char* name;
        std::string bytes;
        const char* refusal;  // empty: read
    } cases[] = {
        {"whole.bmp", bmp, ""},
        {"whole.tif", tiff, ""},
        {"directory_first.tif", tiff_first, ""},
        {"runs.bmp", rle8_bmp(2, runs), ""},
        {"runs_without_end.bmp", rle8_bmp(2, runs.substr(0, 6)), ""},  // the last row full, no end code
        {"cut.bmp", bmp.substr(0, bmp.size() - 1), "文件数据不完整"},
        {"half.bmp", bmp.substr(0, bmp.size() / 2), "文件数据不完整"},
        {"cut_runs.bmp", rle8_bmp(2, runs.substr(0, 5)), "文件数据不完整"},
        {"one_row_of_two.bmp", rle8_bmp(2, runs.substr(0, 4)), "文件数据不完整"},
        {"cut_directory_first.tif", tiff_first.substr(0, tiff_first.size() - 100), "图片数据已损坏，无法解码"},
        {"cut.tif", tiff.substr(0, tiff.size() * 9 / 10), "无法在解码前得知图片尺寸"},  // its directory comes last
        {"animation.mng", mng, "不支持的图片格式（MNG）"},
        {"cut.gif", gif, "不支持的图片格式（GIF）"},
        {"picture.webp", qt_encoded(picture, "webp"), "不支持的图片格式（WEBP）"},
        {"picture.ico", qt_encoded(picture, "ico"), "不支持的图片格式（ICO）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_text(dir / c.name, c.bytes);
        const auto started = std::chrono::steady_clock::now();
        if (*c.refusal == '\0') {
            EXPECT_FALSE(read_rgba(dir / c.name).empty());
            continue;
        }
        const std::string error = testing::user_error_of([&] { read_rgba(dir / c.name); });
        EXPECT_NE(error.find(std::string("无法读取图片“") + c.name + "”"), std::string::npos) << error;
        EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::duration<double>(testing::HANG_SECONDS)) << "hang guard";
    }
    // What is read is what was written.
    testing::write_text(dir / "whole.bmp", bmp);
    EXPECT_EQ(cv::norm(read_rgba(dir / "whole.bmp"), read_rgba(dir / "whole.tif"), cv::NORM_INF), 0);
}

// A decoder's own words (English, for no user) are the refusal's cause; the sentence says what is wrong in ours.
TEST(ReadImage, ADecodersWordsAreTheCauseNotTheSentence)
{
    testing::TempDir dir;
    // A JPEG that ends right after its start: libjpeg stops with "no image".
    testing::write_text(dir / "empty.jpg", std::string("\xFF\xD8\xFF\xD9", 4));
    try {
        read_rgba(dir / "empty.jpg");
        ADD_FAILURE() << "read";
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), "无法读取图片“empty.jpg”：图片数据已损坏，无法解码。请确认文件完整且是受支持的图片格式。");
        const std::vector<std::string> causes = error_causes(error);
        ASSERT_EQ(causes.size(), 1u);
        EXPECT_TRUE(causes[0].starts_with("libjpeg: ")) << causes[0];
    }
}

TEST(ReadImage, ContentDecidesTheFormat)
{
    testing::TempDir dir;
    cv::Mat rgba(6, 5, CV_8UC4, cv::Scalar(10, 20, 30, 255));
    testing::write_text(dir / "really_png.jpg", encode_png(rgba));
    const auto [image, info] = read_image(dir / "really_png.jpg");
    EXPECT_EQ(info["format"], "PNG");
    EXPECT_EQ(cv::norm(image, rgba, cv::NORM_INF), 0);
}

TEST(ImageFileSize, ReadsTheHeaderAsStored)
{
    testing::TempDir dir;
    testing::write_text(dir / "a.png", encode_png(cv::Mat(6, 5, CV_8UC4, cv::Scalar(0, 0, 0, 255))));
    testing::write_text(dir / "text.png", "this is not an image at all");
    EXPECT_EQ(image_file_size(dir / "a.png"), cv::Size(5, 6));
    // Orientation 6 is not applied: the size is the stored one, as the pixels are.
    EXPECT_EQ(image_file_size(photo("Landscape_6.jpg")), decode_image_file(photo("Landscape_6.jpg")).rgba.size());
    EXPECT_THROW(image_file_size(dir / "text.png"), UserError);
    EXPECT_THROW(image_file_size(dir / "missing.png"), MissingFile);
}

TEST(ReadImage, RefusesDeclaredSizeAboveTheLimitBeforeDecoding)
{
    testing::TempDir dir;
    std::string jpeg = platform::read_file(photo("Landscape_1.jpg"));
    const size_t sof = jpeg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // 20000 x 20000 = 400 million pixels declared in the frame header.
    for (size_t at : {sof + 5, sof + 7}) {
        jpeg[at] = char(0x4E);
        jpeg[at + 1] = char(0x20);
    }
    testing::write_text(dir / "huge.jpg", jpeg);
    try {
        read_image(dir / "huge.jpg");
        FAIL() << "read";
    } catch (const UserError& error) {
        EXPECT_NE(std::string(error.what()).find("3 亿像素"), std::string::npos) << error.what();
    }
}

// A PNG whose header declares `width` x `height` of `colour` type at 8 bits, with a stored text and a token
// image data chunk: the shape of a small file that claims sides near the 32-bit limit of the field.
std::string declared_png(std::uint32_t width, std::uint32_t height, int colour)
{
    std::string header;
    for (const std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            header += char((v >> shift) & 0xFF);
    header += char(8);
    header += char(colour);
    header += std::string(3, '\0');
    const std::string text = std::string("Comment\0", 8) + std::string(93, 'x');
    return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", header, 13) + png_chunk("tEXt", text, std::uint32_t(text.size())) +
           png_chunk("IDAT", std::string("\x78\x9c\x03\0\0\0\0\x01", 8), 8) + png_chunk("IEND", "", 0);
}

// The product of two 32-bit sides does not fit a signed 64-bit number: a bound computed from it wrapped round
// and let the file past the pixel limit, to a refusal for some other cause.
TEST(ReadImage, HeaderSidesNearTheirFieldsLimitMeetThePixelLimit)
{
    testing::TempDir dir;
    const struct {
        std::uint32_t width, height;
        int colour;
    } cases[] = {
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu, 2}, {0xFFFFFFFFu, 0xFFFFFFFFu, 6},
        {0xC0000000u, 0xC0000001u, 0}, {0x80000000u, 0x80000000u, 2}, {0xFFFFFFFFu, 1u, 6},
        {300'000'001u, 1u, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " type " + std::to_string(c.colour));
        const std::string bytes = declared_png(c.width, c.height, c.colour);
        testing::write_text(dir / "sides.png", bytes);
        const std::string error = testing::user_error_of([&] { read_rgba(dir / "sides.png"); });
        EXPECT_NE(error.find("超过 3 亿像素的上限"), std::string::npos) << error;
        EXPECT_NE(error.find(std::to_string(c.width) + "×" + std::to_string(c.height)), std::string::npos) << error;
    }
}

// JPEG bytes of an 8-bit grey or RGB image; progressive by the library's usual script, or by `script`.
std::string jpeg_bytes(const cv::Mat& image, bool progressive, const std::vector<jpeg_scan_info>& script = {})
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(image.cols);
    info.image_height = JDIMENSION(image.rows);
    info.input_components = image.channels();
    info.in_color_space = image.channels() == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    if (progressive)
        jpeg_simple_progression(&info);
    if (!script.empty()) {
        info.scan_info = script.data();
        info.num_scans = int(script.size());
    }
    jpeg_start_compress(&info, TRUE);
    for (int y = 0; y < image.rows; ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(image.ptr<JSAMPLE>(y));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

// A progression of one grey component: the DC values in 11 scans, then each AC coefficient alone, in one scan,
// or, with `refined`, in two (its high bits, then its last bit).
std::vector<jpeg_scan_info> single_coefficient_script(bool refined)
{
    std::vector<jpeg_scan_info> script;
    const auto scan = [&](int Ss, int Se, int Ah, int Al) {
        jpeg_scan_info s{};
        s.comps_in_scan = 1;
        s.Ss = Ss;
        s.Se = Se;
        s.Ah = Ah;
        s.Al = Al;
        script.push_back(s);
    };
    scan(0, 0, 0, 10);
    for (int bit = 10; bit > 0; --bit)
        scan(0, 0, bit, bit - 1);
    for (int k = 1; k < 64; ++k) {
        scan(k, k, 0, refined ? 1 : 0);
        if (refined)
            scan(k, k, 1, 0);
    }
    return script;
}

// Where the `n`th scan (from 0) begins: its start-of-scan marker, which the entropy data never holds.
std::size_t scan_start(const std::string& jpeg, int n)
{
    std::size_t at = 0;
    for (int i = 0; i <= n; ++i) {
        at = jpeg.find("\xFF\xDA", i ? at + 2 : 0);
        if (at == std::string::npos)
            return at;
    }
    return at;
}

// The library pads damaged scan data with zeros and only warns: each of these read as a whole picture.
TEST(ReadImage, JpegScanDataMustBeWholeAndOfBoundedScans)
{
    testing::TempDir dir;
    cv::Mat picture(120, 160, CV_8UC3);
    cv::randu(picture, 0, 255);
    cv::GaussianBlur(picture, picture, cv::Size(7, 7), 0);
    cv::Mat grey(64, 64, CV_8UC1);
    cv::randu(grey, 0, 255);
    const std::string photo_bytes = platform::read_file(photo("Landscape_1.jpg"));
    const std::string baseline = jpeg_bytes(picture, false), progressive = jpeg_bytes(picture, true);
    const std::string end = "\xFF\xD9";
    std::string bad_code = baseline;
    for (std::size_t at = scan_start(baseline, 0) + 40; at < baseline.size() / 2; ++at)
        if (bad_code[at] != '\xFF' && bad_code[at - 1] != '\xFF')
            bad_code[at] = char(0xFE);  // a run of ones: no code of the tables
    const struct {
        const char* name;
        std::string bytes;
        const char* refusal;  // empty: read
    } cases[] = {
        {"baseline.jpg", baseline, ""},
        {"progressive.jpg", progressive, ""},
        {"74_scans.jpg", jpeg_bytes(grey, false, single_coefficient_script(false)), ""},
        // A real photo's scan cut in half, an end marker after it.
        {"photo_half_then_end.jpg", photo_bytes.substr(0, photo_bytes.size() / 2) + end, "文件数据不完整或已损坏"},
        {"baseline_half_then_end.jpg", baseline.substr(0, baseline.size() / 2) + end, "文件数据不完整或已损坏"},
        {"progressive_half_then_end.jpg", progressive.substr(0, progressive.size() / 2) + end,
         "文件数据不完整或已损坏"},
        // Whole scans, but the progression stops halfway: every coefficient sent only in its high bits.
        {"progressive_scans_missing.jpg", progressive.substr(0, scan_start(progressive, 5)) + end,
         "文件数据不完整或已损坏"},
        {"progressive_first_scan_only.jpg", progressive.substr(0, scan_start(progressive, 1)) + end,
         "文件数据不完整或已损坏"},
        {"bad_codes.jpg", bad_code, "文件数据不完整或已损坏"},
        {"137_scans.jpg", jpeg_bytes(grey, false, single_coefficient_script(true)), "扫描段过多"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_text(dir / c.name, c.bytes);
        const auto started = std::chrono::steady_clock::now();
        if (*c.refusal == '\0') {
            const cv::Mat read = read_rgba(dir / c.name);
            EXPECT_EQ(read.cols, std::string(c.name).find("scans") != std::string::npos ? 64 : 160);
            continue;
        }
        const std::string error = testing::user_error_of([&] { read_rgba(dir / c.name); });
        EXPECT_NE(error.find(std::string("无法读取图片“") + c.name + "”"), std::string::npos) << error;
        EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::duration<double>(testing::HANG_SECONDS)) << "hang guard";
    }
}

// A little-endian TIFF of one directory that declares a size and a sample layout; its single strip holds a
// few bytes, so only a check before decoding keeps the reader from allocating the declared picture.
std::string declared_tiff(std::uint32_t width, std::uint32_t height, int bits, int samples, int sample_format)
{
    std::string out = std::string("II*\0\x08\0\0\0", 8);
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out += char((value >> (8 * i)) & 0xFF);
    };
    const std::uint32_t entries = 12;
    const std::uint32_t after = 8 + 2 + entries * 12 + 4;  // the bits-per-sample list, then the strip
    const std::uint32_t strip = after + 8;
    put(entries, 2);
    const std::uint32_t table[][4] = {
        {256, 4, 1, width}, {257, 4, 1, height}, {258, 3, std::uint32_t(samples), samples > 2 ? after : std::uint32_t(bits)},
        {259, 3, 1, 1}, {262, 3, 1, samples > 2 ? 2u : 1u}, {273, 4, 1, strip}, {277, 3, 1, std::uint32_t(samples)},
        {278, 4, 1, height}, {279, 4, 1, 16}, {284, 3, 1, 1}, {338, 3, 1, 2}, {339, 3, 1, std::uint32_t(sample_format)},
    };
    for (const auto& [tag, type, count, value] : table) {
        put(tag, 2);
        put(type, 2);
        put(count, 4);
        put(value, 4);
    }
    put(0, 4);
    for (int i = 0; i < 4; ++i)
        put(std::uint32_t(bits), 2);
    return out + std::string(16, '\0');
}

// The pixel limit bounds pixels, not bytes: 16-bit and float TIFF layouts, and progressive JPEG coefficients,
// take several times the RGBA result, which the 11 KB file of 16-bit RGBA (4.4 GB) showed.
TEST(ReadImage, RefusesWhatDecodingWouldHoldAboveTheByteLimitBeforeDecoding)
{
    testing::TempDir dir;
    std::string progressive = jpeg_bytes(cv::Mat(16, 16, CV_8UC3, cv::Scalar(90, 120, 150)), true);
    const std::size_t sof = progressive.find("\xFF\xC2");
    ASSERT_NE(sof, std::string::npos);
    for (std::size_t at : {sof + 5, sof + 7}) {  // 17,320 x 17,320: just below the pixel limit
        progressive[at] = char(17320 >> 8);
        progressive[at + 1] = char(17320 & 0xFF);
    }
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"rgba16.tif", declared_tiff(17320, 17320, 16, 4, 1)},
        {"float.tif", declared_tiff(17320, 17320, 32, 4, 3)},
        {"progressive.jpg", progressive},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_text(dir / c.name, c.bytes);
        const auto started = std::chrono::steady_clock::now();
        const std::string error = testing::user_error_of([&] { read_rgba(dir / c.name); });
        EXPECT_NE(error.find(std::string("图片“") + c.name + "”解码约需"), std::string::npos) << error;
        EXPECT_NE(error.find("MB 的上限"), std::string::npos) << error;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::duration<double>(testing::HANG_SECONDS)) << "hang guard";
    }
    // Wide layouts of an ordinary size are read, band by band into the result.
    QImage wide(40, 600, QImage::Format_RGBA64);
    for (int y = 0; y < wide.height(); ++y)
        for (int x = 0; x < wide.width(); ++x)
            wide.setPixelColor(x, y, QColor(6 * x, y % 256, 200, 128 + x));
    testing::write_text(dir / "wide.tif", qt_encoded(wide, "tiff"));
    const cv::Mat read = read_rgba(dir / "wide.tif");
    ASSERT_EQ(read.size(), cv::Size(40, 600));
    EXPECT_EQ(read.at<cv::Vec4b>(599, 39), cv::Vec4b(234, 599 % 256, 200, 167));
    EXPECT_EQ(read.at<cv::Vec4b>(300, 2), cv::Vec4b(12, 300 % 256, 200, 130));
}

// A BMP stored top-down (negative height) as Qt would store it bottom-up: the same picture.
TEST(ReadImage, TopDownBmpReadsAsItsPicture)
{
    testing::TempDir dir;
    QImage picture(30, 20, QImage::Format_RGB32);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            picture.setPixel(x, y, qRgb(8 * x, 12 * y, 100));
    const std::string bmp = qt_encoded(picture, "bmp");
    std::uint32_t data = 0;
    for (int i = 3; i >= 0; --i)
        data = (data << 8) | static_cast<unsigned char>(bmp[10 + std::size_t(i)]);
    const std::size_t row = (bmp.size() - data) / 20;
    std::string top_down = bmp.substr(0, data);
    for (int y = 19; y >= 0; --y)
        top_down += bmp.substr(data + std::size_t(y) * row, row);
    const std::int32_t height = -20;
    std::memcpy(top_down.data() + 22, &height, 4);
    testing::write_text(dir / "bottom_up.bmp", bmp);
    testing::write_text(dir / "top_down.bmp", top_down);
    testing::write_text(dir / "top_down_cut.bmp", top_down.substr(0, top_down.size() - row));
    EXPECT_EQ(image_file_size(dir / "top_down.bmp"), cv::Size(30, 20));
    const cv::Mat read = read_rgba(dir / "top_down.bmp");
    ASSERT_EQ(read.size(), cv::Size(30, 20));
    EXPECT_EQ(cv::norm(read, read_rgba(dir / "bottom_up.bmp"), cv::NORM_INF), 0);
    EXPECT_EQ(read.at<cv::Vec4b>(19, 29), cv::Vec4b(232, 228, 100, 255));
    const std::string error = testing::user_error_of([&] { read_rgba(dir / "top_down_cut.bmp"); });
    EXPECT_NE(error.find("文件数据不完整"), std::string::npos) << error;
}

TEST(ReadImage, RgbProfileConvertsToSrgb)
{
    testing::TempDir dir;
    QImage green(4, 4, QImage::Format_RGB888);
    green.fill(QColor(0, 255, 0));
    green.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
    ASSERT_TRUE(green.save(QString::fromStdString((dir / "adobe.png").string())));
    const auto [image, info] = read_image(dir / "adobe.png");
    EXPECT_EQ(info["icc"], true);
    EXPECT_FALSE(info.contains("icc_warning"));
    // Adobe RGB's green lies outside sRGB: perceptual mapping keeps it green but no longer (0, 255, 0) exactly,
    // and the red channel cannot rise above a small value.
    const cv::Vec4b p = image.at<cv::Vec4b>(1, 1);
    EXPECT_EQ(p[3], 255);
    EXPECT_GT(p[1], 200);
    EXPECT_LT(p[0], 120);
}

TEST(ReadImage, GreyOrCmykProfileOnlyWarns)
{
    testing::TempDir dir;
    const cv::Mat rgb(8, 8, CV_8UC3, cv::Scalar(200, 100, 50));
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    write_jpeg(dir / "grey_profile.jpg", rgb, profile_bytes(cmsCreateGrayProfile(cmsD50_xyY(), gamma)));
    cmsFreeToneCurve(gamma);
    write_jpeg(dir / "lab_profile.jpg", rgb, profile_bytes(cmsCreateLab4Profile(nullptr)));
    write_jpeg(dir / "plain.jpg", rgb);
    const cv::Mat plain = read_image(dir / "plain.jpg").first;
    for (const char* name : {"grey_profile.jpg", "lab_profile.jpg"}) {
        SCOPED_TRACE(name);
        const auto [image, info] = read_image(dir / name);
        EXPECT_EQ(info["icc"], true);
        ASSERT_TRUE(info.contains("icc_warning"));
        EXPECT_EQ(info["icc_warning"].get<std::string>().rfind("色彩配置无法转换：", 0), 0u);
        EXPECT_EQ(cv::norm(image, plain, cv::NORM_INF), 0);  // the plain conversion stands
    }
}

TEST(ReadImage, PaletteTransparencyGivesAlphaZero)
{
    testing::TempDir dir;
    QImage indexed(3, 1, QImage::Format_Indexed8);
    indexed.setColorTable({qRgba(0, 0, 0, 0), qRgb(255, 0, 0), qRgb(0, 0, 255)});
    indexed.setPixel(0, 0, 0);
    indexed.setPixel(1, 0, 1);
    indexed.setPixel(2, 0, 2);
    ASSERT_TRUE(indexed.save(QString::fromStdString((dir / "palette.png").string())));
    const auto [image, info] = read_image(dir / "palette.png");
    EXPECT_EQ(info["mode"], "P");
    EXPECT_EQ(image.at<cv::Vec4b>(0, 0)[3], 0);
    EXPECT_EQ(image.at<cv::Vec4b>(0, 1), cv::Vec4b(255, 0, 0, 255));
    EXPECT_EQ(image.at<cv::Vec4b>(0, 2), cv::Vec4b(0, 0, 255, 255));
}

// Restore images keep colours under alpha 0 and grey masks stay grey: the PNG writer must not touch either.
TEST(WritePng, RoundTripsEveryLayoutExactly)
{
    testing::TempDir dir;
    cv::Mat rgba(7, 9, CV_8UC4);
    cv::randu(rgba, cv::Scalar::all(0), cv::Scalar::all(256));
    rgba.at<cv::Vec4b>(2, 3) = cv::Vec4b(12, 200, 77, 0);
    cv::Mat grey(5, 4, CV_8UC1);
    cv::randu(grey, 0, 256);
    cv::Mat rgb(3, 3, CV_8UC3, cv::Scalar(1, 2, 3));
    write_png(rgba, dir / "a.png");
    write_png(grey, dir / "g.png");
    write_png(rgb, dir / "c.png");
    EXPECT_EQ(cv::norm(read_rgba(dir / "a.png"), rgba, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(read_grey(dir / "g.png"), grey, cv::NORM_INF), 0);
    EXPECT_EQ(read_image(dir / "g.png").second["mode"], "L");
    EXPECT_EQ(cv::norm(read_rgba(dir / "c.png"), to_rgba(rgb), cv::NORM_INF), 0);
    EXPECT_THROW(write_png(rgb, dir / "c.png"), OsError);  // never over an existing file
    EXPECT_THROW(write_png(cv::Mat(2, 2, CV_32FC1), dir / "f.png"), ProgrammingError);
}

TEST(Conversions, StandardRules)
{
    const cv::Mat rgba(1, 1, CV_8UC4, cv::Scalar(255, 128, 0, 7));
    EXPECT_EQ(to_rgb(rgba).at<cv::Vec3b>(0, 0), cv::Vec3b(255, 128, 0));  // alpha dropped, no compositing
    // 255 * 299/1000 + 128 * 587/1000 = 76.245 + 75.136 = 151.38 -> 151
    EXPECT_EQ(to_grey(rgba).at<uchar>(0, 0), 151);
    EXPECT_EQ(to_rgba(cv::Mat(1, 1, CV_8UC1, cv::Scalar(9))).at<cv::Vec4b>(0, 0), cv::Vec4b(9, 9, 9, 255));
    const ChannelRange range = channel_range(cv::Mat(2, 2, CV_8UC3, cv::Scalar(4, 5, 6)), {0, 0, 2, 1});
    EXPECT_EQ(range.low, (std::array<int, 4>{4, 5, 6, 0}));
    EXPECT_EQ(range.high, (std::array<int, 4>{4, 5, 6, 0}));
}

TEST(Flatten, PastesThroughAlpha)
{
    cv::Mat rgba(1, 3, CV_8UC4);
    rgba.at<cv::Vec4b>(0, 0) = {0, 0, 0, 0};
    rgba.at<cv::Vec4b>(0, 1) = {10, 20, 30, 255};
    rgba.at<cv::Vec4b>(0, 2) = {0, 0, 0, 128};
    const cv::Mat rgb = flatten(rgba, Rgb{255, 0, 255});
    EXPECT_EQ(rgb.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 0, 255));
    EXPECT_EQ(rgb.at<cv::Vec3b>(0, 1), cv::Vec3b(10, 20, 30));
    // 255 + (0 - 255) * 128 / 255 = 127.0 -> 127
    EXPECT_EQ(rgb.at<cv::Vec3b>(0, 2), cv::Vec3b(127, 0, 127));
}

// Every alpha and foreground value over backdrops at both ends and the middle: bg + (f - bg) * a / 255, rounded
// half away from zero, whether a row is opaque throughout or mixed.
TEST(Flatten, EveryAlphaRoundsToTheNearest)
{
    for (const int bg : {0, 1, 127, 128, 254, 255}) {
        SCOPED_TRACE(bg);
        cv::Mat rgba(256, 256, CV_8UC4);  // row a, column f
        for (int a = 0; a < 256; ++a)
            for (int f = 0; f < 256; ++f)
                rgba.at<cv::Vec4b>(a, f) = {uchar(f), uchar(255 - f), uchar(f / 2), uchar(a)};
        const cv::Mat rgb = flatten(rgba, Rgb{uchar(bg), uchar(bg), uchar(bg)});
        int wrong = 0;
        for (int a = 0; a < 256; ++a)
            for (int f = 0; f < 256; ++f)
                for (int c = 0; c < 3; ++c) {
                    const double exact = bg + (rgba.at<cv::Vec4b>(a, f)[c] - bg) * a / 255.0;
                    const int expected = int(exact >= bg ? std::floor(exact + 0.5) : std::ceil(exact - 0.5));
                    wrong += rgb.at<cv::Vec3b>(a, f)[c] != expected;
                }
        EXPECT_EQ(wrong, 0);
    }
}

// A background that differs from pixel to pixel, at widths around the eight-pixel steps: each pixel meets its own
// background, and the last columns of a row come out as right as the first.
TEST(Flatten, EachPixelMeetsItsOwnBackgroundAtEveryWidth)
{
    for (const int width : {1, 2, 8, 9, 10, 11, 12, 17, 33, 100}) {
        SCOPED_TRACE(width);
        cv::Mat rgba(3, width, CV_8UC4), background(3, width, CV_8UC3);
        cv::randu(rgba, cv::Scalar::all(0), cv::Scalar::all(256));
        cv::randu(background, cv::Scalar::all(0), cv::Scalar::all(256));
        rgba.at<cv::Vec4b>(0, 0)[3] = 0;
        rgba.at<cv::Vec4b>(0, width - 1)[3] = 255;
        const cv::Mat rgb = paste_through_alpha(background, rgba);
        int wrong = 0;
        for (int y = 0; y < rgba.rows; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c) {
                    const int bg = background.at<cv::Vec3b>(y, x)[c], a = rgba.at<cv::Vec4b>(y, x)[3];
                    const double exact = bg + (rgba.at<cv::Vec4b>(y, x)[c] - bg) * a / 255.0;
                    const int expected = int(exact >= bg ? std::floor(exact + 0.5) : std::ceil(exact - 0.5));
                    wrong += rgb.at<cv::Vec3b>(y, x)[c] != expected;
                }
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
}  // namespace korvex::model
