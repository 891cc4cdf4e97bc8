#include "app/model/png_writer.h"

#include "app/model/image_codec.h"
#include "platform/errors.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <zlib.h>

#include <cstdint>

namespace korvex::model {
namespace {

namespace fs = std::filesystem;

// Noise, gradients and flat areas, so that every row filter gets chosen somewhere.
cv::Mat mixed_picture(int rows, int cols, int type)
{
    cv::Mat image(rows, cols, type, cv::Scalar::all(0));
    cv::randu(image.rowRange(0, rows / 3), cv::Scalar::all(0), cv::Scalar::all(256));
    for (int y = rows / 3; y < 2 * rows / 3; ++y)
        image.row(y).setTo(cv::Scalar::all(y % 256), cv::Mat());
    cv::Mat ramp(rows - 2 * rows / 3, cols, CV_8UC1);
    for (int y = 0; y < ramp.rows; ++y)
        for (int x = 0; x < cols; ++x)
            ramp.at<unsigned char>(y, x) = static_cast<unsigned char>((x + 3 * y) % 256);
    std::vector<cv::Mat> planes(image.channels(), ramp);
    cv::merge(planes, image.rowRange(2 * rows / 3, rows));
    return image;
}

// Images of several deflate bands (joined streams primed with the previous band) decode to the same pixels in
// our reader and in OpenCV's, in every layout and from a view into a larger image.
TEST(ParallelPng, DecodesToTheSamePixelsAcrossBands)
{
    testing::TempDir dir;
    const cv::Mat rgba = mixed_picture(700, 1000, CV_8UC4);  // 2.8 MB filtered: three bands
    const cv::Mat rgb = mixed_picture(300, 901, CV_8UC3);
    const cv::Mat grey = mixed_picture(1500, 777, CV_8UC1);
    const cv::Mat window = rgba(cv::Rect(13, 7, 611, 500));  // not continuous
    const struct {
        const char* name;
        cv::Mat image;
    } cases[] = {{"rgba", rgba}, {"rgb", rgb}, {"grey", grey}, {"window", window}, {"one", rgba(cv::Rect(0, 0, 1, 1))}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = parallel_png(c.image);
        const fs::path path = dir / (std::string(c.name) + ".png");
        testing::write_text(path, bytes);
        const cv::Mat expected = c.image.channels() == 1 ? c.image : to_rgba(c.image);
        const cv::Mat ours = c.image.channels() == 1 ? read_grey(path) : read_rgba(path);
        EXPECT_EQ(cv::norm(ours, expected, cv::NORM_INF), 0);
        const cv::Mat theirs = cv::imdecode(std::vector<unsigned char>(bytes.begin(), bytes.end()), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(theirs.channels(), c.image.channels());
        cv::Mat swapped = theirs;
        if (theirs.channels() == 4)
            cv::cvtColor(theirs, swapped, cv::COLOR_BGRA2RGBA);
        else if (theirs.channels() == 3)
            cv::cvtColor(theirs, swapped, cv::COLOR_BGR2RGB);
        EXPECT_EQ(cv::norm(swapped, c.image, cv::NORM_INF), 0);
    }
    EXPECT_THROW(parallel_png(cv::Mat(2, 2, CV_16UC1)), ProgrammingError);
    EXPECT_THROW(parallel_png(cv::Mat()), ProgrammingError);
}

// mixed_picture with its noise from a fixed generator: the same picture in every run and build.
cv::Mat fixed_picture(int rows, int cols, int type)
{
    cv::Mat image = mixed_picture(rows, cols, type);
    std::uint32_t seed = 7;
    for (int y = 0; y < rows / 3; ++y) {
        unsigned char* row = image.ptr<unsigned char>(y);
        for (std::size_t i = 0; i < cols * image.elemSize(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            row[i] = static_cast<unsigned char>(seed >> 24);
        }
    }
    return image;
}

// The rows as the encoder filtered them: every IDAT chunk's data joined and inflated.
std::string filtered_rows(const std::string& png, std::size_t size)
{
    std::string stream;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const auto byte = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(png[i])); };
        const std::size_t length = (byte(at) << 24) | (byte(at + 1) << 16) | (byte(at + 2) << 8) | byte(at + 3);
        if (png.compare(at + 4, 4, "IDAT") == 0)
            stream += png.substr(at + 8, length);
        at += 12 + length;
    }
    std::string rows(size, '\0');
    uLongf got = static_cast<uLongf>(rows.size());
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(rows.data()), &got,
                         reinterpret_cast<const Bytef*>(stream.data()), static_cast<uLong>(stream.size())), Z_OK);
    rows.resize(got);
    return rows;
}

// The filter each row gets and its residuals are the same with the AVX2 kernels and with the plain loops: the
// vector build and the scalar one (scalar.ParallelPng.*) check one digest of the inflated rows.
TEST(ParallelPng, TheVectorAndThePlainFiltersGiveTheSameRows)
{
    std::uint64_t digest = 1469598103934665603ull;
    for (const int type : {CV_8UC4, CV_8UC3, CV_8UC1}) {
        const cv::Mat image = fixed_picture(120, 333, type);
        const std::string rows = filtered_rows(parallel_png(image), 120 * (1 + 333 * image.elemSize()));
        ASSERT_EQ(rows.size(), 120 * (1 + 333 * image.elemSize()));
        for (const char c : rows)
            digest = (digest ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    EXPECT_EQ(digest, 0xe328a462dbafb411ull);
}

}  // namespace
}  // namespace korvex::model
