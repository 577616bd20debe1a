/*
 * Turns host time into game time, counted in logic frames of 1/60 s. Each frame begin measures the
 * time since the previous one, limits it to one step and adds it to a running phase. When the
 * phase reaches a whole step, the frame is published in `frame_step` as a logic frame,
 * `logic_frames` advances and the rolling sounds get their upkeep; otherwise an in-between frame
 * is published with its fraction. A change of scene, mode or call site first drops the time
 * gathered so far. The carry and phase live in the kernel state, so they last from one call to the
 * next.
 */
#include "hooks/frame_clock.h"

#include <algorithm>

#include "audio/rolling_sound.h"
#include "hooks/host_provider.h"
#include "hooks/presentation_state.h"
#include "kernel/frame_clock.h"
#include "kernel/guest_callback.h"
#include "runtime/floating_scope.h"
#include "runtime/game_hooks.h"
#include "runtime/memory.h"

namespace qorn {
namespace {

// Just below 1 because fractional steps add up inexactly: ten steps of 0.1 sum to
// 0.9999999999999999 and must still count as a whole logic frame.
constexpr double logic_step_threshold = 0.999999999;
constexpr double logic_rate = 60.0;
constexpr std::uint32_t rolling_upkeep_routine = 0x000E9180;
constexpr std::uint32_t rolling_in_use_words = 0x00765708;
constexpr std::uint32_t rolling_expiry_frames = 12;

void invalidate_wait_schedule(Xbox::State& state)
{
    state.pace_rate = 0;
    state.next_frame_time = 0;
    state.pace_valid = false;
}

void resynchronise(Xbox::State& state)
{
    GameHookState& hooks = state.hooks;
    hooks.clock_carry = 0.0;
    hooks.clock_phase = 0.0;
    invalidate_wait_schedule(state);
    ++state.epochs;
    hooks.stage_frame = 0xFFFFFFFF;
    // Answers sampled before the change are dropped; with `ready` at 0 the goal query hook
    // declines and leaves the query to the game.
    hooks.goal_slots = {};
    reset_presentation_state();
}

bool time_driven(const Xbox::State& state, bool fixed)
{
    if (state.host.target_refresh_rate) {
        const std::uint32_t rate = state.host.target_refresh_rate();
        // A reported rate of 144, or an unknown rate of 0, is time driven at once; 60 or less
        // falls through to the display pacing test.
        if (rate == 0 || rate >= 61)
            return true;
    }
    return state.last_display_paced && !fixed;
}

// Game time is counted in logic frames of 1/60 s.
double frame_step_length(Xbox::State& state, std::int64_t now, bool resynchronised)
{
    if (resynchronised)
        return 1.0;
    const bool fixed = Xbox::fixed_rate_scene_active(state);
    if (fixed || !time_driven(state, fixed))
        return 1.0;
    GameHookState& hooks = state.hooks;
    // Nanoseconds become logic frames here. With a carry of 0.25 and 1/30 s elapsed, t is 2.25:
    // the step is 1 and 1.25 stays owed. At 120 Hz with no carry, t and the step are both 0.5.
    const double t = static_cast<double>(now - state.last_scene_step_time) / 1e9 * logic_rate + hooks.clock_carry;
    const double step = std::min(t, 1.0);
    hooks.clock_carry = std::min(t - step, clock_carry_limit);
    return step;
}

void rolling_sound_upkeep(Xbox::State& state, Cpu& cpu)
{
    if (!state.audio_engine)
        return;
    Memory& memory = state.memory;
    RollingSoundPlayer* player = state.rolling_sound.get();
    // The player is created on the first upkeep that finds the option on; its slots are looked at
    // from the next upkeep.
    if (player == nullptr) {
        if (state.host.classic_rolling_sound)
            rolling_sound_player(state);
        return;
    }
    const bool paused = presentation_held(memory);
    for (std::uint32_t slot = 0; slot < rolling_players; ++slot) {
        if (player->active[slot] == 0)
            continue;
        RollingSlot& bookkeeping = state.hooks.rolling_slots[slot];
        // The count rises before the pause test, so it also runs while paused. From zero, the 13th
        // upkeep is the first to exceed the limit of 12.
        const bool aged = ++bookkeeping.expiry > rolling_expiry_frames;
        if (!paused && state.host.classic_rolling_sound && !aged)
            continue;
        if (memory.load<std::uint32_t>(rolling_in_use_words + 8 * slot) != 0) {
            // The frame clock holds the host's floating-point state; the game's routine runs
            // with its own.
            FloatingScope guest(cpu.floating);
            Xbox::call_guest_callback(state, cpu, rolling_upkeep_routine, {slot, 0, 0}, true);
        }
        rolling_release_voices(*player, *state.audio_engine, slot);
    }
}

} // namespace

void begin_game_frame(Xbox::State& state, Cpu& cpu, std::uint32_t site)
{
    Memory& memory = state.memory;
    const std::int64_t now = state.now();
    const std::uint32_t scene = memory.load<std::uint32_t>(clock_scene_address);
    const std::uint16_t mode = memory.load<std::uint16_t>(clock_mode_address);
    state.frame_thread = state.current_thread;

    // Compares with what the previous call stored, so the stores below must come after this test.
    const bool resynchronised = !(state.scene_mode && scene == state.watched_scene_word
                                  && mode == state.watched_scene_half && site == state.scene_return_site);
    state.scene_mode = true;
    state.scene_return_site = site;
    // Must precede the step: it zeroes the phase, and the step of 1.0 that follows then makes this
    // frame a logic frame.
    if (resynchronised)
        resynchronise(state);

    const double step = frame_step_length(state, now, resynchronised);
    state.last_scene_step_time = now;
    state.watched_scene_word = scene;
    state.watched_scene_half = mode;

    GameHookState& hooks = state.hooks;
    const auto previous_phase = static_cast<float>(hooks.clock_phase);
    hooks.clock_phase += step;
    const auto length = static_cast<float>(step);
    if (hooks.clock_phase < logic_step_threshold) {
        frame_step = FrameStep{length, static_cast<float>(hooks.clock_phase), false, length, false, previous_phase};
        return;
    }
    // Keeps the excess: phase 0.75 plus step 0.5 gives a logic frame with 0.25 left. The lower
    // bound catches a sum accepted just under 1, which would leave a tiny negative phase.
    hooks.clock_phase = std::max(hooks.clock_phase - 1.0, 0.0);
    hooks.presentation_count = 0;
    frame_step = FrameStep{length, static_cast<float>(hooks.clock_phase), true, length, false, previous_phase};
    ++logic_frames;
    rolling_sound_upkeep(state, cpu);
}

void native_frame_begin(Cpu& cpu, Memory& memory, std::uint32_t site)
{
    Xbox::State& state = require_host_provider(cpu, memory, cpu.eip, "game frame clock");
    HostFloatingScope host(cpu.floating);
    begin_game_frame(state, cpu, site);
}

void native_frame_wait(Cpu& cpu, Memory& memory)
{
    Xbox::State& state = require_host_provider(cpu, memory, cpu.eip, "game frame clock");
    HostFloatingScope host(cpu.floating);
    Xbox::game_frame_clock(state, cpu);
}

} // namespace qorn
