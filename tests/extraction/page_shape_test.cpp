// A sheet laid on a larger sheet of the same paper proposes the same views, shifted: blank paper below or beside the
// drawing, or round a frame printed smaller than the paper, must not move a threshold that is a share of the page.
#include "app/extraction/page_analysis.h"

#include "tests/extraction/sheet_maker.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace korvex::extraction::page_shape_test {
namespace {

constexpr int PAPER = 238;

// What is drawn on the sheet: two views on plain paper; the same in a double frame with its title block and two
// lines of notes; on a portrait sheet, a view above two thin views of two pieces in a row, 22 pixels apart.
enum class Drawing { views, framed, thin_row };

cv::Size sheet_size(Drawing drawing)
{
    return drawing == Drawing::thin_row ? cv::Size(940, 1300) : cv::Size(1400, 1000);
}

std::size_t view_count(Drawing drawing) { return drawing == Drawing::thin_row ? 3 : 2; }

// An outline with a circle or line inside, as a view is drawn.
void draw_view(cv::Mat& rgb, const cv::Rect& v, const cv::Scalar& ink)
{
    cv::rectangle(rgb, v, ink, 2);
    if (v.height > 100)
        cv::circle(rgb, (v.tl() + v.br()) / 2, v.width / 4, ink, 2);
    cv::line(rgb, {v.x, v.y + v.height / 3}, {v.br().x - 1, v.y + v.height / 3}, ink, 1);
}

// Paper of `size` with a little grain and, at `at`, the sheet of `drawing`, its frame turned by `degrees`.
cv::Mat sheet_on(cv::Size size, Drawing drawing, cv::Point at = {}, double degrees = 0.0)
{
    cv::Mat grain(size, CV_16SC1);
    cv::RNG(7).fill(grain, cv::RNG::NORMAL, PAPER, 2.0);
    cv::Mat grey, page;
    grain.convertTo(grey, CV_8UC1);
    cv::cvtColor(grey, page, cv::COLOR_GRAY2RGB);
    cv::Mat rgb = page(cv::Rect(at, sheet_size(drawing)));
    const cv::Scalar ink(30, 30, 30);
    if (drawing == Drawing::thin_row) {
        draw_view(rgb, {200, 200, 440, 380}, ink);
        draw_view(rgb, {150, 700, 330, 24}, ink);
        draw_view(rgb, {502, 700, 300, 24}, ink);
        return page;
    }
    if (drawing == Drawing::framed) {
        testing::SheetLayout layout;
        layout.size = sheet_size(drawing);
        layout.views = false;
        rgb.setTo(ink, testing::ink_of(testing::turned(testing::draw_sheet(layout), degrees)));
        for (int row = 0; row < 2; ++row)
            cv::putText(rgb, row == 0 ? "1. UNSPECIFIED RADII R0.5" : "2. BREAK SHARP EDGES", {280, 760 + 34 * row},
                        cv::FONT_HERSHEY_SIMPLEX, 0.8, ink, 2);
    }
    draw_view(rgb, {250, 220, 380, 400}, ink);
    draw_view(rgb, {760, 250, 300, 340}, ink);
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
    Drawing drawing;
    cv::Size page;  // the larger sheet
    cv::Point at;   // where the drawing's sheet lies on it
    double degrees = 0.0;  // the frame's turn
};

void PrintTo(const Padding& p, std::ostream* os) { *os << p.name; }

class LargerPaper : public ::testing::TestWithParam<Padding> {};

// Each region of the larger sheet is one of the drawing's own, within a pixel or two of where it was.
TEST_P(LargerPaper, ProposesTheSameRegions)
{
    const Padding& p = GetParam();
    const std::vector<Box> own = regions_of(sheet_on(sheet_size(p.drawing), p.drawing, {}, p.degrees));
    ASSERT_EQ(own.size(), view_count(p.drawing)) << ::testing::PrintToString(own);
    const std::vector<Box> laid = regions_of(sheet_on(p.page, p.drawing, p.at, p.degrees));
    ASSERT_EQ(laid.size(), own.size()) << ::testing::PrintToString(laid);
    for (std::size_t k = 0; k < own.size(); ++k)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(laid[k][c] - (c % 2 == 0 ? p.at.x : p.at.y), own[k][c], 3) << p.name << " region " << k;
}

// The larger sheets stay under the analysis size, so the drawing keeps its pixels and only the page's shape changes.
INSTANTIATE_TEST_SUITE_P(Pages, LargerPaper,
                         ::testing::Values(Padding{"plain_below", Drawing::views, {1400, 1500}},
                                           Padding{"plain_beside", Drawing::views, {1600, 1000}},
                                           Padding{"plain_below_more", Drawing::views, {1400, 1600}},
                                           Padding{"framed_below", Drawing::framed, {1400, 1500}},
                                           Padding{"framed_below_more", Drawing::framed, {1400, 1600}},
                                           Padding{"framed_beside", Drawing::framed, {1600, 1000}},
                                           Padding{"framed_turned_beside", Drawing::framed, {1600, 1000}, {}, 1.0},
                                           Padding{"framed_turned_middle", Drawing::framed, {1600, 1600}, {0, 300},
                                                   1.0},
                                           // paper beside a portrait sheet lengthens its shorter side
                                           Padding{"thin_row_beside", Drawing::thin_row, {1300, 1300}},
                                           Padding{"thin_row_below", Drawing::thin_row, {940, 1600}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvex::extraction::page_shape_test
