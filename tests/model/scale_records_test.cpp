/*
 * Checks how scale factors are derived, written to a project and taken back. Starting factors come
 * from the density of each source, a single factor can be calibrated from two segments, and a
 * suggestion can be fitted from measured views. apply_scales stores the reciprocal of each factor
 * as px_per_unit together with a key shared by the mapped views, and keeps the earlier fields in
 * meta so that restore_scales can return them. Successful changes add to the project's history,
 * while refused ones must leave views and history untouched.
 */
#include "app/model/scale_records.h"

#include "app/model/project.h"
#include "platform/errors.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <filesystem>
#include <limits>
#include <regex>

namespace korvex::model::scale_records_test {
namespace {

namespace fs = std::filesystem;

// Returns the text of the user error, so a test can tell which check refused the call. Misuse by
// the caller raises ProgrammingError and is tested with EXPECT_THROW instead.
std::string failure(const std::function<void()>& call)
{
    return testing::user_error_of(call, "");
}

// The group matters because apply_scales accepts views of a single product group per call.
View named(const std::string& name, const std::string& uid, const std::string& group = "产品1")
{
    return View{.name = name, .group = group, .uid = uid};
}

// Removes the project's work directory after each test. The destructor body runs before the
// members are destroyed, so project.work can still be read there.
struct ScaleFixture : ::testing::Test {
    Project project;
    ~ScaleFixture() override { fs::remove_all(project.work); }

