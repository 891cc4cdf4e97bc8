#include "app/extraction/page_analysis.h"

#include "tests/extraction/sheet_maker.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace korvex::extraction::views_test {
namespace {

const cv::Scalar BLACK(30, 30, 30);

// `draw` on white paper of `size` (1600 x 1131: the analysis size of a landscape sheet), kept as an office scanner
// keeps it and analysed as a sheet.
ExtractionPlan analysed(const std::function<void(cv::Mat&)>& draw, cv::Size size = {1600, 1131})
{
    cv::Mat rgb(size, CV_8UC3, cv::Scalar(246, 246, 246));
    draw(rgb);
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    const testing::TempDir dir;
    const std::string path = (dir / "figure.jpg").string();
    EXPECT_TRUE(cv::imwrite(path, bgr, {cv::IMWRITE_JPEG_QUALITY, 90}));
    return analyze_view(model::View{.image = path, .source = path, .kind = "photo"});
}

std::string listed(const ExtractionPlan& plan)
{
    std::string out;
    for (const Region& r : plan.regions)
        out += "[" + std::to_string(r.box[0]) + "," + std::to_string(r.box[1]) + "," + std::to_string(r.box[2]) + "," +
               std::to_string(r.box[3]) + (r.uncertain ? " uncertain] " : "] ");
    return out;
}

// Exactly one certain region per view, each holding its view and reaching at most 24 pixels beyond it.
void expect_views(const ExtractionPlan& plan, const std::vector<cv::Rect>& views, const char* name)
{
    EXPECT_EQ(plan.regions.size(), views.size()) << name << ": " << listed(plan);
    for (const cv::Rect& v : views)
        EXPECT_TRUE(std::any_of(plan.regions.begin(), plan.regions.end(), [&](const Region& r) {
            return !r.uncertain && r.box[0] <= v.x + 1 && r.box[1] <= v.y + 1 && r.box[2] >= v.br().x - 1 &&
                   r.box[3] >= v.br().y - 1 && r.box[0] >= v.x - 24 && r.box[1] >= v.y - 24 &&
                   r.box[2] <= v.br().x + 24 && r.box[3] <= v.br().y + 24;
        })) << name << ": view " << v << " in " << listed(plan);
}

// A dashed line from `a` to `b`: dashes `dash` long, `gap` apart.
void dashed(cv::Mat& rgb, cv::Point2d a, cv::Point2d b, double dash, double gap, int width)
{
    const cv::Point2d d = b - a;
    const double length = std::hypot(d.x, d.y);
    for (double t = 0; t < length; t += dash + gap) {
        const double end = std::min(length, t + dash);
        cv::line(rgb, a + d * (t / length), a + d * (end / length), BLACK, width, cv::LINE_AA);
    }
}

// A lamp as a design's figure: its claimed shade drawn whole, the stand it sits on in broken lines, shading
// lines on the shade, the figure's label beneath.
void lamp(cv::Mat& rgb, cv::Point at, const char* label)
{
    const int x = at.x, y = at.y;
    cv::rectangle(rgb, cv::Rect(x, y, 240, 150), BLACK, 3, cv::LINE_AA);
    for (int i = 0; i < 6; ++i)
        cv::line(rgb, {x + 170 + 10 * i, y + 20}, {x + 170 + 10 * i, y + 130}, BLACK, 2, cv::LINE_AA);
    dashed(rgb, {x + 100.0, y + 162.0}, {x + 100.0, y + 330.0}, 18, 9, 3);
    dashed(rgb, {x + 140.0, y + 162.0}, {x + 140.0, y + 330.0}, 18, 9, 3);
    dashed(rgb, {x + 40.0, y + 342.0}, {x + 200.0, y + 342.0}, 18, 9, 3);
    cv::putText(rgb, label, {x + 80, y + 400}, cv::FONT_HERSHEY_SIMPLEX, 0.9, BLACK, 2, cv::LINE_AA);
}

TEST(Views, ADesignsFiguresKeepTheirBrokenLinesAndLeaveTheirLabels)
{
    const ExtractionPlan plan = analysed([](cv::Mat& rgb) {
        lamp(rgb, {200, 200}, "FIG. 1");
        lamp(rgb, {700, 200}, "FIG. 2");
        lamp(rgb, {1200, 200}, "FIG. 3");
    });
    expect_views(plan, {{198, 198, 245, 349}, {698, 198, 245, 349}, {1198, 198, 245, 349}}, "three figures");
}

TEST(Views, ADashDottedCentreLineStaysWithItsView)
{
    const ExtractionPlan plan = analysed([](cv::Mat& rgb) {
        cv::circle(rgb, {500, 500}, 150, BLACK, 3, cv::LINE_AA);
        // Centre lines reaching beyond the outline: long dashes, short gaps and a dot in each.
        for (const bool across : {false, true}) {
            for (int t = -190; t < 190; t += 40) {
                const cv::Point a = across ? cv::Point(500 + t, 500) : cv::Point(500, 500 + t);
                const cv::Point b = across ? cv::Point(500 + t + 26, 500) : cv::Point(500, 500 + t + 26);
                const cv::Point dot = across ? cv::Point(500 + t + 33, 500) : cv::Point(500, 500 + t + 33);
                cv::line(rgb, a, b, BLACK, 2, cv::LINE_AA);
                cv::line(rgb, dot, dot, BLACK, 2, cv::LINE_AA);
            }
        }
        cv::rectangle(rgb, cv::Rect(1000, 350, 300, 300), BLACK, 3, cv::LINE_AA);
    });
    expect_views(plan, {{310, 310, 380, 380}, {1000, 350, 301, 301}}, "a circle with its centre lines");
}

TEST(Views, AViewInTheBendOfAnotherStaysApart)
{
    struct Case {
        const char* name;
        std::function<void(cv::Mat&)> draw;
        std::vector<cv::Rect> views;
    };
    const Case cases[] = {
        {"a view in the bend of an L-shaped one",
         [](cv::Mat& rgb) {
             const std::vector<cv::Point> l{{200, 200}, {400, 200}, {400, 700}, {900, 700}, {900, 900}, {200, 900}};
             cv::polylines(rgb, l, true, BLACK, 3, cv::LINE_AA);
             cv::rectangle(rgb, cv::Rect(500, 300, 250, 250), BLACK, 3, cv::LINE_AA);
             cv::circle(rgb, {625, 425}, 60, BLACK, 2, cv::LINE_AA);
         },
         {{198, 198, 704, 704}, {498, 298, 254, 254}}},
    };
    for (const Case& c : cases)
        expect_views(analysed(c.draw), c.views, c.name);
}

// A turned sheet is grouped straightened and its regions turned back: the corners of an upright box then stand out
// past the view's ink, over a neighbour tucked close into its bend. Each region stops at its own view's ink.
TEST(Views, ATurnedSheetsRegionsStopAtTheirOwnViewsInk)
{
    using Draw = std::function<void(cv::Mat&)>;
    const std::vector<Draw> draws{
        [](cv::Mat& rgb) {  // an L-shaped view
            const std::vector<cv::Point> l{{250, 250}, {850, 250}, {850, 380}, {460, 380}, {460, 700}, {250, 700}};
            cv::polylines(rgb, l, true, BLACK, 3, cv::LINE_AA);
        },
        [](cv::Mat& rgb) { cv::rectangle(rgb, cv::Rect(474, 394, 420, 200), BLACK, 3, cv::LINE_AA); },  // in its bend
        [](cv::Mat& rgb) { cv::circle(rgb, {1150, 450}, 130, BLACK, 3, cv::LINE_AA); },
    };
    for (const double degrees : {4.5, -3.5, 6.0}) {
        cv::Mat sheet = testing::draw_sheet({.views = false});
        std::vector<cv::Rect> views;
        for (const Draw& draw : draws) {
            draw(sheet);
            cv::Mat alone(sheet.size(), CV_8UC3, cv::Scalar(255, 255, 255));
            draw(alone);
            views.push_back(cv::boundingRect(testing::ink_of(testing::turned(alone, degrees))));
        }
        const cv::Mat turned = testing::turned(sheet, degrees);
        const ExtractionPlan plan = analysed([&](cv::Mat& rgb) { turned.copyTo(rgb); }, turned.size());
        expect_views(plan, views, ("turned " + std::to_string(degrees)).c_str());
    }
}

// How near the pieces of one view come goes by the width of its lines, not by the paper's size: a view's thin
// centre line ending close before the next view leaves it apart, while on a small sheet heavy lines broken a few
// widths apart stay one view.
TEST(Views, PiecesJoinWithinAFewLineWidths)
{
    struct Case {
        const char* name;
        cv::Size page;
        std::function<void(cv::Mat&)> draw;
        std::vector<cv::Rect> views;
    };
    const Case cases[] = {
        {"a thin centre line ending 19 pixels before the next view", {1600, 1131},
         [](cv::Mat& rgb) {
             cv::circle(rgb, {500, 500}, 150, BLACK, 1, cv::LINE_AA);
             cv::line(rgb, {310, 500}, {684, 500}, BLACK, 1, cv::LINE_AA);
             cv::line(rgb, {500, 310}, {500, 690}, BLACK, 1, cv::LINE_AA);
             cv::rectangle(rgb, cv::Rect(703, 380, 240, 240), BLACK, 1, cv::LINE_AA);
             cv::rectangle(rgb, cv::Rect(1100, 380, 240, 240), BLACK, 1, cv::LINE_AA);
         },
         {{310, 310, 375, 381}, {703, 380, 241, 241}, {1100, 380, 241, 241}}},
        {"heavy broken lines on a small sheet, gaps of three and a half widths", {800, 566},
         [](cv::Mat& rgb) {
             for (const int x : {120, 480}) {
                 cv::rectangle(rgb, cv::Rect(x, 100, 200, 140), BLACK, 4, cv::LINE_AA);
                 dashed(rgb, {x + 100.0, 254.0}, {x + 100.0, 420.0}, 30, 14, 4);
             }
         },
         {{118, 98, 205, 321}, {478, 98, 205, 321}}},  // the last dash ends at 416, its cap at 419
    };
    for (const Case& c : cases)
        expect_views(analysed(c.draw, c.page), c.views, c.name);
}

// A product drawn as one large rectangle with its panels, slots and knobs inside, alone on plain paper: its outline
// is the view's, not a sheet's frame, and what it holds is part of it.
TEST(Views, ALoneLargeRectangularViewIsAView)
{
    struct Case {
        const char* name;
        cv::Rect outline;
    };
    const Case cases[] = {
        {"half the paper", {250, 180, 1100, 770}},
        {"most of the paper", {230, 160, 1140, 810}},
    };
    for (const Case& c : cases) {
        const ExtractionPlan plan = analysed([&](cv::Mat& rgb) {
            const cv::Rect& o = c.outline;
            cv::rectangle(rgb, o, BLACK, 4, cv::LINE_AA);
            const int split = o.x + o.width * 2 / 3;
            cv::line(rgb, {split, o.y}, {split, o.br().y}, BLACK, 4, cv::LINE_AA);
            cv::rectangle(rgb, cv::Rect(o.x + 60, o.y + 60, split - o.x - 120, o.height - 120), BLACK, 3,
                          cv::LINE_AA);
            cv::circle(rgb, {split + (o.br().x - split) / 2, o.y + 120}, 30, BLACK, 3, cv::LINE_AA);
            cv::rectangle(rgb, cv::Rect(split + 40, o.y + 260, o.br().x - split - 80, 24), BLACK, 3, cv::LINE_AA);
        });
        expect_views(plan, {{c.outline.x - 2, c.outline.y - 2, c.outline.width + 4, c.outline.height + 4}},
                     c.name);
    }
}

// A parts list: a header and ten rows ruled in three columns, each cell lettered.
void parts_list(cv::Mat& rgb, cv::Point at)
{
    const int widths[] = {60, 60, 240}, row = 32;
    const int width = widths[0] + widths[1] + widths[2];
    for (int r = 0; r <= 11; ++r)
        cv::line(rgb, {at.x, at.y + r * row}, {at.x + width, at.y + r * row}, BLACK, 2, cv::LINE_AA);
    for (int x = at.x, c = 0; c <= 3; x += c < 3 ? widths[c] : 0, ++c)
        cv::line(rgb, {x, at.y}, {x, at.y + 11 * row}, BLACK, 2, cv::LINE_AA);
    const char* names[] = {"COVER", "PIN 4X20", "SPACER", "LEVER", "HEX BOLT M6", "NUT M10", "SPRING", "KEY 6X6",
                           "ROD END", "PLATE"};
    for (int r = 0; r < 11; ++r) {
        const int y = at.y + r * row + 23;
        const std::string pos = r < 10 ? std::to_string(10 - r) : "POS";
        const std::string qty = r < 10 ? std::to_string(1 + (r * 7) % 12) : "QTY";
        cv::putText(rgb, pos, {at.x + 8, y}, cv::FONT_HERSHEY_SIMPLEX, 0.6, BLACK, 2, cv::LINE_AA);
        cv::putText(rgb, qty, {at.x + 68, y}, cv::FONT_HERSHEY_SIMPLEX, 0.6, BLACK, 2, cv::LINE_AA);
        cv::putText(rgb, r < 10 ? names[r] : "DESCRIPTION", {at.x + 128, y}, cv::FONT_HERSHEY_SIMPLEX, 0.6, BLACK,
                    2, cv::LINE_AA);
    }
}

// What lies on the sheet beside its views and is none: a table of text (its rules and lettering are text, even
// where they heal into one piece), a label tape stuck on (solid, its letters pale). A view that holds a grid of
// empty cells stays a view.
TEST(Views, TablesOfTextAndSolidObjectsAreNoViews)
{
    struct Case {
        const char* name;
        std::function<void(cv::Mat&)> draw;
        std::vector<cv::Rect> views;
    };
    const auto two_views = [](cv::Mat& rgb) {
        cv::circle(rgb, {400, 350}, 150, BLACK, 3, cv::LINE_AA);
        cv::circle(rgb, {400, 350}, 60, BLACK, 3, cv::LINE_AA);
        cv::rectangle(rgb, cv::Rect(700, 200, 300, 300), BLACK, 3, cv::LINE_AA);
    };
    const std::vector<cv::Rect> views{{248, 198, 305, 305}, {698, 198, 305, 305}};
    const Case cases[] = {
        {"a parts list", [&](cv::Mat& rgb) { two_views(rgb); parts_list(rgb, {1100, 600}); }, views},
        {"a label tape",
         [&](cv::Mat& rgb) {
             two_views(rgb);
             cv::rectangle(rgb, cv::Rect(600, 800, 150, 34), cv::Scalar(25, 25, 25), cv::FILLED, cv::LINE_AA);
             cv::putText(rgb, "OLD ISSUE", {612, 822}, cv::FONT_HERSHEY_SIMPLEX, 0.45, cv::Scalar(120, 120, 120), 1,
                         cv::LINE_AA);
         },
         views},
        {"a grille of empty cells",
         [&](cv::Mat& rgb) {
             two_views(rgb);
             for (int r = 0; r <= 6; ++r)
                 cv::line(rgb, {1100, 600 + 36 * r}, {1460, 600 + 36 * r}, BLACK, 2, cv::LINE_AA);
             for (int c = 0; c <= 4; ++c)
                 cv::line(rgb, {1100 + 90 * c, 600}, {1100 + 90 * c, 816}, BLACK, 2, cv::LINE_AA);
         },
         {views[0], views[1], {1098, 598, 365, 221}}},
    };
    for (const Case& c : cases)
        expect_views(analysed(c.draw), c.views, c.name);
}

// A page of a catalogue, no frame: a heading over a rule, a column of body text beside the views, a caption under
// them. Lettering standing in lines is text at any height of its own, close as it stands to a rule or a view.
TEST(Views, ACataloguesTextIsNoView)
{
    const char* body[] = {"The bracket mounts on any wall", "unit with two screws and holds", "a load of forty kilos when",
                          "fixed to brick or concrete.", "Finish: zinc plated steel.", "Sizes on request from the",
                          "works, by return of post."};
    const ExtractionPlan plan = analysed([&](cv::Mat& rgb) {
        cv::putText(rgb, "WALL BRACKET SERIES K", {120, 120}, cv::FONT_HERSHEY_SIMPLEX, 1.3, BLACK, 3, cv::LINE_AA);
        cv::line(rgb, {120, 138}, {1480, 138}, BLACK, 2, cv::LINE_AA);
        cv::rectangle(rgb, cv::Rect(150, 260, 300, 220), BLACK, 3, cv::LINE_AA);
        cv::circle(rgb, {300, 370}, 50, BLACK, 3, cv::LINE_AA);
        cv::rectangle(rgb, cv::Rect(560, 260, 120, 220), BLACK, 3, cv::LINE_AA);
        cv::putText(rgb, "Fig. 4  Bracket K2, front and side", {150, 530}, cv::FONT_HERSHEY_SIMPLEX, 0.55, BLACK, 1,
                    cv::LINE_AA);
        for (int i = 0; i < 7; ++i)
            for (const int column : {0, 1})
                cv::putText(rgb, body[(i + 3 * column) % 7], {860 + 360 * column, 270 + 26 * i},
                            cv::FONT_HERSHEY_SIMPLEX, 0.55, BLACK, 1, cv::LINE_AA);
    });
    expect_views(plan, {{148, 258, 305, 225}, {558, 258, 125, 225}}, "a catalogue page");
}

}  // namespace
}  // namespace korvex::extraction::views_test
