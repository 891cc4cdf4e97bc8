/*
 * Finds the scale of each view and the length of each model axis that best explain the measured
 * view sizes. A measured length is modelled as axis length times view scale, so its logarithm is a
 * sum and the problem becomes linear. The unknowns are ordered alike everywhere: entries 0 to 2
 * for the axes, 3 + i for view i. A least-squares fit comes first; if it breaks the tolerance
 * although some solution keeps it, that other solution replaces it. The suggestion search repeats
 * the fit for different width/height swaps and ranks the results.
 */
#include "app/model/mapping_fit.h"

#include "app/model/scale_diagnostics.h"
#include "platform/errors.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace korvex::model {

namespace {

constexpr double EPSILON = std::numeric_limits<double>::epsilon();  // 2^-52

// Singular values of `m` at or below this count as zero, for the rank and for the pseudo-inverse alike.
double zero_threshold(const cv::Mat& m, const cv::Mat& singular_values)
{
    double largest = 0;
    cv::minMaxLoc(singular_values, nullptr, &largest);
    return largest * std::max(m.rows, m.cols) * EPSILON;
}

int rank_of(const cv::Mat& singular_values, double threshold)
{
    int rank = 0;
    for (int i = 0; i < singular_values.rows; ++i)
        rank += singular_values.at<double>(i) > threshold ? 1 : 0;
    return rank;
}

// The rank counts the singular values kept; the caller compares it with the number of unknowns to
// see whether the data determine them.
struct LeastSquares {
    cv::Mat x;
    int rank = 0;
};

// The minimum-norm least-squares solution through the SVD, small singular values cut off.
LeastSquares solve_min_norm(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat w, u, vt;
    cv::SVD::compute(a, w, u, vt);
    const double threshold = zero_threshold(a, w);
    cv::Mat x = cv::Mat::zeros(a.cols, 1, CV_64F);
    int rank = 0;
    for (int i = 0; i < w.rows; ++i) {
        const double sigma = w.at<double>(i);
        // Dividing by a near-zero value would blow up rounding noise. Skipped directions
        // contribute nothing, so an axis that no view measures keeps log length 0.
        if (sigma <= threshold)
            continue;
        ++rank;
        const double coefficient = u.col(i).dot(b) / sigma;
        x += coefficient * vt.row(i).t();
    }
    return {x, rank};
}

// The relative error |predicted / measured - 1| from a difference of logs: measured 100 and
// predicted 102 give 0.02.
std::vector<double> residuals_of(const cv::Mat& d, const cv::Mat& y, const cv::Mat& x)
{
    const cv::Mat prediction = d * x;
    std::vector<double> residuals;
    for (int k = 0; k < d.rows; ++k)
        residuals.push_back(std::abs(std::expm1(prediction.at<double>(k) - y.at<double>(k))));
    return residuals;
}

}  // namespace

// Solves the tolerance limits as difference constraints by Bellman-Ford relaxation. Each
// measurement bounds its prediction from both sides: length 100 with tolerance 0.02 allows 98 to
// 102. View entries hold the negated log scale, which turns every sum into the difference this
// method needs. Lengths must be positive and the tolerance below 1.
std::optional<std::vector<double>> interval_solution(const std::vector<Measurement>& measurements, int n,
                                                     double tolerance)
{
    struct Edge {
        int from;
        int to;
        double weight;
    };
    std::vector<Edge> edges;
    for (const Measurement& m : measurements) {
        const double y = std::log(m.length);
        edges.push_back({3 + m.view, m.axis, y + std::log1p(tolerance)});
        edges.push_back({m.axis, 3 + m.view, -y - std::log1p(-tolerance)});
    }
    // Starting all nodes at 0 acts like a source linked to each of them, so no node is
    // unreachable. Without a negative cycle the values settle before the n + 3 passes run out.
    std::vector<double> values(std::size_t(n + 3), 0.0);
    for (int pass = 0; pass < n + 3; ++pass) {
        bool changed = false;
        for (const Edge& edge : edges) {
            const double reach = values[std::size_t(edge.from)] + edge.weight;
            // The slack keeps rounding from passing for a negative cycle, which matters when the
            // tolerance is 0 and cycles sum to about zero.
            if (values[std::size_t(edge.to)] > reach + 1e-12) {
                values[std::size_t(edge.to)] = reach;
                changed = true;
            }
        }
        if (!changed)
            return values;
    }
    return std::nullopt;  // a cycle of negative weight: no choice meets every tolerance at once
}

