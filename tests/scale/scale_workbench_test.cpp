// The view grid's rules over plain values: placement, common scale, card looks, texts and opening factors.
#include "app/scale/scale_workbench.h"

#include "platform/errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvex::scale::scale_workbench_test {
namespace {

using model::View;

// One row of the placement table. The name becomes the test's suffix, so it has to be unique and
// made of letters, digits and underscores. The cells run parallel to the names, and nullopt marks
// a view that the mode does not show.
struct PlaceCase {
    const char* name;
    std::vector<std::string> names;
    std::string mode;
    std::vector<std::optional<Cell>> cells;
    int rows;
    int columns;
};

// The order matters: CROSS below gives the home cell of the view at the same index, and the focus
// cases count on it for their nullopt positions.
const std::vector<std::string> SIX{"主视图", "后视图", "左视图", "右视图", "俯视图", "仰视图"};
std::vector<std::string> six_and(std::vector<std::string> more)
{
    std::vector<std::string> names = SIX;
    names.insert(names.end(), more.begin(), more.end());
    return names;
}
// Cells are {row, column}. The front view sits at {1, 1} with left, right and back along row 1,
// the top view above it and the bottom view below.
const Cell CROSS[] = {{1, 1}, {1, 3}, {1, 0}, {1, 2}, {0, 1}, {2, 1}};
std::vector<std::optional<Cell>> cross_and(std::vector<std::optional<Cell>> more)
{
    std::vector<std::optional<Cell>> cells(std::begin(CROSS), std::end(CROSS));
    cells.insert(cells.end(), more.begin(), more.end());
    return cells;
}

// Views are placed in list order, and a taken cell pushes the later view down its column. Extras
// fill column 3: the first takes {0, 3}, the second finds {1, 3} held by the back view and lands
// on {2, 3}. With two extras listed first, the back view itself ends up at {2, 3}. A second front
// view takes {2, 1}, so the bottom view goes to {3, 1} and the grid grows to 4 rows. A focus mode
// packs the views having that axis into two columns, row by row.
const PlaceCase PLACE_CASES[] = {
    {"cross", SIX, "overview", cross_and({}), 3, 4},
    {"perspective_top_right", six_and({"立体图"}), "overview", cross_and({Cell{0, 3}}), 3, 4},
    {"second_extra_skips_back_view", six_and({"立体图", "参考图"}), "overview",
     cross_and({Cell{0, 3}, Cell{2, 3}}), 3, 4},
    {"extras_before_back_view", {"立体图", "参考图", "后视图"}, "overview", {Cell{0, 3}, Cell{1, 3}, Cell{2, 3}}, 3, 4},
    {"second_front_moves_down", {"主视图", "主视图", "仰视图"}, "overview", {Cell{1, 1}, Cell{2, 1}, Cell{3, 1}}, 4, 4},
    {"height_focus", six_and({"立体图"}), "1",
     {Cell{0, 0}, Cell{0, 1}, Cell{1, 0}, Cell{1, 1}, std::nullopt, std::nullopt, std::nullopt}, 2, 2},
    {"width_focus", SIX, "0", {Cell{0, 0}, Cell{0, 1}, std::nullopt, std::nullopt, Cell{1, 0}, Cell{1, 1}}, 2, 2},
    {"depth_focus", SIX, "2", {std::nullopt, std::nullopt, Cell{0, 0}, Cell{0, 1}, Cell{1, 0}, Cell{1, 1}}, 2, 2},
    {"no_axis_five", SIX, "5", std::vector<std::optional<Cell>>(6), 1, 2},
    {"no_views", {}, "overview", {}, 1, 4},
};

class PlaceCards : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(PlaceCards, CellsRowsAndColumns)
{
    const PlaceCase& c = GetParam();
    const GridPlacement placement = place_cards(c.names, c.mode);
    // Compares the whole list, so a view that should be left out must still hold its nullopt slot.
    EXPECT_EQ(placement.cells, c.cells);
    EXPECT_EQ(placement.rows, c.rows);
    EXPECT_EQ(placement.columns, c.columns);
}

INSTANTIATE_TEST_SUITE_P(Workbench, PlaceCards, ::testing::ValuesIn(PLACE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlaceCardsInput, ModeIsOverviewOrAnAxis)
{
    EXPECT_THROW(place_cards(SIX, "height"), ProgrammingError);
    EXPECT_THROW(place_cards(SIX, ""), ProgrammingError);
    // A parse that stopped at the first bad character would read this as axis 1; the whole text
    // has to be a number. A number without an axis, such as "5" in the table, does not throw.
    EXPECT_THROW(place_cards(SIX, "1x"), ProgrammingError);
}

TEST(FitCommon, LargestScaleAtWhichEveryVisiblePictureFits)
{
    // CardFacts keeps only a pointer to its view, so the views must outlive the facts.
    const View a{.image = "a", .uid = "a"};
    const View b{.image = "b", .uid = "b"};
    const CardFacts wide{.view = &a, .source_size = {1000, 200}, .area_width = 100, .area_height = 50};
    // min(100 / 1000, 50 / 200) = 0.1; factor 2 halves it.
    EXPECT_DOUBLE_EQ(fit_common({wide}, {{"a", 1.0}}), 0.1);
    EXPECT_DOUBLE_EQ(fit_common({wide}, {{"a", 2.0}}), 0.05);
    // b alone: min(100 / 400, 50 / 100) = 0.25; the grid shares the smaller.
    const CardFacts small{.view = &b, .source_size = {400, 100}, .area_width = 100, .area_height = 50};
    EXPECT_DOUBLE_EQ(fit_common({wide, small}, {{"a", 1.0}, {"b", 1.0}}), 0.1);
    // A hidden card does not count; none visible gives 1.
    CardFacts hidden = wide;
    // The factor maps below have no entry for the hidden card, so it must be left out before its
    // factor is needed.
    hidden.hidden = true;
    EXPECT_DOUBLE_EQ(fit_common({hidden, small}, {{"b", 1.0}}), 0.25);
    EXPECT_DOUBLE_EQ(fit_common({hidden}, {}), 1.0);
    // An area narrower than a pixel counts as one pixel: 1 / 10.
    const CardFacts thin{.view = &a, .source_size = {10, 1}, .area_width = 0.2, .area_height = 50};
    // Without the one-pixel floor the width would give 0.2 / 10 = 0.02.
    EXPECT_DOUBLE_EQ(fit_common({thin}, {{"a", 1.0}}), 0.1);
}

// The front view shows width and height, the left view depth and height, so only the heights 300
// and 330 are compared. Each card is measured against the other: 300 / 330 - 1 = -9.09 % and 330 /
// 300 - 1 = +10 %.
TEST(CardLooks, WorkedOverviewOfFrontAndLeft)
{
    const View front{.image = "f", .name = "主视图", .uid = "front"};
    const View left{.image = "l", .name = "左视图", .uid = "left"};
    const std::vector<CardFacts> cards{
        {.view = &front, .loaded = true, .source_size = {400, 300}},
        {.view = &left, .loaded = true, .source_size = {200, 330}},
    };
    const std::vector<CardLook> looks = card_looks(cards, std::string("front"), {}, "overview");
    ASSERT_EQ(looks.size(), 2u);
    EXPECT_TRUE(looks[0].basis);
    EXPECT_EQ(looks[0].axis_text, "宽/高");
    // A guide is a picture direction, 1 for height and 0 for width, with the size of the compared
    // view, so each card outlines the other's height.
    EXPECT_EQ(looks[0].guide_specs, (std::vector<std::pair<int, double>>{{1, 330.0}}));
    EXPECT_EQ(looks[0].metric_text, "高度偏差 -9.1%");
    // The tooltip gives the same deviation with two decimals where the card gives one.
    EXPECT_EQ(looks[0].tooltip, "比较对象仅作对照，不代表绝对正确。\n产品高度：对比左视图，偏差-9.09%");
    EXPECT_TRUE(looks[0].geometry_warning && looks[0].warning);
    EXPECT_FALSE(looks[1].basis);
    EXPECT_EQ(looks[1].axis_text, "深/高");
    EXPECT_EQ(looks[1].guide_specs, (std::vector<std::pair<int, double>>{{1, 300.0}}));
    EXPECT_EQ(looks[1].metric_text, "高度偏差 +10.0%");
    EXPECT_EQ(looks[1].tooltip, "比较对象仅作对照，不代表绝对正确。\n产品高度：对比主视图，偏差+10.00%");
    EXPECT_TRUE(looks[1].geometry_warning && looks[1].warning);
}

TEST(CardLooks, RolesWithoutComparison)
{
    View front{.image = "f", .name = "主视图", .uid = "front"};
    front.meta["pdf_placement"] = {{"risks", {"shear"}}};
    const View top{.image = "t", .name = "俯视图", .uid = "top"};
    const View iso{.image = "i", .name = "立体图", .uid = "iso"};
    // Its name is that of a projection, but the "step" kind keeps it out of the automatic
    // comparison like the perspective view.
    const View model_view{.image = "m", .name = "左视图", .kind = "step", .uid = "model"};
    const View waiting{.image = "w", .name = "右视图", .uid = "waiting"};
    const std::vector<CardFacts> cards{
        {.view = &front, .loaded = true, .participates = false, .source_size = {100, 100}},
        {.view = &top, .loaded = true, .source_size = {100, 50}, .suggestion_warning = true},
        {.view = &iso, .loaded = true, .source_size = {100, 100}},
        {.view = &model_view, .loaded = true, .source_size = {100, 100}},
        {.view = &waiting, .loaded = false, .source_size = {100, 100}},
    };
    // The top view is listed as having swapped axes. The right view would share its depth but is
    // not loaded, so nothing remains to compare it with.
    const std::vector<CardLook> looks = card_looks(cards, std::string("front"), {"top"}, "overview");
    // The reference does not take part: no card is the basis, its PDF risks raise nothing.
    EXPECT_FALSE(looks[0].basis);
    EXPECT_EQ(looks[0].axis_text, "独立参考");
    EXPECT_EQ(looks[0].metric_text, "未参与本次校正");
    EXPECT_FALSE(looks[0].source_warning);
    // Alone among the compared views: no anchor, swapped axes, and the dialog's mark keeps the warning.
    EXPECT_EQ(looks[1].axis_text, "深/宽");
    EXPECT_EQ(looks[1].metric_text, "对应尺寸待核对");
    EXPECT_EQ(looks[1].tooltip, "当前方向缺少有效对比对象，尚未验证。");
    EXPECT_TRUE(looks[1].guide_specs.empty());
    // The general warning comes from suggestion_warning alone here; geometry_warning stays off
    // because no deviation was measured.
    EXPECT_TRUE(looks[1].warning);
    EXPECT_FALSE(looks[1].geometry_warning);
    for (int i : {2, 3}) {
        EXPECT_EQ(looks[std::size_t(i)].axis_text, "独立参考");
        EXPECT_EQ(looks[std::size_t(i)].metric_text, "自动校正不参与");
    }
    EXPECT_EQ(looks[4].metric_text, "正在准备轮廓…");
    EXPECT_FALSE(looks[4].geometry_warning);
}

TEST(CardLooks, FocusShowsOneAxisWhileTheWarningSeesAll)
{
    const View front{.image = "f", .name = "主视图", .uid = "front"};
    const View back{.image = "b", .name = "后视图", .uid = "back"};
    const View left{.image = "l", .name = "左视图", .uid = "left"};
    // Heights agree exactly; the back view's width is 5 % off, or 1.5 % (within the tolerance), or just past 2 %.
    const auto looks_for = [&](double back_width) {
        // Only the front and back views share the width. The left view's 80 is a depth, so its
        // distance from 200 raises nothing.
        const std::vector<CardFacts> cards{
            {.view = &front, .loaded = true, .source_size = {200, 100}},
            {.view = &back, .loaded = true, .source_size = {back_width, 100}},
            {.view = &left, .loaded = true, .source_size = {80, 100}},
        };
        return card_looks(cards, std::string("front"), {}, "1");
    };
    const std::vector<CardLook> off = looks_for(210);
    // Mode "1" limits the text and guides to height, where both are 100. The warning still comes
    // from the hidden width: 210 / 200 - 1 = 5 %.
    EXPECT_EQ(off[1].metric_text, "高度偏差 +0.0%");
    EXPECT_EQ(off[1].guide_specs, (std::vector<std::pair<int, double>>{{1, 100.0}}));
    EXPECT_TRUE(off[1].geometry_warning);
    EXPECT_FALSE(looks_for(203)[1].geometry_warning);
    // 204.1 / 200 - 1 = 2.05 %, while 204 would lie on the 2 % tolerance itself.
    EXPECT_TRUE(looks_for(204.1)[1].geometry_warning);
}

TEST(SignedPercent, SignAlwaysShown)
{
    // Values are fractions, not percentages. The sign is that of the value before rounding:
    // -0.0004 is -0.04 %, which rounds to zero but keeps its minus.
    const struct {
        double value;
        int decimals;
        const char* text;
    } cases[] = {{0.0234, 1, "+2.3%"}, {0.0234, 2, "+2.34%"}, {-0.05, 1, "-5.0%"}, {-0.05, 2, "-5.00%"},
                 {0, 1, "+0.0%"},      {-0.0004, 1, "-0.0%"}};
    for (const auto& c : cases)
        EXPECT_EQ(signed_percent(c.value, c.decimals), c.text);
}

TEST(GeometricFactor, MidwayIsTheGeometricMean)
{
    // 1 * (4 / 1)^0.5 = 2, where a linear path would give 2.5. Equal ratios take equal time.
    EXPECT_DOUBLE_EQ(geometric_factor(1.0, 4.0, 0.5), 2.0);
    EXPECT_DOUBLE_EQ(geometric_factor(0.5, 0.5, 0.3), 0.5);
    // The end point is checked within a rounding error only, so a caller that needs the exact
    // target has to set it itself.
    EXPECT_NEAR(geometric_factor(1.0, 4.0, 1.0), 4.0, 1e-12);
}

TEST(OpeningFactors, DensitiesSavedRoundsAndUnusableValues)
{
    // The front view's density of 2 is the numerator of the ratios: the half view, at 4, opens at
    // 2 / 4 = 0.5.
    View front{.image = "f", .name = "主视图", .uid = "front", .px_per_unit = 2.0, .scale_key = "k"};
    View half{.image = "h", .name = "左视图", .uid = "half", .px_per_unit = 4.0, .scale_key = "k"};
    View zero{.image = "z", .name = "右视图", .kind = "pdf", .uid = "zero"};
    zero.meta["render_scale"] = 0;  // a zero density
    View saved{.image = "s", .name = "俯视图", .uid = "saved"};
    // A usable saved factor wins over the density ratio.
    saved.meta["scale_ui_state"] = {{"participates", true}, {"factor", 0.25}};
    View review{.image = "r", .name = "仰视图", .uid = "review"};
    review.meta["scale_review"] = {{"ui_scale_review", true}, {"relative_factor", 3.0}};
    View ignored{.image = "i", .name = "后视图", .uid = "ignored"};
    ignored.meta["scale_review"] = {{"relative_factor", 3.0}};  // no dialog review: density ratio stays
    View out_of_range{.image = "o", .name = "立体图", .uid = "far"};
    // A saved factor this large is rejected, and the view falls back to its density ratio as if
    // nothing had been saved.
    out_of_range.meta["scale_ui_state"] = {{"factor", 1e9}};
    const std::vector<View> views{front, half, zero, saved, review, ignored, out_of_range};
    const model::Factors factors = opening_factors(model::view_list(views));
    // A view that states no density counts as 1, which gives 2 / 1 = 2 for "ignored" and "far".
    // The ratio for "zero" would divide by zero, so it opens at 1.
    const model::Factors expected{{"front", 1.0}, {"half", 0.5}, {"zero", 1.0}, {"saved", 0.25},
                                  {"review", 3.0}, {"ignored", 2.0}, {"far", 2.0}};
    EXPECT_EQ(factors, expected);

    // The base view's zero density would make every ratio zero: each card starts at 1 instead.
    View broken_front = zero;
    // The new name makes this zero-density view the base; its uid remains "zero".
    broken_front.name = "主视图";
    const model::Factors from_zero = opening_factors(model::view_list(std::vector<View>{broken_front, half}));
    for (const auto& [uid, factor] : from_zero)
        EXPECT_TRUE(std::isfinite(factor) && factor > 0) << uid;
}

}  // namespace
}  // namespace korvex::scale::scale_workbench_test
