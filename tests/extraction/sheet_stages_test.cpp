#include "app/extraction/page_analysis.h"
#include "app/extraction/region_masks.h"
#include "app/extraction/sheet/lines.h"
#include "app/extraction/sheet/page.h"
#include "app/extraction/stage_images.h"
#include "app/model/image_codec.h"
#include "platform/errors.h"
#include "tests/extraction/sheet_maker.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace korvex::extraction::sheet_stages_test {
namespace {

namespace fs = std::filesystem;

using testing::image_view;

cv::Mat drawn_sheet()
{
    testing::SheetLayout layout;
    layout.size = {1600, 1131};
    return testing::draw_sheet(layout);
}

// `sheet` printed on paper ruled every `pitch` pixels in a light blue, down the page too for a grid.
cv::Mat on_ruled_paper(const cv::Mat& sheet, double pitch, bool grid)
{
    cv::Mat paper(sheet.size(), CV_8UC3, cv::Scalar(255, 255, 255));
    const cv::Scalar line(170, 200, 240);
    for (double y = pitch / 3; y < paper.rows; y += pitch)
        cv::line(paper, {0, int(y)}, {paper.cols - 1, int(y)}, line, 1);
    if (grid)
        for (double x = pitch / 2; x < paper.cols; x += pitch)
            cv::line(paper, {int(x), 0}, {int(x), paper.rows - 1}, line, 1);
    cv::Mat out;
    cv::multiply(paper, sheet, out, 1.0 / 255);
    return out;
}

// Views without a frame: outlines, a circle, a dimension and its value on plain paper.
cv::Mat unframed_sheet()
{
    cv::Mat rgb(1131, 1600, CV_8UC3, cv::Scalar(255, 255, 255));
    const cv::Scalar ink(0, 0, 0);
    cv::rectangle(rgb, cv::Rect(250, 250, 420, 330), ink, 2);
    cv::line(rgb, {250, 420}, {670, 420}, ink, 2);
    cv::rectangle(rgb, cv::Rect(900, 250, 460, 330), ink, 2);
    cv::circle(rgb, {1130, 415}, 110, ink, 2);
    cv::rectangle(rgb, cv::Rect(250, 700, 420, 200), ink, 2);
    cv::arrowedLine(rgb, {460, 640}, {250, 640}, ink, 1);
    cv::arrowedLine(rgb, {460, 640}, {670, 640}, ink, 1);
    cv::putText(rgb, "420", {430, 630}, cv::FONT_HERSHEY_SIMPLEX, 0.6, ink, 1);
    return rgb;
}

// The regions proposed on a sheet.
std::vector<Box> regions_of(const cv::Mat& rgb, double* deskew = nullptr)
{
    testing::TempDir tmp;
    const ExtractionPlan plan = analyze_view(image_view(tmp, rgb));
    if (deskew)
        *deskew = plan.deskew;
    std::vector<Box> boxes;
    for (const Region& r : plan.regions)
        boxes.push_back(r.box);
    return boxes;
}

// Checks that `sheet` is left upright and, turned upside down, is turned back; returns it upside down.
cv::Mat expect_set_upright(const cv::Mat& sheet)
{
    cv::Mat upside_down;
    cv::rotate(sheet, upside_down, cv::ROTATE_180);
    double deskew = -1;
    regions_of(sheet, &deskew);
    EXPECT_EQ(deskew, 0.0);
    regions_of(upside_down, &deskew);
    EXPECT_EQ(deskew, 180.0);
    return upside_down;
}

// A cancel asked for as a stage ends is answered before the next stage begins: the stage just shown stays the
// last one, whichever it was. The ruled paper's pattern is one of them.
TEST(AnalyzeView, ACancelIsAnsweredBeforeTheNextStage)
{
    testing::TempDir tmp;
    const model::View view = image_view(tmp, on_ruled_paper(drawn_sheet(), 27.0, true));
    std::vector<std::string> all;
    show_stages([&](const std::string& stage, const cv::Mat&) { all.push_back(stage); });
    analyze_view(view);
    ASSERT_GE(all.size(), 2u);
    EXPECT_NE(std::find(all.begin(), all.end(), "pattern"), all.end());
    for (const std::string& last : all) {
        SCOPED_TRACE(last);
        std::vector<std::string> shown;
        show_stages([&](const std::string& stage, const cv::Mat&) { shown.push_back(stage); });
        EXPECT_THROW(analyze_view(view, NO_PROGRESS,
                                  [&] { return std::find(shown.begin(), shown.end(), last) != shown.end(); }),
                     Interrupted);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), last);
    }
    show_stages({});
}

