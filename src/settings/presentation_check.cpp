/*
 * Builds a stop test that holds references, not copies, so changes the caller makes to the count
 * or the deadline take effect on the next call.
 */
#include "settings/presentation_check.h"

namespace qorn {

std::function<bool(std::uint64_t frame)> presentation_run_predicate(const std::uint64_t& frames_seen,
                                                                    const std::chrono::steady_clock::time_point& deadline)
{
    return [&frames_seen, &deadline](std::uint64_t) {
        if (frames_seen >= presentation_check_frames)
            return false;
        return std::chrono::steady_clock::now() < deadline;
    };
}

} // namespace qorn
