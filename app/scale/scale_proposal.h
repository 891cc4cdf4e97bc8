// app/scale/scale_proposal.h
// Explicit, cancellable scalar proposal: the best projection fit restated on the user's current factors, with
// how each pair of views agrees before and after. Creating it never modifies a view.
#pragma once

#include "app/model/mapping_fit.h"
#include "app/model/scale_types.h"

#include <optional>
#include <string>
#include <vector>

namespace korvex::scale {

// Two compared views along one product axis they both show.
struct ProposalRelationship {
    int axis = 0;
    std::string first;   // name of the earlier view
    std::string second;  // name of the later view
    double before_error = 0;  // larger / smaller scaled length - 1 with the current factors and swaps
    double after_error = 0;   // the same with the proposed factors and the suggestion's swaps
};

struct ScaleProposal {
    model::MappingSuggestion result;
    model::Factors factors;  // current factors with every fitted view renormalised; others unchanged
    std::vector<ProposalRelationship> relationships;
    model::ViewList views;
    model::Factors before;
    model::Swaps swapped_before;
};

// The reference view (when fitted), else the fit's anchor, keeps its current factor (1 when it has none); every
// fitted factor moves by the same ratio. Fails with the suggestion's errors and with
// "建议比例超出可用范围，请先核对方向与尺寸。" when any proposed factor leaves 0.0001..10000.
ScaleProposal proposal(const model::ViewList& views, const model::Sizes& sizes, const model::Factors& factors,
                       const std::optional<std::string>& reference_uid, const model::Swaps& swapped = {});

}  // namespace korvex::scale