MappingFit fit_mapping(const ViewList& views, const Sizes& sizes, const Swaps& swapped, double tolerance)
{
    // Written as a negation so that NaN is refused too.
    if (!(tolerance < 1))
        throw ProgrammingError("fit_mapping: tolerance " + std::to_string(tolerance) + " leaves no lower bound");
    const ViewList eligible = eligible_views(views, sizes);
    if (eligible.size() < 2)
        throw UserError("至少需要两张有效的投影视图；缺少尺寸时尚未验证。");
    const int n = int(eligible.size());
    int anchor = 0;
    const auto named_front = std::find_if(eligible.begin(), eligible.end(),
                                          [](const View* view) { return view->name == "主视图"; });
    if (named_front != eligible.end())
        anchor = int(named_front - eligible.begin());

    // Row 2 * i holds the width of view i and row 2 * i + 1 its height. The details are filled in
    // the same order, so one index serves both.
    cv::Mat d = cv::Mat::zeros(2 * n, n + 3, CV_64F);
    cv::Mat y(2 * n, 1, CV_64F);
    std::vector<Measurement> measurements;
    MappingFit fit;
    bool used[3] = {false, false, false};
    for (int i = 0; i < n; ++i) {
        const View& view = *eligible[std::size_t(i)];
        const AxisPair pair = axes_of(view, swapped);
        const ContentSize& size = sizes.at(view.uid);
        for (int dir = 0; dir < 2; ++dir) {
            const int k = 2 * i + dir;
            const int axis = pair[std::size_t(dir)];
            const double length = size[std::size_t(dir)];
            d.at<double>(k, axis) = 1;
            d.at<double>(k, 3 + i) = 1;
            y.at<double>(k) = std::log(length);
            used[axis] = true;
            measurements.push_back({i, axis, length});
            fit.details.push_back({view.uid, view.name, dir == 0 ? "宽度" : "高度",
                                   std::string(LABELS[std::size_t(axis)]), length, 0, 0});
        }
    }

    cv::Mat singular_values;
    cv::SVD::compute(d, singular_values, cv::SVD::NO_UV);
    // Counts equations that repeat what others already determine, taken before the gauge row is
    // added since that measures nothing. Two views sharing both axes give 4 equations of rank 3,
    // so 1; sharing a single axis gives 0.
    fit.redundancy = 2 * n - rank_of(singular_values, zero_threshold(d, singular_values));

    cv::Mat a = cv::Mat::zeros(2 * n + 1, n + 3, CV_64F);
    d.copyTo(a.rowRange(0, 2 * n));
    // Doubling all axis lengths and halving all scales predicts the same sizes; this row picks one
    // of those solutions.
    a.at<double>(2 * n, 3 + anchor) = 1;  // gauge: the anchor's log scale is 0
    cv::Mat b = cv::Mat::zeros(2 * n + 1, 1, CV_64F);
    y.copyTo(b.rowRange(0, 2 * n));
    const LeastSquares solution = solve_min_norm(a, b);
    const int used_axes = int(used[0]) + int(used[1]) + int(used[2]);
    // Full rank is one per used axis and one per view. Anything less leaves some scale
    // undetermined relative to the anchor.
    if (solution.rank < used_axes + n)
        throw UserError("视图对应关系未连接，尚未验证。");

    cv::Mat x = solution.x;
    std::vector<double> residuals = residuals_of(d, y, x);
    fit.least_squares_error = *std::max_element(residuals.begin(), residuals.end());

    const std::optional<std::vector<double>> interval = interval_solution(measurements, n, tolerance);
    fit.feasible = interval.has_value();
    // Least squares minimises the total, so it may push a single measurement over the limit even
    // when all could be met. The least-squares error stays as recorded above; the error and score
    // below describe the solution kept.
    if (fit.feasible && fit.least_squares_error > tolerance + 1e-10) {
        std::vector<double> z(std::size_t(n + 3));
        for (int j = 0; j < 3; ++j)
            z[std::size_t(j)] = (*interval)[std::size_t(j)];
        for (int i = 0; i < n; ++i)
            z[std::size_t(3 + i)] = -(*interval)[std::size_t(3 + i)];
        // Moves the anchor's log scale to 0. Adding to the axes what is taken from the views
        // leaves each sum, and so each prediction, unchanged.
        const double shift = z[std::size_t(3 + anchor)];
        for (int j = 0; j < 3; ++j)
            z[std::size_t(j)] += shift;
        for (int i = 0; i < n; ++i)
            z[std::size_t(3 + i)] -= shift;
        // Copies the data, because z ends with this block while x is used after it.
        x = cv::Mat(z, true);
        residuals = residuals_of(d, y, x);
    }

    const cv::Mat prediction = d * x;
    double squares = 0;
    for (std::size_t k = 0; k < fit.details.size(); ++k) {
        fit.details[k].error = residuals[k];
        fit.details[k].expected_pixels = std::exp(prediction.at<double>(int(k)));
        squares += residuals[k] * residuals[k];
    }
    fit.worst = std::size_t(std::max_element(residuals.begin(), residuals.end()) - residuals.begin());
    fit.error = residuals[fit.worst];
    fit.score = squares / double(residuals.size());
    // The inverse of the view's scale: a view drawn twice as large as the anchor gets 0.5, the
    // anchor itself 1.
    for (int i = 0; i < n; ++i)
        fit.factors.set(eligible[std::size_t(i)]->uid, std::exp(-x.at<double>(3 + i)));
    fit.anchor = eligible[std::size_t(anchor)]->uid;
    fit.swapped = swapped;
    fit.tolerance = tolerance;
    return fit;
}

