// The page's own measures: the grain's spread and the strokes' width read off the page, whatever else is on it.
#include "app/extraction/sheet/paper.h"
#include "app/extraction/sheet/text_height.h"
#include "app/extraction/sheet/units.h"
#include "platform/errors.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace korvex::extraction {
namespace {

// Paper at PAPER_WHITE with grain of `sigma`, crossed by lines `width` pixels wide, and a few solid blots that
// are no stroke.
cv::Mat ruled_page(cv::Size size, int width, double sigma)
{
    cv::Mat page(size, CV_32FC1, cv::Scalar(PAPER_WHITE));
    for (int y = 60; y < size.height - 60; y += 50)
        cv::rectangle(page, cv::Rect(40, y, size.width - 80, width), cv::Scalar(40), cv::FILLED);
    for (int x = 80; x < size.width - 80; x += 160)
        cv::rectangle(page, cv::Rect(x, 40, width, size.height - 80), cv::Scalar(40), cv::FILLED);
    cv::circle(page, {size.width / 3, size.height / 2}, 20, cv::Scalar(40), cv::FILLED);
    cv::Mat grain(size, CV_32FC1);
    cv::RNG(3).fill(grain, cv::RNG::NORMAL, 0, sigma);
    cv::Mat grey;
    cv::Mat(page + grain).convertTo(grey, CV_8UC1);
    return grey;
}

TEST(PageUnits, ReadTheStrokesWidthAndTheGrainsSpread)
{
    const struct {
        int width;
        double sigma;
    } cases[] = {{1, 2.0}, {2, 2.0}, {3, 4.0}, {5, 1.5}, {8, 3.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "width " << c.width << ", sigma " << c.sigma);
        const PageUnits units = page_units(ruled_page({1200, 900}, c.width, c.sigma), PAPER_WHITE);
        EXPECT_NEAR(units.stroke_width, c.width, 1.0);
        EXPECT_NEAR(units.noise, c.sigma, 0.35 * c.sigma);
    }
}

// The same page scanned at twice the resolution has strokes twice as wide and the same grain.
TEST(PageUnits, FollowThePagesScale)
{
    const cv::Mat page = ruled_page({800, 600}, 3, 0.0);
    cv::Mat twice;
    cv::resize(page, twice, {}, 2.0, 2.0, cv::INTER_NEAREST);
    const PageUnits small = page_units(page, PAPER_WHITE), large = page_units(twice, PAPER_WHITE);
    EXPECT_NEAR(large.stroke_width / small.stroke_width, 2.0, 0.4);
    EXPECT_EQ(large.noise, small.noise);
}

// A blank page has no strokes to measure: one pixel, and its grain all the same.
TEST(PageUnits, ABlankPageHasUnitStrokes)
{
    const PageUnits units = page_units(ruled_page({10, 10}, 0, 2.0), PAPER_WHITE);
    EXPECT_EQ(units.stroke_width, 1.0);
    EXPECT_GT(units.noise, 0.0);
}

// A drawing's ink, `width` pixels wide: outlines, a face hatched with lines of the same width, a few solid blocks
// (a black bar of the title block, a filled mark) and stippling. `scale` enlarges all of it.
cv::Mat drawn_ink(double width, double scale, bool hatched, bool blocks)
{
    const auto at = [&](double v) { return int(std::lround(v * scale)); };
    cv::Mat ink = cv::Mat::zeros(at(700), at(1000), CV_8UC1);
    const int w = std::max(1, int(std::lround(width * scale)));
    // Lines drawn as filled bars, so each is exactly w pixels wide.
    auto rect = [&](int x, int y, int rw, int rh) {
        for (const cv::Rect bar : {cv::Rect(at(x), at(y), at(rw), w), cv::Rect(at(x), at(y + rh) - w, at(rw), w),
                                   cv::Rect(at(x), at(y), w, at(rh)), cv::Rect(at(x + rw) - w, at(y), w, at(rh))})
            cv::rectangle(ink, bar, 255, cv::FILLED);
    };
    rect(60, 60, 380, 300);
    rect(500, 60, 420, 300);
    rect(60, 420, 860, 220);
    if (hatched)  // shading lines a few widths apart, as long together as the outlines
        for (double x = 80; x < 420; x += 6 * width)
            cv::rectangle(ink, cv::Rect(at(x), at(80), w, at(260)), 255, cv::FILLED);
    if (blocks) {
        cv::rectangle(ink, cv::Rect(at(600), at(450), at(280), at(60)), 255, cv::FILLED);
        cv::rectangle(ink, cv::Rect(at(100), at(450), at(120), at(160)), 255, cv::FILLED);
        for (int k = 0; k < 200; ++k)
            cv::circle(ink, {at(250 + 11 * (k % 30)), at(540 + 13 * (k / 30))}, std::max(1, at(1.5)), 255,
                       cv::FILLED);
    }
    return ink;
}

// The lines' own width, whatever else the page holds: hatching, blocks and dots are no measure of it, and it follows
// the page's scale, its turn and a thresholded scan's hard edges; a hairline weighs as two pixels.
TEST(PageStrokeWidth, ReadsTheLinesAndNotTheBlots)
{
    const struct {
        const char* name;
        double width;
        double scale;
        bool hatched, blocks;
    } cases[] = {{"plain 1", 1, 1, false, false},   {"plain 3", 3, 1, false, false},
                 {"hatched 3", 3, 1, true, false},  {"blocks 2", 2, 1, false, true},
                 {"both 3", 3, 1, true, true},      {"both 2, halved", 4, 0.5, true, true},
                 {"both 2, doubled", 2, 2, true, true}, {"both 5", 5, 1, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat ink = drawn_ink(c.width, c.scale, c.hatched, c.blocks);
        const double truth = std::max(2.0, std::round(c.width * c.scale));
        EXPECT_NEAR(page_stroke_width(ink), truth, 0.15 * truth + 0.3);
        cv::Mat turned;
        cv::rotate(ink, turned, cv::ROTATE_90_CLOCKWISE);
        EXPECT_NEAR(page_stroke_width(turned), page_stroke_width(ink), 1e-6);
        // Turned a little and thresholded again, as a scan of a sheet lying askew.
        cv::Mat askew;
        cv::warpAffine(ink, askew, cv::getRotationMatrix2D({ink.cols / 2.0f, ink.rows / 2.0f}, 3.0, 1.0),
                       ink.size(), cv::INTER_LINEAR);
        EXPECT_NEAR(page_stroke_width(askew > 127), truth, 0.2 * truth + 0.4);
    }
    EXPECT_EQ(page_stroke_width(cv::Mat::zeros(50, 50, CV_8UC1)), 2.0);
    // Below the least stroke the measure itself still reads a hairline as such.
    EXPECT_NEAR(line_width(drawn_ink(1, 1, true, true)), 1.0, 0.3);
}

// A drawing of `width`-pixel lines on paper, blurred by `blur` (a Gaussian's sigma, 0 for none) and read down to a
// threshold a few grey levels under the paper, as the ink mask is: the mask and the page it was read on.
std::pair<cv::Mat, cv::Mat> blurred_drawing(double width, double blur, double scale = 1.0)
{
    const cv::Mat ink = drawn_ink(width, scale, true, false);
    cv::Mat page(ink.size(), CV_32FC1, cv::Scalar(PAPER_WHITE));
    page.setTo(40, ink);
    if (blur > 0)
        cv::GaussianBlur(page, page, {0, 0}, blur * scale);
    cv::Mat grey;
    page.convertTo(grey, CV_8UC1);
    return {grey < PAPER_WHITE - 12, grey};
}

// The mask's strokes are the drawn lines with the blur's halo about them: the drawn width stays the line's own at
// any blur no wider than a third of the line (a wider blur widens the line itself), what the blur spreads is the
// halo, and both follow the page's scale.
TEST(LineUnits, TellTheDrawnWidthFromTheHalo)
{
    const struct {
        double width, blur;
    } cases[] = {{3, 0}, {3, 0.8}, {5, 1.5}, {6, 1.5}, {8, 2.0}, {2, 0.6}};
    double sharp_halo = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "width " << c.width << ", blur " << c.blur);
        const auto [mask, grey] = blurred_drawing(c.width, c.blur);
        const LineUnits units = line_units(mask, grey);
        EXPECT_NEAR(units.drawn, c.width, 0.15 * c.width + 0.3);
        // The mask's own width is the drawn one and the halo together.
        EXPECT_NEAR(units.drawn + units.halo, line_width(mask), 1e-9);
        if (c.blur == 0)
            sharp_halo = units.halo;
        else
            EXPECT_GT(units.halo, sharp_halo + 0.5 * c.blur);
        const auto [twice_mask, twice_grey] = blurred_drawing(c.width, c.blur, 2.0);
        const LineUnits twice = line_units(twice_mask, twice_grey);
        EXPECT_NEAR(twice.drawn / units.drawn, 2.0, 0.25);
        // The threshold falls between whole pixels: the halo doubles to within a pixel either side.
        EXPECT_NEAR(twice.halo, 2 * units.halo, 0.25 * units.halo + 2.0);
    }
    const cv::Mat blank(40, 40, CV_8UC1, cv::Scalar(PAPER_WHITE));
    const LineUnits none = line_units(cv::Mat::zeros(40, 40, CV_8UC1), blank);
    EXPECT_EQ(none.drawn, 1.0);
    EXPECT_EQ(none.halo, 0.0);
}

