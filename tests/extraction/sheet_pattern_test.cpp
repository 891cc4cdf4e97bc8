// Ruled and grid paper: its lines are one pattern of the paper's light, lifted off the page as one, while a drawn
// line lying along one of them, and a regular family of ink lines, stay ink.
#include "app/extraction/sheet/paper.h"
#include "app/extraction/sheet/pattern.h"

#include "app/model/resample.h"
#include "tests/extraction/sheet_maker.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace korvex::extraction {
namespace {

constexpr int PITCH = 27, FIRST = 9;

// The page as the ink is read on it: its pattern found over its paper's light and lifted, then divided by that
// light, and the noise measured there.
struct Lifted {
    cv::Mat divided;
    double noise = 0.0;
};
Lifted lifted(const cv::Mat& rgb)
{
    const Paper paper = paper_of(rgb);
    cv::Mat page = rgb.clone();
    lift_pattern(page, paper_pattern(paper.divided, paper.units.noise));
    return {divided_by(page, paper.light), paper.units.noise};
}

struct GridPage {
    cv::Mat rgb;
    cv::Mat pattern;  // 255 on the grid's lines away from the drawing
    cv::Mat side;     // 255 on the drawn side lying along a grid line
};

// `mask` (CV_8UC1) turned as the page is, its edges grey.
cv::Mat turned_mask(const cv::Mat& mask, double degrees)
{
    cv::Mat three, out;
    cv::cvtColor(mask, three, cv::COLOR_GRAY2RGB);
    cv::cvtColor(testing::turned(three, degrees, cv::Scalar::all(0)), out, cv::COLOR_RGB2GRAY);
    return out;
}

// A page of light blue grid lines (or only the rows' lines), a view's rectangle whose left side lies on one of
// them, grain of 2 levels; turned by `degrees`.
GridPage grid_page(bool both, double degrees, const cv::Scalar& line_colour)
{
    const cv::Size size(1400, 1000);
    cv::Mat paper(size, CV_8UC3, cv::Scalar::all(250)), lines = cv::Mat::zeros(size, CV_8UC1);
    for (int t = FIRST; t < size.width; t += PITCH) {
        if (t < size.height)
            cv::line(lines, {0, t}, {size.width - 1, t}, cv::Scalar(255), 1);
        if (both)
            cv::line(lines, {t, 0}, {t, size.height - 1}, cv::Scalar(255), 1);
    }
    paper.setTo(line_colour, lines);
    const int x0 = FIRST + 10 * PITCH;
    const cv::Rect view(x0, 300, 400, 320);
    cv::Mat drawn = cv::Mat::zeros(size, CV_8UC1), side = cv::Mat::zeros(size, CV_8UC1);
    cv::rectangle(drawn, view, cv::Scalar(255), 2);
    cv::circle(drawn, {x0 + 200, 460}, 90, cv::Scalar(255), 2);
    cv::line(side, {x0, 300}, {x0, 620}, cv::Scalar(255), 1);
    paper.setTo(cv::Scalar::all(60), drawn);
    cv::Mat grain(size, CV_32FC3);
    cv::RNG(5).fill(grain, cv::RNG::NORMAL, 0, 2.0);
    cv::Mat noisy;
    paper.convertTo(noisy, CV_32FC3);
    noisy += grain;
    noisy.convertTo(paper, CV_8UC3);
    cv::GaussianBlur(paper, paper, cv::Size(3, 3), 0.7);
    cv::Mat near;
    cv::dilate(drawn, near, cv::Mat::ones(13, 13, CV_8U));
    GridPage page{paper, lines & ~near, side};
    if (degrees != 0.0) {
        page.rgb = testing::turned(page.rgb, degrees, cv::Scalar::all(250));
        for (cv::Mat* mask : {&page.pattern, &page.side})
            *mask = turned_mask(*mask, degrees) > 200;
    }
    return page;
}

TEST(PaperPattern, GridAndRuledLinesArePaperAndADrawnLineAlongOneStaysInk)
{
    struct Case {
        const char* name;
        bool both;
        double degrees;
        cv::Scalar colour;
    };
    const Case cases[] = {
        {"grid", true, 0.0, cv::Scalar(170, 200, 240)},
        {"grid_turned", true, 1.5, cv::Scalar(170, 200, 240)},
        {"ruled_grey_turned", false, -2.5, cv::Scalar::all(200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GridPage page = grid_page(c.both, c.degrees, c.colour);
        const std::vector<LineFamily> families = paper_pattern(page.rgb, 2.0);
        ASSERT_EQ(families.size(), c.both ? 2u : 1u);
        for (const LineFamily& f : families)
            EXPECT_NEAR(f.pitch, PITCH, 0.1);
        const Lifted paper = lifted(page.rgb);
        // Every channel of the pattern's lines as light as the paper, within a few levels.
        const cv::Scalar on_lines = cv::mean(paper.divided, page.pattern);
        for (int k = 0; k < 3; ++k)
            EXPECT_GT(on_lines[k], PAPER_WHITE - 6) << "channel " << k;
        // The view's side lying on a grid line keeps its ink.
        const cv::Scalar side = cv::mean(paper.divided, page.side);
        for (int k = 0; k < 3; ++k)
            EXPECT_LT(side[k], 140) << "channel " << k;
    }
}

// Ruled lines found at their own pitch and turn where more of the page's dips are not theirs: grain that repeats
// along the lines (every row a little lighter or darker, every eighth darker still, as a compression's blocks
// leave it) outnumbers them, or a frame's deep rules lie at another turn than the lines (a sheet printed turned on
// ruled paper).
TEST(PaperPattern, RuledLinesAreFoundAmongGrainAlongThemAndRulesAtAnotherTurn)
{
    constexpr int RULED = 35;
    struct Case {
        const char* name;
        double row_grain;      // levels each row is offset by, at random
        double block_edge;     // levels every eighth row is darker by
        cv::Scalar colour;     // the lines'
        double frame_degrees;  // a dark frame's turn, none at 0
        int width = 2;         // the lines'
    };
    // The faint lines dip a few levels each where the frame's four rules dip two hundred: their depths summed, the
    // rules outweigh them at the rules' turn.
    const Case cases[] = {
        {"grain_along_the_lines", 0.3, 2.0, cv::Scalar(150, 190, 230), 0.0},
        {"frame_at_another_turn", 0.0, 0.0, cv::Scalar(215, 225, 240), 2.75},
        {"faint_lines_frame_at_another_turn", 0.0, 0.0, cv::Scalar(230, 235, 240), 2.2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Size size(1300, 950);
        cv::Mat page(size, CV_8UC3, cv::Scalar::all(250));
        for (int y = 20; y < size.height; y += RULED)
            cv::line(page, {0, y}, {size.width - 1, y}, c.colour, c.width);
        if (c.frame_degrees != 0.0) {
            cv::Mat frame(size, CV_8UC3, cv::Scalar::all(255));
            cv::rectangle(frame, cv::Rect(60, 60, size.width - 120, size.height - 120), cv::Scalar::all(40), 4);
            frame = testing::turned(frame, c.frame_degrees);
            cv::min(page, frame, page);
        }
        cv::Mat grey_grain(size, CV_32FC1), rows(size.height, 1, CV_32FC1);
        cv::RNG(7).fill(grey_grain, cv::RNG::NORMAL, 0, 1.0);
        cv::RNG(8).fill(rows, cv::RNG::NORMAL, 0, c.row_grain);
        for (int y = 0; y < size.height; ++y)
            grey_grain.row(y) += rows.at<float>(y) - (y % 8 == 0 ? c.block_edge : 0.0);
        cv::Mat grain, noisy;
        cv::cvtColor(grey_grain, grain, cv::COLOR_GRAY2RGB);
        page.convertTo(noisy, CV_32FC3);
        noisy += grain;
        noisy.convertTo(page, CV_8UC3);
        const std::vector<LineFamily> families = paper_pattern(page, 1.0);
        ASSERT_EQ(families.size(), 1u);
        EXPECT_TRUE(families[0].rows);
        EXPECT_NEAR(families[0].pitch, RULED, 0.2);
        EXPECT_NEAR(families[0].slope, 0.0, 1e-3);
    }
}

// Lines at a pitch half or a third of a pixel off a whole one fall on the pixels alike only every second or third
// line, so they repeat more at two or three pitches than at one; the pitch is still one.
TEST(PaperPattern, LinesAtAFractionalPitchAreReadAtTheirOwnPitch)
{
    constexpr int FINE = 4;
    for (const double pitch : {27.0 + 1.0 / 3.0, 19.5}) {
        SCOPED_TRACE(pitch);
        const cv::Size size(1300, 950);
        cv::Mat fine(size * FINE, CV_8UC3, cv::Scalar::all(250));
        for (double y = 20; y < size.height - 1; y += pitch)
            cv::rectangle(fine, cv::Rect(0, int(std::lround(y * FINE)), fine.cols, FINE), cv::Scalar(170, 200, 235),
                          cv::FILLED);
        cv::Mat page = model::resample(fine, size, model::Filter::box), grain(size, CV_32FC3), noisy;
        cv::RNG(9).fill(grain, cv::RNG::NORMAL, 0, 1.0);
        page.convertTo(noisy, CV_32FC3);
        noisy += grain;
        noisy.convertTo(page, CV_8UC3);
        const std::vector<LineFamily> families = paper_pattern(page, 1.0);
        ASSERT_EQ(families.size(), 1u);
        EXPECT_NEAR(families[0].pitch, pitch, 0.1);
    }
}

// A frame's rules printed along the ruled lines, on one or a few pixels beside one: the line's own light is its own,
// not the rule's, so the rule keeps nearly the darkness it has on plain paper, over its whole run, sharp or blurred.
TEST(PaperPattern, AFramesRuleAlongARuledLineStaysInk)
{
    struct Case {
        const char* name;
        int beside;
        double blur;
        bool edge_to_edge;  // the top and bottom rules run across the whole page, along the ruled lines' length
    };
    const Case cases[] = {{"on_a_line", 0, 1.0, false},
                          {"beside_a_line", 4, 1.0, false},
                          {"beside_blurred", 4, 2.0, false},
                          {"on_a_line_edge_to_edge", 0, 1.0, true},
                          {"beside_a_line_edge_to_edge", 2, 1.0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Size size(1600, 1130);
        constexpr int pitch = 38;
        cv::Mat rules = cv::Mat::zeros(size, CV_8UC1);
        const int top = 10 + 2 * pitch + c.beside, bottom = 10 + 26 * pitch + c.beside;
        cv::rectangle(rules, cv::Rect(60, top, size.width - 120, bottom - top), cv::Scalar(255), 2);
        if (c.edge_to_edge)
            for (const int y : {top, bottom})
                cv::rectangle(rules, cv::Rect(0, y, size.width, 2), cv::Scalar(255), cv::FILLED);
        const cv::Mat turned_rules = turned_mask(rules, 4.0) > 100;
        // The rules' darkness under the paper once read, ruled or plain.
        const auto darkness = [&](bool ruled) {
            cv::Mat rgb(size, CV_8UC3, cv::Scalar::all(245));
            for (int t = 10; ruled && t < size.height; t += pitch)
                cv::line(rgb, {0, t}, {size.width - 1, t}, cv::Scalar(190, 205, 230), 1);
            rgb.setTo(cv::Scalar::all(120), rules);
            cv::GaussianBlur(rgb, rgb, cv::Size(0, 0), c.blur);
            cv::Mat grey;
            cv::cvtColor(lifted(testing::turned(rgb, 4.0, cv::Scalar::all(245))).divided, grey, cv::COLOR_RGB2GRAY);
            return PAPER_WHITE - cv::mean(grey, turned_rules)[0];
        };
        EXPECT_GT(darkness(true), 0.85 * darkness(false));
    }
}

// A framed view on a page of `size`: the ink mask (CV_8UC1) of a frame's rule, a rectangle and a circle.
cv::Mat framed_view(cv::Size size)
{
    cv::Mat drawn = cv::Mat::zeros(size, CV_8UC1);
    cv::rectangle(drawn, cv::Rect(60, 60, size.width - 120, size.height - 120), cv::Scalar(255), 3);
    cv::rectangle(drawn, cv::Rect(300, 300, 420, 330), cv::Scalar(255), 2);
    cv::circle(drawn, {1050, 460}, 150, cv::Scalar(255), 2);
    return drawn;
}

// A printed pattern as scanned: lines `pitch` apart (`width` wide, every other one `bold` times as dark), `depth`
// levels under the paper in grey, down the page too for a grid, anti-aliased at fractions of a pixel; a framed view
// over it; turned, blurred a little and grained. `lines` marks the pattern away from the drawing.
struct PrintedPage {
    cv::Mat rgb, lines, drawn;
};

PrintedPage printed_page(double pitch, double width, double depth, double bold, bool grid, double degrees,
                         double grain)
{
    const cv::Size size(1500, 1100);
    int k = 0;
    // Drawn at 8 times the size and reduced, so that each line falls where it falls, between the pixels.
    const int up = 8;
    cv::Mat fine = cv::Mat::zeros(size * up, CV_8UC1);
    for (double t = pitch * 0.37; t < size.width; t += pitch, ++k) {
        const int strength = k % 2 == 0 ? 255 : int(255 / bold);
        const int w = std::max(1, int(std::lround(width * up)));
        if (t < size.height)
            cv::line(fine, {0, int(t * up)}, {fine.cols - 1, int(t * up)}, cv::Scalar(strength), w);
        if (grid)
            cv::line(fine, {int(t * up), 0}, {int(t * up), fine.rows - 1}, cv::Scalar(strength), w);
    }
    cv::Mat reduced, layer;
    cv::resize(fine, reduced, size, 0, 0, cv::INTER_AREA);
    reduced.convertTo(layer, CV_32FC1, 1.0 / 255);
    cv::Mat paper(size, CV_32FC3, cv::Scalar::all(250));
    const cv::Vec3f tone(150, 190, 240);  // light blue, its grey `depth` under the paper
    const double grey = 250 - (tone[0] + tone[1] + tone[2]) / 3;
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            const float a = float(depth / grey) * layer.at<float>(y, x);
            cv::Vec3f& px = paper.at<cv::Vec3f>(y, x);
            for (int c = 0; c < 3; ++c)
                px[c] = px[c] * (1 - a) + a * tone[c] * px[c] / 250;
        }
    const cv::Mat drawn = framed_view(size);
    paper.setTo(cv::Scalar::all(40), drawn);
    cv::Mat noise(size, CV_32FC3);
    cv::RNG(11).fill(noise, cv::RNG::NORMAL, 0, grain);
    paper += noise;
    cv::Mat rgb;
    paper.convertTo(rgb, CV_8UC3);
    cv::GaussianBlur(rgb, rgb, cv::Size(3, 3), 0.6);
    PrintedPage page{rgb, reduced > 40, drawn};
    if (degrees != 0.0) {
        page.rgb = testing::turned(page.rgb, degrees, cv::Scalar::all(250));
        for (cv::Mat* mask : {&page.lines, &page.drawn})
            *mask = turned_mask(*mask, degrees) > 100;
    }
    cv::Mat near;
    cv::dilate(page.drawn, near, cv::Mat::ones(15, 15, CV_8U));
    page.lines &= ~near;
    // The turned page's corners hold no pattern.
    cv::Mat inside = cv::Mat::zeros(size, CV_8UC1);
    inside(cv::Rect(80, 80, size.width - 160, size.height - 160)).setTo(255);
    page.lines &= inside;
    return page;
}

// The pattern's pixels come out of the division lighter than ink, the drawing over it as dark as before.
void expect_pattern_divided_out(const PrintedPage& page)
{
    const Lifted paper = lifted(page.rgb);
    cv::Mat grey;
    cv::cvtColor(paper.divided, grey, cv::COLOR_RGB2GRAY);
    // Ink lies three of the paper's deviations under it at the least.
    const double ink = PAPER_WHITE - std::max(6.0, 3.0 * paper.noise);
    const int lines = cv::countNonZero(page.lines);
    ASSERT_GT(lines, 10000);
    const int left = cv::countNonZero((grey < ink) & page.lines);
    EXPECT_LT(left, 0.002 * lines) << left << " of " << lines << " pattern pixels left as dark as ink";
    EXPECT_LT(cv::mean(grey, page.drawn)[0], 120.0);
}

// Over all of a pattern's lines, turned, bold or faint, fine or coarse, not one stretch is left darker than the
// paper's grain reaches: none of it can become ink. The view's strokes keep their darkness.
TEST(PaperPattern, EveryLineIsDividedOutWherever)
{
    struct Case {
        const char* name;
        double pitch, width, depth, bold;
        bool grid;
        double degrees, grain;
    };
    const Case cases[] = {
        {"grid_5mm", 27.0, 1.0, 60, 1.0, true, 0.0, 2.0},
        {"grid_turned", 27.0, 1.0, 60, 1.0, true, 1.5, 2.0},
        {"grid_turned_far", 27.0, 1.5, 50, 1.0, true, -4.0, 2.0},
        {"grid_bold_every_other", 27.0, 1.2, 60, 1.7, true, 0.7, 2.0},
        {"grid_2mm", 11.0, 0.8, 40, 1.0, true, 1.0, 2.0},
        {"grid_faint_in_grain", 27.0, 1.0, 18, 1.0, true, -2.0, 6.0},
        {"ruled_turned", 45.0, 1.5, 50, 1.0, false, -2.5, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PrintedPage page = printed_page(c.pitch, c.width, c.depth, c.bold, c.grid, c.degrees, c.grain);
        expect_pattern_divided_out(page);
    }
}

// A grid photographed and set upright from corners placed a little off, or printed on the picture before its page
// was set upright: each family's lines converge, their turn changing across the page by up to three degrees, so
// that no single turn holds a line within its width at both ends (nor, at the page's sides, within a window of it
// over the middle of its length), and the lines across them are drawn closer towards the narrower end (by 7.5 %
// from the foot to the head when the head is 4 % narrower, by 11 % when 6 %), so that no single pitch holds them
// all. Every line is still divided out to its ends.
TEST(PaperPattern, ConvergingLinesAreDividedOutToTheirEnds)
{
    struct Case {
        const char* name;
        double top_in, left_in;  // the picture's top edge and left side drawn in by these shares at each end
        bool grid;
    };
    const Case cases[] = {{"top_narrower", 0.012, 0.0, true},
                          {"both_ways", 0.01, 0.008, true},
                          {"grid_seen_at_a_slant", 0.02, 0.0, true},
                          {"ruled_seen_at_a_slant", 0.03, 0.0, false},
                          // The lines down the page converge by 6 %, as a surface seen at a slant may.
                          {"grid_of_a_keystoned_photo", 0.03, 0.0, true},
                          {"grid_of_a_keystoned_photo_both_ways", 0.03, 0.008, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PrintedPage flat = printed_page(27.0, 1.0, 60, 1.0, c.grid, 0.0, 2.0);
        const cv::Size size = flat.rgb.size();
        const float w = float(size.width), h = float(size.height);
        const float dx = float(c.top_in) * w, dy = float(c.left_in) * h;
        const cv::Point2f from[] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
        const cv::Point2f to[] = {{dx, dy}, {w - dx, 0}, {w, h}, {0, h - dy}};
        const cv::Mat warp = cv::getPerspectiveTransform(from, to);
        PrintedPage page;
        cv::warpPerspective(flat.rgb, page.rgb, warp, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                            cv::Scalar::all(250));
        for (const auto& [in, out] : {std::pair{&flat.lines, &page.lines}, std::pair{&flat.drawn, &page.drawn}}) {
            cv::warpPerspective(*in, *out, warp, size, cv::INTER_LINEAR);
            *out = *out > 100;
        }
        expect_pattern_divided_out(page);
    }
}

// A grid turned on the glass runs on to every edge of the page: at its top and foot, and at its sides, lines cross
// the page over part of its width only, some over a few pixels of it. Those are the paper's lines too, and divided
// out to the page's edge, as the whole family is.
TEST(PaperPattern, LinesCrossingThePageInPartAreDividedOutToItsEdge)
{
    for (const double degrees : {2.0, -1.5}) {
        SCOPED_TRACE(degrees);
        // Drawn wider than the page, turned, and cut to it: no edge of the paper shows.
        const cv::Size size(1400, 1000), wide(1800, 1400);
        cv::Mat flat(wide, CV_8UC3, cv::Scalar::all(248)), marked = cv::Mat::zeros(wide, CV_8UC1);
        for (int t = FIRST; t < wide.width; t += PITCH)
            for (cv::Mat* m : {&flat, &marked}) {
                const cv::Scalar ink = m == &flat ? cv::Scalar(190, 205, 235) : cv::Scalar::all(255);
                cv::line(*m, {0, t}, {wide.width - 1, t}, ink, 1);
                cv::line(*m, {t, 0}, {t, wide.height - 1}, ink, 1);
            }
        const cv::Rect page({(wide.width - size.width) / 2, (wide.height - size.height) / 2}, size);
        cv::Mat rgb = testing::turned(flat, degrees, cv::Scalar::all(248))(page).clone();
        cv::Mat noise(size, CV_32FC3), grained;
        cv::RNG(5).fill(noise, cv::RNG::NORMAL, 0, 2.0);
        rgb.convertTo(grained, CV_32FC3);
        cv::Mat(grained + noise).convertTo(rgb, CV_8UC3);
        const cv::Mat lines = turned_mask(marked, degrees)(page) > 100;
        const Lifted paper = lifted(rgb);
        cv::Mat grey;
        cv::cvtColor(paper.divided, grey, cv::COLOR_RGB2GRAY);
        // Ink lies three of the paper's deviations under it at the least.
        const double ink = PAPER_WHITE - std::max(6.0, 3.0 * paper.noise);
        // Each strip along an edge, two pixels in: a line's sum across it is cut by the edge itself there.
        const int strip = 60;
        for (const cv::Rect edge : {cv::Rect(2, 2, size.width - 4, strip), cv::Rect(2, size.height - 2 - strip,
                                                                                   size.width - 4, strip),
                                    cv::Rect(2, 2, strip, size.height - 4),
                                    cv::Rect(size.width - 2 - strip, 2, strip, size.height - 4)}) {
            const int on = cv::countNonZero(lines(edge));
            ASSERT_GT(on, 1000);
            const int left = cv::countNonZero((grey(edge) < ink) & lines(edge));
            EXPECT_LT(left, 0.002 * on) << left << " of " << on << " pattern pixels along the edge at " << edge.x
                                        << "," << edge.y << " " << edge.width << "x" << edge.height << " left as dark as ink";
        }
    }
}

// A frame's rules run beside every eighth of a grid's lines, a fifth of the pitch from them: the few lines
// whose fraction of a pixel puts them there read dark at that offset, yet that darkness is no part of the pattern's
// light, which fades to the paper's within a pixel or two of each line. The whole family is still read and divided
// out.
TEST(PaperPattern, RulesBesideAFewLinesAreNoPartOfTheirLight)
{
    constexpr double pitch = 27.125;  // an eighth of a pixel on each line: every eighth line lies as the first
    PrintedPage page = printed_page(pitch, 1.0, 60, 1.0, true, 0.0, 2.0);
    cv::Mat rules = cv::Mat::zeros(page.rgb.size(), CV_8UC1);
    for (int k = 0; k * pitch < page.rgb.cols; k += 8) {
        const int x = int(std::lround(pitch * 0.37 + k * pitch)) + 6;
        cv::line(rules, {x, 80}, {x, page.rgb.rows - 80}, cv::Scalar(255), 2);
    }
    page.rgb.setTo(cv::Scalar::all(40), rules);
    page.drawn |= rules;
    cv::Mat near;
    cv::dilate(rules, near, cv::Mat::ones(15, 15, CV_8U));
    page.lines &= ~near;
    expect_pattern_divided_out(page);
}

// A framed sheet printed on grid lines drawn hard on the pixels (no blur, no grain), then turned: each line lies
// along the pixels for a stretch and then steps, so its sum across it reads the same a little off its turn. A turn
// read a twentieth of a degree off leaves a long line's far end beside where it is lifted, a sliver as dark as ink.
// Not one stretch of any line is left that dark.
TEST(PaperPattern, AGridDrawnOnThePixelsAndTurnedLeavesNoSliver)
{
    struct Case {
        double pitch;
        int width;
        double degrees;
    };
    const Case cases[] = {{27.0, 1, 1.5}, {27.0, 1, -0.7}, {19.0, 1, 2.6}, {27.0, 2, 1.2}, {40.0, 1, -3.3}};
    const cv::Size size(1131, 1600);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.pitch) + " px, " + std::to_string(c.width) + " wide, " +
                     ::testing::PrintToString(c.degrees) + " degrees");
        cv::Mat paper(size, CV_8UC3, cv::Scalar::all(255)), lines = cv::Mat::zeros(size, CV_8UC1);
        for (double t = 9; t < size.height; t += c.pitch) {
            cv::line(lines, {0, int(t)}, {size.width - 1, int(t)}, cv::Scalar(255), c.width);
            cv::line(lines, {int(t), 0}, {int(t), size.height - 1}, cv::Scalar(255), c.width);
        }
        paper.setTo(cv::Scalar(170, 200, 240), lines);
        testing::SheetLayout layout;
        layout.size = size;
        const cv::Mat sheet = testing::draw_sheet(layout);
        const cv::Mat drawn = testing::ink_of(sheet);
        cv::multiply(paper, sheet, paper, 1.0 / 255);
        const cv::Mat rgb = testing::turned(paper, c.degrees);
        cv::Mat near, inside = cv::Mat::zeros(size, CV_8UC1);
        cv::dilate(turned_mask(drawn, c.degrees) > 100, near, cv::Mat::ones(15, 15, CV_8U));
        inside(cv::Rect(80, 80, size.width - 160, size.height - 160)).setTo(255);
        const cv::Mat on_lines = (turned_mask(lines, c.degrees) > 20) & ~near & inside;
        const Lifted lift = lifted(rgb);
        cv::Mat grey;
        cv::cvtColor(lift.divided, grey, cv::COLOR_RGB2GRAY);
        const double ink = PAPER_WHITE - std::max(6.0, 3.0 * lift.noise);
        const int left = cv::countNonZero((grey < ink) & on_lines);
        EXPECT_LT(left, 0.002 * cv::countNonZero(on_lines)) << left << " pattern pixels left as dark as ink";
        EXPECT_LT(cv::mean(grey, turned_mask(drawn, c.degrees) > 200)[0], 120.0);
    }
}

// A compression leaves each thin line of a grid as its place among the compression's blocks falls: some gathered on
// one column of pixels, others smeared over several, each the same all along. Every line is still paper.
TEST(PaperPattern, ACompressedGridIsPaper)
{
    struct Case {
        int quality, depth;
        double grain;
    };
    for (const Case c : {Case{45, 20, 0.0}, Case{30, 20, 3.0}, Case{20, 35, 3.0}}) {
        SCOPED_TRACE(::testing::Message() << "quality " << c.quality << ", depth " << c.depth);
        const cv::Size size(1300, 920);
        cv::Mat page(size, CV_8UC3, cv::Scalar::all(252)), lines = cv::Mat::zeros(size, CV_8UC1);
        for (double t = 9.3; t < size.width; t += 15.46) {
            if (t < size.height)
                cv::line(lines, {0, int(t)}, {size.width - 1, int(t)}, cv::Scalar(255), 1);
            cv::line(lines, {int(t), 0}, {int(t), size.height - 1}, cv::Scalar(255), 1);
        }
        page.setTo(cv::Scalar::all(252 - c.depth), lines);
        const cv::Mat drawn = framed_view(size);
        page.setTo(cv::Scalar::all(40), drawn);
        cv::Mat grain(size, CV_32FC3), noisy;
        cv::RNG(3).fill(grain, cv::RNG::NORMAL, 0, c.grain);
        page.convertTo(noisy, CV_32FC3);
        noisy += grain;
        noisy.convertTo(page, CV_8UC3);
        std::vector<unsigned char> jpeg;
        cv::imencode(".jpg", page, jpeg, {cv::IMWRITE_JPEG_QUALITY, c.quality});
        const Lifted paper = lifted(cv::imdecode(jpeg, cv::IMREAD_COLOR));
        cv::Mat near;
        cv::dilate(drawn, near, cv::Mat::ones(15, 15, CV_8U));
        cv::dilate(lines, lines, cv::Mat::ones(3, 3, CV_8U));
        lines &= ~near;
        cv::Mat grey;
        cv::cvtColor(paper.divided, grey, cv::COLOR_RGB2GRAY);
        const double ink = PAPER_WHITE - std::max(6.0, 3.0 * paper.noise);
        const int left = cv::countNonZero((grey < ink) & lines);
        EXPECT_LT(left, 0.002 * cv::countNonZero(lines)) << left << " pattern pixels left as dark as ink";
    }
}

// A plain page reads no pattern: a scanner's drive leaving every fifteenth row under a grey level darker repeats all
// down the page, but darkens no line of the paper by more than a median's rounding, and no ink lies there.
TEST(PaperPattern, APlainPageReadsNone)
{
    const cv::Size size(1600, 1130);
    cv::Mat page(size, CV_32FC3, cv::Scalar::all(245));
    const cv::Mat drawn = framed_view(size);
    page.setTo(cv::Scalar::all(40), drawn);
    cv::Mat grain(size, CV_32FC3);
    cv::RNG(3).fill(grain, cv::RNG::NORMAL, 0, 1.0);
    page += grain;
    for (int y = 0; y < size.height; y += 15)
        page.row(y) -= cv::Scalar::all(0.8);
    cv::Mat rgb;
    page.convertTo(rgb, CV_8UC3);
    const Paper paper = paper_of(rgb);
    EXPECT_TRUE(paper_pattern(paper.divided, paper.units.noise).empty());
}

// Hard one-pixel lines along the pixels, the page then reduced as the analysis reduces a large one (a sharp filter,
// which rings): beside each line the paper lies lighter than between the lines, and each line's phase against the
// new pixels differs. The pattern's light follows all of it: no pixel near a line departs from the paper, either way,
// by more than the grain does.
TEST(PaperPattern, ASharplyReducedPatternLeavesNoRing)
{
    struct Case {
        const char* name;
        bool grid;
        double pitch;
        cv::Scalar colour;
    };
    const Case cases[] = {
        {"grid", true, 28.6, cv::Scalar(185, 200, 215)},
        {"ruled", false, 45.8, cv::Scalar(160, 205, 235)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Size size(1700, 1200);
        cv::Mat lines = cv::Mat::zeros(size, CV_8UC1);
        for (double t = c.pitch / 2; t < size.width; t += c.pitch) {
            if (t < size.height)
                cv::line(lines, {0, int(std::lround(t))}, {size.width - 1, int(std::lround(t))}, cv::Scalar(255), 1);
            if (c.grid)
                cv::line(lines, {int(std::lround(t)), 0}, {int(std::lround(t)), size.height - 1}, cv::Scalar(255), 1);
        }
        cv::Mat page(size, CV_8UC3, cv::Scalar::all(215));
        page.setTo(c.colour, lines);
        cv::Mat drawn = cv::Mat::zeros(size, CV_8UC1);
        cv::rectangle(drawn, cv::Rect(400, 300, 500, 400), cv::Scalar(255), 3);
        cv::circle(drawn, {1300, 600}, 180, cv::Scalar(255), 3);
        page.setTo(cv::Scalar::all(50), drawn);
        cv::Mat grain(size, CV_8UC3);
        cv::RNG(7).fill(grain, cv::RNG::UNIFORM, 0, 3);
        page -= grain;
        const cv::Size reduced(1600, 1129);
        const cv::Mat rgb = model::resample(page, reduced, model::Filter::lanczos);
        cv::Mat near_lines, near_drawn;
        cv::resize(lines, near_lines, reduced, 0, 0, cv::INTER_AREA);
        cv::dilate(near_lines > 0, near_lines, cv::Mat::ones(5, 5, CV_8U));
        cv::resize(drawn, near_drawn, reduced, 0, 0, cv::INTER_AREA);
        cv::dilate(near_drawn > 0, near_drawn, cv::Mat::ones(15, 15, CV_8U));
        near_lines &= ~near_drawn;
        const Lifted paper = lifted(rgb);
        cv::Mat grey, off;
        cv::cvtColor(paper.divided, grey, cv::COLOR_RGB2GRAY);
        cv::absdiff(grey, cv::Scalar::all(PAPER_WHITE), off);
        const double grain_reach = std::max(6.0, 3.0 * paper.noise);
        const int near = cv::countNonZero(near_lines);
        const int left = cv::countNonZero((off > grain_reach) & near_lines);
        EXPECT_LT(left, 0.002 * near) << left << " of " << near << " pixels by the lines off the paper";
    }
}

// Equally spaced ink lines (a table's rules, hatching, a test chart) are no paper: they stay as dark as drawn.
TEST(PaperPattern, AFamilyOfInkLinesIsNoPattern)
{
    cv::Mat rgb(cv::Size(1200, 900), CV_8UC3, cv::Scalar::all(250));
    cv::Mat lines = cv::Mat::zeros(rgb.size(), CV_8UC1);
    for (int y = 60; y < 840; y += 40)
        cv::rectangle(lines, cv::Rect(40, y, 1120, 2), cv::Scalar(255), cv::FILLED);
    rgb.setTo(cv::Scalar::all(40), lines);
    EXPECT_TRUE(paper_pattern(rgb, 2.0).empty());
    EXPECT_LT(cv::mean(lifted(rgb).divided, lines)[0], 90.0);
}

// Broad dark bands, evenly spaced, whose edges wander (a table's planks under a product) are the picture's, not the
// paper's lines, turned or not; thin straight lines at the same pitch on the same tint are.
TEST(PaperPattern, WanderingBroadBandsAreNoPatternThinLinesAtTheirPitchAre)
{
    const cv::Size size(1200, 1600);
    const int pitch = 46;
    const cv::Scalar tint(200, 130, 70), dark(110, 60, 30);
    for (const double degrees : {0.0, 3.0}) {
        SCOPED_TRACE(degrees);
        cv::Mat bands(size, CV_8UC3, tint), lines(size, CV_8UC3, tint);
        cv::RNG rng(11);
        for (int k = 0; k * pitch < size.height + pitch; ++k) {
            const double phase = rng.uniform(0.0, 2 * CV_PI), wave = rng.uniform(40.0, 90.0);
            for (int x = 0; x < size.width; ++x) {
                // The grain's dark middle wanders a fifth of a pitch about its place along the plank.
                const double middle = k * pitch + 0.2 * pitch * std::sin(phase + 2 * CV_PI * x / wave);
                const int from = std::max(0, int(middle) - pitch / 2);
                const int to = std::min(size.height, int(middle) + pitch / 2);
                for (int y = from; y < to; ++y) {
                    const double d = (y - middle) / (0.2 * pitch), share = std::exp(-d * d);
                    cv::Vec3b& px = bands.at<cv::Vec3b>(y, x);
                    for (int ch = 0; ch < 3; ++ch)
                        px[ch] = cv::saturate_cast<uchar>(tint[ch] + share * (dark[ch] - tint[ch]));
                }
            }
            if (k * pitch < size.height)
                lines.row(k * pitch).setTo(cv::Scalar(150, 95, 50));
        }
        for (cv::Mat* page : {&bands, &lines}) {
            cv::Mat grain(size, CV_32FC3), noisy;
            cv::RNG(7).fill(grain, cv::RNG::NORMAL, 0, 3.0);
            page->convertTo(noisy, CV_32FC3);
            noisy += grain;
            noisy.convertTo(*page, CV_8UC3);
            if (degrees != 0.0)
                *page = testing::turned(*page, degrees, tint);
        }
        const Paper banded = paper_of(bands), ruled = paper_of(lines);
        EXPECT_TRUE(paper_pattern(banded.divided, banded.units.noise).empty());
        const std::vector<LineFamily> found = paper_pattern(ruled.divided, ruled.units.noise);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_NEAR(found[0].pitch, pitch, 0.5);
    }
}

// Pages a pixel or a few wide and long hold no pattern, and are read without fault.
TEST(PaperPattern, SliversHoldNone)
{
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(1, 400), cv::Size(400, 1), cv::Size(3, 2000), cv::Size(40, 40)}) {
        SCOPED_TRACE(::testing::PrintToString(size));
        const cv::Mat rgb(size, CV_8UC3, cv::Scalar::all(240));
        EXPECT_TRUE(paper_pattern(rgb, 1.0).empty());
        EXPECT_EQ(lifted(rgb).divided.size(), size);
    }
}

}  // namespace
}  // namespace korvex::extraction
