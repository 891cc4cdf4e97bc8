// A black-and-white scan read as the grey page it stands for; any other picture is left to be read as it is.
#include "app/extraction/sheet/bilevel.h"

#include "app/extraction/page_analysis.h"

#include "tests/extraction/sheet_maker.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <functional>
#include <string>

namespace korvex::extraction {
namespace {

// White paper with a black rule three pixels wide, a heavy dot and a scatter of single dark pixels, as a
// scanner's black-and-white mode gives them.
cv::Mat bilevel_page()
{
    cv::Mat grey(120, 160, CV_8UC1, cv::Scalar(255));
    cv::rectangle(grey, cv::Rect(20, 20, 120, 3), cv::Scalar(0), cv::FILLED);
    cv::circle(grey, {40, 60}, 3, cv::Scalar(0), cv::FILLED);
    for (int y = 80; y < 110; y += 5)
        for (int x = 20; x < 140; x += 5)
            grey.at<uchar>(y, x) = 0;
    cv::Mat rgba;
    cv::cvtColor(grey, rgba, cv::COLOR_GRAY2RGBA);
    return rgba;
}

TEST(BilevelAsGrey, OnlyTwoNeutralOpaqueLevelsAreRead)
{
    struct Case {
        std::string name;
        std::function<void(cv::Mat&)> spoil;
        bool bilevel;
    };
    const Case cases[] = {
        {"two levels", [](cv::Mat&) {}, true},
        {"two levels other than black and white",
         [](cv::Mat& p) { p.setTo(cv::Scalar(200, 200, 200, 255), p == 255); }, true},
        {"a third grey level", [](cv::Mat& p) { p.at<cv::Vec4b>(5, 5) = {128, 128, 128, 255}; }, false},
        {"one coloured pixel", [](cv::Mat& p) { p.at<cv::Vec4b>(5, 5) = {0, 0, 255, 255}; }, false},
        {"one translucent pixel", [](cv::Mat& p) { p.at<cv::Vec4b>(5, 5)[3] = 128; }, false},
        {"blank paper", [](cv::Mat& p) { p.setTo(cv::Scalar::all(255)); }, false},
    };
    for (const Case& c : cases) {
        cv::Mat page = bilevel_page();
        c.spoil(page);
        EXPECT_EQ(bilevel_as_grey(page).has_value(), c.bilevel) << c.name;
    }
    cv::Mat three;
    cv::cvtColor(bilevel_page(), three, cv::COLOR_RGBA2RGB);
    EXPECT_FALSE(bilevel_as_grey(three).has_value()) << "no alpha";
    const cv::Mat page = bilevel_page();
    EXPECT_TRUE(bilevel_as_grey(page, std::int64_t(page.total())).has_value()) << "at the size bound";
    EXPECT_FALSE(bilevel_as_grey(page, std::int64_t(page.total()) - 1).has_value()) << "past the size bound";
}

// Strokes and dots a pen draws stay dark where they were drawn and as wide; pixels too small for the pen become a
// light tone of the paper about them, never a dark dot; paper far from ink stays white.
TEST(BilevelAsGrey, StrokesStayDarkAndLoneDotsBecomePaperTone)
{
    const cv::Mat page = bilevel_page();
    const std::optional<cv::Mat> read = bilevel_as_grey(page);
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->type(), CV_8UC4);
    ASSERT_EQ(read->size(), page.size());
    const auto grey = [&](int y, int x) { return int(read->at<cv::Vec4b>(y, x)[0]); };
    EXPECT_LT(grey(21, 80), 60) << "the rule's middle";
    EXPECT_LT(grey(60, 40), 60) << "the heavy dot";
    EXPECT_EQ(grey(45, 100), 255) << "paper";
    // Across the rule, the mask at half its depth is as wide as the rule was drawn.
    int half_deep = 0;
    for (int y = 10; y < 35; ++y)
        half_deep += grey(y, 80) < 128;
    EXPECT_EQ(half_deep, 3);
    int darkest = 255;
    for (int y = 80; y < 110; ++y)
        for (int x = 20; x < 140; ++x)
            darkest = std::min(darkest, grey(y, x));
    EXPECT_GT(darkest, 200) << "a lone pixel is paper tone";
    for (int y = 0; y < read->rows; ++y)
        for (int x = 0; x < read->cols; ++x) {
            const cv::Vec4b p = read->at<cv::Vec4b>(y, x);
            ASSERT_TRUE(p[0] == p[1] && p[1] == p[2] && p[3] == 255) << x << "," << y;
        }
}

// The test sheet on paper of a light tone, once as a grey scan gives it and once ordered-dithered as a scanner's
// black-and-white mode does: both give the same views.
TEST(BilevelAsGrey, ADitheredSheetGivesItsGreyTwinsViews)
{
    const cv::Mat drawn = testing::draw_sheet({});
    cv::Mat ink;
    cv::cvtColor(drawn, ink, cv::COLOR_RGB2GRAY);
    // Paper a twelfth darker than white, the ink black.
    cv::Mat tone;
    ink.convertTo(tone, CV_32F, (255.0 - 21.0) / 255.0 / 255.0);
    cv::Mat twin;
    tone.convertTo(twin, CV_8U, 255.0);
    static const int BAYER[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    cv::Mat dithered(tone.size(), CV_8UC1);
    for (int y = 0; y < tone.rows; ++y)
        for (int x = 0; x < tone.cols; ++x)
            dithered.at<uchar>(y, x) = tone.at<float>(y, x) > (BAYER[y % 4][x % 4] + 0.5f) / 16.0f ? 255 : 0;
    const auto regions = [](const cv::Mat& grey) {
        testing::TempDir tmp;
        cv::Mat rgb;
        cv::cvtColor(grey, rgb, cv::COLOR_GRAY2RGB);
        return analyze_view(testing::image_view(tmp, rgb)).regions;
    };
    const std::vector<Region> expected = regions(twin), found = regions(dithered);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < found.size(); ++i)
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(found[i].box[k], expected[i].box[k], 4) << "region " << i << " side " << k;
}

}  // namespace
}  // namespace korvex::extraction
