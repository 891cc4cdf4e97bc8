#include "app/extraction/sheet_page.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <array>
#include <functional>
#include <optional>

namespace korvex::extraction::sheet_page_test {
namespace {

constexpr int W = 1400, H = 1000;
constexpr int INSET = 60;  // the frame's rule, this far in from the paper's edge

// A sheet of paper with a frame rule and a view, as drawn.
cv::Mat page(const cv::Scalar& paper = cv::Scalar(238, 238, 234))
{
    cv::Mat rgb(H, W, CV_8UC3, paper);
    cv::rectangle(rgb, cv::Rect(INSET, INSET, W - 2 * INSET, H - 2 * INSET), cv::Scalar(30, 30, 30), 4);
    cv::circle(rgb, {W / 2, H / 2}, 150, cv::Scalar(30, 30, 30), 2);
    return rgb;
}

// `sheet` photographed on a desk of `desk`, its corners landing on `to` (top-left first, clockwise), which may lie
// beyond the picture.
cv::Mat on_desk(const cv::Mat& sheet, const std::array<cv::Point2f, 4>& to, const cv::Scalar& desk)
{
    const std::array<cv::Point2f, 4> from{cv::Point2f(0, 0), cv::Point2f(W - 1, 0), cv::Point2f(W - 1, H - 1),
                                          cv::Point2f(0, H - 1)};
    cv::Mat photo(H, W, CV_8UC3, desk);
    cv::warpPerspective(sheet, photo, cv::getPerspectiveTransform(from.data(), to.data()), photo.size(),
                        cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
    return photo;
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

cv::Point2d mapped(const cv::Mat& m, cv::Point2d p)
{
    const double z = m.at<double>(2, 0) * p.x + m.at<double>(2, 1) * p.y + m.at<double>(2, 2);
    return {(m.at<double>(0, 0) * p.x + m.at<double>(0, 1) * p.y + m.at<double>(0, 2)) / z,
            (m.at<double>(1, 0) * p.x + m.at<double>(1, 1) * p.y + m.at<double>(1, 2)) / z};
}

// Where the frame's corners of the drawn sheet land on the upright page, through the photo.
std::array<cv::Point2d, 4> frame_upright(const std::array<cv::Point2f, 4>& to, const cv::Mat& to_upright)
{
    const std::array<cv::Point2f, 4> from{cv::Point2f(0, 0), cv::Point2f(W - 1, 0), cv::Point2f(W - 1, H - 1),
                                          cv::Point2f(0, H - 1)};
    const cv::Mat drawn = cv::getPerspectiveTransform(from.data(), to.data());
    const std::array<cv::Point2d, 4> frame{cv::Point2d(INSET, INSET), cv::Point2d(W - INSET, INSET),
                                           cv::Point2d(W - INSET, H - INSET), cv::Point2d(INSET, H - INSET)};
    std::array<cv::Point2d, 4> out;
    for (std::size_t k = 0; k < 4; ++k)
        out[k] = mapped(to_upright, mapped(drawn, frame[k]));
    return out;
}

// A scanner lid's band along the sheet's top, `depth` pixels deep, its light rising from `edge_light` at the edge.
cv::Mat lid_band(cv::Mat sheet, int depth, double edge_light)
{
    for (int y = 0; y < depth; ++y)
        sheet.row(y) *= edge_light + (1 - edge_light) * y / depth;
    return sheet;
}

// The photographed sheet set upright: the frame's rules come out square to the picture, its corners where the
// whole page's share of the picture puts them when the desk shows round the page, and no desk is left along the
// page's edge. The desk may show on two sides only (the page running past the others), thinner than a pixel of
// the reduced copy the paper is first found on, or the light may fall off so far that the page's shaded half is
// as dark as a light desk. Along one side only, the desk's edge tells the paper from a lid's band; a desk a few
// pixels wide all round is no stroke to be closed away. A scan kept its lid's band, the frame's rule just past
// it: the page reaches out to the band's foot, whether the desk is darker than the band's dark end or lighter.
TEST(FindPage, SetsThePhotographedSheetUpright)
{
    struct Case {
        const char* name;
        std::array<cv::Point2f, 4> to;
        std::function<cv::Mat(const cv::Mat&)> spoil;
        bool whole;     // the whole page shows, desk round it
        int edge_rule;  // pixels: a rule this far in from the paper's left edge, 0 for none
        cv::Scalar desk = cv::Scalar(70, 60, 50);
        double lid_light = 0;  // the light at the edge of a lid's band along the top, 0 for none
    };
    const auto none = [](const cv::Mat& m) { return m; };
    const Case cases[] = {
        {"desk_all_round", {{{40, 30}, {1370, 45}, {1385, 975}, {25, 960}}}, none, true, 0},
        {"desk_left_and_right_only", {{{60, -20}, {1345, -14}, {1380, 1018}, {28, 1012}}}, none, false, 0},
        {"desk_along_the_left_only", {{{34, -20}, {1410, -24}, {1410, 1026}, {16, 1022}}}, none, false, 0},
        {"thin_desk_all_round", {{{7, 6}, {1392, 8}, {1393, 993}, {6, 994}}}, none, true, 0},
        {"thin_desk_above_and_below", {{{30, 2}, {1372, 3}, {1390, 996}, {12, 997}}}, none, true, 0},
        // The left side runs out of the picture on its way down, the desk showing above; below, a rule near the
        // paper's edge reaches the picture's edge, paper beyond it: no desk, and no part of the side.
        {"desk_on_part_of_a_side_a_rule_at_the_edge", {{{10, 25}, {1375, 35}, {1385, 975}, {-14, 968}}}, none,
         false, 14},
        {"light_falling_off", {{{40, 30}, {1370, 45}, {1385, 975}, {25, 960}}},
         [](const cv::Mat& m) { return shaded(m, 0.45); }, true, 0, cv::Scalar(150, 140, 130)},
        {"lid_band_darker_than_the_desk", {{{40, 30}, {1370, 45}, {1385, 975}, {25, 960}}}, none, true, 0,
         cv::Scalar(110, 100, 90), 0.2},
        {"lid_band_lighter_than_the_desk", {{{40, 30}, {1370, 45}, {1385, 975}, {25, 960}}}, none, true, 0,
         cv::Scalar(50, 45, 40), 0.35},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Scalar desk = c.desk;
        cv::Mat sheet = page();
        if (c.edge_rule > 0)
            cv::line(sheet, {c.edge_rule, 0}, {c.edge_rule, H - 1}, cv::Scalar(30, 30, 30), 2);
        if (c.lid_light > 0)
            sheet = lid_band(sheet, INSET - 6, c.lid_light);
        const cv::Mat photo = c.spoil(on_desk(sheet, c.to, desk));
        const std::optional<PagePlacement> found = find_desk_page(photo);
        if (!found) {
            ADD_FAILURE() << "no page found";
            continue;
        }
        const std::array<cv::Point2d, 4> frame = frame_upright(c.to, found->to_upright);
        EXPECT_NEAR(frame[0].x, frame[3].x, 2.0);  // left rule upright
        EXPECT_NEAR(frame[1].x, frame[2].x, 2.0);
        if (c.whole) {  // a side running past the picture keeps the turn it has there; deskewing takes it out
            EXPECT_NEAR(frame[0].y, frame[1].y, 2.0);  // top rule level
            EXPECT_NEAR(frame[3].y, frame[2].y, 2.0);
            EXPECT_NEAR(frame[0].x, INSET, 3.0);
            EXPECT_NEAR(frame[0].y, INSET, 3.0);
        }
        cv::Mat upright;
        cv::warpPerspective(photo, upright, found->to_upright, photo.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        cv::Mat grey;
        cv::cvtColor(upright, grey, cv::COLOR_RGB2GRAY);
        // No strip of the dark desk along any edge: the line next to each is paper, but for the lid's band.
        if (desk[0] < 100) {
            for (const cv::Rect edge : {cv::Rect(0, 1, W, 1), cv::Rect(0, H - 2, W, 1), cv::Rect(1, 0, 1, H),
                                        cv::Rect(W - 2, 0, 1, H)})
                if (c.lid_light == 0 || edge.y != 1) {
                    EXPECT_GT(cv::mean(grey(edge))[0], 200) << edge;
                }
        }
    }
}

// Pictures with no desk about a page: a scan filling its picture, one with a scanner lid's dark band along an edge
// (light leaking under the lid: it brightens into the paper, where a desk ends in a step), a scan with a line
// along its edges, a scan whose light falls off, and a dark picture with a bright patch that is no quadrilateral.
TEST(FindPage, LeavesPicturesWithoutADeskAsTheyAre)
{
    const cv::Mat plain = page();
    cv::Mat lid = page();
    constexpr int band = 45;
    for (int x = 0; x < band; ++x)
        lid.col(x) *= 0.25 + 0.75 * x / band;
    cv::Mat lined = page();
    cv::rectangle(lined, cv::Rect(0, 0, W, H), cv::Scalar(40, 40, 40), 1);
    const cv::Mat falling = shaded(page(), 0.45);
    cv::Mat blob(H, W, CV_8UC3, cv::Scalar(60, 60, 60));
    cv::circle(blob, {W / 2, H / 2}, 480, cv::Scalar(235, 235, 235), cv::FILLED);
    for (const auto& [name, picture] :
         {std::pair{"plain", plain}, std::pair{"lid_band", lid}, std::pair{"border_line", lined},
          std::pair{"light_falling_off", falling},
          std::pair{"round_patch", blob}}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(find_desk_page(picture));
    }
}

}  // namespace
}  // namespace korvex::extraction::sheet_page_test
