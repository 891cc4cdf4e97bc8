/*
 * Exercises an extraction plan from its pixel mask to its saved record: how switches, strokes and
 * alpha combine, which previews, paper colours and traits follow, and how ranges are carried to
 * another page. The plans start from one blank page on which nothing is marked, and a test changes
 * just the fields it is about. Several tests go on altering the same plan, so the order of their
 * steps matters. Pixels are read by row and then column, while points and rectangles give x first.
 */
#include "app/extraction/extraction_plans.h"

#include "platform/errors.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace korvex::extraction {
namespace {

// An opaque grey page of `size` with nothing marked: every switch off unless a test turns it on.
ExtractionPlan plain_plan(cv::Size size)
{
    ExtractionPlan plan;
    plan.original_size = size;
    plan.sample = cv::Mat(size, CV_8UC4, cv::Scalar(90, 90, 90, 255));
    // The masks are zeroed at full size instead of left empty, because tests write rectangles
    // straight into them and a rectangle taken from an empty matrix throws.
    plan.foreground = cv::Mat::zeros(size, CV_8UC1);
    plan.auxiliary = cv::Mat::zeros(size, CV_8UC1);
    plan.background = {{"type", "接近纯色底"}};
    plan.source_type = "scan";
    plan.remove_auxiliary = false;
    return plan;
}

// Builds the JSON form that plans and draw_stroke take: the mode, a list of [x, y] pairs and a
// radius in the same units as the points.
Stroke stroke(const char* mode, std::vector<std::pair<double, double>> points, double radius)
{
    // Created as an array so that a stroke without points would hold an empty list and not null.
    model::Json list = model::Json::array();
    for (const auto& [x, y] : points)
        list.push_back(model::Json::array({x, y}));
    return model::Json{{"mode", mode}, {"points", list}, {"radius", radius}};
}

TEST(PlanMask, SwitchesStrokesAndAlphaInOrder)
{
    ExtractionPlan plan = plain_plan({40, 30});
    cv::Mat alpha(30, 40, CV_8UC1, cv::Scalar(255));
    alpha(cv::Rect(0, 0, 5, 30)).setTo(0);    // a transparent strip on the left
    alpha(cv::Rect(35, 0, 5, 30)).setTo(128);  // half transparent on the right
    cv::insertChannel(alpha, plan.sample, 3);
    // Nothing switched on and no strokes: the sample's alpha itself.
    EXPECT_EQ(cv::countNonZero(plan.mask() != alpha), 0);

    // Marked with 1 and not 255: a nonzero value is enough to count as furniture.
    plan.auxiliary(cv::Rect(10, 10, 6, 6)).setTo(1);
    plan.remove_auxiliary = true;
    EXPECT_EQ(plan.mask().at<uchar>(12, 12), 0) << "furniture is cleaned";
    plan.foreground(cv::Rect(20, 0, 10, 30)).setTo(255);
    plan.remove_background = true;
    // Column 32 lies right of the foreground, which ends at 29, and left of the half transparent
    // strip, which starts at 35, so the 0 can come only from separating the background.
    EXPECT_EQ(plan.mask().at<uchar>(5, 32), 0) << "only the foreground stays";
    EXPECT_EQ(plan.mask().at<uchar>(5, 25), 255);

    // Erase then restore keeps the pixels; the later stroke wins. A restore never beats transparency.
    plan.strokes = {stroke("erase", {{25, 5}}, 2), stroke("restore", {{25, 5}, {13, 13}}, 2),
                    stroke("restore", {{2, 20}}, 2)};
    // The point 13, 13 is both furniture and outside the foreground, so the restore stroke has to
    // override both switches there. Column 2 lies in the transparent strip, where the same kind of
    // stroke changes nothing.
    const cv::Mat kept = plan.mask();
    EXPECT_EQ(kept.at<uchar>(5, 25), 255);
    EXPECT_EQ(kept.at<uchar>(13, 13), 255) << "restore brings back cleaned furniture";
    EXPECT_EQ(kept.at<uchar>(20, 2), 0) << "transparent pixels stay removed";
    // The same two strokes in reverse order: the list is painted front to back, so now the erasure
    // has the last word.
    plan.strokes = {stroke("restore", {{25, 5}}, 2), stroke("erase", {{25, 5}}, 2)};
    EXPECT_EQ(plan.mask().at<uchar>(5, 25), 0);
    plan.remove_background = false;
    plan.strokes = {stroke("restore", {{37, 5}}, 2)};
    EXPECT_EQ(plan.mask().at<uchar>(5, 37), 128) << "partial alpha caps the mask";
}

// Paper grain is marked among the furniture, yet cleaning the furniture of kept paper leaves it: punched out, it
// would show as holes of the export background in the paper. Separating the background removes it with the paper.
TEST(PlanMask, KeptPaperKeepsItsGrain)
{
    ExtractionPlan plan = plain_plan({40, 30});
    plan.remove_auxiliary = true;
    plan.auxiliary(cv::Rect(0, 0, 40, 2)).setTo(255);  // a frame rule
    // The helper leaves grain unset, so the matrix must exist before a rectangle can be marked in
    // it.
    plan.grain = cv::Mat::zeros(30, 40, CV_8UC1);
    plan.grain(cv::Rect(10, 10, 2, 2)).setTo(255);
    // Grain pixels now sit in both masks, as the frame rule sits in one. Only plan.grain can tell
    // the two apart when the mask is made.
    plan.auxiliary.setTo(255, plan.grain);
    const cv::Mat kept = plan.mask();
    EXPECT_EQ(kept.at<uchar>(10, 10), 255) << "grain of kept paper";
    EXPECT_EQ(kept.at<uchar>(1, 20), 0) << "the frame is still cleaned";
    plan.remove_background = true;
    plan.foreground(cv::Rect(5, 5, 20, 20)).setTo(255);
    plan.foreground.setTo(0, plan.grain);  // as analysis leaves it
    EXPECT_EQ(plan.mask().at<uchar>(10, 10), 0) << "separated with the paper";
    EXPECT_EQ(plan.mask().at<uchar>(15, 15), 255);
}

// A white page with two drawn squares; the furniture mask covers the left one and, in some cases, a frame line
// through the right one.
TEST(EmptiedByCleaning, NamesTheRangesWhoseInkTheCleaningTakes)
{
    struct Case {
        const char* what;
        bool cleaning;
        bool frame_through_right;
        bool restore_left;
        bool left_enabled;
        std::vector<int> emptied;
    };
    // The expected numbers are indexes into plan.regions: 0 is the range around the left square, 1
    // the one around the right square.
    const Case cases[] = {
        {"the left range loses all its ink", true, false, false, true, {0}},
        {"a frame line through a view leaves the view", true, true, false, true, {0}},
        {"cleaning off keeps everything", false, false, false, true, {}},
        {"a restore stroke brings the ink back", true, false, true, true, {}},
        {"a disabled range is not extracted", true, false, false, false, {}},
    };
    for (const Case& c : cases) {
        ExtractionPlan plan = plain_plan({200, 100});
        plan.sample.setTo(cv::Scalar(250, 250, 250, 255));
        cv::rectangle(plan.sample, cv::Rect(20, 20, 50, 50), cv::Scalar(20, 20, 20, 255), 2);
        cv::rectangle(plan.sample, cv::Rect(120, 20, 50, 50), cv::Scalar(20, 20, 20, 255), 2);
        // Covers 10..79 both ways and so the whole left square on 20..69, strokes included.
        plan.auxiliary(cv::Rect(10, 10, 70, 70)).setTo(255);
        // Three pixels thick on row 20, this takes just the top side of the right square. The
        // other three sides keep their ink, so range 1 must not be reported.
        if (c.frame_through_right)
            cv::line(plan.auxiliary, {110, 20}, {180, 20}, cv::Scalar(255), 3);
        plan.remove_auxiliary = c.cleaning;
        // With radius 30 about row 45 the stroke reaches rows 15..75, enough to bring back the
        // whole square and not merely a band through it.
        if (c.restore_left)
            plan.strokes.push_back(stroke("restore", {{20, 45}, {75, 45}}, 30));
        plan.regions = {Region{{15, 15, 75, 75}, c.left_enabled}, Region{{115, 15, 175, 75}}};
        EXPECT_EQ(emptied_by_cleaning(plan), c.emptied) << c.what;
    }
}

TEST(PlanRecord, SummarisesThePlanInItsOrder)
{
    ExtractionPlan plan = plain_plan({1600, 1131});
    plan.deskew = 1.5;
    plan.correct_skew = false;
    plan.uncertain_boxes = {{1, 2, 3, 4}};
    plan.auxiliary_boxes = {{{5, 6, 7, 8}, "图框"}};
    plan.warnings = {"请核对。"};
    const model::Json record = plan.record();
    // The keys are compared as a sequence, so a JSON type that sorts its keys would fail here even
    // with the right set of them.
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"算法版本", "资料类型", "背景分析", "分离底色", "清理图纸附属内容",
                                              "扫描校正角度", "人工画笔修正次数", "疑似区域_分析图坐标",
                                              "附属区域_分析图坐标", "分析图像素", "提醒"}));
    EXPECT_EQ(record["资料类型"], "扫描／纸张图像");
    // The equality check below would pass for 0.0 as well, since JSON numbers compare by value.
    // Only this type check tells the integer from a float.
    EXPECT_TRUE(record["扫描校正角度"].is_number_integer()) << "no skew correction records the integer 0";
    EXPECT_EQ(record["扫描校正角度"], 0);
    EXPECT_EQ(record["人工画笔修正次数"], 0);
    EXPECT_EQ(record["分析图像素"], model::Json::array({1600, 1131}));
    // The record keeps the coordinates alone; the label stored beside the box is left out.
    EXPECT_EQ(record["附属区域_分析图坐标"], model::Json::parse("[[5,6,7,8]]"));
    plan.correct_skew = true;
    EXPECT_EQ(plan.record()["扫描校正角度"], 1.5);
    // The type's label is looked up when the record is made, so an unknown source type can be
    // assigned and fails only at this call.
    plan.source_type = "nonsense";
    EXPECT_THROW(plan.record(), ProgrammingError);
}