// Light falling off across a tinted page, and a lid's band along its edge, are the paper's light: divided out, the
// paper is even and neutral while the strokes keep their depth.
TEST(PaperLight, FollowsFallingLightTintAndALidsBand)
{
    const cv::Size size(1200, 900);
    const cv::Mat grey = ruled_page(size, 2, 2.0);
    const cv::Vec3d tint(1.0, 0.93, 0.72);
    cv::Mat rgb(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            const double light = (1.0 - 0.3 * x / size.width) * (y < 40 ? 0.3 + 0.7 * y / 40.0 : 1.0);
            for (int c = 0; c < 3; ++c)
                rgb.at<cv::Vec3b>(y, x)[c] =
                    cv::saturate_cast<unsigned char>(grey.at<unsigned char>(y, x) * 255.0 / PAPER_WHITE * light * tint[c]);
        }
    const Paper paper = paper_of(rgb);
    cv::Mat paper_only = grey >= PAPER_WHITE - 12;
    cv::erode(paper_only, paper_only, cv::Mat::ones(9, 9, CV_8U));
    // Within a few levels; in the band, whose light climbs from 30 % to all of it over 40 pixels, within twice that.
    const struct {
        cv::Rect area;
        double within;
    } areas[] = {{cv::Rect(0, 0, size.width, 40), 8.0}, {cv::Rect(0, 40, size.width, size.height - 40), 4.0}};
    for (const auto& [area, within] : areas) {
        const cv::Scalar mean = cv::mean(paper.divided(area), paper_only(area));
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(mean[c], PAPER_WHITE, within) << "channel " << c << " of " << area;
    }
    // The strokes, away from the band, lie as deep as drawn.
    const cv::Scalar strokes = cv::mean(paper.divided(cv::Rect(0, 100, size.width, size.height - 200)),
                                        (grey < 100)(cv::Rect(0, 100, size.width, size.height - 200)));
    EXPECT_LT(strokes[0], 90.0);
}

