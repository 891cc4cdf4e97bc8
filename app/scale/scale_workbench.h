// app/scale/scale_workbench.h
// The rules behind the view grid of the scale dialog, over plain values: where each card stands, the common
// display scale, and each card's comparison look (reference mark, outlines, texts, warnings).
#pragma once

#include "app/model/scale_types.h"
#include "app/model/view.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvex::scale {

// Axis letters of a card's axis text, by product axis.
inline constexpr std::string_view AXIS_LETTERS[3] = {"宽", "高", "深"};
// A larger absolute worst signed error marks the view for checking.
inline constexpr double GEOMETRY_TOLERANCE = 0.02;

// The product axis a comparison mode focuses: none for "overview", the number for a decimal text ("5" too).
// Any other text is a ProgrammingError.
std::optional<int> mode_axis(const std::string& mode);

struct Cell {
    int row = 0;
    int column = 0;
    bool operator==(const Cell&) const = default;
};

struct GridPlacement {
    std::vector<std::optional<Cell>> cells;  // per card; none: hidden
    int rows = 1;                            // highest occupied row + 1, at least 1
    int columns = 4;                         // 4 in the overview, 2 in a focus mode
};

// The overview's cross around 主视图 (other names from (0, 3) down column 3, each moving down past taken cells),
// or in a focus mode the standard views showing that axis, two to a row in card order.
GridPlacement place_cards(const std::vector<std::string>& names, const std::string& mode);

// One card as the scale computations see it.
struct CardFacts {
    const model::View* view = nullptr;
    bool loaded = false;
    bool participates = true;
    model::ContentSize source_size{1, 1};
    double factor = 1.0;
    double area_width = 1;   // the card's image area
    double area_height = 1;
    bool hidden = false;
    bool suggestion_warning = false;
};

// The largest display scale at which every visible card's picture (source size x factor) fits its image area;
// areas under 1 px count as 1 px; 1.0 without a visible card. `factors` holds every visible card's uid.
double fit_common(const std::vector<CardFacts>& cards, const model::Factors& factors);

// What the fit writes on a card.
struct CardLook {
    bool basis = false;
    std::vector<std::pair<int, double>> guide_specs;  // (image direction, expected length in source pixels)
    std::string axis_text;
    std::string tooltip;
    bool geometry_warning = false;
    bool source_warning = false;
    bool warning = false;
    std::string metric_text;
};

// The look of every card, in card order, from the comparisons of the loaded cards in the mode (outlines, texts)
// and over all axes (geometry warning).
std::vector<CardLook> card_looks(const std::vector<CardFacts>& cards, const std::optional<std::string>& reference,
                                 const model::Swaps& swapped, const std::string& mode);

// value x 100 in fixed notation with a sign always: (0.0234, 1) -> "+2.3%", (-0.0004, 1) -> "-0.0%".
std::string signed_percent(double value, int decimals);

// The factor on the geometric path from `start` to `end` at `t` (0..1): (1, 4, 0.5) -> 2.
double geometric_factor(double start, double end, double t);

// Starting factors of a dialog: the density ratios of initial_factors, replaced by a saved round's factor
// (scale_ui_state "factor", else scale_review "relative_factor") when finite and within 0.0001..10000. A density
// ratio that is not finite and positive (a zero density) starts at 1; others are clamped to 0.0001..10000.
model::Factors opening_factors(const model::ViewList& views);

}  // namespace korvex::scale
