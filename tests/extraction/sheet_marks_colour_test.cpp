// Marks that are no drawing, told over the paper's light in stroke widths: coloured marks and solid blots.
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

// The page's ink, plainly apart from its paper, and the coloured marks told in it; `drawn` is the rest.
struct Marks {
    cv::Mat marks, drawn;
};

Marks marks_of(const Page& page, double stroke_width)
{
    cv::Mat grey;
    cv::cvtColor(page.rgb, grey, cv::COLOR_RGB2GRAY);
    const cv::Mat ink = grey < PAPER_WHITE - 20;
    Marks out;
    out.marks = coloured_ink(divided_by(page.rgb, page.light), ink, stroke_width).marks;
    out.drawn = ink & ~out.marks;
    return out;
}

// A red seal and a signature in blue ink are marks; the black views beside them, and a black rule the seal lies
// over, stay the drawing's.
TEST(MarksOverLight, ColouredMarksAreSetApart)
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
    const Marks ink = marks_of(page, 3.0);
    EXPECT_GT(inked(ink.marks, cv::Rect(590, 430, 100, 100)), 1000);
    EXPECT_LT(inked(ink.drawn, cv::Rect(590, 430, 100, 40)), 100);
    EXPECT_EQ(inked(ink.drawn, cv::Rect(110, 410, 140, 70)), 0);
    EXPECT_GT(inked(ink.marks, cv::Rect(110, 410, 140, 70)), 0);
    EXPECT_EQ(inked(ink.marks, cv::Rect(90, 90, 570, 270)), 0);
    // The rule beyond the seal is ink.
    EXPECT_GT(inked(ink.drawn, cv::Rect(500, 476, 80, 8)), 100);
    EXPECT_GT(inked(ink.drawn, cv::Rect(700, 476, 80, 8)), 100);
}

// A checker's red ring drawn over a view printed faint grey cuts the view's lines into pieces within it: they are
// as dark as the page's own drawing, no darker than the ring, and stay the drawing's.
TEST(MarksOverLight, AFaintViewsLinesWithinARingStay)
{
    const cv::Scalar grey = cv::Scalar::all(150);
    const Page page = page_of({800, 600}, 1.5, [&](cv::Mat& m) {
        for (const cv::Rect& view : {cv::Rect(100, 100, 300, 200), cv::Rect(480, 120, 220, 180)}) {
            cv::rectangle(m, view, grey, 2);
            cv::line(m, view.tl() + cv::Point(20, 30), view.br() - cv::Point(20, 30), grey, 2);  // a slanted edge
        }
        cv::circle(m, {250, 200}, 50, cv::Scalar(200, 50, 45), 3);  // the ring, across the slanted edge
    });
    const Marks ink = marks_of(page, 2.0);
    EXPECT_GT(inked(ink.marks, cv::Rect(195, 145, 110, 20)), 100);
    EXPECT_GT(inked(ink.drawn, cv::Rect(225, 185, 50, 30)), 80);
    EXPECT_EQ(inked(ink.marks, cv::Rect(470, 110, 240, 200)), 0);
}

// A signature's strokes stand apart and its underline runs on past them in the same ink: all of it is the mark,
// however long and straight the underline, while a black rule beside it stays the drawing's.
TEST(MarksOverLight, ASignatureKeepsItsUnderlineAndItsLoosePieces)
{
    const cv::Scalar blue(40, 60, 170);
    const Page page = page_of({800, 600}, 1.5, [&](cv::Mat& m) {
        for (const cv::Rect& view : {cv::Rect(100, 100, 300, 250), cv::Rect(450, 100, 250, 250)}) {
            cv::rectangle(m, view, cv::Scalar::all(30), 3);
            cv::circle(m, (view.tl() + view.br()) / 2, view.width / 3, cv::Scalar::all(30), 3);
        }
        const std::vector<cv::Point> name{{480, 450}, {510, 410}, {540, 460}, {570, 405}, {600, 455}};
        cv::polylines(m, name, false, blue, 2);
        cv::line(m, {607, 452}, {640, 415}, blue, 2);  // a piece of its own, a few strokes off
        cv::line(m, {440, 467}, {720, 463}, blue, 2);   // the underline, longer than the name
        cv::line(m, {440, 540}, {760, 540}, cv::Scalar::all(30), 2);  // a black rule below
    });
    const Marks ink = marks_of(page, 2.0);
    EXPECT_EQ(inked(ink.drawn, cv::Rect(430, 395, 300, 80)), 0);
    EXPECT_GT(inked(ink.marks, cv::Rect(430, 461, 300, 9)), 500);
    EXPECT_GT(inked(ink.marks, cv::Rect(610, 410, 35, 40)), 60);
    EXPECT_EQ(inked(ink.marks, cv::Rect(430, 530, 340, 20)), 0);
    EXPECT_EQ(inked(ink.marks, cv::Rect(90, 90, 620, 270)), 0);
}

