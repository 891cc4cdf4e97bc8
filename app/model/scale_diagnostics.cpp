/*
 * Measures how well a product group's views agree once their pixel lengths are multiplied by their
 * factors. eligible_views first drops the views that cannot be compared, and the later steps rely
 * on that filter when they dereference factors and divide by lengths. comparisons then sets a view
 * against one anchor per image direction, while diagnose adds the spread over all eligible views
 * per product axis, a mapping fit and a status. Nothing is kept between calls, and the views are
 * read through const pointers.
 */
#include "app/model/scale_diagnostics.h"

#include "platform/errors.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace korvex::model {

namespace {

// The rank is the index in PRIORITY, lower being better: for axis 0, 主视图 gives 0 and 俯视图 gives 2.
// `axis` must be 0, 1 or 2, since it indexes the array directly.
int priority_of(int axis, const std::string& name)
{
    const auto& list = PRIORITY[std::size_t(axis)];
    const auto it = std::find(list.begin(), list.end(), name);
    return int(it - list.begin());  // list.size() when absent
}

// An axis the pair does not hold also gives 1, so callers make sure of shows first.
int position_of(const AxisPair& pair, int axis)
{
    return pair[0] == axis ? 0 : 1;
}

bool shows(const AxisPair& pair, int axis)
{
    return pair[0] == axis || pair[1] == axis;
}

// The strict comparison keeps the earliest index on a tie, so the image width wins when both
// errors are equal. An empty list gives 0, which is no valid index into it.
std::size_t first_largest(const std::vector<double>& values)
{
    std::size_t best = 0;
    for (std::size_t i = 1; i < values.size(); ++i)
        if (values[i] > values[best])
            best = i;
    return best;
}

}  // namespace

bool valid_size(const ContentSize* size)
{
    return size && std::isfinite((*size)[0]) && std::isfinite((*size)[1]) && (*size)[0] > 0 && (*size)[1] > 0;
}

bool valid_factor(const double* value)
{
    return value && std::isfinite(*value) && *value > 0;
}

ViewList eligible_views(const ViewList& views, const Sizes& sizes, const Factors* factors)
{
    ViewList eligible;
    for (const View* view : views) {
        if (!has_axes(view->name) || view->kind == "step")
            continue;
        // A missing size becomes a null pointer, which valid_size turns down just like a zero or
        // infinite one.
        const auto size = sizes.find(view->uid);
        if (!valid_size(size == sizes.end() ? nullptr : &size->second))
            continue;
        if (factors && !valid_factor(factors->find(view->uid)))
            continue;
        eligible.push_back(view);
    }
    return eligible;
}

UidMap<ViewComparison> comparisons(const ViewList& views, const Sizes& sizes, const Factors& factors,
                                   const std::optional<std::string>& reference_uid, const Swaps& swapped,
                                   std::optional<int> product_axis)
{
    const ViewList eligible = eligible_views(views, sizes, &factors);
    const View* reference = nullptr;
    for (const View* view : eligible)
        if (reference_uid && view->uid == *reference_uid)
            reference = view;
    const auto is_reference = [&](const View* view) { return reference_uid && view->uid == *reference_uid; };

    UidMap<ViewComparison> result;
    for (const View* view : eligible) {
        const AxisPair pair = axes_of(*view, swapped);
        std::vector<ComparisonDetail> details;
        for (int d = 0; d < 2; ++d) {
            const int axis = pair[std::size_t(d)];
            // The two axes of a standard view differ, so with product_axis set at most one
            // direction is left.
            if (product_axis && axis != *product_axis)
                continue;
            // The view itself is left out, so the reference view too is measured against another
            // one.
            std::vector<const View*> candidates;
            for (const View* other : eligible)
                if (other->uid != view->uid && shows(axes_of(*other, swapped), axis))
                    candidates.push_back(other);
            // min_element would return end() for an empty list, which must not be dereferenced; a
            // direction that no other view shows gets no detail.
            if (candidates.empty())
                continue;
            // Tuples compare from left to right: the reference wins whatever its name, then the
            // PRIORITY rank decides, and name and uid settle what is still equal.
            const auto key = [&](const View* v) {
                return std::make_tuple(is_reference(v) ? 0 : 1, priority_of(axis, v->name), v->name, v->uid);
            };
            const View* anchor = *std::min_element(candidates.begin(), candidates.end(),
                                                   [&](const View* a, const View* b) { return key(a) < key(b); });
            const AxisPair anchor_pair = axes_of(*anchor, swapped);
            ComparisonDetail detail;
            detail.image_dimension = d == 0 ? "宽度" : "高度";
            detail.image_direction = d;
            detail.axis = axis;
            detail.product_dimension = LABELS[std::size_t(axis)];
            // A view 210 px wide with factor 2 gives 420 observed; against an anchor length of 400
            // px at factor 1 the error is 420 / 400 - 1 = 0.05. Both find calls give a value
            // because eligible_views required a valid factor.
            detail.observed_pixels = sizes.at(view->uid)[std::size_t(d)] * *factors.find(view->uid);
            // The anchor may show the axis in its other direction: depth is the height of 俯视图 but
            // the width of 左视图. Its own pair therefore decides which of its sizes is read.
            detail.expected_pixels = sizes.at(anchor->uid)[std::size_t(position_of(anchor_pair, axis))] *
                                     *factors.find(anchor->uid);
            detail.signed_error = detail.observed_pixels / detail.expected_pixels - 1;
            detail.anchor_uid = anchor->uid;
            detail.anchor_name = anchor->name;
            detail.bridged = !is_reference(anchor);
            details.push_back(std::move(detail));
        }
        // A view without any counterpart gets no record, so a stored comparison has at least one
        // detail and `worst` is a valid index.
        if (details.empty())
            continue;
        ViewComparison comparison;
        std::vector<double> errors;
        for (const ComparisonDetail& detail : details)
            errors.push_back(std::abs(detail.signed_error));
        comparison.worst = first_largest(errors);
        comparison.details = std::move(details);
        comparison.reference_uid = reference_uid;
        comparison.reference_name = reference ? reference->name : "";
        result.set(view->uid, std::move(comparison));
    }
    return result;
}