TEST(RegionPreview, CropsTheMaskedRegionAndStraightensOnlyWhenAsked)
{
    ExtractionPlan plan = plain_plan({100, 80});
    plan.deskew = 1.5;
    plan.correct_skew = false;
    const Region region{{10, 10, 50, 40}};
    const cv::Mat straight = region_preview(plan, region);
    EXPECT_EQ(straight.type(), CV_8UC3);
    EXPECT_EQ(straight.size(), cv::Size(40, 30));
    // Preview pixels count from the region's corner: row 15, column 20 is page point 30, 25, the
    // spot the erasing strokes below are aimed at.
    EXPECT_EQ(straight.at<cv::Vec3b>(15, 20), cv::Vec3b(90, 90, 90));
    plan.correct_skew = true;
    const cv::Mat turned = region_preview(plan, region);
    // Turned by 1.5 degrees, a 40 x 30 region needs about 40.8 x 31.0 pixels, so the canvas must
    // grow on both sides or the corners would be cut off.
    EXPECT_GT(turned.cols, 40);
    EXPECT_GT(turned.rows, 30);
    EXPECT_EQ(turned.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255)) << "new corners are white";
    // Removed pixels show as white.
    plan.strokes = {stroke("erase", {{30, 25}}, 3)};
    // Without the turn, page point 30, 25 falls on row 15, column 20 again, so the next check can
    // look at a fixed pixel.
    plan.correct_skew = false;
    EXPECT_EQ(region_preview(plan, region).at<cv::Vec3b>(15, 20), cv::Vec3b(255, 255, 255));

    // With the paper measured, the corners a turn uncovers continue it, as the view will show them.
    plan.strokes.clear();
    plan.correct_skew = true;
    // Only the first row, the constant term, is set, so the measured paper is 90 at each position
    // and any corner can be checked against it.
    plan.background["model"] = model::Json::parse("[[90,90,90],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0]]");
    const cv::Mat on_paper = region_preview(plan, region);
    EXPECT_EQ(on_paper.size(), turned.size());
    for (const cv::Point corner : {cv::Point(0, 0), cv::Point(on_paper.cols - 1, on_paper.rows - 1)})
        EXPECT_EQ(on_paper.at<cv::Vec3b>(corner), cv::Vec3b(90, 90, 90)) << corner;
    // The model is still there, but with the background separated it must no longer fill the
    // corners.
    plan.remove_background = true;
    EXPECT_EQ(region_preview(plan, region).at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255)) << "paper separated";

    // What an erasing stroke takes off kept cream paper shows the paper, as the view will, not a white hole.
    plan.remove_background = false;
    plan.correct_skew = false;
    // Three different channel values also show that preview and model share one channel order,
    // which an even grey could not reveal.
    plan.background["model"] = model::Json::parse("[[250,240,222],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0]]");
    plan.strokes = {stroke("erase", {{30, 25}}, 3)};
    EXPECT_EQ(region_preview(plan, region).at<cv::Vec3b>(15, 20), cv::Vec3b(250, 240, 222));
    // This pixel is untouched by the stroke and keeps the sample's 90; the model colour fills
    // removed pixels and does not repaint the paper.
    EXPECT_EQ(region_preview(plan, region).at<cv::Vec3b>(5, 5), cv::Vec3b(90, 90, 90)) << "the rest as it is";
}

