// The game frame clock: paces the game's main loop by parking its thread in the scheduler
// until the next frame time, and counts logic steps and pacing epochs.
#include "kernel/frame_clock.h"

#include "kernel/dispatcher.h"
#include "kernel/failure_context.h"
#include "kernel/guest_thread.h"
#include "recording/performance_recorder.h"
#include "runtime/memory.h"
#include "runtime/processor.h"

namespace qorn::Xbox {
namespace {

constexpr std::uint32_t scene_word_address = 0x006C9364;
constexpr std::uint32_t scene_half_address = 0x006C9288;
constexpr std::uint32_t fixed_rate_word_address = 0x00756080;
constexpr std::uint32_t fixed_rate_byte_address = 0x00756088;
constexpr std::uint32_t alternate_scene_site = 0x00233DE8;
constexpr std::uint32_t alternate_main_return = 0x00233E49;
constexpr std::uint32_t main_return = 0x00066E7D;
constexpr std::uint64_t nanoseconds = 1'000'000'000;

// With pace_valid false, the next paced frame takes its deadline from the current time instead of
// continuing from one set under other conditions.
void reset_pacing(State& state)
{
    state.pace_rate = 0;
    state.pace_remainder = 0;
    state.next_frame_time = 0;
    state.pace_valid = false;
}

} // namespace

// Both guest variables must be non-zero; the word alone does not select the fixed rate.
bool fixed_rate_scene_active(const State& state)
{
    return state.memory.load<std::uint32_t>(fixed_rate_word_address) != 0
        && state.memory.load<std::uint8_t>(fixed_rate_byte_address) != 0;
}

void game_frame_clock(State& state, Cpu& cpu)
{
    Memory& memory = state.memory;
    const std::uint32_t word = memory.load<std::uint32_t>(scene_word_address);
    const std::uint16_t half = memory.load<std::uint16_t>(scene_half_address);
    state.frame_thread = state.current_thread;

    bool main_site = false;
    if (!state.scene_mode) {
        // Outside scene mode, a change in either watched variable drops the old pacing and opens a
        // new epoch.
        if (word != state.watched_scene_word || half != state.watched_scene_half) {
            reset_pacing(state);
            ++state.epochs;
        }
        state.watched_scene_word = word;
        state.watched_scene_half = half;
    } else {
        // The word on top of the guest stack is the return address of the call being timed. It
        // tells the main loop's own call from other calls made during scene mode, and the scene's
        // return site decides which address to expect.
        const std::uint32_t expected =
            state.scene_return_site == alternate_scene_site ? alternate_main_return : main_return;
        main_site = memory.load<std::uint32_t>(cpu.registers[esp]) == expected;
    }

    const bool fixed = fixed_rate_scene_active(state);
    if (fixed != state.last_fixed_rate_scene) {
        reset_pacing(state);
        state.last_fixed_rate_scene = fixed;
        ++state.epochs;
    }

    bool display_paced = false;
    // The host is asked only for the main loop's call outside a fixed-rate scene; other calls keep
    // the timed path.
    if (main_site && !fixed && state.host.display_paced)
        display_paced = state.host.display_paced();
    if (main_site)
        state.last_display_paced = display_paced;

    if (display_paced) {
        reset_pacing(state);
    } else {
        std::uint32_t rate = 60;
        if (main_site && !fixed_rate_scene_active(state) && state.host.target_refresh_rate) {
            const std::uint32_t wanted = state.host.target_refresh_rate();
            // Zero means no cap, 1 to 60 become 60, and larger values stand: 30 gives 60, 144
            // gives 144.
            rate = wanted == 0 ? 0 : wanted >= 61 ? wanted : 60;
        }
        if (!state.pace_valid || rate != state.pace_rate) {
            state.pace_rate = rate;
            state.next_frame_time = state.now();
            state.pace_remainder = 0;
            state.pace_valid = true;
        }
        if (rate != 0) {
            // Carries the division's remainder so that the rate does not drift. At 60, q is
            // 16,666,666 with 40 left over. The first frame adds q and keeps 40; the second has
            // 80, adds q + 1 and keeps 20; the third has 60, adds q + 1 and keeps 0. Three frames
            // make exactly 50,000,000 ns.
            const std::uint64_t q = nanoseconds / rate;
            const std::uint64_t s = nanoseconds % rate + state.pace_remainder;
            state.next_frame_time += static_cast<std::int64_t>(q + s / rate);
            state.pace_remainder = static_cast<std::uint32_t>(s % rate);
        } else {
            state.next_frame_time = state.now();
        }
        PerfScope pacing(state.host.performance, phase_frame_pacing);
        // The clock is read again after each return from the block, so an early wake-up does not
        // shorten the frame.
        while (state.now() < state.next_frame_time)
            block_current_thread(state, run_waiting, 0, state.next_frame_time);
    }

    state.last_step_time = state.now();
    if (state.steps == 0)
        state.first_step_time = state.last_step_time;

    if (!display_paced && main_site && !fixed_rate_scene_active(state)
        && state.host.target_refresh_rate) {
        const std::uint32_t wanted = state.host.target_refresh_rate();
        // With no cap or a target above 60, a lag of more than one frame period is forgiven by
        // restarting the deadline from now; at 120 that is 8,333,333 ns. Otherwise the following
        // frames would be released without waiting until the deadline had caught up. The test of
        // pace_rate also guards the division.
        if ((wanted == 0 || wanted > 60) && state.pace_rate != 0
            && state.last_step_time - state.next_frame_time
                   > static_cast<std::int64_t>(nanoseconds / state.pace_rate)) {
            state.next_frame_time = state.last_step_time;
            state.pace_remainder = 0;
        }
    }

    // A main loop call counts as a step only when the current frame runs logic; a call from
    // elsewhere counts each time.
    if (!main_site || frame_step.logic) {
        ++state.steps;
        record_game_history(state);
    }
    if (state.scene_mode && !main_site) {
        state.last_scene_step_time = state.last_step_time;
        // A whole step outside the clocked loop, drawn without blending; the clocked loop's
        // accumulated phase belongs to the frame begin, which keeps it apart.
        frame_step = FrameStep{};
    }
    // No timed wait took place on this path, so the thread yields here, still ready, to let other
    // threads run.
    if (display_paced)
        block_current_thread(state, run_ready, 0, no_deadline);
}

} // namespace qorn::Xbox
