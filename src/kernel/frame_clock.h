#pragma once
// The game frame clock that the frame-wait hook calls on the game's main thread.
#include "kernel/state.h"
#include "runtime/processor.h"

namespace qorn::Xbox {

// The game's own test for a scene that runs at a fixed rate.
bool fixed_rate_scene_active(const State& state);

// Returns when the frame that `cpu`'s thread has finished may end.
void game_frame_clock(State& state, Cpu& cpu);

} // namespace qorn::Xbox