// A framed sheet scanned upside down is turned upright with its straightening; upright, it is left so. A sheet
// without a frame, turned, is straightened by its own lines.
TEST(AnalyzeView, UpsideDownAndUnframedTurnedSheetsAreSetUpright)
{
    expect_set_upright(drawn_sheet());
    double deskew = -1;

    regions_of(unframed_sheet(), &deskew);
    EXPECT_EQ(deskew, 0.0);
    for (const double turn : {2.0, -1.2}) {
        SCOPED_TRACE(turn);
        regions_of(testing::turned(unframed_sheet(), turn), &deskew);
        EXPECT_NEAR(deskew, turn, 0.15);
    }
}

// A frame close to the picture's edges, turned so little that the frame is found before the turn: upside down, its
// title block at the head still sets it upright once straightened; upright, it is only straightened.
TEST(AnalyzeView, AFrameTurnedALittleUpsideDownIsSetUpright)
{
    cv::Mat sheet(1131, 1600, CV_8UC3, cv::Scalar(255, 255, 255));
    const cv::Scalar ink(0, 0, 0);
    const int inset = 6, right = sheet.cols - 1 - inset, foot = sheet.rows - 1 - inset;
    cv::rectangle(sheet, {inset, inset}, {right, foot}, ink, 3);
    const int x0 = 1000, y0 = foot - 200;
    cv::rectangle(sheet, {x0, y0}, {right, foot}, ink, 2);
    for (const int y : {y0 + 50, y0 + 100, y0 + 150})
        cv::line(sheet, {x0, y}, {right, y}, ink, 2);
    for (const int x : {x0 + 200, x0 + 400})
        cv::line(sheet, {x, y0}, {x, foot}, ink, 2);
    for (int k = 0; k < 4; ++k)
        cv::putText(sheet, "A-10" + std::to_string(k), {x0 + 20, y0 + 35 + 50 * k}, cv::FONT_HERSHEY_SIMPLEX, 0.8,
                    ink, 2);
    cv::rectangle(sheet, {200, 200}, {600, 500}, ink, 3);
    cv::circle(sheet, {400, 350}, 80, ink, 3);
    cv::rectangle(sheet, {800, 250}, {1100, 450}, ink, 3);
    cv::Mat upside_down;
    cv::rotate(sheet, upside_down, cv::ROTATE_180);
    double deskew = -1;
    regions_of(testing::turned(upside_down, 0.3), &deskew);
    EXPECT_NEAR(deskew, 180.3, 0.1);
    regions_of(testing::turned(sheet, 0.3), &deskew);
    EXPECT_NEAR(deskew, 0.3, 0.1);
}

