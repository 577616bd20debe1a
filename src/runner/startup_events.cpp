/*
 * Reads the steady clock in nanoseconds and writes start-up phases to the session log as JSON
 * records.
 */
#include "runner/startup_events.h"

#include <chrono>

#include <fmt/format.h>

#include "io/text.h"
#include "recording/session_log.h"

namespace qorn {

std::int64_t steady_clock_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void log_startup_phase(const StartupEvents& events, std::string_view phase)
{
    log_startup_phase(events, phase, steady_clock_ns());
}

void log_startup_phase(const StartupEvents& events, std::string_view phase, std::int64_t now_ns)
{
    // A run without these events returns before any text is formatted.
    if (!events.enabled)
        return;
    // With start_ns 2,000,000,000 and now_ns 2,350,500,000 the record gets elapsed_ms 350.5 and
    // clock_ms 2350.5.
    const double elapsed_ms = static_cast<double>(now_ns - events.start_ns) / 1'000'000.0;
    const double clock_ms = static_cast<double>(now_ns) / 1'000'000.0;
    write_log_record(fmt::format("{{\"type\":\"startup_phase\",\"phase\":{},\"elapsed_ms\":{},\"clock_ms\":{},"
                                 "\"restart\":{}}}",
                                 json_escape(phase), elapsed_ms, clock_ms, events.restart));
}

} // namespace qorn
