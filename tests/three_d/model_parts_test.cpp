/*
 * Cuts a multi-part mesh down to chosen parts, records the choice as JSON, finds it again on
 * another read, and tints parts for preview. Most tests start from the three_cubes() fixture and
 * derive variants by copying the ModelMesh. Copied cv::Mat members share their data, so equal data
 * pointers show that an array was passed on uncopied, and a clone() counts as a different array.
 * Refusals are compared as the text that user_error_of returns, where "ok" means that nothing was
 * refused. Arrays that contradict one another are expected to end in ProgrammingError instead.
 */
#include "app/three_d/model_parts.h"
#include "app/three_d/step_reader.h"
#include "platform/errors.h"
#include "tests/support/test_support.h"
#include "tests/three_d/occt_models.h"
#include "tests/three_d/part_meshes.h"

#include <gtest/gtest.h>

namespace korvex::three_d::model_parts_test {
namespace {

using korvex::testing::user_error_of;
using namespace korvex::three_d::testing;
using model::Json;

// Expected also when just one id of a list is bad: {0, 3} is refused although part 0 is valid, so
// bad ids are not silently dropped.
const char* const NO_VALID_PART = "请至少显示一个有效零件";

// Needs a single-channel CV_64F matrix with one row per triangle and three columns; at<> does not
// check this in release builds.
cv::Vec3d row_color(const cv::Mat& colors, int t)
{
    return {colors.at<double>(t, 0), colors.at<double>(t, 1), colors.at<double>(t, 2)};
}

// Data pointers are compared, not values: a full selection must neither clone nor recentre an
// array.
TEST(SelectParts, AllPartsShareEveryArray)
{
    const ModelMesh mesh = three_cubes();
    EXPECT_EQ(available_ids(mesh), (std::vector<int>{0, 1, 2}));  // part 3 owns no triangle
    // The second list is unsorted and names part 1 twice, yet it still covers the three parts that
    // own triangles, so it must behave like an absent list.
    for (const std::optional<std::vector<int>>& ids : {std::optional<std::vector<int>>(),
                                                       std::optional<std::vector<int>>({2, 0, 1, 1})}) {
        const ModelMesh all = select_parts(mesh, ids);
        EXPECT_EQ(all.vertices.data, mesh.vertices.data);
        EXPECT_EQ(all.triangles.data, mesh.triangles.data);
        EXPECT_EQ(all.colors->data, mesh.colors->data);
        EXPECT_EQ(all.edges->data, mesh.edges->data);
        EXPECT_EQ(all.contours->points.data, mesh.contours->points.data);
        EXPECT_EQ(all.bounds, mesh.bounds);
        EXPECT_EQ(all.selected_part_ids, (std::vector<int>{0, 1, 2}));
    }
    // A real subset is sorted and freed of duplicates too, not just a list that amounts to the
    // whole mesh.
    EXPECT_EQ(select_parts(mesh, std::vector<int>{2, 0, 2}).selected_part_ids, (std::vector<int>{0, 2}));
}

// The ids are requested as 2, 1 to show that the result is ordered by id and not by request.
TEST(SelectParts, SubsetIsCentredAndKeepsOnlyItsOwnLinesAndOutlines)
{
    const ModelMesh mesh = three_cubes();
    // Must be a clone: a plain copy would share the data, and the comparison at the end would hold
    // the array against itself.
    const cv::Mat source_vertices = mesh.vertices.clone();
    const ModelMesh sub = select_parts(mesh, std::vector<int>{2, 1});
    // Cubes at x 3…5 and at z 4…6: their box is x −1…5, y −1…1, z −1…6, centred at (2, 0, 2.5).
    EXPECT_EQ(sub.vertex_count(), 48);  // part 0's corners are gone
    // Twelve triangles per cube, so 24 of the source's 36 remain.
    EXPECT_EQ(sub.triangle_count(), 24);
    EXPECT_EQ(owners_of(sub.part_ids), (std::vector<int>{1, 2}));
    double low[3], high[3];
    // Centred means that the lowest value on an axis is minus the highest, and bounds holds full
    // extents, not half ones. On x the box −1…5 moves by −2 to −3…3, which gives an extent of 6.
    for (int axis = 0; axis < 3; ++axis) {
        cv::minMaxIdx(sub.vertices.col(axis), &low[axis], &high[axis]);
        EXPECT_DOUBLE_EQ(low[axis], -high[axis]) << axis;
        EXPECT_DOUBLE_EQ(sub.bounds[axis], high[axis] - low[axis]) << axis;
    }
    EXPECT_EQ(sub.bounds, (std::array<double, 3>{6, 2, 7}));
    // Corner indexes have to be renumbered along with the vertices: an index kept from the source
    // could point past the 48 that remain.
    for (int t = 0; t < sub.triangle_count(); ++t)
        for (int c = 0; c < 3; ++c)
            ASSERT_LT(sub.triangles.at<int>(t, c), sub.vertex_count());
    // Colours follow their triangles (part 1 green, part 2 blue).
    for (int t = 0; t < sub.triangle_count(); ++t) {
        // Part ids are not renumbered in a subset, so 1 and 2 still select the source's colours.
        const cv::Vec3d want = sub.part_ids.at<int>(t) == 1 ? cv::Vec3d(0, 1, 0) : cv::Vec3d(0, 0, 1);
        ASSERT_EQ(row_color(*sub.colors, t), want);
        // original_colors has to be filtered by the same rows as colors, or the two would disagree
        // about which triangle a row describes.
        ASSERT_EQ(row_color(*sub.original_colors, t), want);
    }
    // Edges: six per visible cube, moved by the same centre (the first side of the +x face of part 1 starts at
    // (5, −1, −1), which becomes (3, −1, −3.5)).
    ASSERT_EQ(sub.edges->rows, 12);
    EXPECT_EQ(owners_of(*sub.edge_part_ids), (std::vector<int>{1, 2}));
    EXPECT_EQ(sub.edges->at<cv::Vec3f>(0, 0), cv::Vec3f(3, -1, -3.5f));
    // Outlines: twelve per visible cube, on the moved cubes; part 0's would lie where x and z are both below 0.
    ASSERT_EQ(sub.contours->points.rows, 24);
    // A row is one segment with its end points in two Vec3f columns. After the move part 1 spans x
    // 1…3 and part 2 spans z 1.5…3.5, so no point of theirs can have x and z both negative.
    for (int k = 0; k < sub.contours->points.rows; ++k)
        for (int end = 0; end < 2; ++end) {
            const cv::Vec3f p = sub.contours->points.at<cv::Vec3f>(k, end);
            ASSERT_FALSE(p[0] < 0 && p[2] < 0) << p;
        }
    EXPECT_EQ(sub.selected_part_ids, (std::vector<int>{1, 2}));
    EXPECT_EQ(sub.part_keys, mesh.part_keys);  // ids keep their meaning
    // The source is untouched.
    EXPECT_EQ(cv::norm(mesh.vertices, source_vertices, cv::NORM_INF), 0.0);
    EXPECT_EQ(mesh.triangle_count(), 36);
}

TEST(SelectParts, Refusals)
{
    const ModelMesh mesh = three_cubes();
    // Copying the struct shares the arrays, but assigning an empty Mat or resetting an optional
    // changes just the copy, so mesh stays usable for the other rows.
    ModelMesh no_owners = mesh;
    no_owners.part_ids = cv::Mat();
    // The edge lines stay and their owners go. Such a mesh can still be shown whole, because
    // nothing has to be filtered, but it cannot be split by part.
    ModelMesh old_edges = mesh;
    old_edges.edge_part_ids.reset();
    // mesh is a reference member, so the three meshes have to be locals that outlive the table.
    const struct {
        const char* name;
        const ModelMesh& mesh;
        std::optional<std::vector<int>> ids;
        const char* error;
    } rows[] = {
        {"empty_list", mesh, std::vector<int>{}, NO_VALID_PART},
        {"listed_part_without_triangles", mesh, std::vector<int>{0, 3}, NO_VALID_PART},
        {"unknown_id", mesh, std::vector<int>{7}, NO_VALID_PART},
        {"negative_id", mesh, std::vector<int>{-1, 0}, NO_VALID_PART},
        {"mesh_without_part_ids", no_owners, std::nullopt, NO_VALID_PART},
        {"subset_of_lines_without_owners", old_edges, std::vector<int>{0}, "旧模型缺少零件边线归属，请重新读取模型"},
        {"all_of_lines_without_owners", old_edges, std::nullopt, "ok"},
    };
    // The trace adds the row's name to a failure, which would otherwise show just the two texts.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(user_error_of([&] { select_parts(row.mesh, row.ids); }), row.error);
    }
    // Neither lines nor owners: a subset has an empty line array.
    ModelMesh bare = old_edges;
    // With no lines there is nothing to assign to a part, so missing owners are no error here. The
    // subset gets an edge array that is present but has no rows, while edge_part_ids stays absent.
    bare.edges.reset();
    const ModelMesh sub = select_parts(bare, std::vector<int>{1});
    ASSERT_TRUE(sub.edges);
    EXPECT_EQ(sub.edges->rows, 0);
    EXPECT_FALSE(sub.edge_part_ids);
}

TEST(SelectionCache, RepeatedSubsetsAreServedFromTheCache)
{
    const ModelMesh mesh = three_cubes();
    // Room for two entries, so the third distinct subset below has to push one out.
    SelectionCache cache(2);
    const ModelMesh first = select_parts(mesh, std::vector<int>{0, 2}, &cache);
    // The list is reduced to {0, 2} before the lookup; otherwise the different order and the
    // duplicate would miss the first entry.
    const ModelMesh again = select_parts(mesh, std::vector<int>{2, 0, 0}, &cache);
    EXPECT_EQ(cache.hits(), 1u);
    // The same outline data, not just equal values, shows that the result was served and not
    // computed again.
    EXPECT_EQ(again.contours->points.data, first.contours->points.data);
    // All parts never enter the cache: nothing to compute.
    select_parts(mesh, std::nullopt, &cache);
    EXPECT_EQ(cache.size(), 1u);
    // Another mesh with equal contents is another source: its arrays, not their values, key the entry.
    ModelMesh reread = mesh;
    // Replacing the vertices alone is enough to miss the cache, although the other arrays are
    // still shared with mesh.
    reread.vertices = mesh.vertices.clone();
    const ModelMesh other = select_parts(reread, std::vector<int>{0, 2}, &cache);
    EXPECT_EQ(cache.hits(), 1u);
    EXPECT_NE(other.contours->points.data, first.contours->points.data);
    // The oldest entry makes room: the first subset is computed again.
    select_parts(mesh, std::vector<int>{1}, &cache);
    // The cache held {0, 2} of mesh and {0, 2} of reread. Adding {1} drops the former, so the size
    // stays at 2.
    EXPECT_EQ(cache.size(), 2u);
    select_parts(mesh, std::vector<int>{0, 2}, &cache);
    // Still one hit: asking for {0, 2} of mesh was a miss this time.
    EXPECT_EQ(cache.hits(), 1u);
}

TEST(SelectionRecord, DefaultsAndQuality)
{
    ModelMesh mesh = three_cubes();
    // No selection was made on this mesh, so the record lists the parts that own triangles. Part 3
    // owns none, and its key "k3" does not appear.
    const Json all = selection_record(mesh);
    // Comparing the dumped text pins the order of the keys as well as their values.
    EXPECT_EQ(all.dump(), Json::parse(R"({"selected_part_ids": [0, 1, 2], "selected_part_keys": ["k0", "k1", "k2"],
        "selected_part_names": ["底座", "侧块", "顶块"], "model_quality": "fast",
        "model_signature": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})").dump());
    const Json sub = selection_record(select_parts(mesh, std::vector<int>{2}));
    EXPECT_EQ(sub["selected_part_ids"], Json::array({2}));
    EXPECT_EQ(sub["selected_part_keys"], Json::array({"k2"}));
    EXPECT_EQ(sub["selected_part_names"], Json::array({"顶块"}));

    // An absent tolerance counts as fine. The rows leave open where between 0.08 and 0.35 the
    // quality changes.
    const struct {
        std::optional<double> tolerance;
        const char* quality;
    } rows[] = {{0.08, "fine"}, {0.35, "fast"}, {std::nullopt, "fine"}, {0.05, "fine"}};
    for (const auto& row : rows) {
        mesh.tolerance = row.tolerance;
        EXPECT_EQ(selection_record(mesh)["model_quality"], row.quality);
    }
    // A mesh without keys or signature still yields both fields, as an empty array and an empty
    // text, so a reader of the record finds them present and not null.
    mesh.part_keys.clear();
    mesh.model_signature.reset();
    EXPECT_EQ(selection_record(mesh)["selected_part_keys"], Json::array());
    EXPECT_EQ(selection_record(mesh)["model_signature"], "");
}

TEST(RestoreSelection, KeysWinThenIdsThenEverything)
{
    const ModelMesh mesh = three_cubes();
    // The record holds the key "k1" and the id 1, which agree for this mesh but not for the next
    // one.
    const Json record = selection_record(select_parts(mesh, std::vector<int>{1}));
    // A second read in which the parts come in another order: "k1" is now id 2.
    ModelMesh reread = mesh;
    // Id 1 now belongs to "k2". Restoring by id would quietly show the wrong part; a result of 2
    // proves that the key decided.
    reread.part_keys = {"k0", "k2", "k1", "k3"};
    EXPECT_EQ(restore_selection(reread, record).selected_part_ids, (std::vector<int>{2}));

    // selected stays nullopt in the rows that are refused, since the comparison with it is not
    // reached there.
    const struct {
        const char* name;
        Json record;
        std::optional<std::vector<int>> selected;
        const char* error;
    } rows[] = {
        {"duplicate_keys", {{"selected_part_keys", {"k2", "k2", "k0"}}}, std::vector<int>{0, 2}, "ok"},
        {"empty_keys_fall_back_to_ids", {{"selected_part_keys", Json::array()}, {"selected_part_ids", {2}}},
         std::vector<int>{2}, "ok"},
        {"neither_selects_all", Json::object(), std::vector<int>{0, 1, 2}, "ok"},
        {"unknown_key", {{"selected_part_keys", {"k0", "k9"}}}, std::nullopt,
         "模型零件结构已改变，请重新导入后选择零件"},
        {"key_that_is_no_text", {{"selected_part_keys", {0}}}, std::nullopt,
         "模型零件结构已改变，请重新导入后选择零件"},
        // Stale or hand-edited id lists are refused, never used as indexes.
        {"stale_id", {{"selected_part_ids", {1, 40}}}, std::nullopt, NO_VALID_PART},
        {"fractional_id", {{"selected_part_ids", {1.5}}}, std::nullopt, NO_VALID_PART},
        {"text_id", {{"selected_part_ids", {"1"}}}, std::nullopt, NO_VALID_PART},
        {"ids_not_a_list", {{"selected_part_ids", "all"}}, std::nullopt, NO_VALID_PART},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The inner check runs inside the lambda because the restored mesh exists only when
        // nothing was thrown. The optional equals the vector if it holds the same ids.
        EXPECT_EQ(user_error_of([&] {
                      const ModelMesh got = restore_selection(mesh, row.record);
                      EXPECT_EQ(got.selected_part_ids, row.selected);
                  }),
                  row.error);
    }
    // The record has keys and this mesh has none. That is refused and not answered with the
    // recorded ids: ids serve when the record lacks keys, not when the mesh does.
    ModelMesh keyless = mesh;
    keyless.part_keys.clear();
    EXPECT_EQ(user_error_of([&] { restore_selection(keyless, record); }), "模型零件结构已改变，请重新导入后选择零件");
}

// A real model read twice: parts chosen on the quick read are found by key on the fine read.
TEST(RestoreSelection, QuickReadChoiceSurvivesTheFineRead)
{
    korvex::testing::TempDir dir;
    testing::write_three_parts(dir / "parts.step");
    // The two tolerances give the record qualities "fast" and "fine" for the same file.
    const ModelMesh quick = read_step(dir / "parts.step", 0.35);
    const ModelMesh fine = read_step(dir / "parts.step", 0.08);
    ASSERT_EQ(quick.parts.size(), 3u);
    ASSERT_GT(fine.triangle_count(), quick.triangle_count());  // the cylinder is tessellated finer

    // A part's id is its index in parts. A name that is not found would give 3, and then no id
    // would be left out below.
    const int cylinder = static_cast<int>(std::find(quick.parts.begin(), quick.parts.end(), "圆柱") - quick.parts.begin());
    std::vector<int> others;
    for (int id : available_ids(quick))
        if (id != cylinder)
            others.push_back(id);
    // The record comes from the quick mesh and is applied to the fine one, whose triangles differ;
    // the parts' keys are what connects the two.
    const Json record = selection_record(select_parts(quick, others));
    EXPECT_EQ(record["model_quality"], "fast");
    const ModelMesh restored = restore_selection(fine, record);
    std::vector<std::string> names;
    // Owner ids index parts, so the names show which bodies are really in the restored triangles,
    // independently of selected_part_ids.
    for (int id : owners_of(restored.part_ids))
        names.push_back(restored.parts[static_cast<std::size_t>(id)]);
    // Sorted so that the reader's part order does not matter. The order is by UTF-8 bytes: 小
    // begins with E5 and 方 with E6, so 小块 comes first.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"小块", "方块"}));
    EXPECT_EQ(selection_record(restored)["selected_part_keys"], record["selected_part_keys"]);
}

TEST(Highlight, TintsACopyOnlyWhenAsked)
{
    const ModelMesh mesh = three_cubes();
    // An empty list must not cost a copy of the colours.
    EXPECT_EQ(highlight(mesh, {}).colors->data, mesh.colors->data);
    const ModelMesh tinted = highlight(mesh, {1});
    EXPECT_NE(tinted.colors->data, mesh.colors->data);
    for (int t = 0; t < mesh.triangle_count(); ++t) {
        const int part = mesh.part_ids.at<int>(t);
        // The tint replaces a part's colour outright; it is not blended with it.
        ASSERT_EQ(row_color(*tinted.colors, t), part == 1 ? SELECTION_TINT : row_color(*mesh.colors, t));
        // Green is 1 for part 1 and 0 for the red and blue cubes, so a tint written into the
        // shared array would show up here.
        ASSERT_EQ(row_color(*mesh.colors, t)[1], part == 1 ? 1.0 : 0.0);  // the input keeps its green
    }
}

TEST(PreviewAppearance, StylesThatShowNoColoursComeBackAsTheyAre)
{
    ModelMesh hidden = three_cubes();
    hidden.render_style = "hidden_lines";
    ModelMesh colourless = three_cubes();
    colourless.colors.reset();
    // Part 1 gets a colour and an opacity, and the call also selects part 0. Both inputs are
    // given, so an unchanged result is due to the style or the missing colours and not to a lack
    // of work.
    const Overrides overrides{{1, {cv::Vec3d(1, 1, 0), 0.5}}};
    for (const ModelMesh* mesh : {&hidden, &colourless}) {
        const ModelMesh out = preview_appearance(*mesh, overrides, {0});
        EXPECT_FALSE(out.preview_opacity);
        EXPECT_EQ(out.vertices.data, mesh->vertices.data);
        // The colourless mesh has no array to point to, so its absence is compared as nullptr on
        // both sides.
        EXPECT_EQ(out.colors ? out.colors->data : nullptr, mesh->colors ? mesh->colors->data : nullptr);
    }
}

// Arrays that disagree in length are a broken record: refused, never read past their end.
TEST(PreviewAppearance, MismatchedArraysAreRefused)
{
    ModelMesh short_ids = three_cubes();
    // Ten owner rows remain for 36 triangles, so a loop over the triangles would run past the end
    // of the ids.
    short_ids.part_ids = short_ids.part_ids.rowRange(0, 10).clone();
    EXPECT_THROW(preview_appearance(short_ids, {{0, {std::nullopt, 0.5}}}), ProgrammingError);
    EXPECT_THROW(highlight(short_ids, {0}), ProgrammingError);
    ModelMesh bad_index = three_cubes();
    // Cloned before the write, because element writes go through to every Mat that shares the
    // data.
    bad_index.triangles = bad_index.triangles.clone();
    // Triangle 0 belongs to part 0, the part selected below, so the bad index is met while the
    // subset is built.
    bad_index.triangles.at<int>(0, 0) = 1000;
    EXPECT_THROW(select_parts(bad_index, std::vector<int>{0}), ProgrammingError);
}

TEST(PreviewAppearance, TintOverridesAndOpacities)
{
    const ModelMesh mesh = three_cubes();
    // Even without overrides or a selection the result has its own colour array, equal in value to
    // the source's, plus an opacity of 1 per triangle. Edges and outlines are not filtered and
    // stay shared.
    const ModelMesh plain = preview_appearance(mesh, {});
    EXPECT_NE(plain.colors->data, mesh.colors->data);
    EXPECT_EQ(cv::norm(*plain.colors, *mesh.colors, cv::NORM_INF), 0.0);
    // The comparison yields a mask that is non-zero where an opacity differs from 1, so a count of
    // 0 means that none does.
    EXPECT_EQ(cv::countNonZero(*plain.preview_opacity != 1.0f), 0);
    EXPECT_EQ(plain.edges->data, mesh.edges->data);
    EXPECT_EQ(plain.contours->points.data, mesh.contours->points.data);

    // Parts 0 and 2 selected, part 2 with its own colour, part 1 selected too with only an opacity.
    const cv::Vec3d orange(1, 0.5, 0);
    // A part's own colour wins over the selection tint, and the tint wins over the mesh colour.
    // Opacity is independent of both: part 1 is tinted at 0.25, part 0 tinted at 1, and part 2
    // orange at 1.
    const ModelMesh shown = preview_appearance(mesh, {{2, {orange, std::nullopt}}, {1, {std::nullopt, 0.25}}},
                                               {0, 2, 1});
    for (int t = 0; t < mesh.triangle_count(); ++t) {
        const int part = mesh.part_ids.at<int>(t);
        ASSERT_EQ(row_color(*shown.colors, t), part == 2 ? orange : SELECTION_TINT) << t;
        ASSERT_FLOAT_EQ(shown.preview_opacity->at<float>(t), part == 1 ? 0.25f : 1.0f);
    }
    EXPECT_EQ(row_color(*mesh.colors, 0), cv::Vec3d(1, 0, 0));  // the source never changes
}

TEST(PreviewAppearance, TranslucentPartsLoseTheirLinesOnlyInTheEdgeStyle)
{
    ModelMesh edged = three_cubes();
    edged.render_style = "edges";
    ModelMesh shaded = three_cubes();
    // outlines counts contour rows, twelve per cube: two opaque cubes give 24, three give 36. An
    // opacity below 1 makes a part translucent, while exactly 1 is an override that hides no line.
    const struct {
        const char* name;
        const ModelMesh& mesh;
        Overrides overrides;
        std::vector<int> edge_owners;
        int outlines;
    } rows[] = {
        {"edges_part_1_translucent", edged, {{1, {std::nullopt, 0.4}}}, {0, 2}, 24},
        {"shaded_keeps_all", shaded, {{1, {std::nullopt, 0.4}}}, {0, 1, 2}, 36},
        {"opacity_one_filters_nothing", edged, {{1, {std::nullopt, 1.0}}}, {0, 1, 2}, 36},
        {"all_translucent", edged, {{0, {std::nullopt, 0.5}}, {1, {std::nullopt, 0.5}}, {2, {std::nullopt, 0.0}}}, {}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ModelMesh out = preview_appearance(row.mesh, row.overrides);
        // The owner array stays set even when no line is left, so it can be dereferenced in the
        // all_translucent row too.
        EXPECT_EQ(owners_of(*out.edge_part_ids), row.edge_owners);
        // Six edge rows per remaining part: owners {0, 2} give 12.
        EXPECT_EQ(out.edges->rows, static_cast<int>(row.edge_owners.size()) * 6);
        EXPECT_EQ(out.contours->points.rows, row.outlines);
    }
}

TEST(PreviewAppearance, CacheServesTheSameOpaquePartsOfTheSameArrays)
{
    ModelMesh mesh = three_cubes();
    mesh.render_style = "edges";
    AppearanceCache cache;
    // Part 1 becomes translucent, which leaves 0 and 2 as the opaque parts that the cache goes by.
    const Overrides half{{1, {std::nullopt, 0.4}}};
    const ModelMesh first = preview_appearance(mesh, half, {}, &cache);
    // Another colour and another list selection keep the opaque parts: the candidates are reused.
    const ModelMesh second = preview_appearance(mesh, {{1, {cv::Vec3d(0, 0, 0), 0.7}}}, {2}, &cache);
    // An opacity of 0.7 instead of 0.4 still leaves part 1 translucent, so the opaque parts are
    // the same and nothing is computed again.
    EXPECT_EQ(cache.computed, 1u);
    EXPECT_EQ(second.contours->points.data, first.contours->points.data);
    EXPECT_EQ(second.edges->rows, first.edges->rows);
    // Other opaque parts replace the single entry.
    preview_appearance(mesh, {{0, {std::nullopt, 0.4}}}, {}, &cache);
    EXPECT_EQ(cache.computed, 2u);
    // Part 0 is now the translucent one. The entry holds just the latest set of opaque parts.
    EXPECT_EQ(cache.entry->opaque_ids, (std::vector<int>{1, 2}));
    // Equal values in new arrays are another mesh.
    ModelMesh copy = mesh;
    copy.vertices = mesh.vertices.clone();
    // The overrides equal those of the previous call, so the new vertex array alone causes the
    // third computation.
    preview_appearance(copy, {{0, {std::nullopt, 0.4}}}, {}, &cache);
    EXPECT_EQ(cache.computed, 3u);
    // Without a cache the candidates are computed on every call, each time new.
    EXPECT_NE(preview_appearance(mesh, half).contours->points.data, preview_appearance(mesh, half).contours->points.data);
}

}  // namespace
}  // namespace korvex::three_d::model_parts_test
