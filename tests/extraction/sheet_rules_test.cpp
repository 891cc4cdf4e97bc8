#include "app/extraction/sheet_rules.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace korvex::extraction::sheet_rules_test {
namespace {

// On a 1400 x 1000 page the border band is 3 pixels deep. A line along the border is the sheet's edge whether it
// runs along most of its side or lies there in short pieces (a photographed page's rim); a stroke reaching into
// the band from further in, or a rule standing further in, is none.
TEST(SheetEdge, LinesAlongTheBorderWholeOrBroken)
{
    struct Case {
        const char* name;
        std::vector<cv::Rect> drawn;
        bool edge;
    };
    const Case cases[] = {
        {"whole_line_along_the_top", {{0, 0, 1400, 2}}, true},
        {"pieces_along_the_bottom", {{100, 997, 120, 3}, {400, 998, 80, 2}, {900, 997, 150, 2}}, true},
        {"short_piece_along_the_right", {{1398, 300, 2, 40}}, true},
        {"stroke_ending_in_the_band", {{600, 0, 2, 200}}, false},
        {"piece_reaching_out_of_the_band", {{200, 0, 300, 5}}, false},
        {"rule_further_in", {{0, 8, 1400, 3}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat foreground = cv::Mat::zeros(1000, 1400, CV_8UC1);
        for (const cv::Rect& r : c.drawn)
            foreground(r).setTo(255);
        const cv::Mat edge = sheet_rules::sheet_edge_lines(foreground);
        EXPECT_EQ(cv::countNonZero(edge), c.edge ? cv::countNonZero(foreground) : 0);
    }
}

}  // namespace
}  // namespace korvex::extraction::sheet_rules_test