ScaleDiagnosis diagnose(const ViewList& views, const Sizes& sizes, const Factors& factors,
                        const std::optional<std::string>& reference_uid, const Swaps& swapped,
                        const std::optional<MappingFit>& model)
{
    ViewList participating;
    for (const View* view : views)
        if (factors.contains(view->uid) && has_axes(view->name) && view->kind != "step")
            participating.push_back(view);
    const ViewList eligible = eligible_views(participating, sizes, &factors);

    ScaleDiagnosis report;
    // Both lists hold the same pointers, so identity finds the participants that were dropped.
    // Name and kind were tested above, which leaves size or factor as the cause.
    for (const View* view : participating)
        if (std::find(eligible.begin(), eligible.end(), view) == eligible.end())
            report.invalid.push_back(view->uid);

    report.records = comparisons(eligible, sizes, factors, reference_uid, swapped);

    for (int axis = 0; axis < 3; ++axis) {
        using Sample = std::tuple<double, std::string, std::string>;  // scaled length, uid, name
        std::vector<Sample> samples;
        for (const View* view : eligible) {
            const AxisPair pair = axes_of(*view, swapped);
            if (!shows(pair, axis))
                continue;
            const double length = sizes.at(view->uid)[std::size_t(position_of(pair, axis))] *
                                  *factors.find(view->uid);
            // The length stands first in the tuple so that it decides the minimum and maximum; uid
            // and name settle equal lengths.
            samples.emplace_back(length, view->uid, view->name);
        }
        if (samples.size() < 2)
            continue;
        const Sample& low = *std::min_element(samples.begin(), samples.end());
        const Sample& high = *std::max_element(samples.begin(), samples.end());
        AxisSpread spread;
        // Lengths of 400, 410 and 420 give 420 / 400 - 1 = 0.05, whatever lies between the two
        // extremes.
        spread.spread = std::get<0>(high) / std::get<0>(low) - 1;
        spread.low_uid = std::get<1>(low);
        spread.low_name = std::get<2>(low);
        spread.high_uid = std::get<1>(high);
        spread.high_name = std::get<2>(high);
        spread.count = int(samples.size());
        report.axis_spreads[axis] = std::move(spread);
    }

    // A model passed in is reported as it stands, without a new fit.
    if (model) {
        report.model = model;
    } else if (eligible.size() >= 2) {
        try {
            report.model = fit_mapping(eligible, sizes, swapped);
        } catch (const UserError&) {
            // An unconnected or too small group is reported as unverified, not as a failure.
        }
    }

    // A verdict needs usable participants throughout, a fit whose redundancy is not 0 and a spread
    // for each of the three axes. The test for a missing model must come before the redundancy
    // test, which dereferences it.
    if (!report.invalid.empty() || !report.model || report.model->redundancy == 0 || report.axis_spreads.size() < 3)
        report.status = "unverified";
    else
        report.status = report.model->feasible ? "compatible" : "conflict";

    // This runs over `participating`, not `eligible`, so a view listed as invalid still reports
    // its risks.
    for (const View* view : participating) {
        const auto placement = view->meta.find("pdf_placement");
        if (placement == view->meta.end() || !placement->is_object() || placement->empty())
            continue;
        const auto risks = placement->find("risks");
        if (risks == placement->end() || !risks->is_array() || risks->empty())
            continue;
        std::vector<std::string> codes;
        for (const Json& code : *risks)
            codes.push_back(code.is_string() ? code.get<std::string>() : code.dump());
        report.source_risks.set(view->uid, std::move(codes));
    }
    return report;
}

}  // namespace korvex::model
