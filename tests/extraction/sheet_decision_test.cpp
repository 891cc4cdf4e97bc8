#include "app/extraction/background_model.h"
#include "app/extraction/sheet/decision.h"
#include "app/extraction/sheet/paper.h"
#include "app/extraction/sheet_ink.h"
#include "tests/extraction/sheet_maker.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <functional>
#include <vector>

namespace korvex::extraction::sheet_decision_test {
namespace {

// Whether `rgb` reads as a drawing on its paper fitted all over it, its lines measured as the ink stage does.
bool drawing(const cv::Mat& rgb)
{
    const model::Json paper = fit_paper(rgb, {0.0, 0.0, double(rgb.cols), double(rgb.rows)});
    const Paper light = paper_of(rgb);
    cv::Mat shown, grey;
    cv::cvtColor(rgb, shown, cv::COLOR_RGB2RGBA);
    cv::cvtColor(light.divided, grey, cv::COLOR_RGB2GRAY);
    const double line = confident_line_width(grey, PAPER_WHITE, light.units.noise);
    return drawing_sheet(shown, stroke_mask(rgb, paper, line), paper);
}

// A drawn sheet is a drawing at its own size, at twice it (its strokes twice as wide) and enlarged four times past
// its own pixels and blurred (its mask's strokes wider than a body's limit by the blur's halo), with punch holes in its
// margin and a seal's ring beside its views; paper holding a photographed body (solid, far wider than any stroke,
// beside a table's edge shorter than its outline) or a body alone cut by the picture's edge is none.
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
    cv::Mat twice, enlarged;
    cv::resize(sheet(cv::Rect(0, 0, 800, 566)), twice, sheet.size(), 0, 0, cv::INTER_CUBIC);
    cv::resize(sheet(cv::Rect(0, 0, 400, 283)), enlarged, sheet.size(), 0, 0, cv::INTER_LINEAR);
    cv::GaussianBlur(enlarged, enlarged, {0, 0}, 2.0);
    const struct {
        const char* name;
        cv::Mat picture;
        bool drawing;
    } cases[] = {
        {"sheet", sheet, true},
        {"sheet_twice_as_large", twice, true},
        {"sheet_enlarged_past_its_pixels", enlarged, true},
        {"punch_holes_and_seal", with([](cv::Mat& m) {
             cv::circle(m, {12, 400}, 9, cv::Scalar(20, 20, 20), cv::FILLED);
             cv::circle(m, {12, 700}, 9, cv::Scalar(20, 20, 20), cv::FILLED);
             cv::circle(m, {1300, 300}, 60, cv::Scalar(40, 40, 40), 3);
         }),
         true},
        {"photographed_body", [] {
             cv::Mat m(1131, 1600, CV_8UC3, cv::Scalar(242, 242, 242));
             cv::ellipse(m, {800, 560}, {300, 160}, 20, 0, 360, cv::Scalar(60, 60, 70), cv::FILLED);
             cv::line(m, {200, 900}, {1400, 900}, cv::Scalar(20, 20, 20), 2);
             return m;
         }(),
         false},
        // Marks lying on the sheet beside its views, their rims sharp: a note stuck on it, a blot of ink. Its long
        // straight lines say it is a drawing still. A shadow falling across it is light, soft at its rim: the
        // paper's own light is no drawing's mark.
        {"note_stuck_beside_the_views", with([](cv::Mat& m) {
             cv::rectangle(m, cv::Rect(1230, 130, 230, 190), cv::Scalar(150, 150, 150), cv::FILLED);
         }),
         true},
        {"blot_beside_the_views", with([](cv::Mat& m) {
             cv::circle(m, {1330, 780}, 70, cv::Scalar(30, 30, 30), cv::FILLED);
             cv::circle(m, {1250, 720}, 30, cv::Scalar(30, 30, 30), cv::FILLED);
             cv::circle(m, {1420, 850}, 12, cv::Scalar(30, 30, 30), cv::FILLED);
         }),
         true},
        {"shadow_across_the_views", with([](cv::Mat& m) {
             cv::Mat shade(m.size(), CV_32FC1, cv::Scalar(1.0));
             shade(cv::Rect(900, 0, 700, 1131)).setTo(0.55);
             cv::GaussianBlur(shade, shade, {0, 0}, 40.0);
             cv::Mat lit, shade3;
             cv::cvtColor(shade, shade3, cv::COLOR_GRAY2RGB);
             m.convertTo(lit, CV_32FC3);
             lit = lit.mul(shade3);
             lit.convertTo(m, CV_8UC3);
         }),
         false},
        {"body_cut_by_the_edge", [] {
             cv::Mat m(1131, 1600, CV_8UC3, cv::Scalar(242, 242, 242));
             cv::rectangle(m, cv::Rect(1000, 0, 600, 1131), cv::Scalar(35, 35, 40), cv::FILLED);
             cv::line(m, {1000, 0}, {1000, 1130}, cv::Scalar(20, 20, 20), 2);
             return m;
         }(),
         false},
        // What is lighter than the paper lies beyond the page, reaching the picture's side; an island of it on
        // the paper (a card, a label, a body lit on a dark cloth) says the paper is a backdrop.
        {"sheet_beside_a_lighter_bed", [&] {
             cv::Mat m = sheet * 0.85;
             m(cv::Rect(1540, 0, 60, 1131)).setTo(cv::Scalar(255, 255, 255));
             return m;
         }(),
         true},
        {"dog_ear_turned_back_in_shade", [&] {
             cv::Mat m = sheet * 0.85;
             const std::vector<cv::Point> ear{{60, 1070}, {260, 1070}, {60, 870}};
             cv::fillConvexPoly(m, ear, cv::Scalar(250, 250, 250));
             return m;
         }(),
         true},
        {"light_body_on_a_dark_cloth", [] {
             cv::Mat m(1131, 1600, CV_8UC3, cv::Scalar(60, 60, 70));
             cv::line(m, {800, 0}, {800, 420}, cv::Scalar(15, 15, 15), 3);
             cv::ellipse(m, {800, 640}, {260, 180}, 10, 0, 360, cv::Scalar(200, 200, 210), cv::FILLED);
             return m;
         }(),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(drawing(c.picture), c.drawing);
    }
}

// A dark tray taken for the paper, and a body lit far brighter than it filling most of the picture, joined to its
// side by the tray's lit water: the paper is the most of a sheet, so what lies lighter than it over more of the
// picture than not says it is no paper, however fine the lines on the body. The same lit patch over a strip along
// the side is a lighter bed beyond the page.
TEST(DrawingSheet, PaperDarkerThanMostOfThePictureIsNoPaper)
{
    const cv::Mat tray(1131, 1600, CV_8UC3, cv::Scalar(85, 88, 90));
    const model::Json paper = fit_paper(tray, {0.0, 0.0, 1600.0, 1131.0});
    const auto judged = [&](const std::vector<cv::Rect>& lit) {
        cv::Mat picture = tray.clone(), strokes(tray.size(), CV_8UC1, cv::Scalar(0)), shown;
        for (const cv::Rect& r : lit)
            picture(r).setTo(cv::Scalar(215, 215, 220));
        for (int k = 0; k < 10; ++k)
            cv::ellipse(strokes, {800, 560}, {60 + 45 * k, 30 + 28 * k}, 0, 0, 360, cv::Scalar(255), 1);
        picture.setTo(cv::Scalar(30, 30, 35), strokes);
        cv::cvtColor(picture, shown, cv::COLOR_RGB2RGBA);
        return drawing_sheet(shown, strokes, paper);
    };
    EXPECT_FALSE(judged({{150, 150, 1300, 830}, {0, 500, 150, 120}}));
    EXPECT_TRUE(judged({{1540, 0, 60, 1131}}));
}

}  // namespace
}  // namespace korvex::extraction::sheet_decision_test

