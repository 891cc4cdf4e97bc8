/*
 * Checks how `proposal` turns the content sizes and current factors of a group into factors that
 * make shared dimensions agree. One view keeps its factor and the others are scaled to match it;
 * views outside the fit pass through unchanged. The result also carries the earlier factors and
 * swaps, and the relationships with their errors before and after. `FrontAndLeft` supplies a small
 * group with a known answer, and `failure` turns a refusal into its message so that it can be
 * compared.
 */
#include "app/scale/scale_proposal.h"

#include "platform/errors.h"

#include <gtest/gtest.h>

namespace korvex::scale::scale_proposal_test {
namespace {

using model::Factors;
using model::Sizes;
using model::Swaps;
using model::View;

View named(const std::string& name, const std::string& uid, const std::string& kind = "photo")
{
    return View{.name = name, .kind = kind, .uid = uid};
}

// Returns an empty string when nothing is thrown, so a refusal that fails to come shows up as a
// text mismatch. Other exception types pass through.
std::string failure(const std::function<void()>& call)
{
    try {
        call();
    } catch (const UserError& error) {
        return error.what();
    }
    return "";
}

// 主视图 200 x 100 and 左视图 80 x 50 fit exactly with factors 1 and 2.
struct FrontAndLeft : ::testing::Test {
    std::vector<View> views{named("主视图", "f"), named("左视图", "l"), named("立体图", "p")};
    Sizes sizes{{"f", {200, 100}}, {"l", {80, 50}}};
};

TEST_F(FrontAndLeft, TheChosenViewKeepsItsFactor)
{
    // `f` keeps 3, so `l` must be 6 for equal heights: 100 x 3 = 50 x 6. Its current 2 has no
    // influence.
    const ScaleProposal by_reference =
        proposal(model::view_list(views), sizes, {{"f", 3}, {"l", 2}, {"p", 0.7}}, std::string("f"));
    EXPECT_NEAR(*by_reference.factors.find("f"), 3, 1e-12);
    EXPECT_NEAR(*by_reference.factors.find("l"), 6, 1e-12);
    EXPECT_EQ(*by_reference.factors.find("p"), 0.7);  // outside the fit: unchanged
    EXPECT_EQ(by_reference.before, (Factors{{"f", 3}, {"l", 2}, {"p", 0.7}}));

    // Now `l` keeps 5, and `f` becomes 50 x 5 / 100 = 2.5.
    const ScaleProposal by_left = proposal(model::view_list(views), sizes, {{"f", 3}, {"l", 5}}, std::string("l"));
    EXPECT_NEAR(*by_left.factors.find("l"), 5, 1e-12);
    EXPECT_NEAR(*by_left.factors.find("f"), 2.5, 1e-12);

    // A reference outside the fit, or none: the fit's anchor, the 主视图, keeps its factor.
    for (const std::optional<std::string>& reference : {std::optional<std::string>("p"), std::optional<std::string>()}) {
        const ScaleProposal anchored = proposal(model::view_list(views), sizes, {{"f", 4}, {"l", 1}}, reference);
        EXPECT_NEAR(*anchored.factors.find("f"), 4, 1e-12);
        EXPECT_NEAR(*anchored.factors.find("l"), 8, 1e-12);
    }

    // Without a current factor the chosen view counts as 1.0; new uids follow in the fit's order.
    const ScaleProposal fresh = proposal(model::view_list(views), sizes, {{"p", 1}}, std::nullopt);
    std::vector<std::string> order;
    // Iterating shows the stored order: the existing `p` first, then the two uids the fit added.
    for (const auto& [uid, factor] : fresh.factors)
        order.push_back(uid);
    EXPECT_EQ(order, (std::vector<std::string>{"p", "f", "l"}));
    EXPECT_NEAR(*fresh.factors.find("f"), 1, 1e-12);
    EXPECT_TRUE(fresh.relationships.empty());  // no view has a current factor to compare with
}

TEST_F(FrontAndLeft, RelationshipsOnSharedAxesOnly)
{
    const ScaleProposal p = proposal(model::view_list(views), sizes, {{"f", 1}, {"l", 1}}, std::nullopt);
    ASSERT_EQ(p.relationships.size(), 1u);
    const ProposalRelationship& r = p.relationships[0];
    EXPECT_EQ(r.axis, 1);
    EXPECT_EQ(r.first, "主视图");
    EXPECT_EQ(r.second, "左视图");
    EXPECT_DOUBLE_EQ(r.before_error, 1.0);  // 100 against 50
    EXPECT_NEAR(r.after_error, 0.0, 1e-12);
    EXPECT_EQ(p.views.size(), 3u);
}

TEST_F(FrontAndLeft, FactorsOutsideTheRangeAreRefused)
{
    // `p` is outside the fit, yet its factor is checked as well. Both limits, 0.0001 and 10000,
    // are themselves accepted, as the last calls show.
    EXPECT_EQ(failure([&] { proposal(model::view_list(views), sizes, {{"f", 1}, {"l", 1}, {"p", 0.00005}}, {}); }),
              "建议比例超出可用范围，请先核对方向与尺寸。");
    EXPECT_EQ(failure([&] { proposal(model::view_list(views), sizes, {{"f", 0}, {"l", 1}}, {}); }),
              "建议比例超出可用范围，请先核对方向与尺寸。");
    EXPECT_NO_THROW(proposal(model::view_list(views), sizes, {{"f", 1}, {"l", 1}, {"p", 0.0001}}, {}));
    EXPECT_NO_THROW(proposal(model::view_list(views), sizes, {{"f", 1}, {"l", 1}, {"p", 10000}}, {}));
    EXPECT_EQ(failure([&] { proposal(model::view_list(views), {{"f", {200, 100}}}, {}, {}); }),
              "有视图尺寸无效或尚未加载，未生成自动建议。");
}

TEST(ScaleProposal, SwapsBeforeAndAfterReadDifferentDirections)
{
    // 主视图 was taken as lying sideways; the suggestion finds it upright.
    const std::vector<View> views{named("主视图", "f"), named("俯视图", "t"), named("左视图", "l"),
                                  named("后视图", "b")};
    // With the front upright everything agrees: its width 200 matches `t` and its height 100
    // matches `l`. Read sideways, as the passed swap says, its width would be 100.
    const Sizes sizes{{"f", {200, 100}}, {"t", {200, 80}}, {"l", {80, 100}}, {"b", {200, 100}}};
    const ScaleProposal p =
        proposal(model::view_list(views), sizes, {{"f", 1}, {"t", 1}, {"l", 1}, {"b", 1}}, std::nullopt, {"f"});
    EXPECT_TRUE(p.result.swapped.empty());
    EXPECT_EQ(p.swapped_before, Swaps{"f"});
    const ProposalRelationship& width = p.relationships.at(0);  // 主视图 and 俯视图 along the width
    EXPECT_EQ(width.axis, 0);
    EXPECT_EQ(width.second, "俯视图");
    EXPECT_DOUBLE_EQ(width.before_error, 1.0);  // the front's image height, 100, against 200
    EXPECT_NEAR(width.after_error, 0.0, 1e-12);
}

}  // namespace
}  // namespace korvex::scale::scale_proposal_test
