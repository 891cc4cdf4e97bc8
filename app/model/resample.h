// app/model/resample.h
// The one resampler of the project: separable, antialiased resizing for every Lanczos, bicubic, bilinear or box
// resize. Use it instead of cv::resize, whose kernel does not widen when reducing.
#pragma once

#include <opencv2/core.hpp>

namespace korvex::model {

enum class Filter {
    box,       // support 0.5: the average of the covered source area
    bilinear,  // triangle, support 1
    bicubic,   // cubic convolution with a = -0.5, support 2
    lanczos,   // three lobes, support 3
};

// How an RGBA image's colours are weighted. Premultiplied: colours are weighted by alpha, so transparent pixels
// lend no colour to their neighbours (no dark or white fringes). Straight: all four channels alike.
enum class AlphaWeighting { premultiplied, straight };

// `image` (CV_8UC1, CV_8UC3 or CV_8UC4) resized to `size`. The filter's support widens in proportion to the
// reduction, so each output pixel averages the whole source area it covers; results are clipped to 0..255.
// A size equal to the image's gives an unchanged copy.
cv::Mat resample(const cv::Mat& image, cv::Size size, Filter filter,
                 AlphaWeighting weighting = AlphaWeighting::premultiplied);

namespace detail {
// The same result computed the plain way, whole image by whole image and every pixel: what resample must match
// byte for byte (it skips transparent black and works a few rows at a time).
cv::Mat resample_every_pixel(const cv::Mat& image, cv::Size size, Filter filter,
                             AlphaWeighting weighting = AlphaWeighting::premultiplied);
}

}  // namespace korvex::model
