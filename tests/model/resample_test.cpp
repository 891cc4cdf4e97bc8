#include "app/model/resample.h"

#include "platform/errors.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <vector>

namespace korvex::model::resample_test {
namespace {

constexpr Filter FILTERS[] = {Filter::box, Filter::bilinear, Filter::bicubic, Filter::lanczos};

double kernel(Filter filter, double x)
{
    x = std::abs(x);
    switch (filter) {
    case Filter::box: return x <= 0.5 ? 1.0 : 0.0;
    case Filter::bilinear: return std::max(0.0, 1.0 - x);
    case Filter::bicubic: return x < 1 ? 1.5 * x * x * x - 2.5 * x * x + 1 : x < 2 ? -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2 : 0;
    case Filter::lanczos: {
        auto sinc = [](double v) { return v == 0 ? 1.0 : std::sin(CV_PI * v) / (CV_PI * v); };
        return x < 3 ? sinc(x) * sinc(x / 3) : 0.0;
    }
    }
    return 0;
}

// Slow reference in doubles: each output sample is the normalised kernel-weighted sum over the source samples
// within the widened support. Like any two-pass 8-bit resize it rounds and clips between the passes; `rows_first`
// picks the order.
cv::Mat reference(const cv::Mat& in, cv::Size size, Filter filter, bool rows_first)
{
    const double support[] = {0.5, 1.0, 2.0, 3.0};
    auto weights = [&](int in_n, int out_n) {
        std::vector<std::vector<std::pair<int, double>>> table(static_cast<size_t>(out_n));
        const double scale = double(in_n) / out_n, widen = std::max(1.0, scale);
        const double reach = support[int(filter)] * widen;
        for (int i = 0; i < out_n; ++i) {
            const double centre = (i + 0.5) * scale;
            double total = 0;
            for (int j = std::max(0, int(centre - reach + 0.5)); j < std::min(in_n, int(centre + reach + 0.5)); ++j) {
                const double w = kernel(filter, (j + 0.5 - centre) / widen);
                table[size_t(i)].push_back({j, w});
                total += w;
            }
            for (auto& [j, w] : table[size_t(i)])
                w /= total;
        }
        return table;
    };
    const int n = in.channels();
    auto pass_rows = [&](const cv::Mat& from, int rows) {
        const auto down = weights(from.rows, rows);
        cv::Mat out(rows, from.cols, from.type());
        for (int y = 0; y < rows; ++y)
            for (int i = 0; i < from.cols * n; ++i) {
                double v = 0;
                for (auto [row, w] : down[size_t(y)])
                    v += w * from.ptr<uchar>(row)[i];
                out.ptr<uchar>(y)[i] = cv::saturate_cast<uchar>(v);
            }
        return out;
    };
    auto pass_columns = [&](const cv::Mat& from, int cols) {
        const auto across = weights(from.cols, cols);
        cv::Mat out(from.rows, cols, from.type());
        for (int y = 0; y < from.rows; ++y)
            for (int x = 0; x < cols; ++x)
                for (int c = 0; c < n; ++c) {
                    double v = 0;
                    for (auto [col, w] : across[size_t(x)])
                        v += w * from.ptr<uchar>(y)[col * n + c];
                    out.ptr<uchar>(y)[x * n + c] = cv::saturate_cast<uchar>(v);
                }
        return out;
    };
    return rows_first ? pass_columns(pass_rows(in, size.height), size.width)
                      : pass_rows(pass_columns(in, size.width), size.height);
}

// Catches wrong taps, a vectorised path that disagrees with the plain one, and tails of rows.
TEST(Resample, AgreesWithSlowReference)
{
    cv::Mat rgba(61, 97, CV_8UC4);
    cv::randu(rgba, cv::Scalar::all(0), cv::Scalar::all(256));
    rgba.reshape(1, int(rgba.total())).col(3).setTo(255);
    cv::Mat grey(61, 97, CV_8UC1), rgb(61, 97, CV_8UC3);
    cv::randu(grey, 0, 256);
    cv::randu(rgb, cv::Scalar::all(0), cv::Scalar::all(256));
    const cv::Size sizes[] = {{40, 25}, {150, 90}, {97, 20}, {13, 61}, {200, 7}};
    for (const cv::Mat& image : {rgba, grey, rgb})
        for (Filter filter : FILTERS)
            for (cv::Size size : sizes) {
                SCOPED_TRACE(::testing::Message() << image.channels() << " channels, filter " << int(filter) << ", "
                                                << size);
                const cv::Mat ours = resample(image, size, filter);
                ASSERT_EQ(ours.size(), size);
                // 14-bit weights against exact ones, in whichever order the passes ran: 1 level, and a 1-level
                // difference after the first pass can grow to 2 through the second's negative lobes.
                const double apart = std::min(cv::norm(ours, reference(image, size, filter, true), cv::NORM_INF),
                                              cv::norm(ours, reference(image, size, filter, false), cv::NORM_INF));
                EXPECT_LE(apart, 2);
            }
}

TEST(Resample, FlatColourStaysExact)
{
    const cv::Mat white(300, 500, CV_8UC4, cv::Scalar(255, 255, 255, 255));
    const cv::Mat paper(300, 500, CV_8UC3, cv::Scalar(254, 7, 255));
    for (Filter filter : FILTERS) {
        SCOPED_TRACE(int(filter));
        EXPECT_EQ(cv::norm(resample(white, {133, 71}, filter), cv::Mat(71, 133, CV_8UC4, cv::Scalar::all(255)),
                           cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(resample(paper, {777, 1001}, filter),
                           cv::Mat(1001, 777, CV_8UC3, cv::Scalar(254, 7, 255)), cv::NORM_INF), 0);
    }
}

// A one-pixel CAD line reduced eightfold must stay visible: the kernel widens, every source column counts.
TEST(Resample, ThinLinesSurviveReduction)
{
    cv::Mat drawing(800, 800, CV_8UC3, cv::Scalar::all(255));
    for (int x = 3; x < 800; x += 37)
        drawing.col(x).setTo(cv::Scalar::all(0));
    for (Filter filter : FILTERS) {
        SCOPED_TRACE(int(filter));
        const cv::Mat small = resample(drawing, {100, 100}, filter);
        for (int x = 3; x < 800; x += 37) {
            double darkest = 0;
            cv::minMaxLoc(small.reshape(1).colRange((x / 8) * 3, (x / 8) * 3 + 3), &darkest);
            EXPECT_LT(darkest, 240) << "line at " << x;  // about 255 - 255 / 8 = 223 for the box
        }
    }
}

TEST(Resample, BoxHalvingIsTheMeanOfFour)
{
    cv::Mat image(4, 4, CV_8UC1);
    cv::randu(image, 0, 256);
    const cv::Mat half = resample(image, {2, 2}, Filter::box);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            const double mean = cv::mean(image(cv::Rect(2 * x, 2 * y, 2, 2)))[0];
            EXPECT_NEAR(half.at<uchar>(y, x), mean, 1.0);  // rounded once per pass
        }
}

// Transparent pixels lend no colour to their neighbours: a red cut-out over transparent black stays red at its
// edge, where a straight resize darkens it.
TEST(Resample, AlphaWeighting)
{
    cv::Mat image(10, 20, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    image.colRange(0, 10).setTo(cv::Scalar(255, 0, 0, 255));
    const cv::Mat weighted = resample(image, {5, 5}, Filter::bilinear);
    const cv::Mat straight = resample(image, {5, 5}, Filter::bilinear, AlphaWeighting::straight);
    const cv::Vec4b edge = weighted.at<cv::Vec4b>(2, 2), dark = straight.at<cv::Vec4b>(2, 2);
    ASSERT_GT(edge[3], 0);
    ASSERT_LT(edge[3], 255);
    EXPECT_GE(edge[0], 250);
    EXPECT_EQ(edge[3], dark[3]);
    EXPECT_LT(dark[0], 200);
}

// A rendered model's canvas: transparent black around an opaque, shaded shape with antialiased edges and a hole,
// and a translucent patch whose colours go on under alpha 0.
cv::Mat model_canvas(cv::Size size)
{
    cv::Mat coverage(size, CV_8UC1, cv::Scalar(0));
    const cv::Point centre(size.width / 2, size.height / 2);
    cv::ellipse(coverage, centre, cv::Size(size.width / 3, size.height / 3), 20, 0, 360, cv::Scalar(255), cv::FILLED,
                cv::LINE_AA);
    cv::circle(coverage, centre, std::max(1, size.width / 10), cv::Scalar(0), cv::FILLED, cv::LINE_AA);
    cv::Mat canvas(size, CV_8UC4);
    cv::randu(canvas, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::Mat alpha;
    cv::extractChannel(canvas, alpha, 3);
    coverage.copyTo(alpha, coverage > 0);  // the shape; the random alpha stays in its corner
    alpha(cv::Rect(0, 0, size.width / 4, size.height / 4)).copyTo(coverage(cv::Rect(0, 0, size.width / 4, size.height / 4)));
    cv::insertChannel(coverage, canvas, 3);
    canvas.setTo(cv::Scalar::all(0), coverage == 0);
    canvas(cv::Rect(0, 0, size.width / 4, size.height / 4)).setTo(cv::Scalar(90, 40, 200, 0), coverage(cv::Rect(0, 0, size.width / 4, size.height / 4)) < 8);
    return canvas;
}

// Every colour under every alpha, for the rounding of the weighting both ways.
cv::Mat every_alpha()
{
    cv::Mat table(256, 256, CV_8UC4);
    for (int a = 0; a < 256; ++a)
        for (int v = 0; v < 256; ++v)
            table.at<cv::Vec4b>(a, v) = cv::Vec4b(uchar(v), uchar(255 - v), uchar(v * 7), uchar(a));
    return table;
}

// resample skips transparent black, weighs by alpha its own way and works a few rows at a time: it must give the
// bytes of the plain whole-image passes, whatever the content, the sizes and the pass taken first.
TEST(Resample, MatchesThePlainPassesByteForByte)
{
    const cv::Mat canvas = model_canvas({301, 517});
    cv::Mat opaque(97, 61, CV_8UC4), grey(120, 90, CV_8UC1, cv::Scalar(0)), rgb(75, 140, CV_8UC3, cv::Scalar::all(0));
    cv::randu(opaque, cv::Scalar::all(0), cv::Scalar::all(256));
    opaque.reshape(1, int(opaque.total())).col(3).setTo(255);
    cv::randu(grey(cv::Rect(30, 40, 25, 50)), 0, 256);
    cv::randu(rgb(cv::Rect(100, 10, 21, 30)), cv::Scalar::all(0), cv::Scalar::all(256));
    cv::Mat larger = model_canvas({340, 560});
    struct Case {
        const char* name;
        cv::Mat image;
        std::vector<cv::Size> sizes;
    };
    const std::vector<Case> cases = {
        {"model canvas", canvas, {{150, 258}, {151, 259}, {100, 172}, {301, 200}, {120, 517}, {640, 1000}, {1, 1}, {7, 517}}},
        {"a view into a larger canvas", larger(cv::Rect(13, 21, 301, 517)), {{150, 258}, {301, 250}}},
        {"fully opaque", opaque, {{30, 48}, {61, 40}, {200, 33}}},
        {"fully transparent", cv::Mat(64, 80, CV_8UC4, cv::Scalar::all(0)), {{32, 40}, {81, 13}}},
        {"narrow", canvas.colRange(150, 153).clone(), {{1, 258}, {3, 100}, {5, 600}}},
        {"flat", canvas.rowRange(300, 302).clone(), {{150, 1}, {301, 1}, {77, 5}}},
        {"every colour under every alpha", every_alpha(), {{256, 512}, {128, 128}, {255, 255}}},
        {"grey", grey, {{45, 60}, {90, 37}, {181, 240}}},
        {"colour", rgb, {{70, 37}, {140, 20}, {33, 75}}},
    };
    for (const Case& c : cases)
        for (Filter filter : FILTERS)
            for (AlphaWeighting weighting : {AlphaWeighting::premultiplied, AlphaWeighting::straight})
                for (cv::Size size : c.sizes) {
                    SCOPED_TRACE(::testing::Message() << c.name << ", filter " << int(filter) << ", weighting "
                                                    << int(weighting) << ", " << size);
                    const cv::Mat ours = resample(c.image, size, filter, weighting);
                    const cv::Mat plain = detail::resample_every_pixel(c.image, size, filter, weighting);
                    ASSERT_EQ(ours.size(), size);
                    ASSERT_EQ(ours.type(), plain.type());
                    ASSERT_EQ(cv::norm(ours, plain, cv::NORM_INF), 0);
                }
}

// Weighting by alpha works on a copy: the caller's translucent image comes back as it went in.
TEST(Resample, LeavesItsInputAlone)
{
    const cv::Mat canvas = model_canvas({120, 90});
    for (auto resize : {resample, detail::resample_every_pixel}) {
        cv::Mat image = canvas.clone();
        resize(image, {60, 45}, Filter::lanczos, AlphaWeighting::premultiplied);
        EXPECT_EQ(cv::norm(image, canvas, cv::NORM_INF), 0);
    }
}

TEST(Resample, SameSizeIsAnIndependentCopyAndBadInputIsRefused)
{
    const cv::Mat image(3, 4, CV_8UC3, cv::Scalar(1, 2, 3));
    const cv::Mat copy = resample(image, {4, 3}, Filter::lanczos);
    EXPECT_EQ(cv::norm(copy, image, cv::NORM_INF), 0);
    EXPECT_NE(copy.data, image.data);
    EXPECT_THROW(resample(image, {0, 3}, Filter::box), ProgrammingError);
    EXPECT_THROW(resample(cv::Mat(2, 2, CV_32FC1), {1, 1}, Filter::box), ProgrammingError);
    EXPECT_THROW(resample(cv::Mat(), {1, 1}, Filter::box), ProgrammingError);
}

// FNV-1a over the rows' bytes, and inputs from a fixed generator: one digest names the outputs on every build.
struct ByteDigest {
    std::uint64_t value = 1469598103934665603ull;
    void add(const cv::Mat& image)
    {
        for (int y = 0; y < image.rows; ++y) {
            const unsigned char* row = image.ptr<unsigned char>(y);
            for (std::size_t i = 0; i < image.cols * image.elemSize(); ++i)
                value = (value ^ row[i]) * 1099511628211ull;
        }
    }
};

cv::Mat generated(int rows, int cols, int type, std::uint32_t seed)
{
    cv::Mat image(rows, cols, type);
    for (int y = 0; y < rows; ++y) {
        unsigned char* row = image.ptr<unsigned char>(y);
        for (std::size_t i = 0; i < cols * image.elemSize(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            row[i] = static_cast<unsigned char>(seed >> 24);
        }
    }
    return image;
}

// The AVX2 kernels and the plain loops give the same bytes: this digest is checked by the vector build and by
// the scalar one (scalar.Resample.*). Canvases with transparent margins, opaque runs and translucent edges take
// every kernel: the zero runs, the alpha weighting both ways, both passes and the opaque test.
TEST(Resample, TheVectorAndThePlainKernelsGiveTheSameBytes)
{
    cv::Mat canvas = generated(173, 301, CV_8UC4, 1);
    cv::Mat alpha = generated(173, 301, CV_8UC1, 2);
    canvas.rowRange(0, 40).setTo(cv::Scalar::all(0));
    canvas.colRange(0, 70).setTo(cv::Scalar::all(0));
    for (int y = 40; y < 173; ++y)
        for (int x = 70; x < 301; ++x)
            canvas.at<cv::Vec4b>(y, x)[3] = x < 200 ? 255 : alpha.at<unsigned char>(y, x);
    cv::Mat opaque = generated(90, 133, CV_8UC4, 3);
    opaque.reshape(1, int(opaque.total())).col(3).setTo(255);
    const cv::Mat images[] = {canvas, opaque, generated(77, 150, CV_8UC3, 4), generated(64, 129, CV_8UC1, 5)};
    const cv::Size sizes[] = {{150, 86}, {640, 400}, {301, 40}, {33, 173}};
    ByteDigest digest;
    for (const cv::Mat& image : images)
        for (Filter filter : FILTERS)
            for (AlphaWeighting weighting : {AlphaWeighting::premultiplied, AlphaWeighting::straight})
                for (cv::Size size : sizes)
                    digest.add(resample(image, size, filter, weighting));
    EXPECT_EQ(digest.value, 0xc144f242c79e6339ull);
}

}  // namespace
}  // namespace korvex::model::resample_test
