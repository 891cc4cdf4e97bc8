#include "app/model/statistics.h"

#include "platform/errors.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvex::model {
namespace {

struct PercentileCase {
    std::vector<double> values;
    double p;
    double expected;
};

TEST(Percentile, LinearInterpolationBetweenOrderStatistics)
{
    const PercentileCase cases[] = {
        {{4, 1, 3, 2}, 50, 2.5},  // unsorted input, even count: the mean of the middle two
        {{1, 2, 3, 4}, 80, 3.4},  // position 2.4
        {{1, 2, 3, 4}, 0, 1},
        {{1, 2, 3, 4}, 100, 4},
        {{7}, 65, 7},
        {{5, 5, 5, 1}, 55, 5},       // ties
        {{0, 10}, 55, 5.5},
        {{-3, 9, 1}, 50, 1},
    };
    for (const PercentileCase& c : cases)
        EXPECT_DOUBLE_EQ(percentile(c.values, c.p), c.expected) << c.p;
    EXPECT_DOUBLE_EQ(median(std::vector<double>{3, 1, 2, 10}), 2.5);
}

// Always one of the values: the higher middle one for an even count; none gives 0.
TEST(UpperMedian, IsOneOfTheValues)
{
    EXPECT_DOUBLE_EQ(upper_median(std::vector<double>{4, 1, 3, 2}), 3);
    EXPECT_DOUBLE_EQ(upper_median(std::vector<double>{-3, 9, 1}), 1);
    EXPECT_DOUBLE_EQ(upper_median(std::vector<double>{7}), 7);
    EXPECT_DOUBLE_EQ(upper_median(std::vector<double>{}), 0);
}

// The first bin reaching half the count, so an even split takes the lower; counts summed in their own type.
TEST(HistogramMedian, FirstBinHoldingHalf)
{
    EXPECT_EQ(histogram_median<int>(std::vector<int>{0, 3, 1}), 1);
    EXPECT_EQ(histogram_median<int>(std::vector<int>{1, 1}), 0);
    EXPECT_EQ(histogram_median<int>(std::vector<int>{0, 0, 0, 5}), 3);
    EXPECT_EQ(histogram_median<long long>(std::vector<long long>{3'000'000'000LL, 1, 3'000'000'000LL}), 1);
    EXPECT_EQ(histogram_median<int>(std::vector<int>{0, 0}), -1);
    EXPECT_EQ(histogram_median<int>(std::vector<int>{}), -1);
}

TEST(Percentile, Rejected)
{
    EXPECT_THROW(percentile(std::vector<double>{}, 50), ProgrammingError);
    EXPECT_THROW(median(std::vector<double>{}), ProgrammingError);
    EXPECT_THROW(percentile(std::vector<double>{1}, 101), ProgrammingError);
}

}  // namespace
}  // namespace korvex::model
