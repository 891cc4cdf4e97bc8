// app/model/mapping_fit.h
// The log-space fit of a product group: one scale per view and one length per product axis explain the content
// sizes, ln(pixels) = ln(axis length) + ln(view scale); and the search for the views that lie sideways.
#pragma once

#include "app/model/scale_types.h"

#include <optional>
#include <string>
#include <vector>

namespace korvex::model {

// The relative checking tolerance of the fit.
inline constexpr double TOLERANCE = 0.02;

// One measurement: a view's content length along one image direction.
struct FitDetail {
    std::string view_uid;
    std::string view_name;
    std::string image_dimension;    // "宽度" or "高度"
    std::string product_dimension;  // LABELS text of the product axis
    double observed_pixels = 0;
    double error = 0;            // |expected / observed - 1| under the final solution
    double expected_pixels = 0;  // the final solution's prediction
};

struct MappingFit {
    double error = 0;                // largest detail error
    double least_squares_error = 0;  // largest error of the least-squares solution, kept when that is replaced
    bool feasible = false;           // some scales bring every measurement within the tolerance
    int redundancy = 0;              // independent cross-checks: 2n - rank
    double score = 0;                // mean squared detail error
    std::vector<FitDetail> details;  // by eligible view, image width first
    std::size_t worst = 0;           // index into details of the first largest error
    Factors factors;                 // uid -> factor bringing the view to the anchor's scale (anchor 1)
    std::string anchor;              // uid of the view held at scale 1
    Swaps swapped;
    double tolerance = TOLERANCE;

    const FitDetail& worst_detail() const { return details.at(worst); }
};

// Fits the eligible views (no factors asked) of `views`. Fails (UserError) with
// "至少需要两张有效的投影视图；缺少尺寸时尚未验证。" below two eligible views, "视图对应关系未连接，尚未验证。" when
// the measurements do not tie every view and used axis together; a tolerance of 1 or more is a ProgrammingError.
MappingFit fit_mapping(const ViewList& views, const Sizes& sizes, const Swaps& swapped = {},
                       double tolerance = TOLERANCE);

// A difference-constraint relaxation over the measurements (view i, axis a, length L): values with
// ln L + ln(1 - tol) <= v[a] - v[3 + i] <= ln L + ln(1 + tol), up to 1e-12; none when no such values exist.
struct Measurement {
    int view = 0;
    int axis = 0;
    double length = 0;
};
std::optional<std::vector<double>> interval_solution(const std::vector<Measurement>& measurements, int n,
                                                     double tolerance);

struct OrientationCandidate {
    Swaps swapped;
    double error = 0;
};

// The best fit over the candidate orientations, with what the search found about orientation.
struct MappingSuggestion : MappingFit {
    std::vector<OrientationCandidate> orientation_candidates;  // the close candidates, winner first
    bool orientation_ambiguous = false;
    bool direction_search_limited = false;  // more than 8 eligible views: single swaps only
};

// Fits every swap pattern of the eligible views and keeps the best (feasible first, then lowest score with a
// 1e-12 penalty per swap). Fails with "有视图尺寸无效或尚未加载，未生成自动建议。" when a standard view (not from a
// model) lacks a valid size, then with "请先给至少两张有效视图设置投影视图名称。" below two.
MappingSuggestion suggest_mapping(const ViewList& views, const Sizes& sizes);

}  // namespace korvex::model
