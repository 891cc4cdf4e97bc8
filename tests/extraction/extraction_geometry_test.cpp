#include "app/extraction/extraction_geometry.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace korvex::extraction