TEST(PlanPaperColor, TheModelBehindTheBoxWhileThePaperIsKept)
{
    // Red rises from 100 at the left to 160 at the right of a 101-pixel-wide page; green and blue are flat.
    const model::Json sloped =
        model::Json::parse("[[100,200,220],[60,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0]]");
    // The right edge is exclusive, so the columns are 40..60. On a page 101 wide, column 50 of
    // 0..100 gives 0.5, and red becomes 100 + 60 * 0.5 = 130.
    const Box middle{40, 10, 61, 30};  // centre column 50: x = 0.5
    struct Case {
        const char* what;
        model::Json surface;
        bool separated;
        const char* source;
        std::optional<model::Rgb> colour;
    };
    // A missing, short or non-numeric model gives no colour instead of an error. Values past the
    // range are clamped channel by channel: 300, -5, 128 becomes 255, 0, 128.
    const Case cases[] = {
        {"kept paper", sloped, false, "scan", model::Rgb{130, 200, 220}},
        {"separated", sloped, true, "scan", std::nullopt},
        {"transparent image", sloped, false, "alpha", std::nullopt},
        {"no model", nullptr, false, "scan", std::nullopt},
        {"short model", model::Json::parse("[[1,2,3]]"), false, "scan", std::nullopt},
        {"text in the model", model::Json::parse("[[1,2,\"x\"],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0]]"), false,
         "scan", std::nullopt},
        {"beyond white", model::Json::parse("[[300,-5,128],[0,0,0],[0,0,0],[0,0,0],[0,0,0],[0,0,0]]"), false,
         "photo", model::Rgb{255, 0, 128}},
    };
    for (const Case& c : cases) {
        ExtractionPlan plan = plain_plan({101, 41});
        // For the case without a model the key stays absent altogether; a null is not stored in
        // its place.
        if (!c.surface.is_null())
            plan.background["model"] = c.surface;
        plan.remove_background = c.separated;
        plan.source_type = c.source;
        EXPECT_EQ(plan.paper_color(middle), c.colour) << c.what;
    }
}

