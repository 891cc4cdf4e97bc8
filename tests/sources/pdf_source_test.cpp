/*
 * Checks the evidence on how bitmaps are placed on a PDF page, using hand-made Json records and no
 * PDF. image_evidence measures one transform for stretch, shear and mirroring; placement_evidence
 * picks the bitmaps that matter for a region and merges their risks; evidence_text turns that
 * record into one sentence. Size and overlap bars are tested on the limit and just short of it.
 */
#include "app/sources/pdf_source.h"

#include "platform/errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvex::sources {
namespace {

using model::Json;

// With 1000 × 500 pixels, 200 by 100 points make 0.2 points a pixel both ways, so a case leaves
// ratio 1 only through its matrix.
Json placement(Json transform, int width = 1000, int height = 500)
{
    return {{"width", width}, {"height", height}, {"bbox", {0, 0, 100, 100}}, {"transform", std::move(transform)}};
}

struct MeasureCase {
    const char* name;
    Json transform;
    double axis_ratio;
    double shear;
    bool reflected;
    Json risks;
};

TEST(ImageEvidence, MeasuresTheTransform)
{
    // Worked by hand from u = (a, b) / 1000 and v = (c, d) / 500.
    const MeasureCase cases[] = {
        {"upright", {200, 0, 0, 100, 50, 300}, 1.0, 0.0, false, Json::array()},
        {"stretched", {200, 0, 0, 120, 50, 300}, 1.2, 0.0, false, {"anisotropic"}},
        // |v| = hypot(10, 100) / 500 = 0.20100, |u| = 0.2: ratio 1.005; cos = 0.2·0.02 / (0.2·0.201) = 0.0995.
        {"sheared", {200, 0, 10, 100, 0, 0}, 1.0049876, 0.0995037, false, {"shear"}},
        {"mirrored", {-200, 0, 0, 100, 0, 0}, 1.0, 0.0, true, Json::array()},
        {"quarter_turn", {0, -200, 100, 0, 0, 0}, 1.0, 0.0, false, Json::array()},
        {"ratio_at_the_bar", {204, 0, 0, 100, 0, 0}, 1.02, 0.0, false, Json::array()},
    };
    for (const MeasureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Json e = image_evidence(placement(c.transform));
        // The ratio is the longer step over the shorter: 0.24 / 0.2 = 1.2 when the height is
        // stretched, 0.204 / 0.2 = 1.02 when the width is. The latter carries no risk, so the bar
        // itself still passes.
        EXPECT_NEAR(e["axis_ratio"].get<double>(), c.axis_ratio, 1e-6);
        EXPECT_NEAR(e["shear"].get<double>(), c.shear, 1e-6);
        // Mirroring follows the sign of ad − bc: −200 · 100 is negative, while the quarter turn
        // gives 0 − (−200 · 100), positive, and is no reflection.
        EXPECT_EQ(e["reflected"], c.reflected);
        EXPECT_EQ(e["risks"], c.risks);
        EXPECT_EQ(e["transform"], c.transform);
    }
    // Keys in the record's order; the singular ratio of a stretch equals its axis ratio.
    const Json stretched = image_evidence(placement({200, 0, 0, 120, 50, 300}));
    std::vector<std::string> keys;
    for (const auto& [key, value] : stretched.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"width", "height", "bbox", "transform", "risks", "axis_ratio",
                                              "singular_ratio", "shear", "reflected"}));
    EXPECT_NEAR(stretched["singular_ratio"].get<double>(), 1.2, 1e-9);
}

TEST(ImageEvidence, UnusableNumbersAreAnInvalidTransform)
{
    const double inf = std::numeric_limits<double>::infinity();
    const Json cases[] = {
        placement({200, 0, 0, 0, 0, 0}),           // an axis of zero length
        placement({200, 0, 0, 100, 0}),            // five numbers
        placement({200, 0, 0, 100, 0, 0, 1}),      // seven
        placement({200, "x", 0, 100, 0, 0}),       // not a number
        placement({200, 0, 0, 100, inf, 0}),       // not finite
        placement({200, 0, 0, 100, 0, 0}, 0),      // no width
        {{"width", 10}, {"height", 10}},           // no transform
        placement({200, 0, 400, 0, 0, 0}),         // collinear axes
    };
    // Bad numbers must come back as a risk, not as an exception. The collinear axes (200, 0) and
    // (400, 0) each have a length but span no area.
    for (const Json& info : cases) {
        SCOPED_TRACE(info.dump());
        const Json e = image_evidence(info);
        EXPECT_EQ(e["risks"], Json::array({"invalid_transform"}));
        EXPECT_FALSE(e.contains("axis_ratio") || e.contains("shear") || e.contains("reflected"));
    }
    // A transform that is no array at all throws, unlike a missing one or an array with bad
    // contents.
    EXPECT_THROW(image_evidence({{"width", 1}, {"height", 1}, {"transform", 5}}), ProgrammingError);
}

Json sized(int w, int h, Json bbox) { return {{"width", w}, {"height", h}, {"bbox", std::move(bbox)}, {"transform", {1, 0, 0, 1, 0, 0}}}; }

