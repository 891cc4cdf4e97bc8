/*
 * Checks the fitting of pixel scales between drawing views against figures worked out by hand. A
 * view is tied to its pixel width and height by its uid. fit_mapping estimates a factor for each
 * usable view from the product axes the views share, interval_solution looks for values that keep
 * each reading within a tolerance, and suggest_mapping compares turned orientations and reports
 * the ones that fit. Each test builds its own views and sizes, so no state passes between them.
 */
#include "app/model/mapping_fit.h"

#include "platform/errors.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvex::model::mapping_fit_test {
namespace {

View named(const std::string& name, const std::string& uid, const std::string& kind = "photo")
{
    return View{.name = name, .kind = kind, .uid = uid};
}

// The worked figures are quoted to about six digits.
constexpr double QUOTED = 5e-6;

TEST(FitMapping, FrontAndLeftExplainEachOtherExactly)
{
    const std::vector<View> views{named("主视图", "f"), named("左视图", "l")};
    const Sizes sizes{{"f", {200, 100}}, {"l", {80, 50}}};
    const MappingFit fit = fit_mapping(view_list(views), sizes);
    ASSERT_EQ(fit.details.size(), 4u);
    const char* axes[] = {"宽度", "高度", "深度", "高度"};
    for (std::size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(fit.details[k].product_dimension, axes[k]);
        EXPECT_NEAR(fit.details[k].error, 0, 1e-12);
        EXPECT_NEAR(fit.details[k].expected_pixels, fit.details[k].observed_pixels, 1e-9);
    }
    // Four readings settle three axis lengths and two view scales, less one because the anchor's
    // scale is fixed at 1: 4 - (3 + 2 - 1) = 0 cross-checks. These sizes cannot contradict each
    // other, so the errors above must be zero.
    EXPECT_EQ(fit.redundancy, 0);
    EXPECT_TRUE(fit.feasible);
    EXPECT_NEAR(*fit.factors.find("f"), 1, 1e-12);
    EXPECT_NEAR(*fit.factors.find("l"), 2, 1e-12);
    EXPECT_EQ(fit.anchor, "f");

    // Lying sideways, the left view's width shows the height: 100 / 80.
    const MappingFit swapped = fit_mapping(view_list(views), sizes, {"左视图"});
    EXPECT_NEAR(*swapped.factors.find("l"), 1.25, 1e-12);
    EXPECT_EQ(swapped.swapped, Swaps{"左视图"});
}

TEST(FitMapping, WithoutFrontTheFirstEligibleViewAnchors)
{
    const std::vector<View> views{named("立体图", "p"), named("左视图", "l"), named("俯视图", "t")};
    const Sizes sizes{{"p", {10, 10}}, {"l", {80, 50}}, {"t", {200, 160}}};
    const MappingFit fit = fit_mapping(view_list(views), sizes);
    EXPECT_EQ(fit.anchor, "l");
    EXPECT_NEAR(*fit.factors.find("l"), 1, 1e-12);
    EXPECT_NEAR(*fit.factors.find("t"), 0.5, 1e-12);  // depth 80 against 160
    EXPECT_FALSE(fit.factors.contains("p"));
}

TEST(FitMapping, ConflictingHeightsSplitTheErrorInLogSpace)
{
    // Widths ask for equal scales, heights for 1.5: the least squares meet at sqrt(1.5), each error 1.5^(1/4).
    const std::vector<View> views{named("主视图", "f"), named("后视图", "b")};
    const MappingFit fit = fit_mapping(view_list(views), {{"f", {200, 100}}, {"b", {200, 150}}});
    EXPECT_EQ(fit.redundancy, 1);
    EXPECT_FALSE(fit.feasible);
    EXPECT_NEAR(*fit.factors.find("f"), 1, 1e-12);
    EXPECT_NEAR(*fit.factors.find("b"), 1 / std::sqrt(1.5), 1e-12);
    // An error is relative to the observed length: 180.720 / 200 lies 0.0964 below 1 and 110.668 /
    // 100 lies 0.1067 above it. The residuals are equal in log space but differ once turned back
    // into ratios.
    const double errors[] = {0.096398, 0.106682, 0.106682, 0.096398};
    const double expected[] = {180.720, 110.668, 221.336, 135.540};
    for (std::size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(fit.details[k].error, errors[k], QUOTED);
        EXPECT_NEAR(fit.details[k].expected_pixels, expected[k], 1e-3);
    }
    EXPECT_NEAR(fit.error, std::pow(1.5, 0.25) - 1, 1e-12);
    EXPECT_EQ(fit.least_squares_error, fit.error);
    // The score is the mean of the squared errors: (0.096398^2 + 0.106682^2) / 2 = 0.0103368.
    EXPECT_NEAR(fit.score, 0.0103368, 1e-7);
}

TEST(FitMapping, FeasibleSolutionReplacesLeastSquaresJustOutsideTolerance)
{
    const std::vector<View> views{named("仰视图", "u"), named("左视图", "l"), named("主视图", "f")};
    // The three views form a loop whose readings disagree by (82 × 103 × 208) / (204 × 78 × 98) =
    // 1.12658. Spread evenly over six readings that is 1.02006 each, just past 2%. Pushed to both
    // ends of the tolerance, the readings can absorb (1.02 / 0.98)^3 = 1.12750, so a solution
    // within it exists.
    const Sizes sizes{{"u", {204, 82}}, {"l", {78, 103}}, {"f", {208, 98}}};
    const MappingFit fit = fit_mapping(view_list(views), sizes);
    EXPECT_NEAR(fit.least_squares_error, 0.02006, 1e-5);
    EXPECT_TRUE(fit.feasible);
    EXPECT_EQ(fit.anchor, "f");
    EXPECT_NEAR(*fit.factors.find("u"), 0.980433, QUOTED);
    EXPECT_NEAR(*fit.factors.find("l"), 0.990291, QUOTED);
    EXPECT_NEAR(*fit.factors.find("f"), 1, 1e-12);
    // Five readings end on a limit, such as 82 × 0.98 = 80.36 and 78 × 1.02 = 79.56; the first
    // takes the remainder, 207.908 / 204 = 1.01916.
    const double expected[] = {207.908, 80.36, 79.56, 100.94, 203.84, 99.96};
    for (std::size_t k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(fit.details[k].expected_pixels, expected[k], 1e-3);
        EXPECT_LE(fit.details[k].error, 0.02 + 1e-9);  // the relaxation's 1e-12 slack in log space
    }
    EXPECT_NEAR(fit.details[0].error, 0.01916, 1e-5);
    EXPECT_NEAR(fit.error, 0.02, 1e-9);
    EXPECT_LT(fit.error, fit.least_squares_error);
}

TEST(FitMapping, Refusals)
{
    // Only the first view counts below: the second has no size there, and the third has one but is
    // of kind step.
    const std::vector<View> one{named("主视图", "f"), named("左视图", "l"), named("主视图", "s", "step")};
    try {
        fit_mapping(view_list(one), {{"f", {200, 100}}, {"s", {10, 10}}});
        FAIL();
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(), "至少需要两张有效的投影视图；缺少尺寸时尚未验证。");
    }
    EXPECT_THROW(fit_mapping(view_list(one), {{"f", {200, 100}}, {"l", {80, 50}}}, {}, 1.0), ProgrammingError);
}

