/*
 * Checks how views of one product are compared once their pixel sizes are multiplied by their
 * scale factors. The tests build short lists of named views, keep sizes and factors in maps keyed
 * by uid, and pass both through view_list into eligible_views, comparisons and diagnose. A view's
 * name decides which product axes its image width and height show: 0 is the product's width, 1 its
 * height and 2 its depth. Two views can be compared along an axis that both of them show, so many
 * expected values here follow from which axes overlap.
 */
#include "app/model/scale_diagnostics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvex::model::scale_diagnostics_test {
namespace {

// The name selects the product axes and the uid keys sizes, factors and results, so a test that
// mixes them up looks up the wrong entry. A kind of "step" makes a view ineligible even under a
// standard name.
View named(const std::string& name, const std::string& uid, const std::string& kind = "photo")
{
    return View{.name = name, .kind = kind, .uid = uid};
}

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

TEST(ScalePredicates, SizesAndFactors)
{
    // Each bad size has one usable side, so valid_size must reject a size as soon as either side
    // is zero, negative, infinite or NaN.
    const ContentSize good{12, 7.5}, zero{100, 0}, nan{NaN, 5}, negative{-1, 5}, infinite{INF, 5};
    EXPECT_TRUE(valid_size(&good));
    for (const ContentSize* bad : {&zero, &nan, &negative, &infinite})
        EXPECT_FALSE(valid_size(bad));
    EXPECT_FALSE(valid_size(nullptr));
    for (const double f : {0.5, 2.0})
        EXPECT_TRUE(valid_factor(&f));
    for (const double f : {0.0, -1.0, INF, NaN})
        EXPECT_FALSE(valid_factor(&f));
    // The predicates take pointers, so a null one has to count as invalid instead of being read.
    EXPECT_FALSE(valid_factor(nullptr));
}

TEST(ScalePredicates, AxesFollowSwapsByUidOrName)
{
    const View front = named("主视图", "f");
    EXPECT_EQ(axes_of(front), (AxisPair{0, 1}));
    // The second argument lists swapped views. An entry matches by uid or by name, and a match
    // exchanges the pair: {0, 1} becomes {1, 0}.
    EXPECT_EQ(axes_of(front, {"f"}), (AxisPair{1, 0}));
    EXPECT_EQ(axes_of(front, {"主视图"}), (AxisPair{1, 0}));
    // Swapping the front view leaves other views alone: this one keeps its width on axis 0 and its
    // depth on axis 2.
    EXPECT_EQ(axes_of(named("仰视图", "u"), {"主视图"}), (AxisPair{0, 2}));
    // A perspective view shows no product axis squarely, so it has no axis pair.
    EXPECT_FALSE(axes_for("立体图"));
}

TEST(EligibleViews, KeepsStandardMeasuredViewsInOrder)
{
    // The rows that must drop out each fail for one reason: "s" by its kind, "p" and "r" by their
    // names, "nosize" because it has no entry in sizes.
    const std::vector<View> views{named("俯视图", "t"),  named("主视图", "s", "step"), named("立体图", "p"),
                                  named("参考图", "r"),  named("左视图", "nosize"),   named("左视图", "l"),
                                  named("后视图", "b0"), named("右视图", "nofactor")};
    const Sizes sizes{{"t", {10, 10}},     {"s", {10, 10}}, {"p", {10, 10}}, {"r", {10, 10}},
                      {"l", {12, 7.5}}, {"b0", {5, 5}},  {"nofactor", {5, 5}}};
    // Without a factor map the factors are not checked, so "b0" and "nofactor" stay in and the
    // four survivors keep their input order.
    const ViewList without = eligible_views(view_list(views), sizes);
    ASSERT_EQ(without.size(), 4u);
    EXPECT_EQ(without[0]->uid, "t");
    EXPECT_EQ(without[3]->uid, "nofactor");
    // With a factor map, "b0" falls out for its zero factor and "nofactor" for having none, which
    // leaves "t" and "l".
    const Factors factors{{"t", 1}, {"l", 1}, {"b0", 0}};
    const ViewList with = eligible_views(view_list(views), sizes, &factors);
    ASSERT_EQ(with.size(), 2u);
    EXPECT_EQ(with[1]->uid, "l");
}

TEST(Comparisons, FrontAndLeftShareOnlyTheHeight)
{
    const std::vector<View> views{named("主视图", "f"), named("左视图", "l")};
    const Sizes sizes{{"f", {200, 100}}, {"l", {100, 100}}};
    // Scaled heights are 100 * 1 for the front and 100 * 2 for the left view. The front's width
    // and the left view's depth have no counterpart, so one detail remains for each view.
    const auto result = comparisons(view_list(views), sizes, {{"f", 1.0}, {"l", 2.0}}, std::string("l"));
    ASSERT_EQ(result.size(), 2u);
    const ViewComparison& front = *result.find("f");
    ASSERT_EQ(front.details.size(), 1u);
    const ComparisonDetail& d = front.details[0];
    EXPECT_EQ(d.image_direction, 1);
    EXPECT_EQ(d.image_dimension, "高度");
    EXPECT_EQ(d.product_dimension, "高度");
    EXPECT_DOUBLE_EQ(d.observed_pixels, 100.0);
    EXPECT_DOUBLE_EQ(d.expected_pixels, 200.0);
    // The error is relative to the expected length: (100 - 200) / 200 = -0.5. Seen from the left
    // view the same pair gives (200 - 100) / 100 = 1.0, so the two errors are not mirror images.
    EXPECT_DOUBLE_EQ(d.signed_error, -0.5);
    // A detail is bridged when its anchor is some view other than the chosen reference. Here the
    // anchor is the reference itself.
    EXPECT_FALSE(d.bridged);
    EXPECT_EQ(front.reference_name, "左视图");
    const ComparisonDetail& left = result.find("l")->details.at(0);
    EXPECT_DOUBLE_EQ(left.observed_pixels, 200.0);
    EXPECT_DOUBLE_EQ(left.signed_error, 1.0);
    EXPECT_TRUE(left.bridged);  // the reference is never its own anchor
}

TEST(Comparisons, ReferenceAnchorsFirstThenPriority)
{
    const std::vector<View> views{named("主视图", "f"), named("后视图", "b"), named("俯视图", "t")};
    const Sizes sizes{{"f", {200, 100}}, {"b", {210, 100}}, {"t", {190, 80}}};
    const Factors factors{{"f", 1}, {"b", 1}, {"t", 1}};
    // With "b" as the reference, the front's width is measured against it although the top view
    // shows the same axis.
    const auto result = comparisons(view_list(views), sizes, factors, std::string("b"));
    const ComparisonDetail& front_width = result.find("f")->details.at(0);
    EXPECT_EQ(front_width.anchor_name, "后视图");
    EXPECT_FALSE(front_width.bridged);
    // The reference cannot anchor itself, so its width falls back to the priority order, where the
    // front view comes before the top view.
    const ComparisonDetail& back_width = result.find("b")->details.at(0);
    EXPECT_EQ(back_width.anchor_name, "主视图");
    EXPECT_TRUE(back_width.bridged);
    ASSERT_EQ(result.find("t")->details.size(), 1u);  // its depth has no partner
    EXPECT_EQ(result.find("t")->details[0].image_direction, 0);

    // No reference and a uid that matches no view behave alike: the name stays empty, the uid is
    // passed on as given, and every detail counts as bridged.
    for (const std::optional<std::string>& reference : {std::optional<std::string>(), std::optional<std::string>("x")}) {
        const auto unreferenced = comparisons(view_list(views), sizes, factors, reference);
        for (const auto& [uid, comparison] : unreferenced) {
            EXPECT_EQ(comparison.reference_name, "");
            EXPECT_EQ(comparison.reference_uid, reference);
            for (const ComparisonDetail& detail : comparison.details)
                EXPECT_TRUE(detail.bridged);
        }
    }
}

TEST(Comparisons, SwappedFrontReadsTheOtherDirection)
{
    const std::vector<View> views{named("主视图", "f"), named("左视图", "l"), named("俯视图", "t")};
    const Sizes sizes{{"f", {100, 200}}, {"l", {80, 100}}, {"t", {200, 80}}};
    // The last argument swaps the front view, so its 100 px width now shows the product's height
    // and its 200 px height the product's width. Details stay in image order, width first, which
    // puts axis 1 before axis 0.
    const auto result = comparisons(view_list(views), sizes, {{"f", 1}, {"l", 1}, {"t", 1}}, std::nullopt, {"f"});
    const ViewComparison& front = *result.find("f");
    ASSERT_EQ(front.details.size(), 2u);
    EXPECT_EQ(front.details[0].axis, 1);  // its width shows the height, against the left view's height
    EXPECT_EQ(front.details[0].anchor_name, "左视图");
    EXPECT_DOUBLE_EQ(front.details[0].expected_pixels, 100);
    EXPECT_EQ(front.details[1].axis, 0);
    EXPECT_DOUBLE_EQ(front.details[1].expected_pixels, 200);
    // The top view's width (axis 0) is read from the swapped front's image height.
    EXPECT_DOUBLE_EQ(result.find("t")->details.at(0).expected_pixels, 200);
}

TEST(Comparisons, OneProductAxisOnly)
{
    const std::vector<View> views{named("主视图", "f"), named("后视图", "b"), named("左视图", "l"),
                                  named("俯视图", "t")};
    const Sizes sizes{{"f", {200, 100}}, {"b", {200, 100}}, {"l", {80, 100}}, {"t", {200, 80}}};
    // The final 2 limits the comparison to the depth, which the left view shows in its image width
    // and the top view in its image height, 80 px each.
    const auto result =
        comparisons(view_list(views), sizes, {{"f", 1}, {"b", 1}, {"l", 1}, {"t", 1}}, std::nullopt, {}, 2);
    // Views that do not show the requested axis get no entry at all, not an entry with empty
    // details.
    EXPECT_FALSE(result.contains("f"));
    EXPECT_FALSE(result.contains("b"));
    ASSERT_EQ(result.find("l")->details.size(), 1u);
    EXPECT_EQ(result.find("l")->details[0].anchor_uid, "t");
    EXPECT_EQ(result.find("l")->details[0].image_direction, 0);
    EXPECT_EQ(result.find("t")->details.at(0).image_direction, 1);
    EXPECT_EQ(result.find("t")->details.at(0).anchor_uid, "l");
}

TEST(Comparisons, WorstTiesAndDuplicateAnchors)
{
    // Both directions off by the same amount: the width detail is the worst.
    const std::vector<View> pair{named("主视图", "f"), named("后视图", "b")};
    // Both errors are 0.1: (220 - 200) / 200 and (110 - 100) / 100. On a tie the earlier detail
    // must win, so worst is index 0.
    const auto tied = comparisons(view_list(pair), {{"f", {200, 100}}, {"b", {220, 110}}}, {{"f", 1}, {"b", 1}},
                                  std::nullopt);
    EXPECT_EQ(tied.find("b")->worst, 0u);

    // Two front views compete as anchor for "b". "z" is listed first and fits exactly, yet "a" is
    // chosen because the smaller uid wins, which keeps the choice independent of list order and of
    // fit.
    const std::vector<View> twins{named("主视图", "z"), named("主视图", "a"), named("后视图", "b")};
    const Sizes sizes{{"z", {200, 100}}, {"a", {100, 50}}, {"b", {200, 100}}};
    const Factors factors{{"z", 1}, {"a", 1}, {"b", 1}};
    EXPECT_EQ(comparisons(view_list(twins), sizes, factors, std::nullopt).find("b")->details[0].anchor_uid, "a");
    // Naming "z" as the reference outranks the uid order.
    EXPECT_EQ(comparisons(view_list(twins), sizes, factors, std::string("z")).find("b")->details[0].anchor_uid, "z");
}

TEST(Comparisons, IneligibleViewsAreNeverCompared)
{
    const std::vector<View> views{named("主视图", "s", "step"), named("立体图", "p"), named("参考图", "r"),
                                  named("后视图", "b"), named("左视图", "l")};
    const Sizes sizes{{"s", {10, 10}}, {"p", {10, 10}}, {"r", {10, 10}}, {"b", {200, 100}}, {"l", {80, 100}}};
    const auto result = comparisons(view_list(views), sizes, {{"s", 1}, {"p", 1}, {"r", 1}, {"b", 1}}, std::nullopt);
    EXPECT_TRUE(result.empty());  // the left view has no factor, and nothing else is eligible to compare with
    EXPECT_TRUE(comparisons({}, {}, {}, std::nullopt).empty());
}

TEST(Diagnose, EmptyGroupIsUnverified)
{
    const std::vector<View> views{named("主视图", "f")};
    // The view has a valid size but no factor. That makes it unscaled, not invalid, so the invalid
    // list stays empty too.
    const ScaleDiagnosis report = diagnose(view_list(views), {{"f", {10, 10}}}, {}, std::nullopt);
    EXPECT_TRUE(report.records.empty() && report.axis_spreads.empty() && report.invalid.empty());
    EXPECT_FALSE(report.model);
    EXPECT_EQ(report.status, "unverified");
    EXPECT_TRUE(report.source_risks.empty());
}

TEST(Diagnose, SpreadsFollowScaledLengths)
{
    const std::vector<View> views{named("主视图", "f"), named("后视图", "b")};
    const Sizes sizes{{"f", {200, 100}}, {"b", {250, 100}}};
    const ScaleDiagnosis report = diagnose(view_list(views), sizes, {{"f", 1.0}, {"b", 1.0}}, std::nullopt);
    ASSERT_EQ(report.axis_spreads.size(), 2u);
    const AxisSpread& width = report.axis_spreads.at(0);
    // The spread is the longest scaled length over the shortest, minus one: 250 / 200 - 1 = 0.25.
    EXPECT_DOUBLE_EQ(width.spread, 0.25);
    EXPECT_EQ(width.low_name, "主视图");
    EXPECT_EQ(width.high_name, "后视图");
    EXPECT_EQ(width.count, 2);
    const AxisSpread& height = report.axis_spreads.at(1);
    EXPECT_DOUBLE_EQ(height.spread, 0.0);
    EXPECT_EQ(height.low_uid, "b");  // equal lengths: the smaller uid is low
    EXPECT_EQ(height.high_uid, "f");
    EXPECT_EQ(report.status, "unverified");  // nothing shows the depth twice
    ASSERT_TRUE(report.model);

    // Only the factor changes: 250 * 0.8 = 200 matches the front's width, so spreads must be
    // computed from scaled lengths and not from raw pixels.
    const ScaleDiagnosis rescaled = diagnose(view_list(views), sizes, {{"f", 1.0}, {"b", 0.8}}, std::nullopt);
    EXPECT_DOUBLE_EQ(rescaled.axis_spreads.at(0).spread, 0.0);
}

TEST(Diagnose, StatusFromTheSuppliedModel)
{
    std::vector<View> views;
    Sizes sizes;
    Factors factors;
    // One square view per entry of AXES, all at factor 1, gives a group in which every shared
    // length agrees.
    for (const AxesEntry& entry : AXES) {
        const std::string uid(entry.name);
        views.push_back(named(uid, uid));
        sizes[uid] = {100, 100};
        factors.set(uid, 1);
    }
    struct Case {
        int redundancy;
        bool feasible;
        const char* status;
    };
    // Redundancy is what allows a verdict: with 1 the feasible flag decides between compatible and
    // conflict, with 0 the status stays unverified even for a feasible model.
    for (const Case c : {Case{1, true, "compatible"}, Case{1, false, "conflict"}, Case{0, true, "unverified"}}) {
        MappingFit model;
        model.redundancy = c.redundancy;
        model.feasible = c.feasible;
        // A marker that shows the supplied model is returned and not replaced by a newly fitted
        // one.
        model.anchor = "supplied";
        const ScaleDiagnosis report = diagnose(view_list(views), sizes, factors, std::nullopt, {}, model);
        EXPECT_EQ(report.status, c.status);
        EXPECT_EQ(report.model->anchor, "supplied");
    }
    // With no model passed in, diagnose fits its own and reports a spread for all three axes.
    const ScaleDiagnosis own = diagnose(view_list(views), sizes, factors, std::nullopt);
    EXPECT_EQ(own.status, "compatible");
    EXPECT_EQ(own.axis_spreads.size(), 3u);
}

TEST(Diagnose, InvalidViewsAndSourceRisks)
{
    std::vector<View> views{named("主视图", "f"), named("左视图", "l"), named("俯视图", "t"), named("立体图", "p"),
                            named("后视图", "nofactor")};
    views[1].meta["pdf_placement"] = {{"status", "checked"}, {"risks", {"anisotropic", "shear"}}};
    views[2].meta["pdf_placement"] = {{"status", "no_relevant_image"}, {"risks", Json::array()}};
    views[3].meta["pdf_placement"] = {{"risks", {"shear"}}};
    const Sizes sizes{{"f", {200, 100}}, {"t", {200, 80}}, {"p", {1, 1}}, {"nofactor", {200, 100}}};
    const ScaleDiagnosis report =
        diagnose(view_list(views), sizes, {{"f", 1}, {"l", 1}, {"t", 1}, {"p", 1}}, std::nullopt);
    // "l" has a factor but no size, which makes it invalid. "nofactor" lacks a factor and "p"
    // shows no product axis, so neither is listed.
    EXPECT_EQ(report.invalid, std::vector<std::string>{"l"});
    EXPECT_EQ(report.status, "unverified");
    EXPECT_FALSE(report.records.contains("l"));
    EXPECT_FALSE(report.records.contains("nofactor"));
    // An invalid view still reports its source risks, while the top view's empty list and the
    // perspective view's risks add no entry.
    ASSERT_EQ(report.source_risks.size(), 1u);
    EXPECT_EQ(*report.source_risks.find("l"), (std::vector<std::string>{"anisotropic", "shear"}));
}

TEST(Diagnose, SuppliedModelIsKeptWithoutEnoughViews)
{
    const std::vector<View> views{named("主视图", "f")};
    // One view gives nothing to compare, but a model handed in by the caller must survive that
    // case.
    MappingFit model;
    model.redundancy = 3;
    const ScaleDiagnosis report = diagnose(view_list(views), {{"f", {10, 10}}}, {{"f", 1}}, std::nullopt, {}, model);
    ASSERT_TRUE(report.model);
    EXPECT_EQ(report.model->redundancy, 3);
}

}  // namespace
}  // namespace korvex::model::scale_diagnostics_test
