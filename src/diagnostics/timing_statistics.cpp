/*
 * Sorts the samples and picks percentiles by rank, so each reported figure is a measured value,
 * never an interpolation.
 */
#include "diagnostics/timing_statistics.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "io/text.h"

namespace qorn {

std::size_t nearest_rank_index(double q, std::size_t n)
{
    // For n = 10, q = 0.5 gives index 4 and q = 0.95 gives ceil(9.5) - 1 = 9.
    const double rank = std::ceil(q * static_cast<double>(n)) - 1.0;
    const double last = static_cast<double>(n - 1);
    // A q of 0 gives rank -1, raised to 0 before the unsigned cast.
    return static_cast<std::size_t>(std::max(0.0, std::min(rank, last)));
}

std::string format_timing_statistics(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    const auto at = [&](double q) { return n == 0 ? 0.0 : samples[nearest_rank_index(q, n)]; };
    return fmt::format("{{\"samples\":{},\"median_ms\":{},\"p95_ms\":{},\"p99_ms\":{},\"max_ms\":{}}}", n,
                       json_fixed(at(0.5), 6), json_fixed(at(0.95), 6), json_fixed(at(0.99), 6),
                       json_fixed(n == 0 ? 0.0 : samples[n - 1], 6));
}

} // namespace qorn
