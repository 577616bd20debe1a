// Nearest-rank statistics without interpolation.
#include "diagnostics/timing_statistics.h"

#include <gtest/gtest.h>

#include <numeric>

namespace qorn {
namespace {

TEST(TimingStatistics, NearestRanksOfSortedSamples)
{
    std::vector<double> twenty(20);
    // The values 1 to 20 equal their own ranks, so the expected text shows directly which rank was
    // chosen.
    std::iota(twenty.begin(), twenty.end(), 1.0);
    struct Case {
        std::vector<double> samples;
        const char* text;
    };
    // The rank is the fraction times the count, rounded up: 0.95 * 20 gives 19, 0.99 * 20 = 19.8
    // gives 20, and the median of twenty is 10, not 10.5. The first case is unsorted on purpose,
    // and no samples give zeros.
    for (const Case& c : {
             Case{{4, 1, 3, 2}, R"({"samples":4,"median_ms":2.000000,"p95_ms":4.000000,"p99_ms":4.000000,"max_ms":4.000000})"},
             Case{{16.5}, R"({"samples":1,"median_ms":16.500000,"p95_ms":16.500000,"p99_ms":16.500000,"max_ms":16.500000})"},
             Case{twenty, R"({"samples":20,"median_ms":10.000000,"p95_ms":19.000000,"p99_ms":20.000000,"max_ms":20.000000})"},
             Case{{}, R"({"samples":0,"median_ms":0.000000,"p95_ms":0.000000,"p99_ms":0.000000,"max_ms":0.000000})"},
         })
        EXPECT_EQ(format_timing_statistics(c.samples), c.text);
    EXPECT_EQ(nearest_rank_index(0.5, 100), 49u);
    EXPECT_EQ(nearest_rank_index(0.99, 100), 98u);
}

} // namespace
} // namespace qorn
