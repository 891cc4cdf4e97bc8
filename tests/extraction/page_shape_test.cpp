// A sheet laid on a larger sheet of the same paper proposes the same views, shifted: blank paper below or beside the
// drawing, or round a frame printed smaller than the paper, must not move a threshold that is a share of the page.
#include "app/extraction/page_analysis.h"

#include "tests/extraction/sheet_maker.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace korvex::extraction::page_shape_test {
namespace {

constexpr int PAPER = 238;
const cv::Size SHEET{1400, 1000};
const std::vector<cv::Rect> VIEWS{{250, 220, 380, 400}, {760, 250, 300, 340}};

// Paper of `size` with a little grain and, at `at`, a 1400 x 1000 sheet's drawing: two views, and when `framed` a
// double frame turned by `degrees` with its title block and two lines of notes.
cv::Mat sheet_on(cv::Size size, bool framed, cv::Point at = {}, double degrees = 0.0)
{
    cv::Mat grain(size, CV_16SC1);
    cv::RNG(7).fill(grain, cv::RNG::NORMAL, PAPER, 2.0);
    cv::Mat grey, page;
    grain.convertTo(grey, CV_8UC1);
    cv::cvtColor(grey, page, cv::COLOR_GRAY2RGB);
    cv::Mat rgb = page(cv::Rect(at, SHEET));
    const cv::Scalar ink(30, 30, 30);
    if (framed) {
        testing::SheetLayout layout;
        layout.size = SHEET;
        layout.views = false;
        rgb.setTo(ink, testing::ink_of(testing::turned(testing::draw_sheet(layout), degrees)));
    }
    for (const cv::Rect& v : VIEWS) {
        cv::rectangle(rgb, v, ink, 2);
        cv::circle(rgb, (v.tl() + v.br()) / 2, v.width / 4, ink, 2);
        cv::line(rgb, {v.x, v.y + v.height / 3}, {v.br().x - 1, v.y + v.height / 3}, ink, 1);
    }
    // Notes under the views, as framed sheets carry them.
    for (int row = 0; framed && row < 2; ++row)
        cv::putText(rgb, row == 0 ? "1. UNSPECIFIED RADII R0.5" : "2. BREAK SHARP EDGES", {280, 760 + 34 * row},
                    cv::FONT_HERSHEY_SIMPLEX, 0.8, ink, 2);
    return page;
}

std::vector<Box> regions_of(const cv::Mat& rgb)
{
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    const testing::TempDir dir;
    const std::string path = (dir / "sheet.jpg").string();
    EXPECT_TRUE(cv::imwrite(path, bgr, {cv::IMWRITE_JPEG_QUALITY, 90}));
    const ExtractionPlan plan = analyze_view(model::View{.image = path, .source = path, .kind = "photo"});
    std::vector<Box> boxes;
    for (const Region& r : plan.regions)
        boxes.push_back(r.box);
    std::sort(boxes.begin(), boxes.end());
    return boxes;
}

struct Padding {
    const char* name;
    bool framed;
    cv::Size page;  // the larger sheet
    cv::Point at;   // where the drawing's sheet lies on it
    double degrees = 0.0;  // the frame's turn
};

class LargerPaper : public ::testing::TestWithParam<Padding> {};

// Each region of the larger sheet is one of the drawing's own, within a pixel or two of where it was.
TEST_P(LargerPaper, ProposesTheSameRegions)
{
    const Padding& p = GetParam();
    const std::vector<Box> own = regions_of(sheet_on(SHEET, p.framed, {}, p.degrees));
    ASSERT_EQ(own.size(), 2u) << ::testing::PrintToString(own);
    const std::vector<Box> laid = regions_of(sheet_on(p.page, p.framed, p.at, p.degrees));
    ASSERT_EQ(laid.size(), own.size()) << ::testing::PrintToString(laid);
    for (std::size_t k = 0; k < own.size(); ++k)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(laid[k][c] - (c % 2 == 0 ? p.at.x : p.at.y), own[k][c], 3) << p.name << " region " << k;
}

// The larger sheets stay under the analysis size, so the drawing keeps its pixels and only the page's shape changes.
INSTANTIATE_TEST_SUITE_P(Pages, LargerPaper,
                         ::testing::Values(Padding{"plain_below", false, {1400, 1500}},
                                           Padding{"plain_beside", false, {1600, 1000}},
                                           Padding{"plain_below_more", false, {1400, 1600}},
                                           Padding{"framed_below", true, {1400, 1500}},
                                           Padding{"framed_below_more", true, {1400, 1600}},
                                           Padding{"framed_beside", true, {1600, 1000}},
                                           Padding{"framed_turned_beside", true, {1600, 1000}, {}, 1.0},
                                           Padding{"framed_turned_middle", true, {1600, 1600}, {0, 300}, 1.0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvex::extraction::page_shape_test
