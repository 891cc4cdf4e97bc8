// The manual correction without widgets: loading views for the canvas, preparing copies from canvas states and
// committing them as one undo step.
#include "app/scale/manual_scale.h"

#include "app/model/edit_history.h"
#include "app/model/image_codec.h"
#include "app/model/project.h"
#include "platform/errors.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>

namespace korvex::scale::manual_scale_test {
namespace {

using model::Json;
using model::ManualViewState;
using model::View;

// White 80 x 60 with a dark 40 x 20 block at (10, 20): content box (10, 20, 50, 40).
cv::Mat drawing()
{
    // cv::Mat takes rows before columns, so 60, 80 gives a picture 80 wide and 60 high.
    cv::Mat im(60, 80, CV_8UC4, cv::Scalar(255, 255, 255, 255));
    // Rect holds x, y, width and height, while the content box is left, top, right, bottom: 10 +
    // 40 = 50 and 20 + 20 = 40, both just past the last dark pixel.
    im(cv::Rect(10, 20, 40, 20)).setTo(cv::Scalar(30, 40, 50, 255));
    return im;
}

// Collects the direct entries of a folder. As a set, two listings compare equal whatever order the
// iterator delivers; the comparison sees added and removed paths, not changed contents.
std::set<std::filesystem::path> files_in(const std::filesystem::path& folder)
{
    std::set<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        found.insert(entry.path());
    return found;
}

class ManualCorrection : public ::testing::Test {
protected:
    // The body runs before the members are destroyed, so project.work is still a valid path here.
    ~ManualCorrection() override { std::filesystem::remove_all(project.work); }

    // Stores a view and returns a reference into the project.views vector. A later add may
    // reallocate that vector, so use the reference before adding the next view.
    View& add(const std::string& uid, const std::string& name, const cv::Mat& im = drawing(),
              const std::string& group = "A")
    {
        View view{.image = project.png(im), .name = name, .group = group, .uid = uid};
        // Two old notes are planted so that tests can see which survive: a rescaled copy loses
        // both, an unprepared member of the same group loses scale_review at the commit, and a
        // renamed view keeps both.
        view.meta["scale_review"] = Json{{"note", "old"}};
        view.meta["scale_before"] = 1;
        return project.views.emplace_back(std::move(view));
    }

    // A state for every view, as the canvas hands it back untouched.
    StateList untouched() const
    {
        // States follow the order of project.views and leave out other groups, so a view of group
        // B gets in only when a test appends it. The name is copied from the view so that it does
        // not count as a rename.
        StateList states;
        for (const View& view : project.views)
            if (view.group == "A")
                states.emplace_back(view.uid, ManualViewState{.base_factor = 2.0, .name = view.name});
        return states;
    }

    // Returns a reference into the list, so a test can change the state in place; it holds until
    // the list is resized. An unknown uid throws, so a mistyped one cannot pass as a change
    // without effect.
    static ManualViewState& of(StateList& states, const std::string& uid)
    {
        for (auto& [key, state] : states)
            if (key == uid)
                return state;
        throw std::logic_error(uid);
    }