// A sheet whose title block runs the whole width of its frame's foot, upside down, straight or turned: the block
// stands at neither side, only its furniture's weight at the frame's head tells.
TEST(AnalyzeView, AWideTitleBlockAtTheHeadTurnsTheSheetUpright)
{
    testing::SheetLayout layout;
    layout.size = {1600, 1131};
    layout.title = false;
    cv::Mat sheet = testing::draw_sheet(layout);
    const int x0 = layout.inner_inset, x1 = layout.size.width - layout.inner_inset;
    const int foot = layout.size.height - layout.inner_inset;
    const cv::Scalar ink(0, 0, 0);
    for (const int y : {foot - 120, foot - 80, foot - 40})
        cv::line(sheet, {x0, y}, {x1, y}, ink, 2);
    for (int x = x0 + 120; x < x1; x += 170)
        cv::line(sheet, {x, foot - 120}, {x, foot}, ink, 2);
    for (int x = x0 + 20; x + 120 < x1; x += 170)
        cv::putText(sheet, "A-102", {x, foot - 52}, cv::FONT_HERSHEY_SIMPLEX, 0.7, ink, 2);
    const cv::Mat upside_down = expect_set_upright(sheet);
    double deskew = -1;
    regions_of(testing::turned(upside_down, 1.5), &deskew);
    EXPECT_NEAR(deskew, 181.5, 0.15);
}

// A drawing's lines turned one way only (an object's slanted silhouette, its edges all running across) give no
// page's turn; the same lines with their crossing ones, as a turned sheet has them, give it.
TEST(PageTurn, ComesFromLinesAcrossAndDownAlike)
{
    cv::Mat one_way = cv::Mat::zeros(1200, 1600, CV_8UC1), both = one_way.clone();
    const double slope = std::tan(4.0 * CV_PI / 180);
    for (int k = 0; k < 6; ++k) {
        const int y = 200 + 150 * k;
        for (cv::Mat* m : {&one_way, &both})
            cv::line(*m, {200, y}, {1400, y + int(std::lround(1200 * slope))}, 255, 3);
        const int x = 300 + 180 * k;
        cv::line(both, {x, 150}, {x - int(std::lround(900 * slope)), 1050}, 255, 3);
    }
    EXPECT_EQ(page_turn(one_way), 0.0);
    EXPECT_NEAR(page_turn(both), 4.0, 0.2);
}

// A page without a frame whose views draw only short edges, none a few dozen stroke widths long, and whose notes
// stand in rows: their edges and baselines, collinear across the page, still give its turn.
TEST(PageTurn, ShortCollinearEdgesAndTextRowsGiveIt)
{
    cv::Mat page = cv::Mat::zeros(1100, 1500, CV_8UC1);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 5; ++column)
            cv::rectangle(page, cv::Rect(200 + 230 * column, 200 + 200 * row, 80, 60), 255, 3);
    for (int row = 0; row < 3; ++row)
        cv::putText(page, "SHAFT 12 H7 / ROUND 0.5 X 45 DEG", {200, 850 + 60 * row}, cv::FONT_HERSHEY_SIMPLEX, 1.0,
                    255, 3);
    for (const double turn : {2.0, -1.3, 2.8}) {
        SCOPED_TRACE(turn);
        cv::Mat turned;
        const cv::Mat matrix = cv::getRotationMatrix2D(cv::Point2f(750, 550), -turn, 1.0);
        cv::warpAffine(page, turned, matrix, page.size(), cv::INTER_NEAREST);
        EXPECT_NEAR(page_turn(turned), turn, 0.15);
    }
    EXPECT_EQ(page_turn(page), 0.0);
}

// What lies straight gives no turn, however much of it there is: a photographed object's slanted sides, its curved
// outline and the grain of the desk it lies on swell the sweep smoothly across angles, the table's edge behind it
// stands straight.
TEST(PageTurn, AnObjectOnAGrainyDeskGivesNone)
{
    cv::RNG rng(61001);
    for (const auto& [grain, lean] : {std::pair{0.0, 5.0}, {0.02, 3.0}, {0.06, 5.0}}) {
        SCOPED_TRACE(::testing::Message() << grain << " " << lean);
        cv::Mat picture(1500, 2000, CV_8UC1);
        rng.fill(picture, cv::RNG::UNIFORM, 0, 1000);
        cv::Mat mask = picture < grain * 1000;
        cv::line(mask, {0, 300}, {1999, 300}, 255, 4);
        const int dx = int(std::lround(900 * std::tan(lean * CV_PI / 180)));
        for (const int x : {500, 700, 1300, 1500})
            cv::line(mask, {x, 450}, {x + (x < 1000 ? dx : -dx), 1350}, 255, 4);
        cv::ellipse(mask, {1000, 900}, {300, 200}, 0, 0, 360, 255, 4);
        EXPECT_EQ(page_turn(mask), 0.0);
    }
}

