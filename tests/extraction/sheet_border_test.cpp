// A scanned sheet whose own edge shows as a line along the picture's border (a trimmed page, a lid's rim, the
// border a frame page was printed to): that line is no view and joins none, whole or broken into pieces.
#include "app/extraction/page_analysis.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace korvex::extraction::sheet_border_test {
namespace {

// Each rectangle lies at least 250 pixels in from every side of the 1400 x 1000 picture, so a line
// on the border touches neither view.
const std::vector<cv::Rect> VIEWS{{250, 300, 380, 400}, {760, 330, 300, 340}};

// Two views of a product on grey-grained paper of 1400 x 1000.
cv::Mat sheet()
{
    cv::Mat grain(1000, 1400, CV_32FC1);
    // The fixed seed gives the same grain on every call, so the cases differ only in what their
    // edge function draws.
    cv::RNG(11).fill(grain, cv::RNG::NORMAL, 240, 3);
    cv::Mat grey, rgb;
    grain.convertTo(grey, CV_8UC1);
    cv::cvtColor(grey, rgb, cv::COLOR_GRAY2RGB);
    for (const cv::Rect& v : VIEWS) {
        cv::rectangle(rgb, v, cv::Scalar::all(35), 2);
        cv::circle(rgb, (v.tl() + v.br()) / 2, v.width / 4, cv::Scalar::all(35), 2);
        // The rule runs from side to side and cuts the circle (in the first view y = 300 + 133 =
        // 433, the circle spanning 405 to 595), which ties outline, rule and circle into one
        // connected figure. br() lies one past the last column, hence the -1.
        cv::line(rgb, {v.x, v.y + v.height / 3}, {v.br().x - 1, v.y + v.height / 3}, cv::Scalar::all(35), 1);
    }
    return rgb;
}

ExtractionPlan analysed(const cv::Mat& rgb)
{
    cv::Mat bgr;
    // imwrite takes its channels as BGR, while the sheet is built as RGB.
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    const testing::TempDir dir;
    const std::string path = (dir / "sheet.jpg").string();
    // ASSERT_TRUE cannot stand in a function that returns a value, so a failed write is recorded
    // and the analysis still runs.
    EXPECT_TRUE(cv::imwrite(path, bgr, {cv::IMWRITE_JPEG_QUALITY, 85}));
    return analyze_view(model::View{.image = path, .source = path, .kind = "photo"});
}

TEST(SheetBorder, LinesAlongThePicturesEdgeAreNoView)
{
    const cv::Scalar ink = cv::Scalar::all(40);
    const struct {
        const char* name;
        std::function<void(cv::Mat&)> edge;
        std::vector<cv::Rect> more;  // views drawn with it
    } cases[] = {
        {"whole_line_along_the_top", [&](cv::Mat& m) { cv::rectangle(m, cv::Rect(0, 0, 1400, 2), ink, cv::FILLED); }, {}},
        {"line_round_every_side", [&](cv::Mat& m) { cv::rectangle(m, cv::Rect(0, 0, 1400, 1000), ink, 2); }, {}},
        {"rim_in_pieces_along_the_bottom",
         [&](cv::Mat& m) {
             // The pieces fill the picture's last three rows, 997 to 999, with uneven gaps of 90,
             // 70, 230 and 130 pixels between them.
             for (const int x : {60, 300, 520, 900, 1180})
                 cv::rectangle(m, cv::Rect(x, 997, 150, 3), ink, cv::FILLED);
         },
         {}},
        {"short_piece_on_the_right",
         [&](cv::Mat& m) { cv::rectangle(m, cv::Rect(1398, 450, 2, 60), ink, cv::FILLED); }, {}},
        {"lines_along_two_sides_and_a_view_near_one",
         [&](cv::Mat& m) {
             cv::rectangle(m, cv::Rect(0, 0, 2, 1000), ink, cv::FILLED);
             cv::rectangle(m, cv::Rect(0, 0, 1400, 2), ink, cv::FILLED);
             cv::rectangle(m, cv::Rect(30, 30, 120, 90), cv::Scalar::all(35), 2);
         },
         {{30, 30, 120, 90}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh sheet for each case, since the edge function draws into it in place.
        cv::Mat rgb = sheet();
        c.edge(rgb);
        const ExtractionPlan plan = analysed(rgb);
        std::vector<cv::Rect> views = VIEWS;
        views.insert(views.end(), c.more.begin(), c.more.end());
        // The count catches a border line reported as a region of its own, which the search below
        // would pass over.
        EXPECT_EQ(plan.regions.size(), views.size());
        for (const cv::Rect& v : views)
            EXPECT_TRUE(std::any_of(plan.regions.begin(), plan.regions.end(), [&](const Region& r) {
                // The region must hold the view yet stay within 24 pixels of it: for the view at
                // 30, 30 it may start no nearer the border than 6, so one that took in the lines
                // at 0 and 1 fails.
                return !r.uncertain && contains(r.box, Box{v.x, v.y, v.br().x, v.br().y}, 2) &&
                       contains(Box{v.x - 24, v.y - 24, v.br().x + 24, v.br().y + 24}, r.box);
            })) << v;
    }
}

}  // namespace
}  // namespace korvex::extraction::sheet_border_test
