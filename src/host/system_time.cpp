/*
 * Shifts the realtime clock's Unix seconds to the 1601 epoch, then scales them to 100 ns units.
 */
#include "host/system_time.h"

#include <time.h>

namespace qorn::host {

std::uint64_t current_system_time()
{
    // Seconds from 1601-01-01 to 1970-01-01.
    constexpr std::uint64_t epoch_offset = 11'644'473'600ULL;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Division drops any remainder below 100 ns: 250 ns after 1970-01-01 gives 116444736000000002.
    return (static_cast<std::uint64_t>(now.tv_sec) + epoch_offset) * 10'000'000ULL
        + static_cast<std::uint64_t>(now.tv_nsec) / 100;
}

} // namespace qorn::host