// `sheet` photographed on a desk of grey `desk` with noise `sigma`, its corners landing on `to` (top-left first,
// clockwise) in a `size` picture.
cv::Mat on_desk(const cv::Mat& sheet, cv::Size size, const std::array<cv::Point2f, 4>& to, double desk, double sigma)
{
    const float w = float(sheet.cols), h = float(sheet.rows);
    const std::array<cv::Point2f, 4> from{cv::Point2f(0, 0), cv::Point2f(w, 0), cv::Point2f(w, h), cv::Point2f(0, h)};
    cv::Mat photo(size, CV_8UC3, cv::Scalar::all(desk));
    cv::warpPerspective(sheet, photo, cv::getPerspectiveTransform(from.data(), to.data()), size, cv::INTER_AREA,
                        cv::BORDER_TRANSPARENT);
    cv::Mat noise(size, CV_16SC3);
    cv::randn(noise, 0, sigma);
    photo.convertTo(photo, CV_16SC3);
    photo += noise;
    photo.convertTo(photo, CV_8UC3);
    return photo;
}

// Corners of a page `share` of a 1600-wide picture's width, turned `degrees`, about the picture's middle.
std::array<cv::Point2f, 4> placed(double share, double degrees, double aspect)
{
    const double w = 1600 * share, h = w / aspect, a = degrees * CV_PI / 180;
    const cv::Point2d middle(800, 600);
    std::array<cv::Point2f, 4> out;
    const std::array<cv::Point2d, 4> unit{cv::Point2d(-0.5, -0.5), {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}};
    for (std::size_t k = 0; k < 4; ++k) {
        const cv::Point2d p(unit[k].x * w, unit[k].y * h);
        out[k] = cv::Point2f(float(middle.x + p.x * std::cos(a) - p.y * std::sin(a)),
                             float(middle.y + p.x * std::sin(a) + p.y * std::cos(a)));
    }
    return out;
}

