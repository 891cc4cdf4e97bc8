// Frame points, snapping, the stretch and turn of a drag, grid and ruler steps, spacing marks, texts.
#include "app/scale/manual_canvas_geometry.h"

#include "platform/errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace korvex::scale {
namespace {

using model::ManualViewState;

constexpr double EPS = 1e-9;

void expect_point(QPointF actual, QPointF expected, const char* what)
{
    EXPECT_NEAR(actual.x(), expected.x(), 1e-9) << what;
    EXPECT_NEAR(actual.y(), expected.y(), 1e-9) << what;
}

ManualViewState at(double x, double y, double sx = 1, double sy = 1, double angle = 0)
{
    ManualViewState s;
    s.x = x;
    s.y = y;
    s.sx = sx;
    s.sy = sy;
    s.angle = angle;
    return s;
}

// Base 200 x 100 centred on (100, 50): the frame is (0, 0)-(200, 100).
TEST(FramePoints, PlainStretchedAndTurned)
{
    const QSizeF base(200, 100);
    const FramePoints plain = frame_points(at(100, 50), base, 1.0);
    const QPointF expected[] = {{0, 0}, {100, 0}, {200, 0}, {200, 50}, {200, 100}, {100, 100}, {0, 100}, {0, 50}};
    for (int i = 0; i < 8; ++i)
        expect_point(plain.points[std::size_t(i)], expected[i], "plain");
    expect_point(plain.rotation, {100, -32}, "knob at zoom 1");
    expect_point(frame_points(at(100, 50), base, 2.0).rotation, {100, -16}, "knob at zoom 2");
    expect_point(frame_points(at(100, 50), base, 0.0).rotation, {100, -32 / 1e-05}, "zoom floor");

    const FramePoints wide = frame_points(at(100, 50, 2), base, 1.0);
    expect_point(wide.points[0], {-100, 0}, "sx 2 left");
    expect_point(wide.points[4], {300, 100}, "sx 2 right");
    expect_point(wide.rotation, {100, -32}, "sx 2 knob");

    const FramePoints turned = frame_points(at(100, 50, 1, 1, 90), base, 1.0);
    expect_point(turned.points[0], {150, -50}, "90 top-left");
    expect_point(turned.points[1], {150, 50}, "90 top-middle");
    expect_point(turned.rotation, {182, 50}, "90 knob right of the frame");
}

struct SnapCase {
    const char* name;
    std::vector<ManualGuide> guides;
    double zoom;
    QPointF point;
    QPointF expected;
};
const SnapCase SNAP_CASES[] = {
    {"no_guides", {}, 1, {3.3, 4.4}, {3.3, 4.4}},
    {"exactly_seven_snaps", {{'v', 107}}, 1, {100, 0}, {107, 0}},
    {"beyond_seven_stays", {{'v', 107.01}}, 1, {100, 0}, {100, 0}},
    {"zoom_two_reach_3_5", {{'h', 3.5}, {'v', 3.6}}, 2, {0, 0}, {0, 3.5}},
    {"zoom_half_reach_14", {{'h', 14}}, 0.5, {0, 0}, {0, 14}},
    {"only_h_moves_y", {{'h', 5}}, 1, {2, 2}, {2, 5}},
    {"tie_first_guide_wins", {{'v', 104}, {'v', 96}}, 1, {100, 0}, {104, 0}},
    {"nearer_guide_wins", {{'v', 105}, {'v', 98}}, 1, {100, 0}, {98, 0}},
    {"crossing", {{'h', 52}, {'v', 47}}, 1, {50, 50}, {47, 52}},
};
class SnapPoint : public ::testing::TestWithParam<SnapCase> {};
TEST_P(SnapPoint, NearestGuideWithinSevenScreenPixels)
{
    const SnapCase& c = GetParam();
    expect_point(snap_point(c.point, c.guides, snap_tolerance(c.zoom)), c.expected, c.name);
}
INSTANTIATE_TEST_SUITE_P(Geometry, SnapPoint, ::testing::ValuesIn(SNAP_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The box spans x 100..200 (centre 150) and y 0..50 (centre 25).
struct MoveCase {
    const char* name;
    std::vector<ManualGuide> guides;
    QPointF expected;
};
const MoveCase MOVE_CASES[] = {
    {"none", {}, {0, 0}},
    {"right_edge_nearer", {{'v', 97}, {'v', 202}}, {2, 0}},
    {"equal_first_guide", {{'v', 203}, {'v', 97}}, {3, 0}},
    {"centre", {{'v', 154}}, {4, 0}},
    {"only_h", {{'h', -5}}, {0, -5}},
    {"too_far", {{'v', 92.9}, {'h', 57.5}}, {0, 0}},
    {"both_axes", {{'h', 24}, {'v', 201}}, {1, -1}},
};
class SnapMove : public ::testing::TestWithParam<MoveCase> {};
TEST_P(SnapMove, BoxEdgeOrCentreOntoGuide)
{
    const MoveCase& c = GetParam();
    expect_point(snap_move_offset(QRectF(100, 0, 100, 50), c.guides, 7.0), c.expected, c.name);
}
INSTANTIATE_TEST_SUITE_P(Geometry, SnapMove, ::testing::ValuesIn(MOVE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DragAngle, ShiftSnapsToFifteenTiesToEven)
{
    const ManualViewState centre = at(0, 0);
    const auto pointer = [](double degrees) {
        const double a = degrees * std::numbers::pi / 180.0;
        return QPointF(100 * std::cos(a), 100 * std::sin(a));
    };
    const struct {
        double raw, free, shifted;
    } cases[] = {{22.5, 22.5, 30}, {37.5, 37.5, 30}, {-7.5, -7.5, 0}, {178, 178, 180}, {-170, -170, -165}};
    for (const auto& c : cases) {
        EXPECT_NEAR(drag_angle(centre, {100, 0}, pointer(c.raw), false), c.free, 1e-9) << c.raw;
        const double shifted = drag_angle(centre, {100, 0}, pointer(c.raw), true);
        EXPECT_EQ(shifted, c.shifted) << c.raw;
        EXPECT_FALSE(std::signbit(shifted) && shifted == 0) << "negative zero";
    }
    // Added to the angle at the press and folded: 170 + 30 -> -160.
    EXPECT_NEAR(drag_angle(at(0, 0, 1, 1, 170), {100, 0}, pointer(30), false), -160, 1e-9);
}

// Base 200 x 100 at (100, 50): left edge x 0, right edge x 200, top 0, bottom 100.
struct StretchCase {
    const char* name;
    ManualViewState old;
    int handle;
    QPointF pointer;
    StretchKeys keys;
    Stretch expected;
};
const StretchCase STRETCH_CASES[] = {
    {"right_edge_to_pointer", at(100, 50), 3, {250, 70}, {}, {1.25, 1, 125, 50}},
    {"right_edge_past_left", at(100, 50), 3, {-80, 50}, {}, {0.05, 1, 5, 50}},
    {"left_edge_keeps_right", at(100, 50), 7, {-100, 0}, {}, {1.5, 1, 50, 50}},
    {"top_edge", at(100, 50), 1, {0, -50}, {}, {1, 1.5, 100, 25}},
    {"corner_holds_ratio_by_height", at(100, 50), 4, {220, 130}, {}, {1.3, 1.3, 130, 65}},
    {"corner_tie_takes_width", at(100, 50), 4, {220, 110}, {}, {1.1, 1.1, 110, 55}},
    {"corner_alt_free", at(100, 50), 4, {220, 130}, {.alt = true}, {1.1, 1.3, 110, 65}},
    {"corner_alt_shift_holds", at(100, 50), 4, {220, 130}, {.shift = true, .alt = true}, {1.3, 1.3, 130, 65}},
    {"edge_with_lock_grows_both_sides", at(100, 50), 3, {300, 50}, {.lock_ratio = true}, {1.5, 1.5, 150, 50}},
    {"ratio_bound_at_five", at(400, 50, 4, 1), 3, {1500, 50}, {.lock_ratio = true}, {5, 1.25, 500, 50}},
    {"width_capped_at_five", at(100, 50), 3, {5000, 50}, {}, {5, 1, 500, 50}},
    // Turned 90: local right edge is the screen bottom; the screen top (y 50 - 100 = -50) stays.
    {"turned_right_edge_is_bottom", at(100, 50, 1, 1, 90), 3, {100, 250}, {}, {1.5, 1, 100, 100}},
};
class DragStretch : public ::testing::TestWithParam<StretchCase> {};
TEST_P(DragStretch, OppositeSideStays)
{
    const StretchCase& c = GetParam();
    const Stretch s = drag_stretch(c.old, QSizeF(200, 100), c.handle, c.pointer, c.keys);
    EXPECT_NEAR(s.sx, c.expected.sx, EPS);
    EXPECT_NEAR(s.sy, c.expected.sy, EPS);
    EXPECT_NEAR(s.x, c.expected.x, 1e-7);
    EXPECT_NEAR(s.y, c.expected.y, 1e-7);
}
INSTANTIATE_TEST_SUITE_P(Geometry, DragStretch, ::testing::ValuesIn(STRETCH_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DragStretchInput, Rejected)
{
    EXPECT_THROW(drag_stretch(at(0, 0), QSizeF(10, 10), 8, {}, {}), ProgrammingError);
    EXPECT_THROW(drag_stretch(at(0, 0), QSizeF(10, 10), -1, {}, {}), ProgrammingError);
}

TEST(Steps, GridAndRulerFollowZoom)
{
    const std::pair<double, double> grid[] = {{0.1, 200}, {0.25, 100}, {0.5, 40}, {0.9, 40}, {1, 20},  {2, 10},
                                              {4, 10},    {4.5, 10},   {4.8, 8},  {5, 4},    {10, 2},  {100, 0.2},
                                              {0, 2e6},   {-3, 2e6}};
    for (const auto& [zoom, step] : grid)
        EXPECT_NEAR(grid_step(zoom), step, step * 1e-12) << "grid at zoom " << zoom;
    const std::pair<double, double> ruler[] = {{0.1, 800}, {0.5, 200}, {1, 80}, {1.5, 40}, {2, 40},
                                               {3, 20},    {10, 8},    {64, 1}, {81, 0.8}};
    for (const auto& [zoom, step] : ruler)
        EXPECT_NEAR(ruler_step(zoom), step, step * 1e-12) << "ruler at zoom " << zoom;
}

TEST(RulerTicks, AlignedWithScrollAndZoom)
{
    const std::vector<RulerTick> origin = ruler_ticks(0, 1, 300);
    ASSERT_EQ(origin.size(), 4u);  // 0, 80, 160, 240; 320 lies beyond
    EXPECT_EQ(origin[1].value, 80);
    EXPECT_EQ(origin[1].screen, 80);

    const std::vector<RulerTick> scrolled = ruler_ticks(-130, 1, 200);
    ASSERT_EQ(scrolled.size(), 3u);
    EXPECT_EQ(scrolled[0].value, -160);
    EXPECT_EQ(scrolled[0].screen, -30);
    EXPECT_EQ(scrolled[1].value, -80);
    EXPECT_EQ(scrolled[1].screen, 50);

    EXPECT_EQ(ruler_ticks(0, 1, 160).size(), 2u) << "a tick exactly at the length is not drawn";
    const std::vector<RulerTick> zoomed = ruler_ticks(0, 2, 200);
    ASSERT_EQ(zoomed.size(), 3u);
    EXPECT_EQ(zoomed[1].value, 40);
    EXPECT_EQ(zoomed[1].screen, 80);

    EXPECT_EQ(ruler_label(80), "80");
    EXPECT_EQ(ruler_label(-160), "-160");
    EXPECT_EQ(ruler_label(0.8), "0.8");
    EXPECT_EQ(ruler_label(1000000), "1e+06");
    EXPECT_EQ(ruler_label(-0.0), "0");
}

TEST(SpacingPairs, DistinctSortedFirstEight)
{
    std::vector<ManualGuide> guides;
    for (int i = 9; i >= 0; --i)
        guides.push_back({'h', i * 100.0});
    guides.push_back({'v', 5});
    const auto pairs = spacing_pairs(guides, 'h');
    ASSERT_EQ(pairs.size(), 8u);
    EXPECT_EQ(pairs.front(), std::make_pair(0.0, 100.0));
    EXPECT_EQ(pairs.back(), std::make_pair(700.0, 800.0));

    const auto twins = spacing_pairs({{'v', 10}, {'v', 10}, {'v', 30}, {'h', 0}}, 'v');
    ASSERT_EQ(twins.size(), 1u);
    EXPECT_EQ(twins[0], std::make_pair(10.0, 30.0));
}

TEST(Texts, LabelsAndHints)
{
    EXPECT_EQ(view_label("主视图", true, true), "主视图 · 基准 · 已锁定");
    EXPECT_EQ(view_label("左视图", false, true), "左视图 · 已锁定");
    EXPECT_EQ(view_label("俯视图", false, false), "俯视图");
    EXPECT_EQ(rotate_hint(-12.345), "旋转 -12.3° · 松开鼠标确认 · Shift 每 15° 吸附 · Esc 取消");
    EXPECT_EQ(stretch_hint(1.25, 0.5), "宽度 125.00% · 高度 50.00% · 松开鼠标确认 · Esc 取消");
}

}  // namespace
}  // namespace korvex::scale
