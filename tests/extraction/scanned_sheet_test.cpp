#include "app/extraction/background_model.h"
#include "app/extraction/deskew.h"
#include "app/extraction/frame_finder.h"
#include "app/extraction/page_analysis.h"
#include "app/extraction/region_masks.h"
#include "app/model/image_codec.h"
#include "app/extraction/scan_bands.h"

#include "tests/extraction/sheet_maker.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace korvex::extraction {
namespace {

// A drawn sheet scanned slightly turned: a dark bed around it, scanner noise, uneven light.
cv::Mat scanned(double degrees)
{
    testing::SheetLayout layout;
    layout.size = {1414, 1000};
    cv::Mat bed(1080, 1500, CV_8UC3, cv::Scalar(25, 25, 25));
    testing::draw_sheet(layout).copyTo(bed(cv::Rect(43, 40, 1414, 1000)));
    cv::Mat scan = testing::turned(bed, degrees, cv::Scalar(25, 25, 25));
    cv::Mat light(scan.size(), CV_8UC3);
    for (int x = 0; x < scan.cols; ++x)
        light.col(x).setTo(cv::Scalar::all(x / 100));  // up to 15 levels darker to the right
    scan -= light;
    cv::Mat noise(scan.size(), CV_8UC3);
    cv::RNG(11).fill(noise, cv::RNG::UNIFORM, 0, 3);
    scan -= noise;
    return scan;
}

TEST(ScannedSheet, StagesFindStripsTurnAndFrame)
{
    const cv::Mat scan = scanned(1.5);
    const ScanBands bands = scan_bands(scan);
    ASSERT_EQ(bands.bands.size(), 4u);
    const model::Json bg = fit_background(scan, {double(bands.paper[0]), double(bands.paper[1]),
                                                 double(bands.paper[2]), double(bands.paper[3])});
    EXPECT_GE(bg["reliability"].get<double>(), 0.55);
    EXPECT_EQ(bg["type"], "渐变／不均匀底色");
    cv::Mat mask = background_mask(scan, bg);
    const PaperOutside outside = paper_outside(scan, mask, bands.bands);
    ASSERT_TRUE(outside.paper.has_value());
    mask.setTo(0, outside.outside);
    const double skew = deskew_angle(mask);
    EXPECT_NEAR(skew, 1.5, 0.15);

    // The turned frame has no straight rule; turned back (nearest neighbour), it is confirmed.
    Hints hints;
    EXPECT_TRUE(frame_and_title(mask, hints).boxes.empty());
    const cv::Point2f centre((mask.cols - 1) / 2.0f, (mask.rows - 1) / 2.0f);
    cv::Mat straight;
    cv::warpAffine(mask, straight, cv::getRotationMatrix2D(centre, skew, 1.0), mask.size(), cv::INTER_NEAREST);
    const FrameResult frame = frame_and_title(straight, hints);
    ASSERT_EQ(frame.boxes.size(), 2u);
    ASSERT_TRUE(hints.confirmed_frame.has_value());
    // The outer rule was drawn at 20 pixels inside the sheet, which lies at (43, 40) on the bed.
    const Box f = *hints.confirmed_frame;
    EXPECT_NEAR(f[0], 63, 3);
    EXPECT_NEAR(f[1], 60, 3);
    EXPECT_NEAR(f[2], 43 + 1394, 3);
    EXPECT_NEAR(f[3], 40 + 980, 3);
}

TEST(ScannedSheet, DarkPageHasNoStripsAndNoTurn)
{
    cv::Mat dark(800, 1000, CV_8UC3, cv::Scalar(40, 40, 40));
    cv::rectangle(dark, cv::Rect(300, 200, 300, 300), cv::Scalar(200, 200, 200), 4);
    const ScanBands bands = scan_bands(dark);
    EXPECT_TRUE(bands.bands.empty());
    EXPECT_EQ(bands.paper, (Box{0, 0, 1000, 800}));
    const model::Json bg = fit_background(dark, {0, 0, 1000, 800});
    EXPECT_EQ(bg["edge_color"], model::Json({40, 40, 40}));
    const cv::Mat mask = background_mask(dark, bg);
    EXPECT_EQ(mask.at<uchar>(200, 400), 255);
    EXPECT_EQ(deskew_angle(mask), 0.0);
    EXPECT_FALSE(paper_outside(dark, mask, bands.bands).paper.has_value());
}

// Printed drawing sheets scanned at about 200 dpi, each holding four views inside a frame with a title block (and
// on A4 a binding strip and a block of notes). The views' ink boxes were measured on each scan, in analysis pixels.
struct ScanCase {
    const char* file;
    double skew;  // the turn the analysis must find, 0 for a straight sheet
    std::array<Box, 4> views;
};
const ScanCase SCAN_CASES[] = {
    {"linkrods-a3-clean.jpg", 0.0, {{{218, 159, 260, 215}, {704, 160, 840, 215}, {187, 669, 291, 772}, {704, 700, 840, 741}}}},
    {"linkrods-a3-turned.jpg", -1.6, {{{202, 171, 246, 227}, {680, 155, 814, 214}, {187, 671, 291, 772}, {695, 688, 828, 729}}}},
    {"linkrods-a3-noise-light.jpg", -1.6, {{{202, 171, 246, 227}, {680, 155, 814, 214}, {187, 671, 291, 772}, {695, 688, 828, 729}}}},
    {"linkrods-a3-noise-heavy.jpg", 1.1, {{{221, 146, 264, 202}, {701, 155, 837, 213}, {181, 647, 284, 752}, {692, 688, 826, 730}}}},
    {"hammer-a4-clean.jpg", 0.0, {{{349, 113, 395, 517}, {769, 113, 908, 517}, {310, 602, 434, 960}, {769, 758, 908, 804}}}},
    {"hammer-a4-turned.jpg", -1.6, {{{324, 116, 380, 513}, {736, 103, 873, 500}, {300, 596, 422, 947}, {753, 735, 891, 779}}}},
    {"hammer-a4-noise-light.jpg", -1.6, {{{324, 116, 380, 513}, {735, 103, 873, 500}, {300, 597, 422, 947}, {753, 735, 891, 779}}}},
    {"hammer-a4-noise-heavy.jpg", 1.1, {{{352, 107, 401, 507}, {770, 116, 908, 515}, {309, 589, 430, 943}, {758, 752, 896, 800}}}},
};

Box grown(const Box& b, int by) { return {b[0] - by, b[1] - by, b[2] + by, b[3] + by}; }

class ScannedSheets : public ::testing::TestWithParam<ScanCase> {};

// Exactly one region per view, each holding its view and reaching no further than the view's healing, padding
// and turn (12 pixels, under 1 % of the page): frame, title block, zone marks, notes and grain are never views.
TEST_P(ScannedSheets, ProposeExactlyTheirFourViews)
{
    const ScanCase& c = GetParam();
    const std::string file = (testing::fixtures_dir() / "scans" / c.file).string();
    const ExtractionPlan plan = analyze_view(model::View{.image = file, .source = file, .kind = "photo"});
    EXPECT_NEAR(plan.deskew, c.skew, 0.15);
    EXPECT_EQ(plan.source_type, c.skew == 0.0 ? "photo" : "scan");
    ASSERT_EQ(plan.regions.size(), c.views.size());
    for (const Box& view : c.views) {
        const auto holding = std::count_if(plan.regions.begin(), plan.regions.end(), [&](const Region& r) {
            return contains(grown(r.box, 1), view) && contains(grown(view, 12), r.box);
        });
        EXPECT_EQ(holding, 1) << view[0] << "," << view[1];
    }
    for (const Region& region : plan.regions) {
        EXPECT_TRUE(region.enabled);
        EXPECT_FALSE(region.uncertain);
    }
}
INSTANTIATE_TEST_SUITE_P(Scans, ScannedSheets, ::testing::ValuesIn(SCAN_CASES), [](const auto& info) {
    std::string name = info.param.file;
    name = name.substr(0, name.find('.'));
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

// The cut-out of a region on grainy paper keeps the strokes and none of the grain, whether the region was proposed
// or drawn by hand over blank paper; the analysis marks the grain it saw as furniture.
TEST(ScannedSheet, PaperGrainStaysOutOfTheCutOut)
{
    const std::string file = (testing::fixtures_dir() / "scans" / "linkrods-a3-noise-heavy.jpg").string();
    ExtractionPlan plan = analyze_view(model::View{.image = file, .source = file, .kind = "photo"});
    plan.remove_background = true;
    ASSERT_GE(plan.background["noise"].get<double>(), 4.0);
    EXPECT_TRUE(std::any_of(plan.auxiliary_boxes.begin(), plan.auxiliary_boxes.end(),
                            [](const AuxiliaryBox& b) { return b.reason.find("颗粒") != std::string::npos; }));
    const cv::Mat page = model::read_rgba(file);
    const double sx = double(page.cols) / plan.sample.cols, sy = double(page.rows) / plan.sample.rows;
    auto cut = [&](const Box& box) {
        const cv::Rect source(int(box[0] * sx), int(box[1] * sy), int((box[2] - box[0]) * sx),
                              int((box[3] - box[1]) * sy));
        return mask_for_region(plan, page(source).clone(),
                               {double(box[0]), double(box[1]), double(box[0]) + source.width / sx,
                                double(box[1]) + source.height / sy});
    };
    EXPECT_EQ(cv::countNonZero(cut({300, 380, 520, 560})), 0);  // drawn by hand on blank paper

    ASSERT_FALSE(plan.regions.empty());
    const cv::Mat view = cut(plan.regions[0].box);
    EXPECT_GT(cv::countNonZero(view), 300);
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(view, labels, stats, centroids, 8, CV_32S);
    for (int i = 1; i < n; ++i)
        EXPECT_GT(stats.at<int>(i, cv::CC_STAT_AREA), 32) << i;
}

}  // namespace
}  // namespace korvex::extraction
