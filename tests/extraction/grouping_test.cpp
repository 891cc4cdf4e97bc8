#include "app/extraction/grouping.h"

#include "app/extraction/frame_finder.h"
#include "app/extraction/sheet/text.h"
#include "app/extraction/sheet_rules.h"
#include "platform/errors.h"
#include "tests/extraction/sheet_maker.h"
#include "tests/support/hang_guard.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

namespace korvex::extraction::grouping_test {
namespace {

cv::Mat page(int w, int h) { return cv::Mat::zeros(h, w, CV_8UC1); }

void ink(cv::Mat& mask, const cv::Rect& rect) { mask(rect).setTo(255); }

struct Outcome {
    GroupingResult result;
    cv::Mat auxiliary;
};

Outcome group(const cv::Mat& mask, Hints hints = {})
{
    Outcome out{{}, cv::Mat::zeros(mask.size(), CV_8UC1)};
    const cv::Mat before = mask.clone();
    out.result = grouping(mask, out.auxiliary, hints);
    EXPECT_EQ(cv::countNonZero(mask != before), 0);
    return out;
}

bool holds(const Box& outer, const Box& inner) { return contains(outer, inner); }

// A framed sheet with the content `draw` puts on it in black, grouped after its frame is found.
template <class Draw>
GroupingResult framed_sheet(Draw draw)
{
    testing::SheetLayout layout;
    layout.views = false;
    cv::Mat rgb = testing::draw_sheet(layout);
    draw(rgb, cv::Scalar(0, 0, 0));
    const cv::Mat mask = testing::ink_of(rgb);
    Hints hints;
    FrameResult frame = frame_and_title(mask, hints);
    EXPECT_TRUE(hints.confirmed_frame.has_value());
    return grouping(mask, frame.aux, hints);
}

// Two 60 x 60 squares (grown boxes [98, 98, 162, 162] and [b - 2, 98, b + 62, 162]) and a one-pixel-wide stroke
// whose grown box is [163, 98, 168, 122], on a 600 x 400 page: distance limit 3.6. A piece two views claim as
// near joins one of them: apart it is a view of its own, which neither is.
TEST(GroupingPlacement, SatellitesGoToTheNearestAnchor)
{
    struct Case {
        const char* name;
        int second_left;  // ink column of the second square; 0 for none
        std::size_t regions;
    };
    const Case cases[] = {
        {"equal_distances_join_the_first", 171, 2},  // gaps 1 and 1
        {"lead_of_three_wins", 174, 2},              // gaps 1 and 4
        {"alone_within_limit", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat mask = page(600, 400);
        ink(mask, {100, 100, 60, 60});
        if (c.second_left != 0)
            ink(mask, {c.second_left, 100, 60, 60});
        ink(mask, {165, 100, 1, 20});
        const Outcome out = group(mask);
        ASSERT_EQ(out.result.regions.size(), c.regions);
        const Box stroke{163, 98, 168, 122};
        EXPECT_TRUE(out.result.suspects.empty());
        EXPECT_TRUE(holds(out.result.regions[0].box, stroke));
        for (const Region& r : out.result.regions)
            EXPECT_TRUE(r.enabled);
    }
}

// On a drawing sheet a small view standing a few pixels off a larger one faces it along its whole side and stays
// a view of its own, however near the boxes; a part whose strokes run on from the view's edge (a shank off a head)
// meets it with their ends only and joins it.
TEST(GroupingPlacement, ANearViewStaysApartWhileABrokenOffPartJoins)
{
    struct Case {
        const char* what;
        std::vector<cv::Rect> part;
        std::size_t regions;
    };
    const Case cases[] = {
        {"a small view 5 px off the larger one's side", {{608, 370, 30, 60}}, 2},
        {"a shank whose lines end 5 px off the view", {{608, 327, 194, 6}, {608, 467, 194, 6}, {796, 327, 6, 146}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cv::Mat mask = page(1200, 848);
        cv::rectangle(mask, cv::Rect(300, 300, 300, 200), 255, 6);
        for (const cv::Rect& r : c.part)
            ink(mask, r);
        Hints hints;
        hints.drawing_sheet = true;
        EXPECT_EQ(group(mask, hints).result.regions.size(), c.regions);
    }
}

// A small view drawn as a thin outline holds little ink, less than a view's share of the page, yet it is as large
// as several lines of lettering: standing close under a larger view it stays a view, while a short stroke as near
// (a detail of the view) still joins it.
TEST(GroupingPlacement, ASmallOutlineCloseToAViewIsAView)
{
    struct Case {
        const char* what;
        cv::Rect part;
        int line;
        std::size_t regions;
    };
    const Case cases[] = {
        {"a thin outline 10 px under the view", {900, 1014, 300, 60}, 2, 2},
        {"a short stroke 10 px under the view", {1000, 1014, 40, 4}, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cv::Mat mask = page(2400, 1696);
        cv::rectangle(mask, cv::Rect(700, 600, 600, 400), 255, 6);
        cv::rectangle(mask, c.part, 255, c.line);
        Hints hints;
        hints.drawing_sheet = true;
        EXPECT_EQ(group(mask, hints).result.regions.size(), c.regions);
    }
}

// Design drawings: three views in a row on plain paper, each with its label a few pixels under it (nearer than a
// satellite may stand) and, for one, a part drawn in broken lines alone beside its outline. The labels are text,
// whatever the turn; the broken part is the view's own.
TEST(GroupingPlacement, LabelsUnderViewsAreTextAndBrokenPartsStayWithTheirView)
{
    struct Case {
        const char* what;
        const char* label;
        bool broken;
        int turns;
    };
    const Case cases[] = {
        {"FIG. n under each view", "FIG. %d", false, 0},
        {"the same turned a quarter", "FIG. %d", false, 1},
        {"the same turned half round", "FIG. %d", false, 2},
        {"a broken part beside the first view", "FIG. %d", true, 0},
        {"the broken part turned a quarter", "FIG. %d", true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cv::Mat mask = page(1600, 1131);
        for (int k = 0; k < 3; ++k) {
            const int x = 150 + 480 * k;
            cv::rectangle(mask, cv::Rect(x, 250, 300, 400), 255, 3);
            cv::circle(mask, {x + 150, 450}, 90, 255, 3);
            char text[16];
            std::snprintf(text, sizeof text, c.label, k + 1);
            cv::putText(mask, text, {x + 100, 683}, cv::FONT_HERSHEY_SIMPLEX, 0.9, 255, 2, cv::LINE_8);
        }
        if (c.broken) {
            // A handle drawn dashed, 9 px off the first view's right side: dashes 14 px long, gaps 7.
            for (int y = 350; y + 14 <= 550; y += 21)
                ink(mask, {462, y, 3, 14});
            for (int x = 462; x + 14 <= 560; x += 21) {
                ink(mask, {x, 350, 14, 3});
                ink(mask, {x, 547, 14, 3});
            }
        }
        for (int t = 0; t < c.turns; ++t)
            cv::rotate(mask, mask, cv::ROTATE_90_CLOCKWISE);
        Hints hints;
        hints.drawing_sheet = true;
        const Outcome out = group(mask, hints);
        EXPECT_EQ(out.result.regions.size(), 3u);
        const auto labels = std::count_if(out.result.boxes.begin(), out.result.boxes.end(),
                                          [](const AuxiliaryBox& b) { return b.reason == FIGURE_LABEL_REASON; });
        EXPECT_GE(labels, 3);  // a label's words may be boxed apart
        for (const AuxiliaryBox& b : out.result.boxes) {
            if (b.reason != FIGURE_LABEL_REASON)
                continue;
            for (const Region& r : out.result.regions) {
                const bool overlap = r.box[0] < b.box[2] && b.box[0] < r.box[2] && r.box[1] < b.box[3] &&
                                     b.box[1] < r.box[3];
                EXPECT_FALSE(overlap);
            }
        }
    }
}

// A figure's number standing alone under its view (the word before it too faint to keep) is its label, not a view,
// and so is a label whose letters a blur ran into one piece, further below, by the uprights of its letters; a small
// drawing as near is a view, and so is a flat outline where that label stood.
TEST(GroupingPlacement, AFiguresLabelUnderItsViewIsText)
{
    struct Case {
        const char* what;
        std::function<void(cv::Mat&)> draw;
        std::size_t regions;
    };
    const Case cases[] = {
        {"a number under the view",
         [](cv::Mat& m) { cv::putText(m, "8", {540, 656}, cv::FONT_HERSHEY_SIMPLEX, 1.0, 255, 3); }, 1},
        {"a small view under it", [](cv::Mat& m) { cv::circle(m, {560, 680}, 60, 255, 3); }, 2},
        {"FIG. 3 run together, further below",
         [](cv::Mat& m) {
             cv::Mat word = cv::Mat::zeros(m.size(), CV_8UC1);
             cv::putText(word, "FIG. 3", {440, 690}, cv::FONT_HERSHEY_SIMPLEX, 0.9, 255, 2);
             cv::dilate(word, word, cv::Mat::ones(1, 5, CV_8U));
             m |= word;
         },
         1},
        {"a flat view where it stood", [](cv::Mat& m) { cv::rectangle(m, cv::Rect(440, 668, 90, 24), 255, 3); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cv::Mat mask = page(1600, 1131);
        cv::rectangle(mask, cv::Rect(300, 300, 400, 300), 255, 3);
        c.draw(mask);
        Hints hints;
        hints.drawing_sheet = true;
        EXPECT_EQ(group(mask, hints).result.regions.size(), c.regions);
    }
}

// The last dots of a view's centre line, fainter than its strokes, are set apart with the dust; those that end one
// of its straight strokes, a dashed line's gap past it and on, belong to the view, dust beside it does not. A dot
// links what lies beyond it: a dash of the line two gaps and the dot away (farther than a view's pieces reach
// without it), or a dot past one that the view's box already holds.
TEST(GroupingPlacement, DotsEndingAViewsCentreLineStayWithIt)
{
    struct Case {
        const char* what;
        std::vector<cv::Rect> specks;
        bool joins;
        std::vector<cv::Rect> strokes = {};  // more of the drawing, not dust
    };
    // The view: a square [300, 300, 600, 600] with a centre line down it to y = 640. Its lines measure about 4.4 px
    // as drawn: a view's pieces reach 8 of them (35 px), a dashed line's gap is 4 (18 px).
    const cv::Rect foot(300, 600, 3, 60);  // grows the view's box to y = 662, past the centre line's first dot
    const Case cases[] = {
        {"a dot past the centre line's end", {{448, 650, 5, 5}}, true},
        {"a dot and a dash past it", {{448, 650, 5, 5}, {448, 665, 5, 12}}, true},
        {"a dot, then a long dash 38 px past the line", {{448, 650, 5, 5}}, true, {{449, 677, 3, 40}}},
        {"a dot within the view's box, a dash past it", {{448, 650, 5, 5}, {448, 665, 5, 12}}, true, {foot}},
        {"a speck beside the outline", {{610, 450, 5, 5}}, false},
        {"a speck past a corner, along its edge", {{610, 299, 5, 5}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cv::Mat mask = page(1000, 800);
        cv::rectangle(mask, cv::Rect(300, 300, 300, 300), 255, 3);
        mask(cv::Rect(449, 250, 3, 390)).setTo(255);
        cv::Mat dust = page(1000, 800);
        Box far = {0, 0, 0, 0};
        auto reach_to = [&](const cv::Rect& r) {
            far = {std::max(far[0], r.x), std::max(far[1], r.y), std::max(far[2], r.br().x),
                   std::max(far[3], r.br().y)};
        };
        for (const cv::Rect& speck : c.specks) {
            dust(speck).setTo(255);
            reach_to(speck);
        }
        for (const cv::Rect& stroke : c.strokes) {
            mask(stroke).setTo(255);
            reach_to(stroke);
        }
        mask |= dust;
        cv::Mat paper(mask.size(), CV_8UC3, cv::Scalar(250, 250, 250));
        paper.setTo(cv::Scalar(20, 20, 20), mask);
        Hints hints;
        hints.drawing_sheet = true;
        hints.sample_rgb = paper;
        hints.dust = dust;
        cv::Mat furniture = dust.clone();
        const GroupingResult result = grouping(mask, furniture, hints);
        ASSERT_EQ(result.regions.size(), 1u);
        const Box& region = result.regions[0].box;
        EXPECT_EQ(region[2] >= far[2] && region[3] >= far[3], c.joins)
            << region[0] << "," << region[1] << "," << region[2] << "," << region[3];
    }
}

TEST(GroupingPlacement, DistanceIsMeasuredToTheAnchorAlone)
{
    cv::Mat mask = page(600, 400);
    ink(mask, {100, 100, 60, 60});
    ink(mask, {165, 100, 1, 20});  // gap 1 from the square: joins
    ink(mask, {171, 100, 1, 20});  // gap 1 from that stroke but 7 from the square: its own view
    const Outcome out = group(mask);
    ASSERT_EQ(out.result.regions.size(), 2u);
    EXPECT_EQ(out.result.regions[0].box, (Box{96, 96, 168, 164}));
    EXPECT_EQ(out.result.regions[1].box, (Box{169, 96, 176, 124}));
}

TEST(GroupingPlacement, FarSatelliteJoinsOnlyThroughATightNativePath)
{
    cv::Mat mask = page(600, 400);
    ink(mask, {100, 100, 60, 60});
    ink(mask, {200, 100, 1, 20});  // grown [198, 98, 203, 122], 36 columns from the square
    EXPECT_EQ(group(mask).result.regions.size(), 2u);
    Hints hints;
    hints.geometry = {{98, 98, 203, 162}};  // 6,720 pixels, within twice the square's 4,096
    const Outcome bound = group(mask, hints);
    ASSERT_EQ(bound.result.regions.size(), 1u);
    EXPECT_EQ(bound.result.regions[0].box, (Box{96, 96, 205, 164}));
    hints.geometry = {{98, 98, 300, 162}};  // too loose to be evidence
    EXPECT_EQ(group(mask, hints).result.regions.size(), 2u);
}

TEST(GroupingPlacement, ClosedOutlinesOwnWhatTheyEncloseUnlessTheyAreTheFrame)
{
    cv::Mat mask = page(600, 400);
    cv::rectangle(mask, cv::Rect(10, 10, 580, 380), cv::Scalar(255), 1);
    ink(mask, {100, 100, 60, 60});
    ink(mask, {300, 200, 80, 40});
    // An outline of the product itself: it owns both parts.
    const Outcome product = group(mask);
    ASSERT_EQ(product.result.regions.size(), 1u);
    EXPECT_EQ(product.result.regions[0], (Region{{6, 6, 594, 394}, true, false}));

    // The confirmed frame's outline: disabled and doubtful, and the views stay apart.
    Hints hints;
    hints.confirmed_frame = Box{10, 10, 590, 390};
    const Outcome framed = group(mask, hints);
    ASSERT_EQ(framed.result.regions.size(), 3u);
    EXPECT_EQ(framed.result.regions[0], (Region{{6, 6, 594, 394}, false, true}));
    EXPECT_EQ(framed.result.regions[1], (Region{{96, 96, 164, 164}, true, false}));
    EXPECT_EQ(framed.result.regions[2], (Region{{296, 196, 384, 244}, true, false}));
    EXPECT_EQ(framed.result.suspects, std::vector<Box>{(Box{8, 8, 592, 392})});
}

// A vector page's plain border that the frame finder left unconfirmed is furniture, not a view owning every view
// inside it; a product's outline that does not surround most of the page still owns what it encloses.
TEST(GroupingPlacement, AVectorPagesPlainBorderHoldsNoView)
{
    struct Case {
        const char* name;
        cv::Rect outline;
        std::vector<Box> regions;
    };
    const Case cases[] = {
        {"border", {10, 10, 580, 380}, {{95, 95, 165, 165}, {295, 195, 385, 245}}},
        {"border_with_wide_margins", {80, 50, 440, 300}, {{95, 95, 165, 165}, {295, 195, 385, 245}}},
        {"product_outline", {60, 60, 400, 230}, {{56, 56, 464, 294}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat mask = page(600, 400);
        cv::rectangle(mask, c.outline, cv::Scalar(255), 1);
        cv::rectangle(mask, cv::Rect(100, 100, 60, 60), cv::Scalar(255), 2);
        cv::line(mask, {100, 130}, {159, 130}, cv::Scalar(255), 1);
        cv::rectangle(mask, cv::Rect(300, 200, 80, 40), cv::Scalar(255), 2);
        Hints hints;
        hints.paths = 5;
        const Outcome out = group(mask, hints);
        std::vector<Box> boxes;
        for (const Region& r : out.result.regions) {
            boxes.push_back(r.box);
            EXPECT_TRUE(r.enabled);
            EXPECT_FALSE(r.uncertain);
        }
        EXPECT_EQ(boxes, c.regions);
        const Box grown{c.outline.x - 2, c.outline.y - 2, c.outline.br().x + 2, c.outline.br().y + 2};
        const bool border = c.regions.size() == 2;
        EXPECT_EQ(cv::countNonZero(out.auxiliary) > 0, border);
        EXPECT_EQ(std::count(out.result.boxes.begin(), out.result.boxes.end(), AuxiliaryBox{grown, FRAME_REASON}),
                  border ? 1 : 0);
    }
}

// A vector page holding one rectangular product (a DXF's plate with its holes and slot): its outline spans the
// page like a border, but holding only holes it is the product, one view with them.
TEST(GroupingPlacement, AVectorPagesLoneRectangularProductIsAView)
{
    cv::Mat mask = page(600, 400);
    cv::rectangle(mask, cv::Rect(10, 10, 580, 380), cv::Scalar(255), 2);
    for (const cv::Point at : {cv::Point(80, 80), cv::Point(520, 80), cv::Point(80, 320), cv::Point(520, 320)})
        cv::circle(mask, at, 25, cv::Scalar(255), 2);
    cv::rectangle(mask, cv::Rect(250, 150, 100, 100), cv::Scalar(255), 2);
    Hints hints;
    hints.paths = 6;
    const Outcome out = group(mask, hints);
    ASSERT_EQ(out.result.regions.size(), 1u);
    EXPECT_EQ(out.result.regions[0], (Region{{5, 5, 595, 395}, true, false}));
    EXPECT_EQ(cv::countNonZero(out.auxiliary), 0);
}

// The cut is published for the page's warning; the two views it leaves are as sure as any.
TEST(GroupingPlacement, ViewsCutAtAFaintBridgeStayApart)
{
    cv::Mat mask = page(300, 200);
    ink(mask, {20, 40, 80, 100});
    ink(mask, {103, 40, 80, 100});
    Hints hints;
    hints.separation_mask = mask.clone();
    ink(mask, {100, 90, 3, 1});  // faint ink joining the two, absent from the strong ink
    cv::Mat auxiliary = cv::Mat::zeros(mask.size(), CV_8UC1);
    const GroupingResult out = grouping(mask, auxiliary, hints);
    ASSERT_EQ(out.regions.size(), 2u);
    for (const Region& r : out.regions) {
        EXPECT_TRUE(r.enabled);
        EXPECT_FALSE(r.uncertain);
    }
    EXPECT_FALSE(hints.weak_separators.empty());
    // Without the strong ink the bridge holds: one view.
    const Outcome joined = group(mask);
    ASSERT_EQ(joined.result.regions.size(), 1u);
    EXPECT_FALSE(joined.result.regions[0].uncertain);
}

TEST(GroupingInventory, SpecksMarksAndSmallBlobs)
{
    cv::Mat mask = page(1600, 1131);
    ink(mask, {300, 300, 400, 300});  // a large view
    ink(mask, {800, 900, 2, 2});      // a speck
    ink(mask, {1000, 900, 4, 5});     // 20 ink pixels: kept but doubtful, a tiny view outside every large one
    const Outcome out = group(mask);
    EXPECT_TRUE(out.result.boxes.empty());
    // The excluded component's grown footprint becomes furniture, nothing else does.
    EXPECT_EQ(cv::countNonZero(out.auxiliary), 6 * 6);
    EXPECT_EQ(out.auxiliary.at<unsigned char>(898, 798), 255);
    ASSERT_EQ(out.result.regions.size(), 2u);
    const Box blob{998, 898, 1006, 907};
    EXPECT_EQ(out.result.suspects, (std::vector<Box>{blob}));
    EXPECT_EQ(out.result.regions[1], (Region{{996, 896, 1008, 909}, true, true}));
    EXPECT_FALSE(out.result.regions[0].uncertain);
}

// A box of `size` turned a quarter `turns` times clockwise with its page.
Box turned_box(const Box& b, cv::Size size, int turns)
{
    Box out = b;
    for (int k = 0; k < turns; ++k) {
        out = {size.height - out[3], out[0], size.height - out[1], out[2]};
        size = {size.height, size.width};
    }
    return out;
}

// A binding strip in the filing margin of a confirmed frame stays out of the views on whichever side of the page
// the margin lies, however deep the margin is against the page's height.
TEST(GroupingInventory, WhatStandsInTheFrameMarginsIsFurnitureOnEverySide)
{
    const cv::Size upright(1414, 1000);
    const Box outer{10, 10, 1404, 990}, inner{130, 40, 1374, 960};
    const Box strip{20, 200, 120, 800}, view{400, 300, 900, 700};
    for (int turns = 0; turns < 4; ++turns) {
        SCOPED_TRACE(turns);
        const cv::Size size = turns % 2 == 0 ? upright : cv::Size(upright.height, upright.width);
        cv::Mat mask = page(size.width, size.height);
        const Box s = turned_box(strip, upright, turns), v = turned_box(view, upright, turns);
        cv::rectangle(mask, cv::Rect(s[0], s[1], s[2] - s[0], s[3] - s[1]), 255, 3);
        cv::rectangle(mask, cv::Rect(v[0], v[1], v[2] - v[0], v[3] - v[1]), 255, 3);
        Hints hints;
        hints.confirmed_frame = turned_box(outer, upright, turns);
        hints.frame_inner = turned_box(inner, upright, turns);
        const Outcome out = group(mask, hints);
        ASSERT_EQ(out.result.regions.size(), 1u);
        EXPECT_TRUE(holds(out.result.regions[0].box, v));
        EXPECT_EQ(out.auxiliary.at<unsigned char>(s[1] + 1, s[0] + 1), 255);
    }
}

// On a scanned sheet with a confirmed frame, what holds most of its ink beyond the inner rules (a box printed on
// the top rule, reaching a little into the field) is furniture; a view reaching across the rule into the field,
// most of it inside, stays a view.
TEST(GroupingInventory, WhatStandsMostlyBeyondTheInnerRulesIsFurniture)
{
    cv::Mat mask = page(1414, 1000);
    cv::rectangle(mask, cv::Rect(300, 15, 400, 55), 255, 3);
    cv::line(mask, {300, 22}, {700, 22}, 255, 3);
    cv::line(mask, {300, 30}, {700, 30}, 255, 3);
    const cv::Rect view(800, 30, 400, 670);
    cv::rectangle(mask, view, 255, 3);
    Hints hints;
    hints.drawing_sheet = true;
    hints.confirmed_frame = Box{10, 10, 1404, 990};
    hints.frame_inner = Box{130, 40, 1374, 960};
    const Outcome out = group(mask, hints);
    ASSERT_EQ(out.result.regions.size(), 1u) << ::testing::PrintToString(out.result.boxes);
    EXPECT_TRUE(holds(out.result.regions[0].box, {800, 30, 1200, 700}));
    EXPECT_EQ(out.auxiliary.at<unsigned char>(16, 500), 255);
}

// The frame's shell is told by the frame's own rules, not by its share of the picture: a sheet printed smaller
// than the paper it was scanned on keeps its shell apart, and a view's outline inside the field is none.
TEST(GroupingInventory, TheFramesShellLiesOnItsRulesAtAnySizeOfPicture)
{
    struct Case {
        const char* what;
        cv::Size page;
        Box outer, inner;
        std::function<void(cv::Mat&)> draw;
        bool shell;
    };
    auto ring = [](cv::Rect r, int t) { return [r, t](cv::Mat& m) { cv::rectangle(m, r, 1, t); }; };
    const std::vector<Case> cases = {
        {"frame across the page", {1414, 1000}, {10, 10, 1404, 990}, {40, 40, 1374, 960},
         ring({12, 12, 1390, 976}, 3), true},
        {"frame printed on a third of the picture", {3000, 2100}, {900, 700, 1900, 1400}, {920, 720, 1880, 1380},
         ring({902, 702, 996, 696}, 3), true},
        {"filing margin wider on the left", {1414, 1000}, {10, 10, 1404, 990}, {150, 40, 1374, 960},
         ring({14, 12, 1388, 976}, 3), true},
        {"a filing strip out to the picture's edge", {1600, 1131}, {75, 18, 1580, 1113}, {75, 18, 1579, 1112},
         [](cv::Mat& m) {
             cv::rectangle(m, cv::Rect(75, 18, 1505, 1095), 1, 3);
             cv::rectangle(m, cv::Rect(0, 18, 77, 1095), 1, 3);
         },
         true},
        {"a view's outline in the field", {1414, 1000}, {10, 10, 1404, 990}, {40, 40, 1374, 960},
         ring({300, 200, 600, 500}, 3), false},
        {"rules tied to a bar across the field", {1414, 1000}, {10, 10, 1404, 990}, {40, 40, 1374, 960},
         [](cv::Mat& m) {
             cv::rectangle(m, cv::Rect(12, 12, 1390, 976), 1, 3);
             m(cv::Rect(12, 400, 1390, 120)).setTo(1);
         },
         false},
    };
    for (const Case& c : cases) {
        cv::Mat labels = cv::Mat::zeros(c.page, CV_32S);
        c.draw(labels);
        const cv::Rect box = cv::boundingRect(labels != 0);
        const Component item{1, {box.x, box.y, box.x + box.width, box.y + box.height}, cv::countNonZero(labels)};
        Hints hints;
        hints.confirmed_frame = c.outer;
        hints.frame_inner = c.inner;
        EXPECT_EQ(frame_is_shell(item, labels, hints, 2.0), c.shell) << c.what;
        hints.confirmed_frame.reset();
        hints.frame_inner.reset();
        EXPECT_FALSE(frame_is_shell(item, labels, hints, 2.0)) << c.what << ", no frame";
    }
}

TEST(GroupingInventory, TextLinesOutsideDrawingsBecomeFurniture)
{
    cv::Mat mask = page(600, 400);
    ink(mask, {100, 100, 100, 100});  // a major drawing
    ink(mask, {120, 150, 30, 8});     // a label inside it
    ink(mask, {300, 300, 80, 10});    // a note
    ink(mask, {300, 340, 80, 20});    // a tall heading
    ink(mask, {590, 10, 10, 8});      // a line at the page edge
    Hints hints;
    hints.text = {{119.5, 149.5, 150.5, 158}, {300, 300, 380, 310}, {300, 340, 380, 360}, {590, 10, 605.5, 18}};
    const Outcome out = group(mask, hints);
    const std::vector<AuxiliaryBox> expected{{{300, 300, 380, 310}, TEXT_LINE_REASON},
                                             {{590, 10, 600, 18}, TEXT_LINE_REASON}};
    EXPECT_EQ(out.result.boxes, expected);
    EXPECT_EQ(cv::countNonZero(out.auxiliary), 82 * 12 + 11 * 10);
    // The drawing with its label, and the heading, remain.
    ASSERT_EQ(out.result.regions.size(), 2u);
    EXPECT_EQ(out.result.regions[0].box, (Box{96, 96, 204, 204}));
    EXPECT_EQ(out.result.regions[1].box, (Box{296, 336, 384, 364}));
}

TEST(Grouping, EmptyPageGivesNothing)
{
    Hints hints;
    hints.weak_separators = {{1, 1, 2, 9}};  // a previous call's cuts are replaced
    cv::Mat auxiliary = cv::Mat::zeros(300, 400, CV_8UC1);
    const GroupingResult r = grouping(page(400, 300), auxiliary, hints);
    EXPECT_TRUE(r.regions.empty());
    EXPECT_TRUE(r.boxes.empty());
    EXPECT_TRUE(r.suspects.empty());
    EXPECT_TRUE(hints.weak_separators.empty());
    EXPECT_EQ(cv::countNonZero(auxiliary), 0);
}

// A region whose top stands above the bottom of its row's topmost one reads in that row, however tall the page:
// a share of the page's height cut rows between views side by side.
TEST(Grouping, ReadingOrderByRowsThenLeftToRight)
{
    cv::Mat mask = page(600, 1000);
    ink(mask, {300, 2, 40, 40});    // padded 0..46: the first row's topmost
    ink(mask, {100, 41, 40, 40});   // padded top 37, above 46: the same row
    ink(mask, {20, 44, 40, 40});    // padded top 40: the same row, read first
    ink(mask, {200, 120, 40, 40});  // padded top 116: the next row, although left of the first
    const Outcome out = group(mask);
    ASSERT_EQ(out.result.regions.size(), 4u);
    std::vector<int> lefts;
    for (const Region& r : out.result.regions)
        lefts.push_back(r.box[0]);
    EXPECT_EQ(lefts, (std::vector<int>{16, 96, 296, 196}));
}

// A framed sheet with a title block, a main view with its dimension line and a leader, a detail view and a note.
TEST(GroupingSheet, ProposesTheDrawnViews)
{
    testing::SheetLayout layout;
    layout.views = false;
    cv::Mat rgb = testing::draw_sheet(layout);
    const cv::Scalar black(0, 0, 0);
    const cv::Rect main_view(250, 250, 400, 300);
    cv::rectangle(rgb, main_view, black, 2);
    cv::circle(rgb, cv::Point(450, 400), 80, black, 2);
    cv::line(rgb, cv::Point(250, 562), cv::Point(649, 562), black, 1);  // dimension line under the view
    cv::line(rgb, cv::Point(250, 556), cv::Point(250, 568), black, 1);
    cv::line(rgb, cv::Point(649, 556), cv::Point(649, 568), black, 1);
    cv::line(rgb, cv::Point(656, 300), cv::Point(700, 270), black, 1);  // a leader off the right side
    const cv::Rect detail(850, 250, 200, 200);
    cv::rectangle(rgb, detail, black, 2);
    cv::rectangle(rgb, cv::Rect(900, 300, 100, 100), black, 1);
    cv::putText(rgb, "NOTE 1", cv::Point(300, 700), cv::FONT_HERSHEY_SIMPLEX, 0.6, black, 1);
    const cv::Mat mask = testing::ink_of(rgb);

    Hints hints;
    hints.text = {{298, 684, 372, 702}};
    FrameResult frame = frame_and_title(mask, hints);
    ASSERT_TRUE(hints.confirmed_frame.has_value());
    const GroupingResult r = grouping(mask, frame.aux, hints);
    ASSERT_EQ(r.regions.size(), 2u);
    EXPECT_TRUE(holds(r.regions[0].box, {250, 250, 701, 569}));
    EXPECT_TRUE(holds({240, 240, 712, 580}, r.regions[0].box));
    EXPECT_TRUE(holds(r.regions[1].box, {850, 250, 1050, 450}));
    EXPECT_TRUE(holds({840, 240, 1060, 460}, r.regions[1].box));
    for (const Region& region : r.regions) {
        EXPECT_TRUE(region.enabled);
        EXPECT_FALSE(region.uncertain);
    }
    EXPECT_EQ(r.boxes, (std::vector<AuxiliaryBox>{{{298, 684, 372, 702}, TEXT_LINE_REASON}}));
}

// Two framed sheets printed side by side on one page: each frame, found by its shape, holds its own field, and the
// views of both are proposed as the views of one sheet alone are.
TEST(GroupingSheet, TwoSheetsOnOnePageKeepTheViewsOfBoth)
{
    const cv::Mat sheet = testing::ink_of(testing::draw_sheet(testing::SheetLayout{}));
    cv::Mat two = cv::Mat::zeros(sheet.rows + 80, 2 * sheet.cols + 120, CV_8UC1);
    sheet.copyTo(two(cv::Rect(40, 40, sheet.cols, sheet.rows)));
    sheet.copyTo(two(cv::Rect(sheet.cols + 80, 40, sheet.cols, sheet.rows)));
    Hints hints;
    hints.drawing_sheet = true;
    FrameResult frame = frame_and_title(two, hints);
    ASSERT_FALSE(hints.confirmed_frame.has_value());  // neither frame spans the page
    Hints alone_hints = hints;
    cv::Mat alone_aux = cv::Mat::zeros(sheet.size(), CV_8UC1);
    const GroupingResult alone = grouping(sheet, alone_aux, alone_hints);
    ASSERT_FALSE(alone.regions.empty());
    const GroupingResult r = grouping(two, frame.aux, hints);
    ASSERT_EQ(r.regions.size(), 2 * alone.regions.size());
    const int middle = sheet.cols + 60;
    EXPECT_EQ(std::count_if(r.regions.begin(), r.regions.end(), [&](const Region& g) { return g.box[2] <= middle; }),
              std::ptrdiff_t(alone.regions.size()));
}

// Two sheets printed side by side, the second within a plain border of its own that is no frame by its shape: that
// border is furniture and the views it holds are views, as the first sheet's are; what stands beyond the first
// frame held by nothing stays furniture.
TEST(GroupingSheet, ASecondSheetInItsOwnBorderKeepsItsViews)
{
    const cv::Mat sheet = testing::ink_of(testing::draw_sheet(testing::SheetLayout{}));
    cv::Mat two = cv::Mat::zeros(sheet.rows + 80, 2 * sheet.cols + 120, CV_8UC1);
    sheet.copyTo(two(cv::Rect(40, 40, sheet.cols, sheet.rows)));
    const int left = sheet.cols + 100;
    cv::rectangle(two, cv::Rect(left, 200, sheet.cols - 40, sheet.rows - 300), cv::Scalar(255), 3);
    std::vector<cv::Rect> views;
    for (const int x : {left + 200, left + 800}) {
        const cv::Rect view(x, 350, 300, 260);
        cv::rectangle(two, view, cv::Scalar(255), 3);
        cv::circle(two, (view.tl() + view.br()) / 2, 90, cv::Scalar(255), 3);
        views.push_back(view);
    }
    cv::rectangle(two, cv::Rect(two.cols - 30, 10, 14, 30), cv::Scalar(255), 3);  // a mark in the page's margin
    Hints hints;
    hints.drawing_sheet = true;
    FrameResult frame = frame_and_title(two, hints);
    Hints alone_hints = hints;
    alone_hints.confirmed_frame.reset();
    alone_hints.frame_inner.reset();
    cv::Mat alone_aux = cv::Mat::zeros(sheet.size(), CV_8UC1);
    const GroupingResult alone = grouping(sheet, alone_aux, alone_hints);
    ASSERT_FALSE(alone.regions.empty());
    const GroupingResult r = grouping(two, frame.aux, hints);
    EXPECT_EQ(r.regions.size(), alone.regions.size() + views.size());
    for (const cv::Rect& view : views)
        EXPECT_EQ(std::count_if(r.regions.begin(), r.regions.end(),
                                [&](const Region& g) {
                                    return holds(g.box, {view.x, view.y, view.br().x, view.br().y}) &&
                                           g.box[2] - g.box[0] < view.width + 20;
                                }),
                  1);
}

// A scanned framed sheet has no native text: its notes are rows of word-sized clusters with marks among them, a
// tiny mark stands apart from the views and a symbol in the frame's corner. None is a view; without a confirmed
// frame all stay candidates for review.
TEST(GroupingSheet, NotesAndStrayMarksOfAScannedFrameAreFurniture)
{
    const auto content = [](cv::Mat rgb) {
        const cv::Scalar black(0, 0, 0);
        cv::rectangle(rgb, cv::Rect(250, 250, 300, 200), black, 2);
        cv::circle(rgb, cv::Point(400, 350), 60, black, 2);
        cv::rectangle(rgb, cv::Rect(700, 250, 200, 200), black, 2);
        cv::putText(rgb, "1. UNLESS STATED ALL EDGES", {120, 760}, cv::FONT_HERSHEY_SIMPLEX, 0.8, black, 2);
        cv::putText(rgb, "2. BREAK SHARP EDGES 0.5", {120, 800}, cv::FONT_HERSHEY_SIMPLEX, 0.8, black, 2);
        cv::rectangle(rgb, cv::Rect(1100, 300, 4, 4), black, cv::FILLED);  // a tiny mark far from the views
        cv::line(rgb, {530, 740}, {530, 805}, black, 3);  // a bracket in the notes, taller than any word
        // A finish symbol alone in the frame's top right corner.
        cv::putText(rgb, "3,2", {1240, 100}, cv::FONT_HERSHEY_SIMPLEX, 0.8, black, 2);
        cv::line(rgb, {1300, 80}, {1310, 110}, black, 2);
        cv::line(rgb, {1310, 110}, {1330, 60}, black, 2);
        return testing::ink_of(rgb);
    };
    testing::SheetLayout layout;
    layout.views = false;
    const cv::Mat mask = content(testing::draw_sheet(layout));

    Hints hints;
    FrameResult frame = frame_and_title(mask, hints);
    ASSERT_TRUE(hints.confirmed_frame.has_value());
    const GroupingResult r = grouping(mask, frame.aux, hints);
    ASSERT_EQ(r.regions.size(), 2u);
    EXPECT_TRUE(holds(r.regions[0].box, {250, 250, 550, 450}));
    EXPECT_TRUE(holds(r.regions[1].box, {700, 250, 900, 450}));
    const auto reasons = [&](const char* reason) {
        return std::count_if(r.boxes.begin(), r.boxes.end(), [&](const AuxiliaryBox& b) { return b.reason == reason; });
    };
    EXPECT_GE(reasons(TEXT_ROW_REASON), 8);
    EXPECT_GE(reasons(STRAY_MARK_REASON), 1);
    EXPECT_GE(reasons(CORNER_MARK_REASON), 1);
    EXPECT_EQ(frame.aux.at<uchar>(302, 1102), 255);
    EXPECT_EQ(frame.aux.at<uchar>(770, 530), 255);
    EXPECT_EQ(frame.aux.at<uchar>(110, 1310), 255);
    EXPECT_EQ(frame.aux.at<uchar>(350, 400), 0);

    // The same page without a frame: the words and the mark stay candidates for the user to judge.
    const cv::Mat bare = content(cv::Mat(1000, 1414, CV_8UC3, cv::Scalar(255, 255, 255)));
    Hints plain;
    cv::Mat furniture = cv::Mat::zeros(bare.size(), CV_8UC1);
    EXPECT_GT(grouping(bare, furniture, plain).regions.size(), 10u);
}

// A finish mark is written at the lettering's size whatever the sheet's format: on a small sheet, where it spans a
// larger share of the page, and on a large one alike it stands apart as a corner symbol and no view.
TEST(GroupingSheet, ACornerSymbolIsSizedByTheLettering)
{
    struct Case {
        const char* name;
        cv::Size size;
    };
    const Case cases[] = {{"small_format", {990, 700}}, {"office", {1414, 1000}}, {"large_format", {2121, 1500}}};
    for (const Case& c : cases) {
        testing::SheetLayout layout;
        layout.size = c.size;
        layout.views = false;
        cv::Mat rgb = testing::draw_sheet(layout);
        const cv::Scalar black(0, 0, 0);
        cv::rectangle(rgb, cv::Rect(120, 150, 220, 160), black, 2);
        cv::rectangle(rgb, cv::Rect(420, 150, 160, 160), black, 2);
        cv::putText(rgb, "1. UNLESS STATED ALL EDGES", {100, 420}, cv::FONT_HERSHEY_SIMPLEX, 0.8, black, 2);
        cv::putText(rgb, "2. BREAK SHARP EDGES 0.5", {100, 460}, cv::FONT_HERSHEY_SIMPLEX, 0.8, black, 2);
        // The mark in the inner frame's top right corner: its value and its check.
        const int right = c.size.width - 50;
        cv::putText(rgb, "3,2", {right - 124, 100}, cv::FONT_HERSHEY_SIMPLEX, 0.8, black, 2);
        cv::line(rgb, {right - 64, 80}, {right - 54, 110}, black, 2);
        cv::line(rgb, {right - 54, 110}, {right - 34, 60}, black, 2);
        const cv::Mat mask = testing::ink_of(rgb);
        Hints hints;
        FrameResult frame = frame_and_title(mask, hints);
        ASSERT_TRUE(hints.confirmed_frame.has_value()) << c.name;
        const GroupingResult r = grouping(mask, frame.aux, hints);
        EXPECT_EQ(r.regions.size(), 2u) << c.name;
        EXPECT_GE(std::count_if(r.boxes.begin(), r.boxes.end(),
                                [](const AuxiliaryBox& b) { return b.reason == CORNER_MARK_REASON; }),
                  1)
            << c.name;
        EXPECT_EQ(frame.aux.at<uchar>(110, right - 54), 255) << c.name;
    }
}

// A view standing just above the notes: a one-letter word of the first row, too near the view, joins it by
// placement before the rows are known; within the notes' block it goes back to the notes.
TEST(GroupingSheet, ALetterOfTheNotesNextToAViewStaysWithTheNotes)
{
    const GroupingResult r = framed_sheet([](cv::Mat& rgb, const cv::Scalar& black) {
        cv::rectangle(rgb, cv::Rect(250, 500, 300, 246), black, 2);
        cv::line(rgb, {250, 620}, {550, 620}, black, 2);
        cv::rectangle(rgb, cv::Rect(800, 300, 200, 200), black, 2);
        cv::putText(rgb, "1. UNLESS STATED A ALL EDGES", {120, 770}, cv::FONT_HERSHEY_SIMPLEX, 0.8, black, 2);
        cv::putText(rgb, "2. BREAK SHARP EDGES 0.5", {120, 810}, cv::FONT_HERSHEY_SIMPLEX, 0.8, black, 2);
    });
    ASSERT_EQ(r.regions.size(), 2u);
    const auto view = std::find_if(r.regions.begin(), r.regions.end(),
                                   [](const Region& region) { return holds(region.box, {250, 500, 550, 746}); });
    ASSERT_NE(view, r.regions.end());
    EXPECT_LT(view->box[3], 753) << "the view's region takes in a letter of the notes";
}

// A view drawn over the notes: the lines of the notes cross its outline, their letters touching it in one piece
// of ink, and a word is left between the view and the rest of its line. The view keeps its outline alone and the
// words on either side of it stay notes, as do the short lines whose other words the view crosses.
TEST(GroupingSheet, AViewDrawnOverTheNotesKeepsItsOutlineAlone)
{
    const GroupingResult r = framed_sheet([](cv::Mat& rgb, const cv::Scalar& black) {
        cv::rectangle(rgb, cv::Rect(560, 420, 120, 370), black, 2);  // its sides run through the notes' first line
        cv::line(rgb, {560, 520}, {680, 520}, black, 2);
        cv::rectangle(rgb, cv::Rect(900, 250, 200, 200), black, 2);
        cv::putText(rgb, "1. UNLESS STATED OTHERWISE ALL EDGES ARE BROKEN", {120, 770}, cv::FONT_HERSHEY_SIMPLEX,
                    0.8, black, 2);
        cv::putText(rgb, "2. BREAK SHARP EDGES 0.5 X 45", {120, 830}, cv::FONT_HERSHEY_SIMPLEX, 0.8, black, 2);
    });
    ASSERT_EQ(r.regions.size(), 2u);
    const auto view = std::find_if(r.regions.begin(), r.regions.end(),
                                   [](const Region& region) { return holds(region.box, {560, 420, 681, 791}); });
    ASSERT_NE(view, r.regions.end());
    EXPECT_TRUE(holds({548, 408, 693, 803}, view->box)) << "the view's region runs along a line of the notes";
    EXPECT_FALSE(view->uncertain);
}

// A view drawn among the notes, between the words of their lines and inside their block, is no word of theirs.
TEST(GroupingSheet, AViewDrawnAmongTheNotesStaysAView)
{
    const GroupingResult r = framed_sheet([](cv::Mat& rgb, const cv::Scalar& black) {
        cv::rectangle(rgb, cv::Rect(900, 250, 200, 200), black, 2);
        cv::rectangle(rgb, cv::Rect(440, 748, 160, 56), black, 2);
        cv::circle(rgb, {470, 776}, 20, black, 2);
        cv::circle(rgb, {570, 776}, 20, black, 2);
        cv::line(rgb, {490, 776}, {550, 776}, black, 2);
        cv::putText(rgb, "1. UNLESS STATED", {120, 770}, cv::FONT_HERSHEY_SIMPLEX, 0.8, black, 2);
        cv::putText(rgb, "OTHERWISE ALL EDGES", {680, 770}, cv::FONT_HERSHEY_SIMPLEX, 0.8, black, 2);
        cv::putText(rgb, "2. BREAK SHARP", {120, 810}, cv::FONT_HERSHEY_SIMPLEX, 0.8, black, 2);
        cv::putText(rgb, "EDGES 0.5 X 45", {680, 810}, cv::FONT_HERSHEY_SIMPLEX, 0.8, black, 2);
        cv::putText(rgb, "3. REMOVE ALL BURRS AND CLEAN THE PART BEFORE PAINTING", {120, 850},
                    cv::FONT_HERSHEY_SIMPLEX, 0.8, black, 2);
    });
    ASSERT_EQ(r.regions.size(), 2u);
    EXPECT_TRUE(std::any_of(r.regions.begin(), r.regions.end(),
                            [](const Region& region) { return holds(region.box, {440, 748, 601, 805}); }));
}

// The notes of a sheet lying on its side run down its columns: they are read as notes all the same, and the page's
// own lettering, not its height, sets how tall their letters may be.
TEST(GroupingSheet, NotesReadAlikeOnASheetTurnedOnItsSide)
{
    testing::SheetLayout layout;
    layout.views = false;
    cv::Mat upright = testing::draw_sheet(layout);
    const cv::Scalar black(0, 0, 0);
    cv::rectangle(upright, cv::Rect(300, 200, 200, 300), black, 2);
    cv::rectangle(upright, cv::Rect(900, 250, 200, 200), black, 2);
    cv::putText(upright, "1. UNLESS STATED OTHERWISE ALL EDGES", {150, 650}, cv::FONT_HERSHEY_SIMPLEX, 0.8, black, 2);
    cv::putText(upright, "2. BREAK SHARP EDGES 0.5 X 45", {150, 690}, cv::FONT_HERSHEY_SIMPLEX, 0.8, black, 2);
    cv::putText(upright, "3. REMOVE ALL BURRS BEFORE PAINTING", {150, 730}, cv::FONT_HERSHEY_SIMPLEX, 0.8, black, 2);
    for (const int turn : {-1, int(cv::ROTATE_90_CLOCKWISE), int(cv::ROTATE_90_COUNTERCLOCKWISE)}) {
        cv::Mat rgb = upright;
        if (turn >= 0)
            cv::rotate(upright, rgb, turn);
        const cv::Mat mask = testing::ink_of(rgb);
        Hints hints;
        FrameResult frame = frame_and_title(mask, hints);
        ASSERT_TRUE(hints.confirmed_frame.has_value()) << turn;
        const GroupingResult r = grouping(mask, frame.aux, hints);
        EXPECT_EQ(r.regions.size(), 2u) << "turned " << turn;
    }
}

// The last line of the notes, too short for a row of its own, stands just under their block: its words are notes.
TEST(GroupingSheet, AShortLastLineOfTheNotesStaysWithThem)
{
    const GroupingResult r = framed_sheet([](cv::Mat& rgb, const cv::Scalar& black) {
        cv::rectangle(rgb, cv::Rect(300, 250, 200, 300), black, 2);
        cv::rectangle(rgb, cv::Rect(900, 250, 200, 200), black, 2);
        cv::putText(rgb, "1. UNLESS STATED OTHERWISE", {400, 700}, cv::FONT_HERSHEY_SIMPLEX, 0.8, black, 2);
        cv::putText(rgb, "2. BREAK ALL SHARP EDGES", {400, 730}, cv::FONT_HERSHEY_SIMPLEX, 0.8, black, 2);
        cv::putText(rgb, "3. R5", {400, 760}, cv::FONT_HERSHEY_SIMPLEX, 0.8, black, 2);
    });
    EXPECT_EQ(r.regions.size(), 2u);
}

// A view's top edge broken into dashes, read as a word of the notes and so joined by nothing that does not enclose
// it, lies a pixel above the rest of the view: within a stroke's halo (2 pixels here) of the view's box it is the
// view's, not a view of its own. A detail drawn a little way beside the view stays apart.
TEST(GroupingSheet, ABrokenStrokeAlongAViewsEdgeJoinsIt)
{
    const GroupingResult r = framed_sheet([&](cv::Mat& rgb, const cv::Scalar& black) {
        const cv::Rect view(300, 300, 300, 200);
        cv::rectangle(rgb, cv::Rect(view.x, view.y, 2, view.height), black, cv::FILLED);
        cv::rectangle(rgb, cv::Rect(view.br().x - 2, view.y, 2, view.height), black, cv::FILLED);
        cv::rectangle(rgb, cv::Rect(view.x, view.br().y - 2, view.width, 2), black, cv::FILLED);
        cv::line(rgb, {view.x, 400}, {view.br().x - 1, 400}, black, 2);
        for (int x = view.x + 12; x + 8 <= view.br().x - 12; x += 12)
            cv::rectangle(rgb, cv::Rect(x, view.y - 1, 8, 2), black, cv::FILLED);
        cv::rectangle(rgb, cv::Rect(640, 300, 80, 60), black, 2);
    });
    ASSERT_EQ(r.regions.size(), 2u);
    EXPECT_TRUE(holds(r.regions[0].box, {300, 299, 600, 500}));
    EXPECT_TRUE(holds(r.regions[1].box, {640, 300, 720, 360}));
}

// A drawing sheet's dust is weighed against its own pen: the dots of a dash-dot centre line drawn with it stay ink
// however large the page, a grain smaller than the least dot the pen draws is removed.
TEST(GroupingSheet, DustIsWhatIsSmallerThanThePensDot)
{
    struct Case {
        const char* what;
        int pen;    // line width, and the centre line's dots are this square
        int grain;  // a lone grain this square
    };
    const Case cases[] = {{"fine lines, a wide page", 2, 1}, {"heavy lines", 4, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cv::Mat mask = page(2400, 1697);
        for (const cv::Rect& side : {cv::Rect(400, 400, 600, c.pen), cv::Rect(400, 800 - c.pen, 600, c.pen),
                                     cv::Rect(400, 400, c.pen, 400), cv::Rect(1000 - c.pen, 400, c.pen, 400)})
            ink(mask, side);
        // The centre line runs out beyond the outline, dash and dot, three widths apart.
        const int step = 12 * c.pen + 3 * c.pen + c.pen + 3 * c.pen;
        for (int x = 300; x + step <= 1100; x += step) {
            ink(mask, {x, 600, 12 * c.pen, c.pen});
            ink(mask, {x + 15 * c.pen, 600, c.pen, c.pen});
        }
        ink(mask, {1600, 1200, c.grain, c.grain});
        // The lines are measured on the page the mask was read on.
        cv::Mat paper(mask.size(), CV_8UC3, cv::Scalar(250, 250, 250));
        paper.setTo(cv::Scalar(20, 20, 20), mask);
        Hints hints;
        hints.drawing_sheet = true;
        hints.sample_rgb = paper;
        const Outcome out = group(mask, hints);
        for (int x = 300; x + step <= 1100; x += step)
            EXPECT_EQ(out.auxiliary.at<unsigned char>(600, x + 15 * c.pen), 0) << "dot at " << x;
        EXPECT_EQ(out.auxiliary.at<unsigned char>(1200, 1600), 255);
        for (const Region& r : out.result.regions)
            EXPECT_FALSE(holds(r.box, {1600, 1200, 1600 + c.grain, 1200 + c.grain}));
    }
}

// An unframed drawing sheet holding two views and what `draw` adds, grouped.
template <typename Draw>
Outcome two_views_with(const Draw& draw)
{
    cv::Mat mask = page(2400, 1697);
    for (const cv::Point at : {cv::Point(400, 300), cv::Point(1300, 300)}) {
        cv::rectangle(mask, cv::Rect(at.x, at.y, 500, 400), 255, 2);
        cv::circle(mask, at + cv::Point(250, 200), 120, 255, 2);
    }
    draw(mask);
    Hints hints;
    hints.drawing_sheet = true;
    return group(mask, hints);
}

// One piece of ink added to the two-view sheet, and whether it is a view of its own.
struct AddedInk {
    const char* what;
    std::function<void(cv::Mat&)> draw;
    bool view;
};

// A lone stroke on a drawing sheet (a hair on the glass, a crop mark's tick, a stray pen line) is no view, however
// it runs: a curl, a diagonal, a straight rule's length. A view's outline closes on itself (a thin panel seen edge
// on, a ring) or turns and holds more ink than one stroke across it (an outline open on one side), and a drawn
// figure branches (a dimension's arrows): those stay.
TEST(GroupingSheet, ALoneStrokeIsNoView)
{
    // Drawn about (1700, 1100), far from the views.
    const AddedInk cases[] = {
        {"a hair's curl", [](cv::Mat& m) { cv::ellipse(m, {1700, 1100}, {90, 60}, 20, 200, 340, 255, 2); }, false},
        {"a diagonal hair", [](cv::Mat& m) { cv::line(m, {1640, 1040}, {1760, 1180}, 255, 2); }, false},
        {"a crop mark's tick", [](cv::Mat& m) { ink(m, {1700, 1020, 2, 160}); }, false},
        {"a thin panel seen edge on", [](cv::Mat& m) { cv::rectangle(m, cv::Rect(1690, 950, 24, 300), 255, 2); },
         true},
        {"a ring", [](cv::Mat& m) { cv::circle(m, {1700, 1100}, 60, 255, 2); }, true},
        {"a dimension's line, its arrows branching off it",
         [](cv::Mat& m) {
             cv::arrowedLine(m, {1700, 1100}, {1550, 1100}, 255, 2);
             cv::arrowedLine(m, {1700, 1100}, {1850, 1100}, 255, 2);
         },
         true},
        {"an outline open on one side",
         [](cv::Mat& m) {
             ink(m, {1600, 1000, 2, 200});
             ink(m, {1600, 1198, 200, 2});
             ink(m, {1798, 1000, 2, 200});
         },
         true},
        // A hairline reads about twice as wide as it is, so its ink holds as little as one stroke across.
        {"a hairline outline open on one side",
         [](cv::Mat& m) {
             ink(m, {1640, 1000, 120, 1});
             ink(m, {1640, 1000, 1, 200});
             ink(m, {1640, 1199, 120, 1});
             ink(m, {1759, 1100, 1, 100});
         },
         true},
    };
    for (const AddedInk& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome out = two_views_with(c.draw);
        EXPECT_EQ(out.result.regions.size(), c.view ? 3u : 2u);
        EXPECT_EQ(std::count_if(out.result.boxes.begin(), out.result.boxes.end(),
                                [](const AuxiliaryBox& b) { return b.reason == LONE_STROKE_REASON; }),
                  c.view ? 0 : 1);
    }
}

// On a drawing sheet a small piece joins a view by nearness within a dashed line's gap, in the lines' widths, not
// within a share of the page: on this large page (lines 1 px as measured without the picture, a gap of 4) a speck
// just off the first view's outline joins it, one eleven pixels off stays apart.
TEST(GroupingSheet, ASatelliteStandsWithinADashsGapOfItsView)
{
    const struct {
        const char* what;
        int left;  // the view's outline ends at column 901
        bool joins;
    } cases[] = {{"touching the outline's halo", 903, true}, {"eleven pixels off", 912, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome out = two_views_with([&](cv::Mat& m) { ink(m, {c.left, 500, 5, 5}); });
        ASSERT_EQ(out.result.regions.size(), 2u);
        EXPECT_EQ(holds(out.result.regions[0].box, Box{c.left, 500, c.left + 5, 505}), c.joins);
    }
}

// Sheets printed to one page, their frames side by side: each frame bounds its own field, and the views of all are
// views. A frame is found by its shape at any share of the picture, down to a quarter of its width.
TEST(GroupingSheet, SheetsSideBySideKeepEveryView)
{
    struct Case {
        const char* what;
        std::vector<int> lefts;
        int width, inset, view_width, radius;
    };
    const Case cases[] = {
        {"two sheets, each half the page", {20, 1220}, 1160, 300, 500, 120},
        {"four sheets, each a quarter of the page", {20, 620, 1220, 1820}, 560, 130, 300, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cv::Mat mask = page(2400, 1697);
        std::vector<cv::Rect> views;
        for (const int left : c.lefts) {
            cv::rectangle(mask, cv::Rect(left, 20, c.width, 1657), cv::Scalar(255), 4);
            for (const int top : {300, 1000}) {
                const cv::Rect view(left + c.inset, top, c.view_width, 400);
                cv::rectangle(mask, view, cv::Scalar(255), 3);
                cv::circle(mask, (view.tl() + view.br()) / 2, c.radius, cv::Scalar(255), 3);
                views.push_back(view);
            }
        }
        Hints hints;
        hints.drawing_sheet = true;
        const Outcome out = group(mask, hints);
        ASSERT_EQ(out.result.regions.size(), views.size()) << ::testing::PrintToString(out.result.boxes);
        for (const cv::Rect& view : views) {
            const Box ink{view.x, view.y, view.x + view.width, view.y + view.height};
            EXPECT_EQ(std::count_if(out.result.regions.begin(), out.result.regions.end(),
                                    [&](const Region& r) {
                                        return holds(r.box, ink) && r.box[2] - r.box[0] < view.width + 20;
                                    }),
                      1);
        }
        EXPECT_EQ(std::count_if(out.result.boxes.begin(), out.result.boxes.end(),
                                [](const AuxiliaryBox& b) { return b.reason == FRAME_REASON; }),
                  std::ptrdiff_t(c.lefts.size()));
    }
}

// A drawing sheet's views are drawn at a readable size, framed or not: a clump of dust apart from them, less ink
// than a few letters, is furniture and no doubtful view; a small view with its own outline stays a view.
TEST(GroupingSheet, ATinyMarkApartFromTheViewsIsNoView)
{
    // Drawn about (1700, 1200), far from the views.
    const AddedInk cases[] = {
        {"a speck in the ring its compression left",
         [](cv::Mat& m) {
             cv::circle(m, {1700, 1200}, 6, 255, 2);
             ink(m, {1699, 1199, 3, 3});
         },
         false},
        {"a small view", [](cv::Mat& m) { cv::rectangle(m, cv::Rect(1680, 1180, 60, 40), 255, 2); }, true},
    };
    for (const AddedInk& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome out = two_views_with(c.draw);
        EXPECT_EQ(out.result.regions.size(), c.view ? 3u : 2u);
        EXPECT_TRUE(std::none_of(out.result.regions.begin(), out.result.regions.end(),
                                 [](const Region& r) { return r.uncertain; }));
        EXPECT_EQ(std::count_if(out.result.boxes.begin(), out.result.boxes.end(),
                                [](const AuxiliaryBox& b) { return b.reason == STRAY_MARK_REASON; }),
                  c.view ? 0 : 1);
    }
}

// Notes smeared as a hand-held phone or a moving sheet smears them: the letters of some words run together into
// one solid piece each, as wide as the word, and two words of adjacent lines touching into one piece of both
// lines. Those words are notes as much as their neighbours. Two thin views drawn in heavy strokes are as solid,
// and stand in a row with the letter naming them: a row is notes by words read by their glyphs, and they stay views.
TEST(GroupingSheet, WordsWhoseLettersRunTogetherStayNotes)
{
    const GroupingResult r = framed_sheet([](cv::Mat& rgb, const cv::Scalar& black) {
        cv::rectangle(rgb, cv::Rect(300, 250, 200, 300), black, 2);
        cv::rectangle(rgb, cv::Rect(900, 250, 200, 200), black, 2);
        for (const int x : {300, 580}) {
            cv::rectangle(rgb, cv::Rect(x, 600, 240, 24), black, 5);
            cv::line(rgb, {x, 612}, {x + 240, 612}, black, 3);
        }
        cv::putText(rgb, "A", {250, 622}, cv::FONT_HERSHEY_SIMPLEX, 0.8, black, 2);
        cv::putText(rgb, "1. UNLESS STATED OTHERWISE", {120, 700}, cv::FONT_HERSHEY_SIMPLEX, 0.8, black, 2);
        cv::putText(rgb, "ALL EDGES ARE BROKEN", {150, 735}, cv::FONT_HERSHEY_SIMPLEX, 0.8, black, 2);
        cv::putText(rgb, "2. REMOVE BURRS BEFORE PAINTING", {120, 770}, cv::FONT_HERSHEY_SIMPLEX, 0.8, black, 2);
        // A smear along the middle of the last two lines: the gaps between letters fill with ink.
        const cv::Rect along(200, 710, 160, 70);
        cv::erode(rgb(along), rgb(along), cv::Mat::ones(1, 5, CV_8U));
        // The first words of the first two lines touch, "UNLESS" over "ALL": smeared, one solid piece of two lines.
        cv::line(rgb, {175, 700}, {175, 718}, black, 3);
        const cv::Rect across(150, 676, 120, 66);
        cv::erode(rgb(across), rgb(across), cv::Mat::ones(1, 5, CV_8U));
    });
    const auto proposed = [&](const Box& view) {
        return std::any_of(r.regions.begin(), r.regions.end(),
                           [&](const Region& region) { return holds(region.box, view); });
    };
    for (const Box view : {Box{300, 250, 500, 550}, Box{900, 250, 1100, 450}, Box{300, 600, 540, 624},
                           Box{580, 600, 820, 624}})
        EXPECT_TRUE(proposed(view)) << view[0] << "," << view[1];
    for (const Region& region : r.regions)
        EXPECT_LT(region.box[3], 676) << "a word of the notes proposed at " << region.box[0] << "," << region.box[1];
}

// Glyphs read as a word of the notes whose tallest glyph is 35 pixels (text at most 35 high, no glyph over 70, letters
// run together at least 0.33 * 35 = 11.55 high, a letter at most 1.5 times as wide as high).
TEST(GroupingNotes, GlyphsReadAsAWord)
{
    struct Case {
        const char* name;
        std::vector<int> glyphs;
        int width;
        double solidity;  // of a single glyph's convex hull
        int height;   // 0: no word
    };
    const Case cases[] = {
        {"letters of one line", {14, 16, 15}, 80, 0.3, 15},
        {"two lines' letters touching beside a letter", {43, 17}, 90, 0.3, 17},
        {"two glyphs both above text height", {40, 42}, 90, 0.3, 0},
        {"a glyph taller than two lines", {80, 15}, 90, 0.3, 0},
        {"one letter", {20}, 25, 0.3, 20},
        {"one long drawn outline", {20}, 100, 0.2, 0},
        {"a word's letters run together", {20}, 100, 0.5, 20},
        {"a dash, solid but a stroke's width", {4}, 40, 1.0, 0},
        {"a solid piece just under the run-together height", {11}, 60, 0.8, 0},
        {"two lines' words run together", {50}, 120, 0.5, 25},
        {"a solid piece of two lines' height, no wider than a letter", {50}, 70, 0.8, 0},
        {"a solid piece taller than two lines", {80}, 200, 0.8, 0},
        {"nothing", {}, 0, 0.0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(glyph_word_height(c.glyphs, c.width, c.solidity, 35.0), c.height) << c.name;
}

// Dots 3 px square every 8 px over a 1600 x 1200 page: some thirty thousand pieces, too many to weigh each
// against every cluster (that grows with their square). The page is kept as one region, in moments, and a cancel
// is answered while the pieces are weighed.
TEST(Grouping, TooManyPiecesKeepThePageWhole)
{
    cv::Mat mask = page(1600, 1200);
    for (int y = 4; y + 3 <= mask.rows; y += 8)
        for (int x = 4; x + 3 <= mask.cols; x += 8)
            ink(mask, {x, y, 3, 3});
    const auto started = std::chrono::steady_clock::now();
    const Outcome out = group(mask);
    EXPECT_LT(std::chrono::steady_clock::now() - started, korvex::testing::HANG_TIME) << "hang guard";
    EXPECT_TRUE(out.result.crowded);
    ASSERT_EQ(out.result.regions.size(), 1u);
    EXPECT_EQ(out.result.regions[0].box, (Box{0, 0, 1600, 1200}));
    EXPECT_TRUE(out.result.regions[0].uncertain);

    // Fewer, larger dots are weighed as usual; a cancel is answered there.
    cv::Mat fewer = page(1600, 1200);
    for (int y = 20; y + 6 <= fewer.rows; y += 24)
        for (int x = 100; x + 6 <= 1500; x += 24)
            ink(fewer, {x, y, 6, 6});
    cv::Mat auxiliary = cv::Mat::zeros(fewer.size(), CV_8UC1);
    Hints hints;
    int asked = 0;
    EXPECT_THROW(grouping(fewer, auxiliary, hints, [&] { return ++asked > 100; }), Interrupted);
    EXPECT_EQ(asked, 101);
}

}  // namespace
}  // namespace korvex::extraction::grouping_test
