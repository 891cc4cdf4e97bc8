/*
 * Checks the state behind the model dialog without opening a window: the isometric camera choice,
 * axis labels, dialog sizes, the highlighted standard view and the stored editor record. A camera
 * is a pair of front and up vectors. An IsometricChoice either derives its camera from the current
 * main view or holds an adopted one, with an optional draft waiting beside it. editor_state turns
 * the DialogSettings, that choice included, into JSON, and settings_from_record reads them back,
 * filling gaps from the directions or from the current settings. Refusals are compared by their
 * exact user-facing text.
 */
#include "app/three_d/model_dialog_state.h"
#include "app/three_d/model_parts.h"
#include "app/three_d/model_state.h"
#include "platform/errors.h"
#include "tests/support/test_support.h"
#include "tests/three_d/part_meshes.h"

#include <gtest/gtest.h>

namespace korvex::three_d::model_dialog_state_test {
namespace {

using korvex::testing::user_error_of;
using namespace korvex::three_d::testing;
using model::Json;

// The two refusals are kept apart: this one is for directions that are missing, incomplete or not
// finite, the next for a front and an up that are each usable but lie along the same line.
const char* const BAD_DIRECTION = "保存的三维方向无效，请重新导入模型";
const char* const PARALLEL = "正面方向与上方不能平行";
const cv::Vec3d FRONT{0, -1, 0}, UP{0, 0, 1};

// Compares by the length of the difference. A NaN component fails as well, since no comparison
// with NaN is true.
void expect_near(const cv::Vec3d& a, const cv::Vec3d& b)
{
    EXPECT_LT(cv::norm(a - b), 1e-12) << a << " vs " << b;
}

TEST(IsometricCamera, DefaultFollowsTheBaseWhileAnAdoptedOneStays)
{
    IsometricChoice choice;
    const Camera first = isometric_camera(choice, FRONT, UP);
    expect_near(first.first, camera_for(standard_views(FRONT, UP), "立体").first);
    expect_near(first.second, UP);
    // A new main view moves the default camera.
    const Camera turned = isometric_camera(choice, {1, 0, 0}, UP);
    expect_near(turned.first, camera_for(standard_views({1, 0, 0}, UP), "立体").first);
    // Makes sure the two expectations above do not agree merely because both cameras are the same;
    // a camera remembered from the first call would give a difference of 0.
    EXPECT_GT(cv::norm(turned.first - first.first), 0.5);

    // Neither vector has length 1, so the checks below also show that adopting does not normalise
    // them and that a later change of the main view no longer matters.
    adopt_isometric(choice, {{0, -3, 1}, {0, 0, 2}});
    EXPECT_TRUE(choice.custom);
    EXPECT_EQ(isometric_camera(choice, {1, 0, 0}, UP).first, cv::Vec3d(0, -3, 1));  // kept as given
    EXPECT_EQ(isometric_camera(choice, FRONT, UP).second, cv::Vec3d(0, 0, 2));
}

TEST(IsometricCamera, PendingIsRelativeToTheCurrentCamera)
{
    IsometricChoice choice;
    // Without a draft there is nothing to adopt, so nothing is pending.
    EXPECT_FALSE(isometric_pending(choice, FRONT, UP));
    adopt_isometric(choice, {{0, -100, 0}, {0, 0, 1}});
    // The allowed difference grows with the size of the component. Against 100, an offset of
    // 0.0009 passes and 0.002 does not; against 0 only a tiny absolute margin is left, where 5e-9
    // passes and 1e-7 does not. Front and up are both compared, so a change in up alone is enough.
    const struct {
        const char* name;
        Camera draft;
        bool pending;
    } rows[] = {
        {"same", {{0, -100, 0}, {0, 0, 1}}, false},
        {"within_relative_tolerance", {{0, -100.0009, 0}, {0, 0, 1}}, false},
        {"within_absolute_tolerance", {{5e-9, -100, 0}, {0, 0, 1}}, false},
        {"beyond_in_front", {{0, -100.002, 0}, {0, 0, 1}}, true},
        {"beyond_in_up_only", {{0, -100, 0}, {1e-7, 0, 1}}, true},
    };
    for (const auto& row : rows) {
        choice.draft = row.draft;
        EXPECT_EQ(isometric_pending(choice, FRONT, UP), row.pending) << row.name;
    }
}

TEST(IsometricCamera, AdoptChecksAndResetClears)
{
    IsometricChoice choice;
    choice.editing = true;
    choice.draft = Camera{{1, -1, 1}, {0, 0, 1}};
    EXPECT_TRUE(isometric_pending(choice, FRONT, UP));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(user_error_of([&] { adopt_isometric(choice, {{0, nan, 0}, UP}); }), BAD_DIRECTION);
    // Parallel is judged by direction and not by equality: (0, 0, 2) is refused with an up of (0,
    // 0, 1) although the lengths differ.
    EXPECT_EQ(user_error_of([&] { adopt_isometric(choice, {{0, 0, 2}, UP}); }), PARALLEL);
    EXPECT_FALSE(choice.custom);  // a refused camera changes nothing
    EXPECT_TRUE(choice.draft.has_value());

    // The camera passed in lives in the very choice whose draft this call clears, so
    // adopt_isometric must have stored it before dropping the draft.
    adopt_isometric(choice, *choice.draft);
    EXPECT_TRUE(choice.custom);
    EXPECT_FALSE(choice.draft.has_value());
    EXPECT_FALSE(isometric_pending(choice, FRONT, UP));

    choice.draft = Camera{{1, -1, 0}, UP};
    reset_isometric(choice);
    EXPECT_FALSE(choice.custom || choice.camera || choice.draft);
    EXPECT_TRUE(choice.editing);  // the mode is the caller's
}

TEST(IsometricCamera, ModeTextsSwitchBack)
{
    // Both modes share the same widgets, so leaving isometric mode has to supply every text again
    // and hide the reset button; a text missing from the second set would stay on from the first.
    const IsometricModeTexts on = isometric_mode_texts(true), off = isometric_mode_texts(false);
    EXPECT_STREQ(on.adopt, "设为立体图");
    EXPECT_TRUE(on.reset_visible);
    EXPECT_STREQ(off.adopt, "设为主视图");
    EXPECT_STREQ(off.orientation_title, "设置主视图");
    EXPECT_STREQ(off.observation_title, "当前观察");
    EXPECT_FALSE(off.reset_visible);
}

TEST(AxisLabels, MatchWithinToleranceOrNotAtAll)
{
    EXPECT_EQ(axis_label({0, -1, 0}), "Y-");
    // Small errors in each component are accepted, here 1e-9 beside the axis and 0.000001 in
    // length, so a computed direction still gets its label.
    EXPECT_EQ(axis_label({1e-9, 0, 1.000001}), "Z+");
    EXPECT_EQ(axis_label({0, -2, 0}), std::nullopt);  // not a unit vector
    EXPECT_EQ(axis_label({0.1, -1, 0}), std::nullopt);
    EXPECT_EQ(axis_vector("X-"), cv::Vec3d(-1, 0, 0));
    // An unknown label is a mistake in the calling code, so it raises ProgrammingError and not a
    // message for the user.
    EXPECT_THROW(axis_vector("W+"), ProgrammingError);
}

TEST(DialogFit, FollowsTheScreensAvailableArea)
{
    struct Case {
        int width, height;
        DialogFit expected;
    };
    // The sizes come from the available area less 40 in width and 60 in height, capped at 1440 by
    // 980. A width of 1366 gives 1326, while 1600 gives 1560 and is cut to 1440. The first pair is
    // at most 1060 by 680 and shrinks with the screen, as in the 1024 row: 984 by 500.
    const Case cases[] = {
        {1920, 1040, {1060, 680, 1440, 980, false}},
        {1366, 728, {1060, 668, 1326, 668, true}},  // 728 − 60 = 668 < 850
        {1024, 560, {984, 500, 984, 500, true}},
        {1600, 910, {1060, 680, 1440, 850, false}},  // exactly 850 high keeps the normal layout
    };
    for (const Case& c : cases)
        EXPECT_EQ(dialog_fit(c.width, c.height), c.expected) << c.width << " × " << c.height;
}

TEST(MatchingView, LightsTheStandardCameraOfTheBaseOnly)
{
    struct Case {
        const char* what;
        cv::Vec3d front, up;
        std::optional<std::string_view> view;
    };
    // Standard cameras of the default base, worked out by hand: r = up × front = (1, 0, 0).
    const Case cases[] = {
        {"front", {0, -1, 0}, {0, 0, 1}, "主视"},
        {"back", {0, 1, 0}, {0, 0, 1}, "后视"},
        {"left", {-1, 0, 0}, {0, 0, 1}, "左视"},
        {"right", {1, 0, 0}, {0, 0, 1}, "右视"},
        {"top", {0, 0, 1}, {0, 1, 0}, "俯视"},
        {"bottom", {0, 0, -1}, {0, -1, 0}, "仰视"},
        {"within tolerance", {0, -1 - 5e-6, 0}, {0, 0, 1}, "主视"},
        {"beyond tolerance", {0, -1 - 5e-5, 0}, {0, 0, 1}, std::nullopt},
        {"front with a rolled up", {0, -1, 0}, {1, 0, 0}, std::nullopt},
        {"the diagonal is never lit here", {0.57735026918962573, -0.57735026918962573, 0.57735026918962573},
         {-0.40824829046386302, 0.40824829046386302, 0.81649658092772603}, std::nullopt},
    };
    // Both vectors must match within the tolerance: 5e-6 off still lights the view and 5e-5 does
    // not. A front that fits with a rolled up lights nothing, as the buttons stand for whole
    // cameras and not just for directions.
    for (const Case& c : cases)
        EXPECT_EQ(matching_view(FRONT, UP, c.front, c.up), c.view) << c.what;
}

TEST(EditorRecord, RoundTripsTheDialogsChoices)
{
    // Parts 0 and 2 leave a gap in the numbering, so the record has to keep the ids themselves and
    // not the positions 0 and 1.
    const ModelMesh mesh = select_parts(three_cubes(), std::vector<int>{0, 2});
    // Nearly every field is set to something other than its default, so a field lost on the way
    // cannot pass by falling back to that default. axes_up is left alone and has to come back as
    // Z+.
    DialogSettings s;
    s.base_front = {1, 0, 0};
    s.axes_front = "X+";
    s.view_front = {1, -1, 0.5};  // orbited without adopting
    s.mode = "orbit";
    s.custom_orientation = true;
    s.parts_expanded = false;
    s.preview_quality = "fast";
    s.visibility_action = "only";
    s.isometric.editing = true;
    adopt_isometric(s.isometric, {{1, -1, 1}, {0, 0, 1}});
    // Set on purpose although it must not be stored: the check at the end shows that the draft is
    // dropped and the adopted camera kept.
    s.isometric.draft = Camera{{1, 1, 1}, UP};

    const Json record = editor_state(mesh, s);
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items())
        keys.push_back(key);
    // Compares the keys as a list, so their order is part of the expectation as well as their
    // names. Adding a field to the record means extending this list in the same place.
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "version", "selected_part_ids", "selected_part_keys", "selected_part_names", "model_quality",
                        "model_signature", "render_style", "color_seed", "part_appearance", "front", "up",
                        "view_front", "view_up", "preview_quality", "mode", "custom_orientation", "parts_expanded",
                        "axes_front", "axes_up", "visibility_action", "isometric_front", "isometric_up",
                        "isometric_custom", "editing_isometric"}));
    EXPECT_EQ(record["selected_part_ids"], Json::array({0, 2}));
    EXPECT_EQ(record["front"], Json::parse("[1.0, 0.0, 0.0]"));
    EXPECT_EQ(record["view_front"], Json::parse("[1.0, -1.0, 0.5]"));

    // Through JSON text, as stored in a view's meta.
    const DialogSettings back = settings_from_record(Json::parse(record.dump()));
    // Exact comparison is fine after the trip through text, because 1, -1 and 0.5 have exact
    // binary values.
    EXPECT_EQ(back.base_front, s.base_front);
    EXPECT_EQ(back.view_front, s.view_front);
    EXPECT_EQ(back.axes_front, "X+");
    EXPECT_EQ(back.axes_up, "Z+");
    EXPECT_EQ(back.mode, "orbit");
    EXPECT_TRUE(back.custom_orientation);
    EXPECT_FALSE(back.parts_expanded);
    EXPECT_EQ(back.preview_quality, "fast");
    EXPECT_EQ(back.visibility_action, "only");
    EXPECT_TRUE(back.isometric.editing);
    EXPECT_TRUE(back.isometric.custom);
    EXPECT_EQ(back.isometric.camera->first, cv::Vec3d(1, -1, 1));
    EXPECT_FALSE(back.isometric.draft.has_value());  // a draft is never stored
}

