// A sheet whose paper was cut away (ink on transparent paper) is read on white paper; a cut-out body or an opaque
// picture is left as it is.
#include "app/extraction/sheet/paper.h"

#include "app/extraction/page_analysis.h"
#include "app/model/image_codec.h"

#include "tests/extraction/sheet_maker.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <functional>
#include <string>

namespace korvex::extraction {
namespace {

// `rgb`'s ink opaque, its paper (what is near white) wholly transparent, the colour under it `under`; its rim of
// half-dark pixels half transparent, as a background remover leaves it.
cv::Mat cut_out(const cv::Mat& rgb, const cv::Scalar& under)
{
    cv::Mat grey, rgba;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    cv::cvtColor(rgb, rgba, cv::COLOR_RGB2RGBA);
    for (int y = 0; y < rgba.rows; ++y)
        for (int x = 0; x < rgba.cols; ++x) {
            const int g = grey.at<uchar>(y, x);
            cv::Vec4b& p = rgba.at<cv::Vec4b>(y, x);
            p[3] = g >= 230 ? 0 : g >= 128 ? 128 : 255;
            if (p[3] == 0)
                p = cv::Vec4b(uchar(under[0]), uchar(under[1]), uchar(under[2]), 0);
        }
    return rgba;
}

TEST(PaperBehind, OnlyLinesOnTransparentPaperAreLaidOnPaper)
{
    cv::Mat page(200, 300, CV_8UC3, cv::Scalar::all(255));
    cv::rectangle(page, cv::Rect(20, 20, 260, 160), cv::Scalar::all(0), 2);
    cv::line(page, {40, 60}, {260, 150}, cv::Scalar::all(0), 2);
    cv::Mat body = cv::Mat(200, 300, CV_8UC3, cv::Scalar::all(255));
    cv::circle(body, {150, 100}, 70, cv::Scalar(90, 60, 30), cv::FILLED);
    struct Case {
        std::string name;
        cv::Mat picture;
        bool laid;
    };
    cv::Mat opaque;
    cv::cvtColor(page, opaque, cv::COLOR_RGB2RGBA);
    const Case cases[] = {
        {"lines, black under the paper", cut_out(page, cv::Scalar::all(0)), true},
        {"lines, white under the paper", cut_out(page, cv::Scalar::all(255)), true},
        {"a solid body", cut_out(body, cv::Scalar::all(0)), false},
        {"opaque", opaque, false},
        {"nothing opaque", cv::Mat(200, 300, CV_8UC4, cv::Scalar::all(0)), false},
        {"no alpha", page, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(paper_behind(c.picture).has_value(), c.laid) << c.name;
    const std::optional<cv::Mat> laid = paper_behind(cut_out(page, cv::Scalar::all(0)));
    ASSERT_TRUE(laid.has_value());
    ASSERT_EQ(laid->type(), CV_8UC4);
    EXPECT_EQ(laid->at<cv::Vec4b>(100, 150), cv::Vec4b(255, 255, 255, 255)) << "paper under black";
    EXPECT_EQ(laid->at<cv::Vec4b>(20, 100), cv::Vec4b(0, 0, 0, 255)) << "ink";
}

// The test sheet, dusty, with its paper cut away gives the views of the sheet itself as scanned, whatever colour lay
// under the paper; its plan keeps the see-through paper the user sees, by which a page cut out already is told.
TEST(PaperBehind, ACutOutSheetGivesItsOwnViews)
{
    // Dust on the sheet, kept by the remover as ink: specks of a pixel or two, grey.
    cv::Mat drawn = testing::draw_sheet({});
    cv::RNG rng(5);
    for (int k = 0; k < 400; ++k) {
        const cv::Point at(rng.uniform(60, drawn.cols - 60), rng.uniform(60, drawn.rows - 60));
        cv::rectangle(drawn, cv::Rect(at, cv::Size(1 + k % 2, 1 + k % 2)), cv::Scalar::all(120), cv::FILLED);
    }
    const auto analysed = [](const cv::Mat& rgba) {
        testing::TempDir tmp;
        const std::filesystem::path file = tmp.path() / "page.png";
        model::write_png(rgba, file);
        return analyze_view(model::View{.image = file.string(), .source = file.string(), .kind = "photo"});
    };
    cv::Mat opaque;
    cv::cvtColor(drawn, opaque, cv::COLOR_RGB2RGBA);
    const std::vector<Region> expected = analysed(opaque).regions;
    ASSERT_FALSE(expected.empty());
    for (const cv::Scalar& under : {cv::Scalar::all(0), cv::Scalar::all(255)}) {
        const ExtractionPlan plan = analysed(cut_out(drawn, under));
        cv::Mat alpha;
        cv::extractChannel(plan.sample, alpha, 3);
        EXPECT_GT(cv::countNonZero(alpha < 255), 0) << "under " << under[0];
        const std::vector<Region>& found = plan.regions;
        ASSERT_EQ(found.size(), expected.size()) << "under " << under[0];
        for (std::size_t i = 0; i < found.size(); ++i)
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(found[i].box[k], expected[i].box[k], 4) << "region " << i << " side " << k;
    }
}

}  // namespace
}  // namespace korvex::extraction