namespace korvex::extraction::sheet_decision_test {
namespace {

// A page read on paper of `light` (CV_32FC1, grey levels) with `lines` (CV_8UC1) drawn on it: the picture, the page
// over its light and the ink.
struct Read {
    cv::Mat picture, page, ink;
};

Read read_on(const cv::Mat& light, const cv::Mat& lines)
{
    cv::Mat page(light.size(), CV_32FC1, cv::Scalar(245));
    page.setTo(40, lines);
    cv::Mat noise(light.size(), CV_32FC1);
    cv::RNG(5).fill(noise, cv::RNG::NORMAL, 0, 1.5);
    cv::Mat shown = page.mul(light) / 245.0 + noise;
    Read out;
    cv::Mat grey;
    shown.convertTo(grey, CV_8UC1);
    cv::cvtColor(grey, out.picture, cv::COLOR_GRAY2RGB);
    page.convertTo(grey, CV_8UC1);
    cv::cvtColor(grey, out.page, cv::COLOR_GRAY2RGB);
    out.ink = lines.clone();
    return out;
}

// Lines drawn on paper have the paper's light on both their sides, however the light falls (evenly, falling off
// to a corner, brightest mid-page under a spot, in a lid's band whose edge they cross); the rim left of a body whose
// light was divided out stands on the step between the body's light and the backdrop's all along, and reads as no
// drawing. A body lit brighter than its backdrop leaves the light an island with a sharp rim, whatever ink is left.
// A drawing leaves paper bare between its views; a backdrop's grain read as ink leaves none. A body is solid
// whether it lies whole on the paper or runs out of the picture.
TEST(DrawnOnPaper, DrawnLinesKeepTheLightOnBothSidesABodysRimDoesNot)
{
    const cv::Size size(1200, 900);
    cv::Mat views = cv::Mat::zeros(size, CV_8UC1);
    cv::rectangle(views, cv::Rect(150, 150, 400, 300), cv::Scalar(255), 3);
    cv::circle(views, {350, 300}, 90, cv::Scalar(255), 3);
    cv::rectangle(views, cv::Rect(700, 120, 300, 620), cv::Scalar(255), 3);
    cv::line(views, {700, 430}, {1000, 430}, cv::Scalar(255), 3);
    cv::Mat even(size, CV_32FC1, cv::Scalar(245)), falling(size, CV_32FC1), band = even.clone();
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            falling.at<float>(y, x) = float(245.0 - 70.0 * (x + y) / double(size.width + size.height));
    band(cv::Rect(0, 0, 820, size.height)).setTo(150);  // a lid's band over the left, its edge across a view
    cv::GaussianBlur(band, band, {0, 0}, 2);
    // A body lit at 90 under the backdrop's 245, its outline the only ink left once its light is divided out.
    cv::Mat body_light = even.clone(), rim = cv::Mat::zeros(size, CV_8UC1);
    cv::ellipse(body_light, {600, 450}, {380, 250}, 15, 0, 360, cv::Scalar(90), cv::FILLED);
    cv::GaussianBlur(body_light, body_light, {0, 0}, 1.5);
    cv::ellipse(rim, {600, 450}, {380, 250}, 15, 0, 360, cv::Scalar(255), 4);
    // A spot's light, brightest mid-page and falling off smoothly to the corners.
    cv::Mat spot(size, CV_32FC1);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            spot.at<float>(y, x) = float(245.0 - 75.0 * (std::pow((x - 600) / 600.0, 2) + std::pow((y - 450) / 450.0, 2)) / 2);
    // A body lit brighter than its darker backdrop, its light followed by the paper's: only the lines of its shading
    // stay, inside it and clear of its rim, or nothing at all.
    cv::Mat lit = cv::Mat(size, CV_32FC1, cv::Scalar(120)), shading = cv::Mat::zeros(size, CV_8UC1);
    cv::ellipse(lit, {600, 450}, {380, 250}, 15, 0, 360, cv::Scalar(235), cv::FILLED);
    cv::GaussianBlur(lit, lit, {0, 0}, 1.5);
    for (int i = -2; i <= 2; ++i)
        cv::line(shading, {450 + 60 * i, 300}, {650 + 60 * i, 600}, cv::Scalar(255), 3);
    const cv::Mat none = cv::Mat::zeros(size, CV_8UC1);
    // A body hung on a string that runs out of the picture: only its tether reaches the side.
    cv::Mat hung = cv::Mat::zeros(size, CV_8UC1);
    cv::line(hung, {600, 0}, {600, 300}, cv::Scalar(255), 3);
    cv::ellipse(hung, {600, 500}, {260, 200}, 0, 0, 360, cv::Scalar(255), cv::FILLED);
    // A body the picture's edge cuts, beside the views: solid up to that side; and the dark desk all about a page
    // whose edges were not found, as solid but along every side.
    cv::Mat cut = views.clone(), desk = views.clone();
    cv::ellipse(cut, {20, 680}, {140, 200}, 0, 0, 360, cv::Scalar(255), cv::FILLED);
    cv::rectangle(desk, cv::Rect(0, 0, size.width, size.height), cv::Scalar(255), 2 * 24);
    // A colour card stuck beside the views, its light patches standing above its dark gaps but under the paper.
    cv::Mat card = even.clone();
    card(cv::Rect(820, 760, 300, 120)).setTo(50);
    for (int i = 0; i < 5; ++i)
        card(cv::Rect(830 + 58 * i, 770, 48, 100)).setTo(160 + 15 * i);
    // A backdrop's grain taken for ink: small flecks all over the page, none farther from the next than a few
    // stroke widths, so no paper lies bare.
    cv::Mat grain = cv::Mat::zeros(size, CV_8UC1);
    cv::RNG place(11);
    for (int y = 6; y < size.height; y += 18)
        for (int x = 6; x < size.width; x += 18)
            cv::ellipse(grain, {x + place.uniform(-4, 5), y + place.uniform(-4, 5)},
                        {place.uniform(2, 4), place.uniform(1, 3)}, place.uniform(0, 180), 0, 360, cv::Scalar(255),
                        cv::FILLED);
    const struct {
        const char* name;
        Read read;
        bool drawn;
    } cases[] = {
        {"even_light", read_on(even, views), true},
        {"a_backdrops_grain_all_over", read_on(even, grain), false},
        {"falling_light", read_on(falling, views), true},
        {"spot_light_mid_page", read_on(spot, views), true},
        {"lid_band_across_a_view", read_on(band, views), true},
        {"blank_paper", read_on(even, none), true},
        {"colour_card_beside_the_views", read_on(card, views), true},
        {"a_bodys_rim", read_on(body_light, rim), false},
        {"a_lit_bodys_shading", read_on(lit, shading), false},
        {"a_lit_body_divided_out", read_on(lit, none), false},
        {"a_body_hung_on_a_string", read_on(even, hung), false},
        {"a_body_cut_by_the_pictures_edge", read_on(even, cut), false},
        {"a_desk_about_the_page", read_on(even, desk), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(drawn_on_paper(c.read.picture, c.read.page, c.read.ink, 1.5), c.drawn);
    }
}

}  // namespace
}  // namespace korvex::extraction::sheet_decision_test

namespace korvex::extraction::sheet_decision_test {
namespace {

// A light backdrop, grainy, whose light falls by `depth` grey levels to a soft band over the picture's right from
// `band_from`, with painted boards' joints (thin dark lines from top to bottom) when `joints`.
cv::Mat backdrop(cv::Size size, double depth, int band_from, bool joints)
{
    cv::Mat grey(size, CV_32FC1, cv::Scalar(222.0)), band = cv::Mat::zeros(size, CV_32FC1);
    if (joints)
        for (int x = 70; x + 2 <= size.width; x += 110)
            grey.colRange(x, x + 2) -= 70.0f;
    band.colRange(band_from, size.width).setTo(depth);
    cv::GaussianBlur(band, band, {0, 0}, 60);
    grey -= band;
    cv::Mat noise(size, CV_32FC1);
    cv::RNG(5).fill(noise, cv::RNG::NORMAL, 0, 2.0);
    grey += noise;
    return grey;
}

// `backdrop` (CV_32FC1) with a dark body shaded top to bottom over `body`, its soft shadow cast to its right.
cv::Mat with_body(const cv::Mat& backdrop, const cv::Rect& body)
{
    cv::Mat grey = backdrop.clone(), shadow = cv::Mat::zeros(grey.size(), CV_32FC1);
    shadow(body + cv::Point(30, 0)).setTo(90.0);
    cv::GaussianBlur(shadow, shadow, {0, 0}, 12);
    grey -= shadow;
    for (int y = body.y; y < body.br().y; ++y)
        grey(cv::Rect(body.x, y, body.width, 1)).setTo(60.0 - 25.0 * (y - body.y) / std::max(1, body.height - 1));
    return grey;
}

cv::Mat as_rgb(const cv::Mat& grey)
{
    cv::Mat out;
    grey.convertTo(out, CV_8UC1);
    cv::GaussianBlur(out, out, {0, 0}, 0.8);
    cv::cvtColor(out, out, cv::COLOR_GRAY2RGB);
    return out;
}

// The ink of `rgb` as the sheet stage first reads it: its paper fitted all over it, its lines measured.
cv::Mat strokes_of(const cv::Mat& rgb)
{
    const model::Json paper = fit_paper(rgb, {0.0, 0.0, double(rgb.cols), double(rgb.rows)});
    const Paper light = paper_of(rgb);
    cv::Mat grey;
    cv::cvtColor(light.divided, grey, cv::COLOR_RGB2GRAY);
    return stroke_mask(rgb, paper, confident_line_width(grey, PAPER_WHITE, light.units.noise));
}

// A body lying on the backdrop steps to its depth within a stroke's reach of its rim; light falling on the paper
// eases in over many widths, or runs to the picture's sides, and a drawing's strokes and the marks beside its views
// hold no body.
TEST(SharpBody, ABodysRimIsSharpLightsIsSoft)
{
    const cv::Size size(1400, 1000);
    const cv::Mat plain = backdrop(size, 0.0, 0, false);
    cv::Mat island = cv::Mat::zeros(size, CV_32FC1), band = island.clone();
    cv::circle(island, {600, 500}, 160, cv::Scalar(110.0), cv::FILLED);
    cv::GaussianBlur(island, island, {0, 0}, 40);
    band.colRange(500, 800).setTo(110.0);
    cv::GaussianBlur(band, band, {0, 0}, 6);
    testing::SheetLayout layout;
    layout.size = {1600, 1131};
    cv::Mat sheet = testing::draw_sheet(layout), blotted = sheet.clone();
    cv::circle(blotted, {1330, 780}, 70, cv::Scalar(30, 30, 30), cv::FILLED);
    const struct {
        const char* name;
        cv::Mat picture;
        bool body;
    } cases[] = {
        {"a_body_on_the_backdrop", as_rgb(with_body(plain, {300, 450, 240, 90})), true},
        {"a_soft_shade_on_the_paper", as_rgb(plain - island), false},
        {"a_shade_across_the_picture", as_rgb(plain - band), false},
        {"a_body_against_the_side", as_rgb(with_body(plain, {0, 450, 240, 90})), false},
        {"a_drawing", sheet, false},
        {"a_blot_beside_the_views", blotted, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sharp_body(c.picture, strokes_of(c.picture)), c.body);
    }
}

// A dark product lying on painted boards beside a soft shade: evened against its own light, the body went with the
// shade and the boards' joints were left as a drawing's lines. Its rim is as sharp as a stroke's: no sheet.
TEST(SharpBody, ABodyIsNotEvenedAwayAsShade)
{
    const cv::Size size(1400, 1000);
    EXPECT_FALSE(sheet_ink(as_rgb(with_body(backdrop(size, 40.0, 700, true), {300, 450, 160, 70})),
                           {0, 0, double(size.width), double(size.height)}));
}

}  // namespace
}  // namespace korvex::extraction::sheet_decision_test