TEST(EditorRecord, OldRecordsFallBackToDefaults)
{
    // These values differ from what the records lead to, so each row shows its source: Y- comes
    // from the front vector, X- from the stored text and Z- from the current settings. The up
    // vector is (0, 0, 1) in each row, so X+ must always give way to Z+.
    DialogSettings current;
    current.axes_front = "Z-";
    current.axes_up = "X+";
    const struct {
        const char* name;
        Json record;
        const char* axes_front;
    } rows[] = {
        {"axis_from_front", Json::parse(R"({"front": [0, -1, 0], "up": [0, 0, 1]})"), "Y-"},
        {"empty_axis_is_absent", Json::parse(R"({"front": [0, -1, 0], "up": [0, 0, 1], "axes_front": ""})"), "Y-"},
        {"tilted_keeps_combo", Json::parse(R"({"front": [0, -1, 1], "up": [0, 0, 1]})"), "Z-"},
        {"stored_text_wins", Json::parse(R"({"front": [0, -1, 0], "up": [0, 0, 1], "axes_front": "X-"})"), "X-"},
    };
    for (const auto& row : rows) {
        const DialogSettings s = settings_from_record(row.record, current);
        EXPECT_EQ(s.axes_front, row.axes_front) << row.name;
        EXPECT_EQ(s.axes_up, "Z+") << row.name;
        EXPECT_EQ(s.view_front, s.base_front) << row.name;  // previews at front and up
        EXPECT_EQ(s.mode, "axes");
        EXPECT_TRUE(s.parts_expanded);
        EXPECT_FALSE(s.isometric.custom || s.isometric.editing || s.custom_orientation);
    }
}