// Light that steps sharply across the page is paper too: a blind's slats (oblique bands of shade many strokes wide),
// and a warm light pool beside daylight, whose tint runs further than a smooth surface through the page can follow.
// Divided out, the paper is white and neutral in the shade and in the light alike: the grain is measured on paper,
// not on the steps, and no channel of the light is read clipped.
TEST(PaperLight, FollowsStepsOfLightAndATintTheSurfaceCannotFollow)
{
    const cv::Size size(1200, 900);
    const cv::Mat grey = ruled_page(size, 2, 2.0);
    const struct {
        const char* name;
        std::function<cv::Vec3d(int, int)> light;  // per channel, at (x, y)
    } cases[] = {
        {"blind's slats",
         [](int x, int y) { return cv::Vec3d::all(((x + y) / 90) % 2 == 0 ? 1.0 : 0.55); }},
        {"light pool",
         [&](int x, int y) {
             const double t = std::min(1.0, std::hypot(x, y) / std::hypot(size.width, size.height) * 1.6);
             return cv::Vec3d(0.95 - 0.15 * t, 0.7 + 0.15 * t, 0.15 + 0.75 * t);
         }},
    };
    cv::Mat paper_only = grey >= PAPER_WHITE - 12;
    cv::erode(paper_only, paper_only, cv::Mat::ones(9, 9, CV_8U));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat rgb(size, CV_8UC3);
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) {
                const cv::Vec3d light = c.light(x, y);
                for (int ch = 0; ch < 3; ++ch)
                    rgb.at<cv::Vec3b>(y, x)[ch] = cv::saturate_cast<unsigned char>(
                        grey.at<unsigned char>(y, x) * 255.0 / PAPER_WHITE * light[ch]);
            }
        const Paper paper = paper_of(rgb);
        EXPECT_LT(paper.units.noise, 4.0);
        // Cells of the page, each within a few of the grain's levels of white in every channel.
        for (int y = 0; y + 150 <= size.height; y += 150)
            for (int x = 0; x + 150 <= size.width; x += 150) {
                const cv::Rect cell(x, y, 150, 150);
                const cv::Scalar mean = cv::mean(paper.divided(cell), paper_only(cell));
                for (int ch = 0; ch < 3; ++ch)
                    EXPECT_NEAR(mean[ch], PAPER_WHITE, 6.0) << "channel " << ch << " of " << cell;
            }
        // The strokes keep their depth in the shade.
        const cv::Rect middle(100, 100, size.width - 200, size.height - 200);
        cv::Mat divided;
        cv::cvtColor(paper.divided, divided, cv::COLOR_RGB2GRAY);
        EXPECT_LT(cv::mean(divided(middle), (grey < 100)(middle))[0], 110.0);
    }
}

