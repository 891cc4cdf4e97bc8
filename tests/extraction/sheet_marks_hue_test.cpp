// Pieces in another ink than the page's own: a faded signature beside views is a mark, told against the drawing's
// own colour, whatever that colour is.
#include "app/extraction/sheet_marks.h"
#include "app/extraction/sheet/paper.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace korvex::extraction {
namespace {

struct HueCase {
    const char* name;
    cv::Scalar drawing;    // the page's own ink (RGB)
    cv::Scalar signature;  // the signature's, faded: its colour a few levels across the drawing's
    bool turned;           // the page a quarter turn round
};

// Two views, a rule, a straight coloured line (a grid's), and a signature with its underline, on paper with grain.
TEST(OffHuePieces, AFadedSignatureIsAMarkAndTheDrawingStays)
{
    const std::vector<HueCase> cases{
        {"grey drawing, brown signature", cv::Scalar::all(40), cv::Scalar(130, 110, 95), false},
        {"grey drawing, blue signature", cv::Scalar::all(40), cv::Scalar(100, 110, 135), false},
        {"blue drawing, grey signature", cv::Scalar(40, 50, 110), cv::Scalar::all(110), false},
        {"grey drawing, brown signature, turned", cv::Scalar::all(40), cv::Scalar(130, 110, 95), true},
    };
    for (const HueCase& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat page(600, 800, CV_8UC3, cv::Scalar::all(PAPER_WHITE));
        for (const cv::Rect& view : {cv::Rect(100, 100, 250, 200), cv::Rect(450, 120, 200, 180)}) {
            cv::rectangle(page, view, c.drawing, 3);
            cv::circle(page, (view.tl() + view.br()) / 2, view.height / 3, c.drawing, 3);
        }
        cv::line(page, {60, 380}, {740, 380}, c.drawing, 2);          // a rule under the views
        cv::line(page, {760, 40}, {760, 300}, c.signature, 2);        // a coloured straight line: no signature
        const std::vector<cv::Point> strokes{{480, 470}, {500, 440}, {520, 480}, {545, 435}, {565, 478}, {590, 445},
                                             {615, 475}, {640, 440}};
        cv::polylines(page, strokes, false, c.signature, 3, cv::LINE_AA);
        cv::line(page, {470, 500}, {660, 496}, c.signature, 2, cv::LINE_AA);  // its underline
        // A view's own side in the signature's ink touches the drawing: it is the view's.
        cv::line(page, {100, 300}, {60, 340}, c.signature, 3);
        cv::Mat grain(page.size(), CV_16SC3);
        cv::RNG(29).fill(grain, cv::RNG::NORMAL, 0, 2.0);
        cv::Mat noisy;
        page.convertTo(noisy, CV_16SC3);
        cv::Mat(noisy + grain).convertTo(page, CV_8UC3);
        if (c.turned)
            cv::rotate(page, page, cv::ROTATE_90_CLOCKWISE);
        const cv::Mat light(page.size(), CV_8UC3, cv::Scalar::all(PAPER_WHITE));
        cv::Mat grey;
        cv::cvtColor(page, grey, cv::COLOR_RGB2GRAY);
        const cv::Mat ink = grey < PAPER_WHITE - 25, cores = grey < PAPER_WHITE - 70;
        const cv::Mat marks = off_hue_pieces(divided_by(page, light), ink, cores);
        const auto at = [&](cv::Rect r) {
            if (c.turned)  // (x, y) of the upright page is (rows - 1 - y, x) once turned clockwise
                r = cv::Rect(600 - r.y - r.height, r.x, r.height, r.width);
            return r;
        };
        const auto share = [&](const cv::Rect& r) {
            return double(cv::countNonZero(marks(at(r)))) / std::max(1, cv::countNonZero(ink(at(r))));
        };
        EXPECT_GT(share({470, 425, 180, 60}), 0.9);   // the signature's strokes
        EXPECT_GT(share({470, 490, 195, 15}), 0.9);   // its underline
        EXPECT_EQ(cv::countNonZero(marks(at({50, 90, 610, 260}))), 0);  // the views, and the side touching one
        EXPECT_EQ(cv::countNonZero(marks(at({60, 370, 680, 20}))), 0);  // the rule
        EXPECT_EQ(cv::countNonZero(marks(at({750, 30, 20, 280}))), 0);  // the straight coloured line
    }
}

// Nothing to weigh: a blank page, a page in one ink only.
TEST(OffHuePieces, APageOfOneInkHasNoMarks)
{
    const cv::Mat light(300, 400, CV_8UC3, cv::Scalar::all(PAPER_WHITE));
    cv::Mat page = light.clone();
    const cv::Mat none = cv::Mat::zeros(page.size(), CV_8UC1);
    EXPECT_EQ(cv::countNonZero(off_hue_pieces(divided_by(page, light), none, none)), 0);
    cv::circle(page, {200, 150}, 80, cv::Scalar(150, 60, 40), 4);
    cv::rectangle(page, {20, 20, 60, 40}, cv::Scalar(150, 60, 40), 3);
    cv::Mat grey;
    cv::cvtColor(page, grey, cv::COLOR_RGB2GRAY);
    EXPECT_EQ(cv::countNonZero(off_hue_pieces(divided_by(page, light), grey < PAPER_WHITE - 25, grey < PAPER_WHITE - 70)),
              0);
}

}  // namespace
}  // namespace korvex::extraction
