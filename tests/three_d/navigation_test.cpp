/*
 * Checks the camera arithmetic: the standard and output views, the angles of a direction, quarter
 * turns and mouse drags. A camera is a pair of vectors, front first and up second, and the
 * functions take such a pair and return new ones, so several tests feed a result into the next
 * call to see whether errors build up. The quarter turns are pinned by a table of their own and
 * then serve as expected values for drags, so a fault in them can show up in both groups. Invalid
 * pairs, words and drags must end in a UserError, in many cases with an exact text.
 */
#include "app/three_d/navigation.h"
#include "app/three_d/step.h"
#include "platform/errors.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace korvex::three_d::navigation_test {
namespace {

using korvex::testing::user_error_of;

// The examples are exact up to a few rounding steps of unit-length arithmetic.
constexpr double EXACT = 1e-12;
// Orbit examples are given to six decimals.
constexpr double SIX_DECIMALS = 1e-6;

// The default pair, front along -y and up along +z. It already has unit length and a right angle,
// so expected results can be written down directly.
const cv::Vec3d F0(0, -1, 0), U0(0, 0, 1);

// The tolerance is absolute and applies to each component. A NaN component fails too, as its
// difference is never within the tolerance.
void expect_vec(const cv::Vec3d& got, const cv::Vec3d& want, double tolerance = EXACT)
{
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(got[c], want[c], tolerance) << "component " << c << " of (" << got[0] << ", " << got[1] << ", "
                                                << got[2] << ")";
}

// Comparing up as well as front catches a camera that looks the right way but is rolled.
void expect_camera(const Camera& got, const Camera& want, double tolerance = EXACT)
{
    expect_vec(got.first, want.first, tolerance);
    expect_vec(got.second, want.second, tolerance);
}

TEST(StandardCameras, DefaultPairGivesTheSevenCamerasInOrder)
{
    const OutputCameras cams = standard_views(F0, U0);
    // The rows follow the order of VIEW_NAMES, because one index serves both. The two views along
    // z cannot keep z as up and use +y and -y instead. The last camera keeps up (0, 0, 1) although
    // its front is not at a right angle to it: their dot product is 1/√3, about 0.577.
    const Camera want[] = {
        {{0, -1, 0}, {0, 0, 1}}, {{0, 1, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 0, 1}},
        {{1, 0, 0}, {0, 0, 1}},  {{0, 0, 1}, {0, 1, 0}},  {{0, 0, -1}, {0, -1, 0}},
        {cv::Vec3d(1, -1, 1) / std::sqrt(3.0), {0, 0, 1}},
    };
    for (std::size_t i = 0; i < VIEW_NAMES.size(); ++i) {
        SCOPED_TRACE(std::string(VIEW_NAMES[i]));
        expect_camera(cams[i], want[i]);
        expect_camera(camera_for(cams, VIEW_NAMES[i]), want[i]);
    }
    // An unknown view name is a mistake in the calling code, hence ProgrammingError and not
    // UserError.
    EXPECT_THROW(camera_for(cams, "主视图"), ProgrammingError);
}

TEST(StandardCameras, OnlyTheDirectionOfTheBasePairCounts)
{
    const OutputCameras reference = standard_views(F0, U0);
    // For the slanted up (0, 0.3, 1) the part along front is removed: the dot product with (0, -1,
    // 0) is -0.3, and adding 0.3 times front leaves (0, 0, 1).
    const struct {
        const char* name;
        cv::Vec3d front, up;
    } pairs[] = {
        {"up_not_perpendicular", {0, -1, 0}, {0, 0.3, 1}},
        {"longer_vectors", {0, -5, 0}, {0, 0, 2}},
    };
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.name);
        const OutputCameras cams = standard_views(pair.front, pair.up);
        for (std::size_t i = 0; i < cams.size(); ++i)
            expect_camera(cams[i], reference[i]);
    }
    // Up about 2.9° from front is accepted; 2.3° is too close.
    EXPECT_NO_THROW(standard_views({0, -1, 0}, {0, -1, 0.05}));
    EXPECT_EQ(user_error_of([] { standard_views({0, -1, 0}, {0, -1, 0.04}); }), "正面方向与上方不能平行");
}