TEST(IntervalSolution, BoundsEveryMeasurementOrReportsACycle)
{
    // One view, two axes: always satisfiable.
    const std::vector<Measurement> fine{{0, 0, 100}, {0, 1, 50}, {1, 0, 101}, {1, 1, 50}};
    const auto values = interval_solution(fine, 2, 0.02);
    ASSERT_TRUE(values);
    for (const Measurement& m : fine) {
        // The solution holds logarithms, with the axes at indices 0 to 2 and the views from 3 on,
        // so axis minus view is the log of the length expected in that view.
        const double difference = (*values)[std::size_t(m.axis)] - (*values)[std::size_t(3 + m.view)];
        EXPECT_GE(difference, std::log(m.length) + std::log(0.98) - 1e-12);
        EXPECT_LE(difference, std::log(m.length) + std::log(1.02) + 1e-12);
    }
    const std::vector<Measurement> conflict{{0, 0, 100}, {0, 1, 50}, {1, 0, 100}, {1, 1, 75}};
    // Equal widths against heights of ratio 1.5 cannot be met: around the loop, four readings at
    // 2% absorb at most (1.02 / 0.98)^2 = 1.083.
    EXPECT_FALSE(interval_solution(conflict, 2, 0.02));
}

TEST(SuggestMapping, SymmetricPairIsAmbiguousAndPrefersNoSwap)
{
    const std::vector<View> views{named("主视图", "f"), named("后视图", "b")};
    const MappingSuggestion s = suggest_mapping(view_list(views), {{"f", {200, 100}}, {"b", {200, 100}}});
    EXPECT_TRUE(s.swapped.empty());
    // Turning one view alone sets a width ratio of 200 / 100 against a height ratio of 100 / 200,
    // which no scale reconciles.
    ASSERT_EQ(s.orientation_candidates.size(), 2u);
    EXPECT_TRUE(s.orientation_candidates[0].swapped.empty());
    EXPECT_EQ(s.orientation_candidates[1].swapped, (Swaps{"主视图", "后视图"}));
    EXPECT_NEAR(s.orientation_candidates[1].error, 0, 1e-12);
    EXPECT_TRUE(s.orientation_ambiguous);
    EXPECT_FALSE(s.direction_search_limited);
    EXPECT_TRUE(s.feasible);
}

