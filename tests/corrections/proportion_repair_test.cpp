/*
 * Tests the factor for stretching one image axis and the life of a repair on a project's view. A
 * factor comes from real dimensions or from a reference view. preview_repair computes the
 * stretched image without touching the view, commit_repair stores it as an edit step with an undo
 * checkpoint, and restore_repair goes back to the state before the first repair. Later checks in a
 * test build on the steps committed earlier in it, so their order matters.
 */
#include "app/corrections/proportion_repair.h"

#include "app/model/edit_history.h"
#include "app/model/project.h"
#include "app/model/view_pixels.h"
#include "app/model/working_pair.h"
#include "platform/errors.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvex::corrections {
namespace {

namespace fs = std::filesystem;
using model::Json;

// Only name, group and uid matter to the factor tests; the pixel sizes come from a separate map
// keyed by uid.
model::View named(const std::string& name, const std::string& uid, const std::string& group = "产品1")
{
    return model::View{.image = "x.png", .source = "x.png", .name = name, .group = group, .uid = uid};
}

TEST(ProportionFactors, FromDimensions)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const model::ContentSize size{200, 100};
    // Direction 0 changes the width and keeps the height: 100 px for 20 mm is 5 px per mm, so 50
    // mm need 250 px, and 250 / 200 = 1.25.
    EXPECT_DOUBLE_EQ(factor_from_dimensions(&size, 0, 50, 20), 1.25);
    EXPECT_DOUBLE_EQ(factor_from_dimensions(&size, 1, 20, 50), 0.8);  // 200 px for 50 mm: 20 mm need 80 px
    const model::ContentSize flat{200, 0};
    const std::string refused = "请同时填写调整方向与保持方向的真实尺寸，且必须为有限正数。";
    // Zero, negative, infinite and NaN lengths, a content size without height, a null size and a
    // direction other than 0 or 1 all end in the same sentence.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { factor_from_dimensions(&size, 0, 0, 20); }, [&] { factor_from_dimensions(&size, 0, -5, 20); },
             [&] { factor_from_dimensions(&size, 0, 50, inf); }, [&] { factor_from_dimensions(&size, 0, nan, 20); },
             [&] { factor_from_dimensions(&flat, 0, 50, 20); }, [&] { factor_from_dimensions(nullptr, 0, 50, 20); },
             [&] { factor_from_dimensions(&size, 2, 50, 20); }})
        EXPECT_EQ(testing::user_error_of(call), refused);
}

TEST(ProportionFactors, FromReference)
{
    const model::View front = named("主视图", "f");
    const model::View back = named("后视图", "b");
    const model::View left = named("左视图", "l");
    const model::Sizes sizes{{"f", {200, 100}}, {"b", {264, 120}}, {"l", {80, 120}}};
    // The two views share the height, so the back view is scaled by 100 / 120 first; its 264 px
    // width becomes 220 px, and 220 / 200 = 1.1.
    EXPECT_NEAR(factor_from_reference(front, back, sizes, 0, 0), 1.1, 1e-12);
    EXPECT_NEAR(factor_from_reference(front, back, sizes, 0, 0, 7.0), 1.1, 1e-12);  // shared kept axis wins
    // Front and left share only the height, which is the direction being changed, so the given
    // relation of 0.9 sets the scale: 120 × 0.9 = 108 px against 100 px.
    EXPECT_NEAR(factor_from_reference(front, left, sizes, 1, 1, 0.9), 1.08, 1e-12);

    // The defaults repeat the sizes above, so each call below spells out just the input that
    // matters. A call that throws nothing yields "ok".
    const auto refusal = [&](const model::View& t, const model::View& r, int d, int rd,
                             std::optional<double> rel = std::nullopt, const model::Swaps& sw = {},
                             const model::Sizes& s = {{"f", {200, 100}}, {"b", {264, 120}}, {"l", {80, 120}}}) {
        return testing::user_error_of([&] { factor_from_reference(t, r, s, d, rd, rel, sw); });
    };
    // The invalid directions 7 and 5 in these two calls show the order of the checks: same view
    // first, then product group, then direction.
    EXPECT_EQ(refusal(front, named("参考图", "f"), 7, 7), "请选择另一张可信参考视图。");
    EXPECT_EQ(refusal(front, named("后视图", "b2", "产品2"), 5, 0), "请选择同一产品组的参考视图。");
    EXPECT_EQ(refusal(front, back, 0, 2), "请选择明确的对应方向。");
    // Neither name is a projection with known product directions, and the rule holds for the
    // reference as well as for the target.
    EXPECT_EQ(refusal(front, named("立体图", "s"), 0, 0), "请先设置准确的投影视图名称与方向。");
    EXPECT_EQ(refusal(named("参考图", "r"), back, 0, 0), "请先设置准确的投影视图名称与方向。");
    // The front view's width is the product's width, but the left view's width is its depth.
    EXPECT_EQ(refusal(front, left, 0, 0), "所选方向不是同一个产品方向，请核对横放映射。");
    EXPECT_EQ(refusal(front, left, 1, 1), "两图缺少共同的保持方向；须明确确认现有尺度可直接比较，不能从一个长度猜测比例。");
    // A negative relation counts as none, so the message is the same as without one.
    EXPECT_EQ(refusal(front, left, 1, 1, -1.0), "两图缺少共同的保持方向；须明确确认现有尺度可直接比较，不能从一个长度猜测比例。");
    // Lying sideways, 左视图 shows the height along its width.
    EXPECT_EQ(refusal(front, left, 1, 1, 0.9, {"l"}), "所选方向不是同一个产品方向，请核对横放映射。");
    // Swapped, the left view's width (direction 0) is the product height and matches the front
    // view's direction 1.
    EXPECT_EQ(refusal(front, left, 1, 0, 0.9, {"l"}), "ok");
    // The back view has no measured size in this map.
    EXPECT_EQ(refusal(front, back, 0, 0, std::nullopt, {}, {{"f", {200, 100}}}), "对应轮廓尺寸无效。");
}

