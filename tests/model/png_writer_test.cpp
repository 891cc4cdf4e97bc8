#include "app/model/png_writer.h"

#include "app/model/image_codec.h"
#include "platform/errors.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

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

}  // namespace
}  // namespace korvex::model
