/*
 * Restates a projection fit on the user's own scale and tabulates how views agree before and
 * after. The fit comes first, then one ratio carries its factors over to the current ones, the
 * range check runs, and pairs of views are compared axis by axis. Inputs are read, never written;
 * the result keeps copies of the old factors and swaps so that a caller can show both sides.
 */
#include "app/scale/scale_proposal.h"

#include "app/model/scale_diagnostics.h"
#include "app/model/scale_records.h"
#include "platform/errors.h"

#include <algorithm>
#include <cmath>

namespace korvex::scale {

namespace {

// Index 0 of the stored size belongs to the first axis of the pair, index 1 to the second. An axis
// the view does not show would silently fall to index 1, so callers test shows() first.
double scaled_length(const model::View& view, int axis, const model::Sizes& sizes, const model::Factors& factors,
                     const model::Swaps& swapped)
{
    const model::AxisPair pair = model::axes_of(view, swapped);
    return sizes.at(view.uid)[pair[0] == axis ? 0 : 1] * *factors.find(view.uid);
}

// Symmetric in its arguments: 110 against 100 gives 0.1 either way round.
double difference(double a, double b)
{
    return std::max(a, b) / std::min(a, b) - 1;
}

bool shows(const model::View& view, int axis)
{
    const model::AxisPair pair = *model::axes_for(view.name);
    return pair[0] == axis || pair[1] == axis;
}

}  // namespace

ScaleProposal proposal(const model::ViewList& views, const model::Sizes& sizes, const model::Factors& factors,
                       const std::optional<std::string>& reference_uid, const model::Swaps& swapped)
{
    ScaleProposal out;
    out.result = model::projection_suggestion(views, sizes);
    const model::MappingSuggestion& fit = out.result;

    const std::string chosen = reference_uid && fit.factors.contains(*reference_uid) ? *reference_uid : fit.anchor;
    // Example: the reference has 0.8 now and 1.0 in the fit, so the ratio is 0.8; another view
    // fitted at 1.5 is proposed at 1.2.
    const double* current = factors.find(chosen);
    const double ratio = (current ? *current : 1.0) / *fit.factors.find(chosen);

    out.factors = factors;
    for (const auto& [uid, fitted] : fit.factors)
        out.factors.set(uid, fitted * ratio);
    for (const auto& [uid, f] : out.factors)
        if (!(f >= model::MIN_FACTOR && f <= model::MAX_FACTOR))  // NaN fails too
            throw UserError("建议比例超出可用范围，请先核对方向与尺寸。");

    const model::ViewList compared = model::eligible_views(views, sizes, &factors);
    for (std::size_t p = 0; p < compared.size(); ++p) {
        for (std::size_t q = p + 1; q < compared.size(); ++q) {
            const model::View& first = *compared[p];
            const model::View& second = *compared[q];
            for (int axis = 0; axis < 3; ++axis) {
                if (!shows(first, axis) || !shows(second, axis))
                    continue;
                ProposalRelationship r;
                r.axis = axis;
                r.first = first.name;
                r.second = second.name;
                r.before_error = difference(scaled_length(first, axis, sizes, factors, swapped),
                                            scaled_length(second, axis, sizes, factors, swapped));
                // Both the factors and the swaps change here; mixing new factors with old swaps
                // would compare the wrong sides.
                r.after_error = difference(scaled_length(first, axis, sizes, out.factors, fit.swapped),
                                           scaled_length(second, axis, sizes, out.factors, fit.swapped));
                out.relationships.push_back(std::move(r));
            }
        }
    }
    out.views = views;
    out.before = factors;
    out.swapped_before = swapped;
    return out;
}

}  // namespace korvex::scale
