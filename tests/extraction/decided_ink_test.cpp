// The ink of a sheet decided once over its paper's light: a piece is kept whole once it stands out of the noise
// somewhere, and coloured marks, solid blots and lone specks are set apart from the drawing.
#include "app/extraction/sheet/ink.h"
#include "app/extraction/sheet/paper.h"
#include "platform/errors.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <functional>
#include <vector>

namespace korvex::extraction {
namespace {

// Grey paper with grain of `sigma` at PAPER_WHITE, the light even, with what `draw` puts on it (CV_8UC3 levels).
struct Page {
    cv::Mat rgb, light;
};

Page page_of(cv::Size size, double sigma, const std::function<void(cv::Mat&)>& draw)
{
    cv::Mat page(size, CV_8UC3, cv::Scalar::all(PAPER_WHITE));
    draw(page);
    cv::Mat grain(size, CV_16SC3);
    cv::RNG(17).fill(grain, cv::RNG::NORMAL, 0, sigma);
    cv::Mat noisy;
    page.convertTo(noisy, CV_16SC3);
    cv::Mat(noisy + grain).convertTo(noisy, CV_8UC3);
    return {noisy, cv::Mat(size, CV_8UC3, cv::Scalar::all(PAPER_WHITE))};
}

int inked(const cv::Mat& mask, const cv::Rect& where) { return cv::countNonZero(mask(where)); }

// A line under the high level all along its run stays whole when one end of it is dark; a fainter patch, which
// nowhere reaches the high level, is the paper's grain.
TEST(DecidedInk, APieceReachingTheHighLevelKeepsItsFaintStretch)
{
    const Page page = page_of({600, 400}, 2.0, [](cv::Mat& m) {
        cv::rectangle(m, cv::Rect(50, 100, 400, 3), cv::Scalar::all(PAPER_WHITE - 10), cv::FILLED);  // faint
        cv::rectangle(m, cv::Rect(450, 96, 60, 10), cv::Scalar::all(30), cv::FILLED);                // dark end
        cv::circle(m, {300, 300}, 30, cv::Scalar::all(PAPER_WHITE - 5), cv::FILLED);                // a patch
    });
    const Ink ink = decided_ink(page.rgb, page.light);
    EXPECT_NEAR(ink.units.noise, 2.0, 0.6);
    EXPECT_GT(inked(ink.drawn, cv::Rect(50, 100, 400, 3)), 0.95 * 1200);
    EXPECT_EQ(inked(ink.drawn, cv::Rect(260, 260, 80, 80)), 0);
    EXPECT_GT(inked(ink.grain, cv::Rect(260, 260, 80, 80)), 0);
}

// A red seal and a signature in blue ink are marks; the black views beside them, and a black rule the seal lies
// over, stay the drawing's.
TEST(DecidedInk, ColouredMarksAreSetApart)
{
    const Page page = page_of({800, 600}, 1.5, [](cv::Mat& m) {
        for (const cv::Rect& view : {cv::Rect(100, 100, 300, 250), cv::Rect(450, 120, 200, 200)}) {
            cv::rectangle(m, view, cv::Scalar::all(30), 3);
            cv::circle(m, (view.tl() + view.br()) / 2, view.width / 3, cv::Scalar::all(30), 3);
        }
        cv::line(m, {500, 480}, {780, 480}, cv::Scalar::all(30), 2);              // a rule
        cv::circle(m, {640, 480}, 40, cv::Scalar(200, 50, 45), 4);               // a seal over it
        cv::circle(m, {640, 480}, 10, cv::Scalar(200, 50, 45), cv::FILLED);
        const std::vector<cv::Point> signature{{120, 450}, {150, 420}, {180, 470}, {210, 415}, {240, 460}};
        cv::polylines(m, signature, false, cv::Scalar(40, 60, 170), 3);
    });
    const Ink ink = decided_ink(page.rgb, page.light);
    EXPECT_GT(inked(ink.marks, cv::Rect(590, 430, 100, 100)), 1000);
    EXPECT_LT(inked(ink.drawn, cv::Rect(590, 430, 100, 40)), 100);
    EXPECT_EQ(inked(ink.drawn, cv::Rect(110, 410, 140, 70)), 0);
    EXPECT_GT(inked(ink.marks, cv::Rect(110, 410, 140, 70)), 0);
    EXPECT_EQ(inked(ink.marks, cv::Rect(90, 90, 570, 270)), 0);
    // The rule beyond the seal is ink.
    EXPECT_GT(inked(ink.drawn, cv::Rect(500, 476, 80, 8)), 100);
    EXPECT_GT(inked(ink.drawn, cv::Rect(700, 476, 80, 8)), 100);
}

// A drawing printed wholly in colour is its own ink, not a mark.
TEST(DecidedInk, ADrawingInColourIsNoMark)
{
    const Page page = page_of({600, 400}, 1.5, [](cv::Mat& m) {
        cv::rectangle(m, cv::Rect(60, 60, 200, 200), cv::Scalar(40, 60, 170), 2);
        cv::rectangle(m, cv::Rect(320, 60, 200, 200), cv::Scalar(40, 60, 170), 2);
    });
    const Ink ink = decided_ink(page.rgb, page.light);
    EXPECT_EQ(cv::countNonZero(ink.marks), 0);
    EXPECT_GT(inked(ink.drawn, cv::Rect(58, 58, 204, 204)), 1500);
}

// Solid blots are pieces mostly far wider than a stroke: a punch hole is one wherever it lies, a view's heavy
// outline, a thick ring and a filled part joined to a view's strokes are not.
TEST(DecidedInk, SolidBlotsAreWiderThanAnyStroke)
{
    struct Case {
        const char* name;
        std::function<void(cv::Mat&)> draw;
        bool blot;
    };
    const Case cases[] = {
        {"a punch hole", [](cv::Mat& m) { cv::circle(m, {300, 200}, 14, 255, cv::FILLED); }, true},
        {"a thick ring", [](cv::Mat& m) { cv::circle(m, {300, 200}, 40, 255, 8); }, false},
        {"a heavy outline", [](cv::Mat& m) { cv::rectangle(m, cv::Rect(200, 120, 200, 160), 255, 6); }, false},
        {"a fill in a view's strokes",
         [](cv::Mat& m) {
             cv::rectangle(m, cv::Rect(150, 100, 300, 200), 255, 2);
             cv::line(m, {150, 200}, {450, 200}, 255, 2);
             cv::line(m, {300, 100}, {300, 300}, 255, 2);
             cv::circle(m, {300, 200}, 14, 255, cv::FILLED);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat mask = cv::Mat::zeros(400, 600, CV_8UC1);
        cv::rectangle(mask, cv::Rect(20, 20, 100, 60), 255, 2);  // strokes elsewhere on the page
        c.draw(mask);
        const cv::Mat blots = solid_blots(mask, 2.0);
        EXPECT_EQ(cv::countNonZero(blots(cv::Rect(250, 150, 100, 100))) > 0, c.blot);
        EXPECT_EQ(cv::countNonZero(blots(cv::Rect(18, 18, 104, 64))), 0);
    }
    // A hole punched through a rule is a blot once the rule is furniture.
    cv::Mat mask = cv::Mat::zeros(400, 600, CV_8UC1);
    cv::line(mask, {0, 200}, {599, 200}, 255, 2);
    cv::circle(mask, {300, 200}, 14, 255, cv::FILLED);
    cv::Mat rule = cv::Mat::zeros(mask.size(), CV_8UC1);
    cv::line(rule, {0, 200}, {599, 200}, 255, 2);
    EXPECT_EQ(cv::countNonZero(solid_blots(mask, 2.0)), 0);
    EXPECT_GT(cv::countNonZero(solid_blots(mask, 2.0, rule)), 400);
    EXPECT_THROW(solid_blots(cv::Mat(5, 5, CV_8UC3), 2.0), ProgrammingError);
}

// A speck a few stroke widths across is dust alone, beside a view's stroke or among other dust; the dots of a
// dotted line or arc, and a dot touching a stroke, are the drawing's.
TEST(DecidedInk, LoneSpecksAreDustAndDottedLinesStay)
{
    cv::Mat ink = cv::Mat::zeros(700, 800, CV_8UC1);
    for (const cv::Rect& side : {cv::Rect(100, 100, 300, 2), cv::Rect(100, 298, 300, 2), cv::Rect(100, 100, 2, 200),
                                 cv::Rect(398, 100, 2, 200)})
        ink(side).setTo(255);                     // a view's outline, 2 pixels wide
    for (int x = 120; x < 380; x += 12)
        ink(cv::Rect(x, 400, 2, 2)).setTo(255);   // a dotted line
    for (int k = 0; k < 30; ++k) {                // a dotted arc
        const double a = k * 2 * CV_PI / 50;
        ink(cv::Rect(int(std::lround(600 + 95 * std::cos(a))), int(std::lround(200 + 95 * std::sin(a))), 2, 2))
            .setTo(255);
    }
    ink(cv::Rect(600, 450, 3, 3)).setTo(255);     // dust
    ink(cv::Rect(250, 306, 3, 3)).setTo(255);     // dust beside the view's stroke
    ink(cv::Rect(400, 200, 3, 3)).setTo(255);     // a dot touching the view's side
    const cv::Rect dusty(440, 520, 120, 120);     // dust lying dense
    cv::RNG rng(31);
    for (int k = 0; k < 40; ++k)
        ink(cv::Rect(dusty.x + rng.uniform(0, 117), dusty.y + rng.uniform(0, 117), rng.uniform(1, 4),
                     rng.uniform(1, 4)))
            .setTo(255);
    const cv::Mat specks = lone_specks(ink, ink, 2.0);
    EXPECT_EQ(inked(specks, cv::Rect(600, 450, 3, 3)), 9);
    EXPECT_EQ(inked(specks, cv::Rect(250, 306, 3, 3)), 9);
    EXPECT_GT(inked(specks, dusty), 0.8 * inked(ink, dusty));
    EXPECT_EQ(inked(specks, cv::Rect(100, 390, 300, 20)), 0);
    EXPECT_EQ(inked(specks, cv::Rect(98, 98, 310, 206)), 0);
    EXPECT_EQ(inked(specks, cv::Rect(500, 100, 200, 200)), 0);
}

// Size is the body's: the halo a blur leaves about a speck makes it no larger, while a short stroke, larger than
// a speck in its body, is no dust.
TEST(DecidedInk, ASpecksHaloLeavesItASpeck)
{
    const Page page = page_of({600, 400}, 1.0, [](cv::Mat& m) {
        cv::rectangle(m, cv::Rect(50, 50, 300, 200), cv::Scalar::all(30), 2);
        cv::circle(m, {480, 320}, 2, cv::Scalar::all(30), cv::FILLED);   // a speck
        cv::line(m, {450, 100}, {470, 130}, cv::Scalar::all(30), 2);     // a short stroke
    });
    cv::Mat rgb;
    cv::GaussianBlur(page.rgb, rgb, cv::Size(0, 0), 1.5);
    const Ink ink = decided_ink(rgb, page.light);
    EXPECT_EQ(inked(ink.drawn, cv::Rect(465, 305, 30, 30)), 0);
    EXPECT_GT(inked(ink.dust, cv::Rect(465, 305, 30, 30)), 0);
    EXPECT_GT(inked(ink.drawn, cv::Rect(445, 95, 30, 40)), 30);
    EXPECT_GT(inked(ink.drawn, cv::Rect(48, 48, 304, 204)), 2000);
}

}  // namespace
}  // namespace korvex::extraction
