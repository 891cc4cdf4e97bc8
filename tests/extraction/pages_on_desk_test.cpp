// Sheets photographed lying on a desk: found on textured and grainy desks, and their views given back in the
// picture's pixels.
#include "app/extraction/page_analysis.h"
#include "app/extraction/sheet/page.h"
#include "tests/extraction/sheet_maker.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <optional>
#include <cstdint>
#include <vector>

namespace korvex::extraction::pages_on_desk_test {
namespace {

using Corners = std::array<cv::Point2f, 4>;  // top-left first, clockwise

cv::Mat drawn_sheet()
{
    testing::SheetLayout layout;
    layout.size = {1600, 1131};
    return testing::draw_sheet(layout);
}

// A desk of grey `level` whose texture has deviation `texture` at a grain of `grain` pixels, then the camera's own
// noise `sigma` per pixel over the whole picture.
struct Desk {
    double level, texture, grain, sigma;
};

// Each sheet laid with its corners on `to` in a `size` picture of `desk`, or on `base` (CV_8UC3, `size`) when given.
cv::Mat on_desk(const std::vector<std::pair<cv::Mat, Corners>>& sheets, cv::Size size, const Desk& desk,
                const cv::Mat& base = {})
{
    // A generator of its own: the picture is the same whichever tests ran before.
    cv::RNG rng(std::uint64_t(desk.level * 1000 + desk.texture * 10 + desk.sigma));
    cv::Mat photo = base.clone();
    if (photo.empty()) {
        cv::Mat texture(size, CV_32F);
        rng.fill(texture, cv::RNG::NORMAL, 0, 1);
        if (desk.grain > 0)
            cv::GaussianBlur(texture, texture, {}, desk.grain);
        cv::Scalar mean, deviation;
        cv::meanStdDev(texture, mean, deviation);
        texture = texture * (desk.texture / std::max(1e-6, deviation[0])) + desk.level;
        cv::cvtColor(texture, photo, cv::COLOR_GRAY2RGB);
        photo.convertTo(photo, CV_8UC3);
    }
    for (const auto& [sheet, to] : sheets) {
        const float w = float(sheet.cols), h = float(sheet.rows);
        const Corners from{cv::Point2f(0, 0), cv::Point2f(w, 0), cv::Point2f(w, h), cv::Point2f(0, h)};
        cv::warpPerspective(sheet, photo, cv::getPerspectiveTransform(from.data(), to.data()), size, cv::INTER_AREA,
                            cv::BORDER_TRANSPARENT);
    }
    cv::Mat noise(size, CV_16SC3);
    rng.fill(noise, cv::RNG::NORMAL, 0, desk.sigma);
    photo.convertTo(photo, CV_16SC3);
    photo += noise;
    photo.convertTo(photo, CV_8UC3);
    return photo;
}

// Corners of a page `width` pixels wide of `aspect`, turned `degrees` about `middle`.
Corners placed(cv::Point2d middle, double width, double aspect, double degrees)
{
    const double h = width / aspect, a = degrees * CV_PI / 180;
    const std::array<cv::Point2d, 4> unit{cv::Point2d(-0.5, -0.5), {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}};
    Corners out;
    for (std::size_t k = 0; k < 4; ++k) {
        const cv::Point2d p(unit[k].x * width, unit[k].y * h);
        out[k] = cv::Point2f(float(middle.x + p.x * std::cos(a) - p.y * std::sin(a)),
                             float(middle.y + p.x * std::sin(a) + p.y * std::cos(a)));
    }
    return out;
}

double farthest(const PagePlacement& page, const Corners& to)
{
    double d = 0;
    for (std::size_t k = 0; k < 4; ++k)
        d = std::max(d, double(cv::norm(page.corners[k] - to[k])));
    return d;
}

// A desk whose texture at the reduced copy's scale is as strong as a drawing's edges, and a picture whose grain is
// stronger per pixel than the step from a light desk up to the paper, still show the paper's straight sides: the
// step is judged against the noise of the copy it is sought on. Each corner lands on the paper's own, or inside it
// by the edge's blur, which the grain widens.
TEST(FindPage, FindsThePaperOnTexturedAndGrainyDesks)
{
    const cv::Mat sheet = drawn_sheet();
    const double aspect = double(sheet.cols) / sheet.rows;
    struct Case {
        const char* name;
        Desk desk;
        double width, turn, off;
    };
    const Case cases[] = {
        {"cloth_texture", {110, 14, 3, 2}, 880, 3, 6},
        {"coarse_texture_turned", {90, 12, 4, 2}, 720, -4, 6},
        {"grainy_light_desk", {228, 1, 2, 12}, 1100, 1.5, 10},
        {"grainy_light_desk_small", {230, 2, 3, 10}, 640, -2, 10},
        // Stone: blotches a few pixels across on the copy, smooth from pixel to pixel there, but whose slopes pass
        // the edge finder all over the desk unless they are measured.
        {"blotchy_dark_stone", {70, 16, 12, 2}, 720, 2, 6},
        {"blotchy_mid_stone_turned", {120, 18, 16, 3}, 800, -5, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Corners to = placed({800, 600}, c.width, aspect, c.turn);
        const cv::Mat photo = on_desk({{sheet, to}}, {1600, 1200}, c.desk);
        const std::optional<PagePlacement> page = testing::first_page(photo, 1600);
        if (!page) {
            ADD_FAILURE() << "no page";
            continue;
        }
        EXPECT_LT(farthest(*page, to), c.off);
        EXPECT_NEAR(page->turn, c.turn, 0.4);
    }
}

// A page turned a few degrees that nearly fills the picture brings one end of each side within a few pixels of the
// picture's edge beside it, the other end well clear: no side runs along that edge, as a scan's rule would, and the
// page is found on its own four sides.
TEST(FindPage, ATurnedPageWhoseCornersNearThePicturesEdgesIsFound)
{
    const cv::Mat sheet = drawn_sheet();
    const double aspect = double(sheet.cols) / sheet.rows;
    struct Case {
        const char* name;
        Desk desk;
        double width, turn;
    };
    // Turned 3 degrees, 1520 pixels wide: its corners lie 13 pixels from the picture's sides and 24 from its top and
    // bottom (3 and 6 pixels of the reduced copy), the far end of each side 55 to 80 pixels farther off.
    const Case cases[] = {
        {"dark_desk_turned_clockwise", {50, 6, 2, 2}, 1520, 3},
        {"mid_desk_turned_back", {110, 8, 3, 2}, 1540, -2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Corners to = placed({800, 600}, c.width, aspect, c.turn);
        const std::optional<PagePlacement> page =
            testing::first_page(on_desk({{sheet, to}}, {1600, 1200}, c.desk), 1600);
        if (!page) {
            ADD_FAILURE() << "no page";
            continue;
        }
        EXPECT_LT(farthest(*page, to), 6.0);
        EXPECT_NEAR(page->turn, c.turn, 0.4);
    }
}

// A fingertip over the lens, out of focus and darker than the paper, hides half of one side or more where it crosses
// the paper's edge: the edge is hidden there, not absent, and the side is judged on what shows of it either side of
// the finger. The page stays where it lies, its hidden side in line with the stretches that show.
TEST(FindPage, APapersSideHalfHiddenByAFingertipIsStillItsSide)
{
    const cv::Mat sheet = drawn_sheet();
    const double aspect = double(sheet.cols) / sheet.rows;
    struct Case {
        const char* name;
        cv::Point centre;  // the fingertip's, below the paper's lower side (which lies at y 911, x 360 to 1240)
        cv::Scalar colour;
    };
    const Case cases[] = {
        {"dark_finger_in_the_middle", {800, 1040}, {120, 70, 50}},
        {"lighter_finger_off_middle", {930, 1030}, {170, 110, 90}},
        {"finger_hiding_more_than_half", {800, 1010}, {120, 70, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Corners to = placed({800, 600}, 880, aspect, 1);
        cv::Mat photo = on_desk({{sheet, to}}, {1600, 1200}, {100, 10, 3, 2});
        // Blurred so much that its rim spreads over some forty pixels, as a finger a few centimetres from the lens.
        cv::Mat finger(photo.size(), CV_8UC1, cv::Scalar(0)), weight;
        cv::ellipse(finger, c.centre, {320, 210}, 0, 0, 360, cv::Scalar(255), cv::FILLED);
        cv::GaussianBlur(finger, finger, {}, 14);
        finger.convertTo(weight, CV_32F, 1.0 / 255);
        cv::Mat shown, tint(photo.size(), CV_32FC3, c.colour), w3;
        cv::merge(std::vector<cv::Mat>{weight, weight, weight}, w3);
        photo.convertTo(shown, CV_32FC3);
        shown = shown.mul(cv::Scalar::all(1.0) - w3) + tint.mul(w3);
        shown.convertTo(photo, CV_8UC3);
        const std::optional<PagePlacement> page = testing::first_page(photo, 1600);
        if (!page) {
            ADD_FAILURE() << "no page";
            continue;
        }
        // Pixels: the lower corners lie beside the fingertip, found on the stretches of their sides that show.
        EXPECT_LT(farthest(*page, to), 6);
    }
}

// A board's clip lies over the middle of the paper's upper side, its metal shaded from below to above halfway between
// the desk and the paper: paper shows on neither side of the edge there, which is hidden as under a fingertip, and
// the side is judged on the stretches either side of the clip.
TEST(FindPage, AClipOverThePapersSideHidesThatStretchOfIt)
{
    const cv::Mat sheet = drawn_sheet();
    const Corners to = placed({800, 600}, 880, double(sheet.cols) / sheet.rows, 1);
    cv::Mat photo = on_desk({{sheet, to}}, {1600, 1200}, {90, 6, 3, 2});
    // The upper side runs from x 360 to 1240 about y 290; the clip covers 45 % of it, from the picture's top down
    // into the paper's margin, grey from 150 at its top to 190 at its lower rim (the desk 90, the paper about 250).
    const cv::Rect clip(600, 0, 400, 360);
    for (int y = clip.y; y < clip.y + clip.height; ++y)
        photo(cv::Rect(clip.x, y, clip.width, 1)).setTo(cv::Scalar::all(150 + 40.0 * y / clip.height));
    const std::optional<PagePlacement> page = testing::first_page(photo, 1600);
    ASSERT_TRUE(page) << "no page";
    EXPECT_LT(farthest(*page, to), 6.0);
}

// `photo` as a lens bowing it by `k` shows it: each picture point shows the scene at m + (d - m)(1 + k |d - m|^2 / r^2),
// m the middle, r the half-diagonal (positive: barrel, the page's sides bowed outward).
cv::Mat through_lens(const cv::Mat& photo, double k)
{
    const cv::Point2d m((photo.cols - 1) / 2.0, (photo.rows - 1) / 2.0);
    const double r = std::hypot(photo.cols, photo.rows) / 2;
    cv::Mat map_x(photo.size(), CV_32F), map_y(photo.size(), CV_32F);
    for (int y = 0; y < photo.rows; ++y)
        for (int x = 0; x < photo.cols; ++x) {
            const double dx = x - m.x, dy = y - m.y, f = 1 + k * (dx * dx + dy * dy) / (r * r);
            map_x.at<float>(y, x) = float(m.x + dx * f);
            map_y.at<float>(y, x) = float(m.y + dy * f);
        }
    cv::Mat out;
    cv::remap(photo, out, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return out;
}

// A page seen through a lens that bows its straight edges (barrel or pincushion) is mapped upright through that
// lens: the frame's top rule comes out straight on the upright page. A page whose edges are straight has no lens.
TEST(FindPage, PageBowedByTheLensComesOutStraight)
{
    const cv::Mat sheet = drawn_sheet();
    const double aspect = double(sheet.cols) / sheet.rows;
    const cv::Mat flat = on_desk({{sheet, placed({800, 600}, 1400, aspect, 1)}}, {1600, 1200}, {90, 4, 3, 2});
    for (const double k : {0.0, 0.08, -0.05}) {
        SCOPED_TRACE(k);
        const std::optional<PagePlacement> page = testing::first_page(through_lens(flat, k), 1600);
        ASSERT_TRUE(page);
        EXPECT_NEAR(page->lens, k, 0.01);
        cv::Mat upright;
        cv::remap(through_lens(flat, k), upright, upright_map(*page), cv::noArray(), cv::INTER_LINEAR,
                  cv::BORDER_REPLICATE);
        // The outer rule's first row down each column across the middle of the page.
        cv::Mat ink;
        cv::cvtColor(upright, ink, cv::COLOR_RGB2GRAY);
        ink = ink < 200;
        int highest = upright.rows, lowest = -1;
        for (int x = upright.cols / 5; x < upright.cols * 4 / 5; ++x)
            for (int y = 0; y < upright.rows / 8; ++y)
                if (ink.at<uchar>(y, x)) {
                    highest = std::min(highest, y), lowest = std::max(lowest, y);
                    break;
                }
        EXPECT_LE(lowest - highest, 2);
    }
}

// A scan's own shading takes its paper down to a light desk's level toward one side or corner, and below it: the
// step from desk to paper fades out along those sides and comes back reversed. The paper is still told from the
// desk there, by a step down where the shade is deep, by its tint where the paper meets the desk's grey, and the
// page lies where the sheet does. A body darker than its light backdrop all round steps down all round: no page.
TEST(FindPage, PaperShadedToTheDesksLevelIsStillFound)
{
    const cv::Mat sheet = drawn_sheet();
    const double aspect = double(sheet.cols) / sheet.rows;
    struct Case {
        const char* name;
        double top_left, far;  // the paper's grey at its top-left corner, and the shade's depth at the lower-right
        double desk, warmth;   // the desk's grey, and how much redder than blue it is
        bool found;
    };
    const Case cases[] = {
        // 240 down to 160 at the far corner on a 200 desk: the lower and right sides step down along most of them.
        {"stepping_down_toward_a_corner", 240, 80, 200, 0, true},
        // 240 down to 180 on a desk 25 below the paper's middle: along half the lower and right sides only the
        // desk's warmth tells the paper from it.
        {"desk_grey_toward_a_corner", 240, 60, 185, 16, true},
        // A grey body on a white backdrop.
        {"darker_than_the_backdrop", 150, 0, 230, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat shaded;
        sheet.convertTo(shaded, CV_32FC3);
        for (int y = 0; y < shaded.rows; ++y)
            for (int x = 0; x < shaded.cols; ++x) {
                const double u = double(x) / shaded.cols, v = double(y) / shaded.rows;
                const double level = c.top_left - c.far * (u + v) / 2;
                shaded.at<cv::Vec3f>(y, x) *= float(level / 255.0);
            }
        shaded.convertTo(shaded, CV_8UC3);
        const Corners to = placed({800, 600}, 1000, aspect, 1.5);
        cv::Mat photo = on_desk({}, {1600, 1200}, {c.desk, 1, 3, 0});
        photo += cv::Scalar(c.warmth / 2, 0, 0);
        photo -= cv::Scalar(0, 0, c.warmth / 2);
        photo = on_desk({{shaded, to}}, {1600, 1200}, {0, 0, 0, 2}, photo);
        const std::optional<PagePlacement> page = testing::first_page(photo, 1600);
        EXPECT_EQ(bool(page), c.found);
        if (page) {
            EXPECT_LT(farthest(*page, to), 6.0);
        }
    }
}

// A light body before a white backdrop, its shadow cast down and to the left: lighter than the shadow beyond two of
// its sides, darker than the backdrop beyond the others. A shade darkens paper, not the desk beyond it, so that is
// no paper stepping down to its desk: no page.
TEST(FindPage, ABodyLighterOnlyThanItsShadowIsNoPage)
{
    const cv::Size size(1600, 1200);
    const Corners body = placed({820, 560}, 600, 0.8, 4);
    cv::Mat shadow(size, CV_32F, cv::Scalar(0));
    std::vector<cv::Point> quad;
    for (const cv::Point2f& p : body)
        quad.emplace_back(int(std::lround(p.x - 40)), int(std::lround(p.y + 40)));
    cv::fillConvexPoly(shadow, quad, cv::Scalar(1));
    cv::GaussianBlur(shadow, shadow, {}, 12);
    cv::Mat backdrop;
    cv::cvtColor(250.0 - 100.0 * shadow, backdrop, cv::COLOR_GRAY2RGB);
    backdrop.convertTo(backdrop, CV_8UC3);
    const cv::Mat grey(600, 480, CV_8UC3, cv::Scalar(214, 208, 202));
    const cv::Mat photo = on_desk({{grey, body}}, size, {0, 0, 0, 2}, backdrop);
    EXPECT_FALSE(testing::first_page(photo, 1600));
}

// A light stripe of a backdrop between darker ones (a striped wallpaper, a brick wall's mortar joint) steps up from
// the dark along two straight edges as paper does, but no sheet is that long for its width: no page. A sheet of the
// longest drawing formats (A4 five times as long) on the same desk is one.
TEST(FindPage, AStripeIsNoPageALongSheetIs)
{
    const cv::Size size(1600, 1200);
    const struct {
        const char* name;
        cv::Rect light;
        bool page;
    } cases[] = {
        {"stripe_across_the_picture", {0, 585, 1600, 30}, false},
        {"a4_five_times_long", {100, 400, 1400, 395}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat backdrop(size, CV_8UC3, cv::Scalar(120, 60, 50));
        backdrop(c.light).setTo(cv::Scalar(232, 230, 226));
        const cv::Mat photo = on_desk({}, size, {0, 0, 0, 2}, backdrop);
        EXPECT_EQ(testing::first_page(photo, 1600).has_value(), c.page);
    }
}

// A blank card of paper beside a sheet may be found as paper, however small, but it holds no drawing: the plan is
// the sheet's alone, its views where the sheet alone gives them.
TEST(AnalyzeView, ABlankCardBesideASheetAddsNothing)
{
    const cv::Mat sheet = drawn_sheet();
    const double wide = double(sheet.cols) / sheet.rows;
    const Desk desk{70, 4, 2, 2};
    const Corners at = placed({560, 600}, 900, wide, 1);
    cv::Mat card(200, 300, CV_8UC3, cv::Scalar(250, 250, 250));
    testing::TempDir one, two;
    const ExtractionPlan alone = analyze_view(testing::image_view(one, on_desk({{sheet, at}}, {1600, 1200}, desk)));
    const ExtractionPlan beside = analyze_view(
        testing::image_view(two, on_desk({{sheet, at}, {card, placed({1300, 600}, 300, 1.5, 0)}}, {1600, 1200}, desk)));
    ASSERT_FALSE(alone.regions.empty());
    EXPECT_EQ(beside.regions, alone.regions);
}

// A sheet shown small, under a tenth of the picture, is a page as long as its sides are long enough to find.
TEST(FindPages, SmallSheetsAreFound)
{
    const cv::Mat sheet = drawn_sheet();
    const double wide = double(sheet.cols) / sheet.rows;
    struct Case {
        const char* name;
        Desk desk;
        double width, turn;
    };
    const Case cases[] = {
        {"dark_desk", {50, 3, 2, 2}, 480, 2},
        {"light_desk_turned", {200, 3, 2, 2}, 500, -6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Corners small = placed({1150, 760}, c.width, wide, c.turn);
        const std::vector<PagePlacement> alone =
            find_pages(on_desk({{sheet, small}}, {1600, 1200}, c.desk), 1600).on_darker;
        ASSERT_EQ(alone.size(), 1u);
        EXPECT_LT(farthest(alone[0], small), 6.0);
    }
}

// A sheet filling the picture's height on a desk near the paper's tone, the desk showing only a few pixels of the
// reduced copy along the picture's left and lower edges, the page's soft shadow on the desk and the light falling
// off towards the left: its own sides there are lines of their own, not the picture's edge (whose paper, darker
// there than the middle of the step read on the lit sides, would not pass as paper).
TEST(FindPage, FindsThePaperBesideAThinDeskAlongThePicturesEdge)
{
    cv::Mat sheet;
    cv::rotate(drawn_sheet(), sheet, cv::ROTATE_90_CLOCKWISE);
    const double aspect = double(sheet.cols) / sheet.rows;
    struct Case {
        const char* name;
        double gap, level, fall;
    };
    const Case cases[] = {
        {"four_copy_pixels", 16, 230, 0.3},
        {"three_copy_pixels", 12, 230, 0.3},
        {"darker_desk", 16, 224, 0.3},
    };
    const cv::Size size(1200, 1600);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double width = 900, height = width / aspect;
        const Corners to = placed({c.gap + width / 2, size.height - c.gap - height / 2}, width, aspect, -0.2);
        cv::Mat photo = on_desk({}, size, {c.level, 1.4, 3, 0});
        // The page's shadow, a few pixels down and right of it and blurred, darkens the desk by a fifth at most.
        cv::Mat cover(size, CV_32F, cv::Scalar(0));
        std::vector<cv::Point> quad;
        for (const cv::Point2f& p : to)
            quad.emplace_back(int(std::lround(p.x + 4)), int(std::lround(p.y + 6)));
        cv::fillConvexPoly(cover, quad, cv::Scalar(1));
        cv::GaussianBlur(cover, cover, {}, 6);
        cv::Mat lit;
        photo.convertTo(lit, CV_32FC3);
        std::vector<cv::Mat> channels;
        cv::split(lit, channels);
        for (cv::Mat& channel : channels)
            channel = channel.mul(1.0 - 0.2 * cover);
        cv::merge(channels, lit);
        lit.convertTo(photo, CV_8UC3);
        const float w = float(sheet.cols), h = float(sheet.rows);
        const Corners from{cv::Point2f(0, 0), cv::Point2f(w, 0), cv::Point2f(w, h), cv::Point2f(0, h)};
        cv::warpPerspective(sheet, photo, cv::getPerspectiveTransform(from.data(), to.data()), size, cv::INTER_AREA,
                            cv::BORDER_TRANSPARENT);
        // The light falls off by `fall` towards the picture's left edge, then the camera's noise.
        photo.convertTo(lit, CV_32FC3);
        cv::split(lit, channels);
        for (int x = 0; x < size.width; ++x)
            for (cv::Mat& channel : channels)
                channel.col(x) *= 1.0 - c.fall * (1.0 - double(x) / size.width);
        cv::merge(channels, lit);
        cv::Mat noise(size, CV_32FC3);
        cv::RNG rng(7);
        rng.fill(noise, cv::RNG::NORMAL, 0, 3);
        lit += noise;
        lit.convertTo(photo, CV_8UC3);
        const std::optional<PagePlacement> page_found = testing::first_page(photo, 1600);
        ASSERT_TRUE(page_found);
        EXPECT_LT(farthest(*page_found, to), 8.0);
    }
}

// A scan whose frame's rules run a few pixels in from the picture's edges, a strip of paper between each rule and
// the edge (greyer than the page inside, as a scanner's light falls off at the bed's edge), shows no desk there: the
// rule dips below the strip, where a desk thinner than the look beyond a side rises from the picture's edge to the
// paper. The page, if found at all, keeps every rule.
TEST(FindPage, ARuleBesideThePicturesEdgeIsNoDesk)
{
    struct Case {
        const char* name;
        int in;        // pixels from the picture's edge to the rule
        double strip;  // the paper's level between the rule and the edge
        double blur;   // the scanner's, pixels
    };
    const Case cases[] = {
        {"rule_five_in", 5, 240, 2.0},
        {"rule_four_in", 4, 242, 1.6},
    };
    const cv::Size size(900, 636);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Rect frame(c.in, c.in, size.width - 2 * c.in, size.height - 2 * c.in);
        cv::Mat sheet(size, CV_8UC3, cv::Scalar(c.strip, c.strip, c.strip));
        sheet(frame).setTo(cv::Scalar(254, 254, 254));
        cv::rectangle(sheet, frame, cv::Scalar(150, 150, 150), 2);
        cv::rectangle(sheet, cv::Rect(300, 200, 250, 200), cv::Scalar(90, 90, 90), 2);
        cv::GaussianBlur(sheet, sheet, {}, c.blur);
        cv::Mat noise(size, CV_16SC3);
        cv::RNG rng(11);
        rng.fill(noise, cv::RNG::NORMAL, 0, 1.0);
        sheet.convertTo(sheet, CV_16SC3);
        sheet += noise;
        sheet.convertTo(sheet, CV_8UC3);
        const std::optional<PagePlacement> page = testing::first_page(sheet, 1600);
        if (!page)
            continue;
        const cv::Rect past_rules(frame.x + 1, frame.y + 1, frame.width - 2, frame.height - 2);
        for (const cv::Point2f& corner : page->corners)
            EXPECT_FALSE(past_rules.contains(cv::Point(cvRound(corner.x), cvRound(corner.y)))) << corner;
    }
}

// A sheet within a surround lighter than its paper all round: a lit light table, or the white border of a print
// about a photographed sheet, itself lying on a grey bed. Its sides step down into the paper, so no desk darker than
// the paper shows about it; within the lighter surround it is the paper at its own corners, and its views are the
// ones the sheet gives on a dark desk. The border's strip between bed and photograph is no sheet.
struct LighterSurround {
    const char* name;
    double paper;   // the paper's level, the sheet's white dimmed to it
    Desk surround;  // the light table, or the print's border
    int border;     // pixels of that border about the paper, a grey bed beyond it; 0: the surround fills the picture
};
const LighterSurround LIGHTER_SURROUNDS[] = {
    {"light_table", 212, {252, 1.5, 3, 2}, 0},
    {"print_border_on_a_bed", 200, {244, 1, 3, 2}, 70},
};

cv::Mat in_surround(const cv::Mat& sheet, const Corners& at, const LighterSurround& c)
{
    cv::Mat dimmed;
    sheet.convertTo(dimmed, -1, c.paper / 255.0);
    const cv::Size size(1600, 1200);
    if (c.border == 0)
        return on_desk({{dimmed, at}}, size, c.surround);
    // The print: its border a sheet of the border's level about the paper, on a bed darker than both.
    const cv::Rect print_box = cv::boundingRect(std::vector<cv::Point2f>(at.begin(), at.end()));
    const cv::Rect bordered(print_box.x - c.border, print_box.y - c.border, print_box.width + 2 * c.border,
                            print_box.height + 2 * c.border);
    const cv::Mat print(bordered.size(), CV_8UC3, cv::Scalar::all(c.surround.level));
    const Corners print_at{cv::Point2f(bordered.tl()), cv::Point2f(float(bordered.br().x), float(bordered.y)),
                           cv::Point2f(bordered.br()), cv::Point2f(float(bordered.x), float(bordered.br().y))};
    return on_desk({{print, print_at}, {dimmed, at}}, size, {150, 2, 3, 2});
}

TEST(FindPages, APaperWithinALighterSurroundIsFoundAgainstIt)
{
    const cv::Mat sheet = drawn_sheet();
    const double aspect = double(sheet.cols) / sheet.rows;
    for (const LighterSurround& c : LIGHTER_SURROUNDS) {
        SCOPED_TRACE(c.name);
        const Corners to = placed({800, 600}, 1000, aspect, 0);
        const std::vector<PagePlacement> pages = find_pages(in_surround(sheet, to, c), 1600).in_lighter;
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_LT(farthest(pages[0], to), 6.0);
    }
}

// A dark patch lying within a drawing (a filled title block, a coil's dense turns on the reduced copy) stands within
// a lighter surround as a sheet on a light table does, but the surround is the drawing's own paper and holds the
// rest of its strokes, where a light table or a print's border is blank.
TEST(FindPages, ADarkPatchWithinADrawingIsNoPaper)
{
    cv::Mat sheet = drawn_sheet();
    cv::rectangle(sheet, cv::Rect(620, 420, 360, 240), cv::Scalar::all(170), cv::FILLED);
    EXPECT_TRUE(find_pages(sheet, 1600).in_lighter.empty());
}

TEST(AnalyzeView, ASheetWithinALighterSurroundGivesItsViews)
{
    const cv::Mat sheet = drawn_sheet();
    const double aspect = double(sheet.cols) / sheet.rows;
    const Corners to = placed({800, 600}, 1000, aspect, 0);
    testing::TempDir dark;
    const ExtractionPlan on_dark = analyze_view(testing::image_view(dark, on_desk({{sheet, to}}, {1600, 1200}, {70, 4, 2, 2})));
    ASSERT_FALSE(on_dark.regions.empty());
    for (const LighterSurround& c : LIGHTER_SURROUNDS) {
        SCOPED_TRACE(c.name);
        testing::TempDir tmp;
        const ExtractionPlan plan = analyze_view(testing::image_view(tmp, in_surround(sheet, to, c)));
        ASSERT_TRUE(plan.background.contains("grain_level"));
        ASSERT_EQ(plan.regions.size(), on_dark.regions.size());
        // Pixels: each view where the sheet on a dark desk gives it, within the edge's blur.
        for (std::size_t k = 0; k < plan.regions.size(); ++k)
            for (std::size_t i = 0; i < 4; ++i)
                EXPECT_NEAR(plan.regions[k].box[i], on_dark.regions[k].box[i], 4) << k << " " << i;
    }
}

}  // namespace
}  // namespace korvex::extraction::pages_on_desk_test