// A signature whose underline crosses a black rule (a frame's) is one piece of ink with it: the underline is the
// mark on both sides of the rule, and the rule stays whole, its pixels under the crossing too.
TEST(MarksOverLight, AnUnderlineCrossingARuleIsTheMarksAndTheRuleStays)
{
    for (const cv::Scalar& colour : {cv::Scalar(40, 60, 170), cv::Scalar(190, 70, 60)}) {
        SCOPED_TRACE(colour[0]);
        const Page page = page_of({800, 600}, 1.5, [&](cv::Mat& m) {
            cv::rectangle(m, cv::Rect(400, 60, 300, 250), cv::Scalar::all(30), 3);  // a view
            const std::vector<cv::Point> name{{330, 450}, {360, 410}, {390, 460}, {420, 405}, {450, 455}};
            cv::polylines(m, name, false, colour, 2);
            cv::line(m, {250, 470}, {470, 468}, colour, 2);                          // the underline
            cv::line(m, {300, 40}, {300, 560}, cv::Scalar::all(30), 3);              // the frame's rule, over it
        });
        const Marks ink = marks_of(page, 2.0);
        EXPECT_EQ(inked(ink.drawn, cv::Rect(320, 400, 200, 75)), 0);
        EXPECT_GT(inked(ink.marks, cv::Rect(255, 465, 40, 9)), 50);
        EXPECT_EQ(inked(ink.marks, cv::Rect(299, 40, 3, 520)), 0);
        EXPECT_GT(inked(ink.drawn, cv::Rect(299, 464, 3, 10)), 25);
        EXPECT_EQ(inked(ink.marks, cv::Rect(390, 50, 320, 270)), 0);
    }
}

// Beside a red seal, a piece of a line in another colour (what is left of a grid's line) and a line in the seal's
// own red running on across the page never join the seal.
TEST(MarksOverLight, OnlyASealsOwnLoosePiecesJoinIt)
{
    const cv::Scalar red(200, 40, 50), pale_blue(120, 170, 225);
    const Page page = page_of({800, 600}, 1.5, [&](cv::Mat& m) {
        cv::rectangle(m, cv::Rect(450, 40, 300, 220), cv::Scalar::all(30), 3);   // a view
        cv::circle(m, {250, 250}, 50, red, 5);
        cv::circle(m, {250, 250}, 15, red, -1);
        cv::line(m, {310, 200}, {335, 200}, red, 2);           // a loose piece of the seal's own
        cv::line(m, {310, 230}, {340, 230}, pale_blue, 2);     // a grid line's piece
        cv::line(m, {20, 318}, {780, 318}, red, 2);            // a red line running on past the seal
    });
    cv::Mat grey;
    cv::cvtColor(page.rgb, grey, cv::COLOR_RGB2GRAY);
    const cv::Mat ink = grey < PAPER_WHITE - 20;
    const cv::Mat marks = coloured_ink(divided_by(page.rgb, page.light), ink, 2.0).marks;
    EXPECT_GT(inked(marks, cv::Rect(195, 195, 110, 110)), 1000);
    EXPECT_GT(inked(marks, cv::Rect(308, 196, 30, 8)), 30);
    EXPECT_EQ(inked(marks, cv::Rect(308, 226, 35, 8)), 0);
    EXPECT_EQ(inked(marks, cv::Rect(0, 312, 800, 12)), 0);
    EXPECT_EQ(inked(marks, cv::Rect(440, 30, 320, 240)), 0);
}