// Equal views, whatever order the restored meta entries took.
void expect_same_view(model::View got, model::View want)
{
    // nlohmann::json sorts its object keys, so parsing both dumps into it removes any difference
    // in entry order.
    const nlohmann::json got_meta = nlohmann::json::parse(got.meta.dump());
    const nlohmann::json want_meta = nlohmann::json::parse(want.meta.dump());
    EXPECT_EQ(got_meta, want_meta);
    // With meta compared and emptied on both sides, the equality below covers the remaining
    // fields. The parameters are copies, so the caller's views keep their meta.
    got.meta = want.meta = Json::object();
    EXPECT_EQ(got, want);
}

// A 60 x 40 product on a transparent 100 x 80 sheet: a repair keeps the content only, stretched.
struct RepairFixture : ::testing::Test {
    model::Project project;
    model::View view;
    RepairFixture()
    {
        // Alpha is 0 everywhere except in the product rectangle, so the content measures 60 x 40
        // although the sheet is larger.
        cv::Mat sheet(80, 100, CV_8UC4, cv::Scalar(255, 255, 255, 0));
        sheet(cv::Rect(20, 20, 60, 40)).setTo(cv::Scalar(200, 40, 40, 255));
        view = model::View{.image = project.png(sheet), .source = "p.jpg", .name = "主视图", .uid = "t"};
        // Scale values and review marks are set up front so that the tests can tell which of them
        // a repair keeps, rewrites or drops, and whether restoring brings them back.
        view.px_per_unit = 2.5;
        view.scale_key = "g1";
        view.scale_basis = "标定";
        view.confirmed = true;
        view.meta = {{"scale_review", {{"projection_axes_swapped", true}}}, {"manual_scale_checked", true}};
        project.views.push_back(view);
    }
    // Removes the project's work folder after each test.
    ~RepairFixture() override { fs::remove_all(project.work); }
    model::View& target() { return project.views.front(); }
    // Records the present pixels unchanged under another operation's name. That puts a step that
    // is no repair into the list without altering the picture.
    void add_step(const std::string& op)
    {
        const model::WorkingPair pair = model::working_pair(target());
        model::append_edit(project, target(), pair.current, pair.restore, op);
    }
    cv::Size shown() { return model::working_pair(target()).current.size(); }
};

