#pragma once
// Nearest-rank statistics of durations in milliseconds, as the performance reports give them.
#include <cstddef>
#include <string>
#include <vector>

namespace qorn {

// The index of the nearest-rank value for the fraction q of n sorted samples (n > 0):
// min(ceil(q n) - 1, n - 1).
std::size_t nearest_rank_index(double q, std::size_t n);

// {"samples":N,"median_ms":…,"p95_ms":…,"p99_ms":…,"max_ms":…} with six decimals; all values
// 0 when there is no sample.
std::string format_timing_statistics(std::vector<double> samples);

} // namespace qorn
