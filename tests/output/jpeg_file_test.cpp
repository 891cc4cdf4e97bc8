/*
 * Checks the JPEG writer at two levels. First the encoded bytes are split into their marker
 * segments by segment() and compared field by field with the expected layout. Then a file is
 * written and read back through the header reader, the model's decoder, Qt and OpenCV, which all
 * have to agree on the gradient's colours. Files from another encoder and files that are no JPEG
 * go through the header reader too.
 */
#include "app/output/jpeg_file.h"

#include "app/model/image_codec.h"
#include "platform/errors.h"
#include "tests/support/test_support.h"

#include <QColor>
#include <QImage>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fstream>

namespace korvex::output {
namespace {

// The payload of the first marker `code` in the JPEG bytes (after the length field), empty when absent.
std::string segment(const std::string& bytes, unsigned char code)
{
    // Skips the two-byte start marker, which carries no length.
    std::size_t i = 2;
    while (i + 4 <= bytes.size() && static_cast<unsigned char>(bytes[i]) == 0xFF) {
        const unsigned char marker = static_cast<unsigned char>(bytes[i + 1]);
        // The length is big-endian and counts its own two bytes. A length of 16 means 14 bytes of
        // payload from i + 4 and the next marker at i + 18.
        const std::size_t length =
            std::size_t(static_cast<unsigned char>(bytes[i + 2])) << 8 | static_cast<unsigned char>(bytes[i + 3]);
        if (marker == code)
            return bytes.substr(i + 4, length - 2);
        // Coded image data follows the start of scan without length fields, so the walk cannot go
        // on past it.
        if (marker == 0xDA)
            break;
        i += 2 + length;
    }
    return {};
}

// Red rises to the right, green rises downward and blue stays at 200: swapped channels or axes
// show up, and smooth ramps keep the JPEG loss small.
cv::Mat gradient(int width, int height)
{
    cv::Mat image(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 255 / width), uchar(y * 255 / height), 200);
    return image;
}

TEST(JpegFile, RgbWithoutSubsamplingAndExifResolutionOnly)
{
    const std::string bytes = encode_jpeg(gradient(37, 21), 100, 300);
    EXPECT_TRUE(segment(bytes, 0xE0).empty()) << "no JFIF segment";
    const std::string adobe = segment(bytes, 0xEE);
    ASSERT_EQ(adobe.substr(0, 5), "Adobe");
    EXPECT_EQ(adobe.back(), '\0') << "transform 0: no colour conversion";
    const std::string frame = segment(bytes, 0xC0);
    // Six bytes of precision, height, width and component count, then three per component: its id,
    // its sampling factors and its table. 0x11 means 1 × 1 sampling.
    ASSERT_EQ(frame.size(), 6u + 3 * 3);
    EXPECT_EQ(frame[5], 3);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(frame[std::size_t(6 + 3 * c)], "RGB"[c]);
        EXPECT_EQ(static_cast<unsigned char>(frame[std::size_t(7 + 3 * c)]), 0x11) << "full resolution";
    }
    const std::string exif = segment(bytes, 0xE1);
    // The explicit length keeps the two zero bytes, which would otherwise end the string.
    ASSERT_EQ(exif.substr(0, 6), std::string("Exif\0\0", 6));
    // IFD0 of the little-endian TIFF block after the header: its entry count and tags.
    const std::string tiff = exif.substr(6);
    ASSERT_EQ(tiff.substr(0, 2), "II");
    const auto u16 = [&](std::size_t at) { return int(static_cast<unsigned char>(tiff[at]) | static_cast<unsigned char>(tiff[at + 1]) << 8); };
    // The offset is a 32-bit field, and its low half is enough for a block this small.
    const std::size_t ifd = std::size_t(u16(4));
    ASSERT_EQ(u16(ifd), 3);
    // Entries are 12 bytes each after the two-byte count, so the tags stand at 2, 14 and 26: X
    // resolution, Y resolution and the unit.
    EXPECT_EQ(u16(ifd + 2), 282);
    EXPECT_EQ(u16(ifd + 14), 283);
    EXPECT_EQ(u16(ifd + 26), 296);
    EXPECT_EQ(model::exif_resolution(exif), (std::pair{300.0, 300.0}));
}

TEST(JpegFile, WrittenFileReadsBack)
{
    testing::TempDir dir;
    const cv::Mat rgb = gradient(64, 40);
    cv::Mat rgba;
    cv::cvtColor(rgb, rgba, cv::COLOR_RGB2RGBA);
    // Blended with white, this pixel would leave its (0, 0, 200) far behind and break the limit of
    // 3 below.
    rgba.at<cv::Vec4b>(0, 0)[3] = 0;  // alpha is dropped, not composited
    write_jpeg(rgba, dir / "a.jpg", 100, 72);
    const JpegHeader header = read_jpeg_header(dir / "a.jpg");
    EXPECT_EQ(header.width, 64);
    EXPECT_EQ(header.height, 40);
    EXPECT_EQ(header.dpi, (std::pair{72.0, 72.0}));

    const model::DecodedImage decoded = model::decode_image_file(dir / "a.jpg");
    EXPECT_EQ(decoded.info.mode, "RGB");
    EXPECT_EQ(decoded.info.dpi, (std::pair{72.0, 72.0}));
    cv::Mat difference;
    cv::absdiff(model::to_rgb(decoded.rgba), rgb, difference);
    double worst = 0;
    // minMaxLoc takes a single channel, so reshape(1) lays the three side by side.
    cv::minMaxLoc(difference.reshape(1), nullptr, &worst);
    EXPECT_LE(worst, 3) << "quality 100 without subsampling is near lossless";

    // Other readers see the same colours: Qt's and OpenCV's.
    const QImage qt((dir / "a.jpg").c_str());
    ASSERT_FALSE(qt.isNull());
    const QColor pixel = qt.pixelColor(10, 20);
    // Qt addresses a pixel as (x, y) and OpenCV as (row, column); both mean x 10, y 20.
    const cv::Vec3b expected = rgb.at<cv::Vec3b>(20, 10);
    EXPECT_NEAR(pixel.red(), expected[0], 3);
    EXPECT_NEAR(pixel.green(), expected[1], 3);
    EXPECT_NEAR(pixel.blue(), expected[2], 3);
    const cv::Mat bgr = cv::imread((dir / "a.jpg").string());
    ASSERT_FALSE(bgr.empty());
    // imread returns BGR, so red is at index 2.
    EXPECT_NEAR(bgr.at<cv::Vec3b>(20, 10)[2], expected[0], 3);

    // Never over an existing file.
    EXPECT_THROW(write_jpeg(rgb, dir / "a.jpg", 90, 300), OsError);
    // A missing folder ends in a UserError, while a name already taken raises OsError.
    EXPECT_THROW(write_jpeg(rgb, dir / "missing" / "b.jpg", 90, 300), UserError);
}

TEST(JpegFile, HeaderOfOtherFiles)
{
    testing::TempDir dir;
    // A JFIF file from another encoder states its density there.
    std::vector<uchar> encoded;
    cv::imencode(".jpg", gradient(10, 10), encoded);
    std::ofstream(dir / "plain.jpg", std::ios::binary).write(reinterpret_cast<const char*>(encoded.data()),
                                                             std::streamsize(encoded.size()));
    const JpegHeader plain = read_jpeg_header(dir / "plain.jpg");
    EXPECT_EQ(plain.width, 10);
    testing::write_text(dir / "bad.jpg", "not a jpeg");
    EXPECT_THROW(read_jpeg_header(dir / "bad.jpg"), UserError);
}

}  // namespace
}  // namespace korvex::output
