/*
 * Turns plain card facts into what the view grid shows, without touching widgets. A mode text is
 * first read as an axis or the overview; that choice decides both the cells of the cards and which
 * comparisons supply their outlines and texts. Geometry warnings are taken from a second
 * comparison over all axes, so a focus mode does not hide them. Separate helpers compute the
 * common display scale, the path of an animated factor and the factors a dialog starts with. No
 * state is kept between calls, and broken preconditions such as an unknown mode or a missing
 * factor throw ProgrammingError.
 */
#include "app/scale/scale_workbench.h"

#include "app/model/scale_records.h"
#include "app/model/scale_diagnostics.h"
#include "platform/errors.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

namespace korvex::scale {

namespace {

struct CrossEntry {
    std::string_view name;
    Cell cell;
};
// Cells are {row, column}. Column 3 holds only 后视图 here and is otherwise used for names without an
// entry.
constexpr CrossEntry CROSS[] = {
    {"主视图", {1, 1}}, {"后视图", {1, 3}}, {"左视图", {1, 0}},
    {"右视图", {1, 2}}, {"俯视图", {0, 1}}, {"仰视图", {2, 1}},
};

std::optional<Cell> cross_cell(std::string_view name)
{
    for (const CrossEntry& entry : CROSS)
        if (entry.name == name)
            return entry.cell;
    return std::nullopt;
}

bool eligible(const CardFacts& card)
{
    // The name alone is not enough: a view of kind "step" stays out even under a name that has
    // axes.
    return card.loaded && card.participates && model::has_axes(card.view->name) && card.view->kind != "step";
}

bool has_pdf_risks(const model::View& view)
{
    const auto placement = view.meta.find("pdf_placement");
    if (placement == view.meta.end() || !placement->is_object())
        return false;
    const auto risks = placement->find("risks");
    // A missing, null or empty risks entry means no risk. For nlohmann JSON a plain value such as
    // a number or a text is not empty and therefore counts.
    return risks != placement->end() && !risks->is_null() && !risks->empty();
}

std::string percent_text(double value, const char* format)
{
    // The format must contain exactly one conversion for a double; longer output is cut to the
    // buffer.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value * 100);
    return buffer;
}

}  // namespace

std::optional<int> mode_axis(const std::string& mode)
{
    if (mode == "overview")
        return std::nullopt;
    int axis = 0;
    const char* end = mode.data() + mode.size();
    const auto [ptr, error] = std::from_chars(mode.data(), end, axis);
    // from_chars stops at the first character it cannot use, so "1x" would pass as 1 without the
    // check that the whole text was read.
    if (mode.empty() || error != std::errc() || ptr != end)
        throw ProgrammingError("view grid: comparison mode '" + mode + "' is neither overview nor an axis");
    return axis;
}

GridPlacement place_cards(const std::vector<std::string>& names, const std::string& mode)
{
    const std::optional<int> axis = mode_axis(mode);
    GridPlacement placement;
    placement.cells.resize(names.size());
    std::set<std::pair<int, int>> occupied;
    int extra = 0;
    int placed = 0;
    int highest = -1;
    for (std::size_t i = 0; i < names.size(); ++i) {
        Cell cell;
        if (axis) {
            const std::optional<model::AxisPair> pair = model::axes_for(names[i]);
            // The cell stays empty, which hides the card. Since placed is not raised, the
            // following cards close up without a gap.
            if (!pair || ((*pair)[0] != *axis && (*pair)[1] != *axis))
                continue;
            // Cards fill rows of two: the third shown card has placed = 2 and gets row 1, column
            // 0.
            cell = {placed / 2, placed % 2};
        } else {
            const std::optional<Cell> fixed = cross_cell(names[i]);
            // Other names start one row lower each time. Two of them take (0, 3) and (1, 3); a 后视图
            // after them wants (1, 3), finds it taken and moves to (2, 3). The result thus depends
            // on the card order.
            cell = fixed ? *fixed : Cell{extra++, 3};
            while (occupied.count({cell.row, cell.column}))
                ++cell.row;
        }
        occupied.insert({cell.row, cell.column});
        placement.cells[i] = cell;
        highest = std::max(highest, cell.row);
        ++placed;
    }
    // Without a placed card highest is still -1, and the grid keeps one row.
    placement.rows = highest + 1 > 0 ? highest + 1 : 1;
    placement.columns = axis ? 2 : 4;
    return placement;
}

double fit_common(const std::vector<CardFacts>& cards, const model::Factors& factors)
{
    double common = std::numeric_limits<double>::infinity();
    for (const CardFacts& card : cards) {
        if (card.hidden)
            continue;
        const double* factor = factors.find(card.view->uid);
        if (!factor)
            throw ProgrammingError("fit_common: no factor for visible view " + card.view->uid);
        // An area of 300 x 200 and a source of 1000 x 500 at factor 1.2 give 300 / 1200 = 0.25
        // across and 200 / 600 = 0.33 down. The smaller one, 0.25, is the limit for all cards.
        const double across = std::max(1.0, card.area_width) / (card.source_size[0] * *factor);
        const double down = std::max(1.0, card.area_height) / (card.source_size[1] * *factor);
        common = std::min({common, across, down});
    }
    // Infinity is the start value and means that no visible card set a limit.
    return std::isinf(common) ? 1.0 : common;
}

std::string signed_percent(double value, int decimals)
{
    char format[16];
    // Percent signs are halved here and again when the value is printed: for 1 decimal the format
    // becomes "%+.1f%%", which ends in one percent sign.
    std::snprintf(format, sizeof format, "%%+.%df%%%%", decimals);
    return percent_text(value, format);
}

double geometric_factor(double start, double end, double t)
{
    // Interpolating the logarithms makes equal steps of t multiply by the same ratio: from 1 to 4,
    // t = 0.25 gives about 1.41. Both ends must be greater than 0.
    return std::exp(std::log(start) * (1 - t) + std::log(end) * t);
}

std::vector<CardLook> card_looks(const std::vector<CardFacts>& cards, const std::optional<std::string>& reference,
                                 const model::Swaps& swapped, const std::string& mode)
{
    const std::optional<int> axis = mode_axis(mode);
    model::ViewList loaded;
    model::Sizes sizes;
    model::Factors factors;
    for (const CardFacts& card : cards) {
        // A loaded card that does not participate is still passed on with its size but gets no
        // factor entry.
        if (card.loaded) {
            loaded.push_back(card.view);
            sizes[card.view->uid] = card.source_size;
        }
        if (card.participates)
            factors.set(card.view->uid, card.factor);
    }
    // The first result follows the mode and feeds outlines and texts; the second covers all axes
    // and feeds only the geometry warning.
    const auto in_mode = model::reference_deviations(loaded, sizes, factors, reference, swapped, axis);
    const auto full = model::reference_deviations(loaded, sizes, factors, reference, swapped);

    std::vector<CardLook> looks;
    for (const CardFacts& card : cards) {
        const model::View& view = *card.view;
        CardLook look;
        // A chosen reference that is not loaded or not ticked gets no mark.
        look.basis = eligible(card) && reference && view.uid == *reference;
        if (eligible(card)) {
            const model::AxisPair pair = model::axes_of(view, swapped);
            look.axis_text = std::string(AXIS_LETTERS[pair[0]]) + "/" + std::string(AXIS_LETTERS[pair[1]]);
        } else {
            look.axis_text = "独立参考";
        }
        const model::ViewComparison* record = in_mode.find(view.uid);
        if (record) {
            look.tooltip = "比较对象仅作对照，不代表绝对正确。\n";
            for (std::size_t i = 0; i < record->details.size(); ++i) {
                const model::ComparisonDetail& d = record->details[i];
                look.guide_specs.emplace_back(d.image_direction, d.expected_pixels);
                look.tooltip += (i ? "\n" : "") + ("产品" + d.product_dimension + "：对比" + d.anchor_name +
                                                   "，偏差" + signed_percent(d.signed_error, 2));
            }
        } else {
            look.tooltip = "当前方向缺少有效对比对象，尚未验证。";
        }
        const model::ViewComparison* all = full.find(view.uid);
        // The sign does not matter: -0.025 warns like 0.025, while exactly 0.02 does not.
        look.geometry_warning = all && std::abs(all->worst_detail().signed_error) > GEOMETRY_TOLERANCE;
        look.source_warning = card.participates && has_pdf_risks(view);
        look.warning = look.geometry_warning || look.source_warning || card.suggestion_warning;
        // The order decides the text: loading comes before any result, and a result before the
        // reasons for having none.
        if (!card.loaded)
            look.metric_text = "正在准备轮廓…";
        else if (record)
            look.metric_text = record->worst_detail().product_dimension + "偏差 " +
                               signed_percent(record->worst_detail().signed_error, 1);
        else if (!model::has_axes(view.name) || view.kind == "step")
            look.metric_text = "自动校正不参与";
        else if (card.participates)
            look.metric_text = "对应尺寸待核对";
        else
            look.metric_text = "未参与本次校正";
        looks.push_back(std::move(look));
    }
    return looks;
}

model::Factors opening_factors(const model::ViewList& views)
{
    // Saved values are checked, not clamped: one outside the range is skipped so that the next
    // source can be used.
    const auto in_range = [](const model::Json& value) {
        if (!value.is_number())
            return false;
        const double f = value.get<double>();
        return std::isfinite(f) && f >= model::MIN_FACTOR && f <= model::MAX_FACTOR;
    };
    // A missing entry or one that is not an object becomes an empty object, so the lookups below
    // need no further type checks.
    const auto record = [](const model::View& view, const char* key) {
        const auto it = view.meta.find(key);
        return it != view.meta.end() && it->is_object() ? *it : model::Json::object();
    };
    model::Factors result;
    for (const auto& [uid, ratio] : model::initial_factors(views)) {
        // A zero or missing density gives inf or NaN here; no card may start from that.
        const bool usable = std::isfinite(ratio) && ratio > 0;
        result.set(uid, usable ? std::clamp(ratio, model::MIN_FACTOR, model::MAX_FACTOR) : 1.0);
    }
    for (const model::View* view : views) {
        const model::Json ui = record(*view, "scale_ui_state");
        const model::Json review = record(*view, "scale_review");
        // Without a saved dialog state, a review counts only if it is marked as made in the
        // dialog; otherwise the density ratio stays. The contains test must come first, as
        // operator[] on a const JSON object requires the key to exist.
        if (ui.empty() && !(review.contains("ui_scale_review") && review["ui_scale_review"] == true))
            continue;
        // A saved factor of 20000 is out of range, so a relative_factor of 1.5 is used instead; if
        // both fail, the density ratio set above remains.
        if (ui.contains("factor") && in_range(ui["factor"]))
            result.set(view->uid, ui["factor"].get<double>());
        else if (review.contains("relative_factor") && in_range(review["relative_factor"]))
            result.set(view->uid, review["relative_factor"].get<double>());
    }
    return result;
}

}  // namespace korvex::scale
