#pragma once
// Sleeping of the main loop's frame pacing, on the window library's timer.
#include <cstdint>

namespace qorn::host {

void delay_ns(std::uint64_t nanoseconds);

} // namespace qorn::host