TEST(VisiblePaper, NamesWhatTheKeptPaperWouldShowOnScannedSheetsOnly)
{
    struct Case {
        const char* what;
        const char* source;
        model::Json background;
        std::vector<std::string_view> traits;
    };
    // The baseline shows no trait, so a trait named in a case comes from what that case changed.
    const model::Json clean = {{"noise", 1.5}, {"type", "接近纯色底"}, {"edge_color", {250, 251, 249}}};
    // Works on a copy of the baseline, so no case carries over the change of another.
    auto with = [&](const char* key, model::Json value) {
        model::Json record = clean;
        record[key] = std::move(value);
        return record;
    };
    model::Json everything = with("noise", 9.0);
    everything["type"] = "渐变／不均匀底色";
    everything["edge_color"] = {232, 232, 232};
    // What sets this record apart from the product photo's is grain_level: with it a photo source
    // is judged like a sheet, without it even three visible faults name nothing.
    model::Json photo_sheet = with("noise", 9.0);
    photo_sheet["grain_level"] = 40.5;
    // The cases sit close to the limits. Noise counts at 4.0 but not at 3.9. Paper of 240, 240,
    // 240 passes as white, while a single channel at 239 is enough to name a trait. A spread of 9
    // between the channels is still grey, a spread of 11 already a tint. Several traits come in a
    // fixed order: grain, uneven light, colour.
    const Case cases[] = {
        {"clean white scan", "scan", clean, {}},
        {"grainy scan", "scan", with("noise", 4.0), {"颗粒"}},
        {"fine grain", "scan", with("noise", 3.9), {}},
        {"uneven light", "scan", with("type", "渐变／不均匀底色"), {"明暗不均"}},
        {"grey paper", "scan", with("edge_color", {232, 235, 238}), {"偏灰"}},
        {"grey paper with a trace of colour", "scan", with("edge_color", {230, 233, 239}), {"偏灰"}},
        {"cream paper", "scan", with("edge_color", {250, 240, 222}), {"偏黄"}},
        {"blue paper", "scan", with("edge_color", {228, 234, 248}), {"偏蓝"}},
        {"green paper", "scan", with("edge_color", {230, 245, 228}), {"偏绿"}},
        {"pink paper", "scan", with("edge_color", {250, 228, 232}), {"偏红"}},
        {"one dull channel", "scan", with("edge_color", {239, 250, 250}), {"偏蓝"}},
        {"light tint", "scan", with("edge_color", {255, 252, 241}), {}},
        {"nearly white paper", "scan", with("edge_color", {240, 240, 240}), {}},
        {"all three", "scan", everything, {"颗粒", "明暗不均", "偏灰"}},
        {"straight sheet taken for a drawing", "photo", photo_sheet, {"颗粒"}},
        {"product photo", "photo", everything, {}},
        {"vector page", "vector_pdf", everything, {}},
    };
    for (const Case& c : cases) {
        ExtractionPlan plan = plain_plan({20, 20});
        plan.source_type = c.source;
        plan.background = c.background;
        EXPECT_EQ(visible_paper(plan), c.traits) << c.what;
    }
}

