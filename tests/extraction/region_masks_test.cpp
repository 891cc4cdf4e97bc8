#include "app/extraction/region_masks.h"

#include "app/extraction/sheet/paper.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace korvex::extraction {
namespace {

// A flat background record of one colour: ink is whatever differs from it by 40 or more in a channel.
model::Json flat_background(int value)
{
    model::Json rows = model::Json::array();
    rows.push_back(model::Json::array({value, value, value}));
    for (int k = 1; k < 6; ++k)
        rows.push_back(model::Json::array({0, 0, 0}));
    return {{"model", rows}, {"threshold", 40}, {"type", "接近纯色底"}};
}

// A 20 x 20 page reviewed at analysis size; the region images below are its area [0, 0, 20, 20] at 2x.
ExtractionPlan page_plan()
{
    ExtractionPlan plan;
    plan.sample = cv::Mat(20, 20, CV_8UC4, cv::Scalar(255, 255, 255, 255));
    plan.original_size = {40, 40};
    plan.foreground = cv::Mat::zeros(20, 20, CV_8UC1);
    plan.auxiliary = cv::Mat::zeros(20, 20, CV_8UC1);
    plan.background = flat_background(255);
    plan.source_type = "scan";
    plan.remove_auxiliary = true;
    return plan;
}

cv::Mat white_image(int size = 40)
{
    return cv::Mat(size, size, CV_8UC4, cv::Scalar(255, 255, 255, 255));
}

TEST(MaskForRegion, WithoutSeparationKeepsAlphaLessFurniturePlusStrokes)
{
    ExtractionPlan plan = page_plan();
    plan.auxiliary(cv::Rect(2, 2, 3, 3)).setTo(1);   // native 4..9
    plan.auxiliary(cv::Rect(12, 2, 3, 3)).setTo(1);  // native 24..29, restored by the stroke below
    plan.strokes = {{{"mode", "restore"}, {"points", model::Json::parse("[[13.5, 3.5]]")}, {"radius", 2.0}}};
    cv::Mat image = white_image();
    image(cv::Rect(30, 30, 10, 10)).setTo(cv::Scalar(255, 255, 255, 100));
    const cv::Mat mask = mask_for_region(plan, image, {0, 0, 20, 20});
    ASSERT_EQ(mask.size(), cv::Size(40, 40));
    ASSERT_EQ(mask.type(), CV_8UC1);
    EXPECT_EQ(cv::countNonZero(mask(cv::Rect(4, 4, 6, 6))), 0) << "furniture carried over at 2x";
    EXPECT_EQ(mask.at<uchar>(10, 10), 255);
    EXPECT_EQ(mask.at<uchar>(7, 27), 255) << "the restore stroke, scaled, wins over furniture";
    EXPECT_EQ(mask.at<uchar>(35, 35), 100) << "the image's own alpha caps the mask";

    plan.remove_background = true;
    plan.source_type = "alpha";  // an image already cut out keeps its own transparency
    EXPECT_EQ(cv::countNonZero(mask_for_region(plan, image, {0, 0, 20, 20}) != mask), 0);

    // Grain among the furniture stays while the paper is kept (no holes in it) and goes with the paper.
    plan.source_type = "scan";
    plan.strokes.clear();
    plan.grain = cv::Mat::zeros(20, 20, CV_8UC1);
    plan.grain(cv::Rect(2, 2, 3, 3)).setTo(255);  // the first furniture block above is grain
    plan.remove_background = false;
    const cv::Mat paper = mask_for_region(plan, image, {0, 0, 20, 20});
    EXPECT_EQ(cv::countNonZero(paper(cv::Rect(4, 4, 6, 6)) != 255), 0) << "kept paper keeps its grain";
    EXPECT_EQ(cv::countNonZero(paper(cv::Rect(24, 4, 6, 6))), 0) << "other furniture is still cleaned";
    plan.remove_background = true;
    EXPECT_EQ(cv::countNonZero(mask_for_region(plan, image, {0, 0, 20, 20})(cv::Rect(4, 4, 6, 6))), 0);
}

TEST(MaskForRegion, SeparatesInkNearTheReviewedForeground)
{
    ExtractionPlan plan = page_plan();
    plan.remove_background = true;
    plan.foreground(cv::Rect(4, 4, 4, 4)).setTo(255);  // support: sample 2..9 after dilation, native 4..19
    cv::Mat image = white_image();
    cv::Mat ink = image.clone();
    cv::rectangle(ink, cv::Rect(8, 8, 4, 4), cv::Scalar(0, 0, 0, 255), cv::FILLED);  // on the product
    cv::line(ink, {10, 10}, {30, 10}, cv::Scalar(0, 0, 0, 255), 1);                  // leaves the support, attached
    cv::rectangle(ink, cv::Rect(34, 34, 2, 2), cv::Scalar(0, 0, 0, 255), cv::FILLED); // a detached speck
    const cv::Mat mask = mask_for_region(plan, ink, {0, 0, 20, 20});
    EXPECT_EQ(mask.at<uchar>(9, 9), 255);
    EXPECT_EQ(mask.at<uchar>(10, 30), 255) << "a line touching the support stays whole";
    EXPECT_EQ(mask.at<uchar>(35, 35), 0) << "the speck goes";
    EXPECT_EQ(mask.at<uchar>(2, 2), 0) << "paper is background";

    // Protection keeps paper inside the support, not outside it; furniture still removes it.
    plan.protected_mask = cv::Mat::zeros(20, 20, CV_8UC1);
    plan.protected_mask(cv::Rect(3, 3, 1, 1)).setTo(255);    // native 6..7, inside the support
    plan.protected_mask(cv::Rect(15, 15, 2, 2)).setTo(255);  // native 30..33, away from it
    plan.protected_mask(cv::Rect(8, 3, 1, 1)).setTo(255);    // native 16..17, also furniture
    plan.auxiliary(cv::Rect(8, 3, 1, 1)).setTo(1);
    const cv::Mat kept = mask_for_region(plan, image, {0, 0, 20, 20});
    EXPECT_EQ(kept.at<uchar>(6, 6), 255);
    EXPECT_EQ(kept.at<uchar>(31, 31), 0);
    EXPECT_EQ(kept.at<uchar>(6, 16), 0);
    // Nothing found and nothing protected: an all-zero mask, not a failure.
    plan.protected_mask.release();
    EXPECT_EQ(cv::countNonZero(mask_for_region(plan, image, {0, 0, 20, 20})), 0);
}

// A drawing sheet's cut-out with its paper separated, at twice the analysis's resolution, on cream paper in light
// falling across the page: what is kept is the ink the analysis decided, read on the paper's own light. A faint
// stretch the analysis joined to a dark stroke stays whole though its finer pixels scatter about the paper's
// threshold; a dark dot it left out stays out; a stroke's edge still follows the finer pixels.
TEST(MaskForRegion, SeparatedSheetKeepsTheDecidedInkOnThePapersLight)
{
    const cv::Size analysis(60, 40), native(120, 80);
    ExtractionPlan plan = page_plan();
    plan.original_size = native;
    plan.remove_background = true;
    plan.background = flat_background(245);
    plan.background["threshold"] = 12;
    plan.background["grain_level"] = 30;
    cv::Mat light(analysis, CV_8UC3);
    for (int x = 0; x < analysis.width; ++x)
        light.col(x).setTo(cv::Scalar(250 - x, 240 - x, 210 - x));
    plan.paper_light = light;
    // On the native pixels: a dark stroke one native pixel high along row 20, a faint stretch going on from it over
    // rows 20 and 21 (16 levels under the paper, scattered by 6), a dark dot the analysis took for dust.
    cv::RNG rng(3);
    cv::Mat depth(native, CV_32FC1, cv::Scalar(0));
    depth(cv::Rect(10, 20, 50, 1)).setTo(180);
    for (int y = 20; y < 22; ++y)
        for (int x = 60; x < 110; ++x)
            depth.at<float>(y, x) = float(16.0 + rng.gaussian(6.0));
    depth(cv::Rect(30, 60, 4, 4)).setTo(150);
    cv::Mat image(native, CV_8UC4);
    for (int y = 0; y < native.height; ++y)
        for (int x = 0; x < native.width; ++x) {
            const cv::Vec3b paper = light.at<cv::Vec3b>(y / 2, x / 2);
            const double shade = (double(PAPER_WHITE) - depth.at<float>(y, x)) / double(PAPER_WHITE);
            image.at<cv::Vec4b>(y, x) = {cv::saturate_cast<uchar>(paper[0] * shade),
                                         cv::saturate_cast<uchar>(paper[1] * shade),
                                         cv::saturate_cast<uchar>(paper[2] * shade), 255};
        }
    cv::resize(image, plan.sample, analysis, 0, 0, cv::INTER_AREA);
    // The ink as the analysis decided it: the stroke and the faint stretch joined to it, not the dot.
    plan.sheet_ink = cv::Mat::zeros(analysis, CV_8UC1);
    plan.sheet_ink(cv::Rect(5, 10, 50, 1)).setTo(255);
    plan.foreground = plan.sheet_ink.clone();
    plan.auxiliary = cv::Mat::zeros(analysis, CV_8UC1);

    const cv::Mat mask = mask_for_region(plan, image, {0, 0, 60, 40});
    ASSERT_EQ(mask.size(), native);
    EXPECT_EQ(cv::countNonZero(mask(cv::Rect(10, 20, 50, 1))), 50) << "the dark stroke";
    EXPECT_GE(cv::countNonZero(mask.rowRange(20, 22).colRange(60, 110)), 95) << "the faint stretch joined to it";
    EXPECT_EQ(cv::countNonZero(mask.row(21).colRange(10, 58)), 0) << "the stroke's edge, finer than the analysis";
    EXPECT_EQ(cv::countNonZero(mask(cv::Rect(28, 58, 8, 8))), 0) << "the dot left out";
    cv::Mat outside = mask.clone();
    outside.rowRange(20, 22).setTo(0);
    EXPECT_EQ(cv::countNonZero(outside), 0);
}

TEST(MaskForRegion, LocalBackgroundsReplaceOnlyTheirOverlap)
{
    ExtractionPlan plan = page_plan();
    plan.remove_background = true;
    plan.foreground.setTo(255);  // support everywhere: only the models decide
    cv::Mat image = white_image();
    image(cv::Rect(0, 0, 40, 20)).setTo(cv::Scalar(0, 0, 0, 255));  // top half black
    // The top half's local model expects black paper; a record that only touches the box does nothing.
    plan.background["local_images"] = model::Json::array(
        {{{"box", {0, 0, 20, 10}}, {"background", flat_background(0)}},
         {{"box", {20, 0, 30, 10}}, {"background", flat_background(128)}}});
    const cv::Mat mask = mask_for_region(plan, image, {0, 0, 20, 20});
    EXPECT_EQ(cv::countNonZero(mask(cv::Rect(0, 0, 40, 20))), 0) << "black on black paper is background";
    EXPECT_EQ(cv::countNonZero(mask(cv::Rect(0, 20, 40, 20))), 0) << "white on white paper is background";
    // Without the local record the black half is ink.
    plan.background.erase("local_images");
    EXPECT_EQ(cv::countNonZero(mask_for_region(plan, image, {0, 0, 20, 20})(cv::Rect(0, 0, 40, 20))), 800);
}

TEST(MaskForRegion, OverlapEdgesRoundHalfToEven)
{
    // Sample box [0, 0, 4, 4] shown at 10 x 10 pixels: a local box from x = 1 maps to 2.5 -> 2, from x = 3 to
    // 7.5 -> 8.
    ExtractionPlan plan = page_plan();
    plan.remove_background = true;
    plan.foreground.setTo(255);
    plan.background = flat_background(0);  // white image: ink everywhere by the global model
    plan.background["local_images"] = model::Json::array(
        {{{"box", {1, 0, 3, 4}}, {"background", flat_background(255)}}});
    const cv::Mat mask = mask_for_region(plan, white_image(10), {0, 0, 4, 4});
    EXPECT_EQ(mask.at<uchar>(5, 1), 255);
    EXPECT_EQ(mask.at<uchar>(5, 2), 0) << "column 2 is the first of the local overlap";
    EXPECT_EQ(mask.at<uchar>(5, 7), 0);
    EXPECT_EQ(mask.at<uchar>(5, 8), 255) << "7.5 rounds to 8, the overlap's end";
}

}  // namespace
}  // namespace korvex::extraction
