#include "app/extraction/page_analysis.h"

#include "app/extraction/analysis_cancel.h"
#include "app/extraction/frame_finder.h"
#include "app/model/edit_history.h"
#include "app/model/image_codec.h"
#include "app/sources/readers.h"
#include "platform/errors.h"
#include "tests/dxf/dxf_test_support.h"
#include "tests/extraction/sheet_maker.h"
#include "tests/support/test_support.h"
#include "tests/support/work_project.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <tuple>

namespace korvex::extraction {
namespace {

namespace fs = std::filesystem;

using testing::WorkProject;

TEST(AnalysisSize, ReducesOnlyWhatDoesNotFit)
{
    const std::pair<cv::Size, cv::Size> cases[] = {
        {{1600, 1600}, {1600, 1600}}, {{800, 30}, {800, 30}},     {{3200, 2262}, {1600, 1131}},
        {{2262, 3200}, {1131, 1600}}, {{1601, 3}, {1600, 3}},      {{9000, 2}, {1600, 1}},
        {{3000, 1001}, {1600, 534}},  // 533.87 -> 534
    };
    for (const auto& [original, expected] : cases)
        EXPECT_EQ(analysis_size(original), expected) << original;
}

struct Analysed {
    ExtractionPlan plan;
    std::vector<int> steps;
};

Analysed analysed(const model::View& view)
{
    Analysed r;
    r.plan = analyze_view(view, [&](int step, int total, const std::string&) {
        EXPECT_EQ(total, 5);
        r.steps.push_back(step);
    });
    return r;
}

using testing::image_view;

TEST(AnalyzeView, ProposesTheViewsOfADrawnSheet)
{
    testing::TempDir tmp;
    testing::SheetLayout layout;
    const Analysed r = analysed(image_view(tmp, testing::draw_sheet(layout)));
    EXPECT_EQ(r.steps, (std::vector<int>{1, 2, 3, 5}));
    EXPECT_EQ(r.plan.original_size, layout.size);
    EXPECT_EQ(r.plan.sample.size(), layout.size);
    EXPECT_EQ(r.plan.source_type, "photo");
    EXPECT_TRUE(r.plan.background.contains("local_images"));
    EXPECT_FALSE(r.plan.background.contains("refine_alpha_background"));
    // The frame and title block are furniture; the two drawn views are proposed.
    ASSERT_FALSE(r.plan.auxiliary_boxes.empty());
    EXPECT_EQ(r.plan.auxiliary_boxes[0].reason, std::string(FRAME_REASON));
    ASSERT_GE(r.plan.regions.size(), 2u);
    const Box left{282, 250, 566, 550}, right{777, 250, 1061, 550};
    auto covered = [&](const Box& view) {
        return std::any_of(r.plan.regions.begin(), r.plan.regions.end(),
                           [&](const Region& region) { return contains(region.box, view); });
    };
    EXPECT_TRUE(covered(left));
    EXPECT_TRUE(covered(right));
}

// The grouping's margins are whole pixels of the analysis image, which stand for several of the picture's once it is
// larger than the analysis size: the same scanned sheet enlarged keeps its views' regions as close about their ink,
// upright or scanned turned (its regions found on the straightened page and carried back, where a turned box's
// corners and any margin beyond the halo's reach take in the dust lying beside a view).
TEST(AnalyzeView, RegionsHugTheirInkAtAnyEnlargement)
{
    struct Case {
        const char* name;
        double turn;    // degrees, clockwise
        int speck;      // pixels above the view's top where a speck of dust lies; 0 for none
        int most_past;  // pixels past the view's ink a region may reach on any side
    };
    // Four: the grouping's own margins and the halo were six or seven. Five beside dust: the halo's reach twice
    // (the view's, then the dust's) and the resampling's edge; a margin of four beyond the view's ink reached seven.
    const Case cases[] = {{"upright", 0.0, 0, 4}, {"turned", 2.0, 0, 4}, {"turned_beside_dust", 2.0, 10, 5}};
    testing::SheetLayout layout;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat sheet = testing::draw_sheet(layout);
        // The right-hand view, a lone rectangle.
        const cv::Rect near_view(740, 220, 360, 360);
        const cv::Rect square = cv::boundingRect(testing::ink_of(sheet)(near_view)) + near_view.tl();
        if (c.speck > 0)
            cv::circle(sheet, {square.x + square.width / 3, square.y - c.speck}, 1, cv::Scalar::all(0), -1);
        // The view's ink as drawn, turned with the sheet: its corners' box.
        const cv::Mat turn = cv::getRotationMatrix2D({(sheet.cols - 1) / 2.0f, (sheet.rows - 1) / 2.0f}, -c.turn, 1.0);
        std::vector<cv::Point2f> corners{cv::Point2f(square.tl()), {float(square.br().x), float(square.y)},
                                         cv::Point2f(square.br()), {float(square.x), float(square.br().y)}};
        cv::transform(corners, corners, turn);
        float x0 = corners[0].x, y0 = corners[0].y, x1 = x0, y1 = y0;
        for (const cv::Point2f& p : corners)
            x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
        const cv::Rect2f drawn_ink(x0, y0, x1 - x0, y1 - y0);
        cv::Mat grey;
        cv::cvtColor(testing::turned(sheet, c.turn), grey, cv::COLOR_RGB2GRAY);
        // Scanned: paper a little grey, ink not quite black, blurred, with grain.
        grey.convertTo(grey, CV_32F, (235.0 - 40.0) / 255.0, 40.0);
        cv::GaussianBlur(grey, grey, {0, 0}, 1.0);
        cv::Mat grain(grey.size(), CV_32F);
        cv::RNG(7).fill(grain, cv::RNG::NORMAL, 0.0, 3.0);
        grey += grain;
        grey.convertTo(grey, CV_8U);
        cv::Mat scanned;
        cv::cvtColor(grey, scanned, cv::COLOR_GRAY2RGB);
        for (const double scale : {1.0, 2.5, 4.0}) {
            SCOPED_TRACE(scale);
            cv::Mat picture;
            cv::resize(scanned, picture, {}, scale, scale, scale > 1 ? cv::INTER_LINEAR : cv::INTER_AREA);
            testing::TempDir tmp;
            const ExtractionPlan plan = analyze_view(image_view(tmp, picture));
            EXPECT_EQ(plan.deskew != 0.0, c.turn != 0.0);
            // The regions are in pixels of the analysis image.
            const double unit =
                double(std::max(picture.cols, picture.rows)) / std::max(plan.sample.cols, plan.sample.rows);
            const double at = scale / unit;
            const Box ink{int(drawn_ink.x * at), int(drawn_ink.y * at), int(std::ceil(drawn_ink.br().x * at)),
                          int(std::ceil(drawn_ink.br().y * at))};
            const auto found = std::find_if(plan.regions.begin(), plan.regions.end(),
                                            [&](const Region& r) { return contains(r.box, ink, 2); });
            ASSERT_NE(found, plan.regions.end());
            // Within the ink by no more than one.
            for (int k = 0; k < 4; ++k) {
                const int past = k < 2 ? ink[k] - found->box[k] : found->box[k] - ink[k];
                EXPECT_LE(past, c.most_past) << "side " << k;
                EXPECT_GE(past, -1) << "side " << k;
            }
        }
    }
}

TEST(AnalyzeView, TransparentImagesAreCutByTheirAlpha)
{
    testing::TempDir tmp;
    cv::Mat rgba(300, 400, CV_8UC4, cv::Scalar(255, 255, 255, 0));
    rgba(cv::Rect(100, 80, 120, 90)).setTo(cv::Scalar(200, 60, 30, 255));
    const fs::path file = tmp.path() / "cutout.png";
    model::write_png(rgba, file);
    model::View view{.image = file.string(), .source = file.string(), .kind = "photo"};
    view.meta = {{"extraction", {{"分离底色", true}}}};
    const Analysed r = analysed(view);
    EXPECT_EQ(r.plan.source_type, "alpha");
    EXPECT_EQ(r.plan.background.at("refine_alpha_background"), false);
    EXPECT_TRUE(r.plan.remove_background);
    EXPECT_EQ(cv::countNonZero(r.plan.foreground), 120 * 90);
    EXPECT_EQ(r.plan.regions, (std::vector<Region>{{{96, 76, 224, 174}, true, false}}));
}

TEST(AnalyzeView, NothingOnThePageGivesNoRegion)
{
    testing::TempDir tmp;
    const Analysed r = analysed(image_view(tmp, cv::Mat(300, 400, CV_8UC3, cv::Scalar(255, 255, 255))));
    EXPECT_TRUE(r.plan.regions.empty());
    EXPECT_NE(std::find(r.plan.warnings.begin(), r.plan.warnings.end(), "未找到可靠产品区域，请手动新增框选范围。"),
              r.plan.warnings.end());
}

// Pages of odd shapes and contents (a pixel, lines of pixels, one colour, noise, a checkerboard, grain alone):
// the sheet rules' windows, bands and kernels fit every size; each page gives regions inside it or a refusal.
TEST(AnalyzeView, OddPagesGiveRegionsInsideThemOrARefusal)
{
    const cv::Size sizes[] = {{1, 1}, {2000, 1}, {1, 2000}, {3, 3}, {5000, 7}, {7, 5000}, {3000, 40}, {16, 16}};
    cv::RNG rng(11);
    std::vector<cv::Mat> pages;
    for (const cv::Size size : sizes) {
        pages.emplace_back(size, CV_8UC3, cv::Scalar(255, 255, 255));
        pages.emplace_back(size, CV_8UC3, cv::Scalar(0, 0, 0));
        pages.emplace_back(size, CV_8UC3);
        rng.fill(pages.back(), cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
    }
    cv::Mat checker(600, 800, CV_8UC3, cv::Scalar(255, 255, 255));
    checker.forEach<cv::Vec3b>([](cv::Vec3b& p, const int* at) {
        if (at[0] % 2 == 0 && at[1] % 2 == 0)
            p = cv::Vec3b(0, 0, 0);
    });
    pages.push_back(checker);
    pages.emplace_back(1400, 1000, CV_8UC3);
    rng.fill(pages.back(), cv::RNG::UNIFORM, cv::Scalar::all(200), cv::Scalar::all(256));
    for (const cv::Mat& page : pages) {
        SCOPED_TRACE(::testing::Message() << page.size() << " mean " << cv::mean(page)[0]);
        testing::TempDir tmp;
        try {
            const ExtractionPlan plan = analyze_view(image_view(tmp, page));
            for (const Region& r : plan.regions) {
                EXPECT_TRUE(r.box[0] >= 0 && r.box[1] >= 0 && r.box[0] < r.box[2] && r.box[1] < r.box[3]);
                EXPECT_TRUE(r.box[2] <= page.cols && r.box[3] <= page.rows);
            }
        } catch (const UserError&) {
        }
    }
}

TEST(AnalyzeView, MoreThanSixtyRegionsCollapseToTheWholePage)
{
    for (const auto& [count, collapsed] : {std::pair{60, false}, std::pair{61, true}}) {
        SCOPED_TRACE(count);
        testing::TempDir tmp;
        cv::Mat rgb(800, 1000, CV_8UC3, cv::Scalar(255, 255, 255));
        for (int i = 0; i < count; ++i)
            cv::rectangle(rgb, cv::Rect(100 + (i % 10) * 80, 100 + (i / 10) * 100, 30, 30), cv::Scalar(0, 0, 0),
                          cv::FILLED);
        const Analysed r = analysed(image_view(tmp, rgb));
        if (collapsed) {
            EXPECT_EQ(r.plan.regions, (std::vector<Region>{{{0, 0, 1000, 800}, true, true}}));
            EXPECT_EQ(r.plan.uncertain_boxes, (std::vector<Box>{{0, 0, 1000, 800}}));
            EXPECT_EQ(r.plan.warnings.back(), "零散区域过多，已保留整页供手动划分，避免自动产生大量碎片。");
        } else {
            EXPECT_EQ(r.plan.regions.size(), 60u);
        }
    }
}

TEST(AnalyzeView, CancelledBeforeTheImageIsRead)
{
    const model::View missing{.image = "/nonexistent/page.png", .source = "/nonexistent/page.png", .kind = "photo"};
    try {
        analyze_view(missing, NO_PROGRESS, [] { return true; });
        FAIL() << "not cancelled";
    } catch (const Interrupted& e) {
        EXPECT_STREQ(e.what(), ANALYSIS_CANCELLED);
    }
}

// A page of a fine checkerboard (4000 x 3000, squares of 4 px) reduces to tens of thousands of pieces of ink,
// which the grouping weighed pair by pair for over a minute, a cancel given meanwhile seen only at its end. The
// grouping weighs none of them and keeps the page whole, and a cancel given as it starts is answered before the
// next step. The pieces weighed are counted by the cancel's questions: the grouping asks once for each.
TEST(AnalyzeView, FineCheckerboardIsGroupedBoundedAndCancellable)
{
    testing::TempDir tmp;
    cv::Mat rgb(3000, 4000, CV_8UC3);
    for (int y = 0; y < rgb.rows; ++y)
        for (int x = 0; x < rgb.cols; ++x)
            rgb.at<cv::Vec3b>(y, x) = (x / 4 + y / 4) % 2 != 0 ? cv::Vec3b(0, 0, 0) : cv::Vec3b(255, 255, 255);
    const model::View view = image_view(tmp, rgb);

    int step = 0, asked_while_grouping = 0;
    const ExtractionPlan plan = analyze_view(view, [&](int at, int, const std::string&) { step = at; }, [&] {
        asked_while_grouping += step == 3;
        return false;
    });
    EXPECT_EQ(step, 5);
    EXPECT_LE(plan.regions.size(), 1u);
    EXPECT_LT(asked_while_grouping, 100) << "pieces weighed one by one";

    bool grouping = false;
    try {
        analyze_view(view, [&](int step, int, const std::string&) { grouping = grouping || step == 3; },
                     [&] { return grouping; });
        FAIL() << "not cancelled";
    } catch (const Interrupted& e) {
        EXPECT_STREQ(e.what(), ANALYSIS_CANCELLED);
    }
    EXPECT_TRUE(grouping);
}

// Both sheets hold four views in the corners of a portrait page; the boxes were checked against the drawings.
TEST(AnalyzeView, RealSheetsGiveTheirFourViews)
{
    const WorkProject work;
    const model::Project& project = work.project;
    const std::pair<const char*, std::vector<Box>> cases[] = {
        {"hammer-sheet.pdf", {{70, 0, 165, 767}, {863, 0, 1130, 767}, {0, 920, 238, 1600}, {863, 1214, 1130, 1309}}},
        {"linkrods-sheet.pdf",
         {{48, 264, 128, 367}, {893, 264, 1130, 367}, {0, 1149, 181, 1336}, {893, 1203, 1130, 1282}}},
    };
    for (const auto& [name, views] : cases) {
        SCOPED_TRACE(name);
        const model::View view =
            sources::import_pdf(project, testing::fixtures_dir() / "pdf" / name, std::vector<int>{0}).at(0);
        const Analysed r = analysed(view);
        EXPECT_EQ(r.plan.source_type, "vector_pdf");
        ASSERT_EQ(r.plan.regions.size(), views.size());
        for (std::size_t i = 0; i < views.size(); ++i) {
            const Region& region = r.plan.regions[i];
            EXPECT_TRUE(region.enabled);
            EXPECT_FALSE(region.uncertain);
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(region.box[std::size_t(k)], views[i][std::size_t(k)], 6) << i << ' ' << k;
        }
    }
}

TEST(AnalyzeView, CadDimensionsBecomeFurnitureWithoutTheProductLines)
{
    // An imported drawing: a product outline 0..200 x 0..100 and a dimension of its bottom edge at y = -30.
    const WorkProject work;
    const testing::TempDir tmp;
    const testing::Tags entities = testing::concat({
        testing::line_tags(0, 0, 200, 0), testing::line_tags(200, 0, 200, 100), testing::line_tags(200, 100, 0, 100),
        testing::line_tags(0, 100, 0, 0),
        {{0, "DIMENSION"}, {8, "0"}, {70, "0"}, {10, "200"}, {20, "-30"}, {11, "100"}, {21, "-26"}, {13, "0"},
         {23, "0"}, {14, "200"}, {24, "0"}, {140, "6"}, {1, "<>"}},
    });
    testing::write_text(tmp / "part.dxf", testing::dxf_drawing(entities));
    const model::View view = sources::import_dxf(work.project, tmp / "part.dxf").at(0);
    const Analysed r = analysed(view);
    for (const std::string& warning : r.plan.warnings)
        EXPECT_EQ(warning.find("CAD 尺寸对象"), std::string::npos) << warning;
    const auto reason = std::find_if(r.plan.auxiliary_boxes.begin(), r.plan.auxiliary_boxes.end(),
                                     [](const AuxiliaryBox& b) { return b.reason.find("1 个明确尺寸") != std::string::npos; });
    ASSERT_NE(reason, r.plan.auxiliary_boxes.end());
    // The dimension's box lies below the outline, across its whole width.
    const Box& box = reason->box;
    const cv::Size size = r.plan.auxiliary.size();
    EXPECT_GT(box[1], size.height * 0.6);
    EXPECT_LT(box[0], size.width * 0.1);
    EXPECT_GT(box[2], size.width * 0.9);
}

TEST(AnalyzeView, ACadPagesPlainBorderLeavesItsViewsApart)
{
    // A single-line border no title block confirms, around two views: a plate with a slot and a block.
    const WorkProject work;
    const testing::TempDir tmp;
    auto box = [](double x0, double y0, double x1, double y1) {
        return testing::concat({testing::line_tags(x0, y0, x1, y0), testing::line_tags(x1, y0, x1, y1),
                                testing::line_tags(x1, y1, x0, y1), testing::line_tags(x0, y1, x0, y0)});
    };
    const testing::Tags entities = testing::concat({
        box(0, 0, 420, 297),
        box(40, 60, 160, 240), box(80, 100, 120, 200),
        box(240, 110, 380, 190), testing::line_tags(240, 150, 380, 150),
    });
    testing::write_text(tmp / "sheet.dxf", testing::dxf_drawing(entities));
    const model::View view = sources::import_dxf(work.project, tmp / "sheet.dxf").at(0);
    const Analysed r = analysed(view);
    ASSERT_EQ(r.plan.regions.size(), 2u);
    const double w = r.plan.auxiliary.cols;
    for (const Region& region : r.plan.regions) {
        EXPECT_TRUE(region.enabled);
        EXPECT_FALSE(region.uncertain);
        EXPECT_LT(region.box[2] - region.box[0], 0.4 * w);
    }
    EXPECT_LT(r.plan.regions[0].box[2], r.plan.regions[1].box[0]);
}

TEST(AnalyzeCurrentView, AnEditedViewIsAnalysedAsItLooksNow)
{
    WorkProject work;
    testing::SheetLayout layout;
    layout.size = {700, 500};
    cv::Mat rgba;
    cv::cvtColor(testing::draw_sheet(layout), rgba, cv::COLOR_RGB2RGBA);
    model::View view{.image = work.project.png(rgba), .source = "sheet.png"};
    EXPECT_EQ(analyze_current_view(work.project, view).edit_parent, std::nullopt);

    // An edit that leaves only a blank page: the plan sees the edit, the view keeps its steps.
    const cv::Mat blank(500, 700, CV_8UC4, cv::Scalar(255, 255, 255, 255));
    model::append_edit(work.project, view, blank, rgba, "局部修补");
    const model::View before = view;
    const ExtractionPlan plan = analyze_current_view(work.project, view);
    EXPECT_EQ(view, before);
    EXPECT_EQ(plan.edit_parent, before);
    EXPECT_EQ(cv::norm(plan.edit_current, blank, cv::NORM_INF), 0);
    EXPECT_EQ(plan.view.kind, "photo");
    EXPECT_NE(plan.view.image, view.image);
    EXPECT_TRUE(plan.regions.empty());
}

}  // namespace
}  // namespace korvex::extraction
