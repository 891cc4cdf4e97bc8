// Round signatures, restore records, baselines and the stretch prepared on them.
#include "app/scale/scale_repair_flow.h"

#include "app/model/edit_history.h"
#include "app/model/project.h"
#include "app/model/view_pixels.h"
#include "platform/errors.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <set>

namespace korvex::scale::scale_repair_flow_test {
namespace {

namespace fs = std::filesystem;
using model::Json;
using model::View;

const cv::Scalar WHITE(255, 255, 255, 255);

// Full paths, not recursive, in the form that `RepairResult::created` uses, so the two can be
// compared directly.
std::set<std::string> files_in(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().string());
    return names;
}

// A history entry like the one a stretch leaves: `base_index` is the number of earlier steps to
// keep, `base_angle` the angle to return to. The image paths are empty, so it suits tests that
// read no pixels.
Json stretch_step(int base_index, double base_angle)
{
    return {{"op", "比例拉伸修复"}, {"image", ""}, {"restore", ""}, {"rotation", 0}, {"before_angle", 0},
            {"details", {{"schema", 1}, {"base_index", base_index}, {"base_angle", base_angle}}}};
}

Json plain_step(const char* op)
{
    return {{"op", op}, {"image", ""}, {"restore", ""}, {"rotation", 0}, {"before_angle", 0}, {"details", {}}};
}

// Every test works on files in the project's own work folder, which the destructor removes. The
// members are still alive in the destructor's body, so `project.work` can be used there.
struct RepairFlow : ::testing::Test {
    model::Project project;
    ~RepairFlow() override { fs::remove_all(project.work); }

    // A white page with a black block of `content` pixels, 6 px in from the edges.
    View drawn(const std::string& name, const std::string& uid, cv::Size content)
    {
        // The border makes the content size known exactly: {200, 100} gives a 212 x 112 page.
        cv::Mat page(content.height + 12, content.width + 12, CV_8UC4, WHITE);
        page(cv::Rect(cv::Point(6, 6), content)).setTo(cv::Scalar(0, 0, 0, 255));
        const std::string path = project.png(page);
        return View{.image = path, .source = "/home/u/scan.png", .name = name, .uid = uid};
    }

    // Heights agree between 主视图 and 左视图; the depth of 俯视图 (40) disagrees with 左视图 (80).
    std::vector<View> group()
    {
        // Two dimensions already agree with all factors at 1: height 100 in front and left, width
        // 200 in front and top. The stretch therefore has the depth to settle; `iso` is no
        // projection view and stays out of it.
        return {drawn("主视图", "front", {200, 100}), drawn("左视图", "left", {80, 100}),
                drawn("俯视图", "top", {200, 40}), drawn("立体图", "iso", {90, 90})};
    }

    static model::Factors ones() { return {{"front", 1.0}, {"left", 1.0}, {"top", 1.0}, {"iso", 1.0}}; }

