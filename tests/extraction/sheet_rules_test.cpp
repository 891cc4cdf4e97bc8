#include "app/extraction/sheet_rules.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace korvex::extraction::sheet_rules_test {
namespace {

// The border band is one and a half of the page's line widths deep: 3 pixels on a 1400 x 1000 page drawn with
// 2-pixel lines. A line along the border is the sheet's edge whether it runs along most of its side or lies there
// in short pieces (a photographed page's rim); a stroke reaching into the band from further in, or a rule standing
// further in, is none. A page drawn with 4-pixel lines has its edge in a band twice as deep, at any size of page.
TEST(SheetEdge, LinesAlongTheBorderWholeOrBroken)
{
    struct Case {
        const char* name;
        int line;  // the width of the view's lines
        std::vector<cv::Rect> drawn;
        bool edge;
    };
    const Case cases[] = {
        {"whole_line_along_the_top", 2, {{0, 0, 1400, 2}}, true},
        {"pieces_along_the_bottom", 2, {{100, 997, 120, 3}, {400, 998, 80, 2}, {900, 997, 150, 2}}, true},
        {"short_piece_along_the_right", 2, {{1398, 300, 2, 40}}, true},
        {"stroke_ending_in_the_band", 2, {{600, 0, 2, 200}}, false},
        {"piece_reaching_out_of_the_band", 2, {{200, 0, 300, 5}}, false},
        {"rule_further_in", 2, {{0, 8, 1400, 3}}, false},
        {"heavy_lines_piece_along_the_bottom", 4, {{100, 995, 300, 5}}, true},
        {"heavy_lines_rule_further_in", 4, {{0, 8, 1400, 4}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat foreground = cv::Mat::zeros(1000, 1400, CV_8UC1);
        cv::Mat view = foreground.clone();
        // A view's outline and its centre lines, each exactly `line` pixels wide.
        for (const int y : {250, 500, 750 - c.line})
            view(cv::Rect(400, y, 600, c.line)).setTo(255);
        for (const int x : {400, 700, 1000 - c.line})
            view(cv::Rect(x, 250, c.line, 500)).setTo(255);
        for (const cv::Rect& r : c.drawn)
            foreground(r).setTo(255);
        const int pieces = cv::countNonZero(foreground);
        const cv::Mat edge = sheet_rules::sheet_edge_lines(foreground | view);
        EXPECT_EQ(cv::countNonZero(edge), c.edge ? pieces : 0);
    }
}

}  // namespace
}  // namespace korvex::extraction::sheet_rules_test