TEST(SuggestMapping, FindsTheViewLyingSideways)
{
    // The left view's image is turned: 50 wide, 80 high, its height showing the depth.
    const std::vector<View> views{named("主视图", "f"), named("左视图", "l"), named("俯视图", "t")};
    // Upright, l needs 100 / 80 = 1.25 to match the height of f and then shows a depth of 125
    // against the 80 of t. Turned, it gives height 100 and depth 80 at scale 1.
    const Sizes sizes{{"f", {200, 100}}, {"l", {100, 80}}, {"t", {200, 80}}};
    const MappingSuggestion s = suggest_mapping(view_list(views), sizes);
    EXPECT_EQ(s.swapped, Swaps{"左视图"});
    EXPECT_NEAR(s.error, 0, 1e-12);
    EXPECT_NEAR(s.score, 1e-12, 1e-15);  // the penalty of one swap
    // Three views leave one cross-check, so turning 主视图 and 俯视图 instead also fits exactly, at two swaps.
    ASSERT_EQ(s.orientation_candidates.size(), 2u);
    EXPECT_EQ(s.orientation_candidates[1].swapped, (Swaps{"主视图", "俯视图"}));
    EXPECT_TRUE(s.orientation_ambiguous);
}

TEST(SuggestMapping, SharedNamesSwapByUid)
{
    const std::vector<View> views{named("主视图", "f"), named("左视图", "l1"), named("左视图", "l2")};
    const Sizes sizes{{"f", {200, 100}}, {"l1", {80, 100}}, {"l2", {100, 80}}};
    const MappingSuggestion s = suggest_mapping(view_list(views), sizes);
    // The shared name would mark l1 as turned too, so the uid is reported in its place.
    EXPECT_EQ(s.swapped, Swaps{"l2"});
}

TEST(SuggestMapping, SearchIsLimitedFromNineViews)
{
    const char* names[] = {"主视图", "后视图", "左视图", "右视图", "俯视图", "仰视图", "主视图", "后视图", "左视图"};
    for (const int n : {8, 9}) {
        SCOPED_TRACE(n);
        std::vector<View> views;
        Sizes sizes;
        for (int i = 0; i < n; ++i) {
            views.push_back(named(names[i], "v" + std::to_string(i)));
            const AxisPair pair = *axes_for(names[i]);
            const double lengths[] = {300, 200, 100};  // distinct, so no single swap fits
            sizes["v" + std::to_string(i)] = {lengths[pair[0]], lengths[pair[1]]};
        }
        const MappingSuggestion s = suggest_mapping(view_list(views), sizes);
        EXPECT_EQ(s.direction_search_limited, n == 9);
        // With nine views even a single candidate is reported as ambiguous, as a limited search
        // cannot rule out the patterns it skips.
        EXPECT_TRUE(s.orientation_ambiguous);
        EXPECT_TRUE(s.swapped.empty());
        // Turning every view reads each size pair the other way round, which reciprocal lengths explain just as
        // exactly; only the full search tries that pattern.
        ASSERT_EQ(s.orientation_candidates.size(), n == 9 ? 1u : 2u);
        if (n == 8) {
            EXPECT_EQ(s.orientation_candidates[1].swapped.size(), 8u);
        }
    }
}

TEST(SuggestMapping, Refusals)
{
    struct Case {
        const char* name;
        std::vector<View> views;
        Sizes sizes;
        const char* message;
    };
    // Sizes are checked before the views are counted, so the lone view gets the size message. One
    // gap refuses the whole suggestion even when two other views are measured. Model and
    // perspective views are left out first, which is why their missing sizes raise no complaint in
    // the last case.
    const Case cases[] = {
        {"missing size among three",
         {named("主视图", "f"), named("左视图", "l"), named("俯视图", "t")},
         {{"f", {200, 100}}, {"l", {80, 100}}},
         "有视图尺寸无效或尚未加载，未生成自动建议。"},
        {"zero size", {named("主视图", "f"), named("左视图", "l")}, {{"f", {200, 100}}, {"l", {0, 100}}},
         "有视图尺寸无效或尚未加载，未生成自动建议。"},
        {"lone view without size", {named("主视图", "f")}, {}, "有视图尺寸无效或尚未加载，未生成自动建议。"},
        {"model and perspective views do not count",
         {named("主视图", "s", "step"), named("立体图", "p"), named("左视图", "l")},
         {{"l", {80, 100}}},
         "请先给至少两张有效视图设置投影视图名称。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            suggest_mapping(view_list(c.views), c.sizes);
            ADD_FAILURE();
        } catch (const UserError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace korvex::model::mapping_fit_test