    // The dialog's round snapshot: its own entries and a copy of every view.
    static Json snapshot(const std::vector<View>& views)
    {
        // The views are serialised here, so later changes to them do not reach the snapshot.
        Json states = Json::array();
        for (const View& view : views)
            states.push_back(model::view_to_json(view));
        return {{"factors", {{"front", 100.0}}}, {"reference", "front"}, {"note", "打开时"},
                {"view_states", states}};
    }
};

// Each case changes one thing in a copy of `base`, and `differs` tells whether the signature has
// to change with it. What the scale dialog writes about a round must not count, or the dialog
// would invalidate its own result; what affects the picture or the user's choices must.
TEST_F(RepairFlow, SignatureKeepsContentNotEvidenceOrPlaces)
{
    View base = drawn("主视图", "a", {40, 30});
    // Set to an empty string so that the case that resets the mask compares an empty one with an
    // absent one.
    base.mask = "";
    // A real step, so that the history case has an `op` to change.
    base.meta["edit_steps"] = Json::array({{{"op", "裁剪"}, {"image", base.image}, {"restore", base.image},
                                            {"rotation", 0}, {"before_angle", 0}, {"details", {}}}});
    const std::string original = state_signature({base});
    const struct {
        const char* name;
        std::function<void(View&)> change;
        bool differs;
    } cases[] = {
        {"px_per_unit", [](View& v) { v.px_per_unit = 3; }, false},
        {"scale fields", [](View& v) { v.scale_key = "verified:x"; v.scale_basis = "b"; }, false},
        {"confirmed and warnings", [](View& v) { v.confirmed = true; v.warnings = {"w"}; }, false},
        {"dialog meta",
         [](View& v) {
             // Evidence and state kept by the dialog, including the restore record that holds a
             // signature itself. If that record were signed, storing the guard in it would change
             // the value being guarded.
             for (const char* key : {"scale_review", "scale_before", "scale_ui_state", "projection_axes_swapped",
                                     "stretch_flow_v20", "stretch_restore_v20"})
                 v.meta[key] = {{"x", 1}};
         },
         false},
        {"white background written out", [](View& v) { v.meta["image_background"] = "white"; }, false},
        {"empty mask as absent", [](View& v) { v.mask.reset(); }, false},
        {"black background", [](View& v) { v.meta["image_background"] = "black"; }, true},
        {"angle", [](View& v) { v.angle = 90; }, true},
        {"name", [](View& v) { v.name = "后视图"; }, true},
        {"manual check", [](View& v) { v.meta["manual_scale_checked"] = true; }, true},
        {"selection", [](View& v) { v.selected = false; }, true},
        {"history", [](View& v) { v.meta["edit_steps"][0]["op"] = "旋转"; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        View changed = base;
        c.change(changed);
        EXPECT_EQ(state_signature({changed}) != original, c.differs);
    }
    EXPECT_EQ(original.size(), 64u);
    EXPECT_EQ(original.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(RepairFlow, SignatureFollowsBytesAndOrderOnly)
{
    std::vector<View> views{drawn("主视图", "a", {40, 30}), drawn("左视图", "b", {20, 30})};
    const model::Factors factors{{"b", 0.5}, {"a", 1.0}};
    const std::string before = state_signature(views, factors, "a", {"b", "a"}, {{"k", 1}});

    // The same bytes under other names in another folder.
    testing::TempDir elsewhere;
    // The new path differs in folder and file name while the bytes stay the same, as when a
    // project is unpacked elsewhere.
    for (View& view : views) {
        const fs::path moved = elsewhere / (view.uid + ".png");
        fs::copy_file(view.image, moved);
        view.image = moved.string();
    }
    // The factors are listed in the opposite order too. What counts is which uid has which factor,
    // whereas the order of the views matters, as the next line shows.
    EXPECT_EQ(state_signature(views, {{"a", 1.0}, {"b", 0.5}}, "a", {"a", "b"}, {{"k", 1}}), before);
    EXPECT_NE(state_signature({views[1], views[0]}, factors, "a", {"a", "b"}, {{"k", 1}}), before);
    EXPECT_NE(state_signature(views, factors, "b", {"a", "b"}, {{"k", 1}}), before);

    // A NaN factor and an infinite context value are refused with an error instead of being
    // signed.
    EXPECT_EQ(testing::user_error_of([&] { state_signature(views, {{"a", std::nan("")}}); }),
              "记录中存在非有限数值，无法保存");
    EXPECT_THROW(state_signature(views, {}, std::nullopt, {}, {{"x", INFINITY}}), UserError);
    // The signature reads the image files, so it cannot be formed once one is gone.
    fs::remove(views[0].image);
    EXPECT_THROW(state_signature(views), MissingFile);
}

TEST(Baseline, TakesBackTheLastStretch)
{
    // Adds a stamp to the view so that the expectations can see `baseline` drop it.
    const auto with = [](Json history, double angle) {
        View view{.image = "/w/a.png", .angle = angle};
        view.meta["edit_steps"] = std::move(history);
        view.meta["stretch_flow_v20"] = "stamp";
        return view;
    };
    // `base_index` 1 keeps the first step and drops the stretch. The view's present angle is added
    // to `base_angle`: 0 + 90 = 90 here, and 90 + 90 = 180 below.
    const View turned_after = baseline(with(Json::array({plain_step("裁剪"), stretch_step(1, 90)}), 0));
    EXPECT_EQ(turned_after.meta["edit_steps"], Json::array({plain_step("裁剪")}));
    EXPECT_EQ(turned_after.angle, 90);
    EXPECT_FALSE(turned_after.meta.contains("stretch_flow_v20"));
    EXPECT_EQ(baseline(with(Json::array({plain_step("裁剪"), stretch_step(1, 90)}), 90)).angle, 180);
    // Base 0 keeps an empty history rather than none.
    EXPECT_EQ(baseline(with(Json::array({stretch_step(0, 0)}), 0)).meta["edit_steps"], Json::array());

    // Without a stretch in the history, the stamp alone is removed; the step and the angle of 30
    // stay.
    const View untouched = with(Json::array({plain_step("裁剪")}), 30);
    View expected = untouched;
    expected.meta.erase("stretch_flow_v20");
    EXPECT_EQ(baseline(untouched), expected);

    // The crop was made on the stretched pixels, so the stretch beneath it cannot be taken out by
    // itself and the call is refused.
    EXPECT_EQ(testing::user_error_of(
                  [&] { baseline(with(Json::array({stretch_step(0, 0), plain_step("裁剪")}), 0)); }),
              "拉伸后已有新的像素编辑，请先撤销该次拉伸及后续编辑，再完成编辑后拉伸；整组未修改。");
}

// Metadata is stored as pairs of presence and value. `[true, ...]` is written back, while `[false,
// null]` says that the key was absent and has to be removed on restoring. `had_steps` makes the
// same distinction between no history and an empty one. Comparing the text also pins key order and
// number format, such as 90.0.
TEST(RestoreRecord, KeepsFieldsMetaPairsAndSteps)
{
    View view{.image = "/w/a.png", .angle = 90, .px_per_unit = 2.5, .scale_basis = "b", .scale_key = "k"};
    view.meta["scale_review"] = {{"relative_factor", 0.5}};
    const Json record = restore_record(view, {{"note", "n"}});
    EXPECT_EQ(model::json_dumps(record),
              R"({"schema": 1, "fields": {"angle": 90.0, "confirmed": false, "px_per_unit": 2.5, "scale_key": "k", )"
              R"("scale_basis": "b"}, "meta": {"scale_review": [true, {"relative_factor": 0.5}], )"
              R"("scale_before": [false, null], "scale_ui_state": [false, null], )"
              R"("projection_axes_swapped": [false, null], "manual_scale_checked": [false, null], )"
              R"("stretch_flow_v20": [false, null]}, "had_steps": false, "steps": [], "ui": {"note": "n"}})");
}

TEST_F(RepairFlow, SavedRoundRestoresOnlyTheExactStretchedRound)
{
    const std::vector<View> views = group();
    const Json before = snapshot(views);
    // Writes a restore record into each stretched view, with the state in `before` as what a later
    // restore returns to.
    const StretchRound round = prepare_stretch_round(project, views, ones(), "front", {}, before, Json::object());
    const std::vector<View>& stretched = round.repair.views;
    Json current = snapshot(stretched);
    // Differs from the note in `before`, so the check of the restored note proves that it comes
    // from the record and not from `current`.
    current["note"] = "拉伸后";

    const std::optional<Json> saved = saved_round_state(current, stretched, project.work);
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["note"], "打开时");
    for (std::size_t i = 0; i < views.size(); ++i) {
        SCOPED_TRACE(views[i].uid);
        // Every view state is the view before the stretch: history, fields and meta entries alike.
        EXPECT_EQ(model::view_from_json((*saved)["view_states"][i]), views[i]);
    }

    // Each case spoils one thing in a copy of the stretched views. The answer must be an empty
    // optional, not an exception, even for a NaN or a deleted file, which make `state_signature`
    // throw.
    const struct {
        const char* name;
        std::function<void(std::vector<View>&)> change;
    } refusals[] = {
        {"record missing", [](std::vector<View>& v) { v[1].meta.erase("stretch_restore_v20"); }},
        {"other schema", [](std::vector<View>& v) { v[2].meta["stretch_restore_v20"]["schema"] = 2; }},
        {"other guard", [](std::vector<View>& v) { v[0].meta["stretch_restore_v20"]["guard"] = "0"; }},
        {"renamed since", [](std::vector<View>& v) { v[3].name = "参考图"; }},
        {"order changed", [](std::vector<View>& v) { std::swap(v[0], v[1]); }},
        {"fewer views", [](std::vector<View>& v) { v.pop_back(); }},
        {"NaN kept", [](std::vector<View>& v) { v[0].angle = std::nan(""); }},
        {"file deleted",
         [this](std::vector<View>& v) {
             const fs::path copy = project.work / "iso-copy.png";  // the original stays for the other cases
             fs::copy_file(v[3].image, copy);
             v[3].image = copy.string();
             fs::remove(copy);
         }},
        {"record damaged", [](std::vector<View>& v) { v[0].meta["stretch_restore_v20"].erase("ui"); }},
        // Records write back their own fields and meta keys only, never a file reference.
        {"record sets the image",
         [](std::vector<View>& v) { v[0].meta["stretch_restore_v20"]["fields"]["image"] = "/etc/passwd"; }},
        {"record sets other meta",
         [](std::vector<View>& v) { v[0].meta["stretch_restore_v20"]["meta"]["native"] = {true, "/etc/passwd"}; }},
        {"record carries view states",
         [](std::vector<View>& v) { v[0].meta["stretch_restore_v20"]["ui"]["view_states"] = Json::array(); }},
        {"step outside the work folder",
         [](std::vector<View>& v) {
             // Both paths of the recorded step point outside `project.work`, so the record must
             // not be written back into the view.
             Json& record = v[1].meta["stretch_restore_v20"];
             record["steps"] = Json::array({plain_step("裁剪")});
             record["steps"][0]["image"] = "/etc/passwd";
             record["steps"][0]["restore"] = "/etc/passwd";
         }},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        std::vector<View> changed = stretched;
        c.change(changed);
        EXPECT_FALSE(saved_round_state(current, changed, project.work));
    }
    // Evidence and moved files do not matter.
    std::vector<View> moved = stretched;
    // `scale_key` and `scale_review` are outside the signature, so changing them leaves the guard
    // valid.
    moved[0].scale_key = "verified:other";
    moved[0].meta["scale_review"] = {{"relative_factor", 2}};
    EXPECT_TRUE(saved_round_state(current, moved, project.work));
    EXPECT_FALSE(saved_round_state(current, {}, project.work));
}

TEST_F(RepairFlow, MissingMetaKeysAreRemovedAndStepsFollowTheRecord)
{
    View view = drawn("主视图", "solo", {20, 20});
    // At this point the view has neither a manual check nor a history, and the record notes both
    // as absent.
    view.meta["stretch_restore_v20"] = restore_record(view, {{"note", "old"}});
    view.meta["manual_scale_checked"] = true;  // added after the record was made
    view.meta["edit_steps"] = Json::array();
    // Signed last, because the manual check added above is part of the signature and an earlier
    // guard would no longer match. Storing the guard does not disturb it, since the restore record
    // itself is not signed.
    view.meta["stretch_restore_v20"]["guard"] = state_signature({view});
    const Json state{{"note", "now"}, {"view_states", Json::array({model::view_to_json(view)})}};
    // The result comes from the record: the three metadata keys disappear again and the note goes
    // from "now" back to "old".
    const std::optional<Json> saved = saved_round_state(state, {view}, project.work);
    ASSERT_TRUE(saved);
    const Json& meta = (*saved)["view_states"][0]["meta"];
    EXPECT_FALSE(meta.contains("manual_scale_checked"));
    EXPECT_FALSE(meta.contains("edit_steps"));
    EXPECT_FALSE(meta.contains("stretch_restore_v20"));
    EXPECT_EQ((*saved)["note"], "old");
}

TEST_F(RepairFlow, PreparedRepairStretchesBaselinesAndListsItsFiles)
{
    const std::vector<View> views = group();
    const std::set<std::string> before = files_in(project.work);
    RepairResult result = prepare_repair(project, views, ones(), "front");

    std::set<std::string> added = files_in(project.work);
    // What remains is what the call wrote. `created` must list exactly these files, so that a
    // caller who gives the repair up can delete them.
    for (const std::string& old : before)
        added.erase(old);
    EXPECT_EQ(std::set<std::string>(result.created.begin(), result.created.end()), added);
    EXPECT_FALSE(result.created.empty());
    ASSERT_EQ(result.views.size(), 4u);
    EXPECT_EQ(result.views[0].uid, "front");
    // The front view sets width and height, so it gets no stretch step of its own.
    EXPECT_TRUE(model::steps(result.views[0]).empty());
    // The projection view has its direction recorded even though nothing is swapped; the
    // perspective view gets no such entry.
    EXPECT_EQ(result.views[0].meta["projection_axes_swapped"], false);
    EXPECT_FALSE(result.views[3].meta.contains("projection_axes_swapped"));
    EXPECT_TRUE(result.axis_swaps.empty());
    // Factors are rounded to five decimals, so multiplying by 100000 must give a whole number:
    // 0.12345 becomes 12345.
    for (const auto& [uid, factor] : result.factors)  // to 0.001 %
        EXPECT_NEAR(factor * 100000, std::round(factor * 100000), 1e-6) << uid;
    EXPECT_EQ(*result.factors.find("front"), 1.0);

    // Stretching again starts from the baselines: still one stretch step on the earlier history.
    std::vector<View> again = views;
    // Matched by uid, so the second repair does not depend on the order in which the first
    // returned its views.
    for (const View& view : result.views)
        for (View& mine : again)
            if (mine.uid == view.uid)
                mine = view;
    const RepairResult second = prepare_repair(project, again, result.factors, "front");
    for (const View& view : second.views) {
        int stretches = 0;
        // The comparison yields 0 or 1, so the sum is the number of stretch steps. Two would mean
        // that the second repair had stretched pixels already stretched by the first.
        for (const Json& step : model::steps(view))
            stretches += step["op"] == "比例拉伸修复";
        EXPECT_LE(stretches, 1) << view.uid;
    }
}

TEST_F(RepairFlow, FailuresLeaveNoFileBehind)
{
    const std::vector<View> views = group();
    const std::set<std::string> before = files_in(project.work);
    // No participant: the proposal refuses before anything is written.
    EXPECT_NE(testing::user_error_of([&] { prepare_repair(project, views, {{"nobody", 1.0}}, std::nullopt); }), "ok");
    EXPECT_EQ(files_in(project.work), before);

    // Failures after the stretch wrote its files: the round's own checks.
    std::vector<View> outside = views;
    outside[1].meta["edit_steps"] = Json::array({plain_step("裁剪")});
    outside[1].meta["edit_steps"][0]["image"] = outside[1].meta["edit_steps"][0]["restore"] = views[1].image;
    // A step naming a file outside the work folder (as a hand-made project could).
    testing::TempDir elsewhere;
    const fs::path foreign = elsewhere / "x.png";
    fs::copy_file(views[1].image, foreign);
    // The file exists and can be read, so it is its place outside the work folder that causes the
    // refusal.
    outside[1].meta["edit_steps"][0]["image"] = outside[1].meta["edit_steps"][0]["restore"] = foreign.string();
    // Both cases pass the proposal and fail later, one on writing the restore record and one on
    // signing the settings. The stretched files exist by then and must be gone when the error
    // arrives.
    const struct {
        const char* name;
        std::vector<View> views;
        Json context;
        std::string error;
    } cases[] = {
        {"unsafe restore record", outside, Json::object(), "拉伸恢复记录包含不安全路径"},
        {"non-finite setting", views, {{"dpi", NAN}}, "记录中存在非有限数值，无法保存"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken afresh for each case, after `drawn` has written the group's own images.
        const std::set<std::string> start = files_in(project.work);
        EXPECT_EQ(testing::user_error_of([&] {
                      prepare_stretch_round(project, c.views, ones(), "front", {}, snapshot(c.views), c.context);
                  }),
                  c.error);
        EXPECT_EQ(files_in(project.work), start);
    }
}

TEST_F(RepairFlow, AnyFailureAfterTheStretchRemovesItsFiles)
{
    // Not a user error: a snapshot that is no record fails inside the round, after the stretched files exist.
    const std::vector<View> views = group();
    const std::set<std::string> start = files_in(project.work);
    // The JSON library's own exception reaches the caller unchanged, so the clean-up cannot depend
    // on the error being a `UserError`.
    EXPECT_THROW(prepare_stretch_round(project, views, ones(), "front", {}, Json::array({1}), Json::object()),
                 Json::exception);
    EXPECT_EQ(files_in(project.work), start);
}

TEST_F(RepairFlow, SavedAndReopenedRoundRestoresTheExactPixels)
{
    const std::vector<View> views = group();
    const StretchRound round = prepare_stretch_round(project, views, ones(), "front", {}, snapshot(views),
                                                     Json{{"dpi", 300}});
    project.views = round.repair.views;
    // Taken before saving, to be compared with the views read back from the file.
    const std::string signature = state_signature(project.views);

    testing::TempDir folder;
    project.save(folder / "round.orv");
    model::Project reopened = model::Project::load(folder / "round.orv");
    // The reopened project has a work folder of its own, which the fixture does not know. A
    // destructor removes it even when one of the ASSERTs below leaves the test early.
    struct Cleanup {
        fs::path work;
        ~Cleanup() { fs::remove_all(work); }
    } cleanup{reopened.work};

    EXPECT_EQ(state_signature(reopened.views), signature);
    // The stamp is the signature of the stretched views with factors, reference, swaps and
    // context. It can be recomputed after reopening only with the same five values that
    // `prepare_stretch_round` used.
    EXPECT_EQ(state_signature(reopened.views, round.repair.factors, "front", round.repair.axis_swaps,
                              Json{{"dpi", 300}}),
              round.stamp);
    // Takes the reopened work folder, because recorded step files are checked against the folder
    // the views now live in.
    const std::optional<Json> saved = saved_round_state(snapshot(reopened.views), reopened.views, reopened.work);
    ASSERT_TRUE(saved);
    for (std::size_t i = 0; i < views.size(); ++i) {
        SCOPED_TRACE(views[i].uid);
        const cv::Mat original = model::processed(views[i]);
        const cv::Mat restored = model::processed(model::view_from_json((*saved)["view_states"][i]));
        // Must be an ASSERT: `cv::norm` throws on matrices of different size. A largest difference
        // of 0 then means that no channel of any pixel changed.
        ASSERT_EQ(original.size(), restored.size());
        EXPECT_EQ(cv::norm(original, restored, cv::NORM_INF), 0);
    }
}

}  // namespace
}  // namespace korvex::scale::scale_repair_flow_test