TEST(DeepCopy, SharesNoPixelsOrLists)
{
    ExtractionPlan plan = plain_plan({20, 20});
    plan.regions = {Region{{1, 1, 5, 5}}};
    ExtractionPlan copy = deep_copy(plan);
    // Copying a cv::Mat copies only its header, so after a plain copy of the plan this would
    // blacken the original's pixels too.
    copy.sample.setTo(cv::Scalar(0, 0, 0, 0));
    copy.regions.front().enabled = false;
    copy.strokes.push_back(stroke("erase", {{1, 1}}, 1));
    EXPECT_EQ(plan.sample.at<cv::Vec4b>(0, 0), cv::Vec4b(90, 90, 90, 255));
    EXPECT_TRUE(plan.regions.front().enabled);
    EXPECT_TRUE(plan.strokes.empty());
}

TEST(ApplyTemplate, ScalesRangesOntoPagesOfTheSameLayout)
{
    ExtractionPlan source = plain_plan({1000, 1000});
    source.regions = {Region{{10, 20, 110, 220}, false, false}, Region{{900, 900, 1000, 1000}}};
    ExtractionPlan target = plain_plan({1500, 1500});
    target.strokes = {stroke("erase", {{1, 1}}, 1)};
    apply_template(source, target);
    ASSERT_EQ(target.regions.size(), 2u);
    // Both sides scale by 1.5, so 10, 20, 110, 220 becomes 15, 30, 165, 330. The first flag is
    // carried over from the source; the second comes out set although the source had it off.
    EXPECT_EQ(target.regions[0], (Region{{15, 30, 165, 330}, false, true}));
    EXPECT_EQ(target.regions[1], (Region{{1350, 1350, 1500, 1500}, true, true}));
    EXPECT_EQ(target.strokes.size(), 1u) << "strokes stay with their page";
    // A second application adds its warning again, so repeated use is not collapsed into one
    // entry.
    apply_template(source, target);
    EXPECT_EQ(target.warnings, (std::vector<std::string>(2, TEMPLATE_WARNING)));

    // 1000 x 1414 onto 1131 x 1600: a ratio of ratios of about 1.0005.
    ExtractionPlan portrait = plain_plan({1000, 1414});
    portrait.regions = {Region{{100, 100, 1000, 1414}}};
    ExtractionPlan tall = plain_plan({1131, 1600});
    apply_template(portrait, tall);
    EXPECT_EQ(tall.regions[0].box, (Box{113, 113, 1131, 1600})) << "113.1 down, 113.15 down, ends at the page";
}

TEST(ApplyTemplate, RefusesAnotherAspectRatioAndChangesNothing)
{
    ExtractionPlan source = plain_plan({1600, 1131});
    source.regions = {Region{{0, 0, 10, 10}}};
    ExtractionPlan target = plain_plan({1131, 1600});
    target.regions = {Region{{5, 5, 50, 50}}};
    // Caught by hand because the wording is checked as well, which EXPECT_THROW cannot do. FAIL
    // leaves the test at once if nothing was thrown.
    try {
        apply_template(source, target);
        FAIL() << "landscape onto portrait was applied";
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), "页面宽高比不同，未套用范围；请单独调整该页");
    }
    // The old range and the empty warning list show that the ratio is judged before anything is
    // written to the target.
    EXPECT_EQ(target.regions, (std::vector<Region>{Region{{5, 5, 50, 50}}}));
    EXPECT_TRUE(target.warnings.empty());
    // A difference of exactly 2.5 % passes: 1025 / 1000 against 1 / 1.
    ExtractionPlan wide = plain_plan({1025, 1000}), square = plain_plan({1000, 1000});
    // The source has no ranges here, so the call tests nothing but the ratio limit, which is
    // inclusive.
    EXPECT_NO_THROW(apply_template(wide, square));
}

