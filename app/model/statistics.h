// app/model/statistics.h
// Order statistics over plain numbers: the median and percentiles with linear interpolation.
#pragma once

#include <cstddef>
#include <span>

namespace korvex::model {

// The p-th percentile (0..100) with linear interpolation between the sorted values at (n - 1)·p / 100:
// {1, 2, 3, 4} at 50 -> 2.5, at 80 -> 3.4. An empty input is a ProgrammingError; callers decide what none means.
double percentile(std::span<const double> values, double p);

// The 50th percentile: the mean of the two middle values for an even count.
double median(std::span<const double> values);

// The value at the middle of the sorted values, the higher of the two for an even count, so that it is always one of
// them (a grey level read stays a level read); 0 for none.
double upper_median(std::span<const double> values);

// The bin of a histogram's median: the first whose count, with all before it, makes at least half of the whole
// ({0, 3, 1} -> 1, {1, 1} -> 0); -1 for a histogram counting nothing.
template <typename Count>
int histogram_median(std::span<const Count> counts)
{
    Count total{};
    for (const Count c : counts)
        total += c;
    Count seen{};
    for (std::size_t k = 0; k < counts.size() && total > 0; ++k)
        if ((seen += counts[k]) * 2 >= total)
            return int(k);
    return -1;
}

}  // namespace korvex::model
