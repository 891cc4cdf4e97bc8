#include "app/extraction/background_model.h"
#include "app/extraction/deskew.h"
#include "app/extraction/frame_finder.h"
#include "app/extraction/native_hints.h"
#include "app/extraction/scan_bands.h"
#include "app/model/image_codec.h"
#include "app/model/project.h"
#include "app/model/resample.h"
#include "app/sources/readers.h"
#include "tests/extraction/sheet_maker.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>


#include <cmath>

namespace korvex::extraction::real_sheets_test {
namespace {

namespace fs = std::filesystem;

struct Page {
    model::View view;
    cv::Mat rgb;  // the analysis image on white
};

cv::Mat analysis_rgb(const cv::Mat& rgba)
{
    const double factor = 1600.0 / std::max(rgba.cols, rgba.rows);
    const cv::Size size(std::max(1, int(std::lround(rgba.cols * factor))), std::max(1, int(std::lround(rgba.rows * factor))));
    cv::Mat rgb;
    cv::cvtColor(model::resample(rgba, size, model::Filter::lanczos), rgb, cv::COLOR_RGBA2RGB);
    return rgb;
}

// The sheet's first page as the PDF import makes it, reduced to the analysis image (longer side 1600).
Page analysis_page(const model::Project& project, const std::string& name)
{
    const fs::path file = testing::fixtures_dir() / "pdf" / name;
    model::View view = sources::import_pdf(project, file, std::vector<int>{0}).at(0);
    return {view, analysis_rgb(model::read_rgba(view.image))};
}

std::array<double, 4> as_paper(const Box& b) { return {double(b[0]), double(b[1]), double(b[2]), double(b[3])}; }

struct SheetCase {
    const char* name;
    std::size_t bands;      // the 1-pixel page border of the A4 sheet reads as two thin strips
    std::size_t furniture;  // frame records: the frame and its title block
};

TEST(RealSheets, VectorPagesReadAsCleanPaper)
{
    model::Project project;
    const SheetCase cases[] = {
        {"a3.pdf", 0, 0},  // the A3 frame lies in the middle of a taller page: no rules near its edges
        // Its frame stands a filing margin inside the page border and holds a title block and the notes.
        {"A4_1_draw.pdf", 2, 2},
        {"hammer-sheet.pdf", 0, 0},
        {"linkrods-sheet.pdf", 0, 0},
    };
    for (const SheetCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Page page = analysis_page(project, c.name);
        ASSERT_EQ(std::max(page.rgb.cols, page.rgb.rows), 1600);
        const ScanBands bands = scan_bands(page.rgb);
        EXPECT_EQ(bands.bands.size(), c.bands);
        const model::Json bg = fit_background(page.rgb, as_paper(bands.paper));
        EXPECT_GE(bg["reliability"].get<double>(), 0.55);
        EXPECT_EQ(bg["threshold"], 3.0);
        EXPECT_EQ(bg["edge_color"], model::Json({255, 255, 255}));
        const cv::Mat mask = background_mask(page.rgb, bg);
        EXPECT_GT(cv::countNonZero(mask), 5000);
        EXPECT_EQ(deskew_angle(mask), 0.0);
        for (const double degrees : {-2.5, 1.5}) {  // the sheet scanned askew
            const cv::Mat askew = background_mask(testing::turned(page.rgb, degrees), bg);
            EXPECT_EQ(deskew_angle(askew), testing::hough_deskew(askew)) << degrees;
        }

        Hints hints = native_hints(page.view, page.rgb.size(), NEVER_CANCEL);
        const int paths = page.view.meta["vector_paths"].get<int>();
        EXPECT_EQ(hints.paths, paths);
        EXPECT_EQ(hints.geometry.size(), std::size_t(paths));
        // Every drawing of a whole-page view lies on the page, dots and degenerate segments included (MuPDF's
        // own bound makes some of them unbounded).
        const auto on_page = std::count_if(hints.geometry.begin(), hints.geometry.end(), [&](const BoxF& b) {
            return contains(BoxF{0, 0, double(page.rgb.cols), double(page.rgb.rows)}, b, 1.0);
        });
        EXPECT_EQ(on_page, paths);
        const FrameResult frame = frame_and_title(mask, hints);
        EXPECT_EQ(frame.boxes.size(), c.furniture);
        EXPECT_TRUE(frame.uncertain.empty());
    }
}

TEST(RealSheets, FrameIsConfirmedOnlyWithADrawingInside)
{
    model::Project project;
    const Page page = analysis_page(project, "a3.pdf");
    // The frame's part of the page as a region view (the frame spans rows 400..1200 of the 1600-pixel page).
    const double f = model::read_rgba(page.view.image).cols / double(page.rgb.cols);
    const model::View region = sources::pdf_region(project, page.view, {0, 395 * f, 1130 * f, 1205 * f});
    const cv::Mat rgb = analysis_rgb(model::read_rgba(region.image));
    const model::Json bg = fit_background(rgb, {0, 0, double(rgb.cols), double(rgb.rows)});

    Hints hints = native_hints(region, rgb.size(), NEVER_CANCEL);
    EXPECT_EQ(hints.geometry.size(), std::size_t(page.view.meta["vector_paths"].get<int>()));
    const FrameResult empty = frame_and_title(background_mask(rgb, bg), hints);
    EXPECT_TRUE(empty.boxes.empty());
    ASSERT_EQ(empty.uncertain.size(), 1u);
    const Box frame = empty.uncertain[0];
    EXPECT_GT(frame[2] - frame[0], 0.9 * rgb.cols);
    EXPECT_FALSE(hints.confirmed_frame.has_value());

    // A real drawing inside the frame: the hammer sheet's views, darkened in.
    const Page hammer = analysis_page(project, "hammer-sheet.pdf");
    cv::Mat views;
    cv::resize(hammer.rgb, views, {rgb.cols / 2, rgb.rows / 2}, 0, 0, cv::INTER_AREA);
    cv::Mat drawn = rgb.clone();
    const cv::Rect inside(rgb.cols / 6, rgb.rows / 8, views.cols, views.rows);
    cv::Mat target = drawn(inside);
    cv::min(target, views, target);
    const cv::Mat mask = background_mask(drawn, bg);
    const FrameResult confirmed = frame_and_title(mask, hints);
    ASSERT_GE(confirmed.boxes.size(), 2u);
    EXPECT_EQ(confirmed.boxes[0].box, frame);
    EXPECT_EQ(confirmed.boxes[1].reason, TITLE_REASON);
    EXPECT_EQ(hints.confirmed_frame, frame);
    // The title block sits in the lower right quarter; none of the drawing became furniture.
    EXPECT_GT(confirmed.boxes[1].box[0], rgb.cols / 2);
    EXPECT_GT(confirmed.boxes[1].box[1], rgb.rows * 2 / 3);
    EXPECT_EQ(cv::countNonZero(confirmed.aux(inside) & mask(inside)), 0);
}

TEST(RealSheets, TurnedScanOfARealSheet)
{
    model::Project project;
    const Page page = analysis_page(project, "A4_1_draw.pdf");
    // Printed, laid 1.5 degrees turned on a dark scanner bed and scanned: the sheet covers 78 % of the scan.
    cv::Mat bed(1560, 1200, CV_8UC3, cv::Scalar(20, 20, 20));
    cv::Mat sheet;
    cv::resize(page.rgb, sheet, {1017, 1440}, 0, 0, cv::INTER_AREA);
    sheet.copyTo(bed(cv::Rect((bed.cols - sheet.cols) / 2, (bed.rows - sheet.rows) / 2, sheet.cols, sheet.rows)));
    const cv::Point2f centre(599.5f, 779.5f);
    cv::Mat scan;
    cv::warpAffine(bed, scan, cv::getRotationMatrix2D(centre, -1.5, 1.0), bed.size(), cv::INTER_LINEAR,
                   cv::BORDER_CONSTANT, cv::Scalar(20, 20, 20));

    const ScanBands bands = scan_bands(scan);
    EXPECT_EQ(bands.bands.size(), 4u);
    const model::Json bg = fit_background(scan, as_paper(bands.paper));
    const cv::Mat mask = background_mask(scan, bg);
    const PaperOutside outside = paper_outside(scan, mask, bands.bands);
    ASSERT_TRUE(outside.paper.has_value());
    EXPECT_EQ(outside.outside.at<uchar>(5, 5), 255);
    EXPECT_EQ(outside.outside.at<uchar>(780, 600), 0);
    // The skew is measured on the sheet's own ink, the dark bed removed.
    cv::Mat ink = mask.clone();
    ink.setTo(0, outside.outside);
    EXPECT_NEAR(deskew_angle(ink), 1.5, 0.15);
}

}  // namespace
}  // namespace korvex::extraction::real_sheets_test
