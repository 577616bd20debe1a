#pragma once
// The predicate that the tool's presentation check hands the runtime: keep presenting frames
// until 192 have been seen or the deadline has come.
#include <chrono>
#include <cstdint>
#include <functional>

namespace qorn {

inline constexpr std::uint64_t presentation_check_frames = 192;

// Reads `frames_seen` and `deadline` on every call; both must outlive the predicate. The
// frame number it is called with is not used.
std::function<bool(std::uint64_t frame)> presentation_run_predicate(const std::uint64_t& frames_seen,
                                                                    const std::chrono::steady_clock::time_point& deadline);

} // namespace qorn
