#include "app/extraction/sheet/text_height.h"

#include "platform/errors.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace korvex::extraction::text_height_test {
namespace {

// A page of notes: `lines` lines of capital words in a Hershey face `scale` high, with a view's outline and a
// dashed line beside them that must not move the measure.
cv::Mat notes_page(double scale, int lines)
{
    cv::Mat page = cv::Mat::zeros(int(900 * scale), int(1300 * scale), CV_8UC1);
    const int stroke = std::max(1, int(std::lround(1.5 * scale)));
    for (int i = 0; i < lines; ++i)
        cv::putText(page, "TOLERANCES 0.1 UNLESS STATED", cv::Point(int(60 * scale), int((80 + 40 * i) * scale)),
                    cv::FONT_HERSHEY_SIMPLEX, 0.7 * scale, 255, stroke, cv::LINE_8);
    cv::rectangle(page, cv::Rect(int(700 * scale), int(300 * scale), int(400 * scale), int(300 * scale)), 255, stroke);
    for (int x = int(700 * scale); x < int(1100 * scale); x += int(14 * scale))
        cv::line(page, {x, int(700 * scale)}, {x + int(8 * scale), int(700 * scale)}, 255, stroke);
    return page;
}

TEST(TextHeight, FollowsTheLetteringAndNotThePage)
{
    const double upright = text_height(notes_page(1.0, 4), 1.5);
    // Capitals of the face at 0.7 are about 15 pixels tall.
    EXPECT_GE(upright, 13.0);
    EXPECT_LE(upright, 18.0);

    cv::Mat turned;
    cv::rotate(notes_page(1.0, 4), turned, cv::ROTATE_90_CLOCKWISE);
    EXPECT_EQ(text_height(turned, 1.5), upright);
    cv::Mat mirrored;
    cv::flip(notes_page(1.0, 4), mirrored, 1);
    EXPECT_EQ(text_height(mirrored, 1.5), upright);

    const double doubled = text_height(notes_page(2.0, 4), 3.0);
    EXPECT_NEAR(doubled, 2 * upright, 0.2 * upright);
}

TEST(TextHeight, NoneWithoutLettering)
{
    struct Case {
        const char* name;
        cv::Mat page;
    };
    cv::Mat drawing = notes_page(1.0, 0);
    cv::Mat dust = cv::Mat::zeros(400, 400, CV_8UC1);
    for (int i = 0; i < 60; ++i)
        dust.at<unsigned char>(7 * i % 400, 13 * i % 400) = 255;
    // Circles in a row are no row of glyphs unless they stand as close as letters: a flange's holes do not.
    cv::Mat holes = cv::Mat::zeros(400, 600, CV_8UC1);
    for (int k = 0; k < 5; ++k)
        cv::circle(holes, {60 + 100 * k, 200}, 12, 255, 2);
    // Two glyphs alone are too few to go by.
    cv::Mat pair = cv::Mat::zeros(400, 400, CV_8UC1);
    cv::putText(pair, "A1", {40, 200}, cv::FONT_HERSHEY_SIMPLEX, 0.7, 255, 2, cv::LINE_8);
    // Two views side by side, each an outline some 27 strokes high with a panel inside it, on a sheet lettered
    // nowhere: the panels stand within their views, not beside them as letters do.
    cv::Mat views = cv::Mat::zeros(500, 900, CV_8UC1);
    for (int k = 0; k < 2; ++k) {
        const cv::Point at(100 + 360 * k, 150);
        cv::rectangle(views, cv::Rect(at.x, at.y, 150, 130), 255, 5);
        cv::rectangle(views, cv::Rect(at.x + 15, at.y + 15, 110, 100), 255, 5);
    }
    for (const Case& c : {Case{"outline and dashes", drawing}, Case{"dust", dust}, Case{"holes", holes},
                          Case{"two glyphs", pair}, Case{"empty", cv::Mat::zeros(10, 10, CV_8UC1)}})
        EXPECT_EQ(text_height(c.page, 1.5), 0.0) << c.name;
    EXPECT_EQ(text_height(views, 5.0), 0.0);
    cv::Mat turned;
    cv::rotate(views, turned, cv::ROTATE_90_CLOCKWISE);
    EXPECT_EQ(text_height(turned, 5.0), 0.0);
}

// A page without lettering holding four simple views of like heights in two rows, each a stepped part drawn as
// rectangles side by side: the steps stand in rows like glyphs and are many, but each is some twenty of its own
// strokes high, where a glyph is at most fourteen. At either scale, upright or turned, there is no text height.
TEST(TextHeight, NoneFromViewsInAGrid)
{
    for (const int scale : {1, 2}) {
        cv::Mat page = cv::Mat::zeros(600 * scale, 900 * scale, CV_8UC1);
        for (int view = 0; view < 4; ++view) {
            int x = (120 + 380 * (view % 2)) * scale;
            const int middle = (150 + 250 * (view / 2)) * scale;
            for (const int high : {40, 44, 36}) {
                const int wide = (30 + high / 4) * scale;
                cv::rectangle(page, cv::Rect(x, middle - high * scale / 2, wide, high * scale), 255, 2 * scale);
                x += wide + 6 * scale;
            }
        }
        cv::Mat turned;
        cv::rotate(page, turned, cv::ROTATE_90_CLOCKWISE);
        EXPECT_EQ(text_height(page, 2.0 * scale), 0.0) << "scale " << scale;
        EXPECT_EQ(text_height(turned, 2.0 * scale), 0.0) << "scale " << scale << " turned";
    }
}

// Three views with a "FIG. n" label under each: a design drawing's only lettering.
cv::Mat labelled_views()
{
    cv::Mat page = cv::Mat::zeros(900, 1300, CV_8UC1);
    for (int k = 0; k < 3; ++k) {
        cv::rectangle(page, cv::Rect(80 + 400 * k, 100, 300, 500), 255, 2);
        cv::putText(page, "FIG. " + std::to_string(k + 1), cv::Point(160 + 400 * k, 660), cv::FONT_HERSHEY_SIMPLEX,
                    0.7, 255, 2, cv::LINE_8);
    }
    return page;
}

// The labels' height, read upright and the same with the page turned by `turn`.
void expect_the_labels_height(const cv::Mat& page, cv::RotateFlags turn)
{
    const double upright = text_height(page, 2.0);
    EXPECT_GE(upright, 13.0);
    EXPECT_LE(upright, 18.0);
    cv::Mat turned;
    cv::rotate(page, turned, turn);
    EXPECT_EQ(text_height(turned, 2.0), upright);
}

// A few figure labels under their views are all the lettering of a design drawing: they give its height, however
// the page is turned.
TEST(TextHeight, ReadsAFewLabels)
{
    cv::Mat page = labelled_views();
    expect_the_labels_height(page, cv::ROTATE_90_COUNTERCLOCKWISE);
}

// A face shaded in broken lines beside the labels: its dashes stand side by side in rows, as high as one another,
// and outnumber the letters; but each is one straight stroke, where a glyph holds more ink than that.
TEST(TextHeight, DashesInRowsAreNoLettering)
{
    cv::Mat page = labelled_views();
    for (int x = 100; x < 360; x += 14)
        for (int y = 130; y + 20 < 580; y += 28)
            page(cv::Rect(x, y, 5, 20)).setTo(255);
    expect_the_labels_height(page, cv::ROTATE_90_CLOCKWISE);
}

// Heavy lettering: strokes a quarter of the height fill the boxes of "I" and "1" wholly, as a blot fills its own, but
// a glyph is several of its strokes high and a blot only two; a row of blots of the same height tells no text height.
TEST(TextHeight, ReadsBoldLabelsAndNoBlots)
{
    cv::Mat page = cv::Mat::zeros(900, 1300, CV_8UC1);
    for (int k = 0; k < 3; ++k) {
        cv::rectangle(page, cv::Rect(80 + 400 * k, 100, 300, 500), 255, 4);
        cv::putText(page, "FIG. " + std::to_string(k + 1), cv::Point(140 + 400 * k, 670), cv::FONT_HERSHEY_SIMPLEX,
                    0.9, 255, 4, cv::LINE_8);
    }
    const double bold = text_height(page, 4.0);
    EXPECT_GE(bold, 18.0);
    EXPECT_LE(bold, 26.0);
    cv::Mat turned;
    cv::rotate(page, turned, cv::ROTATE_90_CLOCKWISE);
    EXPECT_EQ(text_height(turned, 4.0), bold);

    cv::Mat blots = cv::Mat::zeros(300, 900, CV_8UC1);
    for (int k = 0; k < 12; ++k)
        cv::circle(blots, {40 + 30 * k, 150}, 10 + k % 2, 255, cv::FILLED);
    EXPECT_EQ(text_height(blots, 2.0), 0.0);
}

TEST(TextHeight, RefusesWhatIsNoInk)
{
    EXPECT_THROW(text_height(cv::Mat::zeros(10, 10, CV_8UC3), 1.5), ProgrammingError);
    EXPECT_THROW(text_height(cv::Mat::zeros(10, 10, CV_8UC1), 0.0), ProgrammingError);
}

}  // namespace
}  // namespace korvex::extraction::text_height_test
