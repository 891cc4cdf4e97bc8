/*
 * Checks pixel-level decisions about a view: where its product lies, whether it is a line drawing
 * or a photo, and how a repair image is combined with the stored one. The pictures are built in
 * memory, mostly as small four-channel canvases with a few changed pixels, so the expected result
 * follows from the drawing code. The repair test also writes its images through a project and
 * reads them back through the view.
 */
#include "app/model/view_pixels.h"

#include "app/model/image_codec.h"
#include "app/model/project.h"
#include "platform/errors.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace korvex::model {
namespace {

const char* const NOTHING = "未检测到可见产品。请核对空白图或背景擦除记录。";

cv::Mat canvas(cv::Scalar colour = cv::Scalar::all(255), cv::Size size = {40, 30})
{
    return cv::Mat(size, CV_8UC4, colour);
}

TEST(ContentBbox, Rules)
{
    // The matrix is indexed by row and column, the expected box by x and y: pixel (7, 11) becomes
    // {11, 7, 1, 1}. A value of 253 in one channel is enough to count as content.
    cv::Mat one_dark = canvas();
    one_dark.at<cv::Vec4b>(7, 11) = {253, 255, 255, 255};
    // A single alpha below 255 switches the rule from colour to alpha. All pixels here have a
    // non-zero alpha, so the whole 40 by 30 canvas is content although it is white.
    cv::Mat half_transparent = canvas();
    half_transparent.at<cv::Vec4b>(3, 3)[3] = 128;
    cv::Mat alpha_box = canvas(cv::Scalar(0, 0, 0, 0));
    alpha_box(cv::Rect(5, 6, 10, 4)).setTo(cv::Scalar(255, 255, 255, 1));  // white but visible
    cv::Mat dark_under_alpha = canvas(cv::Scalar(0, 0, 0, 0));
    dark_under_alpha.at<cv::Vec4b>(2, 2) = {255, 255, 255, 9};
    const struct {
        const char* name;
        cv::Mat image;
        cv::Rect expected;
    } rows[] = {
        {"single_253", one_dark, {11, 7, 1, 1}},
        {"one_half_transparent_pixel", half_transparent, {0, 0, 40, 30}},
        {"alpha_decides_even_under_white", alpha_box, {5, 6, 10, 4}},
        {"black_stored_under_alpha_0_is_not_content", dark_under_alpha, {2, 2, 1, 1}},
        {"rgb_input", cv::Mat(5, 5, CV_8UC3, cv::Scalar::all(0)), {0, 0, 5, 5}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(content_bbox(row.image), row.expected);
    }
    // Three ways to be blank: fully transparent, pure white, and 254, the near-white value still
    // taken as background.
    for (const cv::Mat& blank : {canvas(cv::Scalar::all(0)).setTo(cv::Scalar(0, 0, 0, 0)), canvas(),
                                 canvas(cv::Scalar(254, 255, 254, 255))}) {
        try {
            content_bbox(blank);
            ADD_FAILURE() << "content found";
        } catch (const UserError& error) {
            EXPECT_STREQ(error.what(), NOTHING);
        }
    }
}

TEST(Classify, LineOrPhoto)
{
    cv::Mat black_lines(600, 800, CV_8UC3, cv::Scalar::all(255));
    cv::Mat red_lines = black_lines.clone();
    // Both drawings share the same geometry, so colour alone must decide between "line" and
    // "photo".
    for (int i = 0; i < 12; ++i) {
        cv::line(black_lines, {20, 40 + 45 * i}, {780, 60 + 40 * i}, cv::Scalar::all(0), 3);
        cv::line(red_lines, {20, 40 + 45 * i}, {780, 60 + 40 * i}, cv::Scalar(255, 0, 0), 3);
    }
    cv::Mat noise(300, 300, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    EXPECT_EQ(classify(cv::Mat(300, 300, CV_8UC4, cv::Scalar::all(255))), "photo");  // fewer than 10 dark pixels
    EXPECT_EQ(classify(black_lines), "line");
    EXPECT_EQ(classify(red_lines), "photo");  // the dark pixels are colourful
    EXPECT_EQ(classify(noise), "photo");
    EXPECT_EQ(classify(cv::Mat(300, 300, CV_8UC3, cv::Scalar::all(0))), "photo");  // dark everywhere
}

TEST(SourceImage, RepairColoursOnStoredAlpha)
{
    Project project;
    cv::Mat stored = canvas(cv::Scalar(10, 20, 30, 255));
    // One transparent pixel under an opaque patch shows which alpha wins: the result takes the
    // patch's colours but keeps the stored 0.
    stored.at<cv::Vec4b>(0, 0)[3] = 0;
    const cv::Mat patch = canvas(cv::Scalar(200, 100, 50, 255));
    View view{.image = project.png(stored), .source = "s.jpg"};
    view.repair = project.png(patch);
    const cv::Mat repaired = source_image(view);
    EXPECT_EQ(repaired.at<cv::Vec4b>(5, 5), cv::Vec4b(200, 100, 50, 255));
    EXPECT_EQ(repaired.at<cv::Vec4b>(0, 0), cv::Vec4b(200, 100, 50, 0));
    EXPECT_EQ(cv::norm(source_image(view, false), stored, cv::NORM_INF), 0);
    // One column wider than the stored image. The mismatch matters only when the repair is
    // applied, so reading with false still succeeds below.
    view.repair = project.png(canvas(cv::Scalar::all(0), {41, 30}));
    try {
        source_image(view);
        FAIL() << "read";
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), "局部修补与原图尺寸不一致");
    }
    EXPECT_NO_THROW(source_image(view, false));
    // The view refers to image files in this folder, so it can go only after the last read.
    std::filesystem::remove_all(project.work);
}

}  // namespace
}  // namespace korvex::model