TEST(OutputViews, IsometricPairReplacesOnlyTheLastCamera)
{
    // Without an isometric pair the result equals the standard views in all seven places.
    const OutputCameras plain = output_views(F0, U0);
    const OutputCameras standard = standard_views(F0, U0);
    for (std::size_t i = 0; i < plain.size(); ++i)
        expect_camera(plain[i], standard[i]);

    // The given pair takes the place of index 6; indices 0 to 5 still come from the base pair.
    const OutputCameras custom = output_views(F0, U0, Camera{{2, -2, 1}, {0, 0, 1}});
    for (std::size_t i = 0; i < 6; ++i)
        expect_camera(custom[i], standard[i]);
    EXPECT_EQ(custom[6].first, cv::Vec3d(2, -2, 1));  // kept as given: not normalised, not made orthogonal
    EXPECT_EQ(custom[6].second, cv::Vec3d(0, 0, 1));

    // Non-finite components have a message of their own, apart from the one for parallel vectors.
    // (0, 0, 1) and (0, 0, 2) count as parallel because length plays no part.
    const struct {
        const char* name;
        cv::Vec3d front, up;
        Camera isometric;
        const char* error;
    } refusals[] = {
        {"nan_component", F0, U0, {{NAN, 0, 0}, {0, 0, 1}}, "保存的三维方向无效，请重新导入模型"},
        {"infinite_component", F0, U0, {{1, -1, 1}, {0, INFINITY, 1}}, "保存的三维方向无效，请重新导入模型"},
        {"parallel_isometric", F0, U0, {{0, 0, 1}, {0, 0, 2}}, "正面方向与上方不能平行"},
        // The base pair is checked first, so its refusal wins over the isometric one.
        {"parallel_base_first", {0, 0, 1}, {0, 0, 1}, {{NAN, 0, 0}, {0, 0, 1}}, "正面方向与上方不能平行"},
    };
    for (const auto& row : refusals) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(user_error_of([&] { output_views(row.front, row.up, row.isometric); }), row.error);
    }
}

TEST(CameraAngles, AzimuthAndElevationInDegrees)
{
    // Azimuth is measured from +x towards +y, so (1, 1, 0) gives 45. It is undefined for a
    // vertical front and is reported as 0 there. Elevation does not depend on length: (0, 0, -2)
    // gives -90.
    const struct {
        cv::Vec3d front;
        double azimuth, elevation;
    } rows[] = {
        {{0, -1, 0}, -90, 0},
        {{1, 1, 0}, 45, 0},
        {{0, 0, 1}, 0, 90},
        {{0, 0, -2}, 0, -90},
        {{1, -1, 1}, -45, std::asin(1 / std::sqrt(3.0)) * 180 / M_PI},  // about 35.264°
    };
    for (const auto& row : rows) {
        const CameraAngles angles = camera_angles(row.front);
        EXPECT_NEAR(angles.azimuth_deg, row.azimuth, EXACT) << row.front;
        EXPECT_NEAR(angles.elevation_deg, row.elevation, EXACT) << row.front;
    }
    // No angles of a direction that is none.
    EXPECT_THROW(camera_angles({0, 0, 0}), UserError);
    EXPECT_THROW(camera_angles({NAN, 1, 0}), UserError);
}

