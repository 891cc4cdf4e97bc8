/*
 * Checks how a canvas record is cleaned and then measured in pixels. Cleaning fills in defaults,
 * converts numbers and stops at the first broken rule; measuring turns centimetres and millimetres
 * into pixels at the settings' dpi. A record can pass the cleaning and still fail the measuring,
 * because rounding to whole pixels may use up the last free space. Refusals are told apart by
 * their full message, so new wording must be changed here too.
 */
#include "app/model/unified_canvas.h"

#include "app/model/settings.h"
#include "platform/errors.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <limits>

namespace korvex::model::unified_canvas_test {
namespace {

const std::string RANGE = "统一画布宽度必须为1–15 cm，高度必须为1–20 cm。";
const std::string MARGIN = "画布最小边距无效：四周边距不能占满画布，请减小边距或增大画布尺寸。";
const std::string SIZE = "画布尺寸或边距无效";

// Gives the user error's message, or "ok" when the record is accepted, so one table can hold both
// outcomes.
std::string outcome(const Json& value)
{
    return testing::user_error_of([&] { clean_canvas(value); });
}

TEST(CleanCanvas, EmptyValuesGiveDefaults)
{
    const Json defaults = canvas_defaults();
    EXPECT_EQ(json_dumps(defaults), R"({"enabled": false, "width_cm": 10.0, "height_cm": 10.0, "margin_mm": 5.0, )"
                                    R"("background": "auto", "color": "#ffffff"})");
    // Null, false, 0 and the empty text, list and object all count as "no canvas set". A non-empty
    // value that is not an object is a caller's mistake and raises ProgrammingError instead of a
    // user message.
    for (const Json& value : {Json(), Json::object(), Json(false), Json::array(), Json(0), Json("")})
        EXPECT_EQ(clean_canvas(value), defaults) << value.dump();
    EXPECT_THROW(clean_canvas(Json::array({1})), ProgrammingError);
    EXPECT_THROW(clean_canvas(Json(3)), ProgrammingError);
}

TEST(CleanCanvas, ConvertsAndKeepsOrder)
{
    // The output follows the order of the defaults, not of the input; "dpi" is dropped as an
    // unknown key, the text "12" and the integer 20 become reals, and the colour keeps its letter
    // case.
    const Json cleaned = clean_canvas({{"dpi", 300}, {"color", "#AbCdEf"}, {"width_cm", "12"}, {"height_cm", 20}});
    EXPECT_EQ(json_dumps(cleaned), R"({"enabled": false, "width_cm": 12.0, "height_cm": 20.0, "margin_mm": 5.0, )"
                                   R"("background": "auto", "color": "#AbCdEf"})");
    EXPECT_TRUE(cleaned["height_cm"].is_number_float());
}

TEST(CleanCanvas, ChecksInOrder)
{
    struct Case {
        const char* name;
        Json value;
        std::string expected;
    };
    // Two rows break a pair of rules or an unused one on purpose: "first_check_wins" also has a
    // bad width, and the colour is checked even while the background is "auto". The margin limit
    // is strict: a 1 cm side is 10 mm, so 5 mm on both sides leaves nothing and is refused, while
    // 4.99 passes.
    const Case cases[] = {
        {"enabled_number", {{"enabled", 1}}, "统一画布开关无效"},
        {"enabled_true", {{"enabled", true}}, "ok"},
        {"first_check_wins", {{"enabled", "yes"}, {"width_cm", 99}}, "统一画布开关无效"},
        {"null_size", {{"width_cm", nullptr}}, SIZE},
        {"nan_text", {{"margin_mm", "nan"}}, SIZE},
        {"word", {{"height_cm", "ten"}}, SIZE},
        {"largest", {{"width_cm", 15}, {"height_cm", 20}}, "ok"},
        {"too_wide", {{"width_cm", 15.01}}, RANGE},
        {"too_low", {{"height_cm", 0.99}}, RANGE},
        {"margin_half_side", {{"width_cm", 1}, {"height_cm", 1}, {"margin_mm", 5}}, MARGIN},
        {"margin_below_half", {{"width_cm", 1}, {"height_cm", 1}, {"margin_mm", 4.99}}, "ok"},
        {"margin_zero", {{"margin_mm", 0}}, "ok"},
        {"margin_negative", {{"margin_mm", -0.1}}, MARGIN},
        {"background_case", {{"background", "White"}}, "画布背景模式无效"},
        {"three_digits", {{"color", "#fff"}}, "画布自定义颜色无效"},
        {"trailing_blank", {{"color", "#ffffff "}}, "画布自定义颜色无效"},
        {"word_colour_in_auto", {{"background", "auto"}, {"color", "red"}}, "画布自定义颜色无效"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(c.value), c.expected);
    }
}

TEST(CanvasPixels, Geometry)
{
    struct Case {
        const char* name;
        int dpi;
        Json canvas;
        CanvasPixels expected;
    };
    // Sides round half to even, margins round up. At 300 dpi, 10 / 2.54 * 300 = 1181.1 gives 1181
    // and 5 / 25.4 * 300 = 59.06 gives 60. A width of 1.27 cm is half an inch: 36.5 goes to 36 at
    // 73 dpi, 37.5 to 38 at 75. A 38.1 mm margin is exactly 108 pixels at 72 dpi, and
    // floating-point error must not lift it to 109.
    const Case cases[] = {
        {"defaults_300", 300, Json::object(), {1181, 1181, 60}},
        {"defaults_72", 72, Json::object(), {283, 283, 15}},
        {"defaults_1200", 1200, Json::object(), {4724, 4724, 237}},
        {"largest", 300, {{"width_cm", 15}, {"height_cm", 20}}, {1772, 2362, 60}},
        {"half_down", 73, {{"width_cm", 1.27}}, {36, 287, 15}},
        {"half_up", 75, {{"width_cm", 1.27}}, {38, 295, 15}},
        {"margin_not_one_more", 72, {{"margin_mm", 38.1}, {"width_cm", 15}}, {425, 283, 108}},
        {"margin_exact", 100, {{"margin_mm", 25.4}, {"width_cm", 15}, {"height_cm", 15}}, {591, 591, 100}},
        {"disabled_still_measured", 300, {{"enabled", false}, {"width_cm", 2}}, {236, 1181, 60}},
        {"tiny_without_margin", 72, {{"width_cm", 1}, {"height_cm", 1}, {"margin_mm", 0}}, {28, 28, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings = Settings::create({{"dpi", c.dpi}});
        settings.canvas = c.canvas;
        EXPECT_EQ(canvas_pixels(settings), c.expected);
    }
    // Passes the cleaning, as "margin_below_half" shows, but not in pixels: the side is 28, the
    // margin 14.14 rounds up to 15, and two margins need 30.
    Settings tiny = Settings::create({{"dpi", 72}});
    tiny.canvas = {{"width_cm", 1}, {"height_cm", 1}, {"margin_mm", 4.99}};
    EXPECT_THROW(
        {
            try {
                canvas_pixels(tiny);
            } catch (const UserError& error) {
                EXPECT_STREQ(error.what(), "画布像素尺寸不足，请增加尺寸或减小边距。");
                // Thrown again so that the outer EXPECT_THROW still sees the exception after its
                // message was checked.
                throw;
            }
        },
        UserError);
}

}  // namespace
}  // namespace korvex::model::unified_canvas_test
