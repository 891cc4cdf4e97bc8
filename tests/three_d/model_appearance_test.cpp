/*
 * Checks how saved part colours and opacities become overrides, how those overrides are applied to
 * a mesh, and how they survive in a project file. A saved list is turned into a map from part
 * number to override, and applying the map gives a mesh with its colours, its opacities per
 * triangle and a rewritten list. Reading that list again must give the same map, less any entries
 * that set nothing. Further tests cover the choice between two renderers by opacity and style, and
 * a full trip through saving, loading and restoring a project.
 */
#include "app/model/project.h"
#include "app/three_d/model_appearance.h"
#include "app/three_d/model_state.h"
#include "app/three_d/preview_render.h"
#include "app/three_d/standard_views.h"
#include "platform/errors.h"
#include "tests/support/test_support.h"
#include "tests/three_d/part_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvex::three_d::model_appearance_test {
namespace {

namespace fs = std::filesystem;
using korvex::testing::user_error_of;
using namespace korvex::three_d::testing;
using model::Json;

// The tests compare these texts literally, so rewording a message in the program means changing it
// here too.
const char* const STRUCTURE = "保存外观的零件结构已改变，请重新导入核对";
const char* const BAD_COLOR = "保存的零件颜色无效";
const char* const BAD_OPACITY = "保存的不透明度无效";

Json saved(Json list)
{
    // Wraps a list under the key that overrides_for and restore look up. The argument may be
    // something other than a list, which some rows use to test the refusal.
    return Json{{"part_appearance", std::move(list)}};
}

TEST(OverridesFor, ColoursAndOpacities)
{
    const ModelMesh mesh = three_cubes();
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Both limits are inclusive: 0 and 1 pass while 1.0001 and -0.01 fail. Text and booleans count
    // as numbers, so "0.25", true and false give 0.25, 1 and 0. An explicit null is an error,
    // whereas an absent field just leaves that override unset.
    const struct {
        const char* name;
        Json entry;  // for part "k1"
        PartOverride want;
        const char* error;
    } rows[] = {
        {"colour", {{"color", {0, 0.5, 1}}}, {cv::Vec3d(0, 0.5, 1), std::nullopt}, "ok"},
        {"numbers_spelled_as_text_and_literals", {{"color", {"0.25", true, false}}, {"opacity", "0.5"}},
         {cv::Vec3d(0.25, 1, 0), 0.5}, "ok"},
        {"opacity_bounds", {{"opacity", 0}}, {std::nullopt, 0.0}, "ok"},
        {"opacity_one", {{"opacity", 1}}, {std::nullopt, 1.0}, "ok"},
        {"neither", Json::object(), {}, "ok"},
        {"above_one", {{"color", {0, 0.5, 1.0001}}}, {}, BAD_COLOR},
        {"negative", {{"color", {-0.1, 0, 0}}}, {}, BAD_COLOR},
        {"two_values", {{"color", {0.2, 0.2}}}, {}, BAD_COLOR},
        {"nested", {{"color", Json::array({Json::array({0.1, 0.2, 0.3})})}}, {}, BAD_COLOR},
        {"nan", {{"color", {nan, 0, 0}}}, {}, BAD_COLOR},
        {"infinite", {{"color", {0, inf, 0}}}, {}, BAD_COLOR},
        {"null_colour", {{"color", nullptr}}, {}, BAD_COLOR},
        {"single_number", {{"color", 0.5}}, {}, BAD_COLOR},
        {"text_that_is_no_number", {{"color", {"red", 0, 0}}}, {}, BAD_COLOR},
        {"opacity_below", {{"opacity", -0.01}}, {}, BAD_OPACITY},
        {"opacity_above", {{"opacity", 1.5}}, {}, BAD_OPACITY},
        {"opacity_infinite", {{"opacity", inf}}, {}, BAD_OPACITY},
        {"opacity_nan", {{"opacity", nan}}, {}, BAD_OPACITY},
        {"opacity_null", {{"opacity", nullptr}}, {}, BAD_OPACITY},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Json entry = row.entry;
        // Added here so that the rows hold only the appearance fields. Key "k1" stands for part
        // number 1, which is why the map below is expected under 1.
        entry["part_key"] = "k1";
        EXPECT_EQ(user_error_of([&] {
                      const Overrides got = overrides_for(mesh, saved({entry}));
                      // Runs only when overrides_for returns, so the empty want of a failing row
                      // is not compared. The "neither" row still yields an entry for part 1 with
                      // nothing set.
                      EXPECT_EQ(got, (Overrides{{1, row.want}}));
                  }),
                  row.error);
    }
}

TEST(OverridesFor, WhichPartAnEntryNames)
{
    ModelMesh keyed = three_cubes();
    ModelMesh keyless = three_cubes();
    // Without keys only part numbers can name a part, and the numbers accepted then depend on the
    // triangles: 3 is refused here but accepted on the keyed mesh, where "k3" exists without
    // triangles.
    keyless.part_keys.clear();
    const PartOverride half{std::nullopt, 0.5};
    const struct {
        const char* name;
        // A reference, so both meshes must outlive the table.
        const ModelMesh& mesh;
        Json record;
        Overrides want;
        const char* error;
    } rows[] = {
        {"no_list", keyed, Json::object(), {}, "ok"},
        {"null_list", keyed, saved(nullptr), {}, "ok"},
        {"empty_list", keyed, saved(Json::array()), {}, "ok"},
        {"key_decides_over_id", keyed, saved({{{"part_key", "k2"}, {"part_id", 0}, {"opacity", 0.5}}}), {{2, half}}, "ok"},
        {"null_key_falls_back_to_id", keyed, saved({{{"part_key", nullptr}, {"part_id", 0}, {"opacity", 0.5}}}),
         {{0, half}}, "ok"},
        {"known_key_without_triangles", keyed, saved({{{"part_key", "k3"}, {"opacity", 0.5}}}), {{3, half}}, "ok"},
        {"later_entry_wins", keyed,
         saved({{{"part_key", "k1"}, {"opacity", 0.2}}, {{"part_key", "k1"}, {"opacity", 0.5}}}), {{1, half}}, "ok"},
        {"unknown_key", keyed, saved({{{"part_key", "k9"}, {"opacity", 0.5}}}), {}, STRUCTURE},
        {"no_part_named", keyed, saved({{{"opacity", 0.5}}}), {}, STRUCTURE},
        {"id_outside_the_keys", keyed, saved({{{"part_id", 4}, {"opacity", 0.5}}}), {}, STRUCTURE},
        {"negative_id", keyed, saved({{{"part_id", -1}, {"opacity", 0.5}}}), {}, STRUCTURE},
        {"bare_id_on_keyed_mesh", keyed, saved({{{"part_id", 3}, {"opacity", 0.5}}}), {{3, half}}, "ok"},
        {"id_without_keys", keyless, saved({{{"part_id", 2}, {"opacity", 0.5}}}), {{2, half}}, "ok"},
        {"id_without_triangles", keyless, saved({{{"part_id", 3}, {"opacity", 0.5}}}), {}, STRUCTURE},
        {"fractional_id", keyless, saved({{{"part_id", 1.5}, {"opacity", 0.5}}}), {}, STRUCTURE},
        {"list_is_no_list", keyed, saved("k1"), {}, STRUCTURE},
        {"entry_is_no_record", keyed, saved({"k1"}), {}, STRUCTURE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(user_error_of([&] { EXPECT_EQ(overrides_for(row.mesh, row.record), row.want); }), row.error);
    }
}

TEST(Snapshot, WritesTheSavedListAndNeverTints)
{
    const ModelMesh mesh = three_cubes();
    const cv::Vec3d grey(0.5, 0.5, 0.5);
    // Given out of order, and with nothing set for part 1. The list below comes out by part
    // number, 0 before 2, and leaves part 1 out.
    const Overrides overrides{{2, {grey, 0.5}}, {0, {std::nullopt, 0.75}}, {1, {}}};
    const ModelMesh out = snapshot(mesh, overrides);
    ASSERT_TRUE(out.part_appearance);
    EXPECT_EQ(*out.part_appearance, Json::parse(R"([{"part_key": "k0", "opacity": 0.75},
        {"part_key": "k2", "color": [0.5, 0.5, 0.5], "opacity": 0.5}])"));
    for (int t = 0; t < mesh.triangle_count(); ++t) {
        const int part = mesh.part_ids.at<int>(t);
        // Only part 2 has a colour override. Part 0 must stay pure red although its opacity
        // changed, and part 1 must stay green.
        const cv::Vec3d want = part == 2 ? grey : cv::Vec3d(part == 0, part == 1, 0);
        ASSERT_EQ(cv::Vec3d(out.colors->at<double>(t, 0), out.colors->at<double>(t, 1), out.colors->at<double>(t, 2)), want);
    }
    // Read back, the list gives the same map without its empty entry.
    EXPECT_EQ(overrides_for(mesh, saved(*out.part_appearance)), (Overrides{{0, {std::nullopt, 0.75}}, {2, {grey, 0.5}}}));

    ModelMesh keyless = mesh;
    // With no keys to write, the entry has to name its part by number.
    keyless.part_keys.clear();
    EXPECT_EQ(*snapshot(keyless, {{1, {std::nullopt, 1.0}}}).part_appearance,
              Json::parse(R"([{"part_id": 1, "opacity": 1.0}])"));
    const ModelMesh empty = snapshot(mesh, {});
    // No overrides still give a list, although an empty one, and an opacity of 1 for every
    // triangle.
    EXPECT_EQ(*empty.part_appearance, Json::array());
    EXPECT_EQ(cv::countNonZero(*empty.preview_opacity != 1.0f), 0);
    // The panel's overrides pass the saved list's checks.
    EXPECT_EQ(user_error_of([&] { snapshot(mesh, {{1, {cv::Vec3d(2, 0, 0), std::nullopt}}}); }), BAD_COLOR);
    // No part 9 exists, so the same structure error appears as for a saved list that does not fit
    // the mesh.
    EXPECT_EQ(user_error_of([&] { snapshot(mesh, {{9, {std::nullopt, 0.5}}}); }), STRUCTURE);
    // A hidden-line mesh keeps its look but still carries the list.
    ModelMesh hidden = mesh;
    hidden.render_style = "hidden_lines";
    const ModelMesh hidden_out = snapshot(hidden, {{1, {std::nullopt, 0.5}}});
    // The opacity array is left out for this style, yet the override stays in the list and so is
    // not lost on saving.
    EXPECT_FALSE(hidden_out.preview_opacity);
    EXPECT_EQ(hidden_out.part_appearance->size(), 1u);
}

TEST(Restore, WritesTheListAnewForTheFreshMesh)
{
    const ModelMesh mesh = three_cubes();
    // Out of order, with an entry that sets nothing and a number spelled as text. The list is
    // written anew and not copied: k1 precedes k2, k0 disappears and "1" becomes 1.0.
    const Json record = saved({{{"part_key", "k2"}, {"opacity", 0.5}}, {{"part_key", "k0"}}, {{"part_key", "k1"}, {"color", {"1", 1, 1}}}});
    const ModelMesh out = restore(mesh, record);
    EXPECT_EQ(*out.part_appearance, Json::parse(R"([{"part_key": "k1", "color": [1.0, 1.0, 1.0]},
        {"part_key": "k2", "opacity": 0.5}])"));
    // The last triangle belongs to part 2, the only part with an opacity in the record.
    EXPECT_FLOAT_EQ(out.preview_opacity->at<float>(mesh.triangle_count() - 1), 0.5f);
}

TEST(RenderModel, SendsOnlyReallyTranslucentMeshesToThePreviewRenderer)
{
    ModelMesh mesh = quads_mesh({facing_quad(0, 10, 0, 5, 0), facing_quad(2, 8, 1, 4, -1)}, false, {0, 1});
    // Triangle 2 is the first of the nearer quad, and it is also the one that the one_half row
    // makes translucent.
    mesh.colors->at<double>(2, 1) = mesh.colors->at<double>(2, 2) = 0;  // a red face over a white one shows the blend
    const cv::Size size(120, 120);
    const auto same = [](const RenderedImage& a, const RenderedImage& b) {
        // Sizes are compared first because cv::norm throws on images of different size.
        return a.image.size() == b.image.size() && cv::norm(a.image, b.image, cv::NORM_INF) == 0 && a.scale == b.scale;
    };
    const struct {
        const char* name;
        std::optional<cv::Mat> opacity;
        const char* style;
        bool translucent;
    } rows[] = {
        {"no_opacities", std::nullopt, "shaded", false},
        {"all_opaque", opacities({1, 1, 1, 1}), "shaded", false},
        {"empty_opacities", cv::Mat(0, 1, CV_32F), "shaded", false},
        {"one_half", opacities({1, 1, 0.5f, 1}), "shaded", true},
        {"hidden_lines", opacities({1, 1, 0.5f, 0.5f}), "hidden_lines", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row sets both opacity and style, so nothing carries over from the row before.
        mesh.preview_opacity = row.opacity;
        mesh.render_style = row.style;
        const RenderedImage got = render_model(mesh, DEFAULT_FRONT, DEFAULT_UP, std::nullopt, size);
        const RenderedImage opaque = render(mesh, DEFAULT_FRONT, DEFAULT_UP, std::nullopt, size);
        // The result must equal the opaque image in every row but the translucent one, where it
        // must differ. Without that difference the next check could pass even if both renderers
        // drew the same picture.
        EXPECT_EQ(same(got, opaque), !row.translucent);
        if (row.translucent) {
            EXPECT_TRUE(same(got, render_preview(mesh, DEFAULT_FRONT, DEFAULT_UP, std::nullopt, size)));
        }
    }
}

// Appearance and editor state travel in the meta of generated views through a saved and reopened project.
TEST(AppearanceRecords, SurviveSavingAndReopeningTheProject)
{
    korvex::testing::TempDir dir;
    // The content is not a real model: import_step is given the finished mesh, so placeholder text
    // is enough.
    korvex::testing::write_text(dir / "cubes.step", "model bytes");
    const ModelMesh full = three_cubes();
    const Overrides overrides{{1, {cv::Vec3d(0.2, 0.4, 0.6), 0.5}}, {2, {std::nullopt, 0.25}}};
    // The overrides still say 1 and 2 after the selection, which works only if selecting parts
    // keeps the part numbers.
    const ModelMesh output = snapshot(select_parts(full, std::vector<int>{1, 2}), overrides);
    // The paths are copied out of the inner block because both projects are gone when the folders
    // are removed at the end.
    fs::path work_saved, work_loaded;
    {
        model::Project project;
        work_saved = project.work;
        std::vector<model::View> views = import_step(project, dir / "cubes.step", cv::Vec3d(0, -1, 0),
                                                     cv::Vec3d(0, 0, 1), output);
        for (model::View& view : views)
            project.views.push_back(std::move(view));
        project.save(dir / "saved.orv");
        const model::Project loaded = model::Project::load(dir / "saved.orv");
        work_loaded = loaded.work;
        // An assertion that ends the test, since the next line indexes the views and would read
        // past the end of a shorter list.
        ASSERT_EQ(loaded.views.size(), 7u);
        const model::View& top = loaded.views[4];
        EXPECT_EQ(top.meta["part_appearance"], *output.part_appearance);
        const Json state = record_for_view(loaded, top);
        // The state found through the loaded view must equal the one the original project held in
        // memory, so saving has changed nothing in it.
        EXPECT_EQ(state, project.views[4].meta["editor_state"]);
        EXPECT_EQ(state["part_appearance"], *output.part_appearance);
        EXPECT_EQ(state["selected_part_keys"], Json::array({"k1", "k2"}));

        // Back in the model: a fresh read gets the same overrides, parts and colours again.
        const ModelMesh reopened = restore_mesh(full, state);
        EXPECT_EQ(reopened.triangle_count(), full.triangle_count());  // the dialog selects by itself
        EXPECT_EQ(overrides_for(reopened, state), overrides);
        // The selection has to come first: full also holds part 0, and the colour and opacity
        // arrays can be compared with output only when both have the same triangles.
        const ModelMesh again = restore(restore_selection(reopened, state), state);
        EXPECT_EQ(*again.part_appearance, *output.part_appearance);
        // A difference of exactly 0 means that values such as 0.2 came through the saved text
        // without rounding.
        EXPECT_EQ(cv::norm(*again.colors, *output.colors, cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(*again.preview_opacity, *output.preview_opacity, cv::NORM_INF), 0.0);
    }
    fs::remove_all(work_saved);
    fs::remove_all(work_loaded);
}

}  // namespace
}  // namespace korvex::three_d::model_appearance_test
