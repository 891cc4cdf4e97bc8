#include "app/extraction/extraction_geometry.h"

#include "platform/errors.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace korvex::extraction {
namespace {

Box box_of(const Labels& l, int i)
{
    const int* s = l.stats.ptr<int>(i);
    return {s[0], s[1], s[0] + s[2], s[1] + s[3]};
}

// Square A on columns 20..99 and a second part from column 100 + gap on, rows 40..139 of a 200 x 300 page.
cv::Mat two_parts(int gap, int second_width, int second_height = 100)
{
    cv::Mat clean = cv::Mat::zeros(200, 300, CV_8UC1);
    clean(cv::Rect(20, 40, 80, 100)).setTo(255);
    clean(cv::Rect(100 + gap, 40, second_width, second_height)).setTo(255);
    return clean;
}

TEST(ComponentLabels, CutsBlankBandsBetweenSubstantialDrawings)
{
    const cv::Mat empty = cv::Mat::zeros(50, 50, CV_8UC1);
    EXPECT_EQ(component_labels(empty).count, 1);

    for (const int gap : {1, 3, 4}) {
        SCOPED_TRACE(gap);
        const cv::Mat clean = two_parts(gap, 80);
        const cv::Mat before = clean.clone();
        std::vector<Box> splits;
        const Labels l = component_labels(clean, nullptr, &splits);
        ASSERT_EQ(l.count, 3);
        EXPECT_EQ(box_of(l, 1), (Box{18, 38, 100, 142}));  // ends at its own ink on the gap side
        EXPECT_EQ(box_of(l, 2), (Box{100 + gap, 38, 182 + gap, 142}));
        EXPECT_TRUE(splits.empty());  // without separation evidence only full cuts happen
        EXPECT_EQ(cv::countNonZero(clean != before), 0);
    }
}

TEST(ComponentLabels, KeepsSmallPartsJoined)
{
    // Too few pixels, too thin, and too small a share of the common box.
    for (const auto& [w, h] : {std::pair{4, 5}, std::pair{60, 8}, std::pair{14, 14}}) {
        SCOPED_TRACE(w * 1000 + h);
        EXPECT_EQ(component_labels(two_parts(3, w, h)).count, 2);
    }
}

TEST(ComponentLabels, FaintCrossingsAreCutAlongOneReportedLine)
{
    cv::Mat clean = two_parts(3, 80);
    const cv::Mat separation = clean.clone();
    clean(cv::Rect(100, 90, 3, 1)).setTo(255);  // a faint join across the gap, absent from the strong ink
    std::vector<Box> splits;
    const Labels l = component_labels(clean, &separation, &splits);
    EXPECT_EQ(l.count, 3);
    // The grown box starts at column 18: the run is columns 82..84 inside it, the middle 83 -> page column 101.
    EXPECT_EQ(splits, std::vector<Box>{(Box{101, 38, 102, 142})});
    EXPECT_EQ(l.labels.at<int>(90, 101), 0);
    // Without a list the cut is still made.
    EXPECT_EQ(component_labels(clean, &separation).count, 3);
    // Without separation the joined ink is one drawing.
    EXPECT_EQ(component_labels(clean).count, 2);
}


// Anchor box 200 x 100, area 6,000: satellites by pixels, box, or slenderness, within the size limits.
struct SatelliteCase {
    const char* name;
    int width, height, area;
    bool satellite;
};
const SatelliteCase SATELLITE_CASES[] = {
    {"footprint_exactly_small", 40, 30, 1000, true},
    {"pixels_exactly_small", 100, 40, 960, true},
    {"footprint_at_ceiling", 100, 44, 900, true},
    {"large_thick_and_heavy", 100, 45, 2000, false},
    {"too_long_not_slender", 140, 30, 900, false},
    {"longest_side_at_limit", 130, 30, 900, true},
    {"slender_waives_length", 140, 20, 2000, true},
    {"slender_nearly_anchor_long", 190, 18, 100000, true},
    {"anchor_sized_never", 200, 100, 1, false},
};
class Satellite : public ::testing::TestWithParam<SatelliteCase> {};
TEST_P(Satellite, FollowsSizeRules)
{
    const SatelliteCase& c = GetParam();
    const Component anchor{1, {0, 0, 200, 100}, 6000};
    const Component item{2, {300, 300, 300 + c.width, 300 + c.height}, c.area};
    EXPECT_EQ(is_satellite(anchor, item), c.satellite);
}
INSTANTIATE_TEST_SUITE_P(Attachment, Satellite, ::testing::ValuesIn(SATELLITE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Labels of a 100 x 100 page: one anchor shape (label 1), one tested part (label 2), optional third (label 3).
cv::Mat labelled(const std::vector<std::pair<cv::Rect, int>>& fills)
{
    cv::Mat labels = cv::Mat::zeros(100, 100, CV_32S);
    for (const auto& [rect, id] : fills)
        labels(rect).setTo(id);
    return labels;
}

// A 3-pixel ring on 10..289 x 10..189 of a 300 x 200 page, grown and labelled as the grouping does, with what
// `draw` puts in its opening: a view there makes it a border, holes alone leave it a product's outline.
TEST(HoldsAView, ViewsAreWhatIsNoHole)
{
    struct Case {
        const char* name;
        void (*draw)(cv::Mat&);
        bool view;
    };
    const Case cases[] = {
        {"nothing", [](cv::Mat&) {}, false},
        {"holes", [](cv::Mat& m) {
             cv::circle(m, {80, 100}, 20, cv::Scalar(255), 2);
             cv::circle(m, {220, 100}, 20, cv::Scalar(255), 2);
             cv::rectangle(m, cv::Rect(130, 60, 40, 80), cv::Scalar(255), 2);  // a slot
         }, false},
        {"hole_in_a_hole", [](cv::Mat& m) {
             cv::circle(m, {150, 100}, 40, cv::Scalar(255), 2);
             cv::circle(m, {150, 100}, 20, cv::Scalar(255), 2);
         }, false},
        {"view_of_two_panels", [](cv::Mat& m) {
             cv::rectangle(m, cv::Rect(60, 50, 80, 80), cv::Scalar(255), 2);
             cv::line(m, {60, 90}, {139, 90}, cv::Scalar(255), 2);
         }, true},
        {"open_stroke", [](cv::Mat& m) { cv::line(m, {60, 100}, {240, 100}, cv::Scalar(255), 2); }, true},
        {"holes_and_a_view", [](cv::Mat& m) {
             cv::circle(m, {80, 100}, 20, cv::Scalar(255), 2);
             cv::line(m, {150, 60}, {150, 150}, cv::Scalar(255), 2);
         }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat clean = cv::Mat::zeros(200, 300, CV_8UC1);
        cv::rectangle(clean, cv::Rect(10, 10, 280, 180), cv::Scalar(255), 3);
        c.draw(clean);
        const Labels l = component_labels(clean);
        const int ring = l.labels.at<int>(11, 150);
        const Component item{ring, box_of(l, ring), l.stats.at<int>(ring, cv::CC_STAT_AREA)};
        cv::Mat field = cv::Mat::zeros(clean.size(), CV_8UC1);
        field(cv::Rect(16, 16, 268, 168)).setTo(255);
        EXPECT_EQ(holds_a_view(item, l.labels, field), c.view);
    }
    EXPECT_THROW(holds_a_view({1, {0, 0, 5, 5}, 1}, cv::Mat::zeros(5, 5, CV_32S), cv::Mat()), ProgrammingError);
}

// Labelled noise counted under masks set nowhere, everywhere, on single pixels about each block of 16 and at a
// row's last pixels, on a width no multiple of 16: each label's count is the pixels it shares with the mask.
TEST(PixelsPerLabel, CountsTheMaskedPixelsOfEachLabel)
{
    cv::Mat labels(37, 101, CV_32SC1);
    cv::RNG(7).fill(labels, cv::RNG::UNIFORM, 0, 9);
    cv::Mat dots = cv::Mat::zeros(labels.size(), CV_8UC1);
    for (const cv::Point p : {cv::Point(0, 0), cv::Point(15, 1), cv::Point(16, 3), cv::Point(32, 4), cv::Point(47, 20),
                              cv::Point(100, 36), cv::Point(96, 5), cv::Point(97, 5)})
        dots.at<unsigned char>(p) = 200;
    cv::Mat noise(labels.size(), CV_8UC1);
    cv::RNG(8).fill(noise, cv::RNG::UNIFORM, 0, 256);
    for (const cv::Mat& mask : {cv::Mat(cv::Mat::zeros(labels.size(), CV_8UC1)),
                                cv::Mat(labels.size(), CV_8UC1, cv::Scalar(1)), dots, cv::Mat(noise > 240)}) {
        std::vector<int> expected(9, 0);
        for (int y = 0; y < labels.rows; ++y)
            for (int x = 0; x < labels.cols; ++x)
                expected[std::size_t(labels.at<int>(y, x))] += mask.at<unsigned char>(y, x) != 0;
        EXPECT_EQ(pixels_per_label(labels, 9, mask), expected);
    }
}

TEST(EnclosedFraction, ClosedOutlinesEncloseOpenOnesDoNot)
{
    // A ring on 10..89 with a 3-pixel wall, a part in its hole.
    cv::Mat ring = labelled({{{10, 10, 80, 80}, 1}, {{13, 13, 74, 74}, 0}, {{40, 40, 10, 10}, 2}});
    const Component frame{1, {10, 10, 90, 90}, 0};
    EXPECT_DOUBLE_EQ(enclosed_fraction(ring, frame, {2, {40, 40, 50, 50}, 100}), 1.0);
    // The roles are not interchangeable, and a box reaching one pixel out gives 0 at once.
    EXPECT_DOUBLE_EQ(enclosed_fraction(ring, {2, {40, 40, 50, 50}, 100}, frame), 0.0);
    EXPECT_DOUBLE_EQ(enclosed_fraction(ring, {1, {11, 10, 90, 90}, 0}, {2, {10, 40, 50, 50}, 100}), 0.0);
    // Shared edges still nest: the ring's own box against a part lying on its wall.
    cv::Mat edge = ring.clone();
    edge(cv::Rect(10, 40, 2, 5)).setTo(2);
    EXPECT_GT(enclosed_fraction(edge, frame, {2, {10, 40, 50, 50}, 100}), 0.9);

    // An L: the part in its open corner is inside the box but outside the strokes.
    cv::Mat ell = labelled({{{10, 10, 4, 80}, 1}, {{10, 86, 80, 4}, 1}, {{50, 30, 10, 10}, 2}});
    EXPECT_DOUBLE_EQ(enclosed_fraction(ell, {1, {10, 10, 90, 90}, 0}, {2, {50, 30, 60, 40}, 100}), 0.0);

    // A U closed only by a third component does not enclose its bay.
    cv::Mat cup = labelled({{{10, 10, 4, 80}, 1}, {{86, 10, 4, 80}, 1}, {{10, 86, 80, 4}, 1},
                            {{14, 10, 72, 4}, 3}, {{40, 40, 10, 10}, 2}});
    EXPECT_DOUBLE_EQ(enclosed_fraction(cup, {1, {10, 10, 90, 90}, 0}, {2, {40, 40, 50, 50}, 100}), 0.0);

    // A part without its own pixels in its box divides by one.
    EXPECT_DOUBLE_EQ(enclosed_fraction(ring, frame, {7, {40, 40, 50, 50}, 0}), 0.0);
}

TEST(NativePartBound, OneTightPathMustCoverBoth)
{
    const Component anchor{1, {100, 100, 200, 200}, 5000};  // box area 10,000
    const Component item{2, {210, 150, 220, 160}, 50};
    struct Case {
        const char* name;
        BoxF path;
        bool bound;
    };
    const Case cases[] = {
        {"tight_cover", {100, 100, 220, 200}, true},
        {"exactly_twice_area", {100, 100, 300, 200}, true},
        {"over_twice_area", {100, 100, 300, 200.01}, false},
        {"short_of_anchor_by_4", {104, 104, 218, 196}, true},
        {"short_of_anchor_by_5", {105, 100, 220, 200}, false},
        {"short_of_item_by_2", {100, 100, 218, 200}, true},
        {"short_of_item_by_3", {100, 100, 217, 200}, false},
        {"anchor_only", {100, 100, 200, 200}, false},
        {"item_only", {205, 145, 225, 165}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Hints hints;
        hints.geometry = {{0, 0, 1000, 1000}, c.path};  // a whole-sheet path is never evidence
        EXPECT_EQ(native_part_bound(anchor, item, hints), c.bound);
    }
    EXPECT_FALSE(native_part_bound(anchor, item, Hints{}));
}

TEST(PaddedRegions, MarginsStopHalfwayToNeighbours)
{
    struct Case {
        const char* name;
        std::vector<Box> boxes;
        cv::Size page;
        std::vector<Box> expected;
    };
    const Case cases[] = {
        {"empty", {}, {100, 50}, {}},
        {"single", {{0, 0, 10, 10}}, {100, 50}, {{0, 0, 12, 12}}},
        {"right_edge", {{90, 0, 100, 10}}, {100, 50}, {{88, 0, 100, 12}}},
        {"gap_one", {{0, 0, 10, 10}, {11, 0, 20, 10}}, {100, 50}, {{0, 0, 10, 12}, {11, 0, 22, 12}}},
        {"gap_four", {{0, 0, 10, 10}, {14, 0, 20, 10}}, {100, 50}, {{0, 0, 12, 12}, {12, 0, 22, 12}}},
        {"rows_gap_three", {{0, 0, 10, 10}, {0, 13, 10, 20}}, {100, 50}, {{0, 0, 12, 11}, {0, 12, 12, 22}}},
        {"diagonal", {{0, 0, 10, 10}, {11, 11, 20, 20}}, {100, 50}, {{0, 0, 12, 12}, {9, 9, 22, 22}}},
        {"touching", {{0, 0, 10, 10}, {10, 0, 20, 10}}, {100, 50}, {{0, 0, 10, 12}, {10, 0, 22, 12}}},
        {"overlapping", {{0, 0, 10, 10}, {5, 5, 20, 20}}, {100, 50}, {{0, 0, 12, 12}, {3, 3, 22, 22}}},
        {"equal_boxes", {{5, 5, 10, 10}, {5, 5, 10, 10}}, {100, 50}, {{3, 3, 12, 12}, {3, 3, 12, 12}}},
        {"odd_gap_middle_free", {{10, 0, 100, 50}, {103, 0, 200, 50}}, {300, 50},
         {{8, 0, 101, 50}, {102, 0, 202, 50}}},
        {"tightest_neighbour_wins", {{20, 0, 30, 10}, {33, 0, 40, 10}, {31, 5, 40, 15}}, {100, 50},
         {{18, 0, 30, 12}, {32, 0, 42, 12}, {31, 3, 42, 17}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(padded_regions(c.boxes, c.page), c.expected);
        std::vector<Box> reversed(c.boxes.rbegin(), c.boxes.rend());
        std::vector<Box> expected(c.expected.rbegin(), c.expected.rend());
        EXPECT_EQ(padded_regions(reversed, c.page), expected);
    }
}

TEST(RefineNativeSupport, KeepsWholeStrokesThatTouchTheEnvelope)
{
    cv::Mat support = cv::Mat::zeros(100, 200, CV_8UC1);
    cv::rectangle(support, cv::Rect(10, 10, 40, 40), cv::Scalar(255), 3);  // a ring seed
    support(cv::Rect(150, 10, 10, 10)).setTo(255);                         // a far second seed
    cv::Mat mask = cv::Mat::zeros(100, 200, CV_8UC1);
    mask(cv::Rect(30, 30, 3, 3)).setTo(128);       // in the ring's hole, touching no seed pixel
    mask(cv::Rect(45, 20, 150, 1)).setTo(255);      // enters the envelope and runs far outside it
    mask(cv::Rect(52, 60, 5, 5)).setTo(255);        // just outside
    mask(cv::Rect(100, 12, 5, 5)).setTo(255);       // between the two seeds
    mask.at<unsigned char>(21, 195) = 255;          // corner neighbour of the long line's end
    const cv::Mat before = mask.clone();
    const cv::Mat result = refine_native_support(mask, support);
    EXPECT_EQ(cv::countNonZero(mask != before), 0);
    EXPECT_EQ(result.at<unsigned char>(31, 31), 128);
    EXPECT_EQ(cv::countNonZero(result.row(20) != mask.row(20)), 0);
    EXPECT_EQ(result.at<unsigned char>(21, 195), 255);
    EXPECT_EQ(cv::countNonZero(result(cv::Rect(52, 60, 5, 5))), 0);
    EXPECT_EQ(cv::countNonZero(result(cv::Rect(100, 12, 5, 5))), 0);
    // Filling the envelope adds nothing the native mask lacks.
    EXPECT_EQ(cv::countNonZero(result & (mask == 0)), 0);

    EXPECT_EQ(cv::countNonZero(refine_native_support(mask, cv::Mat::zeros(100, 200, CV_8UC1))), 0);
    EXPECT_EQ(cv::countNonZero(refine_native_support(cv::Mat::zeros(100, 200, CV_8UC1), support)), 0);
}

}  // namespace
}  // namespace korvex::extraction