// A frame's rule that coloured zone marks hang on all along its length is measured against each mark, not against
// all of them together: it stays whole where each mark's tick meets it.
TEST(MarksOverLight, ARuleHungWithColouredMarksStaysWhole)
{
    const std::vector<int> ticks{50, 225, 400, 575, 750};
    const Page page = page_of({800, 600}, 1.5, [&](cv::Mat& m) {
        cv::rectangle(m, cv::Rect(150, 380, 200, 150), cv::Scalar::all(30), 3);  // a view
        cv::rectangle(m, cv::Rect(450, 380, 200, 150), cv::Scalar::all(30), 3);
        cv::line(m, {40, 300}, {760, 300}, cv::Scalar::all(30), 3);             // the rule
        for (const int x : ticks) {
            cv::line(m, {x, 288}, {x, 300}, cv::Scalar(40, 60, 200), 2);
            cv::circle(m, {x, 278}, 10, cv::Scalar(40, 60, 200), 2);
        }
    });
    const Marks ink = marks_of(page, 2.0);
    for (const int x : ticks) {
        SCOPED_TRACE(x);
        EXPECT_GT(inked(ink.marks, cv::Rect(x - 12, 266, 25, 25)), 20);
        EXPECT_EQ(inked(ink.marks, cv::Rect(x - 4, 299, 9, 3)), 0);
    }
    EXPECT_EQ(inked(ink.marks, cv::Rect(140, 370, 520, 170)), 0);
}

// A blurred signature's rim loses its colour with its depth; where the signature touches a black rule, the rim is one
// piece with the rule, and it is still the mark's, while the rule stays.
TEST(MarksOverLight, ABlurredMarksRimTouchingARuleIsTheMarks)
{
    Page page = page_of({800, 600}, 1.0, [](cv::Mat& m) {
        cv::rectangle(m, cv::Rect(80, 60, 300, 250), cv::Scalar::all(30), 3);  // a view
        const std::vector<cv::Point> name{{420, 450}, {450, 405}, {480, 460}, {510, 400}, {540, 455}, {570, 410},
                                          {598, 440}};
        cv::polylines(m, name, false, cv::Scalar(200, 60, 70), 5);
        cv::line(m, {600, 40}, {600, 560}, cv::Scalar::all(30), 3);  // the frame's rule it runs into
    });
    cv::GaussianBlur(page.rgb, page.rgb, {0, 0}, 2.0);
    const Marks ink = marks_of(page, 3.0);
    const cv::Rect name(405, 390, 185, 85);
    EXPECT_LT(inked(ink.drawn, name), 10);
    EXPECT_GT(inked(ink.drawn, cv::Rect(596, 40, 9, 340)), 2500);
    EXPECT_GT(inked(ink.drawn, cv::Rect(596, 480, 9, 80)), 600);
    EXPECT_EQ(inked(ink.marks, cv::Rect(70, 50, 320, 270)), 0);
}

// A drawing printed wholly in colour is its own ink, not a mark.
TEST(MarksOverLight, ADrawingInColourIsNoMark)
{
    const Page page = page_of({600, 400}, 1.5, [](cv::Mat& m) {
        cv::rectangle(m, cv::Rect(60, 60, 200, 200), cv::Scalar(40, 60, 170), 2);
        cv::rectangle(m, cv::Rect(320, 60, 200, 200), cv::Scalar(40, 60, 170), 2);
    });
    const Marks ink = marks_of(page, 2.0);
    EXPECT_EQ(cv::countNonZero(ink.marks), 0);
    EXPECT_GT(inked(ink.drawn, cv::Rect(58, 58, 204, 204)), 1500);
}

// Solid blots are pieces mostly far wider than a stroke: a punch hole is one wherever it lies, and so is a fill
// however long (a blacked-out line, a stuck-on label); a view's heavy outline, a heavy rule, a thick ring and a
// filled part joined to a view's strokes are not.
TEST(MarksOverLight, SolidBlotsAreWiderThanAnyStroke)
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
        {"a heavy rule", [](cv::Mat& m) { cv::line(m, {150, 200}, {550, 200}, 255, 6); }, false},
        {"a blacked-out line", [](cv::Mat& m) { cv::rectangle(m, cv::Rect(150, 190, 400, 22), 255, cv::FILLED); },
         true},
        {"a label", [](cv::Mat& m) { cv::rectangle(m, cv::Rect(180, 160, 260, 70), 255, cv::FILLED); }, true},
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

}  // namespace
}  // namespace korvex::extraction
