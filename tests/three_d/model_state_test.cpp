/*
 * Builds, reads and applies the saved 3D state of a STEP view, which is kept as JSON. vectors()
 * turns two JSON values into a checked pair of directions, and the same two messages are expected
 * wherever a record carries a bad pair. default_record writes a complete record for a mesh, while
 * record_for_view returns a view's stored record or assembles one from older metadata.
 * restore_mesh checks a record against a mesh before it applies style, colour seed and part
 * appearance. Error texts are compared through user_error_of, with "ok" for a call that passes.
 */
#include "app/model/project.h"
#include "app/three_d/model_parts.h"
#include "app/three_d/model_state.h"
#include "platform/errors.h"
#include "tests/support/test_support.h"
#include "tests/three_d/part_meshes.h"

#include <gtest/gtest.h>

#include <limits>

namespace korvex::three_d::model_state_test {
namespace {

namespace fs = std::filesystem;
using korvex::testing::user_error_of;
using namespace korvex::three_d::testing;
using model::Json;

// Covers a direction that is unusable by itself, through its shape or its values.
const char* const BAD_DIRECTION = "保存的三维方向无效，请重新导入模型";
// Covers two usable directions that span no plane, so there is no way to tell which side is up.
const char* const PARALLEL = "正面方向与上方不能平行";

TEST(Vectors, ShapesValuesAndParallelPairs)
{
    // Integers are accepted and become doubles.
    const auto [front, up] = vectors(Json::array({0, -2, 0}), Json::array({0, 0, 5}));
    EXPECT_EQ(front, cv::Vec3d(0, -2, 0));  // lengths stay
    EXPECT_EQ(up, cv::Vec3d(0, 0, 5));
    // JSON text has no spelling for NaN or infinity, so these values are put into the Json objects
    // directly.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const Json z = Json::array({0, 0, 1});
    // Opposite directions count as parallel, since their cross product is zero as well. Numbers
    // given as text are accepted, but a null component is not.
    const struct {
        const char* name;
        Json front, up;
        const char* error;
    } rows[] = {
        {"two_components", Json::array({1, 0}), z, BAD_DIRECTION},
        {"nested", Json::array({Json::array({0, -1, 0})}), z, BAD_DIRECTION},
        {"null", nullptr, z, BAD_DIRECTION},
        {"number", 3, z, BAD_DIRECTION},
        {"nan_in_up", Json::array({0, -1, 0}), Json::array({0, nan, 1}), BAD_DIRECTION},
        {"infinite", Json::array({inf, -1, 0}), z, BAD_DIRECTION},
        {"null_component", Json::array({0, nullptr, 1}), z, BAD_DIRECTION},
        {"parallel", z, Json::array({0, 0, 2}), PARALLEL},
        {"antiparallel", z, Json::array({0, 0, -1}), PARALLEL},
        {"numbers_as_text", Json::array({"0", "-1", "0"}), z, "ok"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(user_error_of([&] { vectors(row.front, row.up); }), row.error);
    }
    // A zero direction is refused by the camera basis, never turned into NaN.
    EXPECT_THROW(vectors(Json::array({0, 0, 0}), z), UserError);
}

// The record is made from a subset without part 1, while the appearance list concerns exactly that
// part.
TEST(DefaultRecord, KeysInOrderAndQuality)
{
    ModelMesh mesh = three_cubes();
    mesh.part_appearance = Json::parse(R"([{"part_key": "k1", "opacity": 0.5}])");
    const Json record = default_record(select_parts(mesh, std::vector<int>{0, 2}), {0, -2, 0}, {0, 0, 1});
    std::vector<std::string> keys;
    // Keys are collected in iteration order, so the comparison below fails on a reordered record
    // and not just on a missing key.
    for (const auto& [key, value] : record.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "selected_part_ids", "selected_part_keys",
                                              "selected_part_names", "model_quality", "model_signature",
                                              "render_style", "color_seed", "part_appearance", "front", "up",
                                              "view_front", "view_up", "preview_quality", "mode",
                                              "custom_orientation", "parts_expanded"}));
    EXPECT_EQ(record["selected_part_ids"], Json::array({0, 2}));
    // The direction is stored with its length of 2, not normalised, and as doubles.
    EXPECT_EQ(record["front"], Json::parse("[0.0, -2.0, 0.0]"));
    // The view pair starts out as a copy of the main pair.
    EXPECT_EQ(record["view_front"], record["front"]);
    // The entry for "k1" survives although part 1 is not selected, so its opacity is not lost when
    // the part is chosen again.
    EXPECT_EQ(record["part_appearance"], *mesh.part_appearance);
    // Without a seed the key is kept with a null value; it is not left out.
    EXPECT_EQ(record["color_seed"], nullptr);
    EXPECT_EQ(record["mode"], "axes");
    EXPECT_EQ(record["custom_orientation"], false);
    // preview_quality follows the mesh's tolerance by the same values as model_quality: 0.35 is
    // fast, and 0.08 or no tolerance is fine.
    const struct {
        std::optional<double> tolerance;
        const char* quality;
    } rows[] = {{0.35, "fast"}, {0.08, "fine"}, {std::nullopt, "fine"}};
    for (const auto& row : rows) {
        mesh.tolerance = row.tolerance;
        EXPECT_EQ(default_record(mesh, {0, -1, 0}, {0, 0, 1})["preview_quality"], row.quality);
    }
    // The lengths 1 and 3 differ, but only the direction counts.
    EXPECT_EQ(user_error_of([&] { default_record(mesh, {0, 0, 1}, {0, 0, 3}); }), PARALLEL);
}

// The group matters as much as the metadata: an older view takes its directions from a main view
// of the same group.
model::View step_view(const char* name, const char* group, Json meta)
{
    model::View view{.image = "x.png", .source = "m.step"};
    view.kind = "step";
    view.name = name;
    view.group = group;
    view.meta = std::move(meta);
    return view;
}

class RecordForView : public ::testing::Test {
protected:
    // Removes the project's working folder after each test. Members are destroyed after this body
    // has run, so project.work can still be read here.
    ~RecordForView() override { fs::remove_all(project.work); }
    model::Project project;
};

TEST_F(RecordForView, StoredRecordsAreCopied)
{
    // Most keys of a full record are missing on purpose: equality below shows that a stored state
    // is returned as it is, with no defaults filled in.
    const Json state = {{"version", 1}, {"front", {1, 0, 0}}, {"up", {0, 0, 1}}};
    const model::View view = step_view("俯视图", "产品1", {{"editor_state", state}});
    EXPECT_EQ(record_for_view(project, view), state);
}

TEST_F(RecordForView, LegacyViewsTakeTheirMainViewsDirections)
{
    const Json native = "/w/m.step";
    // The three main views share the same native file and differ in group or part ids. Each has a
    // front of its own, so the front in a result tells which one was used; (9, 0, 0) would mean
    // that the group was ignored.
    project.views = {
        step_view("主视图", "产品2", {{"native", native}, {"front", {9, 0, 0}}, {"up", {0, 0, 1}}}),
        step_view("主视图", "产品1", {{"native", native}, {"selected_part_ids", {0, 1}}, {"front", {1, 0, 0}}, {"up", {0, 0, 1}}}),
        step_view("主视图", "产品1", {{"native", native}, {"front", {0, 1, 0}}, {"up", {0, 0, 1}}}),
    };
    // The first row has its own front (0, 0, 1) but must take (1, 0, 0) from the main view with
    // the ids 0 and 1. Ids {1} match no main view, so the third row keeps its own. The last row
    // has no directions at all and ends at the default (0, −1, 0).
    const struct {
        const char* name;
        model::View view;
        Json front;
    } rows[] = {
        {"same_model_and_parts", step_view("俯视图", "产品1", {{"native", native}, {"selected_part_ids", {0, 1}},
                                                                {"front", {0, 0, 1}}, {"up", {0, 1, 0}}, {"render_style", "edges"}}),
         Json::parse("[1.0, 0.0, 0.0]")},
        // Without part ids it matches the 主视图 whose ids are absent too.
        {"absent_parts_match_absent_parts", step_view("后视图", "产品1", {{"native", native}}), Json::parse("[0.0, 1.0, 0.0]")},
        {"other_parts_use_their_own", step_view("俯视图", "产品1", {{"native", native}, {"selected_part_ids", {1}},
                                                                    {"front", {0, 0, 1}}, {"up", {0, 1, 0}}}),
         Json::parse("[0.0, 0.0, 1.0]")},
        {"empty_state_is_legacy", step_view("俯视图", "产品3", {{"editor_state", Json::object()}}),
         Json::parse("[0.0, -1.0, 0.0]")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Json record = record_for_view(project, row.view);
        EXPECT_EQ(record["front"], row.front);
        // Without a stored state there is no separate viewing direction, so the view pair has to
        // follow the front that was chosen.
        EXPECT_EQ(record["view_front"], row.front);
        EXPECT_EQ(record["legacy_state"], true);
        EXPECT_EQ(record["custom_orientation"], true);
        EXPECT_EQ(record["preview_quality"], "fast");
        EXPECT_EQ(record["version"], 1);
        // The remaining metadata is carried into the record unchanged. front and up are left out
        // of the comparison because a main view may have replaced them.
        for (const auto& [key, value] : row.view.meta.items()) {
            if (key != "front" && key != "up") {
                EXPECT_EQ(record[key], value) << key;
            }
        }
    }
    EXPECT_EQ(record_for_view(project, rows[0].view)["render_style"], "edges");
    // Directions from the file are checked.
    EXPECT_EQ(user_error_of([&] {
                  record_for_view(project, step_view("俯视图", "产品9", {{"front", {0, 0, 1}}, {"up", {0, 0, 1}}}));
              }),
              PARALLEL);
    // A front that is text, with up absent, is refused as a bad direction; it is not replaced by
    // the default.
    EXPECT_EQ(user_error_of([&] { record_for_view(project, step_view("俯视图", "产品9", {{"front", "up"}})); }),
              BAD_DIRECTION);
}

TEST(RestoreMesh, ChecksTheRecordThenAppliesStyleAndAppearance)
{
    const ModelMesh mesh = three_cubes();
    ModelMesh shown = select_parts(mesh, std::vector<int>{1});
    // These three fields are set on the subset and not on mesh, so finding them in the restored
    // mesh shows that they came through the record.
    shown.render_style = "edges";
    shown.color_seed = 7;
    shown.part_appearance = Json::parse(R"([{"part_key": "k1", "opacity": 0.5}])");
    const Json record = default_record(shown, {0, -1, 0}, {0, 0, 1});
    const ModelMesh out = restore_mesh(mesh, record);
    EXPECT_EQ(out.triangle_count(), mesh.triangle_count());  // all parts: the dialog selects by itself
    EXPECT_EQ(out.render_style, "edges");
    EXPECT_EQ(out.color_seed, 7u);
    EXPECT_EQ(*out.part_appearance, *shown.part_appearance);

    // Edits a copy, so one row's change cannot leak into the next or into the accepted record.
    const auto changed = [&](const std::function<void(Json&)>& edit) {
        Json copy = record;
        edit(copy);
        return copy;
    };
    // Used twice: an empty recorded signature skips the comparison, while a recorded signature
    // against a mesh that has none is refused as a changed file.
    ModelMesh unsigned_mesh = mesh;
    unsigned_mesh.model_signature.reset();
    // The rows start from the record accepted above, so a refusal can be traced to the edit named
    // in the row. front is required, but the view pair may be absent as a whole.
    const struct {
        const char* name;
        const ModelMesh& mesh;
        Json record;
        const char* error;
    } rows[] = {
        {"empty_signature_skips_the_check", unsigned_mesh, changed([](Json& r) { r["model_signature"] = ""; }), "ok"},
        {"mesh_without_signature", unsigned_mesh, record, "模型文件已改变，请重新导入并核对零件及方向"},
        {"other_file", mesh, changed([](Json& r) { r["model_signature"] = std::string(64, 'b'); }),
         "模型文件已改变，请重新导入并核对零件及方向"},
        {"no_front", mesh, changed([](Json& r) { r.erase("front"); }), BAD_DIRECTION},
        {"bad_view_front", mesh, changed([](Json& r) { r["view_front"] = Json::array({0, 0}); }), BAD_DIRECTION},
        {"view_pair_falls_back", mesh, changed([](Json& r) { r.erase("view_front"); r.erase("view_up"); }), "ok"},
        {"isometric_not_custom", mesh, changed([](Json& r) { r["isometric_custom"] = false; }), "ok"},
        {"isometric_custom_without_pair", mesh, changed([](Json& r) { r["isometric_custom"] = true; }), BAD_DIRECTION},
        {"isometric_parallel", mesh, changed([](Json& r) {
             // The isometric pair is looked at only when isometric_custom is true, which is why
             // false without a pair passes. Here both directions are well formed, so the message
             // is the one for parallel directions.
             r["isometric_custom"] = true;
             r["isometric_front"] = {0, 0, 1};
             r["isometric_up"] = {0, 0, 1};
         }),
         PARALLEL},
        {"stale_part_key", mesh, changed([](Json& r) { r["selected_part_keys"] = {"k7"}; }),
         "模型零件结构已改变，请重新导入后选择零件"},
        {"bad_appearance", mesh, changed([](Json& r) { r["part_appearance"] = Json::parse(R"([{"part_key": "k1", "opacity": 3}])"); }),
         "保存的不透明度无效"},
        {"unknown_style", mesh, changed([](Json& r) { r["render_style"] = "wire"; }), "未知的模型显示模式"},
        {"negative_seed", mesh, changed([](Json& r) { r["color_seed"] = -4; }), "保存的零件配色无效，请重新导入模型"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The restored mesh is dropped; these rows are about the message alone.
        EXPECT_EQ(user_error_of([&] { restore_mesh(row.mesh, row.record); }), row.error);
    }
}

}  // namespace
}  // namespace korvex::three_d::model_state_test
