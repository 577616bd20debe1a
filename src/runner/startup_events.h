#pragma once
// The "startup_phase" events of a run: written only when the run writes a boot report, each
// with the milliseconds since the run began, the steady clock and the restart flag.
#include <cstdint>
#include <string_view>

namespace qorn {

struct StartupEvents {
    bool enabled = false;
    // Steady nanoseconds when the run began.
    std::int64_t start_ns = 0;
    bool restart = false;
};

// Steady nanoseconds, the clock of the start-up events and of the run's deadlines.
std::int64_t steady_clock_ns();

void log_startup_phase(const StartupEvents& events, std::string_view phase);
// The record at steady time `now_ns`.
void log_startup_phase(const StartupEvents& events, std::string_view phase, std::int64_t now_ns);

} // namespace qorn