TEST(PlacementEvidence, SelectsLargeBitmapsThatOverlapSubstantially)
{
    const std::array<double, 4> page{0, 0, 600, 800};  // area 480,000: the floor is 24,000 square points
    struct Case {
        const char* name;
        Json infos;
        std::size_t selected;
    };
    // One side under 32 pixels rules a bitmap out, even if it covers the page. 100 × 239 = 23,900
    // misses the floor and 100 × 240 = 24,000 meets it. Records with a missing or short box are
    // passed over, and the sound one after them is still found.
    const Case cases[] = {
        {"31_pixels_never", Json::array({sized(31, 500, {0, 0, 600, 800})}), 0},
        {"32_pixels_can", Json::array({sized(32, 32, {0, 0, 600, 800})}), 1},
        {"below_five_percent", Json::array({sized(100, 100, {0, 0, 100, 239})}), 0},
        {"at_five_percent", Json::array({sized(100, 100, {0, 0, 100, 240})}), 1},
        {"bad_records_skipped", Json::array({{{"width", 100}}, sized(100, 100, {0, 0}), sized(100, 100, {0, 0, 300, 300})}), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(placement_evidence(c.infos, page)["images"].size(), c.selected);
    }
    // The dominant overlap sets the bar at 15 %: 10,000 keeps 1,500 but not 1,400.
    const std::array<double, 4> region{0, 0, 100, 200};
    // The region has 20,000 square points, so its 5 % floor is 1,000. The strip of 1,400 clears
    // that and falls to the bar set by `big`, 15 % of 10,000.
    const Json big = sized(100, 100, {0, 0, 100, 100});
    EXPECT_EQ(placement_evidence(Json::array({big, sized(100, 100, {0, 100, 100, 114})}), region)["images"].size(), 1u);
    EXPECT_EQ(placement_evidence(Json::array({big, sized(100, 100, {0, 100, 100, 115})}), region)["images"].size(), 2u);
    // A small region uses the floor of 25 square points; a region without area selects nothing.
    EXPECT_EQ(placement_evidence(Json::array({sized(100, 100, {0, 0, 5, 5})}), {0, 0, 20, 20})["status"], "checked");
    // 4 × 5 = 20 equals 5 % of the region's 400, so it is the floor of 25 that turns it away.
    EXPECT_EQ(placement_evidence(Json::array({sized(100, 100, {0, 0, 4, 5})}), {0, 0, 20, 20})["status"], "no_relevant_image");
    EXPECT_EQ(placement_evidence(Json::array({big}), {50, 50, 50, 90})["status"], "no_relevant_image");
}

TEST(PlacementEvidence, JoinsTheRisksIntoOneSentence)
{
    const std::array<double, 4> page{0, 0, 600, 800};
    auto image = [](Json transform) {
        return Json{{"width", 1000}, {"height", 500}, {"bbox", {0, 0, 600, 800}}, {"transform", std::move(transform)}};
    };
    const Json shear = image({200, 0, 10, 100, 0, 0});
    // |v| = hypot(30, 150) / 500 = 0.306 against |u| = 0.2 gives a ratio of 1.53, and the cosine
    // is 30 / 153 = 0.196, so both risks apply.
    const Json both = image({200, 0, 30, 150, 0, 0});
    const Json invalid = image({0, 0, 0, 0, 0, 0});

    const Json none = placement_evidence(Json::array(), page);
    EXPECT_EQ(none, (Json{{"schema", 1}, {"status", "no_relevant_image"}, {"images", Json::array()},
                          {"risks", Json::array()},
                          {"basis", "与选区有实质重叠的大幅位图；不保证已识别产品，未检出不代表形状正常"}}));
    EXPECT_EQ(evidence_text(none), "未检出相关位图放置风险；不代表产品比例已验证");

    const Json two = placement_evidence(Json::array({shear, both}), page);
    // Shear occurs in both images but is listed once, and the names come in alphabetical order,
    // not in the order found.
    EXPECT_EQ(two["risks"], Json::array({"anisotropic", "shear"}));
    EXPECT_EQ(evidence_text(two), "PDF 来源风险：非等比放置、剪切放置；不代表产品一定错误");
    const Json three = placement_evidence(Json::array({shear, both, invalid}), page);
    EXPECT_EQ(three["status"], "checked");
    EXPECT_EQ(three["risks"], Json::array({"anisotropic", "invalid_transform", "shear"}));
    EXPECT_EQ(evidence_text(three), "PDF 来源风险：非等比放置、异常或缺失变换、剪切放置；不代表产品一定错误");

    EXPECT_EQ(evidence_text(Json()), "PDF 来源尚未检查（旧项目或缺少记录）");
    EXPECT_EQ(evidence_text(Json::object()), "PDF 来源尚未检查（旧项目或缺少记录）");
    // A schema entry is enough to count as checked, and absent risks read as none.
    EXPECT_EQ(evidence_text({{"schema", 1}}), "未检出相关位图放置风险；不代表产品比例已验证");
}

}  // namespace
}  // namespace korvex::sources
