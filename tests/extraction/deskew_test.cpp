#include "app/extraction/deskew.h"

#include "tests/extraction/sheet_maker.h"

#include "platform/errors.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace korvex::extraction {
namespace {

struct AngleCase {
    const char* name;
    std::vector<double> angles;
    double expected;
};
const AngleCase ANGLE_CASES[] = {
    {"none", {}, 0.0},
    {"two_agreeing", {1.5, 1.5}, 0.0},
    {"three_agreeing", {1.0, 1.2, 1.1}, 1.1},
    {"disagreeing", {1.0, 1.0, 5.0, 5.0}, 0.0},
    {"balanced_signs", {-0.3, 0.3, -0.3, 0.3}, 0.0},
    {"half_to_even", {0.625, 0.625, 0.625}, 0.62},
    {"spread_exactly_limit", {1.0, 1.25, 1.5}, 1.25},
    // A lens-bowed grid's lines, each a little turned its own way (their median deviation 0.76): no sheet's turn,
    // whose rules agree to the detector's step.
    {"bowed_lines", {-0.31, 0.44, -0.32, -1.17, 0.87, 1.56, 1.79}, 0.0},
    {"negative", {-1.52, -1.49, -1.5}, -1.5},
};
class SkewFromAngles : public ::testing::TestWithParam<AngleCase> {};
TEST_P(SkewFromAngles, MedianOrNothing)
{
    EXPECT_DOUBLE_EQ(skew_from_angles(GetParam().angles), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Deskew, SkewFromAngles, ::testing::ValuesIn(ANGLE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeskewAngle, MeasuresATurnedFrameBothWays)
{
    testing::SheetLayout layout;
    layout.size = {1131, 800};
    const cv::Mat sheet = testing::draw_sheet(layout);
    const double clockwise = deskew_angle(testing::ink_of(testing::turned(sheet, 1.5)));
    const double counter = deskew_angle(testing::ink_of(testing::turned(sheet, -1.5)));
    EXPECT_NEAR(clockwise, 1.5, 0.15);
    EXPECT_NEAR(counter, -1.5, 0.15);
    // Turning back by the measured angle with getRotationMatrix2D straightens the sheet.
    EXPECT_EQ(deskew_angle(testing::ink_of(testing::turned(testing::turned(sheet, 1.5), -clockwise))), 0.0);
}

TEST(DeskewAngle, NoEvidenceGivesZero)
{
    testing::SheetLayout layout;
    layout.size = {1131, 800};
    EXPECT_EQ(deskew_angle(cv::Mat::zeros(800, 1131, CV_8UC1)), 0.0);
    EXPECT_EQ(deskew_angle(testing::ink_of(testing::draw_sheet(layout))), 0.0);  // square to the axes
    // Many long tilted lines, all inside the central box: ignored.
    cv::Mat centre = cv::Mat::zeros(800, 1131, CV_8UC1);
    for (int k = 0; k < 8; ++k)
        cv::line(centre, cv::Point(200, 200 + 40 * k), cv::Point(900, 218 + 40 * k), cv::Scalar(255), 2);
    EXPECT_EQ(deskew_angle(centre), 0.0);
}

// A sheet turned on the glass and scanned 1.6 times finer down than across: its rules across turn by
// atan(1.6 tan 2.5 deg) = 3.99 deg and its rules down by atan(tan 2.5 deg / 1.6) = 1.56 deg. Turning it back by
// one angle leaves one set leaning; the straightening map stands both upright. A turn alone is read as before.
TEST(SheetTurn, StraightensASheetScannedFinerOneWay)
{
    testing::SheetLayout layout;
    layout.size = {900, 640};
    const cv::Mat turned = testing::turned(testing::draw_sheet(layout), 2.5);
    cv::Mat stretched;
    cv::resize(turned, stretched, {900, 1024}, 0, 0, cv::INTER_AREA);
    const cv::Mat mask = testing::ink_of(stretched);
    const SheetTurn turn = sheet_turn(mask);
    ASSERT_TRUE(turn.sheared());
    // Within the detector's step and a pixel's rounding over the border lines' length.
    EXPECT_NEAR(turn.across, 3.99, 0.15);
    EXPECT_NEAR(turn.down, 1.56, 0.15);
    const auto straightened = [&](const cv::Mat& matrix) {
        cv::Mat out;
        cv::warpAffine(mask, out, matrix, mask.size(), cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar(0));
        return sheet_turn(out);
    };
    const SheetTurn after = straightened(straightening(turn.skew, turn, mask.size()));
    EXPECT_FALSE(after.sheared());
    EXPECT_EQ(after.skew, 0.0);
    // The fault this mends: a turn by the one skew leaves the rules down leaning the other way.
    const cv::Point2f centre(float(mask.cols / 2.0), float(mask.rows / 2.0));
    EXPECT_NE(straightened(cv::getRotationMatrix2D(centre, turn.skew, 1.0)).skew, 0.0);

    const cv::Mat plain = testing::ink_of(turned);
    const SheetTurn square = sheet_turn(plain);
    EXPECT_FALSE(square.sheared());
    EXPECT_EQ(square.skew, deskew_angle(plain));
    const cv::Mat rotation = cv::getRotationMatrix2D(cv::Point2f(450.0f, 320.0f), square.skew, 1.0);
    EXPECT_EQ(cv::norm(straightening(square.skew, square, plain.size()), rotation, cv::NORM_INF), 0.0);
    // A skew found otherwise (by the page's lines) is turned by alone.
    EXPECT_EQ(cv::norm(straightening(1.0, turn, mask.size()),
                       cv::getRotationMatrix2D(centre, 1.0, 1.0), cv::NORM_INF), 0.0);
}

// A print sheared on straight paper: one family of rules stays level, the other leans by atan(0.03) = 1.72 deg
// (the lines down lean when x moves with y, the lines across when y moves with x). The level family is a turn of
// its own, so the page is sheared, not turned by the leaning family's angle, which would lean the level one.
TEST(SheetTurn, StraightensAPrintShearedOnStraightPaper)
{
    testing::SheetLayout layout;
    layout.size = {900, 640};
    const cv::Mat mask = testing::ink_of(testing::draw_sheet(layout));
    for (const bool down_leans : {true, false}) {
        SCOPED_TRACE(down_leans ? "lines down lean" : "lines across lean");
        const cv::Mat shear = down_leans ? (cv::Mat_<double>(2, 3) << 1, 0.03, -10, 0, 1, 0)
                                         : (cv::Mat_<double>(2, 3) << 1, 0, 0, 0.03, 1, -13);
        cv::Mat sheared;
        cv::warpAffine(mask, sheared, shear, mask.size(), cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar(0));
        const SheetTurn turn = sheet_turn(sheared);
        ASSERT_TRUE(turn.sheared());
        // Within the detector's step and a pixel's rounding over the border lines' length.
        EXPECT_NEAR(down_leans ? turn.across : turn.down, 0.0, 0.15);
        EXPECT_NEAR(std::abs(down_leans ? turn.down : turn.across), 1.72, 0.15);
        EXPECT_NE(turn.skew, 0.0);
        cv::Mat out;
        cv::warpAffine(sheared, out, straightening(turn.skew, turn, sheared.size()), sheared.size(), cv::INTER_NEAREST,
                       cv::BORDER_CONSTANT, cv::Scalar(0));
        const SheetTurn after = sheet_turn(out);
        EXPECT_FALSE(after.sheared());
        EXPECT_EQ(after.skew, 0.0);
    }
}

// Ink masks with long lines at many directions: turned framed sheets crowded with circles, diagonals and long
// lines at 5 degrees, near the end of the accepted range.
std::vector<cv::Mat> busy_masks()
{
    std::vector<cv::Mat> masks;
    testing::SheetLayout layout;
    layout.size = {900, 640};
    cv::Mat sheet = testing::draw_sheet(layout);
    for (int k = 0; k < 10; ++k) {
        cv::circle(sheet, {150 + 60 * k, 300}, 40 + 5 * k, cv::Scalar::all(0), 2);
        cv::line(sheet, {100 + 50 * k, 120}, {300 + 50 * k, 560}, cv::Scalar::all(0), 2);
        cv::line(sheet, {120, 140 + 30 * k}, {780, 200 + 30 * k}, cv::Scalar::all(0), 1);
    }
    for (const double degrees : {-6.0, -1.5, 0.0, 0.4, 1.5, 3.0})
        masks.push_back(testing::ink_of(testing::turned(sheet, degrees)));
    return masks;
}

TEST(HoughSegments, ReproduceHoughLinesP)
{
    for (const cv::Mat& mask : busy_masks()) {
        cv::Mat edges;
        cv::Canny(mask, edges, 70, 150);
        std::vector<cv::Vec4i> expected;
        cv::HoughLinesP(edges, expected, 1, CV_PI / 1800, 106, 192, 12);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(hough_segments(edges, 106, 192, 12), expected);
        // Short segments and wide gaps too: many more lines found and taken off.
        cv::HoughLinesP(edges, expected, 1, CV_PI / 1800, 35, 20, 40);
        EXPECT_EQ(hough_segments(edges, 35, 20, 40), expected);
    }
    EXPECT_THROW(hough_segments(cv::Mat::zeros(4, 4, CV_32F), 35, 1, 12), ProgrammingError);
    EXPECT_TRUE(hough_segments(cv::Mat::zeros(0, 0, CV_8UC1), 35, 1, 12).empty());
}

TEST(DeskewAngle, DecidesLikeHoughLinesP)
{
    std::vector<cv::Mat> masks = busy_masks();
    testing::SheetLayout layout;
    layout.size = {1131, 800};
    for (const double degrees : {-6.5, -2.0, -0.3, 0.8, 1.5, 4.0, 6.9})
        masks.push_back(testing::ink_of(testing::turned(testing::draw_sheet(layout), degrees)));
    masks.push_back(cv::Mat::zeros(120, 90, CV_8UC1));
    for (const cv::Mat& mask : masks)
        EXPECT_EQ(deskew_angle(mask), testing::hough_deskew(mask));
}

// A dense page keeps the line search busy for seconds: it answers a cancel as it goes, not only at its end.
TEST(DeskewAngle, TheLineSearchAnswersACancelAsItGoes)
{
    cv::Mat mask(1500, 2000, CV_8UC1);
    for (int y = 0; y < mask.rows; ++y)
        for (int x = 0; x < mask.cols; ++x)
            mask.at<uchar>(y, x) = (x / 4 + y / 4) % 2 != 0 ? 255 : 0;
    int asked = 0;
    EXPECT_EQ(deskew_angle(mask, [&] { return ++asked < 0; }), 0.0);
    EXPECT_GT(asked, 100) << "asked only " << asked << " times";
    asked = 0;
    try {
        deskew_angle(mask, [&] { return ++asked == 3; });
        ADD_FAILURE() << "not cancelled";
    } catch (const Interrupted& e) {
        EXPECT_STREQ(e.what(), ANALYSIS_CANCELLED);
    }
    EXPECT_EQ(asked, 3);
}

}  // namespace
}  // namespace korvex::extraction