// The paper is found on desks from dark to only 20 grey levels darker than it, at 35 to 95 % of the picture's
// width and turned, and set upright at its own aspect; a page that fills its picture, a lid's ramp along one edge
// and a round bright patch are no page on a desk.
TEST(FindPage, FindsThePaperOnADeskAtItsOwnAspect)
{
    const cv::Mat sheet = drawn_sheet();
    const double aspect = double(sheet.cols) / sheet.rows;
    struct Case {
        const char* name;
        double share, turn, desk, sigma;
    };
    const Case cases[] = {
        {"dark_desk_35", 0.35, 0, 60, 3},     {"dark_desk_95", 0.95, 0, 60, 3},
        {"light_desk_60", 0.6, 0, 235, 2},    {"light_desk_turned", 0.6, 8, 235, 2},
        {"light_desk_35_noisy", 0.35, -3, 232, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::array<cv::Point2f, 4> to = placed(c.share, c.turn, aspect);
        const cv::Mat photo = on_desk(sheet, {1600, 1200}, to, c.desk, c.sigma);
        const std::optional<PagePlacement> page = testing::first_page(photo, 1600);
        ASSERT_TRUE(page);
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_LT(cv::norm(page->corners[k] - to[k]), 4.0) << k;
        EXPECT_NEAR(double(page->size.width) / page->size.height, aspect, 0.02);
        EXPECT_NEAR(page->turn, c.turn, 0.3);
    }

    cv::Mat lid = sheet.clone();
    for (int x = 0; x < 60; ++x)
        lid.col(x) *= 0.25 + 0.75 * x / 60.0;
    cv::Mat patch(1131, 1600, CV_8UC3, cv::Scalar(60, 60, 60));
    cv::circle(patch, {800, 565}, 500, cv::Scalar(235, 235, 235), cv::FILLED);
    // A dark product the picture's edge cuts, on a white backdrop: one straight step, the rest the picture's edge.
    cv::Mat cut(1200, 1600, CV_8UC3, cv::Scalar(240, 240, 240));
    cut(cv::Rect(1050, 0, 550, 1200)).setTo(cv::Scalar(40, 40, 45));
    for (const auto& [name, picture] : {std::pair{"filling", sheet}, std::pair{"lid_ramp", lid},
                                        std::pair{"round_patch", patch}, std::pair{"cut_dark_product", cut}}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(testing::first_page(picture, 1600));
    }
}

// The same page, its pixels unchanged, is found however much desk shows around it: a side is long enough by its
// own length, not by a share of the picture (in the largest picture the page is 30 % of its width).
TEST(FindPage, ASmallPageIsFoundHoweverMuchDeskShows)
{
    const cv::Mat sheet = drawn_sheet();
    const double width = 720, height = width * sheet.rows / sheet.cols, turn = 2 * CV_PI / 180;
    for (const int side : {1200, 1800, 2400}) {
        SCOPED_TRACE(side);
        std::array<cv::Point2f, 4> to;
        const std::array<cv::Point2d, 4> unit{cv::Point2d(-0.5, -0.5), {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}};
        for (std::size_t k = 0; k < 4; ++k) {
            const cv::Point2d p(unit[k].x * width, unit[k].y * height);
            to[k] = cv::Point2f(float(side / 2.0 + p.x * std::cos(turn) - p.y * std::sin(turn)),
                                float(side / 2.0 + p.x * std::sin(turn) + p.y * std::cos(turn)));
        }
        const std::optional<PagePlacement> page = testing::first_page(on_desk(sheet, {side, side}, to, 70, 3), 1600);
        ASSERT_TRUE(page);
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_LT(cv::norm(page->corners[k] - to[k]), 4.0) << k;
    }
}

// Light falling off from one corner of the picture to the other, by `depth` of its level.
cv::Mat shaded(cv::Mat rgb, double depth)
{
    for (int y = 0; y < rgb.rows; ++y)
        for (int x = 0; x < rgb.cols; ++x) {
            const double t = (double(x) / rgb.cols + double(y) / rgb.rows) / 2;
            rgb.at<cv::Vec3b>(y, x) = rgb.at<cv::Vec3b>(y, x) * (1 - depth * t);
        }
    return rgb;
}

// The paper's sides are found where the desk shows only a few pixels wide (thinner than a pixel of any reduced copy
// along some sides), where the page runs past the picture's edge with the desk beyond two sides only, and under light
// falling off so far that the page's shaded corner is as dark as a light desk: each corner lands on the paper's
// own, and no desk is left along the upright page's edges. A scan with a rule along its edges, or whose light falls
// off, holds no page on a desk.
TEST(FindPage, FindsThinAndPartDesksAndLeavesScansAlone)
{
    const cv::Mat sheet = drawn_sheet();
    struct Case {
        const char* name;
        std::array<cv::Point2f, 4> to;  // the paper's corners in a 1600 x 1200 picture
        double desk, shade;
        std::array<bool, 4> seen;  // the corners that lie in the picture
        int rule = 0;              // the width of a rule drawn 8 pixels inside the paper's edges
    };
    const Case cases[] = {
        {"thin_desk_all_round", {{{6, 5}, {1594, 7}, {1595, 1194}, {4, 1195}}}, 70, 0, {true, true, true, true}},
        {"desk_two_sides_only", {{{60, -30}, {1560, -24}, {1580, 1230}, {40, 1224}}}, 70, 0,
         {false, false, false, false}},
        {"thin_desk_on_one_side", {{{1, 60}, {1598, 64}, {1599, 1170}, {0, 1166}}}, 70, 0,
         {true, true, true, true}},
        {"light_falling_off", {{{60, 50}, {1540, 62}, {1552, 1150}, {48, 1138}}}, 150, 0.45,
         {true, true, true, true}},
        // Turned and a little larger than the picture: the desk shows as wedges along its edges, each narrowing to
        // nothing where the paper's side leaves the picture's.
        {"turned_wedges", {{{3, 2}, {1591, 16}, {1547, 1176}, {50, 1204}}}, 70, 0, {true, true, true, false}},
        // A heavy rule near the paper's edge leaves the picture beyond where the desk's wedge ran out.
        {"rule_leaving_by_a_wedge", {{{7, 13}, {1597, -14}, {1557, 1170}, {46, 1170}}}, 70, 0,
         {true, false, true, true}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat paper = sheet.clone();
        if (c.rule > 0)
            cv::rectangle(paper, cv::Rect(8, 8, paper.cols - 16, paper.rows - 16), cv::Scalar::all(0), c.rule);
        cv::Mat photo = on_desk(paper, {1600, 1200}, c.to, c.desk, 2);
        if (c.shade > 0)
            photo = shaded(photo, c.shade);
        const std::optional<PagePlacement> page = testing::first_page(photo, 1600);
        ASSERT_TRUE(page);
        for (std::size_t k = 0; k < 4; ++k) {
            if (c.seen[k]) {
                EXPECT_LT(cv::norm(page->corners[k] - c.to[k]), 5.0) << k;
            }
        }
        cv::Mat upright, grey;
        cv::warpPerspective(photo, upright, page->to_upright, page->size, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        cv::cvtColor(upright, grey, cv::COLOR_RGB2GRAY);
        const int w = grey.cols, h = grey.rows;
        if (c.shade == 0) {
            for (const cv::Rect edge : {cv::Rect(0, 1, w, 1), cv::Rect(0, h - 2, w, 1), cv::Rect(1, 0, 1, h),
                                        cv::Rect(w - 2, 0, 1, h)}) {
                EXPECT_GT(cv::mean(grey(edge))[0], 200) << edge;
            }
        }
    }

    cv::Mat lined = sheet.clone();
    cv::rectangle(lined, cv::Rect(0, 0, lined.cols, lined.rows), cv::Scalar(40, 40, 40), 1);
    for (const auto& [name, picture] :
         {std::pair{"border_line", lined}, std::pair{"light_falling_off", shaded(sheet.clone(), 0.45)}}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(testing::first_page(picture, 1600));
    }
}

// A photographed sheet at 35 % of the picture, on a desk only 20 grey levels darker than its paper, gives the
// plain sheet's views, as many of them.
TEST(AnalyzeView, ASheetSmallOnALightDeskGivesItsViews)
{
    const cv::Mat sheet = drawn_sheet();
    const std::size_t views = regions_of(sheet).size();
    ASSERT_GT(views, 0u);
    const double aspect = double(sheet.cols) / sheet.rows;
    cv::Mat large;
    cv::resize(sheet, large, {}, 2.0, 2.0, cv::INTER_CUBIC);
    // The source holds the page at its own resolution: 3.5 times the picture's reduced width.
    const std::array<cv::Point2f, 4> to = placed(0.35, 1.0, aspect);
    std::array<cv::Point2f, 4> big;
    for (std::size_t k = 0; k < 4; ++k)
        big[k] = to[k] * 3.5f;
    const cv::Mat photo = on_desk(large, {5600, 4200}, big, 235, 2);
    EXPECT_EQ(regions_of(photo).size(), views);
}

}  // namespace
}  // namespace korvex::extraction::sheet_stages_test
