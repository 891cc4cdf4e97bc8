// app/model/statistics.h
// Order statistics over plain numbers: the median and percentiles with linear interpolation.
#pragma once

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

}  // namespace korvex::model