TEST(QuarterTurn, TableFromTheDefaultPair)
{
    // Left and right keep up and swing front around it, while the rolls keep front and turn up. Up
    // and down move both: "up" makes the old front the new up and the reversed old up the new
    // front.
    const struct {
        const char* direction;
        Camera want;
    } rows[] = {
        {"left", {{1, 0, 0}, {0, 0, 1}}},         {"right", {{-1, 0, 0}, {0, 0, 1}}},
        {"roll_left", {{0, -1, 0}, {1, 0, 0}}},   {"roll_right", {{0, -1, 0}, {-1, 0, 0}}},
        {"up", {{0, 0, -1}, {0, -1, 0}}},         {"down", {{0, 0, 1}, {0, 1, 0}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.direction);
        expect_camera(quarter_turn(F0, U0, row.direction), row.want);
    }
    // Lengths and a slanted up do not matter: only the camera basis does.
    expect_camera(quarter_turn({0, -3, 0}, {0, 0.5, 2}, "left"), {{1, 0, 0}, {0, 0, 1}});
}

TEST(QuarterTurn, FourTurnsReturnToTheStartAndOppositesCancel)
{
    // The second start has an up that is not at a right angle to its front, and the third looks
    // along z, where a fixed vertical axis would fail.
    const Camera starts[] = {
        {{0, -1, 0}, {0, 0, 1}},
        {cv::Vec3d(1, -2, 0.5) / cv::norm(cv::Vec3d(1, -2, 0.5)), {0, 0, 1}},
        {{0, 0, 1}, {0, 1, 0}},
    };
    const char* const opposite[][2] = {{"left", "right"}, {"roll_left", "roll_right"}, {"up", "down"}};
    for (const Camera& start : starts) {
        // The start in its orthonormal form, which every turn produces.
        const CameraBasis b = basis(start.first, start.second);
        // Results are compared with this and not with the start itself, because a turn returns a
        // perpendicular up and the second start would never be reached again.
        const Camera home{b.front, b.up};
        for (const auto& pair : opposite)
            for (const char* direction : pair) {
                SCOPED_TRACE(direction);
                Camera camera = start;
                // Four turns of 90° make a full circle. Each result is the next input, so rounding
                // errors add up and must still stay within 1e-12.
                for (int k = 0; k < 4; ++k) {
                    camera = quarter_turn(camera.first, camera.second, direction);
                    // Every result is a unit pair at right angles.
                    EXPECT_NEAR(cv::norm(camera.first), 1.0, EXACT);
                    EXPECT_NEAR(cv::norm(camera.second), 1.0, EXACT);
                    EXPECT_NEAR(camera.first.dot(camera.second), 0.0, EXACT);
                }
                expect_camera(camera, home);
            }
        for (const auto& pair : opposite) {
            // The return turn starts from the result of the first one, so it works with the turned
            // axes and not with those of the start.
            const Camera there = quarter_turn(start.first, start.second, pair[0]);
            expect_camera(quarter_turn(there.first, there.second, pair[1]), home);
        }
    }
}

TEST(QuarterTurn, Refusals)
{
    // Words must match exactly: capitals, an empty word and a trailing blank are refused like an
    // unknown one.
    for (const char* word : {"LEFT", "", "spin", "left "})
        EXPECT_EQ(user_error_of([&] { quarter_turn(F0, U0, word); }), "未知的旋转方向") << word;
    // The pair is checked before the word.
    EXPECT_EQ(user_error_of([] { quarter_turn({0, 0, 1}, {0, 0, 1}, "spin"); }), "正面方向与上方不能平行");
    EXPECT_THROW(quarter_turn({0, 0, 0}, U0, "left"), UserError);  // never NaN vectors
}

TEST(RotateCamera, DragsMatchTheWorkedExamples)
{
    // A drag of 225 is a quarter turn, so one unit is 0.4°. The -300 drag turns by 120°, passes
    // the vertical without stopping and leaves up pointing downwards. In "horizontal_first" the
    // angles are 4° and 2°; with the vertical part first, the first component of up would be 0
    // instead of -0.002434. The rolled case shows that a horizontal drag turns around the camera's
    // own up and not around z.
    const struct {
        const char* name;
        Camera start;
        double dx, dy;
        Camera want;
        double tolerance;
    } rows[] = {
        {"right_quarter", {F0, U0}, 225, 0, quarter_turn(F0, U0, "right"), EXACT},
        {"left_quarter", {F0, U0}, -225, 0, quarter_turn(F0, U0, "left"), EXACT},
        {"down_quarter", {F0, U0}, 0, 225, quarter_turn(F0, U0, "down"), EXACT},
        {"up_quarter", {F0, U0}, 0, -225, quarter_turn(F0, U0, "up"), EXACT},
        {"half_turn", {F0, U0}, 450, 0, {{0, 1, 0}, {0, 0, 1}}, EXACT},
        {"over_the_pole", {F0, U0}, 0, -300, {{0, 0.5, -0.866025}, {0, -0.866025, -0.5}}, SIX_DECIMALS},
        {"horizontal_first",
         {F0, U0},
         10,
         -5,
         {{-0.069714, -0.996956, -0.034899}, {-0.002434, -0.034814, 0.999391}},
         SIX_DECIMALS},
        {"about_the_rolled_axis", {{0, -1, 0}, {1, 0, 0}}, 225, 0, {{0, 0, 1}, {1, 0, 0}}, EXACT},
        {"no_drag_normalises", {{0, -3, 0}, {0, 0.5, 2}}, 0, 0, {{0, -1, 0}, {0, 0, 1}}, EXACT},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        expect_camera(rotate_camera(row.start.first, row.start.second, row.dx, row.dy), row.want, row.tolerance);
    }
}

TEST(RotateCamera, UpStaysOrthogonalToFrontOverManyDrags)
{
    // Neither of unit length nor at a right angle (the dot product is 0.03), so the first drag
    // already has to put the pair in order.
    Camera camera{{0.3, -1, 0.2}, {0.1, 0.2, 1}};
    // The mix covers fractions, a zero component and turns beyond a full circle: 999 units are
    // 399.6°.
    const double drags[][2] = {{13.5, -7}, {-220, 40}, {0.25, 301}, {999, -999}, {-3, 0}};
    // Each of the five drags comes round eight times, always applied to the previous result. The
    // ASSERTs stop at the first bad round and print its number.
    for (int round = 0; round < 40; ++round) {
        const auto& drag = drags[round % 5];
        camera = rotate_camera(camera.first, camera.second, drag[0], drag[1]);
        ASSERT_NEAR(camera.first.dot(camera.second), 0.0, EXACT) << round;
        ASSERT_NEAR(cv::norm(camera.first), 1.0, EXACT) << round;
        ASSERT_NEAR(cv::norm(camera.second), 1.0, EXACT) << round;
    }
}

TEST(RotateCamera, Refusals)
{
    // The drag is an ordinary one, so the refusal is due to the parallel pair alone.
    EXPECT_EQ(user_error_of([] { rotate_camera({0, 0, 1}, {0, 0, 1}, 10, 0); }), "正面方向与上方不能平行");
    // A zero direction or a non-finite drag would give NaN cameras: refused in words.
    EXPECT_THROW(rotate_camera({0, 0, 0}, U0, 10, 0), UserError);
    // Here the pair is valid and the drag is at fault, once in each of its two components.
    EXPECT_THROW(rotate_camera(F0, U0, NAN, 0), UserError);
    EXPECT_THROW(rotate_camera(F0, U0, 0, INFINITY), UserError);
}

}  // namespace
}  // namespace korvex::three_d::navigation_test