    // A white page with a black block of the given size.
    View drawn(const std::string& name, const std::string& uid, cv::Size content)
    {
        // The margins are uneven (10 left, 20 right, 7 above, 13 below), so measuring the page
        // instead of its content shows up: a 100 x 50 block sits on a 130 x 70 page.
        cv::Mat page(content.height + 20, content.width + 30, CV_8UC4, cv::Scalar(255, 255, 255, 255));
        cv::rectangle(page, cv::Rect(cv::Point(10, 7), content), cv::Scalar(0, 0, 0, 255), cv::FILLED);
        const std::string path = project.png(page);
        return View{.image = path, .source = path, .name = name, .uid = uid};
    }
};

TEST(SourceDensity, EvidenceThenPageScaleThenOne)
{
    View photo = named("主视图", "a");
    photo.px_per_unit = 2.5;
    EXPECT_EQ(source_density(photo), 1.0);  // a figure without a key is no evidence
    View pdf = photo;
    pdf.kind = "pdf";
    // The unkeyed px_per_unit of 2.5 is still set, yet the page's render scale is used.
    pdf.meta["render_scale"] = 4.2;
    EXPECT_EQ(source_density(pdf), 4.2);
    View dxf = photo;
    dxf.kind = "dxf";
    EXPECT_EQ(source_density(dxf), 1.0);
    View verified = pdf;
    verified.scale_key = "verified:0123";
    // With a scale key, px_per_unit becomes evidence and outranks the render scale.
    EXPECT_EQ(source_density(verified), 2.5);
    // A density of zero is unusable even with a key, so the lookup falls back to the render scale.
    verified.px_per_unit = 0;
    EXPECT_EQ(source_density(verified), 4.2);
}

TEST(InitialFactors, BaseIsTheFirstFrontViewWhereverItStands)
{
    std::vector<View> views{named("左视图", "l"), named("主视图", "f"), named("主视图", "f2")};
    views[0].px_per_unit = 4;
    views[0].scale_key = "k";
    views[1].px_per_unit = 2;
    views[1].scale_key = "k";
    // A factor is the base density divided by the view's own. The base is "f" with 2, so "l" gets
    // 2 / 4 = 0.5 and "f2", which has no evidence and counts as 1, gets 2 / 1 = 2. The result
    // keeps the input order, with "l" first.
    const Factors factors = initial_factors(view_list(views));
    ASSERT_EQ(factors.size(), 3u);
    EXPECT_EQ(factors.begin()->first, "l");
    EXPECT_DOUBLE_EQ(*factors.find("l"), 0.5);
    EXPECT_DOUBLE_EQ(*factors.find("f"), 1.0);
    EXPECT_DOUBLE_EQ(*factors.find("f2"), 2.0);

    const std::vector<View> no_front{named("俯视图", "t"), named("立体图", "p")};
    EXPECT_DOUBLE_EQ(*initial_factors(view_list(no_front)).find("t"), 1.0);
    EXPECT_TRUE(initial_factors({}).empty());
}

TEST_F(ScaleFixture, ApplyRecordsFactorsUnderOneFreshKey)
{
    project.views = {named("主视图", "a"), named("左视图", "b"), named("俯视图", "c")};
    project.views[2].scale_key = "verified:old";
    const Sizes sizes{{"a", {100, 50}}, {"b", {40, 80}}};
    // "c" is in neither map. Sizes are needed just for the views being scaled.
    apply_scales(project, {{"a", 1}, {"b", 2}}, "核对", sizes);
    EXPECT_EQ(project.history.size(), 1u);
    const View& a = project.views[0];
    const View& b = project.views[1];
    EXPECT_EQ(a.px_per_unit, 1.0);
    EXPECT_EQ(b.px_per_unit, 0.5);
    EXPECT_TRUE(std::regex_match(a.scale_key, std::regex("verified:[0-9a-f]{32}")));
    EXPECT_EQ(a.scale_key, b.scale_key);
    EXPECT_EQ(a.scale_basis, "核对");
    EXPECT_EQ(project.views[2].scale_key, "verified:old");  // not in the mapping, not touched
    // The extent is the largest scaled width and height in the group: "a" gives 100 x 50 and "b"
    // 80 x 160, hence [100, 160]. The ceiling is the smallest px_per_unit, here 1 / 2 = 0.5.
    const Json review = b.meta["scale_review"];
    EXPECT_EQ(review, Json::parse(R"({"relative_factor": 2.0, "basis": "核对", "group_extent": [100.0, 160.0],
                                     "unit_ceiling": 0.5})"));
    EXPECT_EQ(a.meta["scale_review"]["group_extent"], review["group_extent"]);
    EXPECT_EQ(a.meta["scale_before"], Json::parse(R"({"px_per_unit": null, "scale_key": "", "scale_basis": ""})"));

    // Copied as a string because "a" refers into project.views, which the next call changes.
    const std::string first_key = a.scale_key;
    apply_scales(project, {{"a", 1}, {"b", 2}}, "核对", sizes);
    EXPECT_NE(project.views[0].scale_key, first_key);
}

TEST_F(ScaleFixture, UnitCeilingFollowsRasterLimits)
{
    const Sizes sizes{{"a", {100, 50}}, {"b", {40, 80}}};
    // The limit sits on "a" but the ceiling is read from "b", since the group shares one ceiling.
    // A limit of 0.6 lies above b's 0.5 and has no effect; 0.4 lies below it and takes over.
    for (const auto& [limit, ceiling] : {std::pair{0.6, 0.5}, std::pair{0.4, 0.4}}) {
        // The views are rebuilt on each pass so that nothing saved by the previous application
        // carries over.
        project.views = {named("主视图", "a"), named("左视图", "b")};
        project.views[0].meta["raster_scale_limit"] = limit;
        apply_scales(project, {{"a", 1}, {"b", 2}}, "核对", sizes);
        EXPECT_DOUBLE_EQ(project.views[1].meta["scale_review"]["unit_ceiling"].get<double>(), ceiling);
    }
}

TEST_F(ScaleFixture, RefusalsLeaveTheProjectAsItWas)
{
    project.views = {named("主视图", "a"), named("左视图", "b"), named("右视图", "other", "产品2")};
    const std::vector<View> before = project.views;
    const Sizes sizes{{"a", {10, 10}}, {"b", {10, 10}}, {"other", {10, 10}}};
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    const double INF = std::numeric_limits<double>::infinity();
    // The first two values lie just outside the accepted range of 0.0001 to 10000, whose two ends
    // are accepted at the end of this test.
    for (const double bad : {0.00009, 10000.5, NaN, INF}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(failure([&] { apply_scales(project, {{"a", 1}, {"b", bad}}, "n", sizes); }), "比例参数无效");
    }
    // The group is checked before any factor value.
    EXPECT_EQ(failure([&] { apply_scales(project, {{"a", NaN}, {"other", 1}}, "n", sizes); }),
              "每次只能校准同一个产品分组。");
    // An unknown uid, or a mapped view without a size when sizes are supplied, is a caller's
    // mistake and not a message for the user.
    EXPECT_THROW(apply_scales(project, {{"nobody", 1}}, "n", sizes), ProgrammingError);
    EXPECT_THROW(apply_scales(project, {{"a", 1}}, "n", {{"b", {1, 1}}}), ProgrammingError);
    // An empty mapping is accepted but does nothing, so it must not add an undo step either.
    apply_scales(project, {}, "n", sizes);
    EXPECT_EQ(project.views, before);
    EXPECT_TRUE(project.history.empty());

    apply_scales(project, {{"a", 0.0001}, {"b", 10000}}, "n", sizes);
    EXPECT_EQ(project.views[1].px_per_unit, 1.0 / 10000);
}

TEST_F(ScaleFixture, RestoreReturnsTheStateBeforeTheFirstApplication)
{
    project.views = {named("主视图", "a"), named("左视图", "b")};
    project.views[0].px_per_unit = 3;
    project.views[0].scale_key = "pdfpage:abc:1";
    project.views[0].scale_basis = "页面坐标";
    const std::vector<View> original = project.views;
    const Sizes sizes{{"a", {10, 10}}, {"b", {10, 10}}};
    apply_scales(project, {{"a", 1}, {"b", 2}}, "一", sizes);
    // The second application must not overwrite scale_before, otherwise restoring would return to
    // the first factors instead of the page coordinates.
    apply_scales(project, {{"a", 4}, {"b", 2}}, "二", sizes);
    EXPECT_EQ(project.views[0].meta["scale_before"]["scale_key"], "pdfpage:abc:1");
    restore_scales(project, {"a", "b"});
    // Full equality also shows that the review and the saved fields are gone from meta. The next
    // part relies on that: "b" has nothing left to restore from.
    EXPECT_EQ(project.views, original);
    // Two applications and one restore, each its own undo step.
    EXPECT_EQ(project.history.size(), 3u);

    // Nothing saved: fields stay, the review goes, and it is still an undo step.
    project.views[1].meta["scale_review"] = {{"relative_factor", 2}};
    project.views[1].scale_key = "verified:manual:x";
    restore_scales(project, {"b"});
    EXPECT_EQ(project.views[1].scale_key, "verified:manual:x");
    EXPECT_FALSE(project.views[1].meta.contains("scale_review"));
    EXPECT_EQ(project.history.size(), 4u);
}

TEST_F(ScaleFixture, SizesAreMeasuredFromTheDisplayedContent)
{
    project.views = {drawn("主视图", "a", {100, 50}), drawn("左视图", "b", {40, 80})};
    EXPECT_EQ(dimensions(project.views[1]), cv::Size(40, 80));
    // With no sizes passed, the drawn content is measured: "b" contributes 40 x 80 doubled, 80 x
    // 160. The omitted basis falls back to a default text.
    apply_scales(project, {{"a", 1}, {"b", 2}});
    EXPECT_EQ(project.views[0].meta["scale_review"]["group_extent"], Json::array({100.0, 160.0}));
    EXPECT_EQ(project.views[0].scale_basis, "用户核对同组比例");
}

TEST(CalibrateFactor, SegmentsOfOneRealLength)
{
    // The result is the reference factor times the reference length over the target length: 2 * 50
    // / 100 = 1. Lengths are Euclidean, so the direction of a segment does not matter.
    EXPECT_DOUBLE_EQ(calibrate_factor(2, {{0, 0}, {30, 40}}, {{0, 0}, {0, 100}}), 1.0);
    EXPECT_DOUBLE_EQ(calibrate_factor(1, {{0, 0}, {5, 0}}, {{0, 0}, {0, 5}}), 1.0);
    // Five pixels is the shortest accepted segment and 10000 the largest accepted factor, so this
    // call sits on both limits. The cases below step just past them with 4.9 px and 50001 / 5 =
    // 10000.2.
    EXPECT_DOUBLE_EQ(calibrate_factor(1, {{0, 0}, {50000, 0}}, {{0, 0}, {5, 0}}), 10000.0);
    struct Case {
        const char* name;
        std::vector<cv::Point2d> reference, target;
        const char* message;
    };
    const Case cases[] = {
        {"three points first", {{0, 0}, {1, 1}, {2, 2}}, {{0, 0}}, "请分别在两张图上拖出同一实际长度的线段。"},
        {"short target", {{0, 0}, {100, 0}}, {{0, 0}, {4.9, 0}}, "标记的线段太短，请放大后重新标记。"},
        {"short reference", {{0, 0}, {0, 4.9}}, {{0, 0}, {100, 0}}, "标记的线段太短，请放大后重新标记。"},
        {"too different", {{0, 0}, {50001, 0}}, {{0, 0}, {5, 0}}, "比例差异过大，请检查所选线段。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure([&] { calibrate_factor(1, c.reference, c.target); }), c.message);
    }
}

TEST_F(ScaleFixture, SuggestionMeasuresOnlyStandardDrawnViews)
{
    // The perspective view and the model view point at no file: measuring them would fail.
    std::vector<View> views{drawn("主视图", "f", {200, 100}), drawn("左视图", "l", {80, 100}),
                            View{.image = "/nonexistent.png", .name = "立体图", .uid = "p"},
                            View{.image = "/nonexistent.png", .name = "主视图", .kind = "step", .uid = "s"}};
    const MappingSuggestion s = projection_suggestion(view_list(views));
    EXPECT_EQ(s.factors.size(), 2u);
    // Both drawings are 100 px high and the height is the axis they share, so the fitted factor is
    // 1 up to rounding.
    EXPECT_NEAR(*s.factors.find("l"), 1.0, 1e-12);

    // An empty size map differs from none: the views are not measured again, and the missing sizes
    // are refused.
    EXPECT_EQ(failure([&] { projection_suggestion(view_list(views), Sizes{}); }),
              "有视图尺寸无效或尚未加载，未生成自动建议。");
    const std::vector<View> unnamed{views[2], views[3]};
    // The names are checked before the sizes, since the same empty map now leads to the message
    // about names.
    EXPECT_EQ(failure([&] { projection_suggestion(view_list(unnamed), Sizes{}); }),
              "请先给至少两张有效视图设置投影视图名称。");
}

}  // namespace
}  // namespace korvex::model::scale_records_test
