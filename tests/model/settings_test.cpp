/*
 * Checks the two ways to obtain a Settings record and the helpers around them. create refuses
 * values outside their range, while from_dict reads stored data, converts older fields and fits
 * sizes into the range, setting dimensions_adjusted when it had to. Widths run from 100 to 1500
 * and heights from 100 to 2000, so aspect ratios lie between 100 / 2000 = 0.05 and 1500 / 100 =
 * 15. Refusals meant for the user are compared by their text, and malformed input is expected to
 * raise ProgrammingError.
 */
#include "app/model/settings.h"

#include "app/model/unified_canvas.h"
#include "platform/errors.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvex::model {
namespace {

// Gives "ok" when creation succeeds and the user's message otherwise, so accepted and refused
// cases fit in one table.
std::string create_outcome(const Json& fields)
{
    return testing::user_error_of([&] { Settings::create(fields); });
}

TEST(Settings, DefaultRecord)
{
    const Settings settings = Settings::create();
    EXPECT_EQ(settings.dpi, 300);
    EXPECT_EQ(settings.width, 1500);
    EXPECT_EQ(settings.height, 1500);
    EXPECT_EQ(settings.margin_px, 4);
    EXPECT_EQ(settings.quality, 100);
    EXPECT_EQ(settings.outputs, (std::vector<std::string>{"jpg", "docx", "zip"}));
    EXPECT_EQ(settings.step_background, "white");
    EXPECT_TRUE(settings.lock_aspect);
    EXPECT_EQ(settings.aspect_ratio, 1.0);
    EXPECT_EQ(settings.canvas, canvas_defaults());
    // Millimetres follow from pixels and dpi: 4 / 300 * 25.4 = 0.33867, and 1500 / 300 * 25.4 =
    // 127.
    EXPECT_NEAR(settings.margin_mm(), 0.33867, 1e-5);
    EXPECT_DOUBLE_EQ(settings.width_mm(), 127.0);
    EXPECT_FALSE(settings.dimensions_adjusted);
    EXPECT_EQ(Settings::create(Settings{}), settings);
}

TEST(Settings, CreationChecks)
{
    struct Case {
        const char* name;
        Json fields;
        std::string expected;
    };
    // Values on a limit and just past it are paired to pin the ranges. The last two refused rows
    // carry two errors each and fix the order of checks: canvas and background come before the
    // numbers. A ratio of 15.01 is refused even with the lock off.
    const Case cases[] = {
        {"dpi_max", {{"dpi", 1200}}, "ok"},
        {"margin_ends", {{"margin_px", 0}}, "ok"},
        {"margin_30", {{"margin_px", 30}}, "ok"},
        {"dpi_71", {{"dpi", 71}}, "dpi参数超出范围：72～1200"},
        {"width_fraction", {{"width", 1500.5}}, "width参数超出范围：100～1500"},
        {"height_2001", {{"height", 2001}}, "height参数超出范围：100～2000"},
        {"margin_31", {{"margin_px", 31}}, "margin_px参数超出范围：0～30"},
        {"unknown_background", {{"step_background", "pink"}}, "未知的STP背景颜色"},
        {"hex_background", {{"step_background", "#ffffff"}}, "未知的STP背景颜色"},
        {"ratio_too_high", {{"aspect_ratio", 15.01}, {"lock_aspect", false}}, "锁定比例超出可设置的尺寸范围"},
        {"narrowest", {{"width", 100}, {"height", 2000}}, "ok"},
        {"canvas_first", {{"canvas", {{"enabled", 1}}}, {"dpi", 1}}, "统一画布开关无效"},
        {"background_before_numbers", {{"step_background", "x"}, {"dpi", 1}}, "未知的STP背景颜色"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(create_outcome(c.fields), c.expected);
    }
    // Text that is no number and an unknown field name are programming errors, unlike a number out
    // of range.
    EXPECT_THROW(Settings::create({{"dpi", "many"}}), ProgrammingError);
    EXPECT_THROW(Settings::create({{"colour", "red"}}), ProgrammingError);
}

TEST(Settings, CreationConverts)
{
    // Numeric text and whole floating-point values become integers, and "transparent" is turned
    // into white instead of being refused like other unknown colours.
    const Settings settings = Settings::create(
        {{"dpi", "300"}, {"step_background", "transparent"}, {"width", 100.0}, {"height", 2000}});
    EXPECT_EQ(settings.dpi, 300);
    EXPECT_EQ(settings.width, 100);
    EXPECT_EQ(settings.step_background, "white");
    EXPECT_DOUBLE_EQ(*settings.aspect_ratio, 0.05);
    // An unset ratio is computed from the size, 1200 / 1600 = 0.75. A ratio that is given, as in
    // the next line, is kept even when it disagrees with the size.
    EXPECT_EQ(Settings::create(Settings{.width = 1200, .height = 1600}).aspect_ratio, 0.75);
    EXPECT_EQ(Settings::create(Settings{.width = 1200, .height = 1600, .aspect_ratio = 2.0}).aspect_ratio, 2.0);
}

TEST(NormalizeOutputs, Cases)
{
    using Words = std::vector<std::string>;
    // Duplicates keep their first position. In these rows "pdf" is replaced by "jpg" unless "docx"
    // is present, and a list with nothing usable ends up empty instead of falling back to the
    // defaults.
    const std::pair<Words, Words> cases[] = {
        {{"zip", "jpg", "zip"}, {"zip", "jpg"}}, {{"pdf"}, {"jpg"}},       {{"pdf", "zip"}, {"jpg", "zip"}},
        {{"pdf", "docx"}, {"docx"}},             {{"png"}, {}},            {{}, {}},
        {{"layout", "brief", "layout"}, {"layout", "brief"}},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(normalize_outputs(input), expected);
}

TEST(SettingsFromDict, Migration)
{
    struct Case {
        const char* name;
        Json data;
        int width, height, margin_px;
        double ratio;
        bool lock, adjusted;
    };
    // Oversized pairs shrink with their ratio: 4000 x 1000 becomes 1500 x 375. A ratio of 200 is
    // first limited to 15, which gives 1500 x 100. When margin_px is present the millimetre fields
    // are ignored. Rounding 1499.6 px counts as an adjustment, whereas rounding converted
    // millimetres does not. A missing lock_aspect loads as false, although create defaults to
    // true.
    const Case cases[] = {
        {"empty", Json::object(), 1500, 1500, 4, 1.0, false, false},
        // 2 mm = 23.6 px; 100 mm = 1181.1 px; 150 mm = 1771.7 px at 300 dpi
        {"millimetres", {{"dpi", 300}, {"margin_mm", 2}, {"width_mm", 100}, {"height_mm", 150}},
         1181, 1772, 24, 1181.0 / 1772.0, false, false},
        {"old_pixel_margin", {{"dpi", 300}, {"margin", 6}, {"width", 1200}, {"height", 1600}},
         1200, 1600, 6, 0.75, false, false},
        {"too_large", {{"margin_px", 4}, {"width", 3000}, {"height", 3000}, {"aspect_ratio", 1.0}},
         1500, 1500, 4, 1.0, false, true},
        {"wide", {{"margin_px", 4}, {"width", 4000}, {"height", 1000}}, 1500, 375, 4, 4.0, false, true},
        {"widest", {{"margin_px", 4}, {"width", 20000}, {"height", 100}}, 1500, 100, 4, 15.0, false, true},
        {"too_small", {{"margin_px", 4}, {"width", 50}, {"height", 50}}, 100, 100, 4, 1.0, false, true},
        {"pixel_ignores_mm", {{"margin_px", 5}, {"width_mm", 10}, {"width", 800}, {"lock_aspect", true}},
         800, 1500, 5, 800.0 / 1500.0, true, false},
        {"kept_ratio", {{"margin_px", 5}, {"width", 800}, {"aspect_ratio", 2.0}}, 800, 1500, 5, 2.0, false, false},
        {"fraction_counts_as_adjusted", {{"margin_px", 4}, {"width", 1499.6}}, 1500, 1500, 4, 1.0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Kept to show that loading does not modify the caller's data.
        const Json before = c.data;
        const Settings settings = Settings::from_dict(c.data);
        EXPECT_EQ(settings.width, c.width);
        EXPECT_EQ(settings.height, c.height);
        EXPECT_EQ(settings.margin_px, c.margin_px);
        EXPECT_DOUBLE_EQ(*settings.aspect_ratio, c.ratio);
        EXPECT_EQ(settings.lock_aspect, c.lock);
        EXPECT_EQ(settings.dimensions_adjusted, c.adjusted);
        EXPECT_EQ(c.data, before);
    }
}

TEST(SettingsFromDict, Refusals)
{
    const auto message = [](const Json& data) {
        return testing::user_error_of([&] { Settings::from_dict(data); });
    };
    // Zero is refused, while a positive size that is too small, such as 50, is raised to 100.
    EXPECT_EQ(message({{"width", 0}}), "图片宽高必须大于0");
    EXPECT_EQ(message({{"dpi", 50}}), "分辨率参数无效");
    EXPECT_EQ(message({{"dpi", 300.5}}), "dpi参数超出范围：72～1200");  // passes the first check, not the second
    // An unknown field, text in a numeric field and a top level that is not an object all count as
    // malformed data.
    EXPECT_THROW(Settings::from_dict({{"title", "x"}}), ProgrammingError);
    EXPECT_THROW(Settings::from_dict({{"margin_mm", "wide"}}), ProgrammingError);
    EXPECT_THROW(Settings::from_dict(Json::array()), ProgrammingError);
}

TEST(SettingsFromDict, StoredFormRoundTrips)
{
    Settings settings = Settings::create({{"dpi", 600}, {"width", 1200}, {"height", 900}, {"outputs", {"zip"}}});
    // Goes through actual text, so the ratio 1200 / 900 must survive printing and parsing exactly.
    // lock_aspect must be written as well, because leaving it out would load as false.
    const Settings loaded = Settings::from_dict(json_loads(json_dumps(settings_to_json(settings))));
    EXPECT_EQ(loaded, settings);
    EXPECT_FALSE(loaded.dimensions_adjusted);
}

TEST(LinkedDimensions, Cases)
{
    struct Case {
        double value;
        const char* axis;
        double ratio;
        std::pair<int, int> expected;
    };
    // The given side is limited so that the other one fits too. Height 2000 at ratio 1 drops to
    // 1500 because the width may not exceed that, and width 50 at ratio 2 rises to 200 because the
    // height needs at least 100. NaN ends at the smallest size.
    const Case cases[] = {
        {1500, "width", 1.0, {1500, 1500}}, {2000, "height", 1.0, {1500, 1500}}, {50, "width", 2.0, {200, 100}},
        {101, "height", 2.5, {252, 101}},    // 252.5 rounds to even
        {1000, "width", 0.75, {1000, 1333}}, {2000, "height", 0.05, {100, 2000}}, {100, "width", 15, {1500, 100}},
        {NAN, "height", 1.0, {100, 100}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(linked_dimensions(c.value, c.axis, c.ratio), c.expected) << c.value << " " << c.axis;
    // A ratio outside 0.05 to 15 has no valid pair of sides, so it is refused instead of limited.
    EXPECT_THROW(linked_dimensions(100, "width", 0.04), UserError);
    EXPECT_THROW(linked_dimensions(100, "width", INFINITY), UserError);
}

}  // namespace
}  // namespace korvex::model