// A lid's band darkest at the picture's edge, on each side: divided out, the paper is white right to the edge, where
// the closing would read the level a reach in were the page not run on past its edges; the strokes in the band
// stay ink.
TEST(PaperLight, FollowsABandsShadeRightToThePicturesEdge)
{
    const cv::Size size(900, 700);
    cv::Mat grey = ruled_page(size, 2, 2.0);
    constexpr int band = 48;
    for (int x = 120; x < size.width - 120; x += 100)
        cv::rectangle(grey, cv::Rect(x, 4, 3, band + 30), cv::Scalar(40), cv::FILLED);
    cv::Mat shaded(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            const double light = y < band ? 0.1 + 0.9 * y / double(band) : 1.0;
            shaded.at<cv::Vec3b>(y, x) =
                cv::Vec3b::all(cv::saturate_cast<unsigned char>(grey.at<unsigned char>(y, x) * light));
        }
    cv::Mat paper_only = grey >= PAPER_WHITE - 12;
    cv::erode(paper_only, paper_only, cv::Mat::ones(9, 9, CV_8U));
    for (const int turn : {-1, int(cv::ROTATE_90_CLOCKWISE), int(cv::ROTATE_180),
                           int(cv::ROTATE_90_COUNTERCLOCKWISE)}) {
        cv::Mat rgb;
        if (turn >= 0)
            cv::rotate(shaded, rgb, turn);
        else
            rgb = shaded;
        const Paper paper = paper_of(rgb);
        cv::Mat divided;
        cv::cvtColor(paper.divided, divided, cv::COLOR_RGB2GRAY);
        // Back upright, so that the band lies along the top whichever side it was on.
        if (turn >= 0) {
            const int back[] = {cv::ROTATE_90_COUNTERCLOCKWISE, cv::ROTATE_180, cv::ROTATE_90_CLOCKWISE};
            cv::Mat upright;
            cv::rotate(divided, upright, back[turn]);
            divided = upright;
        }
        for (int y = 0; y < band; y += 4) {
            const cv::Rect row(0, y, size.width, 1);
            EXPECT_NEAR(cv::mean(divided(row), paper_only(row))[0], PAPER_WHITE, 10.0)
                << "row " << y << " of the band, turn " << turn;
        }
        // The band's upright strokes, where the shade leaves them half their depth or more, are still ink.
        const cv::Rect lit(0, band / 2, size.width, band / 2);
        EXPECT_LT(cv::mean(divided(lit), (grey < 100)(lit))[0], PAPER_WHITE - 60.0) << "turn " << turn;
    }
}

