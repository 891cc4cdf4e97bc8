#include "app/extraction/background_model.h"
#include "app/extraction/sheet/decision.h"
#include "tests/extraction/sheet_maker.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <functional>

namespace korvex::extraction::sheet_decision_test {
namespace {

// Whether `rgb` reads as a drawing on its paper fitted all over it.
bool drawing(const cv::Mat& rgb)
{
    const model::Json paper = fit_paper(rgb, {0.0, 0.0, double(rgb.cols), double(rgb.rows)});
    cv::Mat shown;
    cv::cvtColor(rgb, shown, cv::COLOR_RGB2RGBA);
    return drawing_sheet(shown, stroke_mask(rgb, paper), paper);
}

// A drawn sheet is a drawing at its own size and at twice it (its strokes twice as wide), with punch holes in its
// margin and a seal's ring beside its views; the same paper holding a photographed body (solid, far wider than any
// stroke) or a body alone cut by the picture's edge is none.
TEST(DrawingSheet, StrokesOnPaperAreADrawingABodyIsNot)
{
    testing::SheetLayout layout;
    layout.size = {1600, 1131};
    const cv::Mat sheet = testing::draw_sheet(layout);
    const auto with = [&](const std::function<void(cv::Mat&)>& draw) {
        cv::Mat out = sheet.clone();
        draw(out);
        return out;
    };
    cv::Mat twice;
    cv::resize(sheet(cv::Rect(0, 0, 800, 566)), twice, sheet.size(), 0, 0, cv::INTER_CUBIC);
    const struct {
        const char* name;
        cv::Mat picture;
        bool drawing;
    } cases[] = {
        {"sheet", sheet, true},
        {"sheet_twice_as_large", twice, true},
        {"punch_holes_and_seal", with([](cv::Mat& m) {
             cv::circle(m, {12, 400}, 9, cv::Scalar(20, 20, 20), cv::FILLED);
             cv::circle(m, {12, 700}, 9, cv::Scalar(20, 20, 20), cv::FILLED);
             cv::circle(m, {1300, 300}, 60, cv::Scalar(40, 40, 40), 3);
         }),
         true},
        {"photographed_body", with([](cv::Mat& m) {
             cv::ellipse(m, {800, 560}, {300, 160}, 20, 0, 360, cv::Scalar(60, 60, 70), cv::FILLED);
         }),
         false},
        {"body_cut_by_the_edge", [] {
             cv::Mat m(1131, 1600, CV_8UC3, cv::Scalar(242, 242, 242));
             cv::rectangle(m, cv::Rect(1000, 0, 600, 1131), cv::Scalar(35, 35, 40), cv::FILLED);
             cv::line(m, {1000, 0}, {1000, 1130}, cv::Scalar(20, 20, 20), 2);
             return m;
         }(),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(drawing(c.picture), c.drawing);
    }
}

}  // namespace
}  // namespace korvex::extraction::sheet_decision_test
