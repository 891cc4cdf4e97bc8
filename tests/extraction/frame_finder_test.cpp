#include "app/extraction/frame_finder.h"

#include "platform/errors.h"
#include "tests/extraction/sheet_maker.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace korvex::extraction {
namespace {

TEST(FrameRuleRuns, MiddleOfEachRun)
{
    EXPECT_EQ(frame_rule_runs({}), std::vector<int>{});
    EXPECT_EQ(frame_rule_runs({false, false}), std::vector<int>{});
    EXPECT_EQ(frame_rule_runs({false, true, true, true, false, true}), (std::vector<int>{2, 5}));
    EXPECT_EQ(frame_rule_runs({true, true, true, true}), (std::vector<int>{1}));  // (0 + 3) / 2
}

// Lines odd and even, of one pixel, longer than the mask, on noise of sparse and dense ink and on a drawn sheet whose
// rules reach the border: the opening agrees with cv::morphologyEx pixel for pixel.
TEST(LineOpening, MatchesMorphologyEx)
{
    cv::Mat sparse(97, 131, CV_8UC1), dense(97, 131, CV_8UC1);
    cv::RNG rng(7);
    rng.fill(sparse, cv::RNG::UNIFORM, 0, 256);
    rng.fill(dense, cv::RNG::UNIFORM, 0, 256);
    testing::SheetLayout edge_to_edge;
    edge_to_edge.outer_inset = 0;
    cv::Mat sheet;
    cv::resize(testing::ink_of(testing::draw_sheet(edge_to_edge)), sheet, {354, 250}, 0, 0, cv::INTER_NEAREST);
    const cv::Mat masks[] = {sparse > 200, dense > 30, sheet};
    for (const cv::Mat& mask : masks)
        for (const int length : {1, 2, 3, 12, 13, 40, 96, 97, 131, 200, 1000})
            for (const bool along_rows : {true, false}) {
                const int width = along_rows ? length : 1, height = along_rows ? 1 : length;
                cv::Mat expected;
                cv::morphologyEx(mask, expected, cv::MORPH_OPEN, cv::Mat::ones(height, width, CV_8U));
                const cv::Mat got = line_opening(mask, width, height);
                ASSERT_EQ(got.type(), CV_8UC1);
                EXPECT_EQ(cv::countNonZero(got != expected), 0) << mask.size() << " " << width << " x " << height;
            }
    EXPECT_THROW(line_opening(masks[0], 3, 3), ProgrammingError);
    EXPECT_THROW(line_opening(cv::Mat::zeros(4, 4, CV_32F), 3, 1), ProgrammingError);
    EXPECT_TRUE(line_opening(cv::Mat(0, 0, CV_8UC1), 5, 1).empty());
}

cv::Mat sheet_mask(const testing::SheetLayout& layout) { return testing::ink_of(testing::draw_sheet(layout)); }

struct FrameCase {
    const char* name;
    testing::SheetLayout layout;
    bool confirmed;
    std::size_t title_records;
};
testing::SheetLayout spec_with(int inner, bool ticks, bool title, bool views)
{
    testing::SheetLayout layout;
    layout.inner_inset = inner;
    layout.ticks = ticks;
    layout.title = title;
    layout.views = views;
    return layout;
}
const FrameCase FRAME_CASES[] = {
    {"double_ticks_title_views", spec_with(50, true, true, true), true, 1},
    {"double_ticks_only", spec_with(50, true, false, true), false, 0},
    {"single_with_title", spec_with(20, false, true, true), true, 1},
    {"single_without_title", spec_with(20, false, false, true), false, 0},
    {"double_without_ticks_or_title", spec_with(50, false, false, true), false, 0},
    {"nothing_inside_but_title", spec_with(50, true, true, false), false, 0},
};
class FrameDecision : public ::testing::TestWithParam<FrameCase> {};
TEST_P(FrameDecision, ConfirmsOnlyWithCorroboration)
{
    const FrameCase& c = GetParam();
    Hints hints;
    hints.confirmed_frame = Box{1, 2, 3, 4};  // left by an earlier call: removed first
    hints.frame_inner = Box{1, 2, 3, 4};
    const FrameResult r = frame_and_title(sheet_mask(c.layout), hints);
    const Box frame{20, 20, 1394, 980};
    if (c.confirmed) {
        ASSERT_EQ(r.boxes.size(), 1 + c.title_records);
        EXPECT_EQ(r.boxes[0], (AuxiliaryBox{frame, FRAME_REASON}));
        EXPECT_TRUE(r.uncertain.empty());
        EXPECT_EQ(hints.confirmed_frame, frame);
        const int i = c.layout.inner_inset;
        EXPECT_EQ(hints.frame_inner, (Box{i, i, 1413 - i, 999 - i}));
        EXPECT_EQ(r.aux.at<uchar>(20, 700), 255);    // the outer top rule
        EXPECT_EQ(r.aux.at<uchar>(500, 1393), 255);  // the outer right rule
        EXPECT_EQ(r.aux.at<uchar>(250, 282), 0);     // a view stays on the page
    } else {
        EXPECT_TRUE(r.boxes.empty());
        EXPECT_EQ(cv::countNonZero(r.aux), 0);
        EXPECT_EQ(r.uncertain, std::vector<Box>{frame});
        EXPECT_FALSE(hints.confirmed_frame.has_value());
        EXPECT_FALSE(hints.frame_inner.has_value());
    }
}
INSTANTIATE_TEST_SUITE_P(Frames, FrameDecision, ::testing::ValuesIn(FRAME_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FrameAndTitle, TitleBlockAndZoneTicksBecomeFurniture)
{
    Hints hints;
    const FrameResult r = frame_and_title(sheet_mask(spec_with(50, true, true, true)), hints);
    ASSERT_EQ(r.boxes.size(), 2u);
    EXPECT_EQ(r.boxes[1].reason, TITLE_REASON);
    // The title block stands on the inner bottom rule against the inner right rule: 939..1363 x 849..949.
    const Box title = r.boxes[1].box;
    EXPECT_TRUE(contains(title, Box{939, 849, 1364, 950}, 4)) << title[0] << "," << title[1] << "," << title[2];
    EXPECT_GE(title[0], 50);
    EXPECT_LE(title[2], 1363 + 3 + 1);
    EXPECT_EQ(cv::countNonZero(r.aux(cv::Rect(title[0], title[1], title[2] - title[0], title[3] - title[1]))),
              (title[2] - title[0]) * (title[3] - title[1]));
    EXPECT_EQ(r.aux.at<uchar>(35, 1414 * 3 / 16), 255);  // a zone tick in the top band
    EXPECT_EQ(r.aux.at<uchar>(int(0.6 * 1000) - 10, int(0.3 * 1414)), 0);  // the dimension value stays
}

TEST(FrameAndTitle, GivesRulesBackToADrawingThatReachesTheFrame)
{
    auto release = [](int left) {
        cv::Mat mask = sheet_mask(spec_with(50, true, true, false));
        // Dilated 3 x 3 its box is [left, 400, left + 280, 600].
        cv::rectangle(mask, cv::Rect(left + 1, 401, 278, 198), cv::Scalar(255), 2);
        Hints hints;
        return frame_and_title(mask, hints).aux;
    };
    const cv::Mat near = release(60);
    EXPECT_EQ(near.at<uchar>(500, 20), 0);    // both left rules released on the component's rows
    EXPECT_EQ(near.at<uchar>(500, 50), 0);
    EXPECT_EQ(near.at<uchar>(392, 50), 0);
    EXPECT_EQ(near.at<uchar>(300, 20), 255);  // above and below the window they stay furniture
    EXPECT_EQ(near.at<uchar>(700, 50), 255);
    // A drawing standing clear of the inner rule, even a dozen pixels off, leaves both rules furniture: released,
    // they would join it to a filing strip beyond.
    for (const int left : {66, 80}) {
        const cv::Mat far = release(left);
        EXPECT_EQ(far.at<uchar>(500, 20), 255) << left;
        EXPECT_EQ(far.at<uchar>(500, 50), 255) << left;
    }
}

// A box drawn into the inner frame's top-left corner (x 50..450, y 50..130, a mark inside it) is furniture with
// the rules it stands on; drawings just below and beside it keep their ink. Without its closing right side the
// line stays ink.
TEST(FrameAndTitle, BoxInAFrameCornerIsFurniture)
{
    for (const bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "closed" : "open");
        cv::Mat mask = sheet_mask(testing::SheetLayout{});
        cv::line(mask, {50, 130}, {450, 130}, cv::Scalar(255), 2);
        if (closed)
            cv::line(mask, {450, 50}, {450, 130}, cv::Scalar(255), 2);
        cv::line(mask, {400, 80}, {430, 80}, cv::Scalar(255), 1);
        cv::rectangle(mask, cv::Rect(300, 138, 80, 80), cv::Scalar(255), 2);  // below
        cv::rectangle(mask, cv::Rect(470, 60, 60, 100), cv::Scalar(255), 2);  // beside
        Hints hints;
        const FrameResult r = frame_and_title(mask, hints);
        ASSERT_TRUE(hints.confirmed_frame.has_value());
        EXPECT_EQ(r.aux.at<uchar>(130, 200), closed ? 255 : 0);
        EXPECT_EQ(r.aux.at<uchar>(90, 450), closed ? 255 : 0);
        EXPECT_EQ(r.aux.at<uchar>(80, 415), closed ? 255 : 0);
        if (closed) {
            EXPECT_EQ(r.aux.at<uchar>(50, 200), 255);  // the rules under the box stay furniture
            EXPECT_EQ(r.aux.at<uchar>(90, 50), 255);
        }
        EXPECT_EQ(r.aux.at<uchar>(138, 340), 0);
        EXPECT_EQ(r.aux.at<uchar>(180, 300), 0);
        EXPECT_EQ(r.aux.at<uchar>(110, 470), 0);
    }
}

// `mask` with a two-cell box in the inner frame's top-left corner (its sides at x 250 and 450, its bottom line at
// y 130 as the caller drew it), a number written at `number_at` and a view in the field: the box's lines and the
// number are furniture, the view keeps its ink.
void expect_corner_box_furniture(cv::Mat mask, cv::Point number_at)
{
    cv::line(mask, {450, 50}, {450, 130}, cv::Scalar(255), 2);
    cv::line(mask, {250, 50}, {250, 130}, cv::Scalar(255), 2);
    cv::putText(mask, "AB-0425", number_at, cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar(255), 2);
    cv::rectangle(mask, cv::Rect(300, 300, 200, 200), cv::Scalar(255), 2);  // a view in the field
    Hints hints;
    const FrameResult r = frame_and_title(mask, hints);
    ASSERT_TRUE(hints.confirmed_frame.has_value());
    EXPECT_EQ(r.aux.at<uchar>(130, 200), 255);
    EXPECT_EQ(r.aux.at<uchar>(130, 350), 255);
    EXPECT_EQ(r.aux.at<uchar>(90, 450), 255);
    EXPECT_EQ(r.aux.at<uchar>(90, 250), 255);
    const cv::Rect number(number_at.x - 10, 70, 170, 50);
    EXPECT_EQ(cv::countNonZero(mask(number) & ~r.aux(number)), 0);
    EXPECT_EQ(r.aux.at<uchar>(300, 400), 0);
}

// Where the box's line meets the inner left rule, a scan rarely shows the rule at its fitted position (its middle
// down the whole page): a turn the deskew leaves moves it a pixel or two, and thresholding may leave a pixel or two
// of paper between the line's end and the rule. The box, with the number written in it, is furniture all the same.
TEST(FrameAndTitle, BoxInAFrameCornerIsFurnitureWhereItsLineStopsShortOfTheRule)
{
    for (const int gap : {1, 3, 5}) {
        SCOPED_TRACE(gap);
        cv::Mat mask = sheet_mask(testing::SheetLayout{});
        cv::line(mask, {51 + gap, 130}, {450, 130}, cv::Scalar(255), 2);
        expect_corner_box_furniture(mask, {80, 105});
    }
}

// A box of two cells whose bottom line is heavier under its first cell (as a scan's toner lays it, or a tinted
// sheet thresholded): read at the heavier line's lowest row alone, the box would end at the first cell's side, and
// the second cell's number would stay ink.
TEST(FrameAndTitle, BoxInAFrameCornerIsFurnitureWhereItsLineChangesWeight)
{
    for (const int heavier : {2, 4}) {
        SCOPED_TRACE(heavier);
        cv::Mat mask = sheet_mask(testing::SheetLayout{});
        cv::line(mask, {50, 130}, {450, 130}, cv::Scalar(255), 2);
        cv::rectangle(mask, cv::Rect(50, 131, 200, heavier), cv::Scalar(255), cv::FILLED);
        expect_corner_box_furniture(mask, {270, 105});
    }
}

// A view of straight rules hanging from the corner box's bottom line (crossing it) is no part of the box: the
// box's edge facing the field would jut out where the view hangs, which a table never does, and its part inside
// the box goes on across the line, which no mark of the box does.
TEST(FrameAndTitle, ViewHangingFromACornerBoxKeepsItsInk)
{
    cv::Mat mask = sheet_mask(testing::SheetLayout{});
    cv::line(mask, {50, 130}, {450, 130}, cv::Scalar(255), 2);
    cv::line(mask, {450, 50}, {450, 130}, cv::Scalar(255), 2);
    cv::rectangle(mask, cv::Rect(150, 100, 60, 90), cv::Scalar(255), 2);
    for (const int x : {165, 180, 195})
        cv::line(mask, {x, 100}, {x, 190}, cv::Scalar(255), 2);
    Hints hints;
    const FrameResult r = frame_and_title(mask, hints);
    ASSERT_TRUE(hints.confirmed_frame.has_value());
    EXPECT_EQ(r.aux.at<uchar>(189, 180), 0);  // the view's bottom edge and its lines below the box
    EXPECT_EQ(r.aux.at<uchar>(160, 150), 0);
    EXPECT_EQ(r.aux.at<uchar>(160, 165), 0);
    EXPECT_EQ(r.aux.at<uchar>(115, 150), 0);  // and its part inside the box, across the line
    EXPECT_EQ(r.aux.at<uchar>(115, 180), 0);
    EXPECT_EQ(r.aux.at<uchar>(130, 300), 255);  // the box's line beside it stays furniture
}

// A single frame with its title block at 100 pixels inside each edge (10 % of the short side), as scanned sheets
// show it: with a line on the sheet's own edge, with a second rule 80 pixels out on the filing side, and with a
// thick rule whose scanned edge lies beyond the band of r = 3 about its middle.
TEST(FrameAndTitle, ScannedSheetEdgesFilingMarginsAndThickRules)
{
    testing::SheetLayout layout;
    layout.outer_inset = layout.inner_inset = 100;
    layout.ticks = false;
    const cv::Mat single = sheet_mask(layout);
    cv::Mat edge = single.clone();
    cv::rectangle(edge, cv::Point(0, 0), cv::Point(1413, 999), cv::Scalar(255), 1);
    cv::Mat filing = single.clone();
    cv::line(filing, cv::Point(20, 0), cv::Point(20, 999), cv::Scalar(255), 1);
    cv::Mat thick = single.clone();
    cv::line(thick, cv::Point(100, 100), cv::Point(100, 899), cv::Scalar(255), 9);
    const struct {
        const char* name;
        cv::Mat mask;
        Box frame;
        int half;  // of the inner left rule, as ink
    } cases[] = {
        {"edge", edge, {100, 100, 1314, 900}, 1},
        {"filing", filing, {20, 100, 1314, 900}, 1},
        {"thick", thick, {100, 100, 1314, 900}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Hints hints;
        const FrameResult r = frame_and_title(c.mask, hints);
        ASSERT_EQ(r.boxes.size(), 2u);
        EXPECT_EQ(hints.confirmed_frame, c.frame);
        EXPECT_EQ(hints.frame_inner, (Box{100, 100, 1313, 899}));
        for (int x = 100 - c.half; x <= 100 + c.half; ++x)  // the inner left rule, all of its width, is furniture
            EXPECT_EQ(r.aux.at<uchar>(500, x), 255) << x;
        EXPECT_EQ(r.aux.at<uchar>(500, 0), 0);  // the sheet's edge is not the frame
    }
}

// A single frame with a title block across the whole field, 180 pixels high, its upper row line 90 pixels inside
// the bottom rule (past a border's rim, within a filing margin's). Upside down that line stands where a filing
// margin's inner rule would, but the side rules run on across to the top rule: the frame is the same either way.
TEST(FrameAndTitle, TitleBlockAcrossTheFieldUpsideDown)
{
    testing::SheetLayout layout;
    layout.inner_inset = layout.outer_inset;
    layout.title = false;
    cv::Mat upright = sheet_mask(layout);
    for (const int y : {799, 844, 889})
        cv::line(upright, cv::Point(20, y), cv::Point(1393, y), cv::Scalar(255), 1);
    for (const int x : {200, 400, 600, 900, 1150})
        cv::line(upright, cv::Point(x, 799), cv::Point(x, 979), cv::Scalar(255), 1);
    cv::Mat upside_down;
    cv::flip(upright, upside_down, -1);
    for (const bool flipped : {false, true}) {
        SCOPED_TRACE(flipped ? "upside down" : "upright");
        Hints hints;
        const FrameResult r = frame_and_title(flipped ? upside_down : upright, hints);
        ASSERT_EQ(r.boxes.size(), 2u);
        EXPECT_EQ(hints.frame_inner, (Box{20, 20, 1393, 979}));
        const Box block = flipped ? Box{20, 20, 1394, 201} : Box{20, 799, 1394, 980};
        EXPECT_TRUE(contains(r.boxes[1].box, block, 4)) << ::testing::PrintToString(r.boxes[1].box);
        EXPECT_EQ(r.aux.at<uchar>(500, 700), 0);  // the field stays free
    }
}

// A full title block on a sheet turned landscape stands higher than a quarter of the page: 270 of 1000 pixels in
// the lower right corner of a single frame, its grid the only evidence that confirms the frame.
TEST(FrameAndTitle, TallTitleBlockOfALandscapeSheet)
{
    cv::Mat mask = sheet_mask(spec_with(20, false, false, true));
    for (const int y : {709, 779, 849, 919})
        cv::line(mask, cv::Point(800, y), cv::Point(1393, y), cv::Scalar(255), 1);
    for (const int x : {800, 950, 1100, 1250})
        cv::line(mask, cv::Point(x, 709), cv::Point(x, 979), cv::Scalar(255), 1);
    Hints hints;
    const FrameResult r = frame_and_title(mask, hints);
    ASSERT_EQ(r.boxes.size(), 2u);
    EXPECT_TRUE(contains(r.boxes[1].box, Box{800, 709, 1394, 980}, 4)) << ::testing::PrintToString(r.boxes[1].box);
}

// A single frame with its title block in the lower right corner and a numbered box in the top left one, read in
// each of its eight orientations (turned a quarter at a time, and mirrored): turned, the block stands higher than
// wide along a side rule and the box hangs from an end rule, and each is furniture all the same, pixel for pixel.
TEST(FrameAndTitle, TurnedOrMirroredSheetKeepsItsFurniture)
{
    cv::Mat upright = sheet_mask(spec_with(20, false, true, true));
    cv::line(upright, {20, 100}, {420, 100}, cv::Scalar(255), 2);
    cv::line(upright, {420, 20}, {420, 100}, cv::Scalar(255), 2);
    cv::putText(upright, "AB-0425", {240, 75}, cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar(255), 2);
    Hints hints;
    const cv::Mat reference = frame_and_title(upright, hints).aux;
    ASSERT_EQ(reference.at<uchar>(929, 1100), 255);  // inside the title block
    const cv::Rect number(230, 45, 170, 40);          // the corner box's number, all of it
    ASSERT_GT(cv::countNonZero(upright(number)), 0);
    ASSERT_EQ(cv::countNonZero(upright(number) & ~reference(number)), 0);
    const int none = -1;
    for (const int turn : {none, int(cv::ROTATE_90_CLOCKWISE), int(cv::ROTATE_180), int(cv::ROTATE_90_COUNTERCLOCKWISE)})
        for (const bool mirror : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "turn " << turn << (mirror ? " mirrored" : ""));
            cv::Mat sheet = upright.clone();
            if (turn != none)
                cv::rotate(upright, sheet, turn);
            if (mirror)
                cv::flip(sheet, sheet, 1);
            const FrameResult r = frame_and_title(sheet, hints);
            ASSERT_TRUE(hints.confirmed_frame.has_value());
            EXPECT_EQ(std::count_if(r.boxes.begin(), r.boxes.end(),
                                    [](const AuxiliaryBox& b) { return b.reason == TITLE_REASON; }),
                      1);
            cv::Mat back = r.aux.clone();
            if (mirror)
                cv::flip(back, back, 1);
            if (turn == int(cv::ROTATE_180))
                cv::rotate(back, back, cv::ROTATE_180);
            else if (turn != none)
                cv::rotate(back, back, turn == int(cv::ROTATE_90_CLOCKWISE) ? cv::ROTATE_90_COUNTERCLOCKWISE
                                                                            : cv::ROTATE_90_CLOCKWISE);
            // A rule's position is the lower middle of its run of rows, so the ends of its band may move by a
            // pixel turned: the frame's rules are left out of the comparison.
            cv::Mat differs = back != reference;
            cv::rectangle(differs, cv::Point(20, 20), cv::Point(1393, 979), cv::Scalar(0), 9);
            EXPECT_EQ(cv::countNonZero(differs), 0);
        }
}

// The same sheet scanned at half the resolution, its rules a pixel wide: a shallow numbered box in the top left
// corner (a 22-pixel strip at full size) and the title block are furniture as they are at full size.
TEST(FrameAndTitle, ReducedSheetKeepsItsFurniture)
{
    cv::Mat full = sheet_mask(spec_with(20, false, true, true));
    cv::line(full, {20, 42}, {420, 42}, cv::Scalar(255), 2);
    cv::line(full, {420, 20}, {420, 42}, cv::Scalar(255), 2);
    cv::putText(full, "AB-0425", {250, 37}, cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(255), 1);
    for (const double scale : {1.0, 0.5}) {
        SCOPED_TRACE(::testing::Message() << "scale " << scale);
        cv::Mat sheet;
        cv::resize(full, sheet, {}, scale, scale, cv::INTER_AREA);
        sheet = sheet > 64;
        Hints hints;
        const FrameResult r = frame_and_title(sheet, hints);
        ASSERT_TRUE(hints.confirmed_frame.has_value());
        const auto at = [&](int x, int y) { return cv::Point(int(x * scale), int(y * scale)); };
        const cv::Rect number(at(240, 24), at(410, 40));
        ASSERT_GT(cv::countNonZero(sheet(number)), 0);
        EXPECT_EQ(cv::countNonZero(sheet(number) & ~r.aux(number)), 0);
        EXPECT_EQ(r.aux.at<uchar>(at(200, 42)), 255);    // the box's line
        EXPECT_EQ(r.aux.at<uchar>(at(1100, 929)), 255);  // inside the title block
        EXPECT_EQ(r.aux.at<uchar>(at(700, 500)), 0);     // the field stays free
    }
}

// The shade along the top and right edges of an unevenly lit scan, outside the frame and joined round its corner,
// enters no field: the rules beside it stay furniture.
TEST(FrameAndTitle, ShadeAlongTheMarginsLeavesTheRules)
{
    cv::Mat mask = sheet_mask(spec_with(20, false, true, true));
    auto depth = [](int along) { return 1 + std::abs(along % 100 - 50) * 14 / 50; };  // a ragged edge, 1..15 deep
    for (int x = 900; x < 1414; ++x)
        mask(cv::Rect(x, 0, 1, depth(x))).setTo(255);
    for (int y = 0; y < 1000; ++y)
        mask(cv::Rect(1414 - depth(y), y, depth(y), 1)).setTo(255);
    Hints hints;
    const FrameResult r = frame_and_title(mask, hints);
    ASSERT_TRUE(hints.confirmed_frame.has_value());
    EXPECT_EQ(r.aux.at<uchar>(20, 1100), 255);  // the top rule under the shade
    EXPECT_EQ(r.aux.at<uchar>(500, 1393), 255); // the right rule beside it
}

// A picture framed tight cuts through the frame: one side's rule lies beyond the picture and the rules across it run
// on to the picture's edge, which then closes the frame; the views stay. Where the rules across the missing side
// stop short of the edge (a shape open on one side, no cut frame) nothing is confirmed. A strip hung outside a side
// rule (a filing strip's columns) ends short of the cut; the side rule itself still runs on to it. Two sides meeting
// at a corner may be cut together.
TEST(FrameAndTitle, FrameCutByThePicturesEdge)
{
    const cv::Mat sheet = sheet_mask(spec_with(20, false, true, true));  // single rule 20 in, title block, views
    cv::Mat short_sides = sheet.clone();
    short_sides.rowRange(0, 40).setTo(0);
    short_sides(cv::Rect(600, 8, 100, 2)).setTo(255);  // a note above: the print goes on past the rules' ends
    cv::Mat strip = sheet.clone();
    strip(cv::Rect(7, 260, 3, 710)).setTo(255);
    for (const int y : {260, 500, 740, 968})
        strip(cv::Rect(7, y, 14, 2)).setTo(255);
    const struct {
        const char* name;
        cv::Mat mask;
        bool confirmed;
        cv::Point view;  // a pixel of the left view's outline
        cv::Point rule;  // a pixel of the rule facing the cut
    } cases[] = {
        {"top_cut", sheet.rowRange(24, 1000).clone(), true, {282, 250 - 24}, {700, 979 - 24}},
        {"left_cut", sheet.colRange(25, 1414).clone(), true, {282 - 25, 250}, {1393 - 25, 500}},
        {"bottom_cut", sheet.rowRange(0, 978).clone(), true, {282, 250}, {700, 20}},
        {"right_cut", sheet.colRange(0, 1392).clone(), true, {282, 250}, {20, 500}},
        {"top_rule_missing_sides_short", short_sides, false, {282, 250}, {700, 979}},
        {"top_cut_strip_outside_left_rule", strip.rowRange(24, 1000).clone(), true, {282, 250 - 24}, {700, 979 - 24}},
        {"top_and_left_cut", sheet(cv::Range(24, 1000), cv::Range(25, 1414)).clone(), true, {282 - 25, 250 - 24},
         {700 - 25, 979 - 24}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.mask.at<uchar>(c.view), 255);
        ASSERT_EQ(c.mask.at<uchar>(c.rule), 255);
        Hints hints;
        const FrameResult r = frame_and_title(c.mask, hints);
        EXPECT_EQ(hints.confirmed_frame.has_value(), c.confirmed);
        EXPECT_EQ(r.aux.at<uchar>(c.view), 0);
        EXPECT_EQ(r.aux.at<uchar>(c.rule), c.confirmed ? 255 : 0);
        if (c.confirmed) {
            EXPECT_EQ(r.boxes.size(), 2u);  // the frame and its title block
        }
    }
}

// A print shifted on its paper is cut by the paper's unprinted rim: the rules across the cut side end where the print
// ends, short of the picture's edge, and that edge closes the frame, also where it cuts through the title block
// (whose last line went with the rule) and leaves the block's top line standing inside it. A line running along
// the print's edge there, broken, is a rule not found, not a cut.
TEST(FrameAndTitle, FrameCutByThePrintsEdge)
{
    const cv::Mat sheet = sheet_mask(spec_with(20, false, true, true));  // single rule 20 in, title block, views
    const auto rimmed = [&](std::initializer_list<cv::Rect> unprinted) {
        cv::Mat mask = sheet.clone();
        for (const cv::Rect& rim : unprinted)
            mask(rim).setTo(0);
        return mask;
    };
    cv::Mat ruled_edge = rimmed({{0, 0, 1414, 40}});
    for (int x = 20; x < 1394; x += 40)
        ruled_edge(cv::Rect(x, 40, 20, 2)).setTo(255);  // half the edge inked
    const struct {
        const char* name;
        cv::Mat mask;
        bool confirmed;
    } cases[] = {
        {"top_rim", rimmed({{0, 0, 1414, 40}}), true},
        {"left_rim", rimmed({{0, 0, 40, 1000}}), true},
        {"left_and_bottom_rim_through_the_title_block", rimmed({{0, 0, 40, 1000}, {0, 960, 1414, 40}}), true},
        {"top_and_right_rim", rimmed({{0, 0, 1414, 40}, {1374, 0, 40, 1000}}), true},
        {"broken_rule_along_the_edge", ruled_edge, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Hints hints;
        const FrameResult r = frame_and_title(c.mask, hints);
        EXPECT_EQ(hints.confirmed_frame.has_value(), c.confirmed);
        EXPECT_EQ(r.aux.at<uchar>(250, 282), 0);  // the left view
        if (c.confirmed) {
            EXPECT_EQ(r.boxes.size(), 2u);  // the frame and its title block
            EXPECT_EQ(r.aux.at<uchar>(500, 700), 0);  // the field between the views
            EXPECT_EQ(r.aux.at<uchar>(930, 1200), 255);  // inside the title block
        }
    }
}

// A straightened scan's picture is turned with the page: the edge that cut the frame runs aslant across it, and the
// side rules run on to that edge, not to the page's own. Without the picture's outline the frame is open there.
TEST(FrameAndTitle, FrameCutByATurnedPicturesEdge)
{
    cv::Mat picture = cv::Mat::zeros(1000, 1414, CV_8UC1);
    const std::vector<cv::Point> outline{{0, 40}, {1413, 70}, {1413, 999}, {0, 999}};
    cv::fillPoly(picture, std::vector<std::vector<cv::Point>>{outline}, cv::Scalar(255));
    const cv::Mat mask = sheet_mask(spec_with(20, false, true, true)) & picture;
    ASSERT_EQ(cv::countNonZero(mask.row(20)), 0);  // the top rule lies beyond the picture
    for (const bool outlined : {false, true}) {
        SCOPED_TRACE(outlined ? "outlined" : "page edge");
        Hints hints;
        const FrameResult r = frame_and_title(mask, hints, outlined ? picture : cv::Mat());
        EXPECT_EQ(hints.confirmed_frame.has_value(), outlined);
        EXPECT_EQ(r.aux.at<uchar>(500, 20), outlined ? 255 : 0);  // the left rule
        EXPECT_EQ(r.aux.at<uchar>(250, 282), 0);                  // the left view
    }
}

// Frames as scans show them, each confirmed with its inner rules where they are: a title block of one band of
// cells standing on the bottom rule (its lower line is the rule), also with a grain on its top line; the paper's
// own edge in the picture with the frame's left rule a filing margin further in, past 13 % of the picture's width.
TEST(FrameAndTitle, FramesAsScannedAndPrinted)
{
    cv::Mat one_band = sheet_mask(spec_with(20, false, false, true));
    cv::line(one_band, {20, 899}, {1393, 899}, cv::Scalar(255), 1);
    cv::line(one_band, {20, 939}, {500, 939}, cv::Scalar(255), 1);
    for (const int x : {100, 200, 300, 400, 500})
        cv::line(one_band, {x, 899}, {x, 979}, cv::Scalar(255), 1);

    // A grain standing on the block's top line stretches its box above the line.
    cv::Mat grain_on_block = one_band.clone();
    cv::rectangle(grain_on_block, cv::Point(250, 878), cv::Point(252, 899), cv::Scalar(255), cv::FILLED);

    cv::Mat paper_edge = sheet_mask(spec_with(20, false, true, true));
    paper_edge.colRange(0, 190).setTo(0);
    cv::line(paper_edge, {190, 20}, {190, 979}, cv::Scalar(255), 1);
    cv::rectangle(paper_edge, cv::Point(96, 6), cv::Point(1407, 993), cv::Scalar(255), 1);

    const struct {
        const char* name;
        cv::Mat mask;
        Box frame, inner;
    } cases[] = {
        {"one_band_title", one_band, {20, 20, 1394, 980}, {20, 20, 1393, 979}},
        {"grain_on_one_band_title", grain_on_block, {20, 20, 1394, 980}, {20, 20, 1393, 979}},
        {"paper_edge", paper_edge, {96, 6, 1408, 994}, {190, 20, 1393, 979}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Hints hints;
        const FrameResult r = frame_and_title(c.mask, hints);
        EXPECT_EQ(hints.confirmed_frame, c.frame);
        EXPECT_EQ(hints.frame_inner, c.inner);
        EXPECT_EQ(r.boxes.size(), 2u);
        if (!r.boxes.empty()) {
            EXPECT_EQ(r.boxes[0].box, c.frame);
        }
        const int y = (c.inner[1] + c.inner[3]) / 2;
        EXPECT_EQ(r.aux.at<uchar>(y, c.inner[0]), 255);  // the inner left rule
        EXPECT_TRUE(r.uncertain.empty());
    }
}

TEST(FrameAndTitle, RefusalsLeaveNoTrace)
{
    Hints hints;
    hints.confirmed_frame = Box{0, 0, 5, 5};
    cv::Mat three_sides = sheet_mask(spec_with(50, true, true, true));
    three_sides.colRange(0, 60).setTo(0);  // no left rule
    three_sides(cv::Rect(20, 500, 20, 2)).setTo(255);  // and the print goes on past the rules' ends
    FrameResult r = frame_and_title(three_sides, hints);
    EXPECT_TRUE(r.boxes.empty() && r.uncertain.empty());
    EXPECT_FALSE(hints.confirmed_frame.has_value());

    // Side rules only count before 13 % and after 87 % of the page: a rule at 13.1 % is no left rule. The top and
    // bottom rules stop short of the left edge and of the print's (run on to either, they would be a frame cut
    // there).
    cv::Mat inset = cv::Mat::zeros(1000, 1414, CV_8UC1);
    cv::line(inset, cv::Point(20, 500), cv::Point(40, 500), cv::Scalar(255), 1);
    cv::line(inset, cv::Point(150, 20), cv::Point(1413, 20), cv::Scalar(255), 1);
    cv::line(inset, cv::Point(150, 979), cv::Point(1413, 979), cv::Scalar(255), 1);
    for (const int x : {186, 1300})
        cv::line(inset, cv::Point(x, 20), cv::Point(x, 979), cv::Scalar(255), 1);
    EXPECT_TRUE(frame_and_title(inset, hints).uncertain.empty());
    cv::line(inset, cv::Point(150, 20), cv::Point(150, 979), cv::Scalar(255), 1);
    EXPECT_EQ(frame_and_title(inset, hints).uncertain, std::vector<Box>{(Box{150, 20, 1301, 980})});
    EXPECT_TRUE(frame_and_title(cv::Mat::zeros(50, 50, CV_8UC1), hints).uncertain.empty());
    EXPECT_THROW(frame_and_title(cv::Mat(5, 5, CV_8UC3), hints), ProgrammingError);
}

}  // namespace
}  // namespace korvex::extraction
