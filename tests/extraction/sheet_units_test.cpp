// The page's own measures: the grain's spread and the strokes' width read off the page, whatever else is on it.
#include "app/extraction/sheet/paper.h"
#include "app/extraction/sheet/units.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace korvex::extraction {
namespace {

// Paper at PAPER_WHITE with grain of `sigma`, crossed by lines `width` pixels wide, and a few solid blots that
// are no stroke.
cv::Mat ruled_page(cv::Size size, int width, double sigma)
{
    cv::Mat page(size, CV_32FC1, cv::Scalar(PAPER_WHITE));
    for (int y = 60; y < size.height - 60; y += 50)
        cv::rectangle(page, cv::Rect(40, y, size.width - 80, width), cv::Scalar(40), cv::FILLED);
    for (int x = 80; x < size.width - 80; x += 160)
        cv::rectangle(page, cv::Rect(x, 40, width, size.height - 80), cv::Scalar(40), cv::FILLED);
    cv::circle(page, {size.width / 3, size.height / 2}, 20, cv::Scalar(40), cv::FILLED);
    cv::Mat grain(size, CV_32FC1);
    cv::RNG(3).fill(grain, cv::RNG::NORMAL, 0, sigma);
    cv::Mat grey;
    cv::Mat(page + grain).convertTo(grey, CV_8UC1);
    return grey;
}

TEST(PageUnits, ReadTheStrokesWidthAndTheGrainsSpread)
{
    const struct {
        int width;
        double sigma;
    } cases[] = {{1, 2.0}, {2, 2.0}, {3, 4.0}, {5, 1.5}, {8, 3.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "width " << c.width << ", sigma " << c.sigma);
        const PageUnits units = page_units(ruled_page({1200, 900}, c.width, c.sigma), PAPER_WHITE);
        EXPECT_NEAR(units.stroke_width, c.width, 1.0);
        EXPECT_NEAR(units.noise, c.sigma, 0.35 * c.sigma);
    }
}

// The same page scanned at twice the resolution has strokes twice as wide and the same grain.
TEST(PageUnits, FollowThePagesScale)
{
    const cv::Mat page = ruled_page({800, 600}, 3, 0.0);
    cv::Mat twice;
    cv::resize(page, twice, {}, 2.0, 2.0, cv::INTER_NEAREST);
    const PageUnits small = page_units(page, PAPER_WHITE), large = page_units(twice, PAPER_WHITE);
    EXPECT_NEAR(large.stroke_width / small.stroke_width, 2.0, 0.4);
    EXPECT_EQ(large.noise, small.noise);
}

// A blank page has no strokes to measure: one pixel, and its grain all the same.
TEST(PageUnits, ABlankPageHasUnitStrokes)
{
    const PageUnits units = page_units(ruled_page({10, 10}, 0, 2.0), PAPER_WHITE);
    EXPECT_EQ(units.stroke_width, 1.0);
    EXPECT_GT(units.noise, 0.0);
}

// Light falling off across a tinted page, and a lid's band along its edge, are the paper's light: divided out, the
// paper is even and neutral while the strokes keep their depth.
TEST(PaperLight, FollowsFallingLightTintAndALidsBand)
{
    const cv::Size size(1200, 900);
    const cv::Mat grey = ruled_page(size, 2, 2.0);
    const cv::Vec3d tint(1.0, 0.93, 0.72);
    cv::Mat rgb(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            const double light = (1.0 - 0.3 * x / size.width) * (y < 40 ? 0.3 + 0.7 * y / 40.0 : 1.0);
            for (int c = 0; c < 3; ++c)
                rgb.at<cv::Vec3b>(y, x)[c] =
                    cv::saturate_cast<unsigned char>(grey.at<unsigned char>(y, x) * 255.0 / PAPER_WHITE * light * tint[c]);
        }
    const Paper paper = paper_of(rgb);
    cv::Mat paper_only = grey >= PAPER_WHITE - 12;
    cv::erode(paper_only, paper_only, cv::Mat::ones(9, 9, CV_8U));
    // Within a few levels; in the band, whose light climbs from 30 % to all of it over 40 pixels, within twice that.
    const struct {
        cv::Rect area;
        double within;
    } areas[] = {{cv::Rect(0, 0, size.width, 40), 8.0}, {cv::Rect(0, 40, size.width, size.height - 40), 4.0}};
    for (const auto& [area, within] : areas) {
        const cv::Scalar mean = cv::mean(paper.divided(area), paper_only(area));
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(mean[c], PAPER_WHITE, within) << "channel " << c << " of " << area;
    }
    // The strokes, away from the band, lie as deep as drawn.
    const cv::Scalar strokes = cv::mean(paper.divided(cv::Rect(0, 100, size.width, size.height - 200)),
                                        (grey < 100)(cv::Rect(0, 100, size.width, size.height - 200)));
    EXPECT_LT(strokes[0], 90.0);
}

}  // namespace
}  // namespace korvex::extraction
