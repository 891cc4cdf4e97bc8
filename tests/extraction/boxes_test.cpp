#include "app/extraction/boxes.h"

#include "platform/errors.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <vector>

namespace korvex::extraction {
namespace {

struct ClampCase {
    const char* name;
    BoxF box;
    cv::Size size;
    Box expected;
};
const ClampCase CLAMP_CASES[] = {
    {"fraction_grows_outwards", {2.3, 4.7, 10.2, 8.0}, {100, 50}, {2, 4, 11, 8}},
    {"negative_start", {-5.5, -1, 3.2, 2.0}, {10, 10}, {0, 0, 4, 2}},
    {"wholly_right", {120, 10, 130, 20}, {100, 50}, {99, 10, 100, 20}},
    {"wholly_left", {-30, 10, -20, 20}, {100, 50}, {0, 10, 1, 20}},
    {"degenerate_inside_stays_empty", {5, 5, 5, 9}, {100, 50}, {5, 5, 5, 9}},
    {"degenerate_at_zero_one_pixel", {0, 5, 0, 9}, {100, 50}, {0, 5, 1, 9}},
    {"fractional_degenerate_one_pixel", {3.5, 1, 3.5, 2}, {100, 50}, {3, 1, 4, 2}},
    {"inverted_kept", {10, 1, 5, 2}, {100, 50}, {10, 1, 5, 2}},
    {"huge_values", {-1e300, -1e300, 1e300, 1e300}, {100, 50}, {0, 0, 100, 50}},
};
class ClampBox : public ::testing::TestWithParam<ClampCase> {};
TEST_P(ClampBox, KeepsEveryEdgeInsideTheImage)
{
    const ClampCase& c = GetParam();
    EXPECT_EQ(clamp_box(c.box, c.size), c.expected);
}
INSTANTIATE_TEST_SUITE_P(Boxes, ClampBox, ::testing::ValuesIn(CLAMP_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClampBoxInput, NonFiniteRefused)
{
    EXPECT_THROW(clamp_box({0, 0, std::nan(""), 1}, {10, 10}), ProgrammingError);
    EXPECT_THROW(clamp_box({0, std::numeric_limits<double>::infinity(), 1, 1}, {10, 10}), ProgrammingError);
}

struct RegionCase {
    const char* name;
    Box box;
    cv::Rect expected;
};
const RegionCase REGION_CASES[] = {
    {"inside", {2, 3, 7, 9}, {2, 3, 5, 6}},
    {"clipped", {-4, -4, 5, 200}, {0, 0, 5, 20}},
    {"empty", {5, 5, 5, 9}, {}},
    {"inverted", {8, 2, 3, 9}, {}},
    {"outside_right", {30, 0, 40, 5}, {}},
    {"outside_above", {0, -9, 5, 0}, {}},
};
class BoxRegion : public ::testing::TestWithParam<RegionCase> {};
TEST_P(BoxRegion, NeverIndexesOutside)
{
    const RegionCase& c = GetParam();
    const cv::Rect r = box_region(c.box, {10, 20});
    EXPECT_EQ(r, c.expected);
    cv::Mat m(20, 10, CV_8UC1, cv::Scalar(0));
    m(r).setTo(255);  // an empty rectangle writes nothing and must not fail
    EXPECT_EQ(cv::countNonZero(m), c.expected.area());
}
INSTANTIATE_TEST_SUITE_P(Boxes, BoxRegion, ::testing::ValuesIn(REGION_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoxMeasures, UnionGapContains)
{
    EXPECT_EQ(union_box(Box{0, 0, 10, 10}, Box{5, -2, 8, 20}), (Box{0, -2, 10, 20}));
    EXPECT_EQ(gap(Box{0, 0, 10, 10}, Box{10, 0, 20, 10}), 0.0);
    EXPECT_EQ(gap(Box{0, 0, 10, 10}, Box{13, 14, 20, 20}), 5.0);
    EXPECT_EQ(gap(Box{13, 14, 20, 20}, Box{0, 0, 10, 10}), 5.0);
    EXPECT_EQ(gap(Box{0, 0, 10, 10}, Box{12, 0, 20, 10}), 2.0);
    EXPECT_EQ(gap(Box{0, 0, 10, 10}, Box{3, 3, 20, 20}), 0.0);
    EXPECT_FALSE(contains(Box{10, 10, 50, 50}, Box{8, 12, 50, 50}));
    EXPECT_TRUE(contains(Box{10, 10, 50, 50}, Box{8, 12, 50, 50}, 2));
    EXPECT_TRUE(contains(Box{10, 10, 50, 50}, Box{10, 10, 50, 50}));
    EXPECT_TRUE(contains(Box{10, 10, 50, 50}, BoxF{10.5, 10, 49.5, 50}));
}

TEST(Components, RecordsByLabel)
{
    cv::Mat mask(20, 20, CV_8UC1, cv::Scalar(0));
    EXPECT_TRUE(components(mask).items.empty());
    EXPECT_EQ(cv::countNonZero(components(mask).labels), 0);
    mask.at<uchar>(7, 3) = 255;
    // Two pixels touching only at a corner form one component.
    mask.at<uchar>(10, 10) = 1;
    mask.at<uchar>(11, 11) = 255;
    const Components c = components(mask);
    ASSERT_EQ(c.items.size(), 2u);
    EXPECT_EQ(c.items[0], (Component{1, {3, 7, 4, 8}, 1}));
    EXPECT_EQ(c.items[1], (Component{2, {10, 10, 12, 12}, 2}));
    EXPECT_EQ(c.labels.at<int>(11, 11), 2);
}

// Noise thin and dense (ink 255 or 1) on pages from one pixel up, noise in blocks, pieces joined late, pieces
// numbered by their first block rather than their first pixel, 4- and 8-connected, a blank mask, a mask all ink
// (no background pixel), a strip one pixel high, and ink gathered in a small part of a large page from an odd row
// and column (one pixel, noise, strokes and rings whose first pixels share rows): labels and statistics agree with
// cv::connectedComponentsWithStats value for value, read from the ink's runs or, for ink broken finer, by the
// library.
TEST(LabelledComponents, MatchConnectedComponentsWithStats)
{
    cv::RNG rng(3);
    std::vector<cv::Mat> masks{cv::Mat::zeros(30, 40, CV_8UC1), cv::Mat(30, 40, CV_8UC1, cv::Scalar(255)),
                               cv::Mat(1, 57, CV_8UC1, cv::Scalar(0))};
    masks.back().colRange(5, 20).setTo(255);
    for (const int threshold : {40, 128, 230}) {
        cv::Mat noise(83, 121, CV_8UC1);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
        masks.push_back(noise > threshold);
    }
    masks.push_back(masks.back() / 255);  // ink of level 1
    // A piece starting on the second row of a pair, left of one on the first: the library numbers the pieces by
    // the first 2 x 2 block they touch, not by their first pixel.
    cv::Mat pairs = cv::Mat::zeros(7, 40, CV_8UC1);
    pairs.at<unsigned char>(0, 9) = pairs.at<unsigned char>(1, 2) = pairs.at<unsigned char>(1, 20) = 255;
    pairs.at<unsigned char>(0, 21) = pairs.at<unsigned char>(3, 30) = pairs.at<unsigned char>(2, 33) = 255;
    pairs.at<unsigned char>(6, 39) = pairs.at<unsigned char>(6, 0) = 255;
    masks.push_back(pairs);
    // Pieces joined late (U shapes, a spiral, rings in rings, diagonal steps) on a height and width no multiple
    // of 2 or 16, ink along every edge.
    cv::Mat shapes = cv::Mat::zeros(263, 517, CV_8UC1);
    for (int k = 0; k < 8; ++k) {
        const int x = 10 + 60 * k;
        cv::polylines(shapes, std::vector<cv::Point>{{x, 20}, {x, 90 - 5 * k}, {x + 40, 90}, {x + 40, 20 + 3 * k}},
                      false, cv::Scalar(255), 1 + k % 3);
        cv::circle(shapes, {x + 20, 150}, 8 + k, cv::Scalar(255), 1);
        cv::circle(shapes, {x + 20, 150}, 3 + k / 2, cv::Scalar(255), 1);
    }
    std::vector<cv::Point> spiral;
    for (double t = 0; t < 30; t += 0.05)
        spiral.emplace_back(int(300 + 3 * t * std::cos(t)), int(210 + 1.5 * t * std::sin(t)));
    cv::polylines(shapes, spiral, false, cv::Scalar(255), 1);
    for (int k = 0; k < 40; ++k)
        shapes.at<unsigned char>(200 + k, 10 + k + (k % 2)) = 255;
    shapes.row(0).colRange(0, 300).setTo(255);
    shapes.row(262).colRange(200, 517).setTo(255);
    shapes.col(0).setTo(255);
    shapes.col(516).rowRange(100, 263).setTo(255);
    masks.push_back(shapes);
    // Noise in blocks of 8 set off by 3: pieces of many blocks meeting edge to edge and corner to corner.
    for (const int threshold : {60, 128, 200}) {
        cv::Mat coarse(40, 70, CV_8UC1), blocks;
        rng.fill(coarse, cv::RNG::UNIFORM, 0, 256);
        cv::resize(coarse > threshold, blocks, {}, 8, 8, cv::INTER_NEAREST);
        masks.push_back(blocks(cv::Rect(3, 3, 549, 311)).clone());
    }
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(3, 2), cv::Size(300, 1), cv::Size(1, 300), cv::Size(257, 263)})
        for (const int threshold : {20, 128, 250}) {
            cv::Mat noise(size, CV_8UC1);
            rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
            masks.push_back(noise > threshold);
        }

    for (const cv::Point at : {cv::Point(37, 51), cv::Point(0, 301), cv::Point(450, 0), cv::Point(131, 77)}) {
        cv::Mat page = cv::Mat::zeros(420, 600, CV_8UC1);
        cv::Mat noise(139, 97, CV_8UC1);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
        const cv::Rect part = cv::Rect(at, noise.size()) & cv::Rect(0, 0, page.cols, page.rows);
        page(part).setTo(255, noise(cv::Rect(0, 0, part.width, part.height)) > 200);
        masks.push_back(page.clone());
        page.setTo(0);
        for (int k = 0; k < 6; ++k) {
            cv::circle(page, at + cv::Point(20 + 25 * k, 30), 9 + k, cv::Scalar(255), 1);
            cv::line(page, at + cv::Point(11 * k, 60 + k), at + cv::Point(11 * k + 40, 90 - 3 * k), cv::Scalar(255), 1);
        }
        masks.push_back(page.clone());
        page.setTo(0);
        page.at<unsigned char>(at.y + 3, std::min(page.cols - 1, at.x + 5)) = 255;
        masks.push_back(page);
    }
    for (const cv::Mat& mask : masks)
        for (const int connectivity : {4, 8}) {
            cv::Mat expected_labels, expected_stats, centroids, labels, stats;
            const int expected =
                cv::connectedComponentsWithStats(mask, expected_labels, expected_stats, centroids, connectivity, CV_32S);
            ASSERT_EQ(labelled_components(mask, labels, stats, connectivity), expected) << mask.size();
            EXPECT_EQ(cv::countNonZero(labels != expected_labels), 0) << mask.size() << " " << connectivity;
            ASSERT_EQ(stats.size(), expected_stats.size());
            EXPECT_EQ(cv::countNonZero(stats != expected_stats), 0) << mask.size() << " " << connectivity;
        }
    cv::Mat labels, stats;
    EXPECT_THROW(labelled_components(cv::Mat::zeros(4, 4, CV_32SC1), labels, stats), ProgrammingError);
}

// Dots scattered thin over a page several tiles wide, ink at the very corners and edges, solid blots up to the
// edges, a blank mask and one all ink, dense grain on a width that is no multiple of 16, ink runs far longer than
// the kernels' reach, a mask of other levels than 0 and 255, by odd and even ellipses and discs, a rectangle wider
// than high, upright and lying lines, a line reaching past 255 and a ring without its middle: pixel for pixel what
// cv::dilate and cv::erode give, tiles skipped or not, read row by row or not.
TEST(DilatedMask, MatchesDilateAndErode)
{
    cv::RNG rng(5);
    cv::Mat dots(700, 1100, CV_8UC1);
    rng.fill(dots, cv::RNG::UNIFORM, 0, 256);
    dots = dots > 254;
    dots(cv::Rect(300, 0, 400, 700)).setTo(0);
    cv::Mat rim = cv::Mat::zeros(600, 530, CV_8UC1);
    for (const cv::Point p : {cv::Point(0, 0), cv::Point(529, 599), cv::Point(529, 0), cv::Point(0, 300)})
        rim.at<unsigned char>(p) = 255;
    cv::Mat blots = cv::Mat::zeros(900, 1300, CV_8UC1);
    cv::circle(blots, {40, 40}, 60, cv::Scalar(255), cv::FILLED);
    cv::circle(blots, {700, 450}, 90, cv::Scalar(255), cv::FILLED);
    cv::rectangle(blots, cv::Rect(1200, 300, 100, 600), cv::Scalar(255), cv::FILLED);
    cv::Mat grain(333, 517, CV_8UC1);
    rng.fill(grain, cv::RNG::UNIFORM, 0, 256);
    grain = grain > 200;
    cv::Mat long_runs = cv::Mat::zeros(120, 900, CV_8UC1);
    long_runs(cv::Rect(3, 20, 700, 30)).setTo(255);
    long_runs(cv::Rect(0, 70, 900, 1)).setTo(255);
    long_runs.at<unsigned char>(100, 899) = 255;
    cv::Mat levels = blots(cv::Rect(0, 0, 400, 300)).clone() / 2;
    levels.at<unsigned char>(200, 300) = 1;
    const std::vector<cv::Mat> masks{dots, rim, blots, cv::Mat::zeros(90, 70, CV_8UC1),
                                     cv::Mat(90, 70, CV_8UC1, cv::Scalar(255)), grain, long_runs, levels};
    cv::Mat ring = cv::getStructuringElement(cv::MORPH_ELLIPSE, {9, 9});
    ring.at<unsigned char>(4, 4) = 0;
    const std::vector<cv::Mat> kernels{cv::getStructuringElement(cv::MORPH_ELLIPSE, {31, 31}),
                                       cv::getStructuringElement(cv::MORPH_ELLIPSE, {12, 12}),
                                       cv::getStructuringElement(cv::MORPH_RECT, {9, 4}),
                                       cv::getStructuringElement(cv::MORPH_ELLIPSE, {181, 181}),
                                       cv::getStructuringElement(cv::MORPH_ELLIPSE, {3, 3}),
                                       cv::getStructuringElement(cv::MORPH_ELLIPSE, {11, 7}),
                                       cv::Mat::ones(21, 1, CV_8UC1),
                                       cv::Mat::ones(1, 33, CV_8UC1),
                                       cv::Mat::ones(1, 201, CV_8UC1),
                                       cv::Mat::ones(1, 601, CV_8UC1),
                                       cv::getStructuringElement(cv::MORPH_ELLIPSE, {41, 25}),
                                       cv::getStructuringElement(cv::MORPH_RECT, {61, 3}),
                                       ring};
    for (const cv::Mat& mask : masks)
        for (const cv::Mat& kernel : kernels) {
            cv::Mat expected;
            cv::dilate(mask, expected, kernel);
            EXPECT_EQ(cv::countNonZero(dilated_mask(mask, kernel) != expected), 0)
                << mask.size() << " by " << kernel.size();
            cv::erode(mask, expected, kernel);
            EXPECT_EQ(cv::countNonZero(eroded_mask(mask, kernel) != expected), 0)
                << "eroded " << mask.size() << " by " << kernel.size();
        }
    EXPECT_THROW(dilated_mask(cv::Mat::zeros(4, 4, CV_32FC1), kernels[0]), ProgrammingError);
    EXPECT_THROW(eroded_mask(cv::Mat::zeros(4, 4, CV_32FC1), kernels[0]), ProgrammingError);

    // Discs far wider than a stroke are read from the distance to ink or paper: they differ from the library's
    // ellipse only on its rounded rim, within half a pixel past the reach, and masks of other levels stay exact.
    // (The library's own passes take seconds on the larger masks: the widest disc is tried on the small ones.)
    const cv::Mat few_blots = blots(cv::Rect(600, 300, 400, 300));
    for (const int size : {257, 801}) {
        const cv::Mat disc = cv::getStructuringElement(cv::MORPH_ELLIPSE, {size, size});
        const double reach = size / 2;
        for (const cv::Mat& mask : size > 300 ? std::vector<cv::Mat>{rim(cv::Rect(0, 0, 300, 320)), grain(cv::Rect(0, 0, 200, 150))}
                                              : std::vector<cv::Mat>{dots(cv::Rect(0, 0, 400, 300)), few_blots, long_runs,
                                                                     cv::Mat(cv::Mat::zeros(90, 70, CV_8UC1)),
                                                                     cv::Mat(90, 70, CV_8UC1, cv::Scalar(255))}) {
            cv::Mat expected, to_ink, to_paper;
            cv::distanceTransform(mask == 0, to_ink, cv::DIST_L2, cv::DIST_MASK_PRECISE);
            cv::distanceTransform(mask != 0, to_paper, cv::DIST_L2, cv::DIST_MASK_PRECISE);
            const cv::Mat rim_of_ink = (to_ink > reach) & (to_ink <= reach + 0.5);
            const cv::Mat rim_of_paper = (to_paper > reach) & (to_paper <= reach + 0.5);
            cv::dilate(mask, expected, disc);
            EXPECT_EQ(cv::countNonZero((dilated_mask(mask, disc) != expected) & ~rim_of_ink), 0)
                << mask.size() << " by " << size;
            cv::erode(mask, expected, disc);
            EXPECT_EQ(cv::countNonZero((eroded_mask(mask, disc) != expected) & ~rim_of_paper), 0)
                << "eroded " << mask.size() << " by " << size;
        }
        if (size < 300) {
            cv::Mat expected;
            cv::dilate(levels, expected, disc);
            EXPECT_EQ(cv::countNonZero(dilated_mask(levels, disc) != expected), 0);
        }
    }
}

// Ink of every kind a page's units are read on: strokes, grain, solid blots, ink at the edges, columns of ink with
// no paper in them (a scanner's dark edge), a page all ink and one blank. Each pixel's distance is the library's
// precise transform's, bit for bit, whether read stroke by stroke or, on wide solid ink, by the library itself.
TEST(InkDistances, MatchThePreciseTransform)
{
    const auto strokes = [](cv::Size size, int width) {
        cv::Mat ink = cv::Mat::zeros(size, CV_8UC1);
        cv::RNG rng(width);
        for (int k = 0; k < 40; ++k)
            cv::line(ink, {rng.uniform(-20, size.width + 20), rng.uniform(-20, size.height + 20)},
                     {rng.uniform(-20, size.width + 20), rng.uniform(-20, size.height + 20)}, cv::Scalar(255), width);
        cv::putText(ink, "A1 47", {30, size.height / 2}, cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar(255), 2);
        return ink;
    };
    const auto grain = [](double share) {
        cv::Mat noise(157, 211, CV_8UC1);
        cv::RNG(11).fill(noise, cv::RNG::UNIFORM, 0, 256);
        return cv::Mat(noise < 256 * share);
    };
    cv::Mat blot = strokes({400, 300}, 2);
    cv::circle(blot, {200, 150}, 120, cv::Scalar(255), cv::FILLED);
    cv::Mat column = strokes({120, 90}, 3);
    column.col(77).setTo(255);
    cv::Mat dark_edge = strokes({260, 180}, 2);
    dark_edge.colRange(0, 25).setTo(255);
    dark_edge.colRange(200, 203).setTo(255);
    cv::Mat edges = cv::Mat::zeros(64, 80, CV_8UC1);
    edges.row(0).setTo(255);
    edges.colRange(70, 80).setTo(255);
    edges.at<unsigned char>(63, 0) = 255;
    const struct {
        const char* name;
        cv::Mat ink;
    } cases[] = {
        {"hairlines", strokes({640, 480}, 1)},
        {"strokes", strokes({500, 700}, 4)},
        {"heavy_strokes", strokes({300, 300}, 11)},
        {"sparse_grain", grain(0.05)},
        {"dense_grain", grain(0.6)},
        {"wide_blot", blot},
        {"ink_column", column},
        {"scanners_dark_edge", dark_edge},
        {"ink_at_edges", edges},
        {"one_row", grain(0.5).row(3).clone()},
        {"all_ink", cv::Mat(40, 30, CV_8UC1, cv::Scalar(255))},
        {"blank", cv::Mat::zeros(40, 30, CV_8UC1)},
    };
    for (const auto& c : cases) {
        cv::Mat expected;
        cv::distanceTransform(c.ink, expected, cv::DIST_L2, cv::DIST_MASK_PRECISE);
        const cv::Mat got = ink_distances(c.ink);
        ASSERT_EQ(got.type(), CV_32FC1) << c.name;
        ASSERT_EQ(got.size(), expected.size()) << c.name;
        EXPECT_EQ(cv::countNonZero(got != expected), 0) << c.name;
    }
    // A view into a larger picture reads only its own pixels.
    const cv::Mat page = strokes({300, 200}, 3);
    const cv::Mat part = page(cv::Rect(17, 9, 200, 150));
    cv::Mat expected;
    cv::distanceTransform(part, expected, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    EXPECT_EQ(cv::countNonZero(ink_distances(part) != expected), 0);
}

}  // namespace
}  // namespace korvex::extraction
