#pragma once
// The game frame clock: at each frame-begin site of a game loop it decides how much game time
// the host frame covers and publishes it in `frame_step`; at the game's frame wait it paces the
// host frame through the kernel's frame clock.
#include <cstdint>

#include "kernel/state.h"
#include "runtime/processor.h"

namespace qorn {

inline constexpr std::uint32_t clock_scene_address = 0x006C9364;
inline constexpr std::uint32_t clock_mode_address = 0x006C9288;

// Time owed beyond the last step is kept up to this many logic frames: after a longer stall the
// game resumes at its normal speed instead of running one whole step per host frame until it
// has caught up.
inline constexpr double clock_carry_limit = 4.0;

// The body of `native_frame_begin` for the loop whose frame-begin site is `site`.
void begin_game_frame(Xbox::State& state, Cpu& cpu, std::uint32_t site);

} // namespace qorn