// A dark patch apart from the picture's edge: a soft one (a disc of dust on the lens, a fog's blot) is a shade of
// the light, divided out to paper; a sharp-rimmed one (a solid fill, a body whose own shadow darkens a corner of it
// far beyond its rim) is content and stays as dark as it was shown.
TEST(PaperLight, DividesOutASoftShadeApartFromTheEdgeButNotAFill)
{
    const cv::Size size(1200, 900);
    const cv::Mat grey = ruled_page(size, 2, 2.0);
    const cv::Point centre(2 * size.width / 3, size.height / 2);
    const cv::Rect patch(centre.x - 90, centre.y - 90, 180, 180);
    const cv::Rect shadow(patch.x + 5, patch.y + 5, 40, 40);
    enum class Kind { soft, fill, shaded };
    const struct {
        const char* name;
        Kind kind;
        double shown;  // the light over the patch's middle
    } cases[] = {{"soft disc", Kind::soft, 0.5}, {"solid fill", Kind::fill, 0.5}, {"shaded body", Kind::shaded, 0.85}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat rgb(size, CV_8UC3);
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) {
                // Half the light at the disc's middle, going over 150 pixels: a dozen of the light's reaches.
                const double r = cv::norm(cv::Point(x, y) - centre) / 150.0;
                double light = c.kind == Kind::soft ? 1.0 - 0.5 * std::exp(-r * r)
                               : patch.contains({x, y}) ? c.shown
                                                        : 1.0;
                // The shadow is four times as deep as the body's rim, over a twentieth of it: judged by its deepest
                // cell, the body would pass for a shade and be divided out.
                if (c.kind == Kind::shaded && shadow.contains({x, y}))
                    light = 0.4;
                rgb.at<cv::Vec3b>(y, x) =
                    cv::Vec3b::all(cv::saturate_cast<unsigned char>(grey.at<unsigned char>(y, x) * light));
            }
        const Paper paper = paper_of(rgb);
        cv::Mat divided;
        cv::cvtColor(paper.divided, divided, cv::COLOR_RGB2GRAY);
        cv::Mat paper_only = grey >= PAPER_WHITE - 12;
        cv::erode(paper_only, paper_only, cv::Mat::ones(9, 9, CV_8U));
        const cv::Rect middle(centre.x - 40, centre.y - 40, 80, 80);
        const double level = cv::mean(divided(middle), paper_only(middle))[0];
        // The disc's paper back within a few of its grain's levels of white; content within a few levels of the
        // paper as shown there (PAPER_WHITE times its light).
        if (c.kind == Kind::soft)
            EXPECT_NEAR(level, PAPER_WHITE, 8.0);
        else
            EXPECT_NEAR(level, PAPER_WHITE * c.shown, 10.0);
    }
}

// A punch hole, a few of the light's reaches across, in a soft shade (a disc of dust on the lens): at the shade's
// depth the two are one dip whose rim is the shade's, yet the hole is content and stays dark while the shade about
// it is divided out.
TEST(PaperLight, KeepsAHoleInASoftShade)
{
    const cv::Size size(1200, 900);
    const cv::Mat grey = ruled_page(size, 2, 2.0);
    const cv::Point centre(2 * size.width / 3, size.height / 2), hole(centre.x + 60, centre.y + 25);
    cv::Mat rgb(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            const double r = cv::norm(cv::Point(x, y) - centre) / 150.0;
            const double light = cv::norm(cv::Point(x, y) - hole) <= 30.0 ? 0.25 : 1.0 - 0.25 * std::exp(-r * r);
            rgb.at<cv::Vec3b>(y, x) =
                cv::Vec3b::all(cv::saturate_cast<unsigned char>(grey.at<unsigned char>(y, x) * light));
        }
    const Paper paper = paper_of(rgb);
    cv::Mat divided;
    cv::cvtColor(paper.divided, divided, cv::COLOR_RGB2GRAY);
    const cv::Mat paper_only = grey >= PAPER_WHITE - 12;
    const cv::Rect in_hole(hole.x - 12, hole.y - 12, 24, 24), beside(centre.x - 90, centre.y - 30, 40, 40);
    EXPECT_LT(cv::mean(divided(in_hole), paper_only(in_hole))[0], 0.7 * PAPER_WHITE);
    EXPECT_NEAR(cv::mean(divided(beside), paper_only(beside))[0], PAPER_WHITE, 8.0);
}

}  // namespace
}  // namespace korvex::extraction