    model::Project project;
};

TEST(BoundedSize, ShrinksToTheBoundKeepingTheRatio)
{
    // The bound is 900 x 700 and the tighter side decides: 1000 x 1400 shrinks by 700 / 1400 to
    // 500 x 700. 1000 x 701 gives 630.9, rounded to 631; 30000 x 3 gives 0.09, raised to 1 so that
    // no side vanishes. 10 x 10 is not enlarged.
    const std::vector<std::pair<cv::Size, cv::Size>> cases{
        {{900, 700}, {900, 700}},   {{10, 10}, {10, 10}},     {{1800, 1000}, {900, 500}},
        {{1000, 1400}, {500, 700}}, {{1000, 701}, {900, 631}}, {{30000, 3}, {900, 1}},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(bounded_size(in), out) << in;
}

TEST_F(ManualCorrection, StatesThatMoveNothingPrepareNothing)
{
    add("a", "主视图");
    add("b", "左视图");
    StateList states = untouched();
    of(states, "a").x = 300;  // moved
    of(states, "a").opacity = 0.3;
    of(states, "b").sx = 2.0;  // stretched, but taken off the canvas
    of(states, "b").visible = false;
    int calls = 0;
    const Progress progress = [&](int, int, const std::string&) { ++calls; };
    // The empty list and the list without a real correction must both return before the first
    // progress report, which the call counter checks.
    for (const StateList& list : {StateList{}, states})
        EXPECT_TRUE(prepare_corrections(project, list, progress).empty());
    EXPECT_EQ(calls, 0);
    // An empty commit must not leave an undo step that would undo nothing.
    EXPECT_EQ(commit_corrections(project, {}), 0);
    EXPECT_TRUE(project.history.empty());
}

// A single turned view is enough for every visible view on the canvas to be prepared, because they
// must share one scale key. The view left off the canvas is not prepared, but the commit still
// touches its review.
TEST_F(ManualCorrection, OneTurnedViewGivesTheWholeCanvasOneScale)
{
    add("a", "主视图");
    View& turned = add("b", "左视图");
    // Set before the next add, which could move the views and leave this reference dangling.
    turned.angle = 90;  // the step records the rotation already made
    add("c", "俯视图");
    add("d", "仰视图");  // in the group, not on the canvas
    StateList states = untouched();
    // Drops the state of "d", the last one added, while the view itself stays in the project.
    states.pop_back();
    of(states, "b").angle = 3;
    of(states, "c").base_factor = 4.0;
    std::vector<std::pair<int, int>> steps;
    const auto prepared = prepare_corrections(project, states, [&](int i, int n, const std::string& text) {
        steps.emplace_back(i, n);
        // rfind with position 0 can match only at the start, so this checks a prefix.
        EXPECT_EQ(text.rfind("校正 ", 0), 0u);
    });
    // Progress counts from 0 and the total is the number of prepared views, so the last report is
    // 2 of 3, not 3 of 3.
    EXPECT_EQ(steps, (std::vector<std::pair<int, int>>{{0, 3}, {1, 3}, {2, 3}}));
    ASSERT_EQ(prepared.size(), 3u);
    const std::string key = prepared[0].scale_key;
    EXPECT_EQ(key.rfind("verified:manual:", 0), 0u);
    // The prefix "verified:manual:" has 16 characters and 32 more follow it.
    EXPECT_EQ(key.size(), 16u + 32u);
    for (const View& v : prepared) {
        EXPECT_EQ(v.scale_key, key);
        EXPECT_EQ(v.scale_basis, MANUAL_BASIS);
        EXPECT_EQ(v.meta.at("manual_scale_checked"), true);
        EXPECT_FALSE(v.meta.contains("scale_review"));
        EXPECT_FALSE(v.meta.contains("scale_before"));
    }
    // The scale is the reciprocal of the state's base factor: 1 / 2.0 = 0.5 here and 1 / 4.0 =
    // 0.25 for "c". Views keep their own factors although they share the key.
    EXPECT_DOUBLE_EQ(*prepared[0].px_per_unit, 0.5);
    EXPECT_DOUBLE_EQ(*prepared[2].px_per_unit, 0.25);
    // "a" was neither turned nor stretched, so it receives the scale without a processing step.
    EXPECT_TRUE(model::steps(prepared[0]).empty());
    ASSERT_EQ(model::steps(prepared[1]).size(), 1u);
    const Json& step = model::steps(prepared[1]).back();
    EXPECT_EQ(step.at("op"), "手动比例校正");
    // The view's own angle counts counter-clockwise and the canvas angle clockwise, so the
    // recorded rotation is 90 - 3 = 87. The copy's angle then returns to 0, otherwise the turn
    // would count twice.
    EXPECT_DOUBLE_EQ(step.at("rotation").get<double>(), 87.0);
    EXPECT_DOUBLE_EQ(step.at("before_angle").get<double>(), 90.0);
    // Turned a quarter counter-clockwise first, the 80 x 60 drawing's block stands at (20, 30)..(40, 70).
    EXPECT_EQ(step.at("details"), (Json{{"width_factor", 1.0}, {"height_factor", 1.0}, {"clockwise_angle", 3.0},
                                        {"content_crop", {20, 30, 40, 70}}}));
    EXPECT_EQ(prepared[1].angle, 0);
    EXPECT_FALSE(prepared[1].confirmed);
    // The corrected picture is written while preparing, before any commit; a refusal or a cancel
    // therefore has files to take away.
    EXPECT_TRUE(std::filesystem::exists(step.at("image").get<std::string>()));
    EXPECT_EQ(project.views[1].angle, 90);  // the project is untouched until the commit
    EXPECT_TRUE(project.history.empty());

    // Full copy of the views, compared after the undo; it also covers the review that the commit
    // removes from the unprepared view.
    const std::vector<View> before = project.views;
    EXPECT_EQ(commit_corrections(project, prepared), 3);
    // Three changed views make one history entry, so a single undo brings them all back.
    ASSERT_EQ(project.history.size(), 1u);
    EXPECT_EQ(project.views[1].meta, prepared[1].meta);
    EXPECT_FALSE(project.views[3].meta.contains("scale_review"));  // the whole group's review is stale
    EXPECT_TRUE(project.views[3].meta.contains("scale_before"));
    project.undo();
    EXPECT_EQ(project.views, before);
}

TEST_F(ManualCorrection, DetailsKeepTheFactorsAndTheFoldedAngle)
{
    add("a", "主视图");
    StateList states = untouched();
    of(states, "a").sx = 1.25;
    of(states, "a").angle = 370;
    const auto prepared = prepare_corrections(project, states);
    const Json& details = model::steps(prepared.at(0)).back().at("details");
    EXPECT_EQ(details.at("width_factor"), 1.25);
    EXPECT_EQ(details.at("height_factor"), 1.0);
    // Whole turns are dropped: 370 - 360 = 10.
    EXPECT_DOUBLE_EQ(details.at("clockwise_angle").get<double>(), 10.0);
    // The crop is measured on the drawing before the stretch; with the 1.25 width applied, the box
    // would be wider than 40.
    EXPECT_EQ(details.at("content_crop"), (Json{10, 20, 50, 40}));
}

TEST_F(ManualCorrection, NamesAloneAreCopiedWithoutTouchingTheReview)
{
    add("a", "主视图");
    add("b", "左视图");
    add("c", "参考图");
    StateList states = untouched();
    of(states, "b").name = "主视图";  // a second 主视图 is allowed
    const auto prepared = prepare_corrections(project, states);
    // A rename does not touch the shared scale, so the other views on the canvas are not prepared
    // with it.
    ASSERT_EQ(prepared.size(), 1u);
    View expected = project.views[1];
    expected.name = "主视图";
    // Comparing whole views shows that nothing but the name differs: no new step, no scale key,
    // and both old notes still in place.
    EXPECT_EQ(prepared[0], expected);
    EXPECT_EQ(commit_corrections(project, prepared), 1);
    EXPECT_EQ(project.history.size(), 1u);
    EXPECT_EQ(project.views[1].name, "主视图");
    EXPECT_TRUE(project.views[0].meta.contains("scale_review"));
}

TEST_F(ManualCorrection, RefusalsLeaveTheProjectAndTheWorkFolderAsTheyWere)
{
    add("a", "主视图");
    add("b", "左视图");
    add("blank", "俯视图", cv::Mat(20, 20, CV_8UC4, cv::Scalar(255, 255, 255, 255)));
    add("other", "主视图", drawing(), "B");
    // One refusal: what names the case in failure output, change spoils a fresh list of states,
    // and message is the exact text the user must get.
    struct Case {
        const char* what;
        std::function<void(StateList&)> change;
        std::string message;
    };
    const std::vector<Case> cases{
        {"gone", [](StateList& s) { s.emplace_back("zzz", ManualViewState{}); },
         "图纸已发生变化，请重新打开自由手动校正"},
        {"bad name", [](StateList& s) { of(s, "a").name = "正面图"; }, "视图名称无效，请重新选择名称"},
        {"two groups",
         [](StateList& s) {
             // The foreign view is not visible, yet it still counts for the group check. The
             // rename of "a" gives the list a real change.
             s.emplace_back("other", ManualViewState{.visible = false, .name = "后视图"});
             of(s, "a").name = "左视图";
         },
         "每次只能校正同一产品组的图纸"},
        {"zero factor on an unchanged view",
         [](StateList& s) {
             of(s, "a").sx = 1.1;
             // "b" itself is not corrected, but the stretch of "a" gives the whole canvas a scale
             // and that is derived from each base factor, so a zero must be refused here too.
             of(s, "b").base_factor = 0;
         },
         "初始出图比例无效，请重新打开窗口"},
        {"stretch", [](StateList& s) { of(s, "a").sx = 5.5; }, "宽度和高度比例应在 5%～500% 之间"},
        {"angle", [](StateList& s) { of(s, "a").angle = std::nan(""); }, "旋转角度无效，请重置当前图后重试"},
        // The first view is written before the blank one fails: its files must go again.
        {"blank after a written view",
         [](StateList& s) {
             of(s, "a").sx = 1.5;
             of(s, "blank").sy = 1.5;
         },
         "未检测到可见产品。请核对空白图或背景擦除记录。"},
    };
    // Both snapshots are taken once, before the loop, so anything a case leaves behind is reported
    // by that case.
    const std::vector<View> before = project.views;
    const auto files = files_in(project.work);
    for (const Case& c : cases) {
        StateList states = untouched();
        c.change(states);
        try {
            prepare_corrections(project, states);
            // Reached only when nothing was thrown. An exception of another type passes the catch
            // below and fails the test as well.
            ADD_FAILURE() << c.what;
        } catch (const UserError& error) {
            EXPECT_EQ(std::string(error.what()), c.message) << c.what;
        }
        EXPECT_EQ(project.views, before) << c.what;
        EXPECT_EQ(files_in(project.work), files) << c.what;
    }
}

TEST_F(ManualCorrection, CancellingEvenAfterTheLastViewWritesNothing)
{
    add("a", "主视图");
    add("b", "左视图");
    StateList states = untouched();
    of(states, "a").sx = 1.5;
    of(states, "b").sy = 0.5;
    const auto files = files_in(project.work);
    int asked = 0;
    // Asked before each of the two views and once more at the end: only the last answer is yes.
    const Cancel late = [&] { return ++asked == 3; };
    // The third answer comes when both corrected views have been prepared, so this covers the
    // clean-up of finished output and not just an early stop.
    EXPECT_THROW(prepare_corrections(project, states, NO_PROGRESS, late), Interrupted);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(files_in(project.work), files);
}

TEST_F(ManualCorrection, LoaderCutsBoundsAndMeasuresEveryView)
{
    add("a", "主视图");
    cv::Mat wide(1100, 2000, CV_8UC4, cv::Scalar(255, 255, 255, 255));
    wide(cv::Rect(100, 50, 1800, 1000)).setTo(cv::Scalar(0, 0, 0, 255));
    add("b", "俯视图", wide);
    // The content is cut out before it is bounded: the 1800 x 1000 block shrinks to 900 x 500,
    // while the whole 2000 x 1100 picture would give 900 x 495. Results keep the order of the
    // views.
    const LoadedViews loaded = load_canvas_views(project, project.views, project.settings);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].first, "a");
    EXPECT_EQ(loaded[0].second.content_size, cv::Size(40, 20));
    EXPECT_EQ(loaded[0].second.thumbnail.size(), cv::Size(40, 20));
    EXPECT_EQ(loaded[0].second.name, "主视图");
    EXPECT_EQ(loaded[1].second.content_size, cv::Size(1800, 1000));
    EXPECT_EQ(loaded[1].second.thumbnail.size(), cv::Size(900, 500));
    for (const auto& [uid, record] : loaded)
        EXPECT_GT(record.base_factor, 0) << uid;

    // Asked from several threads; the second answer is yes.
    std::atomic<int> asked{0};
    // A cancelled load returns an empty list, unlike prepare_corrections, which throws
    // Interrupted. The counter is atomic because of the several threads, and every answer after
    // the first is yes.
    EXPECT_TRUE(load_canvas_views(project, project.views, project.settings, [&] { return ++asked > 1; }).empty());

    add("blank", "左视图", cv::Mat(20, 20, CV_8UC4, cv::Scalar(255, 255, 255, 255)));
    try {
        // One blank view fails the whole load, even though the two others can be loaded.
        load_canvas_views(project, project.views, project.settings);
        ADD_FAILURE();
    } catch (const UserError& error) {
        EXPECT_EQ(std::string(error.what()), "未检测到可见产品。请核对空白图或背景擦除记录。");
    }
}

}  // namespace
}  // namespace korvex::scale::manual_scale_test
