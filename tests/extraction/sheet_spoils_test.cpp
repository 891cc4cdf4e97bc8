// Drawing sheets spoilt as offices spoil them, beside their views: a fold's crease and a scanner's streak crossing
// the page, dust and toner dots. Each stage is tried on its own, then the whole analysis on a sheet.
#include "app/extraction/page_analysis.h"
#include "app/extraction/paper_lines.h"
#include "app/extraction/sheet_marks.h"

#include "tests/support/hang_guard.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>

namespace korvex::extraction::sheet_spoils_test {
namespace {

constexpr int PAPER = 240;

// Plain paper of `size` with grain of `sigma` grey levels.
cv::Mat paper(cv::Size size, double sigma, int seed)
{
    cv::Mat grain(size, CV_16SC1);
    cv::RNG(seed).fill(grain, cv::RNG::NORMAL, PAPER, sigma);
    cv::Mat grey, rgb;
    grain.convertTo(grey, CV_8UC1);
    cv::cvtColor(grey, rgb, cv::COLOR_GRAY2RGB);
    return rgb;
}

// Each pixel's light multiplied by `light(x, y)`.
void shade(cv::Mat& rgb, const std::function<double(int, int)>& light)
{
    for (int y = 0; y < rgb.rows; ++y)
        for (int x = 0; x < rgb.cols; ++x) {
            cv::Vec3b& p = rgb.at<cv::Vec3b>(y, x);
            const double l = light(x, y);
            for (int c = 0; c < 3; ++c)
                p[c] = cv::saturate_cast<unsigned char>(p[c] * l);
        }
}

// Each channel's light multiplied by its share in `tint`: cream or yellow paper.
void tint(cv::Mat& rgb, const cv::Vec3d& tint)
{
    for (int y = 0; y < rgb.rows; ++y)
        for (int x = 0; x < rgb.cols; ++x) {
            cv::Vec3b& p = rgb.at<cv::Vec3b>(y, x);
            for (int c = 0; c < 3; ++c)
                p[c] = cv::saturate_cast<unsigned char>(p[c] * tint[c]);
        }
}

// `levels(x, y)` grey levels taken off each channel alike, as a scanner's streak takes them.
void lowered(cv::Mat& rgb, const std::function<int(int, int)>& levels)
{
    for (int y = 0; y < rgb.rows; ++y)
        for (int x = 0; x < rgb.cols; ++x) {
            cv::Vec3b& p = rgb.at<cv::Vec3b>(y, x);
            for (int c = 0; c < 3; ++c)
                p[c] = cv::saturate_cast<unsigned char>(p[c] - levels(x, y));
        }
}

// A fold's crease `depth` grey levels deep and about `width` pixels wide, across the page through (0, y) at
// `degrees`.
void fold(cv::Mat& rgb, int y, double degrees, double depth, double width)
{
    const double slope = std::tan(degrees * std::numbers::pi / 180.0);
    shade(rgb, [&](int px, int py) {
        const double off = (py - y - px * slope) / width;
        return 1.0 - depth / 255.0 * std::exp(-off * off);
    });
}

// `rgb` as it comes back from a JPEG of `quality`.
void compressed(cv::Mat& rgb, int quality)
{
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(cv::imencode(".jpg", rgb, bytes, {cv::IMWRITE_JPEG_QUALITY, quality}));
    rgb = cv::imdecode(bytes, cv::IMREAD_COLOR);
}

// Two views of a product side by side, drawn in dark strokes.
const std::vector<cv::Rect> VIEWS{{250, 300, 380, 400}, {760, 330, 300, 340}};

void draw_views(cv::Mat& rgb)
{
    for (const cv::Rect& v : VIEWS) {
        cv::rectangle(rgb, v, cv::Scalar(35, 35, 35), 2);
        cv::circle(rgb, (v.tl() + v.br()) / 2, v.width / 4, cv::Scalar(35, 35, 35), 2);
        cv::line(rgb, {v.x, v.y + v.height / 3}, {v.br().x - 1, v.y + v.height / 3}, cv::Scalar(35, 35, 35), 1);
    }
}

// A double frame about the views of a 1400 x 1000 sheet, its inner rule 60 pixels in, and a title block of four
// rows and four columns in its lower right corner, printed at grey `level`.
void draw_titled_frame(cv::Mat& rgb, int level = 35)
{
    const cv::Scalar ink(level, level, level);
    cv::rectangle(rgb, cv::Rect(20, 20, 1360, 960), ink, 2);
    cv::rectangle(rgb, cv::Rect(60, 60, 1280, 880), ink, 3);
    cv::rectangle(rgb, cv::Rect(900, 800, 440, 140), ink, 2);
    for (const int y : {835, 870, 905})
        cv::line(rgb, {900, y}, {1339, y}, ink, 1);
    for (const int x : {1010, 1120, 1230})
        cv::line(rgb, {x, 800}, {x, 939}, ink, 1);
}

// `rgb` written as a JPEG of `quality`, as an office scanner keeps a colour scan, and analysed as a sheet.
ExtractionPlan analyse_jpeg(const cv::Mat& rgb, int quality)
{
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    const testing::TempDir dir;
    const std::string path = (dir / "sheet.jpg").string();
    EXPECT_TRUE(cv::imwrite(path, bgr, {cv::IMWRITE_JPEG_QUALITY, quality}));
    return analyze_view(model::View{.image = path, .source = path, .kind = "photo"});
}

// The regions' boxes, the doubtful ones marked, for a failure's message.
std::string listed(const ExtractionPlan& plan)
{
    std::vector<std::pair<Box, bool>> boxes;
    for (const Region& r : plan.regions)
        boxes.emplace_back(r.box, r.uncertain);
    return ::testing::PrintToString(boxes);
}

// One certain region per view, each holding its view and reaching at most `slack` pixels beyond it.
void expect_each_view_alone(const ExtractionPlan& plan, int slack)
{
    EXPECT_EQ(plan.regions.size(), VIEWS.size()) << listed(plan);
    for (const cv::Rect& v : VIEWS)
        EXPECT_TRUE(std::any_of(plan.regions.begin(), plan.regions.end(), [&](const Region& r) {
            const Box view{v.x, v.y, v.br().x, v.br().y};
            const Box reach{v.x - slack, v.y - slack, v.br().x + slack, v.br().y + slack};
            return !r.uncertain && contains(r.box, view, 2) && contains(reach, r.box);
        })) << v << listed(plan);
}

// A seal's ring `ring` pixels wide and its five-pointed star of `star` pixels about `centre`, drawn into `stamp`.
void seal_ring_and_star(cv::Mat& stamp, cv::Point centre, int radius, int ring, double star, int line_type)
{
    cv::circle(stamp, centre, radius, 255, ring, line_type);
    std::vector<cv::Point> points;
    for (int k = 0; k < 5; ++k) {
        const double a = std::numbers::pi / 2 + k * 4 * std::numbers::pi / 5;
        points.emplace_back(centre.x + int(star * std::cos(a)), centre.y - int(star * std::sin(a)));
    }
    cv::fillPoly(stamp, std::vector<std::vector<cv::Point>>{points}, 255, line_type);
}

// `stamp` (0 to 255) laid over the sheet in `colour` (RGB at full strength) with `opacity`: the stamp's ink
// multiplies the paper's light and the printed lines' alike.
void stamp_over(cv::Mat& rgb, const cv::Mat& stamp, const cv::Vec3d& colour, double opacity)
{
    for (int y = 0; y < rgb.rows; ++y)
        for (int x = 0; x < rgb.cols; ++x) {
            const double a = opacity * stamp.at<unsigned char>(y, x) / 255.0;
            cv::Vec3b& p = rgb.at<cv::Vec3b>(y, x);
            for (int k = 0; k < 3; ++k)
                p[k] = cv::saturate_cast<unsigned char>(p[k] * (1.0 - a + a * colour[k] / 255.0));
        }
}

}  // namespace

// A crease, straight or turned with its sheet, and a streak, even where ink beside it hides it near the edge, are
// found with their place; printed lines are not shades, whether dark from edge to edge or light and stopping short
// of the edge as a frame's rule does.
TEST(PaperLines, FindsShadesThatCrossTheSheetAndNoPrintedLine)
{
    const cv::Size size(1600, 1131);
    struct Case {
        const char* name;
        std::function<void(cv::Mat&)> spoil;
        int found;            // lines expected
        bool vertical;        // of the first
        int middle;           // where it crosses the middle of the page
    };
    const Case cases[] = {
        {"fold_across", [](cv::Mat& m) { fold(m, 560, 0.0, 16, 4); }, 1, false, 560},
        {"fold_turned", [](cv::Mat& m) { fold(m, 560, 2.0, 14, 3); }, 1, false, 560 + int(800 * std::tan(0.0349))},
        // Turned with its sheet as far as a sheet lies turned.
        {"fold_turned_further", [](cv::Mat& m) { fold(m, 560, 6.0, 14, 3); }, 1, false,
         560 + int(800 * std::tan(6.0 * std::numbers::pi / 180.0))},
        {"streak_down",
         [](cv::Mat& m) { shade(m, [](int x, int) { return x >= 900 && x < 902 ? 0.8 : 1.0; }); }, 1, true, 900},
        // At the page's foot a title block's cell rule runs beside the streak, where the paper beside it is read:
        // the streak shows along less of the last stretch before the edge, yet reaches it.
        {"streak_down_beside_a_rule_at_the_foot",
         [](cv::Mat& m) {
             shade(m, [](int x, int) { return x >= 900 && x < 902 ? 0.8 : 1.0; });
             cv::line(m, {908, 1118}, {908, 1130}, cv::Scalar(40, 40, 40), 2);
         },
         1, true, 900},
        // A printed line running beside a streak at the reach where the paper beside it is read: a title block's
        // column rule, a view's edges on both sides.
        {"streak_beside_a_title_block_rule",
         [](cv::Mat& m) {
             cv::rectangle(m, cv::Rect(908, 800, 2, 331), cv::Scalar(35, 35, 35), cv::FILLED);
             shade(m, [](int x, int) { return x >= 900 && x < 902 ? 0.8 : 1.0; });
         },
         1, true, 900},
        {"streak_between_a_view_s_edges",
         [](cv::Mat& m) {
             for (const int x : {892, 908})
                 cv::rectangle(m, cv::Rect(x, 150, 2, 450), cv::Scalar(35, 35, 35), cv::FILLED);
             shade(m, [](int x, int) { return x >= 900 && x < 902 ? 0.8 : 1.0; });
         },
         1, true, 900},
        // Reduced from a finer scan and compressed, a streak lies over two columns, each darker along part of it.
        {"streak_reduced_and_compressed",
         [](cv::Mat& m) {
             shade(m, [](int x, int y) {
                 const bool left = (y / 40) % 2 == 0;
                 return x == 900 ? (left ? 0.97 : 0.99) : x == 901 ? (left ? 0.99 : 0.97) : 1.0;
             });
             compressed(m, 45);
         },
         1, true, 900},
        // On cream paper a streak takes the same levels off each channel: the blue, lowest, loses the greatest share.
        {"streak_down_on_tinted_paper",
         [](cv::Mat& m) {
             tint(m, {1.0, 0.97, 0.78});
             lowered(m, [](int x, int) { return x >= 900 && x < 902 ? 48 : 0; });
         },
         1, true, 900},
        {"dark_rule_edge_to_edge", [](cv::Mat& m) { cv::line(m, {0, 400}, {1599, 400}, cv::Scalar(40, 40, 40), 2); },
         0, false, 0},
        {"double_rule_edge_to_edge",
         [](cv::Mat& m) {
             cv::line(m, {700, 0}, {700, 1130}, cv::Scalar(40, 40, 40), 2);
             cv::line(m, {712, 0}, {712, 1130}, cv::Scalar(40, 40, 40), 1);
         },
         0, true, 0},
        {"light_rule_short_of_the_edges",
         [](cv::Mat& m) { cv::line(m, {200, 100}, {200, 1030}, cv::Scalar(190, 190, 190), 2); }, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat rgb = paper(size, 3.0, 7);
        draw_views(rgb);
        c.spoil(rgb);
        const std::vector<PaperLine> lines = paper_lines(rgb);
        EXPECT_EQ(int(lines.size()), c.found);
        if (c.found == 0 || int(lines.size()) != c.found)
            continue;
        EXPECT_EQ(lines[0].vertical, c.vertical);
        EXPECT_NEAR(lines[0].middle, c.middle, 4);
        // Divided out, the paper there is as light as beside it, and the views' strokes crossing it stay dark.
        const cv::Mat even = without_paper_lines(rgb, lines);
        cv::Mat grey;
        cv::cvtColor(even, grey, cv::COLOR_RGB2GRAY);
        const cv::Point on = c.vertical ? cv::Point(c.middle + 1, 100) : cv::Point(100, c.middle);
        const cv::Point beside = on + (c.vertical ? cv::Point(40, 0) : cv::Point(0, 40));
        EXPECT_GT(cv::mean(grey(cv::Rect(on.x - 1, on.y - 1, 3, 3)))[0],
                  cv::mean(grey(cv::Rect(beside.x - 1, beside.y - 1, 3, 3)))[0] - 8);
        // and so is each channel on its own: a share read on grey alone leaves tinted paper's blue short. Averaged
        // over 3 x 3 pixels the grain is a level or so; a channel left 4 short begins to read as a faint line.
        const cv::Scalar there = cv::mean(even(cv::Rect(on.x - 1, on.y - 1, 3, 3)));
        const cv::Scalar paper_beside = cv::mean(even(cv::Rect(beside.x - 1, beside.y - 1, 3, 3)));
        for (int k = 0; k < 3; ++k)
            EXPECT_GT(there[k], paper_beside[k] - 4) << "channel " << k;
    }
}

// A streak whose depth and place drift along its run (a photographed page resampled, the light under it changing)
// is divided out along all of it, leaving no faint line for the ink to find; a view's side lying along it keeps its
// ink.
TEST(PaperLines, DividesOutAShadeWhoseDepthAndPlaceDrift)
{
    const cv::Size size(1150, 1600);
    struct Case {
        const char* name;
        double shift;       // pixels the streak moves sideways from the top of the page to its foot
        double top, foot;   // the paper's light it leaves at the top and at the foot
    };
    const Case cases[] = {
        {"deepening", 0.0, 0.92, 0.84},
        {"moving_a_pixel", 1.0, 0.87, 0.87},
        {"both", 1.4, 0.84, 0.91},
    };
    const int x0 = 420, side_from = 300, side_to = 500;  // the view's side: rows [side_from, side_to) at x0 - 1
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat rgb = paper(size, 3.0, 17);
        shade(rgb, [&](int x, int y) {
            const double t = double(y) / size.height, at = x0 + c.shift * t;
            // the share of the pixel [x, x + 1) the streak [at, at + 2) covers
            const double cover = std::clamp(std::min(x + 1.0, at + 2.0) - std::max(double(x), at), 0.0, 1.0);
            return 1.0 - cover * (1.0 - (c.top + (c.foot - c.top) * t));
        });
        cv::rectangle(rgb, cv::Rect(x0 - 1, side_from, 2, side_to - side_from), cv::Scalar(35, 35, 35), cv::FILLED);
        compressed(rgb, 75);
        const std::vector<PaperLine> lines = paper_lines(rgb);
        ASSERT_EQ(lines.size(), 1u);
        cv::Mat grey;
        cv::cvtColor(without_paper_lines(rgb, lines), grey, cv::COLOR_RGB2GRAY);
        // Averaged over a few rows the grain evens out: the darkest pixel across the streak's place, row by row,
        // lies no deeper under the paper beside it than a few levels.
        cv::Mat rows;
        cv::blur(grey, rows, cv::Size(1, 9));
        double deepest = 0.0;
        for (int y = 8; y < size.height - 8; ++y) {
            if (y >= side_from - 8 && y < side_to + 8)
                continue;
            const unsigned char* row = rows.ptr<unsigned char>(y);
            const double beside = (row[x0 - 20] + row[x0 + 20] + row[x0 - 30] + row[x0 + 30]) / 4.0;
            const int darkest = *std::min_element(row + x0 - 2, row + x0 + 5);
            deepest = std::max(deepest, beside - darkest);
        }
        EXPECT_LT(deepest, 8.0);
        EXPECT_LT(cv::mean(grey(cv::Rect(x0 - 1, side_from, 2, side_to - side_from)))[0], 100.0);
    }
}

// A long page with a shade every few pixels, as a grain-filled picture gives them: each line's light is read over a
// stretch that grows with the page, and dividing them all out ends in bounded time, every shade evened.
TEST(PaperLines, DividesOutManyShadesOnALongPageInBoundedTime)
{
    const int length = 48000, reach = 10, gap = 2 * reach + 4, count = 25;
    cv::Mat rgb(length, count * gap, CV_8UC3, cv::Scalar::all(PAPER));
    std::vector<PaperLine> lines;
    for (int i = 0; i < count; ++i) {
        PaperLine line{true, 0.0, i * gap + gap / 2, {}};
        for (int o = -reach; o <= reach; ++o)
            line.shade.push_back(1.0f - 0.2f * float(reach - std::abs(o)) / float(reach));
        for (int o = -reach; o <= reach; ++o)
            rgb.col(line.middle + o) *= line.shade[std::size_t(o + reach)];
        lines.push_back(std::move(line));
    }
    const auto started = std::chrono::steady_clock::now();
    const cv::Mat even = without_paper_lines(rgb, lines);
    EXPECT_LT(std::chrono::steady_clock::now() - started, korvex::testing::HANG_TIME) << "hang guard";
    double lowest = 0.0, highest = 0.0;
    cv::minMaxLoc(even.reshape(1), &lowest, &highest);
    EXPECT_GE(lowest, PAPER - 2);
    EXPECT_LE(highest, PAPER + 2);
}

// A crease across two views side by side, and a streak down through one, leave each view its own region of its
// own size: the crease joins no views, the streak stretches none to the page's height.
TEST(SheetSpoils, CreaseAndStreakAcrossViewsLeaveEachViewAlone)
{
    const cv::Size size(1400, 1000);
    struct Case {
        const char* name;
        std::function<void(cv::Mat&)> spoil;
    };
    const Case cases[] = {
        {"crease_across", [](cv::Mat& m) { fold(m, 520, 0.0, 18, 4); }},
        {"crease_turned", [](cv::Mat& m) { fold(m, 480, -1.5, 16, 3); }},
        {"streak_down", [](cv::Mat& m) { shade(m, [](int x, int) { return x >= 430 && x < 433 ? 0.75 : 1.0; }); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat rgb = paper(size, 3.0, 11);
        draw_views(rgb);
        c.spoil(rgb);
        expect_each_view_alone(analyse_jpeg(rgb, 92), 24);
    }
}

// A streak down a framed sheet, through its rules, its title block and a view, a few pixels inside the view's side,
// is no rule of the frame: the views on either side of it keep their regions.
TEST(SheetSpoils, StreakThroughTheFrameLeavesItsViews)
{
    cv::Mat rgb = paper({1400, 1000}, 3.0, 13);
    draw_views(rgb);
    draw_titled_frame(rgb);
    shade(rgb, [](int x, int) { return x >= 1052 && x < 1054 ? 0.78 : 1.0; });
    expect_each_view_alone(analyse_jpeg(rgb, 75), 24);
}

// Dust lies at random: a lone dot and dark dots lying dense are specks; the dots of a dotted line or arc, standing
// in rows, shallow pieces lying dense, a faint line's pieces a few of which the grain darkens and a dot touching a
// stroke are not.
TEST(SheetSpoils, LoneSpecksAreDustAndDottedLinesStay)
{
    cv::Mat ink = cv::Mat::zeros(700, 800, CV_8UC1);
    for (const cv::Rect& side : {cv::Rect(100, 100, 300, 2), cv::Rect(100, 298, 300, 2), cv::Rect(100, 100, 2, 200),
                                 cv::Rect(398, 100, 2, 200)})
        ink(side).setTo(255);                          // a view's outline, 2 pixels wide
    for (int x = 120; x < 380; x += 12)
        ink(cv::Rect(x, 400, 2, 2)).setTo(255);       // a dotted line
    ink(cv::Rect(600, 450, 3, 3)).setTo(255);          // dust
    ink(cv::Rect(250, 320, 2, 3)).setTo(255);          // dust 20 pixels under the view
    ink(cv::Rect(400, 200, 3, 3)).setTo(255);          // a dot touching the view's side
    for (int k = 0; k < 30; ++k) {                     // a dotted arc
        const double a = k * 2 * std::numbers::pi / 50;
        ink(cv::Rect(int(std::lround(600 + 95 * std::cos(a))), int(std::lround(200 + 95 * std::sin(a))), 2, 2))
            .setTo(255);
    }
    const cv::Rect dusty(440, 420, 120, 120);          // dust lying dense, many specks within a dot's spacing
    cv::RNG rng(31);
    for (int k = 0; k < 60; ++k)
        ink(cv::Rect(dusty.x + rng.uniform(0, 117), dusty.y + rng.uniform(0, 117), rng.uniform(1, 4),
                     rng.uniform(1, 4)))
            .setTo(255);
    // The same, shallow: the pieces a faint line breaks into, nowhere at stroke depth.
    const cv::Rect faint(200, 450, 120, 120);
    ink(dusty).copyTo(ink(faint));
    cv::Mat cores = ink.clone();
    cores(faint).setTo(0);
    // A faint line broken by the grain into pieces of uneven length and spacing; every fourth reaches stroke depth.
    const cv::Rect broken(100, 640, 600, 2);
    for (int x = broken.x, k = 0; x < broken.br().x; ++k) {
        const cv::Rect piece(x, broken.y, rng.uniform(1, 4), 2);
        ink(piece).setTo(255);
        if (k % 4 == 0)
            cores(piece).setTo(255);
        x += piece.width + rng.uniform(5, 10);
    }
    EXPECT_NEAR(stroke_width(ink), 2.0, 0.6);
    const cv::Mat specks = lone_specks(ink, cores);
    EXPECT_EQ(cv::countNonZero(specks(cv::Rect(600, 450, 3, 3))), 9);
    EXPECT_EQ(cv::countNonZero(specks(cv::Rect(250, 320, 2, 3))), 6);
    EXPECT_EQ(cv::countNonZero(specks(dusty)), cv::countNonZero(ink(dusty)));
    EXPECT_EQ(cv::countNonZero(specks(faint)), 0);
    EXPECT_EQ(cv::countNonZero(specks(broken)), 0);
    EXPECT_EQ(cv::countNonZero(specks(cv::Rect(100, 390, 300, 20))), 0);
    EXPECT_EQ(cv::countNonZero(specks(cv::Rect(98, 98, 310, 210))), 0);
    EXPECT_EQ(cv::countNonZero(specks(cv::Rect(500, 100, 200, 200))), 0);
}

// A short centre line drawn dash-dot: its dots, too few for a row of dots, lie a stroke's width past a dash's end
// and are its line's. A speck as near a stroke's side, the stroke running on past it, is dust lying by the line.
TEST(SheetSpoils, ADashDotLinesDotsStayAndDustBesideAStrokeGoes)
{
    cv::Mat ink = cv::Mat::zeros(400, 600, CV_8UC1);
    cv::rectangle(ink, cv::Rect(100, 100, 300, 200), cv::Scalar(255), 2);  // a view, 2 pixels wide
    // Dashes 40 pixels long, each followed 2 pixels on by a 2 x 2 dot and 2 more by the next dash.
    std::vector<cv::Rect> dots;
    for (int x = 60; x < 400; x += 46) {
        ink(cv::Rect(x, 200, 40, 2)).setTo(255);
        dots.emplace_back(x + 42, 200, 2, 2);
        ink(dots.back()).setTo(255);
    }
    const cv::Rect beside(300, 196, 2, 2);  // 2 pixels above a dash's middle
    ink(beside).setTo(255);
    const cv::Rect alone(520, 40, 3, 3);
    ink(alone).setTo(255);
    const cv::Mat specks = lone_specks(ink, ink);
    for (const cv::Rect& dot : dots)
        EXPECT_EQ(cv::countNonZero(specks(dot)), 0) << dot;
    EXPECT_EQ(cv::countNonZero(specks(beside)), 4);
    EXPECT_EQ(cv::countNonZero(specks(alone)), 9);
    EXPECT_EQ(cv::countNonZero(specks(cv::Rect(50, 90, 400, 220))), 4);  // the speck beside the dash alone
}

// On a page whose blur fattens its strokes a letter or a dash is only three or four of the page's widths long, as
// small as dust; standing alone (a finish mark's value in a corner, a centre line's last dash past its view) it
// stays, told by its core running on as a pen's stroke does. A blot or a speck of the same size is dust.
TEST(SheetSpoils, ALetterOrADashAsSmallAsDustOnABlurredPageStays)
{
    struct Case {
        const char* name;
        std::function<void(cv::Mat&, cv::Point)> draw;  // at its top left corner, within 24 x 24 pixels
        bool dust;
    };
    const auto letter = [](const char* text) {
        return [text](cv::Mat& m, cv::Point at) {
            cv::putText(m, text, at + cv::Point(2, 22), cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(255), 5);
        };
    };
    const Case cases[] = {
        {"a three", letter("3"), false},
        {"an S", letter("S"), false},
        {"a two", letter("2"), false},
        {"a dash", [](cv::Mat& m, cv::Point at) { m(cv::Rect(at + cv::Point(0, 10), cv::Size(24, 5))).setTo(255); },
         false},
        {"a blot", [](cv::Mat& m, cv::Point at) { cv::circle(m, at + cv::Point(10, 10), 9, cv::Scalar(255), -1); }, true},
        {"a speck", [](cv::Mat& m, cv::Point at) { m(cv::Rect(at, cv::Size(4, 4))).setTo(255); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat ink = cv::Mat::zeros(500, 700, CV_8UC1);
        cv::rectangle(ink, cv::Rect(80, 80, 300, 250), cv::Scalar(255), 6);  // a view drawn in 6-pixel lines
        cv::rectangle(ink, cv::Rect(150, 150, 120, 100), cv::Scalar(255), 6);
        const cv::Point at(560, 60);  // alone in the page's corner
        c.draw(ink, at);
        cv::Mat cores;  // the ink at stroke depth: its strokes' middles, a pixel in from each edge
        cv::erode(ink, cores, cv::Mat::ones(3, 3, CV_8U));
        const cv::Rect mark(at, cv::Size(24, 24));
        const cv::Mat specks = lone_specks(ink, cores);
        EXPECT_LE(std::max(cv::boundingRect(ink(mark)).width, cv::boundingRect(ink(mark)).height), 4 * stroke_width(ink));
        if (c.dust)
            EXPECT_EQ(cv::countNonZero(specks(mark)), cv::countNonZero(ink(mark)));
        else
            EXPECT_EQ(cv::countNonZero(specks(mark)), 0);
        EXPECT_EQ(cv::countNonZero(specks(cv::Rect(70, 70, 320, 270))), 0);
    }
}

// The clump a compressed pair of specks rings into, one piece larger than a speck and no larger than a letter, is
// dust where it stands clear of other ink, specks about it or not. Beside a view's stroke, as a dash of a dashed
// line, shallow all over (a piece of a faint line) or holding more ink than a speck (a small view), it stays.
TEST(SheetSpoils, ClumpsStandingClearOfInkAreDust)
{
    // A ragged piece 3 x 10 pixels, 5 stroke widths tall, its pixels touching only at corners here and there.
    const auto clump = [](cv::Mat& ink, cv::Point at) {
        for (const cv::Point& p : {cv::Point(1, 0), cv::Point(2, 1), cv::Point(1, 2), cv::Point(0, 3), cv::Point(1, 4),
                                   cv::Point(1, 5), cv::Point(2, 6), cv::Point(1, 7), cv::Point(0, 8), cv::Point(0, 9),
                                   cv::Point(1, 9)})
            ink.at<unsigned char>(at + p) = 255;
    };
    struct Case {
        const char* name;
        std::function<void(cv::Mat&)> more;  // ink beside the clump at (400, 300)
        bool shallow;                        // nowhere at stroke depth
        bool dust;
    };
    const Case cases[] = {
        {"alone", [](cv::Mat&) {}, false, true},
        {"among specks",
         [](cv::Mat& m) {
             for (const cv::Point& p : {cv::Point(390, 296), cv::Point(412, 305), cv::Point(401, 318)})
                 m(cv::Rect(p, cv::Size(2, 2))).setTo(255);
         },
         false, true},
        {"beside a stroke", [](cv::Mat& m) { m(cv::Rect(412, 250, 2, 150)).setTo(255); }, false, false},
        {"a dash of a line",
         [&](cv::Mat& m) {
             for (int k = 1; k <= 5; ++k)
                 clump(m, {400, 300 + 22 * k});
         },
         false, false},
        {"shallow", [](cv::Mat&) {}, true, false},
        {"a small view, inked heavily",
         [](cv::Mat& m) { cv::rectangle(m, cv::Rect(397, 298, 10, 13), cv::Scalar(255), 2); }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat ink = cv::Mat::zeros(600, 800, CV_8UC1);
        for (const cv::Rect& side : {cv::Rect(100, 100, 200, 2), cv::Rect(100, 298, 200, 2),
                                     cv::Rect(100, 100, 2, 200), cv::Rect(298, 100, 2, 200)})
            ink(side).setTo(255);  // a view's outline, 2 pixels wide, far from the clump
        clump(ink, {400, 300});
        c.more(ink);
        cv::Mat cores = ink.clone();
        if (c.shallow)
            cores(cv::Rect(400, 300, 3, 10)).setTo(0);
        const cv::Mat specks = lone_specks(ink, cores);
        EXPECT_EQ(cv::countNonZero(specks(cv::Rect(400, 300, 3, 10))), c.dust ? 11 : 0);
        EXPECT_EQ(cv::countNonZero(specks(cv::Rect(98, 98, 206, 206))), 0);
    }
}

// A line of notes: its short letters are small and as dark as dust, yet each stands between letters of its height
// and is no speck; dust above the line, clear of its letters' height, and beside a view's stroke still is.
TEST(SheetSpoils, ShortLettersOfANotesLineAreNoDust)
{
    cv::Mat ink = cv::Mat::zeros(300, 800, CV_8UC1);
    ink(cv::Rect(100, 40, 600, 2)).setTo(255);         // a view's stroke
    cv::putText(ink, "unmarked sizes are in mm see sheet no 5", {100, 200}, cv::FONT_HERSHEY_SIMPLEX, 0.4, 255, 1,
                cv::LINE_8);
    ink(cv::Rect(300, 160, 3, 3)).setTo(255);          // dust a line's height above the notes
    ink(cv::Rect(400, 48, 3, 3)).setTo(255);           // dust beside the view's stroke
    const cv::Rect line(95, 185, 400, 22);
    const cv::Mat specks = lone_specks(ink, ink);
    EXPECT_EQ(cv::countNonZero(specks(line)), 0);
    EXPECT_EQ(cv::countNonZero(specks(cv::Rect(300, 160, 3, 3))), 9);
    EXPECT_EQ(cv::countNonZero(specks(cv::Rect(400, 48, 3, 3))), 9);
}

// Notes under the views of a framed sheet, dusted and kept as a strongly compressed scan: the notes' short letters
// stay with their lines, which are the sheet's furniture, and no word of them is proposed.
TEST(SheetSpoils, NotesAmongDustAreNoView)
{
    cv::Mat rgb = paper({1400, 1000}, 3.0, 43);
    draw_views(rgb);
    draw_titled_frame(rgb);
    const char* notes[] = {"1. unmarked sizes to h14, others to it 14/2", "2. round sharp edges r 0.1 ... 0.2",
                           "3. paint as sample no 5, see ref. sheet"};
    for (int k = 0; k < 3; ++k)
        cv::putText(rgb, notes[k], {100, 790 + 28 * k}, cv::FONT_HERSHEY_SIMPLEX, 0.55, cv::Scalar(35, 35, 35), 1,
                    cv::LINE_AA);
    cv::RNG rng(47);
    for (int k = 0; k < 80; ++k) {
        const int level = rng.uniform(30, 120);
        cv::circle(rgb, {rng.uniform(80, 1320), rng.uniform(80, 760)}, rng.uniform(1, 3),
                   cv::Scalar(level, level, level), cv::FILLED, cv::LINE_AA);
    }
    expect_each_view_alone(analyse_jpeg(rgb, 45), 24);
}

// Dust sharp at the scan's own pixels, dense over even tinted paper, kept as a strongly compressed colour scan:
// each block holding a speck rings about it into a clump of pieces, and the clumps lie many within a dot's
// spacing of each other, yet they stand in no row and are no view.
TEST(SheetSpoils, DenseCompressedDustOnTintedPaperIsNoView)
{
    cv::Mat rgb(cv::Size(1400, 1000), CV_8UC3, cv::Scalar(252, 245, 232));
    draw_views(rgb);
    cv::RNG rng(41);
    for (int k = 0; k < 1200; ++k) {
        const int level = rng.uniform(40, 150);
        rgb(cv::Rect(rng.uniform(0, 1398), rng.uniform(0, 998), rng.uniform(1, 3), rng.uniform(1, 3)))
            .setTo(cv::Scalar(level, level, level));
    }
    expect_each_view_alone(analyse_jpeg(rgb, 45), 24);
}

// Dust and toner dots scattered over the sheet, some a stroke's length from a view, are neither views nor parts of
// one.
TEST(SheetSpoils, DustLeavesTheViewsAlone)
{
    cv::Mat rgb = paper({1400, 1000}, 3.0, 5);
    draw_views(rgb);
    cv::RNG rng(23);
    for (int k = 0; k < 120; ++k) {
        const cv::Point at(rng.uniform(30, 1370), rng.uniform(30, 970));
        const int level = rng.uniform(20, 140);
        cv::circle(rgb, at, rng.uniform(1, 3), cv::Scalar(level, level, level), cv::FILLED, cv::LINE_AA);
    }
    // Beside each view's outline, out of the outline's own reach.
    for (const cv::Rect& v : VIEWS)
        for (const cv::Point& at : {cv::Point(v.x - 18, v.y + 60), cv::Point(v.br().x + 16, v.br().y - 40),
                                    cv::Point(v.x + 90, v.br().y + 17)})
            cv::circle(rgb, at, 2, cv::Scalar(60, 60, 60), cv::FILLED, cv::LINE_AA);
    expect_each_view_alone(analyse_jpeg(rgb, 92), 12);
}

// A sheet on cream or yellow paper kept as a colour JPEG: its colour, kept at half the resolution, rings beside
// each black rule into a fringe a few pixels off, as light as the paper but for a channel a dozen levels off. The
// fringes beside the frame's rules and the title block's are no view, wherever the rules fall on the blocks.
TEST(SheetSpoils, ColourRingingBesideTheRulesOfTintedPaperIsNoView)
{
    struct Case {
        const char* name;
        double tint;  // grey levels the blue channel lies under the red, the green a third as many
        int quality;
        int offset;  // pixels the frame is moved down and right, against the compression's blocks
        int edge;    // grey of a rule's outer rows, scanned between ink and paper
    };
    const Case cases[] = {
        {"yellow", 50, 45, 12, 160},
        {"deep_yellow", 65, 60, 11, 160},
        {"cream_over_yellow", 80, 75, 10, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat rgb(cv::Size(1400, 1000), CV_8UC3, cv::Scalar(255, 255, 255));
        // A rule two pixels black between two rows of `edge` grey.
        const auto rule = [&](cv::Rect core, bool across) {
            const cv::Rect wide = across ? cv::Rect(core.x, core.y - 1, core.width, core.height + 2)
                                         : cv::Rect(core.x - 1, core.y, core.width + 2, core.height);
            cv::Mat band = rgb(wide + cv::Point(c.offset, c.offset));
            cv::min(band, cv::Scalar::all(c.edge), band);
            rgb(core + cv::Point(c.offset, c.offset)).setTo(cv::Scalar::all(0));
        };
        for (const int y : {20, 60, 940, 980})
            rule({20, y, 1363, 2}, true);
        for (const int x : {20, 60, 1340, 1380})
            rule({x, 20, 2, 963}, false);
        for (const int y : {800, 835, 870, 905})
            rule({900, y, 440, 2}, true);
        for (const int x : {900, 1010, 1120, 1230})
            rule({x, 800, 2, 140}, false);
        draw_views(rgb);
        // Tinted paper takes its colour through the ink, as a print on it does.
        cv::multiply(rgb, cv::Scalar(1.0, 1.0 - 0.35 * c.tint / 255.0, 1.0 - c.tint / 255.0), rgb);
        expect_each_view_alone(analyse_jpeg(rgb, c.quality), 24);
    }
}

// A seal stamp clear of the views, its ring, star and word in red or blue, kept as a strongly compressed colour
// scan: the stamp and the colourless blur compression leaves about it are no view.
TEST(SheetSpoils, CompressedSealLeavesNoTrace)
{
    for (const cv::Scalar& colour : {cv::Scalar(205, 50, 45), cv::Scalar(45, 60, 200)}) {
        SCOPED_TRACE(colour[0] > colour[2] ? "red" : "blue");
        cv::Mat rgb = paper({1400, 1000}, 2.0, 3);
        draw_views(rgb);
        const cv::Point centre(1230, 830);
        cv::circle(rgb, centre, 55, colour, 5, cv::LINE_AA);
        std::vector<cv::Point> star;
        for (int k = 0; k < 5; ++k) {
            const double a = std::numbers::pi / 2 + k * 4 * std::numbers::pi / 5;
            star.emplace_back(centre.x + int(26 * std::cos(a)), centre.y - 8 - int(26 * std::sin(a)));
        }
        cv::fillPoly(rgb, std::vector<std::vector<cv::Point>>{star}, colour, cv::LINE_AA);
        cv::putText(rgb, "SEAL", {centre.x - 28, centre.y + 38}, cv::FONT_HERSHEY_SIMPLEX, 0.6, colour, 2,
                    cv::LINE_AA);
        expect_each_view_alone(analyse_jpeg(rgb, 45), 24);
    }
}

// A seal stamped in translucent ink, its ring thick and its word one pixel thin, blurred a little, on grainy paper,
// kept as a compressed colour scan: the word and the filled star lose most of their colour to blur and
// compression and lie further from the ring's colour than the stamp's parts are gathered, yet within its ring
// they are the stamp's. Red or blue, small or large, at the lowest quality an office keeps.
TEST(SheetSpoils, TranslucentSealWithAThinWordLeavesNoTrace)
{
    struct Case {
        const char* name;
        cv::Vec3d colour;  // RGB of the stamp's ink at full strength
        int radius;
        int quality;
    };
    const Case cases[] = {
        {"red_small", {200, 50, 45}, 30, 45},
        {"red_large", {210, 60, 50}, 42, 60},
        {"blue", {45, 55, 200}, 36, 45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat rgb = paper({1400, 1000}, 0.0, 41);
        draw_views(rgb);
        const cv::Point centre(1200, 820);
        cv::Mat stamp = cv::Mat::zeros(rgb.size(), CV_8UC1);
        seal_ring_and_star(stamp, centre, c.radius, std::max(2, c.radius / 10), 0.5 * c.radius, cv::LINE_8);
        cv::putText(stamp, "SEAL", {centre.x - c.radius / 2, centre.y + int(0.7 * c.radius)},
                    cv::FONT_HERSHEY_SIMPLEX, c.radius / 90.0, 255, 1);
        stamp_over(rgb, stamp, c.colour, 0.8);
        cv::GaussianBlur(rgb, rgb, {0, 0}, 0.6);
        cv::Mat noise(rgb.size(), CV_16SC3);
        cv::RNG(43).fill(noise, cv::RNG::NORMAL, 0, 6.0);
        cv::Mat sum;
        rgb.convertTo(sum, CV_16SC3);
        sum += noise;
        sum.convertTo(rgb, CV_8UC3);
        expect_each_view_alone(analyse_jpeg(rgb, c.quality), 24);
    }
}

// Punch holes through a titled frame's inner rule, the rule crossing two through their middle and grazing the
// third, are one piece with the rule: once the rule is the frame, what is left of each hole is no view.
TEST(SheetSpoils, PunchHolesThroughTheFrameRuleAreNoView)
{
    for (const bool turned : {false, true}) {
        SCOPED_TRACE(turned ? "turned" : "upright");
        cv::Mat rgb = paper({1400, 1000}, 3.0, 29);
        draw_views(rgb);
        draw_titled_frame(rgb);
        for (const cv::Point& hole : {cv::Point(500, 61), cv::Point(900, 74), cv::Point(61, 500)})
            cv::circle(rgb, hole, 14, cv::Scalar(70, 70, 70), cv::FILLED, cv::LINE_AA);
        if (turned) {
            const cv::Mat turn = cv::getRotationMatrix2D({700.0f, 500.0f}, 1.2, 1.0);
            cv::warpAffine(rgb, rgb, turn, rgb.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                           cv::Scalar(PAPER, PAPER, PAPER));
        }
        expect_each_view_alone(analyse_jpeg(rgb, 80), turned ? 40 : 24);
    }
}

// A seal stamped in translucent red over the frame, on its inner rule, its title block or its lower rule: the rules
// show dark through it and the frame stays whole, so no piece of it is proposed and the views keep their regions.
TEST(SheetSpoils, SealOverTheFrameLeavesItWhole)
{
    for (const cv::Point& centre : {cv::Point(60, 500), cv::Point(900, 840), cv::Point(600, 939)}) {
        SCOPED_TRACE(::testing::PrintToString(centre));
        cv::Mat rgb = paper({1400, 1000}, 3.0, 37);
        draw_views(rgb);
        draw_titled_frame(rgb);
        cv::Mat stamp = cv::Mat::zeros(rgb.size(), CV_8UC1);
        seal_ring_and_star(stamp, centre, 40, 4, 20, cv::LINE_AA);
        cv::putText(stamp, "SEAL", {centre.x - 20, centre.y + 28}, cv::FONT_HERSHEY_SIMPLEX, 0.45, 255, 1,
                    cv::LINE_AA);
        stamp_over(rgb, stamp, {200, 50, 45}, 0.9);
        expect_each_view_alone(analyse_jpeg(rgb, 45), 24);
    }
}

// A seal stamped in translucent red over a frame printed light grey: under the seal the rules take its colour and
// brightness, and only their run beyond it tells them apart. Across both rules of the left side, on the inner rule's
// corner, and with the sheet turned, the frame stays whole, so no piece of it is proposed.
TEST(SheetSpoils, SealOverALightFrameLeavesItWhole)
{
    struct Case {
        const char* name;
        cv::Point centre;
        double degrees;
    };
    const Case cases[] = {
        {"across_the_side", {40, 420}, 0.0},
        {"on_the_corner", {62, 62}, 0.0},
        {"turned", {40, 420}, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat rgb = paper({1400, 1000}, 3.0, 47);
        draw_views(rgb);
        draw_titled_frame(rgb, 150);
        cv::Mat stamp = cv::Mat::zeros(rgb.size(), CV_8UC1);
        seal_ring_and_star(stamp, c.centre, 42, 4, 21, cv::LINE_AA);
        stamp_over(rgb, stamp, {205, 55, 45}, 0.85);
        if (c.degrees != 0.0) {
            const cv::Mat turn = cv::getRotationMatrix2D({700.0f, 500.0f}, c.degrees, 1.0);
            cv::warpAffine(rgb, rgb, turn, rgb.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                           cv::Scalar(PAPER, PAPER, PAPER));
        }
        expect_each_view_alone(analyse_jpeg(rgb, 60), c.degrees != 0.0 ? 40 : 24);
    }
}

// Yellow copy paper with grain, a titled frame about the views, kept as a strongly compressed colour scan: the
// blocks along the title block's rules ring into broken dashes a few pixels beside them, no view.
// A titled frame on yellow copy paper with grain, kept as a strongly compressed colour scan: the blocks along the
// rules of the frame and its title block ring into broken dashes a few pixels beside them, along the lower rule
// (the first two) and the right one (the third); once the rules are furniture, the dashes are no view.
TEST(SheetSpoils, RemnantsAlongTheTitleBlocksRulesAreNoView)
{
    for (const auto& [seed, quality] : {std::pair{2, 45}, std::pair{5, 55}, std::pair{3, 55}}) {
        SCOPED_TRACE(seed);
        cv::Mat rgb(cv::Size(1400, 1000), CV_8UC3, cv::Scalar(255, 255, 255));
        draw_views(rgb);
        draw_titled_frame(rgb);
        cv::Mat grain(rgb.size(), CV_16SC1);
        cv::RNG(seed).fill(grain, cv::RNG::NORMAL, 0, 6.0);
        const double yellow[3] = {1.0, 0.93, 0.8};
        for (int y = 0; y < rgb.rows; ++y)
            for (int x = 0; x < rgb.cols; ++x) {
                cv::Vec3b& p = rgb.at<cv::Vec3b>(y, x);
                for (int k = 0; k < 3; ++k)
                    p[k] = cv::saturate_cast<unsigned char>(p[k] * yellow[k] + grain.at<short>(y, x));
            }
        expect_each_view_alone(analyse_jpeg(rgb, quality), 24);
    }
}

// A scanner lid left open darkens a band along one edge of the page, darkest at the edge: it is paper in shade, no
// view, whichever edge it lies along; and so it stays when the scanner's own noise, added after the shade, is as
// strong in the band as on the bright paper.
TEST(SheetSpoils, LidBandAlongAnEdgeIsNoView)
{
    const cv::Size size(1400, 1000);
    const int depth = 45;  // 4.5 % of the shorter side
    struct Case {
        const char* name;
        std::function<int(int, int)> from_edge;  // a pixel's distance from the shaded edge
        double edge_light;                       // of the paper, at the edge
        double sensor_noise;                     // grey levels, added after the shade
        int quality;
    };
    const Case cases[] = {
        {"left", [](int x, int) { return x; }, 0.2, 0.0, 80},
        {"top", [](int, int y) { return y; }, 0.2, 0.0, 80},
        {"bottom", [&](int, int y) { return size.height - 1 - y; }, 0.2, 0.0, 80},
        {"left_noisy", [](int x, int) { return x; }, 0.2, 5.0, 90},
        {"right_noisy", [&](int x, int) { return size.width - 1 - x; }, 0.3, 5.0, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat rgb = paper(size, 3.0, 19);
        draw_views(rgb);
        shade(rgb, [&](int x, int y) {
            const int d = c.from_edge(x, y);
            return d >= depth ? 1.0 : c.edge_light + (1.0 - c.edge_light) * d / double(depth);
        });
        if (c.sensor_noise > 0) {
            cv::Mat noise(size, CV_32FC1), sum;
            cv::RNG(31).fill(noise, cv::RNG::NORMAL, 0, c.sensor_noise);
            rgb.convertTo(sum, CV_32FC3);
            cv::Mat wide;
            cv::merge(std::vector<cv::Mat>{noise, noise, noise}, wide);
            sum += wide;
            sum.convertTo(rgb, CV_8UC3);
        }
        expect_each_view_alone(analyse_jpeg(rgb, c.quality), 24);
    }
}

}  // namespace korvex::extraction::sheet_spoils_test