TEST(EditorRecord, MissingOrBrokenDirectionsAreRefused)
{
    // The third and fourth rows store a camera and fail because of its content, one for having two
    // components and one for being parallel. The number 1 in isometric_custom counts as true, so
    // that camera is checked too.
    const struct {
        const char* name;
        const char* record;
        const char* error;
    } rows[] = {
        {"no_front", R"({"up": [0, 0, 1]})", BAD_DIRECTION},
        {"custom_without_camera", R"({"front": [0, -1, 0], "up": [0, 0, 1], "isometric_custom": true})",
         BAD_DIRECTION},
        {"two_components", R"({"front": [0, -1, 0], "up": [0, 0, 1], "isometric_custom": true,
                               "isometric_front": [1, 1], "isometric_up": [0, 0, 1]})",
         BAD_DIRECTION},
        {"parallel_camera", R"({"front": [0, -1, 0], "up": [0, 0, 1], "isometric_custom": 1,
                                "isometric_front": [0, 0, 1], "isometric_up": [0, 0, 1]})",
         PARALLEL},
    };
    for (const auto& row : rows)
        EXPECT_EQ(user_error_of([&] { settings_from_record(Json::parse(row.record)); }), row.error) << row.name;
    // Not custom: a broken stored camera is never read.
    EXPECT_NO_THROW(settings_from_record(Json::parse(
        R"({"front": [0, -1, 0], "up": [0, 0, 1], "isometric_custom": false, "isometric_front": [1]})")));
}

}  // namespace
}  // namespace korvex::three_d::model_dialog_state_test
