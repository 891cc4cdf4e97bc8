#include "app/extraction/scan_bands.h"

#include "tests/extraction/sheet_maker.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace korvex::extraction {
namespace {

// A white page with `dark` black rows at the top, starting `offset` rows down.
cv::Mat top_rows(int h, int dark, int offset = 0, int w = 200)
{
    cv::Mat page(h, w, CV_8UC3, cv::Scalar(255, 255, 255));
    page.rowRange(offset, offset + dark).setTo(cv::Scalar(0, 0, 0));
    return page;
}

struct StripCase {
    const char* name;
    cv::Mat page;
    int top;  // expected thickness, 0 for none
};

TEST(ScanBands, TopStripThickness)
{
    const StripCase cases[] = {
        {"one_dark_row", top_rows(200, 1), 1},
        {"two_dark_rows_take_one_more", top_rows(200, 2), 3},
        {"ten_dark_rows", top_rows(134, 10), 11},
        {"all_visited_rows_dark", top_rows(1000, 200), 76},
        {"limit_1600", top_rows(1600, 300), 121},
        {"too_few_rows", top_rows(13, 3), 0},
        {"only_one_line_allowed", top_rows(20, 3), 1},
        {"outermost_row_light", top_rows(200, 5, 1), 0},
    };
    for (const StripCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ScanBands found = scan_bands(c.page);
        const int w = c.page.cols, h = c.page.rows;
        EXPECT_EQ(found.paper, (Box{0, c.top, w, h}));
        if (c.top == 0)
            EXPECT_TRUE(found.bands.empty());
        else
            EXPECT_EQ(found.bands, std::vector<Box>{(Box{0, 0, w, c.top})});
    }
}

TEST(ScanBands, DarkFractionAndLightnessBoundaries)
{
    // 50-pixel rows: 41 dark pixels (0.82) make a dark row, 40 do not; a mean of exactly 65 is not dark.
    auto row_page = [](int dark, cv::Scalar colour) {
        cv::Mat page(100, 50, CV_8UC3, cv::Scalar(255, 255, 255));
        page(cv::Rect(0, 0, dark, 1)).setTo(colour);
        return page;
    };
    EXPECT_EQ(scan_bands(row_page(41, {0, 0, 0})).paper[1], 1);
    EXPECT_EQ(scan_bands(row_page(40, {0, 0, 0})).paper[1], 0);
    EXPECT_EQ(scan_bands(row_page(50, {65, 65, 65})).paper[1], 0);
    EXPECT_EQ(scan_bands(row_page(50, {64, 65, 65})).paper[1], 1);
}

TEST(ScanBands, StripsOnFourEdgesInOrderAndDarkPage)
{
    cv::Mat page(400, 300, CV_8UC3, cv::Scalar(250, 250, 250));
    page.rowRange(0, 5).setTo(0);
    page.rowRange(396, 400).setTo(0);
    page.colRange(0, 1).setTo(0);
    page.colRange(290, 300).setTo(0);
    const ScanBands found = scan_bands(page);
    EXPECT_EQ(found.bands, (std::vector<Box>{{0, 0, 300, 6}, {0, 395, 300, 400}, {0, 0, 1, 400}, {289, 0, 300, 400}}));
    EXPECT_EQ(found.paper, (Box{1, 6, 289, 395}));

    // Central median 159.5 (half 159, half 160): a dark page, no edge scanned. Exactly 160 is bright.
    cv::Mat dim(100, 100, CV_8UC3, cv::Scalar(160, 160, 160));
    dim(cv::Rect(20, 20, 30, 60)).setTo(cv::Scalar(159, 159, 159));
    dim.rowRange(0, 3).setTo(0);
    EXPECT_TRUE(scan_bands(dim).bands.empty());
    EXPECT_EQ(scan_bands(dim).paper, (Box{0, 0, 100, 100}));
    dim(cv::Rect(20, 20, 30, 60)).setTo(cv::Scalar(160, 160, 160));
    EXPECT_EQ(scan_bands(dim).paper[1], 4);

    // One pixel high: an empty central window is not dark and the image is not refused.
    EXPECT_NO_THROW(scan_bands(cv::Mat(1, 40, CV_8UC3, cv::Scalar(0, 0, 0))));
}

// A scanned sheet turned inside a dark scanner bed, with strips along the edges.
cv::Mat tilted_scan(double degrees)
{
    testing::SheetLayout layout;
    layout.size = {800, 600};
    cv::Mat sheet = testing::draw_sheet(layout);
    cv::Mat bed(700, 900, CV_8UC3, cv::Scalar(15, 15, 15));
    sheet.copyTo(bed(cv::Rect(50, 50, 800, 600)));
    return testing::turned(bed, degrees, cv::Scalar(15, 15, 15));
}

TEST(PaperOutside, MarksTheDarkCornersOfATiltedSheet)
{
    const cv::Mat scan = tilted_scan(1.5);
    const ScanBands found = scan_bands(scan);
    ASSERT_FALSE(found.bands.empty());
    const cv::Mat foreground(scan.size(), CV_8UC1, cv::Scalar(0));
    const PaperOutside outside = paper_outside(scan, foreground, found.bands);
    ASSERT_TRUE(outside.paper.has_value());
    const Box b = *outside.paper;
    EXPECT_NEAR(b[0], 50 - 8, 6);  // a 800 x 600 sheet turned 1.5 degrees reaches about 8 pixels further
    EXPECT_NEAR(b[2], 850 + 8, 6);
    EXPECT_EQ(outside.outside.at<uchar>(5, 5), 255);
    EXPECT_EQ(outside.outside.at<uchar>(350, 450), 0);
    EXPECT_EQ(outside.outside.size(), foreground.size());

    // Without strips nothing is looked for, dark corners or not.
    const PaperOutside none = paper_outside(scan, foreground, {});
    EXPECT_FALSE(none.paper.has_value());
    EXPECT_EQ(cv::countNonZero(none.outside), 0);
}

TEST(PaperOutside, RefusesUnusableSheets)
{
    const std::vector<Box> strips{{0, 0, 100, 2}};
    const cv::Mat foreground(100, 100, CV_8UC1, cv::Scalar(0));
    auto with_paper = [](const std::vector<cv::Point>& polygon) {
        cv::Mat page(100, 100, CV_8UC3, cv::Scalar(0, 0, 0));
        cv::fillPoly(page, std::vector<std::vector<cv::Point>>{polygon}, cv::Scalar(255, 255, 255));
        return page;
    };
    // Too small (64 %), a triangle, nothing bright.
    EXPECT_FALSE(paper_outside(with_paper({{10, 10}, {89, 10}, {89, 89}, {10, 89}}), foreground, strips).paper);
    EXPECT_FALSE(paper_outside(with_paper({{0, 0}, {99, 0}, {0, 99}}), foreground, strips).paper);
    EXPECT_FALSE(paper_outside(cv::Mat(100, 100, CV_8UC3, cv::Scalar(0, 0, 0)), foreground, strips).paper);
    // 81 % of the image: accepted, the box from the vertices themselves. Away from the border, where the
    // closing's default border handling would stretch the sheet to the edge.
    cv::Mat big(200, 200, CV_8UC3, cv::Scalar(0, 0, 0));
    big(cv::Rect(10, 10, 181, 181)).setTo(cv::Scalar(255, 255, 255));
    const PaperOutside square = paper_outside(big, cv::Mat(200, 200, CV_8UC1, cv::Scalar(0)), strips);
    ASSERT_TRUE(square.paper.has_value());
    EXPECT_EQ(*square.paper, (Box{10, 10, 190, 190}));
    EXPECT_EQ(square.outside.at<uchar>(5, 5), 255);
    EXPECT_EQ(square.outside.at<uchar>(100, 100), 0);
}

}  // namespace
}  // namespace korvex::extraction
