/*
 * Takes the median colour of samples from an image's four border lines and accepts it only when
 * each border is nearly uniform in that colour. Sampling limits what has to be sorted, while the
 * check afterwards reads every border pixel. Testing the edges one by one keeps a deviating side
 * from being outvoted by the other three.
 */
#include "app/model/edge_background.h"

#include "app/model/image_codec.h"
#include "app/model/text.h"
#include "platform/errors.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace korvex::model {

namespace {

using Pixel = std::array<int, 3>;

std::vector<Pixel> edge(const cv::Mat& rgb, bool row, int index)
{
    const int length = row ? rgb.cols : rgb.rows;
    std::vector<Pixel> pixels;
    pixels.reserve(std::size_t(length));
    for (int i = 0; i < length; ++i) {
        const cv::Vec3b p = row ? rgb.at<cv::Vec3b>(index, i) : rgb.at<cv::Vec3b>(i, index);
        pixels.push_back({p[0], p[1], p[2]});
    }
    return pixels;
}

double median(std::vector<int> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // An even count averages the middle pair, so 10 and 13 give 11.5; the list must not be empty.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

}  // namespace

std::optional<Rgb> edge_background(const cv::Mat& image)
{
    if (image.empty())
        throw ProgrammingError("edge_background: empty image");
    const cv::Mat rgb = to_rgb(image);
    const std::vector<Pixel> edges[] = {edge(rgb, true, 0), edge(rgb, true, rgb.rows - 1), edge(rgb, false, 0),
                                        edge(rgb, false, rgb.cols - 1)};
    std::array<std::vector<int>, 3> sample;
    for (const std::vector<Pixel>& pixels : edges) {
        // Edges below 1024 pixels are used whole; one of 2000 has step 3 and gives 667 samples.
        const std::size_t step = std::max<std::size_t>(1, pixels.size() / 512);
        for (std::size_t i = 0; i < pixels.size(); i += step)
            for (int c = 0; c < 3; ++c)
                sample[std::size_t(c)].push_back(pixels[i][std::size_t(c)]);
    }
    const std::array<double, 3> colour{median(sample[0]), median(sample[1]), median(sample[2])};
    for (const std::vector<Pixel>& pixels : edges) {
        std::size_t close = 0;
        for (const Pixel& p : pixels) {
            double difference = 0;
            for (int c = 0; c < 3; ++c)
                difference = std::max(difference, std::abs(p[std::size_t(c)] - colour[std::size_t(c)]));
            close += difference <= 8 ? 1 : 0;
        }
        // Of 100 pixels, 92 close ones pass and 91 fail.
        if (double(close) / double(pixels.size()) < 0.92)
            return std::nullopt;
    }
    // Medians of 8-bit values stay within 0 to 255, so the casts lose nothing.
    return Rgb{std::uint8_t(round_half_even(colour[0])), std::uint8_t(round_half_even(colour[1])),
               std::uint8_t(round_half_even(colour[2]))};
}

}  // namespace korvex::model
