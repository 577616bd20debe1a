/*
 * Holds the process's one shared record and feeds progress into it: a report updates the record,
 * is logged, and may then turn into a cancellation request.
 */
#include "setup_ui_state.h"

#include <chrono>

#include <fmt/format.h>

#include "io/text.h"
#include "recording/session_log.h"

namespace qorn::setup {

SetupUiState& setup_ui_state()
{
    static SetupUiState state;
    return state;
}

std::uint64_t current_tick()
{
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void report_install_progress(SetupUiState& state, std::uint32_t stage, std::uint32_t percent, std::string_view phase)
{
    {
        std::lock_guard guard(state.lock);
        state.stage = stage;
        state.percent = percent;
        state.phase = phase;
        ++state.generation;
    }
    // Logged after the lock is released, so that writing the record does not hold up the window's
    // reads.
    write_log_record(fmt::format("{{\"type\":\"install_progress\",\"stage\":{},\"percent\":{},\"phase\":{}}}", stage,
                                 percent, json_escape(phase)));
    // With a limit of 40, a stage 3 report of 39 passes and one of 40 sets the flag.
    if (stage == 3 && percent >= state.cancel_after_percent)
        state.cancel_requested.exchange(true);
}

} // namespace qorn::setup