TEST_F(RepairFixture, ChainRerendersFromTheBaselineAndRestoreReturns)
{
    // The crop becomes step 0, so the repair that follows must start from index 1.
    add_step("裁剪");
    const model::View baseline = target();
    const RepairPreview first = preview_repair(target(), 0, 1.2, {{"target_swapped", false}});
    EXPECT_FALSE(first.continuing);
    EXPECT_EQ(first.base_index, 1);
    // The 60 px content width times 1.2 gives 72 px, the height stays 40, and the transparent
    // margin is gone. The before image still shows the whole sheet.
    EXPECT_EQ(first.current.size(), cv::Size(72, 40));
    EXPECT_EQ(first.before_image.size(), cv::Size(100, 80));
    EXPECT_EQ(target(), baseline);
    commit_repair(project, target(), first);
    // add_step left no undo checkpoint, so the single one here belongs to the commit.
    EXPECT_EQ(project.history.size(), 1u);
    EXPECT_EQ(shown(), cv::Size(72, 40));
    EXPECT_EQ(model::steps(target()).size(), 2u);
    EXPECT_EQ(model::steps(target()).back()["op"], "比例修复");
    EXPECT_EQ(target().scale_basis, "用户指定依据的单方向比例修复；保持方向尺度未变，仍需核对");
    // The kept direction still has its old scale, which is why the pixel ratio and scale key
    // survive while the confirmation and the review entries are dropped.
    EXPECT_EQ(target().px_per_unit, 2.5);
    EXPECT_EQ(target().scale_key, "g1");
    EXPECT_FALSE(target().confirmed);
    EXPECT_FALSE(target().meta.contains("scale_review"));
    EXPECT_FALSE(target().meta.contains("manual_scale_checked"));
    // Comes from the target_swapped detail passed to the preview; the second repair passes no
    // details, and the entry is gone after it.
    EXPECT_EQ(target().meta["projection_axes_swapped"], false);

    // Continuing: the baseline is stretched once by (1.2, 0.9), replacing the previous repair step.
    const RepairPreview second = preview_repair(target(), 1, 0.9, Json::object());
    EXPECT_TRUE(second.continuing);
    // The base is still the state after the crop. Stretching 60 x 40 from there gives 72 x 36, so
    // the image is not resampled a second time, and the list stays at two steps.
    EXPECT_EQ(second.base_index, 1);
    EXPECT_DOUBLE_EQ(second.details["sx"].get<double>(), 1.2);
    EXPECT_DOUBLE_EQ(second.details["sy"].get<double>(), 0.9);
    commit_repair(project, target(), second);
    EXPECT_EQ(shown(), cv::Size(72, 36));
    EXPECT_EQ(model::steps(target()).size(), 2u);
    EXPECT_FALSE(target().meta.contains("projection_axes_swapped"));

    // Another edit closes the chain; the next repair starts a new one at the end.
    add_step("画笔去除");
    const RepairPreview third = preview_repair(target(), 0, 2.0, Json::object());
    EXPECT_FALSE(third.continuing);
    // Crop, repair and brush come before it, so the new chain starts at index 3.
    EXPECT_EQ(third.base_index, 3);
    commit_repair(project, target(), third);
    ASSERT_EQ(model::steps(target()).size(), 4u);

    // Restore goes back before the first repair: [crop, repair, brush, repair] keeps [crop] and the old scale state.
    const std::size_t checkpoints = project.history.size();
    restore_repair(project, target());
    // Restoring is an undoable change of its own: it adds one checkpoint, and the undo below
    // brings all four steps back.
    EXPECT_EQ(project.history.size(), checkpoints + 1);
    expect_same_view(target(), baseline);
    EXPECT_EQ(shown(), cv::Size(100, 80));
    project.undo();
    EXPECT_EQ(model::steps(project.views.front()).size(), 4u);
}

TEST_F(RepairFixture, RestoreOfAFirstStepRepairRemovesTheStepList)
{
    // Turned by 90 degrees, the 60 x 40 content is 40 x 60, and a height factor of 1.5 makes it 40
    // x 90.
    target().angle = 90;
    const model::View baseline = target();
    commit_repair(project, target(), preview_repair(target(), 1, 1.5, Json::object()));
    EXPECT_EQ(shown(), cv::Size(40, 90));  // turned by the angle first, then stretched
    restore_repair(project, target());
    expect_same_view(target(), baseline);
    // With no step left the key itself goes, not just its contents, so the view equals one that
    // was never edited. A second restore then finds no repair and is refused.
    EXPECT_FALSE(target().meta.contains("edit_steps"));
    EXPECT_EQ(testing::user_error_of([&] { restore_repair(project, target()); }), "此视图没有比例修复记录。");
}

TEST_F(RepairFixture, RefusalsLeaveTheViewAndUndoListAlone)
{
    EXPECT_EQ(testing::user_error_of([&] { preview_repair(target(), 2, 1.1, Json::object()); }),
              "请提供有效的单方向调整依据。");
    EXPECT_EQ(testing::user_error_of([&] { preview_repair(target(), 0, 0.0, Json::object()); }),
              "请提供有效的单方向调整依据。");

    // A preview belongs to the view it was made from. Changing any part of that view afterwards,
    // here a single meta entry, makes the commit refuse without touching the view or the history.
    const RepairPreview stale = preview_repair(target(), 0, 1.1, Json::object());
    target().meta["note"] = "changed";
    const model::View changed = target();
    EXPECT_EQ(testing::user_error_of([&] { commit_repair(project, target(), stale); }),
              "视图已改变，请重新预览比例修复。");
    EXPECT_EQ(target(), changed);
    EXPECT_TRUE(project.history.empty());

    // Totals are bounded: 2 x 2 = 4 passes, a third doubling (8) fails and the committed chain stays at 4.
    commit_repair(project, target(), preview_repair(target(), 0, 2.0, Json::object()));
    commit_repair(project, target(), preview_repair(target(), 0, 2.0, Json::object()));
    EXPECT_EQ(shown(), cv::Size(240, 40));
    // The limit applies to the product of the chained factors, not to the single factor: 2 x 2 x 2
    // = 800 % is above 500 %. The preview already throws, so nothing is committed.
    EXPECT_EQ(testing::user_error_of([&] { preview_repair(target(), 0, 2.0, Json::object()); }),
              "宽度和高度比例应在 5%～500% 之间");
    EXPECT_EQ(shown(), cv::Size(240, 40));

    // Without its step list the copy is judged by its own image, which is fully transparent here
    // and has no content to stretch.
    model::View blank = target();
    blank.meta.erase("edit_steps");
    blank.image = project.png(cv::Mat(10, 10, CV_8UC4, cv::Scalar(255, 255, 255, 0)));
    EXPECT_EQ(testing::user_error_of([&] { preview_repair(blank, 0, 1.1, Json::object()); }),
              "未检测到可见产品。请核对空白图或背景擦除记录。");
}

}  // namespace
}  // namespace korvex::corrections
