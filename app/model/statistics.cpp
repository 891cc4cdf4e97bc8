/*
 * Selects order statistics by partitioning a copy of the input with nth_element, so the caller's
 * values keep their order.
 */
#include "app/model/statistics.h"

#include "platform/errors.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace korvex::model {

double percentile(std::span<const double> values, double p)
{
    if (values.empty())
        throw ProgrammingError("percentile: no values");
    // Negated so that a NaN p, which fails both comparisons, is refused too.
    if (!(p >= 0 && p <= 100))
        throw ProgrammingError("percentile: p = " + std::to_string(p));
    std::vector<double> sorted(values.begin(), values.end());
    // Four values at p = 80 give k = 2.4: low is 2, with weight 0.4 on the next value.
    const double k = double(sorted.size() - 1) * p / 100.0;
    const std::size_t low = std::size_t(std::floor(k));
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(low), sorted.end());
    const double below = sorted[low];
    // With p = 100 or a single value nothing lies above `low`, and min_element would return end.
    if (low + 1 >= sorted.size())
        return below;
    // The next order statistic is the smallest value above position `low`.
    const double above = *std::min_element(sorted.begin() + std::ptrdiff_t(low) + 1, sorted.end());
    return below + (k - double(low)) * (above - below);
}

double median(std::span<const double> values) { return percentile(values, 50.0); }

double upper_median(std::span<const double> values)
{
    if (values.empty())
        return 0.0;
    std::vector<double> v(values.begin(), values.end());
    // Four values select index 2, the third smallest.
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

}  // namespace korvex::model