MappingSuggestion suggest_mapping(const ViewList& views, const Sizes& sizes)
{
    const ViewList eligible = eligible_views(views, sizes);
    const auto named = std::count_if(views.begin(), views.end(), [](const View* view) {
        return has_axes(view->name) && view->kind != "step";
    });
    // A named view that was filtered out would silently drop from the comparison, so the search
    // stops instead.
    if (std::size_t(named) != eligible.size())
        throw UserError("有视图尺寸无效或尚未加载，未生成自动建议。");
    if (eligible.size() < 2)
        throw UserError("请先给至少两张有效视图设置投影视图名称。");

    const int n = int(eligible.size());
    // Up to 8 views, all 2^n swap patterns are tried, at most 256 fits. Above that only n + 1 are:
    // no swap, and each view swapped alone.
    const bool limited = n > 8;
    std::vector<std::vector<bool>> patterns;
    if (!limited) {
        for (unsigned bits = 0; bits < (1u << n); ++bits) {
            std::vector<bool> flags(static_cast<std::size_t>(n), false);
            for (int i = 0; i < n; ++i)
                flags[std::size_t(i)] = (bits >> (n - 1 - i)) & 1u;  // first view is the most significant digit
            patterns.push_back(std::move(flags));
        }
    } else {
        patterns.emplace_back(std::size_t(n), false);
        for (int i = 0; i < n; ++i) {
            std::vector<bool> flags(std::size_t(n), false);
            flags[std::size_t(i)] = true;
            patterns.push_back(std::move(flags));
        }
    }

    std::map<std::string, int> name_count;
    for (const View* view : eligible)
        ++name_count[view->name];

    std::vector<MappingFit> fits;
    for (const std::vector<bool>& flags : patterns) {
        Swaps swaps;
        int flagged = 0;
        for (int i = 0; i < n; ++i) {
            if (!flags[std::size_t(i)])
                continue;
            const View& view = *eligible[std::size_t(i)];
            // A name shared by several views cannot single one out, so the uid is used then.
            swaps.push_back(name_count[view.name] == 1 ? view.name : view.uid);
            ++flagged;
        }
        MappingFit fit = fit_mapping(eligible, sizes, swaps, TOLERANCE);
        fit.score += 1e-12 * flagged;  // among equal fits, fewer swaps first
        fits.push_back(std::move(fit));
    }
    // Patterns that meet the tolerance come first, then the lower score. Stability keeps the
    // enumeration order among ties, so the result is repeatable.
    std::stable_sort(fits.begin(), fits.end(), [](const MappingFit& a, const MappingFit& b) {
        return std::make_pair(a.feasible ? 0 : 1, a.score) < std::make_pair(b.feasible ? 0 : 1, b.score);
    });

    MappingSuggestion suggestion;
    static_cast<MappingFit&>(suggestion) = fits.front();
    // The winner matches itself, so two or more entries mean a real tie. The swap penalty, at most
    // 8e-12 in the full search, is far too small to separate candidates here.
    for (const MappingFit& fit : fits)
        if (fit.feasible == suggestion.feasible && std::abs(fit.score - suggestion.score) < 1e-7)
            suggestion.orientation_candidates.push_back({fit.swapped, fit.error});
    // A limited search counts as ambiguous, since an untried combination might fit equally well.
    suggestion.orientation_ambiguous = limited || suggestion.orientation_candidates.size() >= 2;
    suggestion.direction_search_limited = limited;
    return suggestion;
}

}  // namespace korvex::model