// One stroke and where it should land. A point maps to (point - offset) * scale, and centre and
// radius are given in pixels of the mask after that mapping and rounding.
struct StrokeCase {
    const char* name;
    Stroke stroke;
    std::pair<double, double> scale, offset;
    cv::Point centre;
    int radius;  // expected painted radius
};

class DrawStroke : public ::testing::TestWithParam<StrokeCase> {};

TEST_P(DrawStroke, PaintsADiscOfTheRoundedRadius)
{
    const StrokeCase& c = GetParam();
    // Filled with 255 because the strokes in the table erase: the zeros on a row are then exactly
    // the painted pixels.
    cv::Mat mask(200, 200, CV_8UC1, cv::Scalar(255));
    draw_stroke(mask, c.stroke, c.scale, c.offset);
    // The disc covers exactly the columns centre - r .. centre + r on the centre's row.
    const cv::Mat row = mask.row(c.centre.y);
    // A disc of radius 2 takes 5 columns. The count alone would accept a shifted disc, so the two
    // end pixels below pin its position.
    EXPECT_EQ(200 - cv::countNonZero(row), 2 * c.radius + 1);
    EXPECT_EQ(row.at<uchar>(c.centre.x - c.radius), 0);
    EXPECT_EQ(row.at<uchar>(c.centre.x + c.radius), 0);
}

// Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4, and likewise 10.5 gives 10 and
// 11.5 gives 12. A radius of 0.3 would round to 0 and is raised to 1. In the last case x is (150 -
// 100) * 2 = 100, y is (80 - 50) * 2 = 60 and the radius 4 * 2 = 8. Two equal points still paint a
// single disc.
const StrokeCase STROKE_CASES[] = {
    {"tiny_radius_is_one", stroke("erase", {{20, 20}}, 0.3), {1, 1}, {0, 0}, {20, 20}, 1},
    {"half_radius_to_even_down", stroke("erase", {{20, 20}}, 2.5), {1, 1}, {0, 0}, {20, 20}, 2},
    {"half_radius_to_even_up", stroke("erase", {{20, 20}}, 3.5), {1, 1}, {0, 0}, {20, 20}, 4},
    {"point_half_to_even_down", stroke("erase", {{10.5, 20}, {10.5, 20}}, 1), {1, 1}, {0, 0}, {10, 20}, 1},
    {"point_half_to_even_up", stroke("erase", {{11.5, 20}}, 1), {1, 1}, {0, 0}, {12, 20}, 1},
    {"scaled_and_offset", stroke("erase", {{150, 80}}, 4), {2, 2}, {100, 50}, {100, 60}, 8},
};
// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Strokes, DrawStroke, ::testing::ValuesIn(STROKE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DrawStrokeValues, RestorePaintsKeepAndLinesAreClipped)
{
    // Starts at 0, the reverse of the disc test, so that the 255 painted by a restore stroke can
    // be seen.
    cv::Mat mask = cv::Mat::zeros(20, 20, CV_8UC1);
    draw_stroke(mask, stroke("restore", {{-10, 10}, {30, 10}}, 1));
    EXPECT_EQ(cv::countNonZero(mask.row(10)), 20) << "the line runs across and is cut at the edges";
    EXPECT_EQ(mask.at<uchar>(0, 0), 0) << "pixels off the stroke are untouched";
    // With radius 1 this ends at column 16, so column 19 must still hold what the restore stroke
    // painted.
    draw_stroke(mask, stroke("erase", {{5, 10}, {15, 10}}, 1));
    EXPECT_EQ(mask.at<uchar>(10, 10), 0);
    EXPECT_EQ(mask.at<uchar>(10, 19), 255);
    // A stroke made at the farthest zoom-out, carried to a larger mask: everything, no failure.
    draw_stroke(mask, stroke("restore", {{5, 10}, {6, 10}}, 5e6), {3.0, 3.0});
    // Scaled by 3, the radius is 15 million, far beyond the 32767 that cv::line accepts as a
    // thickness. The whole 20 x 20 mask, 400 pixels, must still be filled.
    EXPECT_EQ(cv::countNonZero(mask), 400);
}

}  // namespace
}  // namespace korvex::extraction
